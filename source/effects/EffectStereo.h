#pragma once

#include "audio/Bus.h"
#include "audio/DspHelpers.h"

// Channels 0 and 1 of an effect bus as the stereo effects use them: they act when either is active, an
// inactive one holds zeros and is processed as silence, and both are active once the effect has
// written them.
namespace EffectStereo
{
constexpr uint32_t kStereoMask = 3u;

inline bool inputActive(const Bus* bus)
{
    return (bus->activeMask & kStereoMask) != 0;
}

inline void markActive(Bus* bus)
{
    bus->activeMask |= kStereoMask;
}

// Any output sample of either channel above the tail threshold.
inline bool audible(const Bus* bus, int n)
{
    return dsp::anyAudible(bus->channels[0], n) || dsp::anyAudible(bus->channels[1], n);
}
} // namespace EffectStereo

#pragma once

#include "audio/Bus.h"
#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Channels 0 and 1 of a bus as the stereo effects use them. A channel whose active bit is clear holds
// nothing valid: an effect that writes it either claims it (zeroed first, then marked active, so that
// a ringing filter or a decaying gain never reads stale samples) or, when it writes every sample of
// both channels itself, only marks them active. Reading a row as a value the formulas can trust lives
// here too; the tail and the silence rules live in the effect base.
namespace StereoPair
{
constexpr uint32_t kLeft = 1u;
constexpr uint32_t kRight = 2u;
constexpr uint32_t kBoth = kLeft | kRight;

// Whether either channel has audio.
inline bool inputActive(const Bus* bus)
{
    return bus->numChannels >= 2 && (bus->activeMask & kBoth) != 0;
}

// Makes the channels in `mask` writable: an inactive one is zeroed and marked active.
inline void claim(Bus* bus, int n, uint32_t mask = kBoth)
{
    for (int c = 0; c < 2; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((mask & bit) != 0 && (bus->activeMask & bit) == 0)
        {
            VectorMath::clear(bus->channels[c], n);
            bus->activeMask |= bit;
        }
    }
}

// Both channels hold what the effect wrote into every sample of them.
inline void markActive(Bus* bus)
{
    bus->activeMask |= kBoth;
}

// Drops channels 0 and 1 (zeroed, bits cleared): the effect has nothing left to say.
inline void release(Bus* bus, int n)
{
    for (int c = 0; c < 2; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((bus->activeMask & bit) != 0)
        {
            VectorMath::clear(bus->channels[c], n);
            bus->activeMask &= ~bit;
        }
    }
}

// True when an active channel holds a sample above the tail counter's audible level.
inline bool audible(const Bus* bus, int n)
{
    constexpr float level = dsp::TailCounter::kAudible;
    for (int c = 0; c < 2; ++c)
        if ((bus->activeMask & (1u << c)) != 0)
            for (int i = 0; i < n; ++i)
                if (bus->channels[c][i] > level || bus->channels[c][i] < -level)
                    return true;
    return false;
}

// A normalized row as the effect should use it (with its modulation), limited to 0..1.
inline double row(const Effect* effect, int index)
{
    return dsp::unit(effect->modulatedReal(index));
}

// An integer row limited to 0..last.
inline int choice(const Effect* effect, int index, int last)
{
    return std::clamp(effect->getInt(index), 0, last);
}

// Gain reduction below which a dynamics effect counts as idle.
constexpr float kIdleReduction = 0.001f;

// A silent block of a dynamics effect: its meter decays by the release over the n samples; while it
// still shows a reduction the bus stays awake (its channels claimed), after that the meter reads zero
// and the effect may fall asleep. Returns the decay factor, for the effect's own detector state.
inline float decayThroughSilence(Bus* bus, int n, float release, float& meter)
{
    const float decay = std::pow(1.0f - release, static_cast<float>(n));
    meter *= decay;
    if (meter > kIdleReduction)
        claim(bus, n);
    else
        meter = 0.0f;
    return decay;
}
} // namespace StereoPair

#pragma once

#include "audio/Bus.h"
#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The effects that work on the left and right channels (0 and 1) of their bus share these few steps:
// whether either has audio, making both valid and active when the effect writes them (a silent channel
// is zeroed first, so that a ringing filter or a decaying gain never reads stale samples), and reading
// a normalized row as a value the formulas can trust.
namespace StereoEffect
{
constexpr uint32_t kMask = 3u;

inline bool active(const Bus* bus)
{
    return bus->numChannels >= 2 && (bus->activeMask & kMask) != 0;
}

inline void activate(Bus* bus, int n)
{
    for (int c = 0; c < 2; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((bus->activeMask & bit) == 0)
        {
            std::fill(bus->channels[c], bus->channels[c] + n, 0.0f);
            bus->activeMask |= bit;
        }
    }
}

// True when any sample of channel 0 or 1 exceeds the tail threshold.
inline bool audible(const Bus* bus, int n, float threshold)
{
    for (int c = 0; c < 2; ++c)
    {
        const float* x = bus->channels[c];
        for (int i = 0; i < n; ++i)
            if (x[i] > threshold || x[i] < -threshold)
                return true;
    }
    return false;
}

// A normalized row as the effect should use it (with its modulation), limited to 0..1: rows written
// from outside are finite but not range-checked.
inline double row(const Effect* effect, int index)
{
    return std::clamp(effect->modulatedReal(index), 0.0, 1.0);
}

// An integer row limited to 0..last.
inline int choice(const Effect* effect, int index, int last)
{
    return std::clamp(effect->getInt(index), 0, last);
}

// The tail rule: while the input is active the tail restarts; while it is silent the tail runs down
// unless the output is still audible. An effect with a tail works while this is true.
inline bool running(const Bus* bus, const dsp::TailCounter& tail)
{
    return active(bus) || tail.running();
}

// Gain reduction below which a dynamics effect counts as idle.
constexpr float kIdleReduction = 0.001f;

// A silent block of a dynamics effect: its meter decays by the release over the n samples; while it
// still shows a reduction the bus stays awake (its channels written), after that the next render is a
// first render again. Returns the decay factor, for the effect's own detector state.
inline float decayThroughSilence(Effect* effect, Bus* bus, int n, float release, float& meter)
{
    const float decay = std::pow(1.0f - release, static_cast<float>(n));
    meter *= decay;
    if (meter > kIdleReduction)
    {
        activate(bus, n);
    }
    else
    {
        meter = 0.0f;
        effect->firstRender = -1;
    }
    return decay;
}

// After a block: updates the tail; when it has run out the next render is a first render again (every
// glided value jumps to its target).
inline void endBlock(Effect* effect, const Bus* bus, int n, bool inputActive, dsp::TailCounter& tail)
{
    const bool heard = !inputActive && audible(bus, n, dsp::TailCounter::kAudible);
    if (!tail.update(inputActive, heard, n))
        effect->firstRender = -1;
}
} // namespace StereoEffect

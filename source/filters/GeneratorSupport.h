#pragma once

// Pieces the generators (oscillators, sample players, the waveform modulator) share: where a row's
// modulation lands in the parameter block, the voice's pitch kept finite, and the squared level law.
// Audio thread unless said otherwise; nothing here allocates.

#include "../audio/VoiceInfo.h"
#include "../state/Param.h"
#include "FilterState.h"

#include <algorithm>
#include <cmath>

class Instrument;
class Module;

namespace Generator
{
// The instrument a filter module belongs to (through its group), or nullptr.
Instrument* instrumentOf(const Module* module);

// Middle C one octave below key 60 is this many Hz times 2^3: every "Tune" row of +-36 semitones
// (normalized 0.5 = no shift) reads 32.703197 x 2^(6 v) Hz, 261.6 Hz at its centre.
constexpr double kLowC = 32.703197;

// A row takes modulation when it is normalized or flagged as a destination; such rows get one slot of
// the parameter block each, in row order.
constexpr bool takesModulation(const Param& p)
{
    return p.type == Param::Normalized || (p.flags & Param::kModDest) != 0;
}

// The parameter block slot of `row`, or -1 when the row takes no modulation.
constexpr int slotOf(const Param* table, int row)
{
    if (!takesModulation(table[row]))
        return -1;
    int slot = 0;
    for (int r = 0; r < row; ++r)
        if (takesModulation(table[r]))
            ++slot;
    return slot;
}

// Routings aimed at a row flagged kModDestSpecial multiply its slot, which rests at 1.
constexpr bool multiplies(const Param& p)
{
    return takesModulation(p) && (p.flags & Param::kModDestSpecial) != 0;
}

// Puts every slot of the block back to rest (0, or 1 for multiplying slots).
inline void restParams(FilterState* state, const Param* table)
{
    int slot = 0;
    for (int r = 0; table[r].name != nullptr && slot < FilterState::kMaxParams; ++r)
    {
        if (!takesModulation(table[r]))
            continue;
        state->params[slot++] = multiplies(table[r]) ? 1.0f : 0.0f;
    }
}

// A modulation value that cannot turn an exponential law into infinity or NaN.
inline float finite(float m, float limit = 16.0f)
{
    if (!(m > -limit))
        return -limit;
    return m < limit ? m : limit;
}

// The voice's pitch in octaves relative to key 60 (0 without a voice).
inline float pitchOf(const VoiceParams& p)
{
    return std::isfinite(p.pitch) ? std::clamp(p.pitch, -20.0f, 20.0f) : 0.0f;
}

// A level row times its multiplying slot, squared: 0 at or below 0, 1 from 1 on.
inline float squaredLevel(double x)
{
    if (!(x > 0.0))
        return 0.0f;
    return x >= 1.0 ? 1.0f : static_cast<float>(x * x);
}

// The number of channels an oscillator writes: its first and, when present, its second.
inline int outputChannels(int channelCount)
{
    return std::clamp(channelCount, 0, 2);
}
} // namespace Generator

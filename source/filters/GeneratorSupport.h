#pragma once

// Pieces the generators (oscillators, sample players, the waveform modulator) share: the instrument
// they render for, modulation values and the voice's pitch kept finite, and the squared level law.
// Audio thread unless said otherwise; nothing here allocates.

#include "audio/VoiceInfo.h"
#include "filters/FilterState.h"

#include <algorithm>
#include <cmath>

class Module;
class RenderServices;

namespace Generator
{
// What the instrument a filter module belongs to (through its group) offers it, or nullptr.
RenderServices* servicesOf(const Module* module);

// Middle C one octave below key 60 is this many Hz times 2^3: every "Tune" row of +-36 semitones
// (normalized 0.5 = no shift) reads 32.703197 x 2^(6 v) Hz, 261.6 Hz at its centre.
constexpr double kLowC = 32.703197;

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

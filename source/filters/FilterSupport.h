#pragma once

// Pieces every voice filter's render code uses: the head of each per-voice state, the modulated value
// of a row, and channel-count limits. Audio thread only; nothing here allocates.

#include "audio/DspHelpers.h"
#include "audio/VoiceInfo.h"
#include "filters/FilterState.h"

#include <algorithm>
#include <cmath>

namespace FilterSupport
{
constexpr int kMaxChannels = FilterState::kMaxChannels;
// Coefficients that glide do so over this many samples, whatever the render call's length.
constexpr int kRampSamples = 64;

// The first member of every per-voice filter state.
struct Head
{
    VoiceInfo* voice;
    float sampleRate;
    float samplePeriod;
    // Render calls since note-on: the first one sets coefficients directly instead of gliding.
    int renders;

    void start(VoiceInfo* v, float period)
    {
        voice = v;
        // A voice always runs at a real rate; a broken period must not turn into infinite coefficients.
        samplePeriod = period > 0.0f && std::isfinite(period) ? std::clamp(period, 1.0f / 400000.0f, 1.0f / 1000.0f)
                                                              : 1.0f / 44100.0f;
        sampleRate = 1.0f / samplePeriod;
        renders = 0;
    }
    bool firstRender() const { return renders == 0; }
    void rendered() { renders = renders < 1000000 ? renders + 1 : renders; }
};

// A row's normalized value plus its modulation, kept finite and within a range that every exponential
// law of the family still turns into finite numbers.
inline double plus(double v, float m)
{
    double x = v + static_cast<double>(m);
    if (!(x > -16.0))
        return -16.0;
    return x < 16.0 ? x : 16.0;
}

// The same, limited to the row's own 0..1 range.
inline double plus01(double v, float m)
{
    double x = v + static_cast<double>(m);
    if (!(x > 0.0))
        return 0.0;
    return x < 1.0 ? x : 1.0;
}

inline double clamp01(double x)
{
    if (!(x > 0.0))
        return 0.0;
    return x < 1.0 ? x : 1.0;
}

inline int channelsIn(int channelCount)
{
    return std::clamp(channelCount, 0, kMaxChannels);
}

// The voice's pitch in octaves relative to key 60 (0 without a voice).
inline float voicePitch(const Head& head)
{
    if (head.voice == nullptr)
        return 0.0f;
    float pitch = head.voice->getPitch(false).pitch;
    return std::isfinite(pitch) ? std::clamp(pitch, -20.0f, 20.0f) : 0.0f;
}
} // namespace FilterSupport

class Bus;

namespace FilterSupport
{
// Adds n samples of src into channel ch of bus at offset, with a gain that starts at `gain` and moves
// by `step` per sample: copied into a channel that is not active yet (it holds zeros), added to one
// that is, and the channel is marked active. Writes that would leave the bus are dropped.
void addToBus(Bus* bus, int ch, int offset, const float* src, int n, float gain, float step);
} // namespace FilterSupport

#pragma once

// The one-effect rig (EffectRig.h) with the transport playing, test signals in and measurements of
// what comes out. The transport advances the way the engine advances it: the song position moves on by
// the block before the effects of that block run.

#include "EffectRig.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace EffectSignals
{
using EffectTestRig::kBlock;

using Stereo = EffectTestRig::Stereo;

inline Stereo sine(double frequency, double sampleRate, size_t frames, float level = 0.5f)
{
    Stereo s;
    s.resize(frames);
    for (size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = level * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / sampleRate));
    return s;
}

inline Stereo dc(float level, size_t frames)
{
    Stereo s;
    s.resize(frames);
    std::fill(s.left.begin(), s.left.end(), level);
    std::fill(s.right.begin(), s.right.end(), level);
    return s;
}

// Uniform noise in -level..level from a fixed seed, different on the two channels.
inline Stereo noise(size_t frames, uint32_t seed = 12345u, float level = 1.0f)
{
    Stereo s;
    s.resize(frames);
    uint32_t x = seed;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x / 4294967296.0 * 2.0 - 1.0);
    };
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = level * next();
        s.right[i] = level * next();
    }
    return s;
}

// Single-sample clicks of the given level every `spacing` frames, starting at `first`.
inline Stereo clicks(size_t frames, size_t spacing, size_t first = 0, float level = 1.0f)
{
    Stereo s;
    s.resize(frames);
    for (size_t i = first; i < frames; i += spacing)
        s.left[i] = s.right[i] = level;
    return s;
}

// The one-effect rig with the transport playing: a block in which both channels hold only zeros is
// silence (both inactive), otherwise both channels are active; the song position moves on by every block.
class EffectRun : public EffectTestRig::OneEffect
{
public:
    // `effect` is the effect's description text, e.g. "{'Module':'EffectPhaser', 'Depth':0}".
    explicit EffectRun(const std::string& effect, float sampleRate = EffectTestRig::kSampleRate)
        : OneEffect(effect, sampleRate)
    {
        moveTransport = true;
        rig.context.playing = true;
        start();
    }

    void setTempo(double bpm) { rig.context.setTempo(bpm); }
    // A tempo the host has not reported yet: zero, with nothing derived from it.
    void clearTempo()
    {
        rig.context.tempo = 0;
        rig.context.beatsPerSample = 0;
        rig.context.samplesPerBeat = 0;
    }
    void setSongPosition(double beats) { rig.context.songPositionBeats = beats; }

    // Renders the input through the bus.
    Stereo render(const Stereo& in)
    {
        Stereo out;
        for (size_t start = 0; start < in.size(); start += kBlock)
        {
            const int n = static_cast<int>(std::min<size_t>(kBlock, in.size() - start));
            bool any = false;
            for (int i = 0; i < n; ++i)
                any = any || in.left[start + i] != 0.0f || in.right[start + i] != 0.0f;
            renderBlock(any ? in.left.data() + start : nullptr, any ? in.right.data() + start : nullptr, n, out);
        }
        return out;
    }
};

// The frequency with the most energy between lo and hi Hz (Hann-windowed DFT, searched in `step` Hz).
inline double peakFrequency(const std::vector<float>& x, size_t from, size_t count, double sampleRate, double lo,
                            double hi, double step)
{
    double best = lo;
    double bestPower = -1;
    for (double f = lo; f <= hi; f += step)
    {
        std::complex<double> sum = 0;
        const std::complex<double> rotate = std::polar(1.0, -2.0 * M_PI * f / sampleRate);
        std::complex<double> phasor = 1.0;
        for (size_t i = 0; i < count; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / count);
            sum += w * x[from + i] * phasor;
            phasor *= rotate;
        }
        if (std::norm(sum) > bestPower)
        {
            bestPower = std::norm(sum);
            best = f;
        }
    }
    return best;
}

// Magnitude of one frequency of x[from .. from + count) (Hann window), relative to a full-scale sine.
inline double magnitudeAt(const std::vector<float>& x, size_t from, size_t count, double sampleRate, double f)
{
    std::complex<double> sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / count);
        sum += w * x[from + i] * std::polar(1.0, -2.0 * M_PI * f * i / sampleRate);
    }
    return 4.0 * std::abs(sum) / count;
}

// The mean spacing in samples of upward crossings of the level halfway between the extremes of
// x[from ..], with the crossings placed between samples by linear interpolation; 0 with fewer than two.
inline double meanPeriod(const std::vector<float>& x, size_t from)
{
    float lo = x[from];
    float hi = x[from];
    for (size_t i = from; i < x.size(); ++i)
    {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    const float mid = 0.5f * (lo + hi);
    std::vector<double> crossings;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < mid && x[i] >= mid)
            crossings.push_back(static_cast<double>(i - 1) + (mid - x[i - 1]) / (x[i] - x[i - 1]));
    if (crossings.size() < 2)
        return 0;
    return (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}

// Root mean square of consecutive blocks of `size` samples: an amplitude envelope.
inline std::vector<float> blockRms(const std::vector<float>& x, size_t size)
{
    std::vector<float> out;
    for (size_t start = 0; start + size <= x.size(); start += size)
    {
        double sum = 0;
        for (size_t i = start; i < start + size; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        out.push_back(static_cast<float>(std::sqrt(sum / size)));
    }
    return out;
}
} // namespace EffectSignals

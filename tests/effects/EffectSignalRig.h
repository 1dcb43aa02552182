#pragma once

// One effect in the only bus of an instrument, rendered in 64-sample blocks into a stereo host
// output, with test signals in and measurements of what comes out. The transport advances the way the
// engine advances it: the song position moves on by the block before the effects of that block run.

#include "EffectRig.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace EffectSignals
{
using EffectTestRig::kBlock;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;

    size_t size() const { return left.size(); }
    void resize(size_t n)
    {
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
    }
};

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

class EffectRun
{
public:
    // `effect` is the effect's description text, e.g. "{'Module':'EffectPhaser', 'Depth':0}".
    explicit EffectRun(const std::string& effect, float sampleRate = EffectTestRig::kSampleRate)
        : rig("{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[" + effect + "]} ] }")
    {
        rig.context.setSampleRate(sampleRate);
        rig.context.playing = true;
        rig.start();
    }

    Effect* effect() const { return rig.bus(0)->getEffect(0); }
    Context& context() { return rig.context; }
    double sampleRate() const { return rig.context.sampleRate; }

    void setTempo(double bpm) { rig.context.setTempo(bpm); }
    // A tempo the host has not reported yet: zero, with nothing derived from it.
    void clearTempo()
    {
        rig.context.tempo = 0;
        rig.context.beatsPerSample = 0;
        rig.context.samplesPerBeat = 0;
    }
    void setSongPosition(double beats) { rig.context.songPositionBeats = beats; }

    // Renders the input through the bus. Silent stretches of the input (all zeros in a block) are given
    // to the bus as inactive channels, the way a silent bus sees them.
    Stereo render(const Stereo& in)
    {
        Stereo out;
        out.resize(in.size());
        for (size_t start = 0; start < in.size(); start += kBlock)
        {
            const int n = static_cast<int>(std::min<size_t>(kBlock, in.size() - start));
            Bus* input = rig.bus(0)->getInput();
            bool any = false;
            for (int i = 0; i < n; ++i)
                any = any || in.left[start + i] != 0.0f || in.right[start + i] != 0.0f;
            if (any)
            {
                std::copy(in.left.begin() + start, in.left.begin() + start + n, input->channels[0]);
                std::copy(in.right.begin() + start, in.right.begin() + start + n, input->channels[1]);
                input->activeMask |= 3u;
            }
            rig.context.songPositionBeats += n * rig.context.beatsPerSample;
            rig.clearOutputs();
            rig.bus(0)->renderAudio(n);
            for (int i = 0; i < n; ++i)
            {
                out.left[start + i] = rig.out(0, 0, i);
                out.right[start + i] = rig.out(0, 1, i);
            }
        }
        return out;
    }

    bool sleeping() const { return rig.bus(0)->isSleeping(); }

    EffectTestRig::Rig rig;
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

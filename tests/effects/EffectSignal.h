#pragma once

// Signals and measurements for the tests of effects that shape sound: an instrument with effect
// busses (the rig of EffectRig.h) renders a generated stereo signal block by block into its host
// outputs, and the tests read levels, tone amplitudes and times from what comes out.

#include "EffectRig.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace EffectSignal
{
using EffectTestRig::kBlock;
using EffectTestRig::Rig;

using Stereo = EffectTestRig::Stereo;

inline Stereo both(const std::vector<float>& x)
{
    return {x, x};
}

inline std::vector<float> sine(double hz, double amplitude, int frames, double sampleRate, double phase = 0.0)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / sampleRate + phase));
    return x;
}

// Uniform white noise in -amplitude..amplitude from a fixed seed.
inline std::vector<float> noise(int frames, double amplitude, uint32_t seed)
{
    std::vector<float> x(static_cast<size_t>(frames));
    uint32_t s = seed != 0 ? seed : 1u;
    for (float& v : x)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = static_cast<float>(amplitude * (2.0 * (s / 4294967296.0) - 1.0));
    }
    return x;
}

inline std::vector<float> constant(int frames, float level)
{
    return std::vector<float>(static_cast<size_t>(frames), level);
}

// Appends b to a.
inline std::vector<float> then(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the host outputs received, one Stereo per output.
struct Rendered
{
    std::vector<Stereo> outputs;
    const Stereo& main() const { return outputs[0]; }
};

// Writes `in` into the input of bus `busIndex` block by block (the channels are active while the signal
// lasts; a block it only partly covers is padded with zeros) and renders every bus, `frames` frames in
// all (at least the signal's length, rounded up to whole blocks).
inline Rendered render(Rig& rig, const Stereo& in, int frames = 0, int busIndex = 0)
{
    frames = std::max(frames, in.frames());
    const int blocks = (frames + kBlock - 1) / kBlock;
    const int numOutputs = static_cast<int>(rig.buffers.size() / 2);
    Rendered out;
    out.outputs.resize(static_cast<size_t>(numOutputs));
    for (Stereo& s : out.outputs)
    {
        s.left.reserve(static_cast<size_t>(blocks * kBlock));
        s.right.reserve(static_cast<size_t>(blocks * kBlock));
    }
    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * kBlock;
        if (start < in.frames())
        {
            Bus* input = rig.bus(busIndex)->getInput();
            for (int i = 0; i < kBlock; ++i)
            {
                const int k = start + i;
                input->channels[0][i] = k < in.frames() ? in.left[static_cast<size_t>(k)] : 0.0f;
                input->channels[1][i] = k < in.frames() ? in.right[static_cast<size_t>(k)] : 0.0f;
            }
            input->activeMask |= 3u;
        }
        rig.renderBlock();
        for (int o = 0; o < numOutputs; ++o)
            for (int i = 0; i < kBlock; ++i)
            {
                out.outputs[static_cast<size_t>(o)].left.push_back(rig.out(o, 0, i));
                out.outputs[static_cast<size_t>(o)].right.push_back(rig.out(o, 1, i));
            }
    }
    return out;
}

// An instrument with one bus holding one effect described by `fields` (e.g. "'Module':'EffectEQ',
// 'Low Gain':0.8").
inline std::string oneEffect(const std::string& fields)
{
    return EffectTestRig::instrumentWith("{" + fields + "}");
}

// ---- Measurements ---------------------------------------------------------------------------------

inline double dB(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-30));
}

// Amplitude of the tone at hz in x[from, to): a least-squares fit of a sine, a cosine and a constant,
// which is exact for a steady tone whatever the window's length.
inline double toneAmplitude(const std::vector<float>& x, double hz, double sampleRate, int from, int to)
{
    double m[3][3] = {}, v[3] = {};
    for (int i = from; i < to; ++i)
    {
        const double w = 2.0 * M_PI * hz * i / sampleRate;
        const double basis[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r)
        {
            v[r] += basis[r] * x[static_cast<size_t>(i)];
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination on the 3 x 3 normal equations.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c)
                m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double sol[3];
    for (int r = 2; r >= 0; --r)
    {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * sol[c];
        sol[r] = s / m[r][r];
    }
    return std::hypot(sol[0], sol[1]);
}

inline double peak(const std::vector<float>& x, int from, int to)
{
    double p = 0.0;
    for (int i = from; i < to; ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[static_cast<size_t>(i)])));
    return p;
}

inline double rms(const std::vector<float>& x, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return std::sqrt(s / std::max(to - from, 1));
}

// The gain in dB of an effect for a steady tone: `fields` describes the effect; the tone plays for
// `seconds` and the last half is measured on the left channel of the main output.
inline double toneGainDb(const std::string& fields, double hz, double amplitude = 0.25, double seconds = 0.5,
                         double sampleRate = EffectTestRig::kSampleRate, int channel = 0)
{
    Rig rig(oneEffect(fields));
    rig.context.setSampleRate(static_cast<float>(sampleRate));
    rig.start();
    const int frames = static_cast<int>(seconds * sampleRate);
    const Rendered out = render(rig, both(sine(hz, amplitude, frames, sampleRate)));
    const std::vector<float>& y = channel == 0 ? out.main().left : out.main().right;
    return dB(toneAmplitude(y, hz, sampleRate, frames / 2, frames) / amplitude);
}

// Normalized value of an exponential row value = low x e^(span v).
inline double normalizedFor(double value, double low, double span)
{
    return std::log(value / low) / span;
}

inline std::string number(double v)
{
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}
} // namespace EffectSignal

#pragma once

// One effect on the only effect bus of an instrument, read from a description text and rendered in
// 64-sample blocks into stereo host outputs at a chosen sample rate. Signals are written straight into
// the bus's input; the bus's volume is at its default (gain 1), so the host outputs show exactly what
// the effect produced.

#include "EffectRig.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ColourRig
{
using EffectTestRig::kBlock;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

inline std::string instrumentWith(const std::string& effectText)
{
    return "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ " + effectText + " ]} ] }";
}

class Chain
{
public:
    explicit Chain(const std::string& effectText, float sampleRate = EffectTestRig::kSampleRate)
        : rig(instrumentWith(effectText))
    {
        rig.context.setSampleRate(sampleRate);
    }

    bool valid() const { return rig.instrument != nullptr && rig.bus(0) != nullptr && effect() != nullptr; }
    Effect* effect() const { return rig.bus(0) != nullptr ? rig.bus(0)->getEffect(0) : nullptr; }
    template <typename T>
    T* as() const
    {
        return dynamic_cast<T*>(effect());
    }
    void start() { rig.start(); }
    float sampleRate() const { return rig.context.sampleRate; }
    bool sleeping() const { return rig.bus(0)->isSleeping(); }

    // Renders n samples (at most one block) of the given channels; an empty channel stays inactive.
    // Appends what reached the host outputs.
    void renderBlock(const float* left, const float* right, int n, Stereo& out)
    {
        Bus* input = rig.bus(0)->getInput();
        if (left != nullptr)
        {
            std::copy(left, left + n, input->channels[0]);
            input->activeMask |= 1u;
        }
        if (right != nullptr)
        {
            std::copy(right, right + n, input->channels[1]);
            input->activeMask |= 2u;
        }
        rig.clearOutputs();
        rig.bus(0)->renderAudio(n);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back(rig.out(0, 0, i));
            out.right.push_back(rig.out(0, 1, i));
        }
    }

    // Renders whole signals block by block (either may be empty: that channel stays inactive).
    Stereo render(const std::vector<float>& left, const std::vector<float>& right)
    {
        Stereo out;
        const size_t length = std::max(left.size(), right.size());
        for (size_t at = 0; at < length; at += kBlock)
        {
            const int n = static_cast<int>(std::min<size_t>(kBlock, length - at));
            renderBlock(left.empty() ? nullptr : left.data() + at, right.empty() ? nullptr : right.data() + at, n, out);
        }
        return out;
    }

    // Renders silent blocks until the bus sleeps; returns the samples rendered, or -1 when it was still
    // awake after maxSamples.
    int renderUntilAsleep(int maxSamples, Stereo* out = nullptr)
    {
        Stereo scratch;
        for (int done = 0; done <= maxSamples; done += kBlock)
        {
            if (sleeping())
                return done;
            renderBlock(nullptr, nullptr, kBlock, out != nullptr ? *out : scratch);
            if (out == nullptr)
                scratch.left.clear(), scratch.right.clear();
        }
        return sleeping() ? maxSamples : -1;
    }

    EffectTestRig::Rig rig;
};

// Test signals.
inline std::vector<float> sine(double frequency, double sampleRate, int length, double amplitude = 1.0)
{
    std::vector<float> s(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        s[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / sampleRate));
    return s;
}

inline std::vector<float> noise(int length, uint32_t seed, double amplitude = 1.0)
{
    std::vector<float> s(static_cast<size_t>(length));
    uint32_t x = seed != 0 ? seed : 1u;
    for (auto& v : s)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<float>(amplitude * (2.0 * (x / 4294967296.0) - 1.0));
    }
    return s;
}

inline float peak(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

inline double rms(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i, ++count)
        sum += static_cast<double>(s[i]) * s[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}
} // namespace ColourRig

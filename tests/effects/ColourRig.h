#pragma once

// The colour effects' tests: the one-effect rig (EffectRig.h) fed channel by channel, test signals and
// measurements.

#include "EffectRig.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ColourRig
{
using EffectTestRig::kBlock;

using EffectTestRig::instrumentWith;
using Stereo = EffectTestRig::Stereo;

// The one-effect rig fed channel by channel: a channel given is active (even when it holds zeros), an
// empty one stays inactive.
class Chain : public EffectTestRig::OneEffect
{
public:
    explicit Chain(const std::string& effectText, float sampleRate = EffectTestRig::kSampleRate)
        : OneEffect(effectText, sampleRate)
    {
    }

    bool valid() const { return loaded(); }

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
    // awake after maxSamples (a block starting at maxSamples still renders).
    int renderUntilAsleep(int maxSamples, Stereo* out = nullptr)
    {
        Stereo scratch;
        const long long taken = OneEffect::renderUntilAsleep(maxSamples + 1LL, out != nullptr ? *out : scratch);
        return taken > maxSamples ? maxSamples : static_cast<int>(taken);
    }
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

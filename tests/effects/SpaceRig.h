#pragma once

// Shared pieces of the reverb and delay tests: the one-effect rig (EffectRig.h) fed from whole signals,
// test signals and the measurements the tests share.

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace SpaceRig
{
using EffectTestRig::kBlock;
using Signal = std::vector<float>;

using EffectTestRig::instrumentWith;

// The one-effect rig fed from whole signals: a block that holds only zeros on a channel leaves that
// channel inactive, as silence does. Renders whole blocks and collects the main output in outL, outR.
class Runner : public EffectTestRig::OneEffect
{
public:
    explicit Runner(const std::string& effectText, float sampleRate = 48000.0f) : OneEffect(effectText, sampleRate) {}

    // Renders `samples` samples (whole blocks), feeding the signals where they have samples.
    void run(const Signal& left, const Signal& right, long long samples)
    {
        for (long long done = 0; done < samples; done += kBlock)
        {
            const Signal* sources[2] = {&left, &right};
            float block[2][kBlock];
            bool any[2] = {false, false};
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    const long long at = position + i;
                    const float v = at < static_cast<long long>(sources[c]->size()) ? (*sources[c])[static_cast<size_t>(at)] : 0.0f;
                    block[c][i] = v;
                    any[c] = any[c] || v != 0.0f;
                }
            EffectTestRig::Stereo out;
            renderBlock(any[0] ? block[0] : nullptr, any[1] ? block[1] : nullptr, kBlock, out);
            outL.insert(outL.end(), out.left.begin(), out.left.end());
            outR.insert(outR.end(), out.right.begin(), out.right.end());
            position += kBlock;
        }
    }
    // The same signal on both channels.
    void run(const Signal& both, long long samples) { run(both, both, samples); }

    // Renders silence until the bus sleeps: the samples that took, or -1 when it was still awake after
    // `limit` samples.
    long long runUntilAsleep(long long limit)
    {
        EffectTestRig::Stereo out;
        const long long taken = renderUntilAsleep(limit, out);
        outL.insert(outL.end(), out.left.begin(), out.left.end());
        outR.insert(outR.end(), out.right.begin(), out.right.end());
        position += static_cast<long long>(out.left.size());
        return taken;
    }

    Signal outL, outR;
    long long position = 0;
};

inline Signal click(int length, int at, float level = 1.0f)
{
    Signal s(static_cast<size_t>(length), 0.0f);
    if (at >= 0 && at < length)
        s[static_cast<size_t>(at)] = level;
    return s;
}

inline Signal sine(int length, double frequency, double sampleRate, float level = 1.0f)
{
    Signal s(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        s[static_cast<size_t>(i)] = level * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / sampleRate));
    return s;
}

inline Signal noise(int length, float level, uint32_t seed = 1)
{
    Signal s(static_cast<size_t>(length));
    for (float& v : s)
    {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

inline Signal constant(int length, float level) { return Signal(static_cast<size_t>(length), level); }

// Index of the largest magnitude in [from, to).
inline long long loudest(const Signal& s, long long from, long long to)
{
    to = std::min<long long>(to, static_cast<long long>(s.size()));
    long long best = from;
    for (long long i = from; i < to; ++i)
        if (std::fabs(s[static_cast<size_t>(i)]) > std::fabs(s[static_cast<size_t>(best)]))
            best = i;
    return best;
}

inline double sum(const Signal& s, long long from, long long to)
{
    double total = 0;
    for (long long i = std::max(from, 0LL); i < std::min<long long>(to, static_cast<long long>(s.size())); ++i)
        total += s[static_cast<size_t>(i)];
    return total;
}

inline double energy(const Signal& s, long long from, long long to)
{
    double total = 0;
    for (long long i = std::max(from, 0LL); i < std::min<long long>(to, static_cast<long long>(s.size())); ++i)
        total += double(s[static_cast<size_t>(i)]) * s[static_cast<size_t>(i)];
    return total;
}

inline float peak(const Signal& s, long long from = 0, long long to = -1)
{
    if (to < 0)
        to = static_cast<long long>(s.size());
    float p = 0.0f;
    for (long long i = std::max(from, 0LL); i < std::min<long long>(to, static_cast<long long>(s.size())); ++i)
        p = std::max(p, std::fabs(s[static_cast<size_t>(i)]));
    return p;
}

// Index of the last sample whose magnitude is above `level`, or -1.
inline long long lastAbove(const Signal& s, float level)
{
    for (long long i = static_cast<long long>(s.size()) - 1; i >= 0; --i)
        if (std::fabs(s[static_cast<size_t>(i)]) > level)
            return i;
    return -1;
}
} // namespace SpaceRig

// Transient search over generated mono signals: a steady sine, and decaying noise bursts at known
// frames.

#include "audio/Transients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

std::vector<float> sine(int count, float rate, float frequency)
{
    std::vector<float> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        x[size_t(i)] = 0.5f * std::sin(2.0f * float(M_PI) * frequency * float(i) / rate);
    return x;
}

// Decaying noise bursts (50 ms time constant) starting at the given frames. The search places a slice
// where the first differences' energy rises most, which in noise can land a few frames into the burst.
std::vector<float> bursts(int count, float rate, const std::vector<int>& starts)
{
    std::vector<float> x(size_t(count), 0.0f);
    // A fixed seed makes every run's noise identical. The one generator serves all bursts in turn,
    // and overlapping bursts add.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
    for (int start : starts)
        for (int i = start; i < count; ++i)
            x[size_t(i)] += noise(random) * std::exp(-float(i - start) / (0.05f * rate));
    return x;
}

TEST(Transients, FrameSizeFollowsTheSampleRate)
{
    // Sizes are powers of two that grow with the rate: 2048 from 32 to 64 kHz, 4096 at 88.2 and 96
    // kHz, and 8192 at 192 and 384 kHz. They halve below that, down to 128 (also for 0 Hz), and
    // NaN gets the 44.1 kHz size.
    const std::pair<float, int> cases[] = {{44100, 2048}, {48000, 2048}, {32000, 2048}, {64000, 2048}, {88200, 4096},
                                           {96000, 4096}, {192000, 8192}, {384000, 8192}, {22050, 1024}, {11025, 512},
                                           {1000, 128},   {0, 128},       {NAN, 2048}};
    for (const auto& c : cases)
        EXPECT_EQ(transientFrameSize(c.first), c.second) << c.first << " Hz";
}

TEST(Transients, NothingIsFoundWithoutOnsets)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        float rate;
    };
    // Too short a signal yields nothing even with a burst in it: one 2048-frame frame at 44.1 kHz,
    // one 4096-frame frame at 96 kHz, or one frame plus 2 x 1024 frames.
    const Case cases[] = {
        {"steady tone", sine(88200, kRate, 440), kRate},
        {"silence", std::vector<float>(88200, 0.0f), kRate},
        {"one frame long", bursts(2048, kRate, {1000}), kRate},
        {"one frame long at 96 kHz", bursts(4096, 96000, {1000}), 96000},
        {"two hops beyond one frame", bursts(2048 + 2 * 1024, kRate, {1500}), kRate},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(findTransients(c.signal.data(), int(c.signal.size()), c.rate).empty()) << c.name;
    // A null signal of zero frames also gives an empty result.
    EXPECT_TRUE(findTransients(nullptr, 0, kRate).empty());
}

TEST(Transients, BurstsBecomeSlicesFromZeroToTheEnd)
{
    struct Case
    {
        float rate;
        std::vector<int> starts;
        int count;
    };
    const Case cases[] = {
        {44100, {22050, 44100, 66150}, 88200},
        {96000, {48000, 96000, 144000}, 192000},
        {22050, {11025, 22050}, 44100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const std::vector<float> x = bursts(c.count, c.rate, c.starts);
        const std::vector<int32_t> slices = findTransients(x.data(), c.count, c.rate);
        // With n onsets the result holds n + 4 entries: n + 1, frame 0, the onsets in order, the
        // signal's length, and -1 last.
        const size_t n = c.starts.size();
        ASSERT_EQ(slices.size(), n + 4);
        EXPECT_EQ(slices[0], int32_t(n + 1));
        EXPECT_EQ(slices[1], 0);
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(slices[2 + i], c.starts[i], 4) << "burst " << i;
        EXPECT_EQ(slices[n + 2], c.count);
        EXPECT_EQ(slices[n + 3], -1);
    }
}
} // namespace

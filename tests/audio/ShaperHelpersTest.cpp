// The shared shaper and degrader formulas: the four-point cubic read of a transfer-curve table (used
// by the distortion's curve mode and the voice shaper) and the lo-fi hold (quantiser and slew limiter,
// used by the lo-fi effect and the voice lo-fi filter), the sample glide and the delay line's gliding
// read heads. Tables and inputs are written in the test.

#include "audio/DspHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ShaperHelpers, CubicTableReadPassesThePointsAndHoldsTheEnds)
{
    const float table[5] = {-1.0f, -0.2f, 0.1f, 0.7f, 0.75f};
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(dsp::cubicTableRead(table, 5, static_cast<float>(k)), table[k]) << "point " << k;
    EXPECT_FLOAT_EQ(dsp::cubicTableRead(table, 5, -3.0f), -1.0f);
    EXPECT_FLOAT_EQ(dsp::cubicTableRead(table, 5, 7.5f), 0.75f);
    EXPECT_FLOAT_EQ(dsp::cubicTableRead(table, 5, std::nanf("")), -1.0f);
    // Catmull-Rom between points 1 and 2 at t = 0.5: (-p0 + 9 p1 + 9 p2 - p3) / 16.
    EXPECT_NEAR(dsp::cubicTableRead(table, 5, 1.5f), (1.0f - 1.8f + 0.9f - 0.7f) / 16.0f, 1e-6f);
    // A straight line reads back straight everywhere, up to the repeated end points.
    float line[101];
    for (int k = 0; k < 101; ++k)
        line[k] = (k - 50) / 50.0f;
    for (float x = 1.0f; x <= 99.0f; x += 0.37f)
        EXPECT_NEAR(dsp::cubicTableRead(line, 101, x), (x - 50.0f) / 50.0f, 1e-5f) << x;
}

TEST(ShaperHelpers, LoFiHoldQuantisesLimitsAndPassesAtTheTop)
{
    struct Case
    {
        double depth, bias, slew;
        float x, previous, expected;
    };
    const Case cases[] = {
        {0.0, 0.0, 1.0, 0.3f, 0.0f, 0.5f},      // 2 levels: nearest half
        {0.0, 1.0, 1.0, 0.3f, 0.0f, 0.0f},      // full bias: floor
        {0.0, 0.0, 1.0, -0.3f, 0.0f, -0.5f},
        {3.0 / 14.0, 0.0, 1.0, 0.3f, 0.0f, 0.3125f}, // 16 levels
        {1.0, 0.0, 0.0, 0.9f, 0.1f, 0.1016f},  // slew (0.2)^4 = 0.0016 per hold
        {1.0, 0.0, 1.0, 0.123456f, 0.9f, 0.123456f}, // top depth, free slew: the input
        {1.0, 0.0, 0.98, 0.9f, 0.0f, std::floor(0.9f * 32768.0f + 0.5f) / 32768.0f},
    };
    for (const Case& c : cases)
    {
        const dsp::LoFiShape shape = dsp::LoFiShape::make(c.depth, c.bias, c.slew);
        EXPECT_NEAR(dsp::loFiHold(c.x, c.previous, shape), c.expected, 1e-6f)
            << "depth " << c.depth << " bias " << c.bias << " slew " << c.slew << " x " << c.x;
    }
}

TEST(ShaperHelpers, SampleGlideFollowsItsTimeConstant)
{
    dsp::SampleGlide g;
    g.jump(1.0f);
    g.target = 0.0f;
    // 1 % of the way per sample: 0.99^n of the distance is left after n samples, block after block.
    float value = 1.0f;
    for (int block = 0; block < 10; ++block)
    {
        const auto ramp = g.block(0.01, 64);
        EXPECT_FLOAT_EQ(ramp.start, value);
        value = ramp.start + 64.0f * ramp.step;
    }
    EXPECT_NEAR(value, std::pow(0.99, 640.0), 1e-5);
}

// Four gliding heads read side by side give each head's own reads to the bit, sample after sample:
// heads that glide up and down the line, and heads pushed past both ends of it (held there).
TEST(ShaperHelpers, FourHeadsReadSideBySideAsEachHeadAlone)
{
    dsp::DelayLine line;
    line.allocate(3000);
    const float longest = static_cast<float>(line.maxDelay());
    dsp::Random random(99);
    const float starts[][4] = {{10.5f, 700.25f, 1500.0f, 2999.9f}, {-5.0f, 0.5f, 3.0f, longest + 40.0f}};
    const float steps[][4] = {{0.25f, 0.5f, 0.75f, 1.0f}, {1.0f, 0.25f, 0.6f, 0.3f}};
    for (int set = 0; set < 2; ++set)
    {
        dsp::GlidingReadHead alone[4];
        for (int k = 0; k < 4; ++k)
        {
            alone[k].place(starts[set][k]);
            alone[k].nu = steps[set][k];
        }
        dsp::GlidingReadHeads4 together(alone);
        for (int i = 0; i < 5000; ++i)
        {
            line.write(random.bipolar());
            float sums[4];
            together.read(line, longest, sums);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(sums[k], alone[k].read(line, longest)) << "set " << set << ", head " << k << ", sample " << i;
        }
        dsp::GlidingReadHead moved[4];
        together.store(moved);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(moved[k].delay, alone[k].delay) << k;
    }
}

// EffectMultiTapDelay alone in an effect bus at 48 kHz, fed with clicks, echo only ("Mix" 1, "Wet" 1: gain
// 1.414). With "Blur" 0 it is a plain filtered echo; "Low Cut" 0 is a 2 Hz high-pass and "High Cut" 1
// no low-pass, so an echo's first sample carries almost all of it.

#include "SpaceRig.h"

#include "effects/EffectMultiTapDelay.h"

#include <gtest/gtest.h>

using namespace SpaceRig;

namespace
{
constexpr float kWetOnly = 1.414f;

std::string tapsText(double time, int sync, double feedback, double cross, double blur)
{
    return "{'Module':'EffectMultiTapDelay', 'Time':" + std::to_string(time) + ", 'Sync':" + std::to_string(sync) +
           ", 'Feedback':" + std::to_string(feedback) + ", 'Cross':" + std::to_string(cross) +
           ", 'Blur':" + std::to_string(blur) + ", 'Low Cut':0, 'High Cut':1, 'Mix':1, 'Wet':1}";
}
} // namespace

TEST(EffectMultiTapDelayEcho, WithoutBlurItIsAPlainEchoAtTheSetTime)
{
    struct Case
    {
        const char* what;
        double time;
        int sync;
        double tempo;
        long long delay;
    };
    const Case cases[] = {
        {"a quarter of 4 s", 0.5, 0, 120, 48000},
        {"four beats at 120 bpm", 1.0, 1, 120, 96000},
        {"4 s halved to fit", 1.0, 0, 120, 96000},
        {"no tempo yet: the free span of 4 s", 0.5, 1, 0, 48000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Runner run(tapsText(c.time, c.sync, 0.0, 0.0, 0.0));
        run.context().setTempo(c.tempo);
        if (c.tempo == 0)
            run.context().tempo = 0;
        run.start();
        run.run(click(64, 0), c.delay + 2048);
        EXPECT_EQ(loudest(run.outL, 0, c.delay + 2048), c.delay);
        EXPECT_NEAR(run.outL[size_t(c.delay)], kWetOnly, 2e-3);
    }
}

TEST(EffectMultiTapDelayEcho, CrossDecidesWhereEachRepeatGoes)
{
    // Time 0.1: 1920 samples. Feedback 0.8: f = 0.64.
    constexpr long long w = 1920;
    constexpr double f = 0.64;
    struct Case
    {
        double cross;
        double left[3], right[3];
    };
    const Case cases[] = {
        {0.0, {1, f, f * f}, {0, 0, 0}},           // the channels stay apart
        {1.0, {0, f, 0}, {1, 0, f * f}},           // every repeat swaps sides
        {0.5, {0.5, 0.5 * f, 0.5 * f * f}, {0.5, 0.5 * f, 0.5 * f * f}}, // mono
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cross);
        Runner run(tapsText(0.1, 0, 0.8, c.cross, 0.0));
        run.start();
        run.run(click(64, 0), Signal(), 4 * w + 64);
        for (int k = 0; k < 3; ++k)
        {
            const size_t at = size_t((k + 1) * w);
            EXPECT_NEAR(run.outL[at] / kWetOnly, c.left[k], 2e-3) << "echo " << k + 1;
            EXPECT_NEAR(run.outR[at] / kWetOnly, c.right[k], 2e-3) << "echo " << k + 1;
        }
    }
}

TEST(EffectMultiTapDelayBlur, BlurSmearsEachEchoIntoAClusterOfTaps)
{
    constexpr long long w = 48000;
    Runner plain(tapsText(0.5, 0, 0.0, 0.0, 0.0));
    plain.start();
    plain.run(click(64, 0), w + 9600);
    Runner blurred(tapsText(0.5, 0, 0.0, 0.0, 0.8));
    blurred.start();
    blurred.run(click(64, 0), w + 9600);

    EXPECT_NEAR(peak(plain.outL, w, w + 9600), kWetOnly, 2e-3);
    EXPECT_LT(peak(blurred.outL, w, w + 9600), 0.5f * kWetOnly) << "no single loud tap";
    // The allpass stages move the energy without changing it.
    const double plainEnergy = energy(plain.outL, w, w + 9600);
    EXPECT_NEAR(energy(blurred.outL, w, w + 9600) / plainEnergy, 1.0, 0.1);
    // Many taps: at least 20 samples within 20 dB of the loudest.
    const float loudestTap = peak(blurred.outL, w, w + 9600);
    int taps = 0;
    for (long long i = w; i < w + 9600; ++i)
        taps += std::fabs(blurred.outL[size_t(i)]) > 0.1f * loudestTap ? 1 : 0;
    EXPECT_GE(taps, 20);
    // The right channel's stages differ: the clusters of the two sides are not the same.
    Runner both(tapsText(0.5, 0, 0.0, 0.0, 0.8));
    both.start();
    both.run(click(64, 0), w + 9600);
    double difference = 0;
    for (long long i = w; i < w + 9600; ++i)
        difference += std::fabs(both.outL[size_t(i)] - both.outR[size_t(i)]);
    EXPECT_GT(difference, 0.1);
}

TEST(EffectMultiTapDelayBlur, TheLongestRightStageFitsItsLine)
{
    // Blur 1 and Ratio 1: the right channel's second stage is 1.0733 x 50 ms.
    Runner run("{'Module':'EffectMultiTapDelay', 'Time':0.1, 'Blur':1, 'Ratio':1, 'Blur 1':1, 'Blur 2':1, 'Mix':1}");
    run.start();
    auto* taps = static_cast<EffectMultiTapDelay*>(run.effect());
    int left[8], right[8];
    taps->stageLengths(left, right);
    EXPECT_EQ(left[1], 2400);
    EXPECT_EQ(right[1], 2576);
    run.run(noise(48000, 1.0f), 48000);
    EXPECT_TRUE(std::isfinite(peak(run.outR)));
    EXPECT_LT(peak(run.outR), 100.0f);
}

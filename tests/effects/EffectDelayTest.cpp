// EffectDelay alone in an effect bus, fed with clicks at 48 kHz unless a case says otherwise. "Mix" 1 and
// "Wet" 1 leave only the echoes at a gain of 1.414; the damping low-pass keeps the sum of each echo's
// samples, so echo levels are read as window sums around each echo.

#include "SpaceRig.h"

#include "effects/EffectDelay.h"

#include <gtest/gtest.h>

using namespace SpaceRig;

namespace
{
constexpr float kWetOnly = 1.414f; // "Mix" 1 with "Wet" 1

std::string delayText(double time, int sync, double feedback, int mode, double ratio = 0.5)
{
    return "{'Module':'EffectDelay', 'Time':" + std::to_string(time) + ", 'Sync':" + std::to_string(sync) +
           ", 'Feedback':" + std::to_string(feedback) + ", 'Feedback Mode':" + std::to_string(mode) +
           ", 'Ratio':" + std::to_string(ratio) + ", 'Mix':1, 'Wet':1}";
}
} // namespace

TEST(EffectDelayTime, EchoesArriveAfterTheSetTimeFreeOrSynced)
{
    struct Case
    {
        const char* what;
        double time;
        int sync;
        double tempo; // 0: the host has not reported a tempo (the context holds 0)
        float rate;
        long long delay;
    };
    const Case cases[] = {
        {"a quarter of 4 s", 0.5, 0, 120, 48000, 48000},
        {"a quarter of 4 s at 44.1 kHz", 0.5, 0, 120, 44100, 44100},
        {"4 s does not fit the memory: halved", 1.0, 0, 120, 48000, 96000},
        {"one bar of four beats at 120 bpm", 1.0, 1, 120, 48000, 96000},
        {"a quarter bar at 90 bpm", 0.5, 1, 90, 48000, 32000},
        {"one bar at 999 bpm", 1.0, 1, 999, 48000, 11532},
        {"no tempo yet: the free span of 4 s, halved", 1.0, 1, 0, 48000, 96000},
        {"the shortest delay is 10 samples", 0.0, 0, 120, 48000, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Runner run(delayText(c.time, c.sync, 0.0, EffectDelay::Stereo), c.rate);
        ASSERT_TRUE(run.loaded());
        run.context().setTempo(c.tempo);
        if (c.tempo == 0)
            run.context().tempo = 0;
        run.start();
        run.run(click(128, 0), click(128, 0, -0.5f), c.delay + 4096);
        EXPECT_EQ(loudest(run.outL, 0, c.delay + 4096), c.delay);
        EXPECT_EQ(loudest(run.outR, 0, c.delay + 4096), c.delay);
        EXPECT_NEAR(sum(run.outL, c.delay - 4, c.delay + 2000), kWetOnly, 1e-3);
        EXPECT_NEAR(sum(run.outR, c.delay - 4, c.delay + 2000), -0.5 * kWetOnly, 1e-3);
    }
}

TEST(EffectDelayTime, RatioShortensTheSideItPointsTo)
{
    struct Case
    {
        double ratio;
        long long left, right;
    };
    // Time 0.25: 0.0625 x 4 s = 12000 samples.
    const Case cases[] = {{0.5, 12000, 12000}, {0.25, 9000, 12000}, {1.0, 12000, 6000}, {0.0, 6000, 12000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        Runner run(delayText(0.25, 0, 0.0, EffectDelay::Stereo, c.ratio));
        run.start();
        run.run(click(64, 0), 16000);
        EXPECT_EQ(loudest(run.outL, 0, 16000), c.left);
        EXPECT_EQ(loudest(run.outR, 0, 16000), c.right);
    }
}

TEST(EffectDelayFeedback, EachModeRoutesTheRepeats)
{
    // Time 0.1: 0.01 x 4 s = 1920 samples. Feedback 0.7: f = 0.49.
    constexpr long long w = 1920;
    constexpr double f = 0.49;
    struct Case
    {
        const char* what;
        int mode;
        bool clickLeft; // else the click is on the right
        double left[3], right[3]; // window sums of echoes 1..3 (before the wet gain)
    };
    const Case cases[] = {
        {"Stereo keeps each side", EffectDelay::Stereo, true, {1, f, f * f}, {0, 0, 0}},
        {"Cross moves every repeat to the other side", EffectDelay::Cross, true, {0, f, 0}, {1, 0, f * f}},
        {"Left feeds both sides from the left", EffectDelay::Left, true, {1, f, f * f}, {0, f, f * f}},
        {"Right feeds both sides from the right", EffectDelay::Right, false, {0, f, f * f}, {1, f, f * f}},
        {"Ping Pong bounces the mono sum", EffectDelay::PingPong, true, {0.5, 0, 0.5 * f * f}, {0, 0.5, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Runner run(delayText(0.1, 0, 0.7, c.mode));
        run.start();
        const Signal hit = click(64, 0), none;
        run.run(c.clickLeft ? hit : none, c.clickLeft ? none : hit, 4 * w + 512);
        for (int k = 0; k < 3; ++k)
        {
            const long long at = (k + 1) * w;
            EXPECT_NEAR(sum(run.outL, at - 8, at + w - 8) / kWetOnly, c.left[k], 1e-3) << "echo " << k + 1;
            EXPECT_NEAR(sum(run.outR, at - 8, at + w - 8) / kWetOnly, c.right[k], 1e-3) << "echo " << k + 1;
        }
    }
}

TEST(EffectDelayFeedback, RepeatsFallByTheSquareOfFeedbackAndTheBusSleepsAfterwards)
{
    constexpr long long w = 1920;
    for (double feedback : {0.3, 0.6, 0.9})
    {
        SCOPED_TRACE(feedback);
        Runner run(delayText(0.1, 0, feedback, EffectDelay::Stereo));
        run.start();
        run.run(click(64, 0), 6 * w);
        for (int k = 1; k < 5; ++k)
        {
            const double earlier = sum(run.outL, k * w - 8, (k + 1) * w - 8);
            const double later = sum(run.outL, (k + 1) * w - 8, (k + 2) * w - 8);
            EXPECT_NEAR(later / earlier, feedback * feedback, 1e-3) << "echo " << k;
        }
        EXPECT_GE(run.runUntilAsleep(60 * 48000), 0) << "the repeats die away and the bus sleeps";
    }
}

TEST(EffectDelayFeedback, FullFeedbackStillFadesAway)
{
    // Unity feedback would hold DC in the loop forever; the loop keeps at most 0.99 per repeat.
    Runner run(delayText(0.0, 0, 1.0, EffectDelay::Stereo));
    run.start();
    run.run(constant(4096, 0.5f), 4096);
    EXPECT_GE(run.runUntilAsleep(10 * 48000), 0);
}

TEST(EffectDelayTime, ANewTimeCrossfadesInsteadOfJumping)
{
    // A 100 Hz sine through the echo only; the time moves from 0.1 (1920 samples) to 0.2 (7680).
    Runner run(delayText(0.1, 0, 0.0, EffectDelay::Stereo));
    run.start();
    const Signal tone = sine(48000, 100.0, 48000.0);
    run.run(tone, 9600);
    run.effect()->setReal(EffectDelay::kTime, 0.2);
    run.run(tone, 9600);
    // A sine of 100 Hz moves at most 2 pi 100 / 48000 per sample; a crossfade over 1/20 s between two
    // such sines adds at most 2 / 2400 more.
    const double limit = kWetOnly * (2.0 * M_PI * 100.0 / 48000.0 + 2.0 / 2400.0) * 1.01;
    for (size_t i = 2000; i < run.outL.size(); ++i)
        ASSERT_LE(std::fabs(run.outL[i] - run.outL[i - 1]), limit) << "sample " << i;
    EXPECT_EQ(static_cast<EffectDelay*>(run.effect())->delayTimes().left, 7680);
}

// EffectReverb alone in an effect bus at 48 kHz. Decay is read from the wet signal's energy in 20 ms
// windows after a click: the time the level takes to fall from 20 dB to 40 dB below its loudest window.

#include "SpaceRig.h"

#include "effects/EffectReverb.h"

#include <gtest/gtest.h>

using namespace SpaceRig;

namespace
{
std::string reverbText(double time, double mix = 1.0)
{
    return "{'Module':'EffectReverb', 'Time':" + std::to_string(time) + ", 'Mix':" + std::to_string(mix) + "}";
}

// Seconds between the first window 20 dB and the first window 40 dB below the loudest one.
double decayTime(const Signal& l, const Signal& r, double rate)
{
    const long long window = static_cast<long long>(0.02 * rate);
    std::vector<double> levels;
    for (long long at = 0; at + window <= static_cast<long long>(l.size()); at += window)
        levels.push_back(energy(l, at, at + window) + energy(r, at, at + window));
    const size_t top = static_cast<size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    long long down20 = -1, down40 = -1;
    for (size_t k = top; k < levels.size(); ++k)
    {
        const double db = 10.0 * std::log10(levels[k] / levels[top] + 1e-30);
        if (down20 < 0 && db < -20.0)
            down20 = static_cast<long long>(k);
        if (down40 < 0 && db < -40.0)
            down40 = static_cast<long long>(k);
    }
    if (down20 < 0 || down40 < 0)
        return 1e9;
    return static_cast<double>(down40 - down20) * 0.02;
}
} // namespace

TEST(EffectReverbTime, TimeZeroOnlyDiffusesAndFullTimeFeedsBackJustUnderOne)
{
    const EffectReverb::TimeLaw none = EffectReverb::timeLaw(0.0);
    EXPECT_EQ(none.feedback, 0.0f);
    EXPECT_FLOAT_EQ(none.diffusion, 0.2f);
    const EffectReverb::TimeLaw full = EffectReverb::timeLaw(1.0);
    EXPECT_FLOAT_EQ(full.feedback, 1.1111f * 0.9f);
    EXPECT_LT(full.feedback, 1.0f);
    EXPECT_FLOAT_EQ(full.diffusion, 0.6f);

    // Time 0 rings no longer than the lines and diffusers themselves (well under half a second).
    Runner run(reverbText(0.0));
    run.start();
    run.run(click(64, 0), 48000);
    EXPECT_LT(peak(run.outL, 24000, 48000), 1e-5f);
}

TEST(EffectReverbTime, DecayGrowsWithTimeAndTheTailEnds)
{
    double previous = 0.0;
    for (double time : {0.1, 0.3, 0.5, 0.7})
    {
        SCOPED_TRACE(time);
        Runner run(reverbText(time));
        run.start();
        run.run(click(64, 0), 8 * 48000);
        const double decay = decayTime(run.outL, run.outR, 48000.0);
        EXPECT_GT(decay, previous * 1.5) << "a longer Time rings longer";
        EXPECT_LT(decay, 4.0);
        previous = decay;
        const long long slept = run.runUntilAsleep(120 * 48000);
        EXPECT_GE(slept, 0) << "the tail ends and the bus sleeps";
        // It sleeps once the output has stayed inaudible for 0.25 s.
        EXPECT_LE(peak(run.outL, static_cast<long long>(run.outL.size()) - 12000), 0.000001f);
    }
}

TEST(EffectReverbMix, TheEndsOfMixPassOnlyDryOrOnlyWet)
{
    // Mix 0: the dry signal at 1.414 x Dry^2 and nothing else.
    {
        Runner run("{'Module':'EffectReverb', 'Mix':0, 'Dry':0.8}");
        run.start();
        const Signal in = noise(9600, 0.5f);
        run.run(in, 9600);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_FLOAT_EQ(run.outL[i], in[i] * 1.414f * 0.64f) << i;
    }
    // Mix 1: nothing of the click itself; the wet signal starts after the pre-delay.
    {
        Runner run("{'Module':'EffectReverb', 'Mix':1, 'Pre Delay':0.5}");
        run.start();
        run.run(click(64, 0), 48000);
        const long long preDelay = static_cast<long long>(0.25 * 0.2 * 48000);
        EXPECT_LT(peak(run.outL, 0, preDelay - 2), 1e-6f);
        EXPECT_GT(peak(run.outL, preDelay, 48000), 1e-3f);
    }
}

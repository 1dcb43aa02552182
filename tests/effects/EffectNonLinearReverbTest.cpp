// EffectNonLinearReverb alone in an effect bus, fed with single clicks (wet only: "Mix" 1) at 44.1 kHz
// unless a case says otherwise. The integer comb sums cancel every copy exactly, so once a click has
// passed the diffusers and filters the output is exactly zero.

#include "SpaceRig.h"

#include "effects/EffectNonLinearReverb.h"

#include <gtest/gtest.h>

using namespace SpaceRig;

namespace
{
std::string gatedText(double time, double mix = 1.0)
{
    return "{'Module':'EffectNonLinearReverb', 'Time':" + std::to_string(time) + ", 'Mix':" + std::to_string(mix) +
           "}";
}
} // namespace

TEST(EffectNonLinearReverbBurst, AClickGivesABurstOfTimeThatEndsInExactSilence)
{
    Runner run(gatedText(0.4), 44100.0f);
    run.start();
    run.run(click(64, 0), 44100);
    auto* gated = static_cast<EffectNonLinearReverb*>(run.effect());
    // u = 8820 samples: floor(8820 / 959), floor(8820 / 1131), ...
    const int copies[4] = {9, 7, 6, 5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gated->copies(i), copies[i]) << "comb " << i;

    const long long last = std::max(lastAbove(run.outL, 0.0f), lastAbove(run.outR, 0.0f));
    ASSERT_GT(last, 8000);
    // The last copies leave u samples after the diffused, filtered click has turned into zeros (their
    // ringing reaches below one unit of 2^-24 within a quarter second).
    EXPECT_LT(last, 8820 + 11025);
    EXPECT_GT(peak(run.outL, 0, 8820), 1e-3f);
    const long long slept = run.runUntilAsleep(2 * 44100);
    EXPECT_GE(slept, 0);
    EXPECT_LE(slept, static_cast<long long>(0.7 * 44100) + 2 * kBlock) << "asleep 0.7 s after the input";
    EXPECT_EQ(peak(run.outL, last + 1), 0.0f);
    EXPECT_EQ(peak(run.outR, last + 1), 0.0f);
}

TEST(EffectNonLinearReverbBurst, TheBurstLastsAsLongAsTime)
{
    struct Case
    {
        double time;
        float rate;
    };
    const Case cases[] = {{0.2, 44100}, {0.6, 44100}, {1.0, 44100}, {0.5, 96000}, {0.5, 192000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.time << " at " << c.rate);
        Runner run(gatedText(c.time), c.rate);
        run.start();
        run.run(click(64, 0), static_cast<long long>(c.rate));
        const long long gate = EffectNonLinearReverb::gateSamples(c.time, c.rate);
        const long long last = std::max(lastAbove(run.outL, 0.0f), lastAbove(run.outR, 0.0f));
        // Past the gate only the diffusers' and filters' ringing (under a quarter second) is left.
        EXPECT_GT(last, gate * 9 / 10);
        EXPECT_LT(last, gate + static_cast<long long>(0.25 * c.rate));
    }
}

TEST(EffectNonLinearReverbTime, ANewTimeFadesTheBurstClearsTheLineAndKeepsTheDry)
{
    // Mix 0.5: dry and wet factors are both 1; Dry 1, so the dry part is the input itself.
    Runner run(gatedText(0.4, 0.5), 48000.0f);
    run.start();
    const Signal in = noise(48000, 0.3f);
    run.run(in, 12000);
    run.effect()->setReal(EffectNonLinearReverb::kTime, 0.8);
    run.run(in, 24000);
    // While the line is cleared only the dry signal sounds, exactly.
    long long dryOnly = 0, longest = 0;
    for (long long i = 12000; i < 36000; ++i)
    {
        dryOnly = run.outL[size_t(i)] == in[size_t(i)] ? dryOnly + 1 : 0;
        longest = std::max(longest, dryOnly);
    }
    EXPECT_GE(longest, 4 * kBlock);
    // Then the burst is back.
    double wet = 0;
    for (long long i = 30000; i < 36000; ++i)
        wet += std::fabs(run.outL[size_t(i)] - in[size_t(i)]);
    EXPECT_GT(wet, 1.0);
    // The dry part never stopped: the output follows the input sample by sample around the change.
    for (long long i = 12000; i < 12064; ++i)
        EXPECT_NEAR(run.outL[size_t(i)], in[size_t(i)], 0.5);
}

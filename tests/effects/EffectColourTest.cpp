// The colour effects (saturation, distortion, multi-band distortion, lo-fi, grunge, width, pan, guitar
// amps), each alone on the only effect bus of an instrument, rendered at 48 kHz (44.1 kHz where a case
// names it) in 64-sample blocks. Signals (sines, seeded noise, impulses, DC) are written into the bus
// input; the bus passes the effect's output to the host outputs at gain 1.

#include "ColourRig.h"

#include "effects/EffectDistortion.h"
#include "effects/EffectGrunge.h"
#include "effects/EffectGuitarAmps.h"
#include "effects/EffectLoFi.h"
#include "effects/EffectMultiDistortion.h"
#include "effects/EffectPan.h"
#include "effects/EffectSaturation.h"
#include "effects/EffectWidth.h"
#include "effects/amps/GuitarAmp.h"
#include "effects/amps/TubeTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ColourRig;

namespace
{
// One second at the default 48 kHz rate, used to size renders (kSecond / 4 is 12000 samples) and
// to turn times into sample indices, e.g. 1/60 s is sample 800.
constexpr int kSecond = 48000;
} // namespace

// ---- Lo-fi -------------------------------------------------------------------------------------------

TEST(EffectLoFi, TopSettingsPassTheInputSampleBySampleAtEveryRate)
{
    // At each of these rates the top settings must leave the signal untouched, so the check below
    // uses exact equality rather than a tolerance.
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        Chain chain("{'Module':'EffectLoFi', 'Sample Rate':1, 'Bit Depth':1, 'Slew Rate':1, 'Mix':1}", rate);
        ASSERT_TRUE(chain.valid());
        chain.start();
        // Left and right use different seeds, so a swapped or mixed channel fails the per-sample
        // comparison.
        const auto l = noise(4096, 7), r = noise(4096, 8);
        const Stereo out = chain.render(l, r);
        for (size_t i = 0; i < l.size(); ++i)
        {
            // ASSERT stops at the first mismatch, so a failing rate reports one sample instead of
            // thousands.
            ASSERT_EQ(out.left[i], l[i]) << "sample " << i;
            ASSERT_EQ(out.right[i], r[i]) << "sample " << i;
        }
    }
}

TEST(EffectLoFi, LowRateHoldsEachValueForTheHoldLength)
{
    // 2 kHz at 44.1 kHz: a new value every 22.05 samples, each an input sample taken at the hold.
    Chain chain("{'Module':'EffectLoFi', 'Sample Rate':0, 'Bit Depth':1, 'Slew Rate':1, 'Mix':1}", 44100.0f);
    chain.start();
    const auto in = noise(44100, 3);
    const Stereo out = chain.render(in, in);
    // runs collects the length of each constant stretch; run starts at 1 because sample 0 opens
    // the first stretch.
    std::vector<int> runs;
    int run = 1;
    for (size_t i = 1; i < out.left.size(); ++i)
    {
        // Equal neighbours extend the current hold. With seeded noise as input, two successive
        // holds are unlikely to take the same value, so any change marks a new hold.
        if (out.left[i] == out.left[i - 1])
        {
            ++run;
            continue;
        }
        // When the value changes at sample i, the new hold must equal the input at exactly that
        // sample, so holds take their value with no delay.
        EXPECT_EQ(out.left[i], in[i]) << "a new hold takes the input at its sample " << i;
        runs.push_back(run);
        run = 1;
    }
    // 44100 samples / 22.05 per hold gives about 2000 holds, so fewer than 1900 means the hold
    // length is wrong. The loop below skips runs[0] because the first stretch may not be a full
    // hold.
    ASSERT_GT(runs.size(), 1900u);
    for (size_t k = 1; k < runs.size(); ++k)
        EXPECT_TRUE(runs[k] == 22 || runs[k] == 23) << "hold " << k << " lasted " << runs[k];
    // runs leaves out the final, unfinished stretch, hence the + 1. For example, 44100 / 2000 =
    // 22.05.
    const double mean = static_cast<double>(out.left.size()) / static_cast<double>(runs.size() + 1);
    EXPECT_NEAR(mean, 22.05, 0.05);
}

TEST(EffectLoFi, BitDepthQuantisesAndSlewRateLimitsEachStep)
{
    struct Case
    {
        double depth, bias, slew;
        float levels;    // quantisation steps per unit
        float maxChange; // per hold
    };
    // Each case pairs row values with the grid they should produce: depth 0 gives 2 levels per
    // unit, depth 3/14 gives 16, and slew 0 limits each step to 0.0016.
    const Case cases[] = {
        {0.0, 0.0, 1.0, 2.0f, 1.0f},          // 2 levels: steps of 0.5
        {3.0 / 14.0, 0.0, 1.0, 16.0f, 1.0f},  // 2^4
        {0.0, 1.0, 1.0, 2.0f, 1.0f},          // biased towards floor
        {1.0, 0.0, 0.0, 32768.0f, 0.0016f},   // slew (0.2)^4 per hold
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " bias " << c.bias << " slew " << c.slew);
        // 'Sample Rate':1 makes every sample a hold, so each output sample is one quantised and
        // slew-limited step from the one before.
        Chain chain("{'Module':'EffectLoFi', 'Sample Rate':1, 'Mix':1}");
        chain.effect()->setReal(EffectLoFi::kBitDepth, c.depth);
        chain.effect()->setReal(EffectLoFi::kBitBias, c.bias);
        chain.effect()->setReal(EffectLoFi::kSlewRate, c.slew);
        chain.start();
        // A 100 Hz sine at 0.9 over 2048 samples crosses many grid steps in both directions, so it
        // exercises rounding and the slew limit up and down.
        const auto in = sine(100.0, kSecond, 2048, 0.9);
        const Stereo out = chain.render(in, in);
        // previous starts at 0 because the effect starts from silence, so the first step is
        // limited relative to zero.
        float previous = 0.0f;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float y = out.left[i];
            // Reference model: round to the nearest level with floor(x·levels + 0.5), lower the
            // result by half a step when bias is 1, then clamp it to within maxChange of the
            // previous output. For example, levels 2, bias 0, x = 0.3: floor(0.6 + 0.5) / 2 = 0.5.
            const float expected =
                std::clamp(std::floor(in[i] * c.levels + 0.5f - 0.5f * static_cast<float>(c.bias)) / c.levels,
                           previous - c.maxChange, previous + c.maxChange);
            ASSERT_NEAR(y, expected, 1e-6f) << "sample " << i;
            // The model follows the real output, so one rounding difference cannot spread to later
            // samples.
            previous = y;
        }
    }
}

TEST(EffectLoFi, StopsAtTheFirstSilentBlock)
{
    // 'Sample Rate':0 and 'Bit Depth':0 hold and quantise the most. Even so, the state must not
    // keep the bus awake past one silent block.
    Chain chain("{'Module':'EffectLoFi', 'Sample Rate':0, 'Bit Depth':0}");
    chain.start();
    // 640 samples are ten 64-sample blocks of noise, which leave a non-zero held value and slew
    // state when the silence begins.
    chain.render(noise(640, 5), noise(640, 6));
    // The count returned is compared with one block, so the bus must sleep at the end of the first
    // silent block and no later.
    EXPECT_EQ(chain.renderUntilAsleep(kBlock), kBlock) << "one silent block puts the bus to sleep";
}

// ---- Pan ---------------------------------------------------------------------------------------------

TEST(EffectPan, MatrixOfWidthPanSwapAndPhase)
{
    // DC inputs L = 0.3, R = -0.5; out L = a L + b R, out R = c L + d R.
    const float L = 0.3f, R = -0.5f;
    // invert takes four modes, which the case names read as 0 off, 1 both, 2 left only and 3 right
    // only. a, b, c, d are the expected matrix coefficients.
    struct Case
    {
        const char* name;
        double width, pan;
        int swap, invert;
        double gain;
        float a, b, c, d;
    };
    // Per the case names, 0.666667 is the 100 % width setting and 1.0 is 150 %.
    const double w100 = 0.666667;
    // Gain 0.629961 is the cube root of 0.25, so 4·v³ = 1 and the matrix is not scaled. Gain 0.5
    // gives 4·0.125 = 0.5, which halves every coefficient.
    const Case cases[] = {
        {"defaults pass unchanged", w100, 0.5, 0, 0, 0.629961, 1, 0, 0, 1},
        {"swap exchanges the sides", w100, 0.5, 1, 0, 0.629961, 0, 1, 1, 0},
        {"width 0 is mono at -3 dB", 0.0, 0.5, 0, 0, 0.629961, 0.7071f, 0.7071f, 0.7071f, 0.7071f},
        {"pan hard left folds both into the left", w100, 0.0, 0, 0, 0.629961, 1, 1, 0, 0},
        {"pan hard right folds both into the right", w100, 1.0, 0, 0, 0.629961, 0, 0, 1, 1},
        {"invert on negates all", w100, 0.5, 0, 1, 0.629961, -1, 0, 0, -1},
        {"invert left only", w100, 0.5, 0, 2, 0.629961, -1, 0, 0, 1},
        {"invert right only", w100, 0.5, 0, 3, 0.629961, 1, 0, 0, -1},
        {"gain 4 v^3", w100, 0.5, 0, 0, 0.5, 0.5f, 0, 0, 0.5f},
        // Width 150 %: positions -0.25 and 1.25, the far sides turn negative.
        {"width 150 %", 1.0, 0.5, 0, 0, 0.629961, 0.99110f, -0.50890f, -0.50890f, 0.99110f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Chain chain("{'Module':'EffectPan'}");
        Effect* e = chain.effect();
        e->setReal(EffectPan::kWidth, c.width);
        e->setReal(EffectPan::kPan, c.pan);
        e->setInt(EffectPan::kSwapChannels, c.swap);
        e->setInt(EffectPan::kInvertPhase, c.invert);
        e->setReal(EffectPan::kGain, c.gain);
        chain.start();
        // One block of DC, so samples 0 and 63 must both already show the final matrix.
        const Stereo out = chain.render(std::vector<float>(kBlock, L), std::vector<float>(kBlock, R));
        // The first render after silence jumps to the matrix.
        for (int i : {0, 63})
        {
            // For example, width 0 gives 0.7071·(0.3 − 0.5) ≈ −0.1414 on both sides. The 2e-4
            // tolerance covers the rounded coefficients in the table.
            EXPECT_NEAR(out.left[i], c.a * L + c.b * R, 2e-4f) << "sample " << i;
            EXPECT_NEAR(out.right[i], c.c * L + c.d * R, 2e-4f) << "sample " << i;
        }
    }
}

TEST(EffectPan, DefaultsAreBitExactAndChangesGlide)
{
    Chain chain("{'Module':'EffectPan'}");
    chain.start();
    const auto l = noise(256, 11), r = noise(256, 12);
    const Stereo out = chain.render(l, r);
    for (size_t i = 0; i < l.size(); ++i)
    {
        // ASSERT_EQ requires the default settings to be exact, not merely close.
        ASSERT_EQ(out.left[i], l[i]);
        ASSERT_EQ(out.right[i], r[i]);
    }
    // Swapping while audio runs glides with a time constant of 1/60 s instead of jumping.
    chain.effect()->setInt(EffectPan::kSwapChannels, 1);
    // Half a second is 30 time constants of 1/60 s, enough for the glide to end before the final
    // samples are compared.
    const int length = kSecond / 2;
    // DC of 1 on the left and 0 on the right: the swap should move the left output from 1 towards
    // 0 and the right output from 0 towards 1.
    const Stereo moving = chain.render(std::vector<float>(length, 1.0f), std::vector<float>(length, 0.0f));
    EXPECT_GT(moving.left[0], 0.99f) << "starts where it was";
    // For example, a one-pole glide with a 1/60 s time constant is at e⁻¹ ≈ 0.368 of its start
    // after 800 samples at 48 kHz.
    EXPECT_NEAR(moving.left[kSecond / 60], std::exp(-1.0f), 0.01f) << "after 1/60 s";
    // Exact equality at the end means the glide must reach its target, not only approach it.
    EXPECT_EQ(moving.left.back(), 0.0f);
    EXPECT_EQ(moving.right.back(), 1.0f);
}

// ---- Width -------------------------------------------------------------------------------------------

TEST(EffectWidth, DelaysAndTrimsOnlyTheRightChannel)
{
    struct Case
    {
        double delay, trim;
        int samples;
        float gain;
    };
    // At 48 kHz the expected delays are 1200 samples (25 ms), 4800 (100 ms), 432 (9 ms) and 0.
    // Trim 0.5 gives unity gain, 1.0 doubles the level (+6 dB) and 0 halves it (−6 dB).
    const Case cases[] = {
        {0.5, 0.5, 1200, 1.0f},  // 0.1 * 0.25 s at 48 kHz
        {1.0, 1.0, 4800, 2.0f},  // 100 ms, +6 dB
        {0.3, 0.0, 432, 0.5f},   // 9 ms, -6 dB
        {0.0, 0.5, 0, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " trim " << c.trim);
        Chain chain("{'Module':'EffectWidth'}");
        chain.effect()->setReal(EffectWidth::kDelay, c.delay);
        chain.effect()->setReal(EffectWidth::kTrim, c.trim);
        chain.start();
        // The impulse sits at sample 10, so a peak at 10 + samples gives the delay, and a peak at
        // 10 confirms a delay of zero.
        std::vector<float> impulse(6400, 0.0f);
        impulse[10] = 1.0f;
        // Noise on the left makes the exact comparison show that the left channel is not delayed,
        // scaled or mixed with the right.
        const std::vector<float> left = noise(6400, 21);
        const Stereo out = chain.render(left, impulse);
        EXPECT_EQ(out.left, left) << "the left channel passes unchanged";
        size_t at = 0;
        // Finds where |right| is largest. The comparison is strict, so the earliest of equal peaks
        // wins.
        for (size_t i = 0; i < out.right.size(); ++i)
            if (std::fabs(out.right[i]) > std::fabs(out.right[at]))
                at = i;
        EXPECT_EQ(static_cast<int>(at), 10 + c.samples);
        EXPECT_NEAR(out.right[at], c.gain, 1e-4f);
        // The largest magnitude anywhere equals the impulse gain, so no other right sample is
        // louder than the delayed impulse.
        EXPECT_NEAR(peak(out.right) , c.gain, 1e-4f);
    }
}

TEST(EffectWidth, TheDelayedSideRingsOutThenTheBusSleeps)
{
    // Delay 1 is the 100 ms (4800-sample) setting from the previous test.
    Chain chain("{'Module':'EffectWidth', 'Delay':1}");
    chain.start();
    Stereo out;
    std::vector<float> click(kBlock, 0.0f);
    click[0] = 1.0f;
    chain.renderBlock(click.data(), click.data(), kBlock, out);
    // The tail is appended to the same out, so indices still count from the click.
    const int slept = chain.renderUntilAsleep(kSecond, &out);
    ASSERT_GT(slept, 0);
    // The right channel's copy of the click lands at sample 4800, inside the tail render.
    EXPECT_NEAR(out.right[4800], 1.0f, 1e-6f) << "the click still comes out 100 ms later";
    // After the echo, 0.11 s of quiet keeps it awake, then it sleeps.
    EXPECT_GE(slept, 4800 + 5280 - kBlock);
    // Sleep comes after the echo plus 5280 samples (0.11 s at 48 kHz) of quiet. Detection is per
    // block, so it may be up to one block early or two blocks late.
    EXPECT_LE(slept, 4800 + 5280 + 2 * kBlock);
}

// ---- Grunge ------------------------------------------------------------------------------------------

TEST(EffectGrunge, NoNoiseAndNoHumOutputsTheInput)
{
    // With hum off, Dry at 1 and noise element 0 set to 0, only the dry path remains, so the
    // output must equal the input exactly.
    Chain chain("{'Module':'EffectGrunge', 'Hum':0, 'Dry':1}");
    chain.effect()->setReal(EffectGrunge::kNoise, 0.0, 0);
    chain.start();
    const auto l = noise(4096, 31), r = noise(4096, 32);
    const Stereo out = chain.render(l, r);
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

TEST(EffectGrunge, NoiseIsAddedAtItsLevelAndDiesAwayAfterTheInput)
{
    Chain chain("{'Module':'EffectGrunge', 'Hum':0, 'Dry':1}");
    chain.start();
    // Default: the first noise level at 50 %, a noise floor of 0.1 without "Modulate": noise of about
    // 0.1 * 0.25 * (uniform -1..1) sits on the input.
    const std::vector<float> in(kSecond, 0.25f);
    // A constant 0.25 input makes out − in equal to the added noise alone.
    const Stereo out = chain.render(in, in);
    std::vector<float> added(out.left.size());
    for (size_t i = 0; i < in.size(); ++i)
        added[i] = out.left[i] - in[i];
    // For example, 0.1 × 0.25 = 0.025 bounds the noise, and a uniform signal on ±0.025 has an rms
    // of 0.025/√3 ≈ 0.0144.
    EXPECT_LE(peak(added), 0.025f + 1e-6f);
    EXPECT_NEAR(rms(added), 0.025 / std::sqrt(3.0), 0.003);
    // Silence: the floor falls by 0.9999 per sample, then the tail runs out.
    const int slept = chain.renderUntilAsleep(20 * kSecond);
    EXPECT_GT(slept, kSecond);
    EXPECT_LT(slept, 4 * kSecond);
}

TEST(EffectGrunge, HumHasTheFrequencyOfItsRow)
{
    for (double frequency : {60.0, 50.0, 230.0})
    {
        SCOPED_TRACE(frequency);
        // With silent input, no dry path and noise element 0 off, the output is the hum alone.
        Chain chain("{'Module':'EffectGrunge', 'Hum':1, 'Dry':0, 'Bandwidth':1}");
        chain.effect()->setReal(EffectGrunge::kNoise, 0.0, 0);
        chain.effect()->setReal(EffectGrunge::kFrequency, frequency);
        chain.start();
        const Stereo out = chain.render(std::vector<float>(kSecond, 0.0f), std::vector<float>(kSecond, 0.0f));
        // A periodic wave changes sign twice per cycle, so one second at f Hz gives about 2f sign
        // changes, with ±3 allowed for the ends.
        int crossings = 0;
        for (size_t i = 1; i < out.left.size(); ++i)
            if ((out.left[i - 1] < 0.0f) != (out.left[i] < 0.0f))
                ++crossings;
        EXPECT_NEAR(crossings, 2.0 * frequency, 3.0);
        // Hum level H w with the floor 0.1: the parabola wave peaks at 0.25.
        EXPECT_NEAR(peak(out.left), 0.025f, 0.001f);
    }
}

// ---- Saturation ----------------------------------------------------------------------------------------

namespace
{
// Saturation with every frequency below "High Bypass" at its top going through the shaper; the shelves
// flat unless given.
std::string saturation(double thresh, double drive, double density, double lowDrive = 1.0, double highDrive = 0.0)
{
    // std::to_string prints six decimals, so for example 0.5 is written as 0.500000 in the module
    // string.
    return "{'Module':'EffectSaturation', 'High Bypass':1, 'Thresh':" + std::to_string(thresh) +
           ", 'Drive':" + std::to_string(drive) + ", 'Density':" + std::to_string(density) +
           ", 'Low Drive':" + std::to_string(lowDrive) + ", 'High Drive':" + std::to_string(highDrive) + "}";
}
} // namespace

TEST(EffectSaturation, SmallSignalsGainTheDriveWithTheBareClipWhateverTheShelves)
{
    struct Case
    {
        double drive, frequency, lowDrive, highDrive;
    };
    // The shelves only decide how hard each band hits the curve: below the clip they cancel.
    const Case cases[] = {{0.0, 200, 1, 0},      {0.25, 200, 1, 0},     {0.5, 200, 1, 0},
                          {0.5, 200, 0.5, 0.5},  {0.5, 2000, 0.5, 0.5}, {0.5, 9000, 0.5, 0.5},
                          {0.25, 9000, 0.0, 1.0}, {0.25, 100, 0.0, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "drive " << c.drive << " at " << c.frequency << " Hz, shelves " << c.lowDrive
                                        << " / " << c.highDrive);
        // Thresh 0.5 and density 0.5 are held fixed; only drive, frequency and the two shelves
        // vary between cases.
        Chain chain(saturation(0.5, c.drive, 0.5, c.lowDrive, c.highDrive));
        chain.start();
        // An amplitude of 0.0005 keeps the signal far below the clip, so the shaper acts as a pure
        // gain.
        const auto in = sine(c.frequency, kSecond, kSecond / 4, 0.0005);
        const Stereo out = chain.render(in, in);
        // Both rms calls take the same second argument, so the ratio compares the same span of
        // output and input.
        const double gain = rms(out.left, kSecond / 8) / rms(in, kSecond / 8);
        // exp(4.60517·drive) equals 100^drive. For example, drive 0 gives 1, 0.25 gives about 3.16
        // (+10 dB) and 0.5 gives 10 (+20 dB), each within 1 %.
        EXPECT_NEAR(gain, std::exp(4.60517 * c.drive), 0.01 * std::exp(4.60517 * c.drive));
    }
}

TEST(EffectSaturation, DrivenHardTheCurveIsBoundedByTheThresholdAndMonotonic)
{
    for (double thresh : {0.0, 0.5, 1.0})
        for (double density : {0.0, 0.5, 0.75})
        {
            SCOPED_TRACE(testing::Message() << "thresh " << thresh << " density " << density);
            // Drive 1 gives a gain of 100 (40 dB), so the sine is driven far into the clip.
            Chain chain(saturation(thresh, 1.0, density));
            chain.start();
            // A slow sine: the shaper sees it quasi-statically.
            const auto in = sine(20.0, kSecond, kSecond / 10);
            // The sine lasts 4800 samples, two cycles at 20 Hz. A quarter period at 48 kHz is 600
            // samples, the span checked for monotonic output.
            const Stereo out = chain.render(in, in);
            // The clip level is t = exp(2.7631·(thresh − 1)). For example, thresh 1 gives 1, 0.5
            // gives about 0.25 and 0 gives about 0.063.
            const float t = static_cast<float>(std::exp(2.7631 * thresh - 2.7631));
            EXPECT_LE(peak(out.left), t * 1.002f + 0.002f);
            // At a gain of 100 the 0.9 sine must reach at least 99 % of the clip level.
            EXPECT_GE(peak(out.left), t * 0.99f) << "driven 40 dB it reaches the clip";
            // The rising quarter (samples 0 .. 600): the output never falls while the input rises.
            for (size_t i = 1; i < 600; ++i)
                ASSERT_GE(out.left[i], out.left[i - 1] - 1e-6f) << "sample " << i;
        }
}

TEST(EffectSaturation, LowestHighBypassLetsTheHighsPassUnshaped)
{
    // A loud 5 kHz sine driven by 10 dB: with "High Bypass" at its top it is clipped; at its lowest
    // (40 Hz) under 1 % of it goes through the shaper and the rest passes unchanged.
    struct Case
    {
        double highBypass;
        double low, high; // relative rms difference between output and input
    };
    // At the lowest High Bypass the output differs from the input by at most 3 % rms. At the top
    // it differs by at least 30 %, and 10 only guards against runaway output.
    const Case cases[] = {{0.0, 0.0, 0.03}, {1.0, 0.3, 10.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.highBypass);
        // Drive 0.25 is +10 dB by the rule above, so the 0.5 sine reaches about 1.58 before the
        // shaper.
        Chain chain("{'Module':'EffectSaturation', 'Drive':0.25, 'Density':0.5, 'High Bypass':" + std::to_string(c.highBypass) + "}");
        chain.start();
        const auto in = sine(5000.0, kSecond, kSecond / 10, 0.5);
        const Stereo out = chain.render(in, in);
        std::vector<float> difference(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            difference[i] = out.left[i] - in[i];
        const double relative = rms(difference, 1000) / rms(in, 1000);
        EXPECT_GE(relative, c.low);
        EXPECT_LE(relative, c.high);
    }
}

// ---- Distortion ----------------------------------------------------------------------------------------

TEST(EffectDistortion, TransistorClipsAsymmetricallyAtPlusPointEightMinusOnePointTwo)
{
    // Drive 0 (g = 1): e = x / 2, y = 2e limited to -1.2 .. 0.8. Wet gain 1, no dry.
    Chain chain("{'Module':'EffectDistortion', 'Drive':0, 'Mode':0, 'Wet':1, 'Dry':0, 'Mix':0.5, 'High Cut':1}", 96000.0f);
    chain.start();
    // An amplitude of 2 gives e = 1 and a target of 2, past both the +0.8 and −1.2 limits, so both
    // clip levels are reached.
    const auto in = sine(300.0, 96000.0, 9600, 2.0);
    const Stereo out = chain.render(in, in);
    float top = 0.0f, bottom = 0.0f;
    // Only samples from 4800 on (50 ms at 96 kHz) count towards the extremes.
    for (size_t i = 4800; i < out.left.size(); ++i)
        top = std::max(top, out.left[i]), bottom = std::min(bottom, out.left[i]);
    EXPECT_NEAR(top, 0.8f, 0.03f);
    EXPECT_NEAR(bottom, -1.2f, 0.03f);
}

TEST(EffectDistortion, TubeCurveIsMonotonicAndBounded)
{
    // The curve is 0 at −0.1 and 1/11 ≈ 0.0909 at 0.
    EXPECT_FLOAT_EQ(EffectDistortion::tubeCurve(-0.1f), 0.0f);
    EXPECT_NEAR(EffectDistortion::tubeCurve(0.0f), 0.09090909f, 1e-7f);
    float previous = EffectDistortion::tubeCurve(-1000.0f);
    // 200 000 steps of 0.01. Each value must stay strictly inside (−1, 1) and must never fall
    // below the previous one.
    for (float x = -1000.0f; x <= 1000.0f; x += 0.01f)
    {
        const float y = EffectDistortion::tubeCurve(x);
        ASSERT_GT(y, -1.0f);
        ASSERT_LT(y, 1.0f);
        ASSERT_GE(y, previous) << "at " << x;
        previous = y;
    }
}

TEST(EffectDistortion, CurveModeFollowsTheDrawnCurve)
{
    // The curve x^3 over -1..1, driven at g^2 = 1: a slow sine of 0.8 comes out at 0.8^3.
    Chain chain("{'Module':'EffectDistortion', 'Drive':0, 'Mode':2, 'Wet':1, 'Dry':0, 'Mix':0.5, 'High Cut':1}");
    for (int k = 0; k < EffectDistortion::kCurvePoints; ++k)
    {
        // Point k maps to x = (k − 50)/50, so k = 0 is −1, k = 50 is 0 and k = 100 is 1, and each
        // point holds x³.
        const double x = (k - 50) / 50.0;
        chain.effect()->setReal(EffectDistortion::kCurve, x * x * x, k);
    }
    chain.start();
    const auto in = sine(200.0, kSecond, kSecond / 5, 0.8);
    const Stereo out = chain.render(in, in);
    // For example, a peak of 0.8 gives 0.8³ = 0.512, measured from kSecond/10 on.
    EXPECT_NEAR(peak(out.left, kSecond / 10), 0.512f, 0.015f);
}

TEST(EffectDistortion, ACurveThatMissesZeroStillLetsSilenceSleep)
{
    // Every curve point is set to 0.5 below, so the drawn curve is flat and never passes through
    // zero.
    Chain chain("{'Module':'EffectDistortion', 'Mode':2, 'Wet':1}");
    for (int k = 0; k < EffectDistortion::kCurvePoints; ++k)
        chain.effect()->setReal(EffectDistortion::kCurve, 0.5, k);
    chain.start();
    chain.render(noise(4800, 41), noise(4800, 42));
    const int slept = chain.renderUntilAsleep(kSecond);
    // Even with a non-zero curve, silence must let the bus sleep within a quarter second plus two
    // blocks.
    EXPECT_GT(slept, 0) << "a flat curve at 0.5 adds no constant offset";
    EXPECT_LE(slept, kSecond / 4 + 2 * kBlock);
}

// ---- Multi-band distortion -----------------------------------------------------------------------------

TEST(EffectMultiDistortion, MixZeroPassesTheInput)
{
    // Mix 0 must give exactly the dry input on both channels.
    Chain chain("{'Module':'EffectMultiDistortion', 'Mix':0}");
    chain.start();
    const auto l = noise(2048, 51), r = noise(2048, 52);
    const Stereo out = chain.render(l, r);
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

TEST(EffectMultiDistortion, CurvesArePeriodicBoundedAndLevelMatched)
{
    using E = EffectMultiDistortion;
    // Curve 0 rises by 0.125 per entry, reaching 1 at entry 8.
    for (int k = 0; k <= 8; ++k)
        EXPECT_FLOAT_EQ(E::curveEntry(0, k), 0.125f * static_cast<float>(k)) << "hard clip entry " << k;
    // Curve 0 is still 1 at entry 20, so it stays flat past entry 8.
    EXPECT_FLOAT_EQ(E::curveEntry(0, 20), 1.0f);
    // Curve 9 rises linearly, reaching 1 at entry 32.
    for (int k = 0; k <= 32; ++k)
        EXPECT_FLOAT_EQ(E::curveEntry(9, k), static_cast<float>(k) / 32.0f) << "triangle entry " << k;
    for (int curve = 0; curve < E::kCurves; ++curve)
    {
        SCOPED_TRACE(curve);
        // Each curve is 0 at entry 0, 1 at 32, 0 at 64 and −1 at 96.
        EXPECT_FLOAT_EQ(E::curveEntry(curve, 0), 0.0f);
        EXPECT_FLOAT_EQ(E::curveEntry(curve, 32), 1.0f);
        EXPECT_FLOAT_EQ(E::curveEntry(curve, 64), 0.0f);
        EXPECT_FLOAT_EQ(E::curveEntry(curve, 96), -1.0f);
        for (int k = 0; k < E::kCurveLength; ++k)
        {
            EXPECT_LE(std::fabs(E::curveEntry(curve, k)), 1.0f);
            // entry(k) = −entry(k + 64) means each curve repeats every 128 entries.
            EXPECT_FLOAT_EQ(E::curveEntry(curve, k), -E::curveEntry(curve, k + 64)) << "entry " << k;
        }
        // Rising to the peak: monotonic.
        for (int k = 1; k <= 32; ++k)
            EXPECT_GE(E::curveEntry(curve, k), E::curveEntry(curve, k - 1));
    }
    // Positive rows saturate at the peak; negative rows fold past it.
    EXPECT_FLOAT_EQ(E::readCurve(9, false, 48.0f), 1.0f);
    // On curve 9, entry 48 lies halfway from the peak at 32 down to zero at 64, so it reads 0.5.
    // The false row instead holds the peak value 1.
    EXPECT_FLOAT_EQ(E::readCurve(9, true, 48.0f), 0.5f);
    // Adding five periods of 128 reads the same folded value, so reads wrap with the curve's
    // period.
    EXPECT_FLOAT_EQ(E::readCurve(9, true, 48.0f + 128.0f * 5.0f), 0.5f);
}

TEST(EffectMultiDistortion, CurveRowSelectsCurveAndOperatingPoint)
{
    struct Case
    {
        int row;
        int curve;
        float offset;
        bool fold;
    };
    // The cases fix row → (curve, offset, fold). Rows ±100 both give curve 10 at offset 0, and
    // only the sign decides fold.
    const Case cases[] = {{0, 0, 0, false}, {3, 0, 5, false}, {13, 1, 16, false}, {19, 1, 0, false},
                          {27, 2, 21, false}, {-45, 4, 12, true}, {100, 10, 0, false}, {-100, 10, 0, true}};
    for (const Case& c : cases)
    {
        // The outputs start at values the cases never expect, so one that is left unset fails.
        int curve = -1;
        float offset = -1;
        bool fold = false;
        EffectMultiDistortion::selectCurve(c.row, curve, offset, fold);
        EXPECT_EQ(curve, c.curve) << c.row;
        EXPECT_EQ(offset, c.offset) << c.row;
        EXPECT_EQ(fold, c.fold) << c.row;
    }
}

TEST(EffectMultiDistortion, BandsAreSentToTheirPanSides)
{
    // Band 1 hard left, band 2 hard right (the defaults); only band 1 on: the right output is the dry
    // right input, the left output carries the distortion.
    Chain chain("{'Module':'EffectMultiDistortion', 'Band 2':0, 'Mix':1, 'Low Bypass':0, 'High Bypass':1}");
    // Only band 1 is on, and its default pan is hard left.
    chain.start();
    const auto in = sine(200.0, kSecond, kSecond / 4, 0.5);
    // The right input is silent, so any right output must come from band 1 leaking across.
    const std::vector<float> silence(in.size(), 0.0f);
    const Stereo out = chain.render(in, silence);
    EXPECT_LT(peak(out.right, kSecond / 8), 1e-3f) << "nothing reaches the right side";
    EXPECT_GT(peak(out.left, kSecond / 8), 0.05f);
}

// ---- Guitar amps -----------------------------------------------------------------------------------------

TEST(EffectGuitarAmps, OversamplingFactorFollowsTheRate)
{
    // The factor is 4 up to 48 kHz, 2 at 64 and 96 kHz, and 1 from 128 kHz up. For example, 22050
    // × 4 = 88200 and 96000 × 2 = 192000.
    EXPECT_EQ(EffectGuitarAmps::oversampling(22050.0f), 4);
    EXPECT_EQ(EffectGuitarAmps::oversampling(48000.0f), 4);
    EXPECT_EQ(EffectGuitarAmps::oversampling(64000.0f), 2);
    EXPECT_EQ(EffectGuitarAmps::oversampling(96000.0f), 2);
    EXPECT_EQ(EffectGuitarAmps::oversampling(128000.0f), 1);
    EXPECT_EQ(EffectGuitarAmps::oversampling(192000.0f), 1);
}

TEST(EffectGuitarAmps, QuarterBandFilterPassesLowsAtGainTwoAndCutsTheImages)
{
    struct Case
    {
        // The frequency is given in cycles per sample of the raised rate. For example, 0.125 is
        // the plain rate's Nyquist frequency when the factor is 4.
        double cycles; // per sample of the raised rate
        double low, high;
    };
    // Flat to 0.05 cycles per sample (12 kHz of a 48 kHz signal at four times the rate), 37 dB down and
    // more from an eighth of the rate (the plain rate's Nyquist frequency) on.
    const Case cases[] = {{0.0, 1.999, 2.001}, {0.02, 1.99, 2.01}, {0.05, 1.99, 2.01},
                          {0.125, 0.0, 0.03}, {0.25, 0.0, 0.03}, {0.45, 0.0, 0.03}};
    for (const Case& c : cases)
    {
        QuarterBandFilter f;
        f.init();
        double sum = 0.0;
        const int n = 20000;
        for (int i = 0; i < n; ++i)
        {
            // A cosine of unit amplitude at the case's frequency.
            const float x = static_cast<float>(std::cos(2.0 * M_PI * c.cycles * i));
            const float y = f.tick(x);
            // Only the second half is measured, after the filter has settled.
            if (i >= n / 2)
                sum += static_cast<double>(y) * y;
        }
        // A cosine's rms is its amplitude/√2, so √(2 × mean square) gives the amplitude gain. DC
        // has an rms equal to its amplitude, so it needs no factor of 2.
        const double gain = c.cycles == 0.0 ? std::sqrt(sum / (n / 2)) : std::sqrt(2.0 * sum / (n / 2));
        EXPECT_GE(gain, c.low) << c.cycles;
        EXPECT_LE(gain, c.high) << c.cycles;
    }
}

TEST(EffectGuitarAmps, EachModelSoundsAtTheSameLevelAtEveryRate)
{
    for (int model = 0; model < EffectGuitarAmps::kModels; ++model)
    {
        double reference = 0.0;
        for (float rate : {48000.0f, 96000.0f, 192000.0f})
        {
            SCOPED_TRACE(testing::Message() << "model " << model << " rate " << rate);
            Chain chain("{'Module':'EffectGuitarAmps', 'Output':1}", rate);
            chain.effect()->setInt(EffectGuitarAmps::kModel, model);
            chain.start();
            const int length = static_cast<int>(rate / 2);
            const auto in = sine(220.0, rate, length, 0.05);
            // The right input is empty, yet both outputs must carry the same signal.
            const Stereo out = chain.render(in, {});
            EXPECT_EQ(out.left, out.right) << "mono to both channels";
            // The level is measured over the same half-length span at every rate.
            const double level = rms(out.left, static_cast<size_t>(length / 2));
            EXPECT_GT(level, 1e-3);
            // 48 kHz comes first in the list, so reference is set before the other rates are
            // compared with it.
            if (rate == 48000.0f)
                reference = level;
            else
                EXPECT_NEAR(20.0 * std::log10(level / reference), 0.0, 1.0) << "dB from 48 kHz";
        }
    }
}

TEST(EffectGuitarAmps, ModelsDifferAndGainDrives)
{
    // levels collects each model's level at gain 0.9; all of them must differ from one another.
    std::vector<double> levels;
    for (int model = 0; model < EffectGuitarAmps::kModels; ++model)
    {
        // previous starts at 0, so gain 0.1 only needs to produce some output.
        double previous = 0.0;
        for (double gain : {0.1, 0.9})
        {
            SCOPED_TRACE(testing::Message() << "model " << model << " gain " << gain);
            Chain chain("{'Module':'EffectGuitarAmps', 'Output':1}");
            chain.effect()->setInt(EffectGuitarAmps::kModel, model);
            chain.effect()->setReal(EffectGuitarAmps::kGain, gain);
            chain.start();
            const auto in = sine(220.0, kSecond, kSecond / 4, 0.02);
            const Stereo out = chain.render(in, {});
            const double level = rms(out.left, kSecond / 8);
            EXPECT_TRUE(std::isfinite(level));
            EXPECT_GT(level, previous) << "more gain, louder output";
            previous = level;
            if (gain > 0.5)
                levels.push_back(level);
        }
    }
    // The doubles are compared exactly, so any difference at all counts as distinct.
    for (size_t a = 0; a < levels.size(); ++a)
        for (size_t b = a + 1; b < levels.size(); ++b)
            EXPECT_NE(levels[a], levels[b]);
}

TEST(EffectGuitarAmps, TubeCurvesPassTheirMeasuredPointsAndFallMonotonically)
{
    using amps::Tube;
    struct Case
    {
        Tube tube;
        double values[7]; // at v = -10, -2, -1, 1, 2, 10, 100
    };
    // Inputs in the same order as each case's values.
    const double inputs[7] = {-10, -2, -1, 1, 2, 10, 100};
    const Case cases[] = {
        {Tube::MarshallAX7_2, {2.8743, 1.8702, 0.9747, -1.0163, -2.0581, -10.7653, -27.9417}},
        {Tube::MarshallAX7_3, {2.1973, 1.7168, 0.9430, -1.2069, -2.5126, -3.1102, -5.0095}},
        {Tube::FenderAX7_2, {1.9099, 1.6561, 0.9411, -1.0298, -1.7763, -2.2070, -3.7231}},
        {Tube::VoxAX7_2, {2.3196, 1.7590, 0.9535, -1.0341, -2.3245, -5.1428, -7.9162}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.tube));
        const float* table = amps::tubeTable(c.tube);
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(amps::readTube(table, inputs[k]), c.values[k], 0.002) << "at v = " << inputs[k];
        // The curve passes through 0 at v = 0.
        EXPECT_NEAR(amps::readTube(table, 0.0), 0.0, 0.001);
        // Central difference over ±0.05: the small-signal slope must be about −1, which makes the
        // stage inverting at unity gain.
        const double slope = (amps::readTube(table, 0.05) - amps::readTube(table, -0.05)) / 0.1;
        EXPECT_NEAR(slope, -1.0, 0.1);
        // The table entries must fall strictly, which is what makes the curve monotonic.
        for (int i = 1; i < amps::kTubeTableSize; ++i)
            ASSERT_LT(table[i], table[i - 1]) << "entry " << i;
        // Reads far outside the table hold its ends.
        EXPECT_EQ(amps::readTube(table, -1e6), table[0]);
        // A read far above the table returns its last entry, just as a read far below returns
        // table[0].
        EXPECT_EQ(amps::readTube(table, 1e6), table[amps::kTubeLastIndex]);
    }
}

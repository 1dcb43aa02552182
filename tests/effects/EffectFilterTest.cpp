// Resonant filter, vocoder, master filter and sub bass in the only bus of an instrument at 48 kHz,
// rendered in 64-sample blocks; the bus passes the effect's output to the main output at gain 1.
// Tones of amplitude 0.25 play for half a second and the second half is measured.
//
// The state-variable filters are prewarped, so their response at an analogue frequency ratio
// r = tan(pi f / fs) / tan(pi fc / fs) is the analogue one: with "Resonance" 0 (k = 2) the two-pole
// low-pass is 1 / (1 + r^2) in magnitude, -6.02 dB at the cutoff.

#include "EffectSignal.h"

#include "effects/EffectFilter.h"
#include "effects/EffectVocoder.h"

#include <gtest/gtest.h>

using namespace EffectSignal;

namespace
{
constexpr double kFs = EffectTestRig::kSampleRate;

// "Cutoff" for a frequency: 20 e^(7.1309 v) Hz.
double cutoffRow(double hz)
{
    return normalizedFor(hz, 20.0, 7.1309);
}

std::string filter(const char* mode, double hz, double resonance = 0.0)
{
    return std::string("'Module':'EffectFilter', 'Mode':'") + mode + "', 'Cutoff':" + number(cutoffRow(hz)) +
           ", 'Resonance':" + number(resonance);
}

double warpedRatio(double hz, double cutoff)
{
    return std::tan(M_PI * hz / kFs) / std::tan(M_PI * cutoff / kFs);
}
} // namespace

TEST(EffectFilter, CutoffPointsOfTheStateVariableModes)
{
    struct Case
    {
        const char* mode;
        double resonance;
        double expectedDb; // at the cutoff
    };
    // At the cutoff the low- and high-pass are 1 / k and the band-pass 1 / k too.
    const Case cases[] = {
        {"LP12", 0.0, dB(0.5)},
        {"HP12", 0.0, dB(0.5)},
        {"BP6", 0.0, dB(0.5)},
        {"BP6", 0.5, dB(1.0 / (1.95 * 0.25 + 0.05))},
        {"LP12", 0.8, dB(1.0 / (1.95 * 0.04 + 0.05))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.mode << " resonance " << c.resonance);
        EXPECT_NEAR(toneGainDb(filter(c.mode, 1000, c.resonance), 1000), c.expectedDb, 0.05);
    }
}

TEST(EffectFilter, SlopesFarFromTheCutoff)
{
    struct Case
    {
        const char* mode;
        double cutoff;
        double f1, f2; // an octave apart
        double slopeDb; // gain at f2 minus gain at f1
        double toleranceDb;
    };
    // An octave step of the analogue ratio r doubles it only approximately after prewarping; the
    // expected values below use the prewarped ratios of the chosen frequencies.
    auto lp12 = [](double r) { return dB(1.0 / (1.0 + r * r)); };
    const double lpSlope = lp12(warpedRatio(3200, 200)) - lp12(warpedRatio(1600, 200));
    const double hpSlope = lp12(1.0 / warpedRatio(100, 1600)) - lp12(1.0 / warpedRatio(200, 1600));
    const Case cases[] = {
        {"LP12", 200, 1600, 3200, lpSlope, 0.1},
        {"HP12", 1600, 200, 100, hpSlope, 0.1},
        {"BP6", 200, 1600, 3200, -6.0, 0.3},
        {"BP6", 3200, 400, 200, -6.0, 0.3},
        {"LP24", 200, 1600, 3200, -24.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.mode << " at " << c.cutoff << " Hz");
        const std::string fields = filter(c.mode, c.cutoff);
        EXPECT_NEAR(toneGainDb(fields, c.f2) - toneGainDb(fields, c.f1), c.slopeDb, c.toleranceDb);
    }
}

TEST(EffectFilter, AllpassModesSplitSteeplyAndShareThePower)
{
    // The two branches of the allpass pair are allpasses, so half their sum and half their difference
    // are power complementary: |LP|^2 + |HP|^2 = 1 at every frequency. The pair is an elliptic split:
    // flat up to half the corner, more than 40 dB down from twice the corner, crossing at the corner
    // (where the two halves share the power, each between -6 and -1 dB).
    for (double cutoff : {200.0, 1000.0, 3200.0})
    {
        SCOPED_TRACE(cutoff);
        for (double hz : {cutoff / 4, cutoff / 2, cutoff, cutoff * 2, cutoff * 4})
        {
            SCOPED_TRACE(hz);
            const double lpDb = toneGainDb(filter("LP+", cutoff), hz);
            const double hpDb = toneGainDb(filter("HP+", cutoff), hz);
            const double lp = std::pow(10.0, lpDb / 20.0), hp = std::pow(10.0, hpDb / 20.0);
            EXPECT_NEAR(lp * lp + hp * hp, 1.0, 0.002);
            if (hz < cutoff)
            {
                EXPECT_NEAR(lpDb, 0.0, 0.01);
                EXPECT_LT(hpDb, -40.0);
            }
            else if (hz > cutoff)
            {
                EXPECT_NEAR(hpDb, 0.0, 0.01);
                EXPECT_LT(lpDb, -40.0);
            }
            else
            {
                EXPECT_GT(lpDb, -6.0);
                EXPECT_LT(lpDb, -1.0);
            }
        }
    }
}

TEST(EffectFilter, CutoffAboveNyquistIsHeldBelowIt)
{
    // "Cutoff" 1 is 25 kHz; at 44.1 kHz the filter holds it at 0.49 fs and stays a plain low-pass.
    const double g = toneGainDb("'Module':'EffectFilter', 'Cutoff':1", 1000, 0.25, 0.5, 44100.0);
    EXPECT_NEAR(g, 0.0, 0.05);
}

TEST(EffectVocoder, ProcessesExactlyAsTheFilter)
{
    const Stereo in = {noise(9600, 0.5, 3), noise(9600, 0.5, 4)};
    for (const char* mode : {"LP12", "LP24", "LP+", "BP6", "HP12", "HP+"})
    {
        SCOPED_TRACE(mode);
        const std::string rows = std::string("'Mode':'") + mode + "', 'Cutoff':0.6, 'Resonance':0.7";
        Rig filterRig(oneEffect("'Module':'EffectFilter', " + rows));
        Rig vocoderRig(oneEffect("'Module':'EffectVocoder', " + rows));
        filterRig.start();
        vocoderRig.start();
        const Rendered a = render(filterRig, {{in.left.begin(), in.left.begin() + 4800}, {in.right.begin(), in.right.begin() + 4800}});
        const Rendered b = render(vocoderRig, {{in.left.begin(), in.left.begin() + 4800}, {in.right.begin(), in.right.begin() + 4800}});
        // A cutoff move halfway, gliding in both.
        filterRig.bus(0)->getEffect(0)->setReal(EffectFilter::kCutoff, 0.3);
        vocoderRig.bus(0)->getEffect(0)->setReal(EffectVocoder::kCutoff, 0.3);
        const Rendered a2 = render(filterRig, {{in.left.begin() + 4800, in.left.end()}, {in.right.begin() + 4800, in.right.end()}});
        const Rendered b2 = render(vocoderRig, {{in.left.begin() + 4800, in.left.end()}, {in.right.begin() + 4800, in.right.end()}});
        EXPECT_EQ(a.main().left, b.main().left);
        EXPECT_EQ(a.main().right, b.main().right);
        EXPECT_EQ(a2.main().left, b2.main().left);
        EXPECT_EQ(a2.main().right, b2.main().right);
    }
}

TEST(EffectMasterFilter, CentreAndNoBoostPassTheSignalUnchanged)
{
    Rig rig(oneEffect("'Module':'EffectMasterFilter', 'Low Reso':1, 'High Reso':1"));
    rig.start();
    const Stereo in = {noise(4800, 0.5, 11), noise(4800, 0.5, 12)};
    const Rendered out = render(rig, in);
    EXPECT_EQ(out.main().left, in.left);
    EXPECT_EQ(out.main().right, in.right);
}

TEST(EffectMasterFilter, SidesPresenceAndBoosts)
{
    struct Case
    {
        const char* fields;
        double hz;
        double expectedDb;
        double toleranceDb;
    };
    // "Cutoff" 0.25 is the low-pass side at b = 0.5 (20 e^(3.56545) = 707 Hz), 0.75 the high-pass side at
    // the same frequency. At 0.42 (b = 0.84, 7990 Hz) the low-pass is present at m = 5 - 10 v = 0.8:
    // far above its cutoff only 1 - m = 0.2 of the signal is left, less the low-pass's own -1/r^2.
    const double fc = 20.0 * std::exp(7.1309 * 0.5);
    const double r = warpedRatio(22000, 20.0 * std::exp(7.1309 * 0.84));
    const Case cases[] = {
        {"'Cutoff':0.25", fc, dB(0.5), 0.05},
        {"'Cutoff':0.75", fc, dB(0.5), 0.05},
        {"'Cutoff':0.42", 22000, dB(0.2 - 0.8 / (r * r)), 0.2},
        // Low boost: y = x + AL (l2 - 0.2 l1), AL = 8 at 1: 1 + 8 x 0.8 = 7.4 well below "Low Freq".
        {"'Low Boost':1, 'Low Freq':1", 10, dB(7.4), 0.1},
        // High boost: y = x + AH (2x - ...), AH = 2 at 1: 5x near the Nyquist frequency.
        {"'High Boost':1, 'High Freq':0", 23500, dB(5.0), 0.3},
        {"'High Boost':1, 'High Freq':0", 50, 0.0, 0.2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fields << " at " << c.hz << " Hz");
        EXPECT_NEAR(toneGainDb(std::string("'Module':'EffectMasterFilter', ") + c.fields, c.hz), c.expectedDb,
                    c.toleranceDb);
    }
}

TEST(EffectMasterFilter, RightChannelRingsSlightlyLowerBelowThreeQuarters)
{
    // A click into a strongly resonant low-pass: each channel rings near its cutoff; counting the zero
    // crossings of the ring gives its frequency. Below "Cutoff" 0.75 the right channel's second
    // integrator runs at 0.975 of the left's, which lowers its resonance by about 1.3 % (the poles of the
    // two channels' filters lie at 706.8 and 697.9 Hz).
    Rig rig(oneEffect("'Module':'EffectMasterFilter', 'Cutoff':0.25, 'Low Reso':0.95"));
    rig.start();
    std::vector<float> click(64, 0.0f);
    click[0] = 1.0f;
    const Rendered out = render(rig, both(click), 9600);
    // Crossing times interpolated between samples, over the first 30 ms of the ring (k = 0.055: it
    // decays by e^-4 in that time).
    auto ringHz = [](const std::vector<float>& y) {
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = 50; i < 1500; ++i)
            if ((y[i - 1] < 0.0f) != (y[i] < 0.0f))
            {
                const double t = (i - 1) + y[i - 1] / (y[i - 1] - y[i]);
                if (first < 0)
                    first = t;
                last = t;
                ++crossings;
            }
        return (crossings - 1) / 2.0 / ((last - first) / kFs);
    };
    const double left = ringHz(out.main().left);
    const double right = ringHz(out.main().right);
    EXPECT_NEAR(left, 706.8, 2.0);
    EXPECT_NEAR(right, 697.9, 2.0);
    EXPECT_LT(right, left);
}

TEST(EffectSubBass, WetAtZeroGivesTheDrySignalOnly)
{
    Rig rig(oneEffect("'Module':'EffectSubBass', 'Wet':0"));
    rig.start();
    const Stereo in = {noise(4800, 0.5, 21), noise(4800, 0.5, 22)};
    const Rendered out = render(rig, in);
    // Dry "Dry"^3 = 1 times the linear law's dry factor at "Mix" 0.5, 1.414 - 1.656 / 4 = 1.
    for (int i = 0; i < in.frames(); ++i)
    {
        ASSERT_NEAR(out.main().left[static_cast<size_t>(i)], in.left[static_cast<size_t>(i)], 1e-6);
        ASSERT_NEAR(out.main().right[static_cast<size_t>(i)], in.right[static_cast<size_t>(i)], 1e-6);
    }
}

TEST(EffectSubBass, ALowToneGainsASubOctave)
{
    // 100 Hz under "Max Freq" (35 e^(2.77259 / 2) = 140 Hz): the low band with every other cycle inverted
    // has its fundamental at 50 Hz, which the input does not contain. "Dry" 0 leaves the sub alone.
    const int frames = 24000;
    Rig rig(oneEffect("'Module':'EffectSubBass', 'Dry':0, 'Wet':1"));
    rig.start();
    const Rendered out = render(rig, both(sine(100, 0.25, frames, kFs)));
    const double sub = toneAmplitude(out.main().left, 50, kFs, frames / 2, frames);
    const double tone = toneAmplitude(out.main().left, 100, kFs, frames / 2, frames);
    EXPECT_GT(sub, 0.25);
    EXPECT_GT(sub, 3.0 * tone) << "a sign flip every cycle pair leaves little at the input's frequency";
    EXPECT_EQ(out.main().left, out.main().right) << "the same sub signal on both channels";
}

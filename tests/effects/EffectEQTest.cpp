// Equaliser and isolator in the only bus of an instrument at 48 kHz, rendered in 64-sample blocks; the
// bus's volume is at its default (exactly 1), so the main output is the effect's output. Tones of
// amplitude 0.25 play for half a second and the second half is measured.

#include "EffectSignal.h"

#include <gtest/gtest.h>

using namespace EffectSignal;

namespace
{
constexpr double kFs = EffectTestRig::kSampleRate;
// "Mid 1 Freq" 0.5 and "Mid 2 Freq" 0.6902 (the defaults) put the mid bands at 40 e^(5.99146 v) Hz.
const double kMid1Hz = 40.0 * std::exp(5.99146 * 0.5);
const double kMid2Hz = 40.0 * std::exp(5.99146 * 0.6902);
// The equaliser's gain law: e^(4.6 (v - 0.5)).
const double kPlus20 = dB(std::exp(4.6 * 0.5));
} // namespace

TEST(EffectEQ, GainsAtTheCentreAreExactlyNeutral)
{
    const char* const cases[] = {
        "'Module':'EffectEQ'",
        "'Module':'EffectEQ', 'Low Freq':0.9, 'Mid 1 Freq':0.1, 'Mid 1 Width':1, 'Mid 2 Width':0, 'High Freq':0.1",
        "'Module':'EffectEQ', 'Low Contour':1, 'High Contour':1, 'Type':'II'",
        "'Module':'EffectEQ', 'Low Gain':0.5009, 'Mid 2 Gain':0.4991, 'Output':0.5005", // inside the dead zone
    };
    const Stereo in = {noise(4800, 0.5, 7), noise(4800, 0.5, 8)};
    for (const char* fields : cases)
    {
        SCOPED_TRACE(fields);
        Rig rig(oneEffect(fields));
        rig.start();
        const Rendered out = render(rig, in);
        for (int i = 0; i < in.frames(); ++i)
        {
            ASSERT_EQ(out.main().left[static_cast<size_t>(i)], in.left[static_cast<size_t>(i)]) << "sample " << i;
            ASSERT_EQ(out.main().right[static_cast<size_t>(i)], in.right[static_cast<size_t>(i)]) << "sample " << i;
        }
    }
}

TEST(EffectEQ, EachBandReachesItsGainAtItsFrequency)
{
    struct Case
    {
        const char* fields;
        double hz;
        double expectedDb;
        double toleranceDb;
    };
    // Shelves are measured far inside their shelf (the low one at 20 Hz with its corner at 800 Hz, the
    // high one near the Nyquist frequency where its one-pole stages have nothing left), the peaking
    // bands at their centre. The peaking band's input is x + x', which at the centre frequency is 2x
    // times cos(pi f / fs), a loss of at most 0.02 dB at 2.5 kHz.
    const Case cases[] = {
        {"'Low Gain':1, 'Low Freq':1", 20, kPlus20, 0.1},
        {"'Low Gain':0, 'Low Freq':1", 20, -kPlus20, 0.1},
        // First-order shelves leak a little beyond their corner: the boosted low shelf's corner lies at
        // 800 / sqrt(10) = 253 Hz, so at 16 kHz |1 + 9 / (1 + j 63)| = 1.0125 (0.11 dB).
        {"'Low Gain':1, 'Low Freq':1", 16000, 0.0, 0.15},
        {"'High Gain':1, 'High Freq':0", 23500, kPlus20, 0.3},
        {"'High Gain':0, 'High Freq':0", 23500, -kPlus20, 0.3},
        {"'High Gain':1, 'High Freq':0", 50, 0.0, 0.15},
        {"'Mid 1 Gain':1", kMid1Hz, kPlus20, 0.1},
        {"'Mid 1 Gain':0", kMid1Hz, -kPlus20, 0.1},
        {"'Mid 1 Gain':1, 'Type':'II'", kMid1Hz, kPlus20, 0.1},
        {"'Mid 1 Gain':1", 50, 0.0, 0.3},
        {"'Mid 1 Gain':1", 12000, 0.0, 0.3},
        {"'Mid 2 Gain':1", kMid2Hz, kPlus20, 0.1},
        {"'Mid 2 Gain':0.75", kMid2Hz, kPlus20 / 2, 0.1},
        {"'Output':1", 1000, kPlus20, 0.01},
        {"'Output':0", 1000, -kPlus20, 0.01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fields << " at " << c.hz << " Hz");
        EXPECT_NEAR(toneGainDb(std::string("'Module':'EffectEQ', ") + c.fields, c.hz), c.expectedDb, c.toleranceDb);
    }
}

TEST(EffectEQ, ABandFollowsItsFrequencyRow)
{
    // "Mid 1 Freq" at 0.25: 40 e^(1.497865) Hz = 179 Hz; the boost moves there.
    const double hz = 40.0 * std::exp(5.99146 * 0.25);
    EXPECT_NEAR(toneGainDb("'Module':'EffectEQ', 'Mid 1 Gain':1, 'Mid 1 Freq':0.25", hz), kPlus20, 0.1);
    EXPECT_LT(toneGainDb("'Module':'EffectEQ', 'Mid 1 Gain':1, 'Mid 1 Freq':0.25", kMid1Hz), 3.0);
}

TEST(EffectIsolatorEQ, FullLevelsAreFlatAndAZeroLevelRemovesItsBand)
{
    // Corners at the defaults: "Low Freq" 25 e^(6.907755 / 3) = 250 Hz, "High Freq" 2500 Hz.
    struct Case
    {
        const char* fields;
        double hz;
        double minDb;
        double maxDb;
    };
    const Case cases[] = {
        {"", 40, -0.05, 0.05},
        {"", 250, -0.05, 0.05},
        {"", 800, -0.05, 0.05},
        {"", 2500, -0.05, 0.05},
        {"", 12000, -0.05, 0.05},
        {"'Low':0", 30, -200, -30},
        {"'Low':0", 8000, -0.1, 0.1},
        {"'Mid':0", 790, -200, -20},
        {"'Mid':0", 40, -0.1, 0.1},
        {"'High':0", 15000, -200, -30},
        {"'High':0", 60, -0.1, 0.1},
        {"'Low':0.5", 30, dB(0.25) - 0.1, dB(0.25) + 0.1}, // gain v^2 in its band
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fields << " at " << c.hz << " Hz");
        std::string fields = "'Module':'EffectIsolatorEQ'";
        if (*c.fields != 0)
            fields += std::string(", ") + c.fields;
        const double g = toneGainDb(fields, c.hz);
        EXPECT_GE(g, c.minDb);
        EXPECT_LE(g, c.maxDb);
    }
}

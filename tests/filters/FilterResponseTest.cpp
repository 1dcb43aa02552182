// Frequency responses of the voice filters, measured from rendered output: a filter on a lone voice
// (FilterRig.h) at 48 kHz in 64-sample blocks, fed with sines (the amplitude at the sine's frequency
// over whole periods of the settled second half is the gain), impulses and silence.

#include "FilterRig.h"

#include "filters/FilterComb.h"
#include "filters/FilterDamping.h"
#include "filters/FilterEQ.h"
#include "filters/FilterLadder.h"
#include "filters/FilterMS12.h"
#include "filters/FilterMultiMode.h"
#include "filters/FilterShelf.h"
#include "filters/FilterStateVariable.h"

#include <gtest/gtest.h>

#include <string>

using namespace FilterTest;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kCutoffRow = 3;
constexpr int kResonanceRow = 4;
// A level low enough for the saturating filters (ladder, MS12) to stay in their linear range.
constexpr double kQuiet = 0.01;

struct Setting
{
    int row;
    double value;
};

// Gain in dB of `member` at `frequency` with "Cutoff" at `cutoffHz` and the extra settings.
double gainDb(const char* member, double cutoffHz, double frequency, std::vector<Setting> settings = {},
              double amplitude = 1.0)
{
    Rig rig(member, static_cast<float>(kRate));
    rig.set(kCutoffRow, cutoffRow(cutoffHz));
    for (const Setting& s : settings)
        rig.set(s.row, s.value);
    rig.start();
    std::vector<float> out = rig.runMono(sine(frequency, kRate, 16384, amplitude));
    return dB(steadyAmplitude(out, frequency, kRate) / amplitude);
}

// Dominant frequency of a signal from its upward zero crossings.
double crossingFrequency(const std::vector<float>& s, size_t from, size_t to)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from; i + 1 < to; ++i)
        if (s[i] <= 0.0f && s[i + 1] > 0.0f)
        {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * kRate / static_cast<double>(last - first) : 0.0;
}
} // namespace

// Cutoff points and slopes. The one-pole filters are 3 dB down at the cutoff and fall 6 dB per octave;
// the two-pole filters without resonance (damping 2) are 6 dB down and fall 12 dB per octave; the
// four-pole ones add two one-pole stages at the same corner (12 dB down, 24 dB per octave); the MS12
// high-pass without resonance is a single stage. The prewarped designs are exact at the corner; the
// slopes are read three octaves or more past it and below a sixth of the sample rate, where the
// digital designs hold to their analog prototypes within a few tenths of a dB per octave.
TEST(FilterResponse, CutoffPointsAndSlopes)
{
    constexpr int kMode = 5; // "Mode" of the ladder and the multimode filter
    struct Case
    {
        const char* member;
        std::vector<Setting> settings;
        double cutoff;
        double atCutoff;  // dB
        double slopeFrom; // the octave whose fall is measured: slopeFrom .. 2 slopeFrom
        double slope;     // dB per octave
        double atTolerance;
        double slopeTolerance;
    };
    const Case cases[] = {
        {"LP6", {}, 1000, -3.01, 4000, -6.0, 0.25, 0.8},
        {"LP6", {}, 200, -3.01, 1600, -6.0, 0.25, 0.4},
        {"HP6", {}, 1000, -3.01, 62.5, 6.0, 0.25, 0.4},
        {"HP6", {}, 4000, -3.01, 250, 6.0, 0.25, 0.4},
        {"LP12", {}, 250, -6.02, 2000, -12.0, 0.2, 0.5},
        {"LP12", {}, 2000, -6.02, 62.5, 0.0, 0.2, 0.1},
        {"HP12", {}, 1000, -6.02, 62.5, 12.0, 0.2, 0.5},
        {"BP6", {}, 250, -6.02, 2000, -6.0, 0.2, 0.5},
        {"BP6", {}, 1000, -6.02, 62.5, 6.0, 0.2, 0.5},
        {"LP24", {}, 250, -12.0, 2000, -24.0, 0.5, 1.0},
        {"MultiMode", {{kMode, 5}}, 250, -12.0, 2000, -24.0, 0.5, 1.0},
        {"MultiMode", {{kMode, 4}}, 250, -9.0, 2000, -18.0, 0.5, 1.0},
        {"MultiMode", {{kMode, 3}}, 250, -6.02, 2000, -12.0, 0.2, 0.5},
        {"MultiMode", {{kMode, 0}}, 1000, -6.02, 62.5, 12.0, 0.2, 0.5},
        {"MultiMode", {{kMode, 1}}, 1000, -6.02, 62.5, 6.0, 0.2, 0.5},
        {"Ladder", {{FilterLadder::kMode, 5}}, 250, -12.0, 2000, -24.0, 0.5, 1.0},
        {"Ladder", {{FilterLadder::kMode, 3}}, 250, -6.0, 2000, -12.0, 0.5, 0.5},
        {"Ladder", {{FilterLadder::kMode, 2}}, 250, -3.0, 2000, -6.0, 0.5, 0.5},
        {"StateVariable", {}, 250, -6.02, 2000, -12.0, 0.3, 0.5},
        {"MS12", {}, 250, -6.02, 2000, -12.0, 0.5, 0.5},
        {"MS12", {{FilterMS12::kMode, 1}}, 1000, -3.0, 62.5, 6.0, 0.5, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " at " + std::to_string(c.cutoff) + " Hz");
        EXPECT_NEAR(gainDb(c.member, c.cutoff, c.cutoff, c.settings, kQuiet), c.atCutoff, c.atTolerance);
        const double near = gainDb(c.member, c.cutoff, c.slopeFrom, c.settings, kQuiet);
        const double far = gainDb(c.member, c.cutoff, 2.0 * c.slopeFrom, c.settings, kQuiet);
        EXPECT_NEAR(far - near, c.slope, c.slopeTolerance);
    }
}

// "Resonance" 1 gives damping 0.05: the two-pole filters peak at 1 / 0.05 (26 dB) at the cutoff.
TEST(FilterResponse, ResonancePeaks)
{
    constexpr double kPeakDb = 26.02;
    EXPECT_NEAR(gainDb("LP12", 1000, 1000, {{kResonanceRow, 1.0}}, kQuiet), kPeakDb, 0.3);
    EXPECT_NEAR(gainDb("BP6", 1000, 1000, {{kResonanceRow, 1.0}}, kQuiet), kPeakDb, 0.3);
    EXPECT_NEAR(gainDb("HP12", 1000, 1000, {{kResonanceRow, 1.0}}, kQuiet), kPeakDb, 0.3);
    EXPECT_NEAR(gainDb("MultiMode", 1000, 1000, {{kResonanceRow, 1.0}, {FilterMultiMode::kMode, 3}}, kQuiet), kPeakDb,
                0.3);
    // Half-way: d = 0.5, k = 1.95 / 4 + 0.05.
    EXPECT_NEAR(gainDb("LP12", 1000, 1000, {{kResonanceRow, 0.5}}, kQuiet), dB(1.0 / (1.95 * 0.25 + 0.05)), 0.3);
    // Away from the peak a resonant low-pass still passes the bass.
    EXPECT_NEAR(gainDb("LP12", 1000, 100, {{kResonanceRow, 1.0}}, kQuiet), 0.0, 0.2);
}

// The ladder, the state-variable filter and the multimode filter with its peak limiter oscillate at
// their cutoff when the resonance is at the top, and stay at a bounded level.
TEST(FilterResponse, SelfOscillationAtFullResonance)
{
    struct Case
    {
        const char* member;
        std::vector<Setting> settings;
    };
    const Case cases[] = {
        {"Ladder", {}},
        {"StateVariable", {}},
        {"MultiMode", {{FilterMultiMode::kPeakLimit, 6}}},
    };
    for (const Case& c : cases)
    {
        for (double cutoff : {300.0, 1000.0, 3000.0})
        {
            SCOPED_TRACE(std::string(c.member) + " at " + std::to_string(cutoff) + " Hz");
            Rig rig(c.member, static_cast<float>(kRate));
            rig.set(kCutoffRow, cutoffRow(cutoff));
            rig.set(kResonanceRow, 1.0);
            for (const Setting& s : c.settings)
                rig.set(s.row, s.value);
            rig.start();
            const int frames = static_cast<int>(kRate);
            std::vector<float> out = rig.runMono(impulse(frames, 0, 0.01f));
            const double late = rms(out, static_cast<size_t>(frames / 2));
            EXPECT_GT(late, 0.05);
            EXPECT_LT(peak(out), 2.0);
            EXPECT_NEAR(crossingFrequency(out, static_cast<size_t>(frames / 2), out.size()), cutoff, cutoff * 0.05);
        }
    }
}

// Above 0.85 resonance the ladder's stages start seeded: it rings from its first block without input.
// Below, with no input, its output stays silent: the saturated feedback at rest (0.19) is cancelled by
// the low cut in the resonance path.
TEST(FilterResponse, LadderSeedsAboveHighResonanceAndRestsSilentBelow)
{
    {
        Rig rig("Ladder", static_cast<float>(kRate));
        rig.set(kCutoffRow, cutoffRow(800));
        rig.set(kResonanceRow, 1.0);
        rig.start();
        std::vector<float> out = rig.runMono(constant(static_cast<int>(kRate), 0.0f));
        EXPECT_GT(peak(out, 0, 64), 1e-4);
        EXPECT_GT(rms(out, out.size() / 2), 0.05);
    }
    for (int mode = 0; mode <= 5; ++mode)
    {
        SCOPED_TRACE(mode);
        Rig rig("Ladder", static_cast<float>(kRate));
        rig.set(kCutoffRow, cutoffRow(800));
        rig.set(kResonanceRow, 0.8);
        rig.set(FilterLadder::kMode, mode);
        rig.start();
        std::vector<float> out = rig.runMono(constant(static_cast<int>(kRate / 4), 0.0f));
        EXPECT_LT(peak(out), 1e-5);
    }
}

// The ladder's low cut in the resonance path thins the resonance of low notes: with "Reso Low Cut" high,
// a resonant 100 Hz ladder peaks less than with it at 0.
TEST(FilterResponse, LadderResonanceLowCutTamesLowResonance)
{
    const double open = gainDb("Ladder", 100, 100, {{kResonanceRow, 0.8}, {FilterLadder::kResoLowCut, 0.0}}, kQuiet);
    const double cut = gainDb("Ladder", 100, 100, {{kResonanceRow, 0.8}, {FilterLadder::kResoLowCut, 1000.0}}, kQuiet);
    EXPECT_GT(open - cut, 3.0);
}

// The morphing state-variable filter: "Notch/Peak" 0 with "Low/High" in the middle is low-pass plus
// high-pass, a notch at the cutoff; "Notch/Peak" 1 there is a pure band-pass (its top at the cutoff);
// "Low/High" at its ends gives the low- and high-pass.
TEST(FilterResponse, StateVariableMorphsFromNotchToPeak)
{
    using SV = FilterStateVariable;
    // Half low-pass, half high-pass: 6 dB down away from the cutoff, a deep notch at it.
    const std::vector<Setting> notch = {{SV::kLowHigh, 0.5}, {SV::kNotchPeak, 0.0}};
    EXPECT_LT(gainDb("StateVariable", 1000, 1000, notch), -36.0);
    EXPECT_NEAR(gainDb("StateVariable", 1000, 62.5, notch), -6.02, 0.3);
    EXPECT_NEAR(gainDb("StateVariable", 1000, 8000, notch), -6.02, 0.3);

    const std::vector<Setting> band = {{SV::kLowHigh, 0.5}, {SV::kNotchPeak, 1.0}, {kResonanceRow, 0.5}};
    const double top = gainDb("StateVariable", 1000, 1000, band);
    EXPECT_GT(top, gainDb("StateVariable", 1000, 700, band));
    EXPECT_GT(top, gainDb("StateVariable", 1000, 1400, band));
    EXPECT_LT(gainDb("StateVariable", 1000, 125, band) - top, -15.0);
    EXPECT_LT(gainDb("StateVariable", 1000, 8000, band) - top, -15.0);

    const std::vector<Setting> high = {{SV::kLowHigh, 1.0}, {SV::kNotchPeak, 0.0}};
    EXPECT_NEAR(gainDb("StateVariable", 1000, 10000, high), 0.0, 0.5);
    EXPECT_LT(gainDb("StateVariable", 1000, 125, high), -30.0);
}

// The damping filter: 0 dB/oct leaves the audio untouched; more damping tilts the top end further
// down, and the most damping is a steep low-pass.
TEST(FilterResponse, DampingSteepensWithTheSetting)
{
    using FD = FilterDamping;
    {
        Rig rig("Damping", static_cast<float>(kRate));
        rig.set(FD::kDamping, 0.0);
        rig.start();
        std::vector<float> in = noise(4096, 7);
        EXPECT_EQ(rig.runMono(in), in);
    }
    double previous = 0.0;
    for (double d : {0.25, 0.5, 0.75, 1.0})
    {
        SCOPED_TRACE(d);
        const double high = gainDb("Damping", 1000, 8000, {{FD::kDamping, d}});
        EXPECT_LT(high, previous - 2.0);
        EXPECT_NEAR(gainDb("Damping", 1000, 50, {{FD::kDamping, d}}), 0.0, 0.3);
        previous = high;
    }
    // At the top: four stages from the cutoff up to five times above it: steeper than two poles two
    // octaves above the cutoff.
    EXPECT_LT(gainDb("Damping", 1000, 8000, {{FD::kDamping, 1.0}}) - gainDb("Damping", 1000, 4000, {{FD::kDamping, 1.0}}),
              -15.0);
}

// The tilt shelf: gain a at DC and b at the top; with both at 0 dB it passes the signal at unity.
TEST(FilterResponse, ShelfTiltsBetweenItsTwoGains)
{
    using FS = FilterShelf;
    auto shelf = [](double low, double high, double frequency) {
        Rig rig("Shelf", static_cast<float>(kRate));
        rig.set(FS::kFreq, 0.5); // about 800 Hz
        rig.set(FS::kLowGain, low);
        rig.set(FS::kHighGain, high);
        rig.start();
        std::vector<float> out = rig.runMono(sine(frequency, kRate, 16384));
        return dB(steadyAmplitude(out, frequency, kRate));
    };
    EXPECT_NEAR(shelf(0.5, 0.5, 100), 0.0, 0.1);
    EXPECT_NEAR(shelf(0.5, 0.5, 10000), 0.0, 0.1);
    EXPECT_NEAR(shelf(1.0, 0.5, 20), 20.0, 0.5);
    EXPECT_NEAR(shelf(1.0, 0.5, 16000), 0.0, 1.0);
    EXPECT_NEAR(shelf(0.5, 0.0, 30), 0.0, 0.5);
    EXPECT_NEAR(shelf(0.5, 0.0, 20000), -20.0, 1.0);
}

// The EQ band: +20 dB at its centre at full gain, -20 dB at none, flat far from the centre, and unity
// everywhere at the middle setting.
TEST(FilterResponse, EqBandBoostsAndCutsAtItsCentre)
{
    using FE = FilterEQ;
    auto eq = [](double gain, double width, double frequency) {
        Rig rig("EQ", static_cast<float>(kRate));
        rig.set(FE::kFreq, 0.5); // 40 e^(2.99573) = 800 Hz
        rig.set(FE::kWidth, width);
        rig.set(FE::kGain, gain);
        rig.start();
        std::vector<float> out = rig.runMono(sine(frequency, kRate, 32768));
        return dB(steadyAmplitude(out, frequency, kRate));
    };
    EXPECT_NEAR(eq(1.0, 0.5, 800), 20.0, 0.5);
    EXPECT_NEAR(eq(0.0, 0.5, 800), -20.0, 1.0);
    EXPECT_NEAR(eq(0.5, 0.5, 800), 0.0, 0.01);
    EXPECT_NEAR(eq(1.0, 0.5, 50), 0.0, 1.0);
    EXPECT_NEAR(eq(1.0, 0.5, 15000), 0.0, 1.0);
    // A wider band lifts the neighbourhood more.
    EXPECT_GT(eq(1.0, 1.0, 1600), eq(1.0, 0.2, 1600) + 3.0);
}

// The MS12's resonance grows a peak at the cutoff in both modes.
TEST(FilterResponse, MS12ResonatesAtItsCutoff)
{
    using F = FilterMS12;
    for (double mode : {0.0, 1.0})
    {
        SCOPED_TRACE(mode);
        const double flat = gainDb("MS12", 1000, 1000, {{F::kMode, mode}}, kQuiet);
        const double resonant = gainDb("MS12", 1000, 1000, {{F::kMode, mode}, {kResonanceRow, 0.9}}, kQuiet);
        EXPECT_GT(resonant - flat, 10.0);
    }
}

// The comb filter rings at the period's multiples: 30 e^(5.809143 t) Hz nominally, with the small
// stretch P = fs / 30 (g + 0.017 g^2) at low pitches. "Tune" 0.372812 is middle C. With "Keytrack" the
// voice's pitch moves it (one octave up doubles it); without, the pitch does not matter.
TEST(FilterResponse, CombPeaksAtThePeriodsMultiples)
{
    using FC = FilterComb;
    const double g = std::exp(-5.809143 * 0.372812);
    const double middleC = kRate / (kRate / 30.0 * (g + 0.017 * g * g));
    ASSERT_NEAR(middleC, 261.1, 0.2);
    struct Case
    {
        bool keytrack;
        float pitch;
        double fundamental;
    };
    const Case cases[] = {
        {false, 0.0f, middleC},
        {false, 1.0f, middleC},
        {true, 0.0f, middleC},
        {true, 1.0f, 2.0 * middleC},
        {true, -1.0f, 0.5 * middleC},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.keytrack) + " pitch " + std::to_string(c.pitch));
        Rig rig("Comb", static_cast<float>(kRate));
        rig.set(FC::kTune, 0.372812);
        rig.set(FC::kKeytrack, c.keytrack ? 1 : 0);
        rig.set(FC::kFeedback, 0.9); // 80 %
        rig.voice.params.pitch = c.pitch;
        rig.start();
        std::vector<float> out = rig.runMono(impulse(32768, 0, 1.0f));
        for (int k = 1; k <= 4; ++k)
        {
            SCOPED_TRACE(k);
            const double at = amplitudeAt(out, k * c.fundamental, kRate);
            const double between = amplitudeAt(out, (k + 0.5) * c.fundamental, kRate);
            EXPECT_GT(dB(at / between), 12.0);
        }
    }
}

// With stiffness the overtones move out of tune: the fundamental stays where it was, the upper
// partials no longer sit on its multiples.
TEST(FilterResponse, CombStiffnessDetunesTheOvertones)
{
    using FC = FilterComb;
    auto ring = [](double stiffness) {
        Rig rig("Comb", static_cast<float>(kRate));
        rig.set(FC::kTune, 0.372812);
        rig.set(FC::kFeedback, 0.95);
        rig.set(FC::kStiffness, stiffness);
        rig.start();
        return rig.runMono(impulse(32768, 0, 1.0f));
    };
    const double g = std::exp(-5.809143 * 0.372812);
    const double f0 = kRate / (kRate / 30.0 * (g + 0.017 * g * g));
    std::vector<float> plain = ring(0.0);
    std::vector<float> stiff = ring(60.0);
    EXPECT_NEAR(dB(amplitudeAt(stiff, f0, kRate) / amplitudeAt(plain, f0, kRate)), 0.0, 3.0);
    EXPECT_LT(dB(amplitudeAt(stiff, 4.0 * f0, kRate) / amplitudeAt(plain, 4.0 * f0, kRate)), -6.0);
}

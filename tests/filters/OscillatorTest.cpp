// The synthesis oscillators heard through the engine. One group plays a silent looping sample at root
// key 60 with one oscillator in its filter chain; a centred full-velocity mono voice sends half of what
// the chain produces to each side, so a wave that peaks at 1 peaks at 0.5 on the left output.
// Pitch is read from zero crossings, harmonics from a windowed DFT at their exact frequencies.

#include "audio/VoiceFixture.h"

#include "audio/Wavetable.h"
#include "filters/FilterWavetableOsc.h"
#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace VoiceFixture;

constexpr int kMiddleC = 60;
constexpr int kUpperC = 72;
constexpr double kMiddleCHz = 261.6256;
// A mono voice reaches each side at half its level.
constexpr double kSideGain = 0.5;

const std::string& silentSample()
{
    static const std::string path = writeMono("silence", std::vector<int16_t>(kSampleFrames, 0));
    return path;
}

// An instrument whose only group runs `filters` (the text of the "Filters" list) on a silent sample.
std::string synth(const std::string& filters, const std::string& instrumentRows = "")
{
    return instrument(",'Filters':[" + filters + "]", "", silentSample(), instrumentRows);
}

struct Rendered
{
    std::vector<float> left;
    int voicesAfterRelease = -1;
};

// Plays `key` for `seconds` at `rate` and returns the left output; the note is released at the end and
// the voice given a quarter second to end.
Rendered play(const std::string& text, int key, double seconds, float rate = kRate)
{
    Rendered r;
    TestEngine engine(text, rate, 64);
    if (!engine.loaded())
        return r;
    engine.engine().setOfflineRenderingMode(true);
    if (!waitForPreload(engine))
        return r;
    const long long length = std::llround(seconds * rate);
    engine.run(length, {{0, 0x90, static_cast<unsigned char>(key), 127}});
    r.left = engine.outLeft;
    engine.run(std::llround(0.25 * rate), {{length, 0x80, static_cast<unsigned char>(key), 0}});
    r.voicesAfterRelease = engine.instrument()->getGroup(0)->voiceCount;
    return r;
}

double frequencyAt(const std::vector<float>& out, double rate, double from, double to)
{
    return frequency(out, std::llround(from * rate), std::llround(to * rate)) * rate / kRate;
}

double peak(const std::vector<float>& out, size_t from)
{
    double p = 0;
    for (size_t i = from; i < out.size(); ++i)
        p = std::max(p, static_cast<double>(std::fabs(out[i])));
    return p;
}

// Amplitude of the component at `hz` over out[from, from + n), Hann-windowed (a sine of amplitude a
// reads a).
double amplitudeAt(const std::vector<float>& out, size_t from, size_t n, double hz, double rate)
{
    std::complex<double> sum = 0;
    double weight = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        const double angle = -2.0 * M_PI * hz * static_cast<double>(i) / rate;
        sum += w * static_cast<double>(out[from + i]) * std::complex<double>(std::cos(angle), std::sin(angle));
        weight += w;
    }
    return 2.0 * std::abs(sum) / weight;
}

// Frequency of the one-octave-per-12-keys scale with key 60 at middle C.
double keyHz(int key)
{
    return kMiddleCHz * std::exp2((key - kMiddleC) / 12.0);
}

struct PitchCase
{
    const char* name;
    std::string filter;
    double level; // peak of the oscillator's wave before the voice's gain
};

const std::vector<PitchCase>& pitchCases()
{
    static const std::vector<PitchCase> cases = {
        {"sine", "{'Module':'FilterSineOsc','Mix':1.0}", 1.0},
        {"fm", "{'Module':'FilterFMOsc'}", 1.0},
        {"super", "{'Module':'FilterSuperOsc','Oscillators':1,'Detune':0,'Mix':1.0}", 0.5},
        {"analog", "{'Module':'FilterAnalogOsc','Phase Mode':'Reset'}", 0.5},
        {"wavetable", "{'Module':'FilterWavetableOsc','Wave':1.0,'Mix':1.0}", 13317.0 / 32767.0},
    };
    return cases;
}
} // namespace

TEST(Oscillators, PlayMiddleCAndTheOctaveAboveIt)
{
    for (const PitchCase& c : pitchCases())
    {
        for (int key : {kMiddleC, kUpperC})
        {
            SCOPED_TRACE(std::string(c.name) + " key " + std::to_string(key));
            const Rendered r = play(synth(c.filter, ",'Wavetables':[{'Module':'Wavetable'}]"), key, 0.5);
            ASSERT_FALSE(r.left.empty());
            const double hz = frequencyAt(r.left, kRate, 0.1, 0.5);
            // Zero crossings over 0.4 s place the period within a few thousandths of a percent.
            EXPECT_NEAR(hz / keyHz(key), 1.0, 0.0005) << hz;
            EXPECT_EQ(r.voicesAfterRelease, 0);
        }
    }
}

TEST(Oscillators, FundamentalLevels)
{
    // The fundamental of each wave: a sine of the wave's peak; a saw of peak a has a fundamental of
    // 2a / pi. The analog saw (0.5 x (1 - 2v)) passes the output stage's gain of 0.9 at low frequencies.
    struct Case
    {
        const char* name;
        std::string filter;
        double fundamental;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"sine", "{'Module':'FilterSineOsc','Mix':1.0}", 1.0, 0.01},
        {"sine at half mix", "{'Module':'FilterSineOsc','Mix':0.5}", 0.25, 0.01},
        {"fm", "{'Module':'FilterFMOsc'}", 1.0, 0.01},
        {"super", "{'Module':'FilterSuperOsc','Oscillators':1,'Detune':0,'Mix':1.0}", 1.0 / M_PI, 0.02},
        {"analog", "{'Module':'FilterAnalogOsc','Phase Mode':'Reset'}", 0.9 * 1.0 / M_PI, 0.03},
        {"wavetable sine", "{'Module':'FilterWavetableOsc','Wave':1.0,'Mix':1.0}", 2 * 13317.0 / 65536.0, 0.02},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Rendered r = play(synth(c.filter, ",'Wavetables':[{'Module':'Wavetable'}]"), kMiddleC, 0.6);
        ASSERT_GE(r.left.size(), 28800u);
        const double a = amplitudeAt(r.left, 4800, 24000, kMiddleCHz, kRate) / kSideGain;
        EXPECT_NEAR(a / c.fundamental, 1.0, c.tolerance) << a;
    }
}

TEST(Oscillators, SawHarmonicsFallAsOneOverTheirNumber)
{
    struct Case
    {
        const char* name;
        std::string filter;
    };
    const std::vector<Case> cases = {
        {"super with one saw", "{'Module':'FilterSuperOsc','Oscillators':1,'Detune':0,'Mix':1.0}"},
        {"analog saw", "{'Module':'FilterAnalogOsc','Phase Mode':'Reset','DC Blocking':0}"},
        {"wavetable saw", "{'Module':'FilterWavetableOsc','Wave':0,'Mix':1.0}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Rendered r = play(synth(c.filter, ",'Wavetables':[{'Module':'Wavetable'}]"), kMiddleC, 0.6);
        ASSERT_GE(r.left.size(), 28800u);
        const double first = amplitudeAt(r.left, 4800, 24000, kMiddleCHz, kRate);
        ASSERT_GT(first, 0.01);
        for (int h = 2; h <= 6; ++h)
        {
            const double a = amplitudeAt(r.left, 4800, 24000, h * kMiddleCHz, kRate);
            // The jump corrections and the output stages shape the top of the band, not these
            // harmonics: within 5 % of 1/h.
            EXPECT_NEAR(a / first * h, 1.0, 0.05) << "harmonic " << h;
        }
        // No sub-octave: the super oscillator's squares are off at "Sub" 0.
        EXPECT_LT(amplitudeAt(r.left, 4800, 24000, kMiddleCHz / 2, kRate), first * 0.001);
    }
}

TEST(Oscillators, SineRingModulationAtZeroMixLeavesTheVoiceAlone)
{
    TestEngine engine(instrument(",'Filters':[{'Module':'FilterSineOsc','Ring Mod':'On','Mix':0}]"), kRate, 64);
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(4800, {{0, 0x90, kMiddleC, 127}});
    for (size_t i = 100; i < engine.outLeft.size(); ++i)
        ASSERT_NEAR(engine.outLeft[i], kUnitLevel, 1e-5) << i;
}

TEST(Oscillators, RingModulationHalvesTheLevelAtFullMixOnAverage)
{
    // "On" at full mix multiplies the constant sample by the sine: its mean becomes 0, its peaks stay.
    TestEngine engine(instrument(",'Filters':[{'Module':'FilterSineOsc','Ring Mod':'On','Mix':1.0}]"), kRate, 64);
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(48000, {{0, 0x90, kMiddleC, 127}});
    EXPECT_NEAR(peak(engine.outLeft, 4800), kUnitLevel, 0.002);
    EXPECT_NEAR(amplitudeAt(engine.outLeft, 4800, 24000, 0.0, kRate), 0.0, 0.002);
    EXPECT_NEAR(frequencyAt(engine.outLeft, kRate, 0.1, 0.9) / kMiddleCHz, 1.0, 0.0005);
}

TEST(Oscillators, AnalogPulseKeepsItsMinimumWidth)
{
    // "Pulse Width" 0 with "Min Width" 10 %: the pulse is high for a tenth of each period.
    const Rendered r = play(
        synth("{'Module':'FilterAnalogOsc','Phase Mode':'Reset','Saw':0,'Pulse':1.0,'Pulse Width':0,'Min Width':10}"),
        48, 1.0);
    ASSERT_GE(r.left.size(), 48000u);
    const auto [lo, hi] = std::minmax_element(r.left.begin() + 24000, r.left.end());
    const float middle = (*lo + *hi) / 2;
    const long high = std::count_if(r.left.begin() + 24000, r.left.end(), [&](float x) { return x > middle; });
    EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(r.left.end() - (r.left.begin() + 24000)), 0.10, 0.01);
}

TEST(Oscillators, DefaultWavetableHoldsSawSquareTriangleAndSine)
{
    // Wave positions 0, 1/4, 2/4 and 3/4 of the default table: harmonic 2 of the saw is half its
    // fundamental; the square and triangle have no even harmonics and a third harmonic of 1/3 and 1/9;
    // the sine has neither.
    struct Case
    {
        double wave;
        double second, third; // relative to the fundamental
    };
    const Case cases[] = {{0.0, 0.5, 1.0 / 3}, {0.3, 0.0, 1.0 / 3}, {0.55, 0.0, 1.0 / 9}, {0.8, 0.0, 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wave);
        const Rendered r = play(synth("{'Module':'FilterWavetableOsc','Mix':1.0,'Wave':" + std::to_string(c.wave) + "}",
                                      ",'Wavetables':[{'Module':'Wavetable'}]"),
                                kMiddleC, 0.6);
        ASSERT_GE(r.left.size(), 28800u);
        const double first = amplitudeAt(r.left, 4800, 24000, kMiddleCHz, kRate);
        ASSERT_GT(first, 0.01);
        EXPECT_NEAR(amplitudeAt(r.left, 4800, 24000, 2 * kMiddleCHz, kRate) / first, c.second, 0.02);
        EXPECT_NEAR(amplitudeAt(r.left, 4800, 24000, 3 * kMiddleCHz, kRate) / first, c.third, 0.02);
    }
}

TEST(Oscillators, DefaultWavetableLevelsHoldOnlyTheHarmonicsThatFit)
{
    // Every level n of the default pyramid holds harmonics 1 .. n/2 - 1 of its wave (their stored
    // amplitude lifted by 1 + (1.48 h / n)^2) and nothing above: the oscillator picks the level whose
    // top harmonic stays at or below 32 kHz at the played pitch.
    Wavetable table(nullptr);
    table.update(-1);
    WavetableWaves* waves = table.acquireWaves();
    ASSERT_NE(waves, nullptr);
    ASSERT_EQ(waves->numWaves, 4);
    ASSERT_EQ(waves->topLength, 64);
    const int32_t* raw = table.getRawData();
    for (int l = 0; l < waves->numLevels; ++l)
    {
        const int n = waves->levels[l];
        for (int w = 0; w < 4; ++w)
        {
            const float* x = waves->wave(n, w);
            for (int h = 1; h < n / 2; ++h)
            {
                std::complex<double> sum = 0;
                for (int j = 0; j < n; ++j)
                    sum += static_cast<double>(x[j]) * std::polar(1.0, -2.0 * M_PI * h * j / n);
                const int32_t element = raw[w * 32 + h - 1];
                const double stored = std::hypot(Wavetable::cosinePart(element), Wavetable::sinePart(element)) / 32768.0;
                const double lift = 1.0 + (1.48 * h / n) * (1.48 * h / n);
                EXPECT_NEAR(2.0 * std::abs(sum) / n, stored * lift, 0.002) << "level " << n << " wave " << w << " harmonic " << h;
            }
        }
    }
    Wavetable::releaseWaves(waves);
}

TEST(Oscillators, WavetableBeyondTheListAndEmptyTablesAreSilent)
{
    const std::vector<std::string> instruments = {
        synth("{'Module':'FilterWavetableOsc','Wavetable':3,'Mix':1.0}", ",'Wavetables':[{'Module':'Wavetable'}]"),
        synth("{'Module':'FilterWavetableOsc','Mix':1.0}", ""),
        synth("{'Module':'FilterWavetableOsc','Mix':1.0}", ",'Wavetables':[{'Module':'Wavetable','Waves':[32,0]}]"),
        synth("{'Module':'FilterWavetableOsc','Mix':1.0}", ",'Wavetables':[{'Module':'Wavetable','Waves':[0,2]}]"),
    };
    for (const std::string& text : instruments)
    {
        SCOPED_TRACE(text);
        const Rendered r = play(text, kMiddleC, 0.2);
        ASSERT_FALSE(r.left.empty());
        EXPECT_EQ(peak(r.left, 0), 0.0);
        EXPECT_EQ(r.voicesAfterRelease, 0);
    }
}

TEST(Oscillators, OneWaveTablePlaysItsWaveAtEveryPosition)
{
    // One wave: harmonic 1 at full scale (element 0's cosine part), nothing else.
    const std::string table = ",'Wavetables':[{'Module':'Wavetable','Waves':[4,1,32767,0,0,0]}]";
    for (double wave : {0.0, 0.5, 1.0})
    {
        const Rendered r = play(synth("{'Module':'FilterWavetableOsc','Mix':1.0,'Smooth':'On','Wave':" + std::to_string(wave) + "}", table),
                                kMiddleC, 0.6);
        ASSERT_GE(r.left.size(), 28800u);
        EXPECT_NEAR(amplitudeAt(r.left, 4800, 24000, kMiddleCHz, kRate) / kSideGain, 1.0, 0.02);
    }
}

TEST(Oscillators, WavetableIndexShowsTheWavePlayed)
{
    TestEngine engine(synth("{'Module':'FilterWavetableOsc','Mix':1.0,'Wave':0.6}", ",'Wavetables':[{'Module':'Wavetable'}]"),
                      kRate, 64);
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(4800, {{0, 0x90, kMiddleC, 127}});
    auto* osc = dynamic_cast<FilterWavetableOsc*>(engine.instrument()->getGroup(0)->getChild(Group::kFilters, 0));
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->getInt(FilterWavetableOsc::kIndex), 3);
}

TEST(Oscillators, WavetableUpdatesWhileNotesPlayNeverReadAFreedTable)
{
    // Tables rebuilt between render calls (twice in a row, too) and from another thread while the
    // engine renders: the sanitizer build turns any read of a freed table into a failure.
    TestEngine engine(synth("{'Module':'FilterWavetableOsc','Mix':1.0}", ",'Wavetables':[{'Module':'Wavetable'}]"),
                      kRate, 64);
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    auto* table = dynamic_cast<Wavetable*>(engine.instrument()->getChild(Instrument::kWavetables, 0));
    ASSERT_NE(table, nullptr);
    std::vector<TestEngine::Midi> notes;
    for (int k = 0; k < 8; ++k)
        notes.push_back({k * 600LL, 0x90, static_cast<unsigned char>(48 + 3 * k), 127});
    engine.run(4800, notes);
    for (int i = 0; i < 50; ++i)
    {
        table->update(-1);
        if (i % 2 == 0)
            table->update(-1);
        engine.run(64);
    }
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 200 && !done.load(); ++i)
            table->update(-1);
    });
    engine.run(48000);
    done = true;
    editor.join();
    EXPECT_GT(peak(engine.outLeft, engine.outLeft.size() - 4800), 0.05);
    for (float x : engine.outLeft)
        ASSERT_TRUE(std::isfinite(x));
}

namespace
{
// The FM oscillator's polynomial wave peaks at 74.498 x 0.0134153 at 0 dB: an operator's output peak for
// its level row v is 223.494 v^3 x 0.0134153, in cycles of phase when it drives another operator.
double fmPeak(double v)
{
    return 223.494 * v * v * v * 0.0134153;
}

// A carrier driven by a modulator of the same frequency and phase with index b (radians) has at h times
// their frequency the amplitude |J(h-1, b) + (-1)^h J(h+1, b)|.
double besselHarmonic(int h, double b)
{
    const double lower = h >= 1 ? std::cyl_bessel_j(h - 1, b) : 0.0;
    return std::fabs(lower + (h % 2 == 0 ? 1.0 : -1.0) * std::cyl_bessel_j(h + 1, b));
}

struct FmCase
{
    const char* name;
    std::string filter;
    int key;
    std::vector<std::pair<double, double>> partials; // {multiple of the key's frequency, amplitude}
};
} // namespace

TEST(Oscillators, FmSidebandsFollowTheModulationIndex)
{
    // Operator 2 on operator 1 at ratio 1 gives the Bessel spectrum of index 2 pi x operator 2's peak.
    // "HF Damping" 72 halves the index an octave above it (key 84); routings to "Out" add the operator
    // as a sine of its own ratio; operator 4 into 3 works as 2 into 1; a full-scale table sine plays as
    // the polynomial, at the table's own level.
    const double v = 0.45, b = 2.0 * M_PI * fmPeak(v);
    const double tableSine = 2 * 13317.0 / 65536.0;
    const double tableIndex = 2.0 * M_PI * 223.494 * v * v * v * 0.013423179 * tableSine;
    std::vector<FmCase> cases = {
        {"op2 on op1", "{'Module':'FilterFMOsc','Op2 Level':0.45}", kMiddleC, {}},
        {"damped an octave above the damping key", "{'Module':'FilterFMOsc','Op2 Level':0.45}", 84, {}},
        {"op2 to out at ratio 2", "{'Module':'FilterFMOsc','Op2 Level':0.45,'Op2 Dest':'Out','Op2 Ratio':2}", kMiddleC,
         {{1, 1.0}, {2, fmPeak(v)}, {3, 0.0}}},
        {"op4 on op3 at ratio 3", "{'Module':'FilterFMOsc','Op1':'Off','Op3 Level':0.6935,'Op3 Ratio':3,'Op4 Ratio':3,'Op4 Level':0.45}",
         kMiddleC, {}},
        {"table sines", "{'Module':'FilterFMOsc','Wavetable':0,'Op1 Wave':4,'Op2 Wave':4,'Op2 Level':0.45}", kMiddleC, {}},
    };
    for (int h = 1; h <= 5; ++h)
    {
        cases[0].partials.push_back({h, besselHarmonic(h, b)});
        cases[1].partials.push_back({h, besselHarmonic(h, b / 2)});
        cases[3].partials.push_back({3 * h, besselHarmonic(h, b)});
        cases[4].partials.push_back({h, tableSine * besselHarmonic(h, tableIndex)});
    }
    for (const FmCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Rendered r = play(synth(c.filter, ",'Wavetables':[{'Module':'Wavetable'}]"), c.key, 0.6);
        ASSERT_GE(r.left.size(), 28800u);
        for (const auto& [multiple, amplitude] : c.partials)
        {
            const double hz = multiple * keyHz(c.key);
            // The polynomial is a sine to within a thousandth of its peak.
            EXPECT_NEAR(amplitudeAt(r.left, 4800, 24000, hz, kRate) / kSideGain, amplitude, 0.002) << multiple << " x";
        }
        EXPECT_EQ(r.voicesAfterRelease, 0);
    }
}

TEST(Oscillators, FmFeedbackShapesOperatorFourAlikeAtEveryLevel)
{
    // Operator 4 alone on the output, feeding back its last two outputs: a wave y = sin(t + B y) with
    // B = 2 x 2 pi x 0.0039 F^2 x 0.0134153 has harmonics 2 J(h, h B) / (h B) times its peak. The
    // feedback is divided by the operator's level, so the shape is the same at 0 dB and at -9 dB.
    for (double F : {20.0, 35.0})
    {
        const double B = 2.0 * 2.0 * M_PI * 0.0039 * F * F * 0.0134153;
        std::vector<double> shape; // harmonics over the peak, at the first level
        for (double v : {0.6935, 0.48})
        {
            SCOPED_TRACE("feedback " + std::to_string(F) + " level " + std::to_string(v));
            const std::string filter = "{'Module':'FilterFMOsc','Op1':'Off','Op4 Level':" + std::to_string(v)
                                       + ",'Op4 Dest':'Out','Op4 Feedback':" + std::to_string(F) + "}";
            const Rendered r = play(synth(filter), kMiddleC, 0.6);
            ASSERT_GE(r.left.size(), 28800u);
            for (int h = 1; h <= 4; ++h)
            {
                const double a = amplitudeAt(r.left, 4800, 24000, h * kMiddleCHz, kRate) / kSideGain / fmPeak(v);
                // The feedback arrives one and a half samples late, which moves these by up to 1 % of the peak.
                EXPECT_NEAR(a, 2.0 * std::cyl_bessel_j(h, h * B) / (h * B), 0.01) << "harmonic " << h;
                if (shape.size() < 4)
                    shape.push_back(a);
                else
                    EXPECT_NEAR(a, shape[static_cast<size_t>(h - 1)], 0.001) << "harmonic " << h;
            }
        }
    }
}

// The modulation effects measured from their rendered output: one effect in the only bus of an
// instrument at 48 kHz in 64-sample blocks, fed with sines, DC or single clicks generated here. Rates and
// shifts are read back from the output's spectrum or from the spacing of its level crossings.

#include "EffectSignalRig.h"

#include "effects/EffectChorus.h"
#include "effects/EffectFlanger.h"
#include "effects/EffectRotary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

using namespace EffectSignals;

namespace
{
constexpr double kRate = 48000.0;

// Normalized "Range" of the frequency shifter for a shift of f Hz (0.05 e^(11.512925 v)).
double rangeFor(double hz)
{
    return std::log(hz / 0.05) / 11.512925;
}

// Normalized tremolo "Rate" for r cycles (0.05 e^(5.99146 v)).
double tremoloRateFor(double r)
{
    return std::log(r / 0.05) / 5.99146;
}

// Normalized rotor speed for f rotations per second (0.1 x 100^v).
double rotorFor(double hz)
{
    return std::log(hz / 0.1) / std::log(100.0);
}

std::string text(const std::string& module, const std::string& rows)
{
    return "{'Module':'" + module + "'" + (rows.empty() ? "" : ", " + rows) + "}";
}
} // namespace

TEST(EffectFreqShifter, MovesASineByTheSetAmountPerChannel)
{
    struct Case
    {
        const char* mode;
        double depth; // normalized: 1 = +100 %, 0.5 = 0 %, 0 = -100 %
        double left;  // expected output frequency
        double right;
    };
    // A 1 kHz sine, "Range" for 100 Hz.
    const Case cases[] = {
        {"Up", 1.0, 1100, 1100},     {"Down", 1.0, 900, 900},      {"Up/Down", 1.0, 1100, 900},
        {"Down/Up", 1.0, 900, 1100}, {"Up", 0.5, 1000, 1000},      {"Up", 0.0, 900, 900},
        {"Up", 0.75, 1050, 1050},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.mode << " depth " << c.depth);
        std::ostringstream rows;
        rows << "'Mode':'" << c.mode << "', 'Range':" << rangeFor(100) << ", 'Depth':" << c.depth << ", 'Mix':1";
        EffectRun run(text("EffectFreqShifter", rows.str()));
        const Stereo out = run.render(sine(1000, kRate, 24000));
        // 0.25 s after a settling time, searched in 1 Hz steps.
        const size_t from = 8000;
        const size_t count = 12000;
        EXPECT_NEAR(peakFrequency(out.left, from, count, kRate, 850, 1150, 1), c.left, 1.5);
        EXPECT_NEAR(peakFrequency(out.right, from, count, kRate, 850, 1150, 1), c.right, 1.5);
        // Single sideband: the mirror image stays far below the shifted tone.
        if (c.depth != 0.5)
        {
            const double wanted = magnitudeAt(out.left, from, count, kRate, c.left);
            const double mirror = magnitudeAt(out.left, from, count, kRate, 2000 - c.left);
            EXPECT_NEAR(wanted, 0.5, 0.05);
            EXPECT_LT(mirror, 0.01 * wanted);
        }
    }
}

TEST(EffectTremoloPan, ModulatesAtItsFreeRate)
{
    for (double hz : {0.5, 4.0, 11.0})
    {
        SCOPED_TRACE(hz);
        std::ostringstream rows;
        rows << "'Sync':'Hz', 'Rate':" << tremoloRateFor(hz) << ", 'Depth':1";
        EffectRun run(text("EffectTremoloPan", rows.str()));
        const Stereo out = run.render(dc(1.0f, 4 * 48000));
        // The period from the level crossings of the gain over four seconds; a gain step is once per
        // block, so the crossings are exact to a block.
        EXPECT_NEAR(meanPeriod(out.left, 0), kRate / hz, kBlock / 2.0);
    }
}

TEST(EffectTremoloPan, SyncedRateFollowsTheTempo)
{
    struct Case
    {
        double cyclesPerBeat;
        double bpm;
    };
    const Case cases[] = {{1.0, 120}, {1.0, 90}, {2.0, 100}, {0.5, 150}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.cyclesPerBeat << " per beat at " << c.bpm);
        std::ostringstream rows;
        rows << "'Sync':'per beat', 'Rate':" << tremoloRateFor(c.cyclesPerBeat) << ", 'Depth':1";
        EffectRun run(text("EffectTremoloPan", rows.str()));
        run.setTempo(c.bpm);
        const Stereo out = run.render(dc(1.0f, 4 * 48000));
        const double expected = kRate * 60.0 / c.bpm / c.cyclesPerBeat;
        EXPECT_NEAR(meanPeriod(out.left, 0), expected, kBlock / 2.0);
    }
}

TEST(EffectTremoloPan, SyncedPhaseStaysLockedToTheBarAfterAJump)
{
    // One cycle per beat at 120 bpm (24000 samples): with the default shape the gain is high for the
    // first quarter of each beat and low from the half to three quarters.
    std::ostringstream rows;
    rows << "'Sync':'per beat', 'Rate':" << tremoloRateFor(1.0) << ", 'Depth':1";
    EffectRun run(text("EffectTremoloPan", rows.str()));
    run.setTempo(120);
    run.render(dc(1.0f, 30000));
    for (double jumpTo : {7.3, 2.0, 13.55})
    {
        SCOPED_TRACE(jumpTo);
        run.setSongPosition(jumpTo);
        const Stereo out = run.render(dc(1.0f, 48000));
        // Check the gain in the middle of the high and of the low part of every beat after the jump,
        // skipping the first beat, where the smoothing catches up.
        const double firstBeat = std::ceil(jumpTo) + 1.0;
        for (double beat = firstBeat; beat < jumpTo + 3.5; beat += 1.0)
        {
            const size_t high = static_cast<size_t>((beat + 0.125 - jumpTo) * 24000);
            const size_t low = static_cast<size_t>((beat + 0.625 - jumpTo) * 24000);
            if (low >= out.size())
                break;
            EXPECT_NEAR(out.left[high], 1.0f, 0.01f) << "beat " << beat;
            EXPECT_NEAR(out.left[low], 0.0f, 0.01f) << "beat " << beat;
        }
    }
}

TEST(EffectTremoloPan, SpreadOfHalfACycleIsAnAutoPan)
{
    std::ostringstream rows;
    rows << "'Sync':'Hz', 'Rate':" << tremoloRateFor(2.0) << ", 'Depth':1, 'Spread':0.5";
    EffectRun run(text("EffectTremoloPan", rows.str()));
    const Stereo out = run.render(dc(1.0f, 48000));
    // With the default shape the cycle is high a quarter, falls a quarter, low a quarter and rises a
    // quarter: half a cycle apart, one side is high while the other is low.
    int opposite = 0;
    int checked = 0;
    for (size_t i = 2000; i < out.size(); i += 500)
    {
        ++checked;
        if ((out.left[i] > 0.99f && out.right[i] < 0.01f) || (out.right[i] > 0.99f && out.left[i] < 0.01f))
            ++opposite;
    }
    EXPECT_GT(opposite, checked / 3);
}

TEST(EffectRotary, RotorsModulateAtTheirSpeeds)
{
    struct Case
    {
        const char* speed;
        double bass; // rotations per second
        double horn;
    };
    const Case cases[] = {{"Slow", 0.7, 0.9}, {"Fast", 5.5, 6.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        std::ostringstream rows;
        rows << "'Speed':'" << c.speed << "', 'Bass Slow':" << rotorFor(0.7) << ", 'Bass Fast':" << rotorFor(5.5)
             << ", 'Horn Slow':" << rotorFor(0.9) << ", 'Horn Fast':" << rotorFor(6.5);
        // Bass: DC reaches only the low band, whose gain follows the bass rotor.
        {
            EffectRun run(text("EffectRotary", rows.str()));
            const Stereo out = run.render(dc(0.25f, 6 * 48000));
            EXPECT_NEAR(meanPeriod(out.left, 48000), kRate / c.bass, kRate / c.bass * 0.01);
        }
        // Horn: a 6 kHz tone with the crossover at its lowest is all horn; its level follows the horn.
        {
            EffectRun run(text("EffectRotary", rows.str() + ", 'Crossover':0"));
            const Stereo out = run.render(sine(6000, kRate, 6 * 48000));
            const std::vector<float> envelope = blockRms(out.left, 96);
            const double period = meanPeriod(envelope, 500) * 96;
            EXPECT_NEAR(period, kRate / c.horn, kRate / c.horn * 0.02);
        }
    }
}

TEST(EffectRotary, SpeedChangesRampAtTheAccelerationRate)
{
    // From slow to fast, the horn's rotation period shortens over about a second (horn acceleration
    // 60 %: the rate covers 1 - 1/e of the way in 1 / (0.1 e^2.763) s = 0.63 s).
    EffectRun run(text("EffectRotary", "'Speed':'Slow', 'Crossover':0, 'Horn Slow':" + std::to_string(rotorFor(1.0)) +
                                           ", 'Horn Fast':" + std::to_string(rotorFor(8.0))));
    run.render(sine(6000, kRate, 48000));
    run.effect()->setInt(EffectRotary::kSpeed, EffectRotary::kFast);
    const Stereo out = run.render(sine(6000, kRate, 6 * 48000));
    const std::vector<float> envelope = blockRms(out.left, 96);
    // Over the first second the rotor averages about 4.5 rotations per second; from the fourth second
    // on it runs at its fast speed.
    std::vector<float> early(envelope.begin(), envelope.begin() + 500);
    const double earlyPeriod = meanPeriod(early, 0) * 96;
    const double latePeriod = meanPeriod(envelope, 2000) * 96;
    EXPECT_NEAR(earlyPeriod, kRate / 4.5, kRate / 4.5 * 0.15);
    EXPECT_NEAR(latePeriod, kRate / 8.0, kRate / 8.0 * 0.02);
}

TEST(EffectGrainPitch, ShiftsBySetIntervals)
{
    struct Case
    {
        double pitch; // normalized: 4 v - 2 octaves
        bool deGlitch;
        double expected;
    };
    const Case cases[] = {
        {0.75, false, 880}, {0.75, true, 880}, {0.5, false, 440}, {0.25, false, 220}, {0.8125, true, 440 * std::pow(2.0, 1.25)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.pitch << (c.deGlitch ? " de-glitched" : ""));
        std::ostringstream rows;
        rows << "'Pitch':" << c.pitch << ", 'Mix':1, 'De-Glitch':" << (c.deGlitch ? 1 : 0);
        EffectRun run(text("EffectGrainPitch", rows.str()));
        const Stereo out = run.render(sine(440, kRate, 72000));
        const double coarse = peakFrequency(out.left, 24000, 12000, kRate, 150, 1300, 2);
        const double found = peakFrequency(out.left, 24000, 48000, kRate, coarse - 10, coarse + 10, 0.25);
        // Each grain plays the tone at exactly the new pitch. Where grains overlap the phase may move from
        // one grain to the next (at 1.25 octaves by half a cycle, which splits the tone into two lines a
        // grain rate apart); "De-Glitch" starts each grain in phase with the one before.
        EXPECT_NEAR(found, c.expected, c.expected * 0.005);
        // The wet signal carries the tone at about its input level (two overlapping grains sum to 1).
        EXPECT_GT(magnitudeAt(out.left, 24000, 48000, kRate, found), 0.3);
    }
}

namespace
{
// The delay in samples of the strongest response after each click at `spacing` frames, searched over
// `window` frames.
std::vector<int> clickDelays(const std::vector<float>& out, size_t spacing, size_t window)
{
    std::vector<int> delays;
    for (size_t start = 0; start + window < out.size(); start += spacing)
    {
        size_t best = start;
        for (size_t i = start; i < start + window; ++i)
            if (std::fabs(out[i]) > std::fabs(out[best]))
                best = i;
        delays.push_back(static_cast<int>(best - start));
    }
    return delays;
}
} // namespace

TEST(EffectFlanger, DelayAndSweepSpanTheirRanges)
{
    struct Case
    {
        double delay; // normalized
        double depth;
    };
    // "Delay" and "Depth" are 25 v^2 ms each; the heads sit one sample further back.
    const Case cases[] = {{1.0, 0.0}, {0.5, 0.0}, {0.2, 0.0}, {0.0, 1.0}, {0.4, 0.6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "delay " << c.delay << " depth " << c.depth);
        std::ostringstream rows;
        rows << "'Rate':0, 'Delay':" << c.delay << ", 'Depth':" << c.depth << ", 'Feedback':0, 'Mix':1";
        EffectRun run(text("EffectFlanger", rows.str()));
        // Clicks every 50 ms over one 10 s LFO cycle.
        const Stereo out = run.render(clicks(10 * 48000, 2400));
        const std::vector<int> delays = clickDelays(out.left, 2400, 2399);
        const auto range = std::minmax_element(delays.begin() + 1, delays.end());
        const double base = kRate * 0.025 * c.delay * c.delay + 1.0;
        const double sweep = kRate * 0.025 * c.depth * c.depth;
        EXPECT_NEAR(*range.first, base, 2.0);
        EXPECT_NEAR(*range.second, base + sweep, 2.0 + sweep * 0.01);
        // Both channels sweep the same with "Phase" 0.
        EXPECT_EQ(delays, clickDelays(out.right, 2400, 2399));
    }
}

TEST(EffectFlanger, ADelayJumpIsReachedAtLimitedHeadSpeed)
{
    EffectRun run(text("EffectFlanger", "'Rate':0, 'Delay':0.1, 'Depth':0, 'Feedback':0, 'Mix':1"));
    run.render(clicks(4800, 2400));
    // From 0.25 ms to 25 ms: the head may fall back by at most half a sample per sample, so the 1188
    // samples of extra delay take 2376 samples or more to reach.
    run.effect()->setReal(EffectFlanger::kDelay, 1.0);
    const Stereo out = run.render(clicks(48000, 2400, 1200));
    std::vector<int> delays;
    for (size_t start = 1200; start + 2400 <= out.size(); start += 2400)
    {
        size_t best = start;
        for (size_t i = start; i < start + 2399; ++i)
            if (std::fabs(out.left[i]) > std::fabs(out.left[best]))
                best = i;
        delays.push_back(static_cast<int>(best - start));
    }
    EXPECT_LT(delays[0], 1200 + 12 + 1);
    EXPECT_NEAR(delays.back(), 1201, 2);
    for (size_t k = 1; k < delays.size(); ++k)
        EXPECT_LE(delays[k] - delays[k - 1], 2400 / 2 + 2) << "the head never falls back faster than 0.5";
}

TEST(EffectChorus, DelayAndSweepSpanTheirRanges)
{
    struct Case
    {
        double delay;
        double depth;
    };
    const Case cases[] = {{1.0, 0.0}, {0.6, 0.0}, {0.0, 1.0}, {0.3, 0.8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "delay " << c.delay << " depth " << c.depth);
        std::ostringstream rows;
        rows << "'Rate':0, 'Voices':1, 'Delay':" << c.delay << ", 'Depth':" << c.depth
             << ", 'Dry':0, 'Wet':1, 'Mix':1, 'Damping':1";
        EffectRun run(text("EffectChorus", rows.str()));
        const Stereo out = run.render(clicks(10 * 48000, 2400));
        const std::vector<int> delays = clickDelays(out.left, 2400, 2399);
        const auto range = std::minmax_element(delays.begin() + 1, delays.end());
        const double base = kRate * 0.025 * c.delay * c.delay + 1.0;
        const double sweep = kRate * 0.025 * c.depth * c.depth;
        EXPECT_NEAR(*range.first, base, 2.0);
        EXPECT_NEAR(*range.second, base + sweep, 2.0 + sweep * 0.01);
    }
}

TEST(EffectChorusAndFlanger, DepthAndDelayDisplaysShowTheMillisecondsTheyApply)
{
    for (const Param* table : {EffectChorus::parameterTable(), EffectFlanger::parameterTable()})
        for (int row : {EffectFlanger::kDepth, EffectFlanger::kDelay})
        {
            char shown[64];
            table[row].valueToString(shown, 1.0);
            EXPECT_EQ(std::string("25.00 ms"), shown) << table[row].name;
            table[row].valueToString(shown, 0.5);
            EXPECT_EQ(std::string("6.25 ms"), shown) << table[row].name;
        }
}

TEST(EffectPhaser, NotchSitsAtTheCentreAndSpreadMovesTheChannelsAnOctave)
{
    struct Case
    {
        double centre; // Hz
        double spread; // normalized
        double left;   // expected notch, Hz
        double right;
    };
    // Two sections at equal mix cancel where the chain has turned by half a cycle: at the centre.
    const Case cases[] = {
        {200, 0, 200, 200}, {1000, 0, 1000, 1000}, {5000, 0, 5000, 5000}, {1000, 1, 500, 2000}, {1000, 0.5, 707, 1414},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.centre << " Hz spread " << c.spread);
        std::ostringstream rows;
        rows << "'Depth':0, 'Feedback':0, 'Mix':0.5, 'Poles':'2', 'Center':" << std::log(c.centre / 100.0) / 4.605
             << ", 'Spread':" << c.spread;
        EffectRun run(text("EffectPhaser", rows.str()));
        Stereo impulse;
        impulse.resize(4096);
        impulse.left[0] = impulse.right[0] = 1.0f;
        const Stereo out = run.render(impulse);
        for (int channel = 0; channel < 2; ++channel)
        {
            const std::vector<float>& y = channel == 0 ? out.left : out.right;
            const double expected = channel == 0 ? c.left : c.right;
            double notch = 0;
            double lowest = 1e9;
            for (double f = expected * 0.8; f < expected * 1.25; f *= 1.002)
            {
                // The response decays within the impulse's first 4096 samples.
                std::complex<double> sum = 0;
                std::complex<double> phasor = 1.0;
                const std::complex<double> rotate = std::polar(1.0, -2.0 * M_PI * f / kRate);
                for (size_t i = 0; i < 4096; ++i, phasor *= rotate)
                    sum += static_cast<double>(y[i]) * phasor;
                if (std::abs(sum) < lowest)
                {
                    lowest = std::abs(sum);
                    notch = f;
                }
            }
            EXPECT_NEAR(notch, expected, expected * 0.05) << "channel " << channel;
            EXPECT_LT(lowest, 0.05);
        }
    }
}

TEST(EffectPhaser, DepthSweepsTheNotch)
{
    // Full depth moves the centre by e^+-3.5: at 1 Hz LFO the notch of the left channel travels from
    // about 1/33 to 33 times the centre and back. Measured from the level of a 1 kHz tone through a
    // centre of 1 kHz: notched when the sweep passes through the centre, loud elsewhere.
    EffectRun run(text("EffectPhaser", "'Rate':0.5, 'Depth':1, 'Feedback':0, 'Mix':0.5, 'Poles':'2', 'Center':" +
                                           std::to_string(std::log(10.0) / 4.605)));
    const Stereo out = run.render(sine(1000, kRate, 3 * 48000));
    const std::vector<float> envelope = blockRms(out.left, 240);
    const auto range = std::minmax_element(envelope.begin() + 20, envelope.end());
    EXPECT_LT(*range.first, 0.05f);
    EXPECT_GT(*range.second, 0.3f);
}

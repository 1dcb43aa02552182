// The beat cutter in the only bus of an instrument at 48 kHz in 64-sample blocks, with the transport
// playing from a chosen song position. A DC input makes the gate visible as the output level; a ramp
// input makes the read position visible (each output sample names the input sample it came from).

#include "EffectSignalRig.h"

#include "effects/EffectBeatCutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace EffectSignals;

namespace
{
constexpr double kRate = 48000.0;
// Every step gated at its half, no crossfade to speak of (one sample), nothing else.
const std::string kGateEveryStep =
    "'Can Gate':1, 'Gate Depth':1, 'Gate Filter':0.5, 'Can Repeat':0, 'Can Reverse':0, 'Can Repitch':0, 'Smooth':0";

std::string cutter(const std::string& rows)
{
    return "{'Module':'EffectBeatCutter', " + rows + "}";
}

// Sample indices where the level rises through 0.5.
std::vector<size_t> risingEdges(const std::vector<float>& x)
{
    std::vector<size_t> edges;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.5f && x[i] >= 0.5f)
            edges.push_back(i);
    return edges;
}

Stereo ramp(size_t frames)
{
    Stereo s;
    s.resize(frames);
    for (size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = static_cast<float>(i) * 1e-6f;
    return s;
}
} // namespace

TEST(EffectBeatCutter, StepsStartOnTheHostGrid)
{
    struct Case
    {
        const char* grid;
        double swing; // normalized
        double bpm;
        double songStart;    // beats
        double hostBar;      // host bar start, beats
        double scriptBar;    // < 0: none
        double first;        // step lengths of a pair, beats
        double second;
    };
    const Case cases[] = {
        {"16", 0.5, 120, 0.37, 0, -1, 0.25, 0.25},
        {"8T", 0.5, 100, 0.05, 0, -1, 1.0 / 3, 1.0 / 3},
        {"8", 0.5, 137, 4.91, 4, -1, 0.5, 0.5},
        {"16", 0.5, 120, 0.37, 0, 0.1, 0.25, 0.25},   // the script's bar start moves the grid
        {"16", 0.75, 120, 0.02, 0, -1, 1.0 / 3, 1.0 / 6}, // swing: q (4s + 1) / 3 first
        {"16", 0.25, 90, 0.02, 0, -1, 1.0 / 6, 1.0 / 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.grid << " swing " << c.swing << " at " << c.bpm << " from " << c.songStart
                                          << " bar " << c.hostBar << " script bar " << c.scriptBar);
        std::ostringstream rows;
        rows << "'Grid':'" << c.grid << "', 'Swing':" << c.swing << ", 'Gate Length':0.5, " << kGateEveryStep;
        EffectRun run(cutter(rows.str()));
        run.setTempo(c.bpm);
        run.setSongPosition(c.songStart);
        run.context().barStartBeats = c.hostBar;
        if (c.scriptBar >= 0)
        {
            run.context().hasScriptBarStart = true;
            run.context().scriptBarStartBeats = c.scriptBar;
        }
        const Stereo out = run.render(dc(1.0f, 2 * 48000));
        const double beatsPerSample = c.bpm / 60.0 / kRate;
        const double barStart = c.scriptBar >= 0 ? c.scriptBar : c.hostBar;
        const std::vector<size_t> edges = risingEdges(out.left);
        ASSERT_GE(edges.size(), 6u);
        for (size_t e : edges)
        {
            // The beat of this sample counted from the bar start, and the nearest step start.
            const double beat = c.songStart - barStart + e * beatsPerSample;
            const double pair = c.first + c.second;
            const double inPair = beat - std::floor(beat / pair) * pair;
            const double nearest = std::min({std::fabs(inPair), std::fabs(inPair - c.first), std::fabs(inPair - pair)});
            EXPECT_LE(nearest / beatsPerSample, 1.5) << "edge at sample " << e;
        }
    }
}

TEST(EffectBeatCutter, GatedStepsStayOpenForTheGateLength)
{
    for (double length : {0.3, 0.5, 0.8})
    {
        SCOPED_TRACE(length);
        std::ostringstream rows;
        rows << "'Grid':'16', 'Gate Length':" << length << ", " << kGateEveryStep;
        EffectRun run(cutter(rows.str()));
        run.setTempo(120);
        run.setSongPosition(0);
        const Stereo out = run.render(dc(1.0f, 2 * 48000));
        // Steps of 6000 samples from sample 0; the first step plays before any decision was taken.
        for (size_t step = 1; step + 1 < out.size() / 6000; ++step)
        {
            size_t open = 0;
            for (size_t i = step * 6000; i < (step + 1) * 6000; ++i)
                open += out.left[i] > 0.5f ? 1 : 0;
            EXPECT_NEAR(static_cast<double>(open) / 6000.0, length, 3.0 / 6000.0) << "step " << step;
        }
    }
}

TEST(EffectBeatCutter, GateReachesSilenceOneSmoothTimeAfterTheGatePoint)
{
    // "Smooth" 0.5: 5 ms, 240 samples (floor(48000 x 0.005) + 1 = 241 samples of crossfade).
    EffectRun run(cutter("'Grid':'16', 'Gate Length':0.7, 'Can Gate':1, 'Gate Depth':1, 'Gate Filter':0.5, "
                         "'Can Repeat':0, 'Can Reverse':0, 'Can Repitch':0, 'Smooth':0.5"));
    run.setTempo(120);
    run.setSongPosition(0);
    const Stereo out = run.render(dc(1.0f, 48000));
    for (size_t step = 1; step < 7; ++step)
    {
        const size_t gatePoint = step * 6000 + 4200;
        EXPECT_NEAR(out.left[gatePoint], 1.0f, 1e-6f) << "step " << step;
        EXPECT_GT(out.left[gatePoint + 100], 0.2f) << "step " << step;
        EXPECT_LT(out.left[gatePoint + 100], 0.8f) << "step " << step;
        EXPECT_NEAR(out.left[gatePoint + 245], 0.0f, 1e-6f) << "step " << step;
    }
}

TEST(EffectBeatCutter, PassesAudioUntouchedWhenNothingMayAct)
{
    struct Case
    {
        const char* what;
        std::string rows;
        double bpm; // 0: no tempo reported yet
        bool playing;
    };
    const std::string everything =
        "'Can Gate':1, 'Can Repeat':1, 'Can Reverse':1, 'Can Repitch':1, 'Filter Random':1, 'Gate Filter':0";
    const Case cases[] = {
        {"empty mask", everything + ", 'Beat Mask':0", 120, true},
        {"gate depth 0 and nothing else allowed", "'Can Gate':1, 'Gate Depth':0, 'Beat Mask':11111111", 120, true},
        {"stopped transport", everything, 120, false},
        {"no tempo", everything, 0, true},
        {"below the slowest tempo", everything, 20, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectRun run(cutter(c.rows));
        if (c.bpm > 0)
            run.setTempo(c.bpm);
        else
            run.clearTempo();
        run.context().playing = c.playing;
        const Stereo in = noise(96000);
        const Stereo out = run.render(in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_EQ(out.left[i], in.left[i]) << "sample " << i;
            ASSERT_EQ(out.right[i], in.right[i]) << "sample " << i;
        }
    }
}

TEST(EffectBeatCutter, StoppingTheTransportFadesBackToTheInput)
{
    EffectRun run(cutter("'Grid':'16', 'Gate Length':0.3, " + kGateEveryStep));
    run.setTempo(120);
    run.setSongPosition(0);
    run.render(dc(1.0f, 10000)); // inside the gated part of the second step
    run.context().playing = false;
    const Stereo out = run.render(dc(1.0f, 4800));
    for (size_t i = 64; i < out.size(); ++i)
        ASSERT_EQ(out.left[i], 1.0f) << "sample " << i;
}

TEST(EffectBeatCutter, RepeatsReplayTheFirstStepOfTheirGroup)
{
    // "Can Repeat" 100 % with 4 steps per group: every step but the first of a group replays the
    // group's first step, so its output lags the input by 1, 2 or 3 steps (6000 samples each; alternate
    // repeats read the channels crossed, one sample apart, and a decision falls on the sample before
    // a boundary or on the one before that, as the rounding of the host's grid has it).
    EffectRun run(cutter("'Grid':'16', 'Grid Per Beat':4, 'Can Gate':0, 'Can Repeat':1, 'Can Reverse':0, "
                         "'Can Repitch':0, 'Smooth':0"));
    run.setTempo(120);
    run.setSongPosition(0);
    const Stereo out = run.render(ramp(4 * 24000));
    // The first group began before any decision: its steps play live. From the second group on:
    for (size_t step = 4; step < 16; ++step)
    {
        const size_t middle = step * 6000 + 3000;
        const double lag = static_cast<double>(middle) - out.left[middle] * 1e6;
        const double expected = static_cast<double>(step % 4) * 6000.0;
        EXPECT_NEAR(lag, expected, 2.5) << "step " << step;
    }
}

TEST(EffectBeatCutter, ReversedStepsReadBackwards)
{
    EffectRun run(cutter("'Grid':'8', 'Grid Per Beat':1, 'Can Gate':0, 'Can Repeat':0, 'Can Reverse':1, "
                         "'Reverse Offset':0.5, 'Can Repitch':0, 'Smooth':0"));
    run.setTempo(120);
    run.setSongPosition(0);
    const Stereo out = run.render(ramp(4 * 24000));
    // Steps of 12000 samples; from the second step on every step plays backwards from half a beat
    // (12000 samples) before its start.
    // (The first reversed step reaches back before the input began.)
    for (size_t step = 2; step < 7; ++step)
    {
        const size_t a = step * 12000 + 2000;
        const size_t b = a + 5000;
        const double sourceA = out.left[a] * 1e6;
        const double sourceB = out.left[b] * 1e6;
        EXPECT_NEAR(sourceB - sourceA, -5000.0, 2.0) << "step " << step;
        EXPECT_NEAR(static_cast<double>(a) - sourceA, 12000.0 + 2.0 * 2000.0, 3.0) << "step " << step;
    }
}

TEST(EffectBeatCutter, SilentInputForMoreThanABeatOnlyGates)
{
    // Repeats everywhere while audio plays; after more than a beat of silence a new click is heard
    // live: a repeat would have replayed silence.
    EffectRun run(cutter("'Grid':'16', 'Grid Per Beat':8, 'Can Gate':0, 'Can Repeat':1, 'Smooth':0"));
    run.setTempo(120);
    run.setSongPosition(0);
    run.render(noise(24000));
    Stereo in;
    in.resize(48000);
    in.left[36100] = in.right[36100] = 1.0f; // inside a step that is not the first of its group
    const Stereo out = run.render(in);
    EXPECT_FLOAT_EQ(out.left[36100], 1.0f);
}

// Modulation sources heard through a voice: one group playing a constant 0.5 sample on a loop (key 60
// at its root), with one source routed at full depth into "Volume", so the output level, read as a
// multiple of the unmodulated level, is the source's value. Envelope times and levels, LFO waves and
// rates (in Hz and locked to beats), step sequences and custom curves are measured off the output.

#include "audio/VoiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

constexpr unsigned char kKey = 60;
constexpr double kBlockSeconds = 64.0 / 48000.0;

// A group whose first source, given by its description, drives the volume at full depth.
std::string withSource(const std::string& source, const std::string& groupRows = "")
{
    return instrument(",'ModSources':[" + source + "],'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1',"
                      "'Dest':'Volume','Depth':1.0}]" + groupRows);
}

// Envelope laws, as the rows are documented: times e^(7.45228 v - 4.67969) s, curves 5.3 tan(-1.25 x).
double envelopeSeconds(double v)
{
    return std::exp(7.45228 * v - 4.67969);
}

double curveOf(double percent)
{
    const double c = 5.3 * std::tan(-1.25 * percent / 100.0);
    return std::fabs(c) < 0.001 ? 0.001 : c;
}

// A segment from a to b with curve c, at fraction f of its time.
double segment(double a, double b, double c, double f)
{
    return a + (b - a) * std::expm1(c * f) / std::expm1(c);
}

// The rate row value that gives r (cycles per second, or beats per cycle when synced).
double lfoRate(double r)
{
    return (std::log(r) + 4.6051702) / 9.2103405;
}

struct Probe
{
    double seconds;
    double level;
};
} // namespace

TEST(ModSourceRender, EnvelopeShapes)
{
    const double attack = envelopeSeconds(0.5); // 0.385 s
    const double hold = envelopeSeconds(0.4);   // 0.183 s
    const double decay = envelopeSeconds(0.3);  // 0.087 s
    const double curved = curveOf(50);
    struct Case
    {
        const char* name;
        std::string rows;
        std::vector<Probe> probes;
    } cases[] = {
        {"linear attack", "'Attack':0.5,'Sustain':1.0",
         {{attack / 4, 0.25}, {attack / 2, 0.5}, {attack * 0.75, 0.75}, {attack * 1.2, 1.0}, {1.5, 1.0}}},
        {"curved attack", "'Attack':0.5,'Attack Curve':50,'Sustain':1.0",
         {{attack / 8, segment(0, 1, curved, 0.125)}, {attack / 2, segment(0, 1, curved, 0.5)}, {attack, 1.0}}},
        {"hold, then a linear decay to the sustain level", "'Hold':0.4,'Decay':0.3,'Decay Curve':0,'Sustain':0.5",
         {{0.01, 1.0}, {hold * 0.95, 1.0}, {hold + decay / 2, (1 + 0.125) / 2}, {hold + decay * 2, 0.125}}},
        {"curved decay", "'Decay':0.3,'Sustain':0.8",
         {{decay / 4, segment(1, 0.512, curveOf(50), 0.25)}, {decay / 2, segment(1, 0.512, curveOf(50), 0.5)},
          {decay * 3, 0.512}}},
        // No attack, hold or decay: the first frame (one sample after the note) is at the sustain level.
        {"sustain level is the cube of the row", "'Decay':0.0,'Sustain':0.7", {{1 / 48000.0, 0.343}, {0.05, 0.343}, {1.5, 0.343}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Player player(withSource("{'Module':'ModSourceADSR'," + c.rows + "}"));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(1.6), {{0, 0x90, kKey, 127}});
        for (const Probe& p : c.probes)
            EXPECT_NEAR(player.level(p.seconds), p.level, 0.004) << "at " << p.seconds << " s";
    }
}

TEST(ModSourceRender, ReleaseFollowsTheEnvelopeAndEndsTheVoice)
{
    // Sustain 0.8 (level 0.512); the release falls along curve -11 over twice "Release" (0.366 s). It
    // starts with the render call after the note-off, one block later.
    const double release = 2 * envelopeSeconds(0.4);
    const double off = 0.5;
    const double from = off + kBlockSeconds;
    Player player(withSource("{'Module':'ModSourceADSR','Decay':0.0,'Sustain':0.8,'Release':0.4}"));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(off), {{0, 0x90, kKey, 127}});
    player.engine.run(at(release) + 2000, {{at(off), 0x80, kKey, 0}});
    EXPECT_NEAR(player.level(off - 0.01), 0.512, 0.002);
    for (double f : {0.02, 0.05, 0.1, 0.2, 0.5})
        EXPECT_NEAR(player.level(from + f * release), segment(0.512, 0, -11, f), 0.004) << "fraction " << f;
    EXPECT_EQ(player.voices(), 0) << "the voice ends once its envelope has run out";

    // Without an envelope the same release is cut over the voice group's fade time (10 ms).
    Player plain(instrument(""));
    ASSERT_TRUE(plain.loaded());
    plain.engine.run(at(0.3), {{0, 0x90, kKey, 127}, {at(0.2), 0x80, kKey, 0}});
    EXPECT_GT(plain.level(0.2 + 0.004), 0.3);
    EXPECT_EQ(plain.level(0.2 + 0.02), 0.0f);
    EXPECT_EQ(plain.voices(), 0);
}

TEST(ModSourceRender, SilentSustainEndsAfterTheDecay)
{
    const double decay = envelopeSeconds(0.3);
    Player player(withSource("{'Module':'ModSourceADSR','Decay':0.3,'Decay Curve':0,'Sustain':0.0}"));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(decay / 2), {{0, 0x90, kKey, 127}});
    EXPECT_EQ(player.voices(), 1);
    EXPECT_NEAR(player.level(decay / 2 - kBlockSeconds), 0.5, 0.02);
    player.engine.run(at(decay / 2 + 0.01));
    EXPECT_EQ(player.voices(), 0) << "the key is still down, but the envelope has ended at silence";
}

TEST(ModSourceRender, LfoWaves)
{
    // One cycle per second, unipolar (0.5 v + 0.5) unless said otherwise; a bipolar wave's negative
    // half multiplies the volume below 0, which is silence.
    auto arc = [](double f) { // the sine's four quarter arcs
        const int q = std::min(static_cast<int>(f * 4), 3);
        const double levels[] = {0, 1, 0, -1, 0};
        return segment(levels[q], levels[q + 1], q % 2 == 0 ? -2.3 : 2.3, f * 4 - q);
    };
    struct Case
    {
        const char* wave;
        bool unipolar;
        double (*shape)(double); // bipolar value at a phase
    } cases[] = {
        {"Triangle", true, [](double f) { return f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4; }},
        {"Square", true, [](double f) { return f < 0.5 ? 1.0 : -1.0; }},
        {"Saw", true, [](double f) { return 1 - 2 * f; }},
        {"Saw Up", true, [](double f) { return 2 * f - 1; }},
        {"Saw Exp", true, [](double f) { return segment(1, -1, -3, f); }},
        {"Triangle", false, [](double f) { return f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.wave) + (c.unipolar ? " unipolar" : " bipolar"));
        Player player(withSource(std::string("{'Module':'ModSourceLFO','Wave':'") + c.wave + "','Rate':" + std::to_string(lfoRate(1.0))
                                 + ",'Unipolar':" + (c.unipolar ? "1" : "0") + "}"));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(2.2), {{0, 0x90, kKey, 127}});
        for (double f : {0.1, 0.2, 0.3, 0.45, 0.55, 0.7, 0.8, 0.95})
        {
            const double v = c.shape(f);
            const double expected = c.unipolar ? 0.5 * v + 0.5 : std::max(v, 0.0);
            EXPECT_NEAR(player.level(1.0 + f), expected, 0.003) << "phase " << f;
        }
    }
    SCOPED_TRACE("Sine");
    Player sine(withSource("{'Module':'ModSourceLFO','Wave':'Sine','Rate':" + std::to_string(lfoRate(1.0)) + ",'Unipolar':1}"));
    ASSERT_TRUE(sine.loaded());
    sine.engine.run(at(1.5), {{0, 0x90, kKey, 127}});
    for (double f = 0.05; f < 1; f += 0.1)
    {
        EXPECT_NEAR(sine.level(f), 0.5 * arc(f) + 0.5, 0.003) << "phase " << f;
        EXPECT_NEAR(sine.level(f), 0.5 * std::sin(2 * M_PI * f) + 0.5, 0.06) << "within 6 % of a sine at phase " << f;
    }
}

namespace
{
// Cycles per second of a unipolar square LFO, from its rising edges between 0.5 s and `seconds`.
double squareFrequency(TestEngine& engine, double seconds)
{
    std::vector<float> rising;
    const std::vector<float>& out = engine.outLeft;
    double first = -1, last = -1;
    int edges = 0;
    for (long long i = at(0.5); i < at(seconds); ++i)
    {
        const float a = out[static_cast<size_t>(i - 1)] / kUnitLevel, b = out[static_cast<size_t>(i)] / kUnitLevel;
        if (a < 0.5f && b >= 0.5f)
        {
            const double t = static_cast<double>(i - 1) + (0.5 - a) / (b - a);
            if (first < 0)
                first = t;
            last = t;
            ++edges;
        }
    }
    return edges > 1 ? (edges - 1) * 48000.0 / (last - first) : 0.0;
}
} // namespace

TEST(ModSourceRender, LfoRatesInHertzAndLockedToBeats)
{
    // At 120 bpm a beat lasts half a second. Synced rates count beats per cycle; their hundredths
    // name musical fractions (0.33 is a third of a beat, 0.37 three eighths).
    struct Case
    {
        double rate;
        bool synced;
        double hz;
    } cases[] = {
        {1.0, false, 1.0}, {2.512, false, 2.512}, {10.0, false, 10.0}, {0.33, true, 6.0},   {0.25, true, 8.0},
        {0.5, true, 4.0},  {1.0, true, 2.0},      {0.37, true, 16.0 / 3}, {0.12, true, 16.0}, {0.66, true, 3.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + (c.synced ? " beats" : " Hz"));
        Player player(withSource("{'Module':'ModSourceLFO','Wave':'Square','Unipolar':1,'Rate':" + std::to_string(lfoRate(c.rate))
                                 + ",'Sync':" + (c.synced ? "1" : "0") + "}"));
        ASSERT_TRUE(player.loaded());
        player.engine.tempo = 120;
        player.engine.run(at(3.5), {{0, 0x90, kKey, 127}});
        EXPECT_NEAR(squareFrequency(player.engine, 3.5), c.hz, c.hz * 0.002);
    }
}

TEST(ModSourceRender, LfoPhaseRetriggerAndRandomLevels)
{
    const std::string rate = std::to_string(lfoRate(1.0));
    // "Start Phase" is in degrees: 90 starts a sine at its top, 180 a square low.
    struct Phase
    {
        const char* wave;
        int degrees;
        double first;
    } phases[] = {{"Sine", 0, 0.5}, {"Sine", 90, 1.0}, {"Sine", 270, 0.0}, {"Square", 180, 0.0}, {"Square", 0, 1.0}};
    for (const Phase& p : phases)
    {
        SCOPED_TRACE(std::string(p.wave) + " " + std::to_string(p.degrees));
        Player player(withSource(std::string("{'Module':'ModSourceLFO','Unipolar':1,'Wave':'") + p.wave + "','Rate':" + rate
                                 + ",'Start Phase':" + std::to_string(p.degrees) + "}"));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(0.1), {{0, 0x90, kKey, 127}});
        // The kernel delivers the first frame one sample after the note.
        EXPECT_NEAR(player.level(2 / 48000.0), p.first, 0.005);
    }

    // Without retrigger the LFO runs on the engine's clock: notes started a quarter cycle apart are in
    // the same place at the same moment; with retrigger each starts its own cycle.
    for (bool retrigger : {false, true})
    {
        SCOPED_TRACE(retrigger ? "retrigger" : "free-running");
        const std::string text = withSource("{'Module':'ModSourceLFO','Wave':'Saw Up','Unipolar':1,'Rate':" + rate
                                            + ",'Retrigger':" + (retrigger ? "1" : "0") + "}");
        Player early(text), late(text);
        ASSERT_TRUE(early.loaded() && late.loaded());
        early.engine.run(at(1.0), {{0, 0x90, kKey, 127}});
        late.engine.run(at(1.0), {{at(0.25), 0x90, kKey, 127}});
        const double difference = std::fabs(early.level(0.6) - late.level(0.6));
        if (retrigger)
            EXPECT_NEAR(difference, 0.25, 0.01);
        else
            EXPECT_LT(difference, 0.002);
    }

    // "Random" holds a level drawn anew each cycle (0..1 unipolar); "Drift" glides to one.
    Player random(withSource("{'Module':'ModSourceLFO','Wave':'Random','Unipolar':1,'Rate':" + std::to_string(lfoRate(10.0)) + "}"));
    ASSERT_TRUE(random.loaded());
    random.engine.run(at(2.0), {{0, 0x90, kKey, 127}});
    std::vector<double> held;
    for (int cycle = 1; cycle < 19; ++cycle)
    {
        const double a = random.level(cycle * 0.1 + 0.02), b = random.level(cycle * 0.1 + 0.09);
        EXPECT_NEAR(a, b, 1e-5) << "held through cycle " << cycle;
        EXPECT_GE(a, 0.0);
        EXPECT_LE(a, 1.0);
        held.push_back(a);
    }
    std::sort(held.begin(), held.end());
    EXPECT_GT(held.back() - held.front(), 0.3) << "the levels differ from cycle to cycle";
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end());

    Player drift(withSource("{'Module':'ModSourceLFO','Wave':'Drift','Rate':" + std::to_string(lfoRate(5.0)) + "}"));
    ASSERT_TRUE(drift.loaded());
    drift.engine.run(at(2.0), {{0, 0x90, kKey, 127}});
    float lowest = 1, highest = 0, largestStep = 0;
    for (long long i = at(0.2); i < at(2.0); ++i)
    {
        const float v = drift.engine.outLeft[static_cast<size_t>(i)] / kUnitLevel;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
        largestStep = std::max(largestStep, std::fabs(v - drift.engine.outLeft[static_cast<size_t>(i - 1)] / kUnitLevel));
    }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(highest - lowest, 0.2f) << "a bipolar drift wanders over its range (the negative part is silence)";
    EXPECT_LT(largestStep, 0.01f) << "without jumps";
}

TEST(ModSourceRender, StepSequencerStepsOnTheBeat)
{
    // A quarter beat per step (rate row 0.125: e^(5.545177 x 0.125) / 8) is 8 steps per second at 120
    // bpm; four steps of 12, 6, 3 and 9 semitones repeat; a step's value is in octaves (12 -> 1).
    const std::string sequence = "'Sequence':[12,6,3,9,12,12,12,12]";
    for (int steps : {4, 2})
    {
        SCOPED_TRACE(std::to_string(steps) + " steps");
        Player player(withSource("{'Module':'ModSourceStepSeq','Rate':0.125,'Steps':" + std::to_string(steps) + "," + sequence + "}"));
        ASSERT_TRUE(player.loaded());
        player.engine.tempo = 120;
        player.engine.run(at(1.2), {{0, 0x90, kKey, 127}});
        const double levels[] = {1.0, 0.5, 0.25, 0.75};
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(player.level(k * 0.125 + 0.07), levels[k % steps], 1e-4) << "step " << k;
    }
}

TEST(ModSourceRender, CustomSegmentsAndLoops)
{
    struct Case
    {
        const char* name;
        std::string rows;
        std::vector<Probe> probes;
    } cases[] = {
        // 0 -> 1 -> 0.5 -> back to 1, each over 0.1 s; the loop (segments 1 and 2) covers the end.
        {"loop to the end", "'Curve':[3,1,3, 0,0.1,0, 1,0.1,0, 0.5,0.1,0]",
         {{0.05, 0.5}, {0.15, 0.75}, {0.25, 0.75}, {0.3, 1.0}, {0.35, 0.75}, {0.45, 0.75}, {0.95, 0.75}}},
        // Times in beats: a quarter beat up, a quarter beat down, at 120 bpm.
        {"beats", "'Sync':'beats','Curve':[2,0,2, 0,0.25,0, 1,0.25,0]",
         {{0.0625, 0.5}, {0.1, 0.8}, {0.15, 0.8}, {0.2, 0.4}, {0.3, 0.4}}},
        // A bend of 1 on the rise: the curve law of the envelopes.
        {"curved segment", "'Curve':[2,0,2, 0,0.2,1, 1,0.2,0]", {{0.05, segment(0, 1, curveOf(100), 0.25)}, {0.1, segment(0, 1, curveOf(100), 0.5)}}},
        // Without a loop the last level holds.
        {"one-shot", "'Curve':[2,-1,-1, 1,0.1,0, 0.25,0.1,0]", {{0.05, 0.625}, {0.15, 0.25}, {0.9, 0.25}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Player player(withSource("{'Module':'ModSourceCustom'," + c.rows + "}"));
        ASSERT_TRUE(player.loaded());
        player.engine.tempo = 120;
        player.engine.run(at(1.0), {{0, 0x90, kKey, 127}});
        for (const Probe& p : c.probes)
            EXPECT_NEAR(player.level(p.seconds), p.level, 0.004) << "at " << p.seconds << " s";
    }
}

TEST(ModSourceRender, CustomReleaseStageEndsTheVoice)
{
    // Up to 1 over 0.1 s, down to 0.5 over 0.1 s, then the loop on segment 2 holds 0.5; after the
    // note-off the release (segment 3) falls to 0 over 0.2 s, and the voice ends.
    Player player(withSource("{'Module':'ModSourceCustom','Curve':[5,2,3, 0,0.1,0, 1,0.1,0, 0.5,0.2,0, 0.5,0.2,0, 0,0,0]}"));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(0.5), {{0, 0x90, kKey, 127}});
    EXPECT_NEAR(player.level(0.05), 0.5, 0.004);
    EXPECT_NEAR(player.level(0.15), 0.75, 0.004);
    EXPECT_NEAR(player.level(0.45), 0.5, 0.004);
    player.engine.run(at(0.3), {{at(0.5), 0x80, kKey, 0}});
    const double from = 0.5 + kBlockSeconds;
    EXPECT_NEAR(player.level(from + 0.1), 0.25, 0.004);
    EXPECT_EQ(player.voices(), 0);
    EXPECT_EQ(player.level(from + 0.21), 0.0f);
}

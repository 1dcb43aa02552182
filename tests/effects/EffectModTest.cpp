// Effect modulators on a test effect with two normalized rows ("Amount", the first "Dest" option, and
// "Other"), in the only bus of an instrument rendered at 48 kHz in 64-sample blocks. The bus is fed a
// DC level every block so that it stays awake and runs its modulators. The step LFO runs at 10 steps
// per second unless a case says otherwise: one step per 75 blocks, so block 37 + 75 k is the middle of
// the k-th step.

#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

using namespace EffectTestRig;

namespace
{
constexpr int kBlocksPerStep = 75;
constexpr int kMidStep = 37;
// "Rate" for 10 and 0.1 steps per second, "Rate Mod" for x100 with a source of 1.
constexpr double kRateTenPerSecond = 0.75;
constexpr double kRateTenthPerSecond = 0.25;
constexpr double kRateModHundred = 1.0;

// Part of the way the smoothed source moves in one block at "Smooth" 0 (e^-4.605 s, about 480 samples).
const double kSmoothStep = kBlock / (kSampleRate * std::exp(-4.605));

const char* const kOneBus = "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ] }";

// Steps 0..5 hold 0.1 .. 0.6, step 126 holds 0.7 and step 127 holds 0.9; the rest are 0.
std::string stepsText()
{
    std::ostringstream text;
    text << "[";
    for (int i = 0; i < EffectMod::kMaxSteps; ++i)
    {
        double v = i < 6 ? 0.1 * (i + 1) : i == 126 ? 0.7 : i == 127 ? 0.9 : 0.0;
        text << (i > 0 ? ", " : "") << v;
    }
    text << "]";
    return text.str();
}

// "Rate" normalized value for r steps per unit (the inverse of e^(9.210340372 v) * 0.01).
double rateFor(double stepsPerUnit)
{
    return std::log(stepsPerUnit / 0.01) / 9.210340372;
}

class ModRig
{
public:
    ModRig() : rig(kOneBus) { probe = appendEffect<ProbeEffect>(rig.bus(0)); }

    EffectMod* add(const std::string& fields)
    {
        return appendModulator(probe, "{'Module':'EffectMod', " + fields + "}");
    }

    void blocks(int count)
    {
        for (int b = 0; b < count; ++b)
        {
            rig.feed(0, 0, 0.5f);
            rig.renderBlock();
        }
    }

    Rig rig;
    ProbeEffect* probe = nullptr;
};
} // namespace

TEST(EffectModChain, TheSecondModulatorAddsToTheFirstAndOnlyItWrites)
{
    ModRig r;
    EffectMod* first = r.add("'Depth':0.5, 'Dest':'Amount'");
    EffectMod* second = r.add("'Depth':0.2, 'Invert':'On', 'Dest':'Amount'");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    r.rig.start();
    EXPECT_EQ(first->getDestRow(), ProbeEffect::kAmount);
    EXPECT_EQ(second->getDestRow(), ProbeEffect::kAmount);
    EXPECT_FALSE(first->isLastInChain());
    EXPECT_TRUE(second->isLastInChain());
    r.probe->amountWrites.clear();

    // Constant source 1: the first gives 0.5 + 0.5^2, the second takes that and adds -(0.2^2).
    r.blocks(1);
    EXPECT_NEAR(first->getOutput(), 0.75, 1e-6);
    EXPECT_NEAR(second->getOutput(), 0.71, 1e-6);
    EXPECT_NEAR(r.probe->modulatedReal(ProbeEffect::kAmount), 0.71, 1e-6);
    ASSERT_EQ(r.probe->amountWrites.size(), 1u) << "only the last of the chain writes the effect";
    EXPECT_NEAR(r.probe->amountWrites[0], 0.71, 1e-6);
    EXPECT_EQ(r.probe->getReal(ProbeEffect::kAmount), 0.5) << "the row still reads the user's value";

    r.blocks(3);
    EXPECT_EQ(r.probe->amountWrites.size(), 1u) << "an unchanged result is not written again";

    // A new value written to the row becomes the chain's base.
    r.probe->setReal(ProbeEffect::kAmount, 0.2);
    r.probe->amountWrites.clear();
    r.blocks(1);
    EXPECT_EQ(r.probe->getReal(ProbeEffect::kAmount), 0.2);
    ASSERT_EQ(r.probe->amountWrites.size(), 1u);
    EXPECT_NEAR(r.probe->amountWrites[0], 0.41, 1e-6);
}

TEST(EffectModChain, OnlyTheLastOfAChainIsLimited)
{
    struct Case
    {
        double firstDepth;
        bool firstInvert;
        double secondDepth;
        bool secondInvert;
        double result;
    };
    // Base 0.5 and a constant source; depths are squared.
    const Case cases[] = {
        {0.5, false, 0.2, true, 0.71},
        {1.0, false, 0.8, true, 0.86}, // 1.5 from the first is not cut to 1 before the second
        {1.0, false, 0.2, false, 1.0},
        {1.0, true, 0.2, false, 0.0},
        {1.0, true, 0.8, false, 0.14}, // -0.5 from the first is not cut to 0 either
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.firstDepth << (c.firstInvert ? " inverted" : "") << ", "
                                          << c.secondDepth << (c.secondInvert ? " inverted" : ""));
        ModRig r;
        std::ostringstream first, second;
        first << "'Depth':" << c.firstDepth << ", 'Invert':" << (c.firstInvert ? 1 : 0);
        second << "'Depth':" << c.secondDepth << ", 'Invert':" << (c.secondInvert ? 1 : 0);
        r.add(first.str());
        r.add(second.str());
        r.rig.start();
        r.blocks(1);
        EXPECT_NEAR(r.probe->modulatedReal(ProbeEffect::kAmount), c.result, 1e-6);
    }
}

TEST(EffectModChain, RemovingModulatorsGivesTheRowBackItsOwnValue)
{
    ModRig r;
    r.add("'Depth':0.5");
    r.add("'Depth':0.2, 'Invert':'On'");
    EffectMod* other = r.add("'Depth':0.5, 'Dest':'Other'");
    r.probe->setReal(ProbeEffect::kOther, 0.1);
    r.rig.start();
    r.blocks(1);
    EXPECT_NEAR(r.probe->modulatedReal(ProbeEffect::kOther), 0.35, 1e-6);

    // Without the second, the first is the end of the chain and writes on the next block.
    insertChild(r.probe, Effect::kEffectMods, 1, nullptr);
    r.blocks(1);
    EXPECT_NEAR(r.probe->modulatedReal(ProbeEffect::kAmount), 0.75, 1e-6);

    insertChild(r.probe, Effect::kEffectMods, 0, nullptr);
    EXPECT_EQ(r.probe->modulatedReal(ProbeEffect::kAmount), 0.5);
    EXPECT_EQ(r.probe->getReal(ProbeEffect::kAmount), 0.5);
    ASSERT_FALSE(r.probe->amountWrites.empty());
    EXPECT_EQ(r.probe->amountWrites.back(), 0.5) << "the effect recomputes from its own value";
    EXPECT_EQ(r.probe->getNumModulators(), 1);
    EXPECT_EQ(r.probe->getModulator(0), other);
    EXPECT_TRUE(r.probe->hasModulators);

    // Moving the last one to another row releases "Other".
    other->setInt(EffectMod::kDest, 0);
    EXPECT_EQ(r.probe->getReal(ProbeEffect::kOther), 0.1);
    EXPECT_EQ(r.probe->modulatedReal(ProbeEffect::kOther), 0.1);
    r.blocks(1);
    EXPECT_NEAR(r.probe->modulatedReal(ProbeEffect::kAmount), 0.75, 1e-6);
}

TEST(EffectModSource, EachSourceFeedsTheModulation)
{
    struct Case
    {
        const char* source;
        double value; // after the first block
    };
    // The smoothed value starts settled on the source at initAudio. The envelope follower's value is
    // published after that, so it is smoothed in: one block moves kSmoothStep of the way.
    const Case cases[] = {
        {"Constant", 1.0}, {"Pitch Bend", -0.5}, {"Aftertouch", 0.25}, {"MIDI CC", 0.6},
        {"Env Follower", 0.3 * kSmoothStep},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        ModRig r;
        EffectMod* mod = r.add(std::string("'Source':'") + c.source + "', 'CC':7, 'Depth':1");
        r.rig.instrument->setControllerValue(128, -0.5, 0);
        r.rig.instrument->setControllerValue(129, 0.25, 32);
        r.rig.instrument->setControllerValue(7, 0.6, 76);
        r.rig.start();
        r.rig.bus(0)->envelopeFollowerValue = 0.3f;
        r.blocks(1);
        EXPECT_NEAR(mod->getModulation(), c.value, 1e-6);
        EXPECT_NEAR(r.probe->modulatedReal(ProbeEffect::kAmount), std::clamp(0.5 + c.value, 0.0, 1.0), 1e-6);
    }
}

TEST(EffectModSource, PrevModReadsTheModulatorBeforeItSmoothedOverSmooth)
{
    ModRig r;
    EffectMod* first = r.add("'Depth':0.5");
    EffectMod* follower = r.add("'Source':'Prev Mod', 'Depth':1, 'Dest':'Other'");
    r.rig.start();
    EXPECT_NEAR(follower->getSmoothedSource(), 0.0, 1e-7) << "nothing rendered before initAudio";
    r.blocks(1);
    ASSERT_NEAR(first->getModulation(), 1.0, 1e-7);
    const double oneBlock = kSmoothStep;
    EXPECT_NEAR(follower->getModulation(), oneBlock, 1e-6);
    r.blocks(1);
    EXPECT_NEAR(follower->getModulation(), oneBlock + (1.0 - oneBlock) * oneBlock, 1e-6);
    EXPECT_NEAR(r.rig.bus(0)->prevModValue, follower->getModulation(), 1e-6)
        << "the bus keeps the value of the last modulator rendered";
}

TEST(EffectModLFO, StepsRunFromStartForLengthAndWrap)
{
    struct Case
    {
        int start;
        int length;
        double rate;
        double rateMod;
        double levels[5]; // in the middle of steps 0..4
    };
    const Case cases[] = {
        {0, 4, kRateTenPerSecond, 0.5, {0.1, 0.2, 0.3, 0.4, 0.1}},
        {1, 2, kRateTenPerSecond, 0.5, {0.2, 0.3, 0.2, 0.3, 0.2}},
        {4, 3, kRateTenPerSecond, 0.5, {0.5, 0.6, 0.0, 0.5, 0.6}},
        {126, 4, kRateTenPerSecond, 0.5, {0.7, 0.9, 0.9, 0.9, 0.7}}, // indices stop at 127
        {0, 4, kRateTenthPerSecond, kRateModHundred, {0.1, 0.2, 0.3, 0.4, 0.1}}, // x e^(4.6 * 1)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "Start " << c.start << " Length " << c.length << " Rate " << c.rate);
        ModRig r;
        std::ostringstream fields;
        fields << std::setprecision(17);
        fields << "'LFO':'On', 'Steps':" << stepsText() << ", 'Start':" << c.start << ", 'Length':" << c.length
               << ", 'Rate':" << c.rate << ", 'Rate Mod':" << c.rateMod << ", 'Ramp':0, 'Depth':1";
        EffectMod* mod = r.add(fields.str());
        ASSERT_NE(mod, nullptr);
        r.rig.start();
        int rendered = 0;
        for (int step = 0; step < 5; ++step)
        {
            int target = step * kBlocksPerStep + kMidStep + 1;
            r.blocks(target - rendered);
            rendered = target;
            EXPECT_NEAR(mod->getModulation(), c.levels[step], 1e-9) << "step " << step;
        }
    }
}

TEST(EffectModLFO, RampGlidesToTheNextStepExceptForShortRampsBetweenFarLevels)
{
    struct Case
    {
        const char* steps;
        double ramp;
        int block; // 0-based block of the first step
        double value;
    };
    // After block b the step's phase is 1 - (b + 1) / 75; the glide runs while the phase is below the
    // ramp, from this step's level to the next.
    const Case cases[] = {
        {"[0.1, 0.2]", 0.25, 37, 0.1},
        {"[0.1, 0.2]", 0.25, 65, 0.2 - 0.1 * (1.0 - 66.0 / 75) / 0.25},
        {"[-0.5, 0.5]", 0.25, 65, -0.5},                          // 0.99 apart: no short ramp
        {"[-0.5, 0.5]", 1.0, 65, 0.5 - 1.0 * (1.0 - 66.0 / 75)}, // a full ramp always glides
        {"[-0.5, 0.5]", 1.0, 0, 0.5 - 1.0 * (1.0 - 1.0 / 75)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.steps << " ramp " << c.ramp << " block " << c.block);
        ModRig r;
        std::ostringstream fields;
        fields << std::setprecision(17);
        fields << "'LFO':'On', 'Steps':" << c.steps << ", 'Length':2, 'Rate':" << kRateTenPerSecond
               << ", 'Ramp':" << c.ramp << ", 'Depth':1";
        EffectMod* mod = r.add(fields.str());
        r.rig.start();
        r.blocks(c.block + 1);
        EXPECT_NEAR(mod->getModulation(), c.value, 1e-5);
    }
}

TEST(EffectModLFO, DepthModScalesTheLFOBySource)
{
    struct Case
    {
        double depthMod;
        double factor;
    };
    // Source: controller 7 at 0.25. "Depth Mod" 1 maps to +1 (factor 1 + (s - 1)), 0 to -1 (factor
    // 1 - s), 0.5 to none.
    const Case cases[] = {{1.0, 0.25}, {0.0, 0.75}, {0.5, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depthMod);
        ModRig r;
        std::ostringstream fields;
        fields << std::setprecision(17);
        fields << "'Source':'MIDI CC', 'CC':7, 'LFO':'On', 'Steps':[0.4], 'Length':1, 'Ramp':0, 'Depth Mod':"
               << c.depthMod;
        EffectMod* mod = r.add(fields.str());
        r.rig.instrument->setControllerValue(7, 0.25, 32);
        r.rig.start();
        r.blocks(1);
        EXPECT_NEAR(mod->getModulation(), 0.4 * c.factor, 1e-6);
    }
}

TEST(EffectModLFO, RandomizeScalesEachStepWithinItsRangeReproducibly)
{
    struct Case
    {
        double amount;
        double lowestFactor; // 1 - 2 R
    };
    const Case cases[] = {{0.0, 1.0}, {0.25, 0.5}, {1.0, -1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.amount);
        std::vector<double> runs[2];
        for (auto& run : runs)
        {
            ModRig r;
            std::ostringstream fields;
            fields << std::setprecision(17);
            fields << "'LFO':'On', 'Steps':[0.5], 'Length':1, 'Ramp':0, 'Rate':" << kRateTenPerSecond
                   << ", 'Randomize':" << c.amount;
            EffectMod* mod = r.add(fields.str());
            mod->seedRandom(12345);
            r.rig.start();
            for (int step = 0; step < 8; ++step)
            {
                r.blocks(step == 0 ? kMidStep + 1 : kBlocksPerStep);
                run.push_back(mod->getModulation());
            }
        }
        EXPECT_EQ(runs[0], runs[1]) << "the same seed gives the same levels";
        bool varied = false;
        for (double m : runs[0])
        {
            EXPECT_GE(m, 0.5 * c.lowestFactor - 1e-12);
            EXPECT_LE(m, 0.5 + 1e-12);
            varied |= m != runs[0][0];
        }
        EXPECT_EQ(varied, c.amount > 0.0);
    }
}

TEST(EffectModLFO, PerBeatRatesSnapToMusicalFractions)
{
    struct Case
    {
        double stepsPerBeat;
        double expected;
    };
    const Case cases[] = {
        {0.125, 1.0 / 8}, {0.1249, 1.0 / 8},  {0.17, 1.0 / 6},       {0.33, 1.0 / 3}, {0.375, 3.0 / 8},
        {0.63, 5.0 / 8},  {0.67, 2.0 / 3},    {2.66, 2.0 + 2.0 / 3}, {0.83, 5.0 / 6}, {0.87, 7.0 / 8},
        {0.5, 0.5},       {0.25, 0.25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stepsPerBeat);
        ModRig r;
        std::ostringstream fields;
        fields << std::setprecision(17);
        fields << "'LFO':'On', 'Sync':'per beat', 'Rate':" << rateFor(c.stepsPerBeat);
        EffectMod* mod = r.add(fields.str());
        EXPECT_NEAR(mod->getStepsPerUnit(), c.expected, 1e-9);
        mod->setInt(EffectMod::kSync, 0);
        EXPECT_NEAR(mod->getStepsPerUnit(), c.stepsPerBeat, 1e-9) << "per second nothing snaps";
    }
}

TEST(EffectModLFO, TheFirstAudioRestartsOrRealignsToTheTransport)
{
    struct Case
    {
        bool retrig;
        bool synced;
        bool scriptBarStart;
        double barStart;
        double level;      // after the first block
        double levelLater; // 150 blocks (0.4 beats, 0.2 s) later
    };
    // One step per beat (per second when not synced), song position 2.5 beats: re-aligned, the
    // sequence is in the middle of step 2; restarted, at step 0.
    const Case cases[] = {
        {true, true, false, 0.0, 0.1, 0.1},    // restart
        {false, true, false, 0.0, 0.3, 0.3},   // re-align
        {true, true, true, 0.0, 0.3, 0.3},     // a script bar start away from the song position: re-align
        {true, true, true, 2.495, 0.1, 0.1},   // ... unless it is within 0.01 beats
        {false, false, false, 0.0, 0.1, 0.1},  // unsynced without Retrig runs on from initAudio's start
        {false, true, false, 1.25, 0.2, 0.2},  // 1.25 steps in: a quarter of step 1 is gone, 0.75 is left
        {false, true, false, 0.75, 0.2, 0.3},  // 1.75 steps in: 0.25 is left, step 2 begins within 0.4 beats
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << (c.retrig ? "Retrig" : "no Retrig") << (c.synced ? ", synced" : "")
                                          << (c.scriptBarStart ? ", script bar start " : ", bar start ")
                                          << c.barStart);
        ModRig r;
        std::ostringstream fields;
        fields << std::setprecision(17);
        fields << "'LFO':'On', 'Steps':[0.1, 0.2, 0.3, 0.4], 'Length':4, 'Ramp':0, 'Rate':0.5, 'Retrig':"
               << (c.retrig ? 1 : 0) << ", 'Sync':" << (c.synced ? 1 : 0);
        EffectMod* mod = r.add(fields.str());
        r.rig.context.songPositionBeats = 2.5;
        if (c.scriptBarStart)
        {
            r.rig.context.hasScriptBarStart = true;
            r.rig.context.scriptBarStartBeats = c.barStart;
        }
        else
        {
            r.rig.context.barStartBeats = c.barStart;
        }
        r.rig.start();
        r.blocks(1);
        EXPECT_NEAR(mod->getModulation(), c.level, 1e-9);
        r.blocks(150);
        EXPECT_NEAR(mod->getModulation(), c.levelLater, 1e-9);
    }
}

TEST(EffectModLFO, AJumpRestartsARunningSequenceOnlyWithRetrig)
{
    struct Case
    {
        bool retrig;
        double level;
    };
    const Case cases[] = {{true, 0.1}, {false, 0.2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.retrig);
        ModRig r;
        std::ostringstream fields;
        fields << std::setprecision(17);
        fields << "'LFO':'On', 'Steps':[0.1, 0.2, 0.3, 0.4], 'Length':4, 'Ramp':0, 'Rate':" << kRateTenPerSecond
               << ", 'Retrig':" << (c.retrig ? 1 : 0);
        EffectMod* mod = r.add(fields.str());
        r.rig.start();
        r.blocks(kBlocksPerStep + kMidStep + 1);
        ASSERT_NEAR(mod->getModulation(), 0.2, 1e-9);
        r.rig.context.barStartBeats += 2.0; // half a bar: a jump
        r.blocks(1);
        EXPECT_NE(r.rig.bus(0)->getTransportFlags() & EffectBus::kJump, 0);
        EXPECT_NEAR(mod->getModulation(), c.level, 1e-9);
    }
}

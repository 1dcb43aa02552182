// Envelope follower in the first place of the only bus of an instrument at 48 kHz (64-sample blocks).
// With "Attack" and "Release" at 0 (0.01 s) the value moves 64 / 480 of the way per block, so 100 blocks
// settle it. "Thresh" v stands for the level v^3.

#include "EffectSignal.h"

#include "effects/EffectEnvelopeFollower.h"
#include "effects/EffectFilter.h"

#include <gtest/gtest.h>

using namespace EffectSignal;

namespace
{
constexpr int kSettleFrames = 6400;
} // namespace

TEST(EffectEnvelopeFollower, ModesMapTheLevel)
{
    struct Case
    {
        const char* fields;
        float level;
        double expected;
    };
    const Case cases[] = {
        {"'Mode':'Lin', 'Thresh':1", 0.5f, 0.5},
        {"'Mode':'Lin', 'Thresh':0.5", 0.0625f, 0.5}, // 0.0625 / 0.125
        {"'Mode':'Lin', 'Thresh':0.5", 0.5f, 1.0},    // limited to 1
        {"'Mode':'Log', 'Thresh':0.5", 0.5f, 1.0 - std::log(0.5) / std::log(0.125)},
        {"'Mode':'Log', 'Thresh':0.5", 1.0f, 1.0},
        {"'Mode':'Gate', 'Thresh':0.5", 0.2f, 1.0},
        {"'Mode':'Gate', 'Thresh':0.5", 0.1f, 0.0},
        // A threshold at 0 dB would make "Log" divide by ln 1 = 0: it stays finite, a step at full scale.
        {"'Mode':'Log', 'Thresh':1", 0.5f, 0.0},
        {"'Mode':'Log', 'Thresh':1", 1.0f, 1.0},
        // A threshold at -inf would divide by 0 in "Lin": it is held at -100 dB.
        {"'Mode':'Lin', 'Thresh':0", 0.0001f, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fields << " at " << c.level);
        Rig rig(oneEffect(std::string("'Module':'EffectEnvelopeFollower', 'Attack':0, 'Release':0, 'Output CC':1, ") + c.fields));
        rig.start();
        const Rendered out = render(rig, both(constant(kSettleFrames, c.level)));
        const double value = rig.bus(0)->envelopeFollowerValue;
        ASSERT_TRUE(std::isfinite(value));
        EXPECT_NEAR(value, c.expected, 1e-4);
        EXPECT_NEAR(rig.instrument->getControllerValue(1), value, 1e-6) << "published as controller 1";
        EXPECT_EQ(rig.instrument->getController7Bit(1), static_cast<int>(static_cast<float>(value) * 127.999f));
        EXPECT_EQ(out.main().left.back(), c.level) << "the audio passes unchanged";
    }
}

TEST(EffectEnvelopeFollower, ValueDecaysThroughSilenceAndThenTheBusSleeps)
{
    Rig rig(oneEffect("'Module':'EffectEnvelopeFollower', 'Attack':0, 'Release':0.3, 'Thresh':1"));
    rig.start();
    render(rig, both(constant(kSettleFrames, 0.8f)));
    ASSERT_NEAR(rig.bus(0)->envelopeFollowerValue, 0.8, 1e-3);
    // "Release" 0.3: 0.01 e^(2.763) = 0.158 s, a factor 1 - 64 / 7600 per block.
    int blocks = 0;
    float previous = rig.bus(0)->envelopeFollowerValue;
    while (!rig.bus(0)->isSleeping() && blocks < 10000)
    {
        rig.renderBlock();
        ++blocks;
        EXPECT_LE(rig.bus(0)->envelopeFollowerValue, previous);
        previous = rig.bus(0)->envelopeFollowerValue;
    }
    // From 0.8 down to 0.001 at that rate: ln(800) / (64 / 7600) = 794 blocks.
    EXPECT_NEAR(blocks, 794, 10);
    EXPECT_EQ(rig.bus(0)->envelopeFollowerValue, 0.0f);
}

TEST(EffectEnvelopeFollower, DrivesAModulatedRowOfALaterEffect)
{
    // The follower feeds an "Env Follower" modulator on the "Cutoff" of a low-pass that sits at 20 Hz on
    // its own: loud noise opens it (a value near 0.9 lifts "Cutoff" to about 11 kHz, which passes most
    // of white noise at 48 kHz), quiet noise leaves it nearly closed (0.02: 23 Hz).
    const std::string text =
        "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ "
        "{'Module':'EffectEnvelopeFollower', 'Attack':0, 'Release':0, 'Thresh':1}, "
        "{'Module':'EffectFilter', 'Mode':'LP12', 'Cutoff':0, 'EffectMods':[ {'Module':'EffectMod', "
        "'Source':'Env Follower', 'Depth':1, 'Dest':'Cutoff'} ]} ]} ] }";
    struct Case
    {
        double amplitude;
        double minRatio, maxRatio; // output RMS / input RMS over the second half
    };
    const Case cases[] = {{0.9, 0.5, 0.8}, {0.02, 0.0, 0.1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.amplitude);
        Rig rig(text);
        rig.start();
        const int frames = 24000;
        const Stereo in = {noise(frames, c.amplitude, 61), noise(frames, c.amplitude, 62)};
        const Rendered out = render(rig, in);
        const double ratio = rms(out.main().left, frames / 2, frames) / rms(in.left, frames / 2, frames);
        EXPECT_GE(ratio, c.minRatio);
        EXPECT_LE(ratio, c.maxRatio);
        auto* filter = rig.bus(0)->getEffect(1);
        EXPECT_NEAR(filter->modulatedReal(EffectFilter::kCutoff), rig.bus(0)->envelopeFollowerValue, 0.02);
        EXPECT_EQ(filter->getReal(EffectFilter::kCutoff), 0.0) << "the row keeps the user's value";
    }
}

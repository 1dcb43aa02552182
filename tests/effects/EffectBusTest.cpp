// Effect busses of an instrument read from a description text, rendered at 48 kHz in 64-sample blocks
// into stereo host outputs whose buffers the tests read. Signals are DC levels written straight into a
// bus's input; test-only effects (a scaler with an optional tail, and a member without audio) make the
// chain's work observable. At 48 kHz a bypass crossfade (1/30 s) takes 1600 samples: 25 blocks.

#include "EffectRig.h"

#include "effects/EffectSend.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EffectTestRig;

namespace
{
// Each bypass test renders exactly this many blocks, so its last sample (index 1599) is the final
// step of the fade; there g is 1/1600 of the way from its end value, and the block after it is the
// first with the fade finished.
constexpr int kFadeBlocks = 25;
// Change of the crossfade gain per sample: 30 / 48000 = 1/1600, so 1600 steps take it the whole
// way between 1 and 0.
constexpr float kFadeStep = 30.0f / kSampleRate;

// One bus with default settings, so it plays to the instrument's main output, host output 0.
const char* const kOneBus = "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ] }";
// The first bus's "Output" of -2 routes it into the next bus, as the feeding test shows; the
// second bus plays to the main output.
const char* const kTwoBusses =
    "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Output':-2}, {'Module':'EffectBus'} ] }";
} // namespace

// Volume maps to a gain of 4 v^3, so the default 0.629960525 (cube 0.25) gives 1, and 0.25 gives 4
// x 0.015625 = 0.0625; a volume within 0.001 of 0.63 must land on exactly 1, not a near value.
TEST(EffectBusRender, VolumeScalesTheOutputAndIsExactlyOneAtItsDefault)
{
    struct Case
    {
        double volume;
        float gain;
    };
    const Case cases[] = {
        {0.629960525, 1.0f}, // default
        {0.6309, 1.0f},      // within 0.001 of 0.63
        {0.5, 0.5f},         // 4 v^3
        {0.25, 0.0625f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.volume);
        Rig rig(kOneBus);
        ASSERT_NE(rig.instrument, nullptr);
        // Set before start so the gain is already the target when the first audio wakes the bus.
        rig.bus(0)->setReal(EffectBus::kVolume, c.volume);
        rig.start();
        rig.feed(0, 0, 0.3f);
        rig.feed(0, 1, -0.7f);
        rig.renderBlock();
        // Waking jumps the smoothed gain to its target, so the first block is already at the gain.
        for (int i : {0, 31, 63})
        {
            EXPECT_EQ(rig.out(0, 0, i), 0.3f * c.gain) << "sample " << i;
            EXPECT_EQ(rig.out(0, 1, i), -0.7f * c.gain) << "sample " << i;
        }
        // A mask left set would make the next block mix this block's audio again.
        EXPECT_EQ(rig.bus(0)->getInput()->activeMask, 0u) << "the bus clears its input after mixing";
    }
}

// The first block wakes the bus at the default gain, so any later level shows whether the new
// volume jumped or glided.
TEST(EffectBusRender, OutputGainJumpsOnWakingAndGlidesWhileAwake)
{
    Rig rig(kOneBus);
    rig.start();
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    ASSERT_EQ(rig.out(0, 0, 0), 1.0f);

    // Awake: the gain moves 1/640 of the way per sample from 1 towards 0.5.
    rig.bus(0)->setReal(EffectBus::kVolume, 0.5);
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    // Linear step per sample: from 1 towards 0.5 over 640 samples, so sample 63 sits at 1 - 63 x
    // 0.00078125, about 0.951.
    const float step = (0.5f - 1.0f) / 640.0f;
    for (int i : {0, 1, 63})
        EXPECT_NEAR(rig.out(0, 0, i), 1.0f + step * i, 1e-6) << "sample " << i;

    // Asleep (a silent block with nothing ringing), then woken at a new volume: the gain jumps.
    rig.renderBlock();
    // The block just before fed nothing and the bus holds no tail, so it went to sleep.
    ASSERT_TRUE(rig.bus(0)->isSleeping());
    rig.bus(0)->setReal(EffectBus::kVolume, 0.25);
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    // 4 x 0.25^3 from the very first sample: no glide after sleep.
    EXPECT_EQ(rig.out(0, 0, 0), 0.0625f);
    EXPECT_EQ(rig.out(0, 0, 63), 0.0625f);
}

// Each case builds its own instrument with two host outputs and checks both outputs, so a bus that
// leaks into the wrong output fails as well.
TEST(EffectBusRender, RoutingFollowsOutputWithTheInstrumentGainOnInstrumentOutputs)
{
    struct Case
    {
        int busOutput;
        const char* instrumentVolume; // as written in the description
        int expectedOutput;           // host output index
        float gain;
    };
    const Case cases[] = {
        {0, "0.629960525", 0, 1.0f},
        {2, "0.629960525", 1, 1.0f},
        {2, "0.5", 1, 0.5f}, // the instrument's own gain applies to its outputs
        {0, "0.5", 0, 0.5f},
        {-2, "0.629960525", 0, 1.0f}, // no second bus: the main output
        {7, "0.629960525", 0, 1.0f},  // out of range: the instrument's "Output" (1)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "Output " << c.busOutput << ", instrument volume " << c.instrumentVolume);
        std::string text = std::string("{ 'Module':'Instrument', 'Volume':") + c.instrumentVolume +
                           ", 'FX Busses':[ {'Module':'EffectBus', 'Output':" + std::to_string(c.busOutput) + "} ] }";
        // The second argument gives the rig two stereo host outputs, indices 0 and 1.
        Rig rig(text, 2);
        ASSERT_NE(rig.instrument, nullptr);
        rig.start();
        rig.feed(0, 0, 0.25f);
        rig.feed(0, 1, 0.5f);
        rig.renderBlock();
        for (int o = 0; o < 2; ++o)
        {
            // Only the expected output carries the bus; the other must stay exactly silent.
            float expected = o == c.expectedOutput ? c.gain : 0.0f;
            EXPECT_EQ(rig.out(o, 0, 10), 0.25f * expected) << "output " << o;
            EXPECT_EQ(rig.out(o, 1, 10), 0.5f * expected) << "output " << o;
        }
    }
}

// Buses are rendered one at a time here, not through renderBlock, so the second bus's input can be
// read between the two renders.
TEST(EffectBusRender, ABusFeedsTheNextBusAndNeverItself)
{
    Rig rig(kTwoBusses);
    rig.start();
    appendEffect<ProbeEffect>(rig.bus(0), 0.5f);
    // The effect was added after start, so it is set up by hand before it renders.
    rig.bus(0)->initEffectAndMods(rig.bus(0)->getEffect(0));

    rig.clearOutputs();
    rig.feed(0, 0, 0.8f);
    rig.bus(0)->renderAudio(kBlock);
    const Bus* second = rig.bus(1)->getInput();
    EXPECT_EQ(second->activeMask, 1u);
    // The probe halves its input: 0.8 x 0.5 = 0.4 lands on the second bus's channel 0.
    EXPECT_EQ(second->channels[0][5], 0.4f);
    EXPECT_EQ(rig.out(0, 0, 5), 0.0f) << "nothing reaches the host before the second bus renders";

    rig.bus(1)->renderAudio(kBlock);
    EXPECT_EQ(rig.out(0, 0, 5), 0.4f);
    // The second bus clears its own input once it has mixed it.
    EXPECT_EQ(second->activeMask, 0u);

    // Routed to itself: nothing is mixed anywhere and the input is cleared.
    rig.bus(0)->setInt(EffectBus::kOutput, -1);
    rig.feed(0, 0, 0.8f);
    rig.renderBlock();
    EXPECT_EQ(rig.bus(0)->getInput()->activeMask, 0u);
    EXPECT_EQ(rig.bus(0)->getInput()->channels[0][5], 0.0f);
    EXPECT_EQ(rig.bus(1)->getInput()->activeMask, 0u);
    EXPECT_EQ(rig.out(0, 0, 5), 0.0f);
}

// The probe gain 0.5 makes the wet level differ from the dry one, so every sample of the fade
// shows its weight.
TEST(EffectBusBypass, ToggleCrossfadesOverAThirtiethOfASecondWithPowerWeights)
{
    Rig rig(kOneBus);
    // Appended before start, so start sets it up along with the chain.
    ProbeEffect* half = appendEffect<ProbeEffect>(rig.bus(0), 0.5f);
    rig.start();

    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    ASSERT_EQ(rig.out(0, 0, 0), 0.5f) << "an effect that is on renders in place";

    // The effect halves its input, so for a dry level of 1 the output is dry (1 - g^2) + 0.5 g^2.
    auto expected = [](float g) { return (1.0f - g * g) + 0.5f * g * g; };

    half->setInt(Effect::kBypass, 1);
    for (int block = 0; block < kFadeBlocks; ++block)
    {
        rig.feed(0, 0, 1.0f);
        rig.renderBlock();
        for (int i = 0; i < kBlock; ++i)
        {
            // Gain at sample i of block b: 1 - (64 b + i) / 1600; at block 12, sample 32 (index
            // 800) g = 0.5 and the output is 0.75 + 0.125 = 0.875.
            float g = 1.0f - kFadeStep * static_cast<float>(block * kBlock + i);
            ASSERT_NEAR(rig.out(0, 0, i), expected(g), 1e-5) << "fade out, block " << block << " sample " << i;
        }
    }
    // Sample 32 of the last fade block: index 1568, g = 0.02, output close to 1.
    EXPECT_NEAR(rig.out(0, 0, 32), expected(1.0f - kFadeStep * (24 * kBlock + 32)), 1e-5);

    // The fade has finished: the effect is skipped and the audio passes untouched.
    const int rendersWhenFaded = half->renders;
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    EXPECT_EQ(rig.out(0, 0, 0), 1.0f);
    EXPECT_EQ(rig.out(0, 0, 63), 1.0f);
    // An unchanged render count shows the chain skipped the faded-out effect instead of running it
    // at zero weight.
    EXPECT_EQ(half->renders, rendersWhenFaded);
    EXPECT_EQ(half->crossfadeGain, EffectBus::kFadedOutGain);

    half->setInt(Effect::kBypass, 0);
    for (int block = 0; block < kFadeBlocks; ++block)
    {
        rig.feed(0, 0, 1.0f);
        rig.renderBlock();
        for (int i = 0; i < kBlock; ++i)
        {
            // Fading back in starts from kFadedOutGain rather than 0 and climbs by the same 1/1600
            // per sample.
            float g = EffectBus::kFadedOutGain + kFadeStep * static_cast<float>(block * kBlock + i);
            ASSERT_NEAR(rig.out(0, 0, i), expected(g), 1e-5) << "fade in, block " << block << " sample " << i;
        }
    }
    EXPECT_EQ(half->crossfadeGain, 1.0f) << "the fade lands exactly on 1";
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    EXPECT_EQ(rig.out(0, 0, 0), 0.5f);
    EXPECT_EQ(rig.out(0, 0, 63), 0.5f);
}

// Bypass is set before start, so start leaves the crossfade gain at 0 and no fade ever runs.
TEST(EffectBusBypass, AnEffectBypassedFromTheStartCostsNothing)
{
    Rig rig(kOneBus);
    ProbeEffect* half = appendEffect<ProbeEffect>(rig.bus(0), 0.5f);
    half->setInt(Effect::kBypass, 1);
    rig.start();
    EXPECT_EQ(half->crossfadeGain, 0.0f);
    for (int block = 0; block < 3; ++block)
    {
        rig.feed(0, 0, 0.6f);
        rig.renderBlock();
        EXPECT_EQ(rig.out(0, 0, 0), 0.6f);
        EXPECT_EQ(rig.out(0, 0, 63), 0.6f);
    }
    // Zero renders: the effect was skipped from the first block on.
    EXPECT_EQ(half->renders, 0);
}

// The bare member comes first, so the probe after it sees exactly the bus the bare member left.
TEST(EffectBusChain, AMemberWithoutAudioPassesTheBusAsItIs)
{
    Rig rig(kOneBus);
    appendEffect<BareEffect>(rig.bus(0));
    ProbeEffect* after = appendEffect<ProbeEffect>(rig.bus(0));
    rig.start();
    rig.feed(0, 0, 0.3f);
    rig.feed(0, 5, -0.6f);
    rig.renderBlock();
    // 0x21 is bits 0 and 5: the two channels fed, and no others.
    EXPECT_EQ(after->seenMask, 0x21u) << "channels keep their active bits";
    EXPECT_EQ(after->seenPeak[0], 0.3f);
    // seenPeak holds magnitudes, so the -0.6 fed to channel 5 reads back as 0.6.
    EXPECT_EQ(after->seenPeak[5], 0.6f);
    EXPECT_EQ(after->seenPeak[1], 0.0f);
    EXPECT_EQ(rig.out(0, 0, 17), 0.3f);
}

// Source channels are counted from 1, so "Source Chan L" 3 reads bus channel 2 and writes it to
// channel 0 of the next bus.
TEST(EffectSendRender, SendsTwoSourceChannelsAndMovesThemWithMuteSource)
{
    struct Case
    {
        int sourceL;
        int sourceR;
        bool mute;
        uint32_t nextBusMask; // what arrives at the second bus
        float nextLeft;
        float nextRight;
        uint32_t maskAfterSend; // what the effect after the send sees
    };
    // Bus channels: 0 holds 0.1, 2 ("3") holds 0.2, 3 ("4") holds 0.4; channel 5 ("6") is silent.
    const Case cases[] = {
        {3, 4, false, 0x3u, 0.2f, 0.4f, 0xDu},
        {3, 4, true, 0x3u, 0.2f, 0.4f, 0x1u},
        {6, 4, true, 0x2u, 0.0f, 0.4f, 0x5u}, // an inactive source writes nothing and mutes nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "sources " << c.sourceL << "/" << c.sourceR << (c.mute ? " muted" : ""));
        std::string text = "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ "
                           "{'Module':'EffectSend', 'Output':-2, 'Source Chan L':" +
                           std::to_string(c.sourceL) + ", 'Source Chan R':" + std::to_string(c.sourceR) +
                           ", 'Mute Source':" + (c.mute ? "'On'" : "'Off'") +
                           "} ] }, {'Module':'EffectBus'} ] }";
        Rig rig(text);
        ASSERT_NE(rig.instrument, nullptr);
        ASSERT_EQ(rig.bus(0)->getNumEffects(), 1);
        // Added after the parsed send so it sees the bus as the send leaves it.
        ProbeEffect* after = appendEffect<ProbeEffect>(rig.bus(0));
        rig.start();

        rig.clearOutputs();
        rig.feed(0, 0, 0.1f);
        rig.feed(0, 2, 0.2f);
        rig.feed(0, 3, 0.4f);
        rig.bus(0)->renderAudio(kBlock);

        const Bus* next = rig.bus(1)->getInput();
        EXPECT_EQ(next->activeMask, c.nextBusMask);
        EXPECT_EQ(next->channels[0][0], c.nextLeft);
        EXPECT_EQ(next->channels[1][63], c.nextRight);
        EXPECT_EQ(after->seenMask, c.maskAfterSend);
        for (int ch : {2, 3})
        {
            // Only channels whose bits the send cleared are checked for zeros; the ones still
            // active keep their audio.
            if ((c.maskAfterSend & (1u << ch)) == 0)
                EXPECT_EQ(after->seenPeak[ch], 0.0f) << "a muted source channel holds zeros, channel " << ch;
        }
        EXPECT_EQ(rig.out(0, 0, 0), 0.1f) << "channel 0 of the first bus goes on to the host";
    }
}

// Host output 0 here carries only the send's copy, so its level is the send gain alone.
TEST(EffectSendRender, SendLevelJumpsAfterSilenceAndGlidesOtherwise)
{
    // The first bus plays to host output 2 and sends to the second bus, which plays to output 1: output
    // 1 carries only what the send delivers.
    Rig rig("{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Output':2, 'Effects':[ "
            "{'Module':'EffectSend', 'Output':-2, 'Send Level':0.5} ] }, {'Module':'EffectBus'} ] }",
            2);
    ASSERT_NE(rig.instrument, nullptr);
    rig.start();
    auto* send = dynamic_cast<EffectSend*>(rig.bus(0)->getEffect(0));
    ASSERT_NE(send, nullptr);

    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    // 4 x 0.5^3 = 0.5 from the first sample: a send that has not yet played starts at its target.
    EXPECT_EQ(rig.out(0, 0, 0), 0.5f) << "first render: 4 * 0.5^3 at once";
    EXPECT_EQ(rig.out(1, 0, 0), 1.0f) << "the send copies; the bus plays on";

    send->setReal(EffectSend::kSendLevel, 0.629960525);
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    // The glide from 0.5 to the default gain of 1 is linear over 640 samples.
    const float step = (1.0f - 0.5f) / 640.0f;
    EXPECT_NEAR(rig.out(0, 0, 0), 0.5f, 1e-6);
    EXPECT_NEAR(rig.out(0, 0, 63), 0.5f + 63 * step, 1e-6);

    // A block the chain runs without audio marks the send for a jump; the next audio starts at the
    // target.
    send->setReal(EffectSend::kSendLevel, 0.25);
    // No feed: the bus is still awake from the block before, so its chain runs on a block without
    // audio.
    rig.renderBlock();
    rig.feed(0, 0, 1.0f);
    rig.renderBlock();
    // 4 x 0.25^3 = 0.0625, reached at sample 0 and held through sample 63.
    EXPECT_EQ(rig.out(0, 0, 0), 0.0625f);
    EXPECT_EQ(rig.out(0, 0, 63), 0.0625f);
}

TEST(EffectBusSleep, ATailKeepsTheBusAwakeUntilItStopsMarkingChannels)
{
    Rig rig(kOneBus);
    // Gain 1 and a tail of three blocks after its last audio.
    ProbeEffect* tail = appendEffect<ProbeEffect>(rig.bus(0), 1.0f, 3);
    rig.start();
    EXPECT_TRUE(rig.bus(0)->isSleeping());

    struct Step
    {
        bool feed;
        bool sleepingAfter;
        int rendersAfter;
        float outputLevel;
    };
    const Step steps[] = {
        {false, true, 0, 0.0f},                        // asleep after initAudio: nothing runs
        {true, false, 1, 0.5f},                        // audio wakes it
        {false, false, 2, ProbeEffect::kTailLevel},    // the tail rings for three blocks
        {false, false, 3, ProbeEffect::kTailLevel},
        {false, false, 4, ProbeEffect::kTailLevel},
        {false, true, 5, 0.0f},                        // no active channel: asleep
        {false, true, 5, 0.0f},                        // asleep: the chain is not run
        {true, false, 6, 0.5f},                        // and audio wakes it again
    };
    // Counts blocks only for the trace message.
    int index = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(::testing::Message() << "block " << index++);
        if (s.feed)
            rig.feed(0, 0, 0.5f);
        rig.renderBlock();
        EXPECT_EQ(rig.bus(0)->isSleeping(), s.sleepingAfter);
        EXPECT_EQ(tail->renders, s.rendersAfter);
        EXPECT_EQ(rig.out(0, 0, 40), s.outputLevel);
    }
}

// A fresh rig for each case, so each first block restarts the same way and only the silence that
// follows differs.
TEST(EffectBusSleep, SilenceOfMoreThanOneSecondSetsTheRestartFlag)
{
    struct Case
    {
        int silentBlocks;
        bool restart;
    };
    // 48000 / 64 = 750 blocks in one second; 750 silent blocks do not restart, 751 do.
    const int blocksPerSecond = static_cast<int>(kSampleRate) / kBlock; // 750
    const Case cases[] = {{0, false}, {1, false}, {blocksPerSecond, false}, {blocksPerSecond + 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.silentBlocks << " silent blocks");
        Rig rig(kOneBus);
        rig.start();
        rig.feed(0, 0, 0.5f);
        rig.renderBlock();
        EXPECT_EQ(rig.bus(0)->getTransportFlags(), EffectBus::kRestart | EffectBus::kJump)
            << "the first audio after initAudio restarts; the bar start moved from -1 to 0";
        for (int b = 0; b < c.silentBlocks; ++b)
            rig.renderBlock();
        rig.feed(0, 0, 0.5f);
        rig.renderBlock();
        EXPECT_EQ((rig.bus(0)->getTransportFlags() & EffectBus::kRestart) != 0, c.restart);
    }
}

// A bar is the numerator in quarter-note beats times 4 over the denominator: 4/4 gives 4, 3/4 and
// 6/8 give 3. A move of 4.0005 still counts as one bar, 4.002 does not, and a move of -4 counts as
// a jump.
TEST(EffectBusTransport, TheBarStartMovingByOtherThanOneBarIsAJump)
{
    struct Case
    {
        int numerator;
        int denominator;
        double hostMove;
        bool script; // a script-set bar start exists and takes the host's place
        double scriptMove;
        bool jump;
    };
    const Case cases[] = {
        {4, 4, 0.0, false, 0.0, false},    {4, 4, 4.0, false, 0.0, false},    {4, 4, 2.0, false, 0.0, true},
        {4, 4, 4.0005, false, 0.0, false}, {4, 4, 4.002, false, 0.0, true},   {3, 4, 3.0, false, 0.0, false},
        {3, 4, 4.0, false, 0.0, true},     {6, 8, 3.0, false, 0.0, false},    {4, 4, 4.0, true, 2.0, true},
        {4, 4, 2.0, true, 4.0, false},     {4, 4, -4.0, false, 0.0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.numerator << "/" << c.denominator << " host move " << c.hostMove
                                          << (c.script ? " script move " : "") << (c.script ? c.scriptMove : 0.0));
        Rig rig(kOneBus);
        rig.context.timeSigNumerator = c.numerator;
        rig.context.timeSigDenominator = c.denominator;
        // Both bar starts begin at 8, so only each case's move decides whether the bar start
        // jumped.
        rig.context.barStartBeats = 8.0;
        rig.context.hasScriptBarStart = c.script;
        rig.context.scriptBarStartBeats = 8.0;
        rig.start();
        rig.feed(0, 0, 0.5f);
        rig.renderBlock();

        rig.context.barStartBeats += c.hostMove;
        rig.context.scriptBarStartBeats += c.scriptMove;
        rig.feed(0, 0, 0.5f);
        rig.renderBlock();
        EXPECT_EQ((rig.bus(0)->getTransportFlags() & EffectBus::kJump) != 0, c.jump);
        // The two blocks follow each other with no silence between them, so no restart may show up
        // alongside the jump.
        EXPECT_EQ(rig.bus(0)->getTransportFlags() & EffectBus::kRestart, 0);
    }
}

// Only the partner, the second bus, is fed; the first bus has nothing of its own and runs only
// when it has sidechain users.
TEST(EffectBusSidechain, AudioAtThePartnerRunsASilentBusWithThePartnersChannels)
{
    struct Case
    {
        int users;
        bool runs;
    };
    const Case cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.users << " sidechain users");
        Rig rig("{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'}, {'Module':'EffectBus'} ] }");
        ProbeEffect* probe = appendEffect<ProbeEffect>(rig.bus(0));
        rig.start();
        rig.bus(0)->changeSidechainUsers(c.users);
        // The partner of the first bus is the next bus's input.
        ASSERT_EQ(rig.bus(0)->getSidechainPartner(), rig.bus(1)->getInput());

        rig.feed(1, 0, 0.7f);
        rig.feed(1, 1, 0.7f);
        rig.clearOutputs();
        rig.bus(0)->renderAudio(kBlock);
        EXPECT_EQ(probe->renders, c.runs ? 1 : 0);
        if (c.runs)
        {
            // The probe sees the partner's active channels (0 and 1) marked active on the first
            // bus, while their samples stay silent.
            EXPECT_EQ(probe->seenMask, 0x3u);
            EXPECT_EQ(probe->seenPeak[0], 0.0f) << "the bus's own channels stay silent";
        }
        EXPECT_EQ(rig.bus(1)->getInput()->activeMask, 0x3u) << "the partner's input is left for its own render";
        EXPECT_EQ(rig.out(0, 0, 0), 0.0f);
    }
}

// The last bus has no next bus, so its partner is host output 0.
TEST(EffectBusSidechain, TheLastBusPairsWithTheMainOutput)
{
    Rig rig("{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'}, {'Module':'EffectBus'} ] }", 2);
    rig.start();
    EXPECT_EQ(rig.bus(1)->getSidechainPartner(), rig.context.output(0));
}

TEST(EffectBusMeter, TheLevelDisplayReadsSixPositionsAndKeepsTheBusAwake)
{
    struct Case
    {
        int position;
        float level;
        float meter;
    };
    // Positions 1, 2, 4, 8, 16 and 32 are read; others are not.
    const Case cases[] = {{0, 1.0f, 0.0f}, {3, 1.0f, 0.0f}, {32, 0.7f, 0.7f}, {1, 0.2f, 0.2f}, {63, 0.9f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "impulse at " << c.position);
        Rig rig(kOneBus);
        rig.bus(0)->meterAttached = true;
        rig.start();
        // Feeding 0 marks channel 0 active with all samples silent; the single written sample is
        // then the only signal the meter can see.
        rig.feed(0, 0, 0.0f);
        rig.bus(0)->getInput()->channels[0][c.position] = c.level;
        rig.renderBlock();
        EXPECT_NEAR(rig.bus(0)->meterValue, c.meter, 1e-7);
    }

    Rig rig(kOneBus);
    rig.bus(0)->meterAttached = true;
    rig.start();
    rig.feed(0, 0, 0.5f);
    rig.renderBlock();
    // The first block sets the meter to 0.5; the second, with the same level, shows one block of
    // decay.
    rig.renderBlock();
    // Decay per block: 1 - 0.2 * 64 * 30 / 48000 = 0.992.
    EXPECT_NEAR(rig.bus(0)->meterValue, 0.5f * 0.992f, 1e-6);
    EXPECT_FALSE(rig.bus(0)->isSleeping()) << "a displayed level keeps the bus awake";
    int blocks = 0;
    // Stops after 5000 blocks so a bus that never sleeps fails the test instead of looping
    // forever.
    while (!rig.bus(0)->isSleeping() && blocks < 5000)
    {
        rig.renderBlock();
        ++blocks;
    }
    EXPECT_TRUE(rig.bus(0)->isSleeping());
    // Sleep comes only once the displayed level has fallen to the awake threshold or below.
    EXPECT_LE(rig.bus(0)->meterValue, EffectBus::kMeterAwakeLevel);
}

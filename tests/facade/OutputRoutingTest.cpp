// Several stereo outputs through the facade: key 60 plays a group routed straight to output 2, key 62 a
// group routed into an effect bus that feeds output 3; both play a constant sample (0.25 on each side
// of a full-velocity note). The host says which outputs it listens to; what is routed to one it does not
// listen to plays into the instrument's "Output", and the scripts hear of every change.

#include "audio/VoiceFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VoiceFixture;

namespace
{
constexpr int kDirectKey = 60; // group "Direct", Output 2
constexpr int kBusKey = 62;    // group "Via bus", Output -1: the bus "Stem", Output 3
constexpr int kOutputs = 3;
constexpr long long kLength = 4800;
constexpr long long kProbe = 2400;

std::string threeOutputs(const std::string& instrumentRows = "", const std::string& script = "")
{
    auto group = [](const char* name, int key, int output) {
        return std::string("{'Module':'Group','Name':'") + name + "','Quality':'Hermite','Output':" + std::to_string(output)
               + ",'Zones':[{'Module':'Zone','Sample':'<" + dcSample() + "','Root Key':" + std::to_string(key)
               + ",'Low Key':" + std::to_string(key) + ",'High Key':" + std::to_string(key) + ",'Loop':'On','Loop Start':"
               + std::to_string(kLoopStart) + ",'Loop End':" + std::to_string(kLoopEnd) + "}]}";
    };
    return "{ 'Module':'Instrument'" + instrumentRows + ", 'Groups':[" + group("Direct", kDirectKey, 2) + ","
           + group("Via bus", kBusKey, -1) + "], 'Voice Groups':[{'Module':'VoiceGroup'}],"
           + " 'FX Busses':[{'Module':'EffectBus','Name':'Stem','Output':3}],"
           + " 'Scripts':[{'Module':'Script','Script':'" + script + "'}] }";
}

// The output (1-based) whose left channel holds the note's level at kProbe, 0 when none does or more
// than one does.
int outputHeard(TestEngine& engine, int key)
{
    const long long start = engine.position();
    engine.run(kLength, {{start, 0x90, static_cast<unsigned char>(key), 127},
                         {start + kLength - 1, 0x80, static_cast<unsigned char>(key), 0}});
    int heard = 0;
    for (int o = 0; o < kOutputs; ++o)
    {
        const float level = engine.out(o, 0)[static_cast<size_t>(start + kProbe)];
        if (std::fabs(level - kUnitLevel) < 1e-4f)
            heard = heard == 0 ? o + 1 : -1;
        else if (level != 0.0f)
            return 0;
    }
    engine.run(2400);
    return heard < 0 ? 0 : heard;
}
} // namespace

TEST(OutputRouting, WhatTheHostDoesNotListenToPlaysIntoTheInstrumentsOutput)
{
    struct Case
    {
        const char* name;
        uint32_t listened; // bit i: output i + 1
        const char* instrumentRows;
        int direct, viaBus; // the output each key is heard on
    };
    const Case cases[] = {
        {"all listened to", 0b111, "", 2, 3},
        {"only the main output", 0b001, "", 1, 1},
        {"outputs 1 and 2", 0b011, "", 2, 1},
        {"outputs 1 and 3", 0b101, "", 1, 3},
        {"the instrument's Output is 3", 0b101, ",'Output':3", 3, 3},
        {"the instrument's Output is not listened to either", 0b011, ",'Output':3", 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestEngine engine(threeOutputs(c.instrumentRows));
        ASSERT_TRUE(engine.loaded());
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine));
        engine.useOutputs(kOutputs);
        EXPECT_EQ(engine.engine().getConnectedOutputs(), ~0u) << "new outputs are all listened to";
        engine.engine().setConnectedOutputs(c.listened);
        EXPECT_EQ(outputHeard(engine, kDirectKey), c.direct) << "the group routed to output 2";
        EXPECT_EQ(outputHeard(engine, kBusKey), c.viaBus) << "the bus routed to output 3";
    }
}

TEST(OutputRouting, ActiveOutputsTellWhichOutputsTheBlockReached)
{
    TestEngine engine(threeOutputs());
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.useOutputs(kOutputs);
    engine.run(kProbe, {{0, 0x90, kDirectKey, 127}});
    EXPECT_EQ(engine.engine().getActiveOutputs(), 0b010u) << "only output 2 holds audio";
    engine.run(kProbe, {{kProbe, 0x90, kBusKey, 127}});
    EXPECT_EQ(engine.engine().getActiveOutputs(), 0b110u);
    engine.engine().setConnectedOutputs(0b001);
    engine.run(64);
    EXPECT_EQ(engine.engine().getActiveOutputs(), 0b001u) << "both sounds moved to the main output";
}

// A script follows the outputs in "on io_changed": it starts out knowing of output 1 alone and hears of
// each output the host starts or stops listening to, once.
TEST(OutputRouting, ScriptsHearOfEveryOutputTheHostStartsOrStopsListeningTo)
{
    const std::string script = "on io_changed\\n  message(\"io \" & $BUS_INDEX & \" \" & $BUS_CONNECTED)\\nend on\\n";
    TestEngine engine(threeOutputs("", script));
    ASSERT_TRUE(engine.loaded());
    auto messages = [&] {
        std::vector<std::string> texts;
        for (const std::string& line : engine.linesOf("msg"))
            texts.push_back(line.substr(line.find("msg ") + 4));
        engine.clearLines();
        return texts;
    };
    engine.run(256);
    EXPECT_TRUE(messages().empty()) << "one output, as the script takes for granted";
    engine.useOutputs(kOutputs);
    engine.engine().setConnectedOutputs(0b011);
    engine.run(256);
    EXPECT_EQ(messages(), (std::vector<std::string>{"io 2 1"}));
    engine.engine().setConnectedOutputs(0b101);
    engine.run(256);
    EXPECT_EQ(messages(), (std::vector<std::string>{"io 2 0", "io 3 1"}));
    engine.run(256);
    EXPECT_TRUE(messages().empty()) << "nothing new";
    engine.useOutputs(1);
    engine.run(256);
    EXPECT_EQ(messages(), (std::vector<std::string>{"io 3 0"}));
}

// What a host or an editor asks the facade about a running instrument: the voices sounding (the
// instrument's and each group's "Voices" counters), the keyboard display state scripts write, the
// waveform overview of a zone's sample, and whether sample data is still loading. The fixture is one
// group of one zone (keys 0..127) on a 16-bit mono file written by the test: a full-scale square of 400
// frames a period, whose first half is at +0.5 and second half at -0.25.

#include "audio/SampleFileBytes.h"
#include "TestEngine.h"
#include "effects/EffectRig.h"

#include "audio/Overview.h"
#include "audio/SamplePool.h"
#include "scripting/KeyboardState.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/VoiceGroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace SampleFileBytes;

constexpr int kFrames = 24000; // held in memory whole (the resident part is half a second)
constexpr int kHalfPeriod = 200;

std::string writeSquare()
{
    static const std::string path = [] {
        Writer w = little();
        for (int k = 0; k < kFrames; ++k)
            w.u16(static_cast<uint16_t>(static_cast<int16_t>((k / kHalfPeriod) % 2 == 0 ? 16384 : -8192)));
        Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", w.bytes)});
        fs::path file = fs::temp_directory_path() / ("qe-queries-" + std::to_string(::getpid()) + ".wav");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }();
    return path;
}

std::string instrument(const std::string& script = "")
{
    std::string scripts = script.empty() ? "" : ",'Scripts':[{'Module':'Script','Script':'" + script + "'}]";
    return "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone','Sample':'<" + writeSquare()
           + "','Low Key':0,'High Key':127}]},{'Module':'Group','Zones':[{'Module':'Zone','Sample':'<" + writeSquare()
           + "','Low Key':100,'High Key':100}]}], 'Voice Groups':[{'Module':'VoiceGroup'}]" + scripts + " }";
}

TestEngine::Midi on(long long at, int key) { return {at, 0x90, static_cast<unsigned char>(key), 100}; }
TestEngine::Midi off(long long at, int key) { return {at, 0x80, static_cast<unsigned char>(key), 0}; }
} // namespace

TEST(FacadeQueries, PolyphonyAndGroupVoicesFollowAllocationAndFreeing)
{
    TestEngine engine(instrument());
    ASSERT_TRUE(engine.loaded());
    Instrument* inst = engine.instrument();
    EXPECT_EQ(engine.engine().getCurrentPolyphony(), 0);
    engine.run(64, {on(0, 60), on(0, 64), on(0, 100)});
    EXPECT_EQ(engine.engine().getCurrentPolyphony(), 4) << "three keys, key 100 in both groups";
    EXPECT_EQ(inst->getGroup(0)->getInt(Group::kVoices), 3) << "the group counts on allocation";
    EXPECT_EQ(inst->getGroup(1)->getInt(Group::kVoices), 1);
    EXPECT_EQ(inst->getChild(Instrument::kVoiceGroups, 0)->getInt(VoiceGroup::kVoices), 4);
    // The file ends after half a second: every voice finishes and is counted out.
    engine.run(48000, {off(64, 60), off(64, 64), off(64, 100)});
    EXPECT_EQ(engine.engine().getCurrentPolyphony(), 0);
    EXPECT_EQ(inst->getGroup(0)->getInt(Group::kVoices), 0);
    EXPECT_EQ(inst->getGroup(1)->getInt(Group::kVoices), 0);
}

TEST(FacadeQueries, KeyboardStateIsTheOneScriptsWrite)
{
    TestEngine engine(instrument("on init\\nset_key_color(62, KEY_COLOR_RED)\\nend on"));
    ASSERT_TRUE(engine.loaded());
    KeyboardState* keys = engine.engine().getKeyboardState();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys, &engine.instrument()->getKeyboardState());
    EXPECT_NE(keys->display[62], KeyboardState::kDefaultDisplay) << "the script's colour is visible";
    EXPECT_EQ(keys->display[61], KeyboardState::kDefaultDisplay);
}

TEST(FacadeQueries, WaveformOverviewOfAZonesSample)
{
    TestEngine engine(instrument());
    ASSERT_TRUE(engine.loaded());
    ASSERT_FALSE(engine.engine().getLoadingStatus()) << "set up means loaded";
    const int zone = 0 * 1000000 + 0 + 1; // group 0, zone 0
    const int width = 60;                 // one point per 400 frames: a whole period each

    std::vector<unsigned char> out(static_cast<size_t>(Overview::sizeInBytes(width)), 0xEE);
    ASSERT_TRUE(engine.engine().getWaveformOverview(out.data(), width, zone, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(out[0], 1);
    for (int p = 0; p < width; ++p)
    {
        // Min -0.25 and max +0.5 at gain 1: floor(v * 128 + 128.5).
        EXPECT_EQ(out[3 + 2 * p], 96) << "minimum of point " << p;
        EXPECT_EQ(out[4 + 2 * p], 192) << "maximum of point " << p;
    }

    // The first half-period alone: every point holds +0.5 only; gain 1.5 scales it.
    std::vector<unsigned char> part(static_cast<size_t>(Overview::sizeInBytes(10)), 0);
    const float to = static_cast<float>(kHalfPeriod) / kFrames;
    ASSERT_TRUE(engine.engine().getWaveformOverview(part.data(), 10, zone, 0.0f, to, 1.5f));
    for (int p = 0; p < 10; ++p)
        EXPECT_EQ(part[3 + 2 * p], 224) << "0.75 at point " << p;

    struct Refusal
    {
        const char* what;
        int width, zone;
        float from, to;
    } refusals[] = {
        {"an empty range", 10, zone, 0.5f, 0.5f},
        {"a reversed range", 10, zone, 0.6f, 0.5f},
        {"fewer frames than points", 10, zone, 0.0f, 5.0f / kFrames},
        {"an unknown zone", 10, 7 * 1000000 + 1, 0.0f, 1.0f},
        {"a zone number past the group's zones", 10, 2, 0.0f, 1.0f},
    };
    for (const Refusal& r : refusals)
        EXPECT_FALSE(engine.engine().getWaveformOverview(part.data(), r.width, r.zone, r.from, r.to, 1.0f)) << r.what;
}

// A script's waveform control shows a zone; when the zone goes (its group removed while audio runs),
// the control forgets it instead of reading a destroyed zone.
TEST(FacadeQueries, WaveformControlLetsGoOfARemovedZone)
{
    TestEngine engine(instrument("on init\\ndeclare ui_waveform $wave(1, 1)\\nattach_zone($wave, 1, 0)\\nend on\\n"
                                 "on note\\nmessage(get_sample_length($wave))\\nend on"));
    ASSERT_TRUE(engine.loaded());
    engine.run(64, {on(0, 60)});
    ASSERT_EQ(engine.linesOf("msg").size(), 1u);
    EXPECT_NE(engine.linesOf("msg")[0].find("msg 500000"), std::string::npos) << "half a second, in microseconds";

    Module* none = nullptr;
    ASSERT_TRUE(engine.instrument()->set("Groups/0", Param::ModuleType, ParamValue{&none, 0}, false));
    engine.clearLines();
    engine.run(64, {on(engine.position(), 61)});
    ASSERT_EQ(engine.linesOf("msg").size(), 1u);
    EXPECT_NE(engine.linesOf("msg")[0].find("msg 0"), std::string::npos) << engine.linesOf("msg")[0];
}

// Samples whose zones go while the disk thread is reading their preload: the reads finish (or are
// cancelled) before the samples are destroyed. Run under a sanitizer this catches a sample freed under
// the disk thread; here it checks that the engine goes on and loads nothing more for removed zones.
TEST(FacadeQueries, ZonesRemovedWhileTheirSamplesLoad)
{
    for (int round = 0; round < 20; ++round)
    {
        std::string text = "{ 'Module':'Instrument', 'Groups':[";
        for (int g = 0; g < 12; ++g)
        {
            const fs::path copy = fs::temp_directory_path() / ("qe-queries-" + std::to_string(::getpid()) + "-" + std::to_string(g) + ".wav");
            if (!fs::exists(copy))
                fs::copy_file(writeSquare(), copy);
            text += std::string(g > 0 ? "," : "") + "{'Module':'Group','Zones':[{'Module':'Zone','Sample':'<" + copy.string()
                    + "','Low Key':0,'High Key':127}]}";
        }
        text += "], 'Voice Groups':[{'Module':'VoiceGroup'}] }";
        TestEngine engine(text);
        ASSERT_TRUE(engine.loaded());
        // A longer resident part: the preload thread queues new regions and the disk thread reads them.
        engine.engine().setStreambufferSizeSeconds(0.05 + 0.01 * round);
        engine.engine().startStreamingSampleData(false);
        Module* none = nullptr;
        for (int g = 11; g >= 0; --g)
            ASSERT_TRUE(engine.instrument()->set(("Groups/" + std::to_string(g)).c_str(), Param::ModuleType, ParamValue{&none, 0}, false));
        engine.engine().startStreamingSampleData(true);
        EXPECT_FALSE(engine.engine().getLoadingStatus());
        EXPECT_EQ(engine.engine().getSamplePool()->getNumSamples(), 0);
        engine.run(256, {on(engine.position(), 60)});
        EXPECT_EQ(engine.engine().getCurrentPolyphony(), 0);
    }
}

// A batch of structural writes that keeps the render lock (keepLock on every write but the last)
// stops the voices at its first write and initialises audio once, when it ends.
TEST(FacadeQueries, StructuralBatchInitialisesAudioOnce)
{
    TestEngine engine("{ 'Module':'Instrument', 'Groups':[{'Module':'Group'}], 'FX Busses':[{'Module':'EffectBus'}],"
                      " 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    ASSERT_TRUE(engine.loaded());
    Instrument* inst = engine.instrument();
    auto* probe = EffectTestRig::appendEffect<EffectTestRig::ProbeEffect>(inst->getFXBus(0));
    inst->initAudio(engine.engine().getContext());
    const int before = probe->inits;
    const char* group = "{ 'Module':'Group' }";
    for (int i = 1; i <= 4; ++i)
    {
        const std::string path = "Groups/" + std::to_string(i);
        ASSERT_TRUE(inst->set(path.c_str(), Param::String, ParamValue{&group, 0}, /*keepLock=*/i < 4));
        EXPECT_EQ(inst->holdsRenderLock(), i < 4) << "write " << i;
        EXPECT_EQ(probe->inits, before + (i < 4 ? 0 : 1)) << "write " << i;
    }
    EXPECT_EQ(inst->getNumGroups(), 5);
    // A single structural write initialises at once.
    ASSERT_TRUE(inst->set("Groups/5", Param::String, ParamValue{&group, 0}, false));
    EXPECT_EQ(probe->inits, before + 2);
}

// Reset All Controllers resets the channel's own table as well as the instrument-wide one.
TEST(FacadeQueries, ResetAllControllersResetsTheChannelTable)
{
    TestEngine engine(instrument());
    ASSERT_TRUE(engine.loaded());
    Instrument* inst = engine.instrument();
    engine.run(64, {{0, 0xB1, 1, 100}, {0, 0xB1, 11, 20}});
    EXPECT_DOUBLE_EQ(inst->getControllerValue(1, 1), 100.0 / 127.0);
    engine.run(64, {{engine.position(), 0xB1, 121, 0}});
    EXPECT_DOUBLE_EQ(inst->getControllerValue(1, 1), 0.0) << "modulation wheel of channel 2";
    EXPECT_DOUBLE_EQ(inst->getControllerValue(11, 1), 1.0) << "expression of channel 2 back at full";
    EXPECT_DOUBLE_EQ(inst->getControllerValue(1), 0.0);
}

// Voices playing real sample files through the engine facade: levels and pan law, exact frames at unity
// rate in every quality that allows it, streaming across preload regions, reverse play and the end of
// the voice.

#include "SampleFileBytes.h"
#include "TestEngine.h"

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/VoicePool.h"
#include "state/Group.h"
#include "state/Zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace SampleFileBytes;

constexpr int kFrames = 60000; // 1.25 s at 48 kHz: longer than the half second kept resident

// Frame k holds a value that never repeats nearby, so a misplaced frame shows.
int16_t frameValue(int k)
{
    return static_cast<int16_t>(((k * 37) % 2000) * 10 - 10000);
}

std::string writeRamp()
{
    static const std::string path = [] {
        Writer w = little();
        for (int k = 0; k < kFrames; ++k)
            w.u16(static_cast<uint16_t>(frameValue(k)));
        Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", w.bytes)});
        fs::path file = fs::temp_directory_path() / ("qe-voice-" + std::to_string(::getpid()) + ".wav");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }();
    return path;
}

std::string instrument(const std::string& group, const std::string& zone)
{
    return "{ 'Module':'Instrument', 'Groups':[{'Module':'Group'" + group + ",'Zones':[{'Module':'Zone','Sample':'<"
           + writeRamp() + "'" + zone + "}]}], 'Voice Groups':[{'Module':'VoiceGroup'}] }";
}

// Whether the sample's regions are loaded: the engine has read them by the time it is set up.
bool waitForPreload(TestEngine& engine)
{
    Sample* sample = engine.instrument()->getGroup(0)->getZone(0)->getSample();
    return sample != nullptr && sample->regions.load() != nullptr && sample->regions.load()->isReady()
           && sample->status.load() == Sample::Loaded && !engine.engine().getLoadingStatus();
}

long long firstSound(const std::vector<float>& out)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            return static_cast<long long>(i);
    return -1;
}
} // namespace

TEST(VoiceRender, UnityRateGivesTheFramesThemselvesAtHalfGainPerSide)
{
    // lag: frames between the note and the sample's first frame. Every quality starts from the silent
    // carried frame; a kernel that looks ahead (its history prefilled at note-on) delivers the first
    // frame that many frames later.
    struct Case
    {
        const char* quality;
        int block;
        int lag;
    } cases[] = {{"Eco", 64, 0}, {"Lagrange", 64, 1}, {"Hermite", 64, 1}, {"Sinc 8", 32, 1}, {"Vintage", 64, 1}, {"Hermite", 32, 1}};
    for (const Case& c : cases)
    {
        TestEngine engine(instrument(std::string(",'Quality':'") + c.quality + "'", ""), 48000.0f, c.block);
        ASSERT_TRUE(engine.loaded());
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine)) << c.quality;
        engine.run(kFrames + 4000, {{100, 0x90, 60, 127}});

        long long start = firstSound(engine.outLeft);
        ASSERT_EQ(start, 100 + c.lag) << c.quality << ": the first frame arrives " << c.lag << " frame(s) after the note";
        // The kernels look a frame or more ahead, so the very last frames of a zone do not sound.
        int wrong = 0;
        for (int k = 0; k < kFrames - 4 && wrong < 5; ++k)
        {
            const float expected = 0.5f * frameValue(k) / 32768.0f;
            const size_t at = static_cast<size_t>(start + k);
            if (std::fabs(engine.outLeft[at] - expected) > 2e-6f || std::fabs(engine.outRight[at] - expected) > 2e-6f)
            {
                ADD_FAILURE() << c.quality << " block " << c.block << ": frame " << k << " gives " << engine.outLeft[at]
                              << ", expected " << expected;
                ++wrong;
            }
        }
        EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0) << c.quality << ": the voice ends with its sample";
        const size_t after = static_cast<size_t>(start + kFrames + 8);
        EXPECT_EQ(engine.outLeft[after], 0.0f) << c.quality;
    }
}

TEST(VoiceRender, PanLawAndKeyFades)
{
    struct Case
    {
        std::string group;
        std::string zone;
        int key;
        float left, right; // gain on the sample per side
    } cases[] = {
        {"", "", 60, 0.5f, 0.5f},
        {",'Pan':0", "", 60, 0.70710677f, 0.0f},
        {",'Pan':1", "", 60, 0.0f, 0.70710677f},
        // key 36 with "Low Key Fade" 3 from 36: s(1/4) x 0.7071 before the pan law's 0.7071
        {"", ",'Low Key':36,'Low Key Fade':3,'Root Key':36", 36, 0.25f * 0.5f, 0.25f * 0.5f},
        {"", ",'Low Key':36,'Low Key Fade':3,'Root Key':38", 38, 0.75f * 0.5f, 0.75f * 0.5f},
        {"", ",'Volume':-6.0206", 60, 0.25f, 0.25f},
    };
    for (const Case& c : cases)
    {
        TestEngine engine(instrument(",'Quality':'Hermite'" + c.group, c.zone));
        ASSERT_TRUE(engine.loaded());
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine));
        engine.run(2000, {{0, 0x90, static_cast<unsigned char>(c.key), 127}});
        long long start = -1;
        for (size_t i = 0; i < engine.outLeft.size() && start < 0; ++i)
            if (engine.outLeft[i] != 0.0f || engine.outRight[i] != 0.0f)
                start = static_cast<long long>(i);
        ASSERT_GE(start, 0) << c.group << c.zone;
        // Compare well after the start, where the gains have settled.
        for (int t : {500, 1000, 1500})
        {
            const size_t at = static_cast<size_t>(t);
            const float frame = frameValue(static_cast<int>(t - start)) / 32768.0f;
            const float l = engine.outLeft[at], r = engine.outRight[at];
            EXPECT_NEAR(l, c.left * frame, 2e-5f) << c.group << c.zone << " at " << t;
            EXPECT_NEAR(r, c.right * frame, 2e-5f) << c.group << c.zone << " at " << t;
        }
    }
}

TEST(VoiceRender, ReversedZonePlaysFromEndToStart)
{
    TestEngine engine(instrument(",'Quality':'Hermite'", ",'Reverse':'On','Start':1000,'End':3000"));
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(4000, {{0, 0x90, 60, 127}});
    long long start = firstSound(engine.outLeft);
    ASSERT_GE(start, 0);
    for (int k = 0; k < 1990; k += 97)
    {
        const float expected = 0.5f * frameValue(2999 - k) / 32768.0f;
        EXPECT_NEAR(engine.outLeft[static_cast<size_t>(start + k)], expected, 2e-6f) << k;
    }
    EXPECT_EQ(engine.outLeft[static_cast<size_t>(start + 2010)], 0.0f) << "it ends at Start";
}

TEST(VoiceRender, LoopsRepeatTheirFrames)
{
    struct Case
    {
        std::string group;
        std::string zone;
        int firstFrame; // the frame the voice starts on
        int loopStart, loopEnd;
    } cases[] = {
        {"", ",'Loop':'On','Loop Start':1000,'Loop End':1500", 0, 1000, 1500},
        // "Loop Follows Start" On: a start of 0.5 over a range of 10,000 moves the loop to 5,000.
        {",'Loop Follows Start':'On','Sample Start':0.5", ",'Loop':'On','Loop Start':20000,'Loop End':20600,'Start Mod Range':10000",
         5000, 5000, 5600},
    };
    for (const Case& c : cases)
    {
        TestEngine engine(instrument(",'Quality':'Hermite'" + c.group, c.zone));
        ASSERT_TRUE(engine.loaded());
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine));
        engine.run(6000, {{0, 0x90, 60, 127}});
        // The first frame may itself be silent: then the sound starts one output later.
        const long long start = firstSound(engine.outLeft) - (frameValue(c.firstFrame) == 0 ? 1 : 0);
        ASSERT_GE(start, 0) << c.zone;
        const int loopLength = c.loopEnd - c.loopStart;
        int wrong = 0;
        for (int k = 0; k < 5000 && wrong < 3; ++k)
        {
            int frame = c.firstFrame + k;
            if (frame >= c.loopEnd)
                frame = c.loopStart + (frame - c.loopStart) % loopLength;
            const float expected = 0.5f * frameValue(frame) / 32768.0f;
            const float got = engine.outLeft[static_cast<size_t>(start + k)];
            if (std::fabs(got - expected) > 2e-6f)
            {
                ADD_FAILURE() << c.zone << ": output " << k << " gives " << got << ", frame " << frame << " is " << expected;
                ++wrong;
            }
        }
    }
}

TEST(VoiceRender, StolenVoiceFadesOverTheFadeTime)
{
    TestEngine engine("{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Quality':'Hermite','Zones':[{'Module':'Zone',"
                      "'Sample':'<" + writeRamp() + "'}]}], 'Voice Groups':[{'Module':'VoiceGroup','Max Voices':1,"
                      "'Fade Time':10}] }");
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(3000, {{0, 0x90, 60, 127}, {1024, 0x90, 60, 127}});
    // The second note steals the first, which fades out linearly over 10 ms (480 samples, one step per
    // 64-sample render call) while the new voice starts: two voices sound until the fade ends.
    EXPECT_EQ(engine.engine().getInstrument()->getVoicePool().getNumAllocated(), 1);
    const long long start = firstSound(engine.outLeft);
    // Past the fade, only the new voice is heard: its frames from its own start.
    const long long second = 1024 + start;
    for (int k : {700, 900, 1500})
    {
        const float expected = 0.5f * frameValue(k) / 32768.0f;
        EXPECT_NEAR(engine.outLeft[static_cast<size_t>(second + k)], expected, 2e-6f) << k;
    }
    // During the fade the old voice still adds to the new one.
    const float duringFade = engine.outLeft[static_cast<size_t>(second + 100)];
    const float newAlone = 0.5f * frameValue(100) / 32768.0f;
    EXPECT_GT(std::fabs(duringFade - newAlone), 1e-4f);
}

TEST(VoiceRender, TimedNotesRunOutInSourceFrames)
{
    // fade_out_after(0.5 s) on a 48 kHz sample played at an engine rate of 44.1 kHz: 24,000 source
    // frames go by in 22,050 output samples; then the note is released and fades over 10 ms.
    std::string text = instrument(",'Quality':'Hermite'", "");
    text.replace(text.rfind(" }"), 2, ", 'Scripts':[{'Module':'Script','Script':\"on note\\nfade_out_after($EVENT_ID, 500000, -1)\\nend on\"}] }");
    TestEngine engine(text, 44100.0f);
    ASSERT_TRUE(engine.loaded());
    engine.engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(engine));
    engine.run(30000, {{0, 0x90, 60, 127}});
    auto loudest = [&](long long from, long long to) {
        float peak = 0;
        for (long long i = from; i < to; ++i)
            peak = std::max(peak, std::fabs(engine.outLeft[static_cast<size_t>(i)]));
        return peak;
    };
    EXPECT_GT(loudest(21800, 21990), 0.05f) << "still playing just before the time runs out";
    EXPECT_EQ(loudest(22050 + 441 + 128, 30000), 0.0f) << "silent once the release fade is over";
    EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0);
}

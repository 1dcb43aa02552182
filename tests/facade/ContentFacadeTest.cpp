// Instruments played from a content file made by qe pack: plain samples (whole, or split into a start
// portion and the rest), samples in the content codec, preload data shared between two engines, and
// damaged content files.

#include "audio/SampleFileBytes.h"
#include "TestEngine.h"
#include "audio/Overview.h"

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "state/Group.h"
#include "state/Zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace SampleFileBytes;

// Both counts also fix the render length in play: 60000 + 70001 + 8000 = 138001 samples, enough
// for the mono note, the stereo note that starts after it, and a tail.
constexpr int kMonoFrames = 60000;   // more than the half second kept resident at 48 kHz
constexpr int kStereoFrames = 70001; // not a whole number of codec blocks

// A repeating ramp of 16-bit values. (k * 37) % 2000 lies in 0..1999, so the result runs from
// -10000 to 9990; for k = 1 it is 370 - 10000 = -9630. Nothing is random, so the reference and the
// packed copies can be compared sample for sample.
int16_t monoValue(int k)
{
    return static_cast<int16_t>(((k * 37) % 2000) * 10 - 10000);
}

// The noise term keeps the top 12 bits of a 32-bit product, 0..4095. Every 4096th frame (k = 0,
// 4096, ...) is pulled down by 4194304. The bounds, 3000000 + 4095 * 300 = 4228500 and -3000000 -
// 4194304 = -7194304, stay inside the signed 24-bit range, so keeping only the low three bytes
// loses nothing.
int32_t stereoValue(int k, int channel)
{
    // A decaying noisy tone: deltas of every size, so the codec has both coded and raw blocks.
    const uint32_t noise = static_cast<uint32_t>(k * 2654435761u + channel * 40503u) >> 20;
    const double envelope = std::exp(-k / 20000.0);
    return static_cast<int32_t>(envelope * (3000000.0 * std::sin(k * 0.01 * (channel + 1)) + (noise * 300.0)))
           - (k % 4096 == 0 ? 8388608 / 2 : 0);
}

// Parent folders are created first, so callers can write into fresh subfolders such as sounds/ and
// instruments/. The temporary stream is flushed and closed when the statement ends.
void writeFile(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// Zone 0 holds the mono sample on key 60 alone, and zone 1 holds the stereo sample on key 62 with
// root key 62. The tests rely on this order when they ask for getZone(0) and getZone(1).
std::string zones(const std::string& mono, const std::string& stereo)
{
    return "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':["
           "{'Module':'Zone','Sample':'" + mono + "','Low Key':60,'High Key':60},"
           "{'Module':'Zone','Sample':'" + stereo + "','Low Key':62,'High Key':62,'Root Key':62}]}],"
           " 'Voice Groups':[{'Module':'VoiceGroup'}] }";
}

// All tests share one folder of source files, written once per suite; each test packs that folder
// into its own content file there.
class ContentFacade : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps two runs of the suite on one machine apart, and remove_all clears
        // anything left by an earlier run with the same id.
        folder = fs::temp_directory_path() / ("qe-content-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        Writer mono = little();
        for (int k = 0; k < kMonoFrames; ++k)
            mono.u16(static_cast<uint16_t>(monoValue(k)));
        // The data chunk holds kMonoFrames 16-bit values, one per frame, made by monoValue.
        writeFile(folder / "sounds/Ramp.wav", wav({fmt(1, 1, 48000, 16), riffChunk("data", mono.bytes)}));
        Writer stereo = little();
        for (int k = 0; k < kStereoFrames; ++k)
            for (int c = 0; c < 2; ++c)
            {
                // Frames are interleaved, channel 0 then 1, and each value keeps its low three
                // bytes, lowest first: 70001 * 2 * 3 = 420006 data bytes.
                const uint32_t v = static_cast<uint32_t>(stereoValue(k, c));
                stereo.u8(v & 0xff);
                stereo.u8((v >> 8) & 0xff);
                stereo.u8((v >> 16) & 0xff);
            }
        writeFile(folder / "sounds/Tone.wav", wav({fmt(1, 2, 48000, 24), riffChunk("data", stereo.bytes)}));
        // The kit names its samples by paths relative to the folder; userFileInstrument gives the
        // same kit with absolute paths.
        const std::string text = zones("sounds/Ramp.wav", "sounds/Tone.wav");
        writeFile(folder / "instruments/kit.txt", Bytes(text.begin(), text.end()));
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    // Packs the folder with the given options; returns the content file's path.
    static std::string pack(const std::string& name, const std::string& options)
    {
        const fs::path out = folder / name;
        // Both paths are quoted for the shell, and the tool's output is discarded. The check is
        // EXPECT, so the path is returned even when packing failed, and the caller's loaded()
        // assertion then reports it.
        const std::string command = std::string(QE_TOOL_PATH) + " pack '" + folder.string() + "' -o '" + out.string()
                                    + "' " + options + " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out.string();
    }

    static std::string userFileInstrument()
    {
        // The same two zones, with each sample named by '<' and its absolute path, so these
        // engines read the WAV files themselves; they give the reference output.
        return zones("<" + (folder / "sounds/Ramp.wav").string(), "<" + (folder / "sounds/Tone.wav").string());
    }

    // Whether the zones' samples are resident: the engine has read them by the time it is set up.
    static bool waitForPreload(TestEngine& engine, int zoneCount = 2)
    {
        // The state is checked once, without retrying. It is false while the engine reports
        // loading; after that each zone is checked in turn, stopping at the first one without a
        // loaded sample whose regions buffer is ready.
        bool ready = !engine.engine().getLoadingStatus();
        for (int z = 0; z < zoneCount && ready; ++z)
        {
            Sample* sample = engine.instrument()->getGroup(0)->getZone(z)->getSample();
            ready = sample != nullptr && sample->status.load() == Sample::Loaded && sample->regions.load() != nullptr
                    && sample->regions.load()->isReady();
        }
        return ready;
    }

    // Both zones played one after the other, offline.
    static void play(TestEngine& engine)
    {
        // Offline mode is switched on before the preload check and the render.
        engine.engine().setOfflineRenderingMode(true);
        ASSERT_TRUE(waitForPreload(engine));
        // Note-on messages (status 0x90): key 60 at velocity 100 at 100, then key 62 at velocity
        // 127 at kMonoFrames + 2000 = 62000, after the 60000-frame mono sample has run out.
        engine.run(kMonoFrames + kStereoFrames + 8000,
                   {{100, 0x90, 60, 100}, {kMonoFrames + 2000, 0x90, 62, 127}});
    }

    static fs::path folder;
};

fs::path ContentFacade::folder;

TEST_F(ContentFacade, ContentSamplesSoundExactlyLikeTheirFiles)
{
    TestEngine reference(userFileInstrument());
    ASSERT_TRUE(reference.loaded());
    play(reference);

    struct Case
    {
        const char* file;
        const char* options;
    } cases[] = {{"plain.blob", ""}, {"split.blob", "--start-ms 100"}, {"codec.blob", "--codec --overview 256"}};
    for (const Case& c : cases)
    {
        TestEngine engine(TestEngine::ContentFile{pack(c.file, c.options), "kit"});
        ASSERT_TRUE(engine.loaded()) << c.file;
        for (int z = 0; z < 2; ++z)
        {
            Zone* zone = engine.instrument()->getGroup(0)->getZone(z);
            EXPECT_EQ(zone->getInt(Zone::kStatus), Sample::Loaded) << c.file;
            // End and length must equal the file's frame count in every storage form. 70001 is not
            // a whole number of codec blocks, so the codec case must stop at the right frame.
            EXPECT_EQ(zone->getInt(Zone::kEnd), z == 0 ? kMonoFrames : kStereoFrames) << c.file;
            EXPECT_EQ(zone->getInt(Zone::kLength), z == 0 ? kMonoFrames : kStereoFrames) << c.file;
        }
        play(engine);
        // Output is compared for exact equality, not within a tolerance: a packed sample must give
        // the very values its file gives.
        ASSERT_EQ(engine.outLeft.size(), reference.outLeft.size());
        int wrong = 0;
        // At most five differing samples are reported per case, so a wholly wrong render does not
        // flood the log.
        for (size_t i = 0; i < engine.outLeft.size() && wrong < 5; ++i)
            if (engine.outLeft[i] != reference.outLeft[i] || engine.outRight[i] != reference.outRight[i])
            {
                ADD_FAILURE() << c.file << ": sample " << i << " gives " << engine.outLeft[i] << "/" << engine.outRight[i]
                              << ", the file gives " << reference.outLeft[i] << "/" << reference.outRight[i];
                ++wrong;
            }
    }
    Sample* withOverview = nullptr;
    {
        // Reopens the codec file packed in the loop above, the only case that asked for an
        // overview.
        TestEngine engine(TestEngine::ContentFile{(folder / "codec.blob").string(), "kit"});
        withOverview = engine.instrument()->getGroup(0)->getZone(1)->getSample();
        ASSERT_NE(withOverview, nullptr);
        // The overview qe pack computed over the file's values (256 points, normalised) arrives with the
        // sample byte for byte. (How an overview is computed is the overview tests' business.)
        std::vector<uint8_t> fileValues;
        // The same interleaved 24-bit bytes that SetUpTestSuite wrote into Tone.wav.
        for (int k = 0; k < kStereoFrames; ++k)
            for (int c = 0; c < 2; ++c)
            {
                const uint32_t v = static_cast<uint32_t>(stereoValue(k, c));
                fileValues.push_back(v & 0xff);
                fileValues.push_back((v >> 8) & 0xff);
                fileValues.push_back((v >> 16) & 0xff);
            }
        int points = 256;
        std::vector<uint8_t> expected(static_cast<size_t>(Overview::sizeInBytes(points)) + 4);
        // Both channels' values go in together, 2 * 70001 of them at 24 bits, and the result is
        // cut to 256 bytes before comparing.
        Overview::calculate(fileValues.data(), 2 * kStereoFrames, 24, points, 0.0f, expected.data());
        expected.resize(static_cast<size_t>(points));
        EXPECT_EQ(withOverview->overview, expected) << "the packed overview arrives with the sample";
    }
}

TEST_F(ContentFacade, TwoEnginesOnOneContentFileShareTheirPreloadData)
{
    const std::string file = pack("shared.blob", "--codec");
    // Held by pointer so it can be destroyed mid-test while the second engine lives on.
    auto first = std::make_unique<TestEngine>(TestEngine::ContentFile{file, "kit"});
    ASSERT_TRUE(first->loaded());
    first->engine().setOfflineRenderingMode(true);
    ASSERT_TRUE(waitForPreload(*first));
    TestEngine second(TestEngine::ContentFile{file, "kit"});
    ASSERT_TRUE(second.loaded());
    second.engine().setOfflineRenderingMode(true);
    // Both engines must have finished preloading before their buffers are compared.
    ASSERT_TRUE(waitForPreload(second));

    for (int z = 0; z < 2; ++z)
    {
        StreamBuffer* mine = first->instrument()->getGroup(0)->getZone(z)->getSample()->regions.load();
        StreamBuffer* theirs = second.instrument()->getGroup(0)->getZone(z)->getSample()->regions.load();
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(theirs, nullptr);
        // Both engines hold the same data pointer, and the second one marks its buffer as
        // borrowed.
        EXPECT_EQ(mine->data, theirs->data) << "zone " << z << ": one copy of the frames for both engines";
        EXPECT_TRUE(theirs->borrowed);
    }

    // The data outlives the engine that read it.
    first.reset();
    TestEngine reference(userFileInstrument());
    play(reference);
    // Played after the first engine is gone, the second must still match the file reference
    // exactly.
    play(second);
    EXPECT_EQ(second.outLeft, reference.outLeft);
    EXPECT_EQ(second.outRight, reference.outRight);
}

TEST_F(ContentFacade, DamagedContentFiles)
{
    const std::string good = pack("damaged.blob", "");
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The second sample record's channel count becomes 0: that sample stays silent, the other plays.
    const size_t tocLength = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8
                             | static_cast<uint8_t>(bytes[6]) << 16 | static_cast<size_t>(static_cast<uint8_t>(bytes[7])) << 24;
    // Bytes 4..7 hold the length of the table of contents, lowest byte first, and the table starts
    // at byte 8.
    const std::string toc = bytes.substr(8, tocLength);
    const size_t key = toc.find("\"sample_index\"");
    ASSERT_NE(key, std::string::npos);
    const size_t at = toc.find("\"at_byte\"", key);
    // stoull reads the number after the colon and stops at the first non-digit. Adding the 8-byte
    // header and the table length turns at_byte into a position in the file.
    const size_t indexAt = std::stoull(toc.substr(toc.find(':', at) + 1)) + 8 + tocLength;
    bytes[indexAt + 304 + 48] = 0;
    bytes[indexAt + 304 + 49] = 0;
    const fs::path damaged = folder / "damaged-record.blob";
    writeFile(damaged, Bytes(bytes.begin(), bytes.end()));
    {
        TestEngine engine(TestEngine::ContentFile{damaged.string(), "kit"});
        ASSERT_TRUE(engine.loaded());
        EXPECT_EQ(engine.instrument()->getGroup(0)->getZone(0)->getInt(Zone::kStatus), Sample::Loaded);
        // The record is kept, but its zone reports NotFound.
        EXPECT_EQ(engine.instrument()->getGroup(0)->getZone(1)->getInt(Zone::kStatus), Sample::NotFound);
        engine.engine().setOfflineRenderingMode(true);
        // Only zone 0 is waited for, since zone 1 has no sample to preload.
        ASSERT_TRUE(waitForPreload(engine, 1));
        // Key 62 plays the damaged zone.
        engine.run(4000, {{100, 0x90, 62, 127}});
        EXPECT_EQ(*std::max_element(engine.outLeft.begin(), engine.outLeft.end()), 0.0f) << "the damaged sample is silent";
        engine.run(4000, {{4100, 0x90, 60, 100}});
        EXPECT_NE(*std::max_element(engine.outLeft.begin(), engine.outLeft.end()), 0.0f) << "the other one plays";
    }

    // Not a content file at all, a truncated one, and a missing one: nothing loads.
    writeFile(folder / "garbage.blob", Bytes(1000, 0x41));
    // The first 100 bytes of a content file.
    writeFile(folder / "truncated.blob", Bytes(bytes.begin(), bytes.begin() + 100));
    // missing.blob is never written.
    for (const char* name : {"garbage.blob", "truncated.blob", "missing.blob"})
    {
        TestEngine engine(TestEngine::ContentFile{(folder / name).string(), "kit"});
        EXPECT_FALSE(engine.loaded()) << name;
        EXPECT_TRUE(engine.engine().getInstrumentNames().empty()) << name;
    }
}
} // namespace

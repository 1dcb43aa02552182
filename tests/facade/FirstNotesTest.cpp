// Notes played in real time right after an instrument loaded, while its sample data is still being read
// from a slow disk: a note whose first region is not in yet waits for it, silently, and the disk thread
// reads that region before the other waiting ones, so the note sounds long before the whole preload is
// in. A note released before it sounded, and one whose region does not come in time, stay silent and
// give their voice back.

#include "ContentFileWriter.h"
#include "QEPub.h"
#include "platform/MemoryBlobAccess.h"
#include "state/DebugText.h"
#include "audio/Sample.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kSamples = 40;
constexpr int kFirstKey = 36;
constexpr int kFrames = 4800;
constexpr int kBlock = 64;

// Every read of sample data waits the given time, as a slow disk would.
class SlowBlob : public QuarnEngine::MemoryBlobAccess
{
public:
    SlowBlob(std::vector<uint8_t> bytes, std::shared_ptr<std::atomic<int>> delayMicros)
        : MemoryBlobAccess(std::move(bytes)), delay(std::move(delayMicros))
    {
    }
    bool readBlob(void* destination, unsigned long long offset, unsigned size) override
    {
        if (const int micros = delay->load(); micros > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
        return MemoryBlobAccess::readBlob(destination, offset, size);
    }

private:
    std::shared_ptr<std::atomic<int>> delay;
};

// One instrument of kSamples zones, one key each, each on its own mono sample of a steady level.
std::vector<uint8_t> contentBytes()
{
    QuarnEngine::ContentFileWriter writer;
    writer.setVersion(1, 1, 0);
    writer.setUuid("00000000-0000-4000-8000-00000000f157");
    std::string zones;
    for (int s = 0; s < kSamples; ++s)
    {
        QuarnEngine::ContentFileWriter::PlainSample sample;
        sample.name = "level " + std::to_string(s);
        sample.sampleRate = 48000.0f;
        sample.length = kFrames;
        const auto level = static_cast<uint16_t>(8000 + 100 * s);
        for (int f = 0; f < kFrames; ++f)
        {
            sample.frames.push_back(static_cast<uint8_t>(level & 0xff));
            sample.frames.push_back(static_cast<uint8_t>(level >> 8));
        }
        writer.addSample(sample);
        const std::string key = std::to_string(kFirstKey + s);
        zones += std::string(s > 0 ? "," : "") + "{'Module':'Zone','Sample':'level " + std::to_string(s)
                 + "','Low Key':" + key + ",'High Key':" + key + ",'Root Key':" + key + "}";
    }
    writer.addInstrument("Kit", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[" + zones
                                    + "]}], 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(writer.toBytes(bytes, error)) << error;
    return bytes;
}

void collect(void* context, const char* text)
{
    auto* printed = static_cast<std::pair<std::mutex, std::string>*>(context);
    std::lock_guard<std::mutex> hold(printed->first);
    printed->second += text;
}

// An engine on the content, prepared for real-time rendering, whose preload has just been asked for
// with every read taking `readMicros`.
struct Player
{
    explicit Player(int readMicros) : delay(std::make_shared<std::atomic<int>>(0))
    {
        engine.setBlobAccessAdapterDelegate(new SlowBlob(contentBytes(), delay));
        ok = engine.loadContent() && engine.loadInstrument("Kit");
        engine.setSampleRate(48000.0f);
        engine.setRenderBlockSize(kBlock);
        channels[0] = left.data();
        channels[1] = right.data();
        const int counts[] = {2, 0};
        engine.setAudioOutputBuffers(channels, counts);
        engine.startAudio();
        engine.setOfflineRenderingMode(false);
        delay->store(readMicros);
        engine.startStreamingSampleData(false);
    }

    // One block, paced as a real-time host paces them; the block's peak.
    float block()
    {
        std::this_thread::sleep_for(std::chrono::microseconds(1333));
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        engine.renderVoices(0, kBlock);
        engine.renderEffects(kBlock);
        float peak = 0;
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }

    int voices() { return engine.getInstrument()->getInt(Instrument::kVoices); }

    std::shared_ptr<std::atomic<int>> delay;
    QuarnEngine::QEPub engine;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    // The engine reads the channel pointers from here at every render call.
    float* channels[2] = {};
    bool ok = false;
};
} // namespace

TEST(FirstNotes, ANoteBeforeItsSampleIsInSoundsOnceItsRegionIsReadAheadOfTheOthers)
{
    std::pair<std::mutex, std::string> printed;
    setDebugTextSink(&collect, &printed);
    {
        // Forty regions of 10 ms each: the whole preload takes 400 ms, and a note whose region came in
        // its turn would mostly wait longer than a note may.
        Player player(10000);
        ASSERT_TRUE(player.ok);
        ASSERT_TRUE(player.engine.getLoadingStatus());
        const int key = kFirstKey + kSamples - 1;
        player.engine.receiveMidi(0x90, static_cast<unsigned char>(key), 100, 0.0f);
        const auto asked = std::chrono::steady_clock::now();
        int silentBlocks = 0;
        while (player.block() < 1e-3f && silentBlocks < 1000)
            ++silentBlocks;
        const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_LT(silentBlocks, 1000) << "the note never sounded";
        EXPECT_TRUE(player.engine.getLoadingStatus()) << "the note's region came before the rest of the preload";
        EXPECT_LT(waited, 60.0) << "ms from the note to its sound";
        EXPECT_GT(silentBlocks, 0) << "the region could not have been in at the note";

        // Then it plays on like any note: its level is the sample's, and it ends with the sample.
        float peak = 0;
        for (int b = 0; b < 20; ++b)
            peak = std::max(peak, player.block());
        EXPECT_GT(peak, 0.1f);
        int blocks = 0;
        while (player.voices() > 0 && blocks < 1000)
        {
            player.block();
            ++blocks;
        }
        EXPECT_EQ(player.voices(), 0);
    }
    resetDebugTextSink();
    EXPECT_EQ(printed.second.find("No preload buffer!"), std::string::npos) << printed.second;
}

TEST(FirstNotes, ANoteThatCannotSoundYetEndsSilentlyWhenReleasedOrWhenItsRegionIsLate)
{
    struct Case
    {
        const char* what;
        int readMicros;
        bool releaseAtOnce;
        bool toldNoRegion;
    } cases[] = {
        {"released before its region is in", 10000, true, false},
        {"its region later than the wait allows", 300000, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::pair<std::mutex, std::string> printed;
        setDebugTextSink(&collect, &printed);
        {
            Player player(c.readMicros);
            ASSERT_TRUE(player.ok);
            const auto key = static_cast<unsigned char>(kFirstKey + kSamples - 1);
            player.engine.receiveMidi(0x90, key, 100, 0.0f);
            if (c.releaseAtOnce)
                player.engine.receiveMidi(0x80, key, 0, 0.0f);
            float peak = 0;
            for (int b = 0; b < 300; ++b)
                peak = std::max(peak, player.block());
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(player.voices(), 0) << "the voice is given back";
            // The region the note asked for is still read: a later note on the key sounds.
            if (c.releaseAtOnce)
            {
                while (player.engine.getLoadingStatus())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                player.engine.receiveMidi(0x90, key, 100, 0.0f);
                peak = 0;
                for (int b = 0; b < 4; ++b)
                    peak = std::max(peak, player.block());
                EXPECT_GT(peak, 0.1f);
            }
            player.delay->store(0);
        }
        resetDebugTextSink();
        EXPECT_EQ(printed.second.find("No preload buffer!") != std::string::npos, c.toldNoRegion) << printed.second;
    }
}

// A host that asks for the preload again while its regions are still coming in (a second prepare, an
// offline bounce right after loading) finds every sample shown as loaded once the wait returns: asking
// again for the same regions must not put back a status the disk thread has since moved on.
TEST(FirstNotes, AskingForTheSamePreloadAgainWhileItLoadsLeavesEverySampleLoaded)
{
    for (int round = 0; round < 10; ++round)
    {
        Player player(100);
        ASSERT_TRUE(player.ok);
        while (player.engine.getLoadingStatus())
            player.engine.startStreamingSampleData(false);
        player.engine.startStreamingSampleData(true);
        Group* group = player.engine.getInstrument()->getGroup(0);
        ASSERT_NE(group, nullptr);
        for (int z = 0; z < kSamples; ++z)
            ASSERT_EQ(group->getZone(z)->getInt(Zone::kStatus), Sample::Loaded) << "round " << round << ", zone " << z;
    }
}

// Offline rendering through the facade never depends on thread timing. One group plays a click (a user
// sample file, key 60) into the only effect bus, which holds a convolution reverb on a user-file
// impulse: 20,000 frames with a single 1.0 at frame 10,000, so the wet click comes 10,000 samples after
// the dry one. Rendered at 48 kHz in 64-sample blocks, offline, while another thread keeps a core busy.

#include "TestSupport.h"
#include "audio/SampleFileBytes.h"

#include "QEPub.h"
#include "platform/SingleInstrumentContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;
constexpr int kClickKey = 60;
constexpr int kImpulseDelay = 10000;

class Folder
{
public:
    Folder() : path(fs::temp_directory_path() / ("qe-offline-" + std::to_string(::getpid())))
    {
        fs::create_directories(path);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A mono float WAV holding `frames` zeros but for `value` at `at`; returned as a user sample name.
    std::string spike(const std::string& name, int frames, int at, float value = 1.0f)
    {
        using namespace SampleFileBytes;
        Writer data = little();
        for (int i = 0; i < frames; ++i)
            data.f32(i == at ? value : 0.0f);
        writeFile((path / name).string(), wav({fmt(3, 1, static_cast<uint32_t>(kRate), 32), riffChunk("data", data.bytes)}));
        return "<" + (path / name).string();
    }
    fs::path path;
};

// Keeps a core busy while it lives, so that the engine's own threads are slow to get their turn.
class BusyThread
{
public:
    BusyThread()
        : thread([this] {
              volatile double x = 1.0;
              while (!stop.load(std::memory_order_relaxed))
                  x = std::sqrt(x + 1.0);
          })
    {
    }
    ~BusyThread()
    {
        stop.store(true);
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct Song
{
    std::string instrument;
    std::vector<long long> clicks; // samples at which key 60 is struck
    long long length = 0;
};

// A fresh engine renders the song offline, as a bounce started right after loading does.
std::vector<float> bounce(const Song& song)
{
    QuarnEngine::QEPub engine;
    engine.setBlobAccessAdapterDelegate(new QuarnEngine::NoBlobAccess);
    engine.setContentAdapterDelegate(new QuarnEngine::SingleInstrumentContent("song", song.instrument));
    if (!engine.loadContent() || !engine.loadInstrument("song"))
        return {};
    engine.startStreamingSampleData(false);
    engine.setSampleRate(kRate);
    engine.setRenderBlockSize(kBlock);
    float left[kBlock], right[kBlock];
    float* channels[2] = {left, right};
    const int counts[] = {2, 0};
    engine.setAudioOutputBuffers(channels, counts);
    engine.startAudio();
    engine.setOfflineRenderingMode(true);
    std::vector<float> out;
    out.reserve(static_cast<size_t>(song.length));
    for (long long at = 0; at < song.length; at += kBlock)
    {
        std::fill(std::begin(left), std::end(left), 0.0f);
        std::fill(std::begin(right), std::end(right), 0.0f);
        int done = 0;
        for (long long click : song.clicks)
            if (click >= at && click < at + kBlock)
            {
                const int offset = static_cast<int>(click - at);
                engine.renderVoices(done, offset - done);
                engine.receiveMidi(0x90, kClickKey, 100, 0.0f);
                engine.receiveMidi(0x80, kClickKey, 0, 0.0f);
                done = offset;
            }
        engine.renderVoices(done, kBlock - done);
        engine.renderEffects(kBlock);
        out.insert(out.end(), left, left + kBlock);
    }
    return out;
}

std::string convolutionSong(const std::string& click, const std::string& impulse, const std::string& more)
{
    return "{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}],"
           "  'Groups':[ { 'Module':'Group', 'Output':-1, 'Zones':[ { 'Module':'Zone', 'Sample':'"
           + click + "', 'Root Key':60, 'Low Key':60, 'High Key':60 } ] } ],"
                     "  'FX Busses':[ { 'Module':'EffectBus', 'Effects':[ { 'Module':'EffectConvolution', 'Impulse':'"
           + impulse + "', 'Dry':0, 'Mix':1" + more + " } ] } ] }";
}
} // namespace

// Ten bounces of each song, with a core kept busy, give the same samples, and the wet click of the
// first hit is there: whether the hit comes on the first sample or seconds in, with or without a
// pre-delay row.
TEST(OfflineRender, AConvolutionOnAUserFileImpulseSoundsFromTheFirstHitInEveryBounce)
{
    Folder folder;
    const std::string click = folder.spike("click.wav", 100, 0);
    const std::string impulse = folder.spike("ir.wav", 20000, kImpulseDelay);
    struct Case
    {
        const char* name;
        long long hit;
        const char* more;
    };
    const Case cases[] = {
        {"a hit at 0 s", 0, ""},
        {"a hit at 5 s", 5 * 48000, ""},
        {"a hit at 0 s with 'Pre Delay' 0", 0, ", 'Pre Delay':0"},
    };
    BusyThread busy;
    for (const Case& c : cases)
    {
        Song song{convolutionSong(click, impulse, c.more), {c.hit, c.hit + 30000}, c.hit + 50000};
        const std::vector<float> first = bounce(song);
        ASSERT_EQ(first.size(), static_cast<size_t>(song.length / kBlock * kBlock + (song.length % kBlock ? kBlock : 0)))
            << c.name;
        // The wet click: at the hit plus the impulse's delay (the convolution's first difference and
        // integrator place it one sample later), well above anything else.
        const size_t wetAt = static_cast<size_t>(c.hit + kImpulseDelay + 1);
        float elsewhere = 0;
        for (size_t i = 0; i < first.size(); ++i)
            if (i + 2 < wetAt || i > wetAt + 2)
                elsewhere = std::max(elsewhere, i < static_cast<size_t>(c.hit + 30000 + kImpulseDelay - 2) ? std::fabs(first[i]) : 0.0f);
        EXPECT_GT(std::fabs(first[wetAt]), 0.2f) << c.name << ": the first hit is heard through the reverb";
        EXPECT_LT(elsewhere, 0.05f * std::fabs(first[wetAt])) << c.name;
        for (int run = 1; run < 10; ++run)
            EXPECT_TRUE(bounce(song) == first) << c.name << ", bounce " << run + 1 << " differs from the first";
    }
}

// A change of a zone's sample between two blocks of a bounce (a structural write from the message
// thread) is heard on the next note: the new sample's preload is read before the note renders.
TEST(OfflineRender, ANoteAfterAChangeOfSamplePlaysTheNewSample)
{
    Folder folder;
    const std::string low = folder.spike("low.wav", 2000, 0, 0.25f);
    const std::string high = folder.spike("high.wav", 2000, 0, 0.75f);
    const std::string text = "{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}],"
                             "  'Groups':[ { 'Module':'Group', 'Zones':[ { 'Module':'Zone', 'Sample':'"
                             + low + "', 'Root Key':60, 'Low Key':60, 'High Key':60 } ] } ] }";
    BusyThread busy;
    for (int run = 0; run < 5; ++run)
    {
        QuarnEngine::QEPub engine;
        engine.setBlobAccessAdapterDelegate(new QuarnEngine::NoBlobAccess);
        engine.setContentAdapterDelegate(new QuarnEngine::SingleInstrumentContent("song", text));
        ASSERT_TRUE(engine.loadContent() && engine.loadInstrument("song"));
        engine.startStreamingSampleData(true);
        engine.setSampleRate(kRate);
        float left[kBlock] = {}, right[kBlock] = {};
        float* channels[2] = {left, right};
        const int counts[] = {2, 0};
        engine.setAudioOutputBuffers(channels, counts);
        engine.startAudio();
        engine.setOfflineRenderingMode(true);
        auto strike = [&] {
            std::fill(std::begin(left), std::end(left), 0.0f);
            engine.receiveMidi(0x90, kClickKey, 127, 0.0f);
            engine.renderVoices(0, kBlock);
            engine.renderEffects(kBlock);
            engine.receiveMidi(0x80, kClickKey, 0, 0.0f);
            float peak = 0;
            for (float v : left)
                peak = std::max(peak, std::fabs(v));
            return peak;
        };
        const float before = strike();
        const std::string path = "Groups/0/Zones/0/Sample";
        ASSERT_TRUE(engine.setValueAtPath(path, QuarnEngine::ValueAtPath{3, 1, high.c_str()}));
        const float after = strike();
        EXPECT_GT(before, 0.01f) << "run " << run;
        EXPECT_NEAR(after / before, 3.0f, 0.01f) << "run " << run << ": the new sample plays at once";
    }
}

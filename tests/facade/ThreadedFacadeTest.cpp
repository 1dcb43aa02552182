// The facade used as a host uses it, on real threads at once: an audio thread renders blocks with
// notes while the message thread makes structural writes (groups inserted and removed, zones and
// samples changed, rows set) and the preload and disk threads keep the sample regions up to date. The
// render calls skip a block while a structural write holds the lock, and nothing else may collide;
// this test is also run under the thread sanitizer (bench/tsan.sh). Fixture: groups of one zone on a
// short mono file written by the test.

#include "audio/SampleFileBytes.h"
#include "TestEngine.h"

#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <atomic>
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

std::string writeTone(int which)
{
    Writer w = little();
    for (int k = 0; k < 12000; ++k)
        w.u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(k * 0.05 * (which + 1)))));
    Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", w.bytes)});
    fs::path file = fs::temp_directory_path() / ("qe-threads-" + std::to_string(::getpid()) + "-" + std::to_string(which) + ".wav");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

std::string group(const std::string& sample)
{
    return "{'Module':'Group','Zones':[{'Module':'Zone','Sample':'<" + sample + "','Low Key':0,'High Key':127}]}";
}
} // namespace

TEST(ThreadedFacade, RenderingGoesOnWhileTheMessageThreadRebuildsTheInstrument)
{
    const std::string a = writeTone(0), b = writeTone(1);
    TestEngine engine("{ 'Module':'Instrument', 'Groups':[" + group(a) + "],"
                      " 'FX Busses':[{'Module':'EffectBus'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    ASSERT_TRUE(engine.loaded());
    QuarnEngine::QEPub& facade = engine.engine();
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};

    std::thread audio([&] {
        std::vector<float> left(64), right(64);
        float* channels[2] = {left.data(), right.data()};
        const int counts[] = {2, 0};
        facade.setAudioOutputBuffers(channels, counts);
        int n = 0;
        while (!stop.load())
        {
            if (n % 8 == 0)
                facade.receiveMidi(0x90, static_cast<unsigned char>(48 + n % 24), 100, 0.0f);
            if (n % 8 == 5)
                facade.receiveMidi(0x80, static_cast<unsigned char>(48 + (n - 5) % 24), 0, 0.0f);
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            facade.renderVoices(0, 64);
            facade.renderEffects(64);
            for (float v : left)
                if (!std::isfinite(v))
                    finite = false;
            ++n;
            blocks = n;
        }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round)
    {
        const std::string text = group(round % 2 == 0 ? b : a);
        const char* t = text.c_str();
        ASSERT_TRUE(facade.setValueAtPath("Groups/1", QuarnEngine::ValueAtPath{4, 1, t}));
        double volume = 0.3 + 0.01 * (round % 40);
        facade.setValueAtPath("Groups/0/Volume", QuarnEngine::ValueAtPath{0, 1, &volume});
        const std::string sample = "<" + (round % 3 == 0 ? a : b);
        const char* s = sample.c_str();
        facade.setValueAtPath("Groups/0/Zones/0/Sample", QuarnEngine::ValueAtPath{3, 1, s});
        ASSERT_TRUE(facade.setValueAtPath("Groups/1", QuarnEngine::ValueAtPath{4, 1, "null"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 10) << "the audio thread kept rendering";
    EXPECT_EQ(engine.instrument()->getNumGroups(), 1);
}

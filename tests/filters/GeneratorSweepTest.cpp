// Every row of every generator at its lowest, highest and random values, at sample rates from 22.05 to
// 192 kHz, for low, middle and high keys: the output stays finite and bounded and the voices end after
// the release. One group plays a silent looping sample through the oscillator under test (a default
// wavetable and a one-wave table are in the instrument), or full-scale noise through a sample generator.

#include "audio/VoiceFixture.h"

#include "state/Instrument.h"
#include "state/Mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

const std::string& silentSample()
{
    static const std::string path = writeMono("sweep-silence", std::vector<int16_t>(kSampleFrames, 0));
    return path;
}

// Full-scale noise with a fixed seed, `channels` interleaved.
std::string noiseSample(const std::string& name, int channels, int frames)
{
    using namespace SampleFileBytes;
    std::mt19937 random(99);
    Writer w = little();
    for (int i = 0; i < frames * channels; ++i)
        w.u16(static_cast<uint16_t>(static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random))));
    const Bytes bytes = wav({fmt(1, static_cast<uint16_t>(channels), 48000, 16), riffChunk("data", w.bytes)});
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qe-gensweep-" + std::to_string(::getpid()) + "-" + name + ".wav");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

// Far above what any setting gives (four FM operators at +9.5 dB with feedback stay below 15).
constexpr float kBound = 64.0f;

enum class Setting
{
    Lowest,
    Highest,
    Random
};

// Sets every numeric row after "Module", "Bypass" and "ModRoutings".
void setRows(Module* module, Setting setting, std::mt19937& random)
{
    const Param* table = module->getParameterList();
    for (int row = 3; row < module->getNumParameters(); ++row)
    {
        const Param& p = table[row];
        if (p.type != Param::Normalized && p.type != Param::Real && p.type != Param::Integer)
            continue;
        const double lo = p.type == Param::Normalized ? 0.0 : p.min;
        const double hi = p.type == Param::Normalized ? 1.0 : p.max;
        double v = setting == Setting::Lowest ? lo : setting == Setting::Highest ? hi
                                                                                 : std::uniform_real_distribution<double>(lo, hi)(random);
        module->setNumber(row, v);
    }
}
// An instrument whose group plays generator `type` on the silent sample, with the default wavetable and
// a short one of its own, loaded offline at `rate` and preloaded; null (with a failure) otherwise.
std::unique_ptr<TestEngine> generatorEngine(const std::string& type, float rate)
{
    const std::string text = instrument(",'Filters':[{'Module':'" + type + "'}]", "", silentSample(),
                                        ",'Wavetables':[{'Module':'Wavetable'},{'Module':'Wavetable','Waves':[2,1,20000,-9000]}]");
    auto engine = std::make_unique<TestEngine>(text, rate, 64);
    EXPECT_TRUE(engine->loaded());
    engine->engine().setOfflineRenderingMode(true);
    EXPECT_TRUE(waitForPreload(*engine));
    if (!engine->loaded() || engine->instrument()->getGroup(0)->getChild(Group::kFilters, 0) == nullptr)
    {
        ADD_FAILURE() << type << " did not load";
        return nullptr;
    }
    return engine;
}
} // namespace

TEST(GeneratorSweep, EveryRowAtItsExtremesStaysFiniteAndEnds)
{
    const std::vector<std::string> modules = {"FilterSineOsc", "FilterFMOsc", "FilterSuperOsc", "FilterAnalogOsc",
                                              "FilterWavetableOsc"};
    const float rates[] = {22050.0f, 44100.0f, 96000.0f, 192000.0f};
    std::mt19937 random(1234);
    for (const std::string& type : modules)
    {
        for (Setting setting : {Setting::Lowest, Setting::Highest, Setting::Random, Setting::Random})
        {
            for (float rate : rates)
            {
                SCOPED_TRACE(type + " setting " + std::to_string(static_cast<int>(setting)) + " at " + std::to_string(rate));
                auto loaded = generatorEngine(type, rate);
                ASSERT_NE(loaded, nullptr);
                TestEngine& engine = *loaded;
                Module* filter = engine.instrument()->getGroup(0)->getChild(Group::kFilters, 0);
                setRows(filter, setting, random);
                const long long length = static_cast<long long>(0.1 * rate);
                engine.run(length, {{0, 0x90, 0, 127}, {7, 0x90, 60, 1}, {300, 0x90, 127, 127}});
                engine.run(static_cast<long long>(0.3 * rate),
                           {{length, 0x80, 0, 0}, {length, 0x80, 60, 0}, {length + 1, 0x80, 127, 0}});
                for (size_t i = 0; i < engine.outLeft.size(); ++i)
                {
                    ASSERT_TRUE(std::isfinite(engine.outLeft[i]) && std::isfinite(engine.outRight[i])) << i;
                    ASSERT_LT(std::fabs(engine.outLeft[i]), kBound) << i;
                    ASSERT_LT(std::fabs(engine.outRight[i]), kBound) << i;
                }
                EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0);
            }
        }
    }
}

TEST(GeneratorSweep, SampleGeneratorsOnLoudShortAndStereoSamples)
{
    // The time-stretcher, the sample oscillator and the waveform modulator on full-scale noise (mono
    // looped, stereo, and a single frame), each row at its extremes and at random values.
    const std::string mono = noiseSample("mono", 1, 48000);
    const std::string stereo = noiseSample("stereo", 2, 48000);
    const std::string single = noiseSample("single", 1, 1);
    const std::vector<std::string> samples = {mono, stereo, single};
    const std::vector<std::string> modules = {"FilterTimestretch", "FilterSampleOsc", "FilterModWaveform"};
    const float rates[] = {22050.0f, 48000.0f, 192000.0f};
    std::mt19937 random(4321);
    for (const std::string& type : modules)
    {
        for (const std::string& sample : samples)
        {
            for (Setting setting : {Setting::Lowest, Setting::Highest, Setting::Random})
            {
                for (float rate : rates)
                {
                    SCOPED_TRACE(type + " " + sample + " setting " + std::to_string(static_cast<int>(setting)) + " at "
                                 + std::to_string(rate));
                    const std::string text =
                        "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Filters':[{'Module':'" + type
                        + "'}],'Zones':[{'Module':'Zone','Sample':'<" + sample
                        + "','Root Key':60,'Orig Tempo':100,'Loop':'On','Loop Start':0,'Loop End':48000}]}],"
                          "'Mappings':[{'Module':'Mapping','Zones':[{'Module':'Zone','Sample':'<" + sample
                        + "','Loop':'On','Loop Start':0,'Loop End':48000}]}], 'Voice Groups':[{'Module':'VoiceGroup'}] }";
                    TestEngine engine(text, rate, 64);
                    ASSERT_TRUE(engine.loaded());
                    engine.engine().setOfflineRenderingMode(true);
                    ASSERT_TRUE(waitForPreload(engine));
                    Module* filter = engine.instrument()->getGroup(0)->getChild(Group::kFilters, 0);
                    ASSERT_NE(filter, nullptr);
                    setRows(filter, setting, random);
                    // Keep the mapping number where a zone exists for the "Mapping" rows.
                    if (setting != Setting::Lowest && type != "FilterTimestretch")
                        filter->setNumber(3, 1);
                    engine.tempo = setting == Setting::Highest ? 999.0 : 120.0;
                    const long long length = static_cast<long long>(0.1 * rate);
                    engine.run(length, {{0, 0x90, 0, 127}, {7, 0x90, 60, 1}, {300, 0x90, 127, 127}});
                    engine.run(static_cast<long long>(0.4 * rate),
                               {{length, 0x80, 0, 0}, {length, 0x80, 60, 0}, {length + 1, 0x80, 127, 0}});
                    for (size_t i = 0; i < engine.outLeft.size(); ++i)
                    {
                        ASSERT_TRUE(std::isfinite(engine.outLeft[i]) && std::isfinite(engine.outRight[i])) << i;
                        ASSERT_LT(std::fabs(engine.outLeft[i]), kBound) << i;
                        ASSERT_LT(std::fabs(engine.outRight[i]), kBound) << i;
                    }
                    EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0);
                }
            }
        }
    }
}

TEST(GeneratorSweep, RowsWrittenWhileNotesPlayStayFinite)
{
    // Every row jumps to a new random value (its extremes among them) every 64 samples while three
    // notes play: levels, ratios and feedback glide from wherever they were, and no jump breaks a wave.
    const std::vector<std::string> modules = {"FilterSineOsc", "FilterFMOsc", "FilterSuperOsc", "FilterAnalogOsc",
                                              "FilterWavetableOsc"};
    std::mt19937 random(777);
    for (const std::string& type : modules)
    {
        for (float rate : {22050.0f, 48000.0f, 192000.0f})
        {
            SCOPED_TRACE(type + " at " + std::to_string(rate));
            auto loaded = generatorEngine(type, rate);
            ASSERT_NE(loaded, nullptr);
            TestEngine& engine = *loaded;
            Module* filter = engine.instrument()->getGroup(0)->getChild(Group::kFilters, 0);
            engine.run(64, {{0, 0x90, 24, 127}, {0, 0x90, 60, 90}, {0, 0x90, 108, 40}});
            for (int block = 0; block < 300; ++block)
            {
                const int pick = std::uniform_int_distribution<int>(0, 3)(random);
                setRows(filter, pick == 0 ? Setting::Lowest : pick == 1 ? Setting::Highest : Setting::Random, random);
                engine.run(64);
            }
            const long long end = static_cast<long long>(engine.outLeft.size());
            engine.run(static_cast<long long>(0.3 * rate), {{end, 0x80, 24, 0}, {end, 0x80, 60, 0}, {end, 0x80, 108, 0}});
            for (size_t i = 0; i < engine.outLeft.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(engine.outLeft[i]) && std::isfinite(engine.outRight[i])) << i;
                ASSERT_LT(std::fabs(engine.outLeft[i]), kBound) << i;
            }
            EXPECT_EQ(engine.instrument()->getGroup(0)->voiceCount, 0);
        }
    }
}

#pragma once

// Shared by the voice and modulation tests: test samples written to a temporary folder (a constant
// level and a sine), an instrument text around one group playing one of them on a loop, waiting for
// the preload, and reading levels and pitch off the rendered output.

#include "SampleFileBytes.h"
#include "TestEngine.h"

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "state/Group.h"
#include "state/Zone.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace VoiceFixture
{
constexpr float kRate = 48000.0f;
constexpr int kSampleFrames = 96000;  // 2 s, looped from kLoopStart to kLoopEnd
constexpr int kLoopStart = 1000;
constexpr int kLoopEnd = 90000;
constexpr double kSineHz = 480.0;     // 100 samples per period at 48 kHz
// A centred mono voice of a full-velocity note sends 0.7071 x 0.7071 = 0.5 of its sample to each
// side; the constant sample is 0.5, so an unmodulated voice reads 0.25 on either side.
constexpr float kUnitLevel = 0.25f;

inline std::string writeMono(const std::string& name, const std::vector<int16_t>& frames)
{
    using namespace SampleFileBytes;
    Writer w = little();
    for (int16_t f : frames)
        w.u16(static_cast<uint16_t>(f));
    const Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", w.bytes)});
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qe-voicefix-" + std::to_string(::getpid()) + "-" + name + ".wav");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

// Every frame 0.5 (16384 / 32768).
inline const std::string& dcSample()
{
    static const std::string path = writeMono("dc", std::vector<int16_t>(kSampleFrames, 16384));
    return path;
}

// A 480 Hz sine of amplitude 0.5; the loop holds whole periods, so it runs on without a seam.
inline const std::string& sineSample()
{
    static const std::string path = [] {
        std::vector<int16_t> frames(kSampleFrames);
        for (int k = 0; k < kSampleFrames; ++k)
            frames[static_cast<size_t>(k)] =
                static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * kSineHz * k / 48000.0)));
        return writeMono("sine", frames);
    }();
    return path;
}

// Frame k holds a value that never repeats nearby, so the frame a voice starts on shows.
inline int16_t rampValue(int k)
{
    return static_cast<int16_t>(((k * 37) % 2000) * 10 - 10000);
}

inline const std::string& rampSample()
{
    static const std::string path = [] {
        std::vector<int16_t> frames(kSampleFrames);
        for (int k = 0; k < kSampleFrames; ++k)
            frames[static_cast<size_t>(k)] = rampValue(k);
        return writeMono("ramp", frames);
    }();
    return path;
}

// One group (Hermite, so a constant sample stays exactly constant) with one looping zone of `sample`
// at root key 60; `group`, `zone`, `instrument` and `voiceGroup` add rows (each starting with ',').
inline std::string instrument(const std::string& group, const std::string& zone = "",
                              const std::string& sample = dcSample(), const std::string& instrumentRows = "",
                              const std::string& voiceGroup = "")
{
    return "{ 'Module':'Instrument'" + instrumentRows + ", 'Groups':[{'Module':'Group','Quality':'Hermite'" + group
           + ",'Zones':[{'Module':'Zone','Sample':'<" + sample + "','Root Key':60,'Loop':'On','Loop Start':"
           + std::to_string(kLoopStart) + ",'Loop End':" + std::to_string(kLoopEnd) + zone
           + "}]}], 'Voice Groups':[{'Module':'VoiceGroup'" + voiceGroup + "}] }";
}

// Waits until the preload thread has the resident regions of every zone's sample in memory.
inline bool waitForPreload(TestEngine& engine)
{
    Instrument* instrument = engine.instrument();
    for (int i = 0; i < 500; ++i)
    {
        bool ready = !engine.engine().getSamplePool()->loading();
        for (int g = 0; g < instrument->getNumGroups() && ready; ++g)
        {
            Group* group = instrument->getGroup(g);
            for (int z = 0; z < group->getNumZones() && ready; ++z)
            {
                Sample* s = group->getZone(z)->getSample();
                ready = s != nullptr && s->regions.load() != nullptr && s->regions.load()->isReady()
                        && s->status.load() == Sample::Loaded;
            }
        }
        if (ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An engine loaded with `text`, offline, its samples resident; check loaded() before use.
struct Player
{
    explicit Player(const std::string& text, int blockSize = 64) : engine(text, kRate, blockSize)
    {
        if (engine.loaded())
        {
            engine.engine().setOfflineRenderingMode(true);
            ready = waitForPreload(engine);
        }
    }
    bool loaded() const { return ready; }
    // Left output at time t seconds, as a multiple of an unmodulated voice's level.
    float level(double seconds) const
    {
        return engine.outLeft[static_cast<size_t>(std::lround(seconds * kRate))] / kUnitLevel;
    }
    int voices() { return engine.instrument()->getGroup(0)->voiceCount; }

    TestEngine engine;
    bool ready = false;
};

inline long long at(double seconds)
{
    return std::llround(seconds * kRate);
}

// Frequency of the output between two samples, from the first and last upward zero crossing
// (interpolated between samples).
inline double frequency(const std::vector<float>& out, long long from, long long to)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (long long i = std::max(from, 1LL); i < to && i < static_cast<long long>(out.size()); ++i)
    {
        const float a = out[static_cast<size_t>(i - 1)], b = out[static_cast<size_t>(i)];
        if (a < 0 && b >= 0)
        {
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(kRate) / (last - first) : 0.0;
}
} // namespace VoiceFixture

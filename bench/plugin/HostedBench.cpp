// The built VST3 as a real-time host runs it (JUCE's hosting code, the audio thread at SCHED_FIFO when
// the system allows it): 48 kHz, 64-sample blocks, a phrase playing at 120 bpm, realtime mode. Prints
// the mean and the slowest CPU time of blocks in which kit, character and style change together by
// automation, against plain blocks, and the time from creating an instance to its first audible note
// (made from the description a host's plug-in list holds, and with a scan of the plug-in first).
//
//   rhfunx_hosted_bench [BLOCKS]      (2,000 changing blocks by default)
//
// Every settings folder lies below a home of the run's own, whose share folder holds the built content.

#include "BenchTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The plug-in's description, as a host's scan finds it (JUCE's VST3 hosting makes an instance of the
// plug-in to read it) and keeps it in its plug-in list.
std::unique_ptr<juce::PluginDescription> scan(juce::AudioPluginFormatManager& formats)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile(found, RHFUNX_VST3);
    if (found.isEmpty())
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*found[0]);
}

// An instance made from the description, as a host inserts the plug-in.
std::unique_ptr<juce::AudioPluginInstance> create(juce::AudioPluginFormatManager& formats,
                                                  const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = formats.createPluginInstance(description, kRate, kBlock, error);
    if (instance == nullptr)
        std::fprintf(stderr, "rhfunx_hosted_bench: %s\n", error.toRawUTF8());
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> load(juce::AudioPluginFormatManager& formats)
{
    auto description = scan(formats);
    return description != nullptr ? create(formats, *description) : nullptr;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const char* name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(100).equalsIgnoreCase(name))
            return p;
    return nullptr;
}

struct Figures
{
    std::vector<double> changing, plain;
};

double mean(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double slowest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Runs on an audio thread of its own: the phrase starts, two seconds play, then every other block
// changes kit, character and style together.
Figures playChanges(juce::AudioPluginInstance& plugin, int changes)
{
    Figures figures;
    // The host prepares the plug-in on its message thread (JUCE's VST3 hosting takes that thread's lock).
    BenchTransport transport{kRate};
    plugin.setPlayHead(&transport);
    plugin.setNonRealtime(false);
    plugin.prepareToPlay(kRate, kBlock);
    std::thread audio([&] {
        sched_param priority{};
        priority.sched_priority = 80;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0)
            std::fprintf(stderr, "rhfunx_hosted_bench: no real-time priority here; the figures are CPU time all the same\n");
        juce::AudioProcessorParameter* changed[] = {parameterNamed(plugin, "kit"), parameterNamed(plugin, "character"),
                                                    parameterNamed(plugin, "style")};
        const int steps[] = {5, 6, 2};
        juce::AudioBuffer<float> buffer(2, kBlock);
        auto block = [&](juce::MidiBuffer& midi) {
            buffer.clear();
            const double start = threadCpuMicroseconds();
            plugin.processBlock(buffer, midi);
            transport.sample += kBlock;
            return threadCpuMicroseconds() - start;
        };
        juce::MidiBuffer midi;
        if (auto* latch = parameterNamed(plugin, "latch"))
            latch->setValue(1.0f);
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
        block(midi);
        midi.clear();
        for (int i = 0; i < 1500; ++i)
            block(midi);
        for (int i = 0; i < changes; ++i)
        {
            for (int k = 0; k < 3; ++k)
                if (changed[k] != nullptr)
                    changed[k]->setValue(static_cast<float>((i + 1 + k) % steps[k]) / static_cast<float>(steps[k] - 1));
            figures.changing.push_back(block(midi));
            figures.plain.push_back(block(midi));
        }
    });
    audio.join();
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    return figures;
}

// Wall-clock milliseconds from asking the host for an instance to the end of the first block in which
// a note sent in the instance's first block sounds. With `scanning`, the host scans the plug-in first
// (JUCE's VST3 hosting then makes and destroys an instance of its own), as a host does that has no
// plug-in list; otherwise it makes the instance from the description its list holds.
double creationToFirstSound(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                            bool scanning)
{
    const auto start = std::chrono::steady_clock::now();
    auto plugin = scanning ? load(formats) : create(formats, description);
    if (plugin == nullptr)
        return -1;
    plugin->setNonRealtime(false);
    plugin->prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(120)), 0);
    for (int blocks = 0; blocks < 100000; ++blocks)
    {
        buffer.clear();
        plugin->processBlock(buffer, midi);
        midi.clear();
        if (buffer.getMagnitude(0, 0, kBlock) > 0.001f)
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A real-time host calls once per block period at most.
        std::this_thread::sleep_for(std::chrono::microseconds(1333));
    }
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("rhfunx-hosted-bench-" + juce::String(static_cast<int>(getpid())));
    home.deleteRecursively();
    const juce::File share = home.getChildFile("share/ZUVO/RH-FUNX");
    share.createDirectory();
    juce::File(RHFUNX_BLOB_PATH).createSymbolicLink(share.getChildFile("RH-FUNX.blob"), true);
    setenv("RHFUNX_HOME", home.getFullPathName().toRawUTF8(), 1);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        // The scan loads the plug-in's library, as a host's scan does long before an instance is made.
        const auto description = scan(formats);
        std::vector<double> firstSound, firstSoundScanning;
        for (int run = 0; description != nullptr && run < 6; ++run)
        {
            firstSound.push_back(creationToFirstSound(formats, *description, false));
            firstSoundScanning.push_back(creationToFirstSound(formats, *description, true));
        }
        auto plugin = description != nullptr ? create(formats, *description) : nullptr;
        if (plugin == nullptr)
        {
            std::fprintf(stderr, "rhfunx_hosted_bench: the VST3 did not load\n");
            result = 1;
        }
        else
        {
            const Figures f = playChanges(*plugin, changes);
            std::printf("blocks of %d samples at %.0f Hz, real-time mode, CPU time of the audio thread:\n", kBlock, kRate);
            std::printf("  kit, character and style change: mean %.1f us, slowest %.1f us (%zu blocks)\n", mean(f.changing),
                        slowest(f.changing), f.changing.size());
            std::printf("  plain blocks:                    mean %.1f us, slowest %.1f us\n", mean(f.plain), slowest(f.plain));
            std::printf("creation to first sound, from the host's plug-in list:");
            for (double ms : firstSound)
                std::printf(" %.1f", ms);
            std::printf(" ms\n");
            std::printf("the same with a scan of the plug-in first:          ");
            for (double ms : firstSoundScanning)
                std::printf(" %.1f", ms);
            std::printf(" ms\n");
        }
    }
    home.deleteRecursively();
    return result;
}

// The plug-in processor on the packed RH-FUNX content, as a real-time host drives it: 48 kHz, 64-sample
// blocks, a phrase playing at 120 bpm. Times processBlock for blocks that change the kit, the
// character or the style (from the host, as automation) against plain blocks, plain blocks with one
// output and with all eight, and the time from creating the plug-in to its first audible note.

#include "BenchTransport.h"
#include "DSPParameter.h"
#include "QEBlobFileReader.h"
#include "RoduvazAudioProcessor.h"
#include "state/DebugText.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

void quiet(void*, const char*) {}

struct Session
{
    std::unique_ptr<RoduvazAudioProcessor> processor;
    BenchTransport transport{kRate};
    juce::AudioBuffer<float> buffer{2, kBlock};

    // outputs: how many of the output busses the host turns on (the main one and the next ones).
    explicit Session(int outputs = 1)
    {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        reader->setPath(RHFUNX_BLOB_PATH);
        processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
        processor->initializeAllParameters();
        processor->setPlayHead(&transport);
        auto layout = processor->getBusesLayout();
        for (int i = 1; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference(i) = i < outputs ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        processor->setBusesLayout(layout);
        buffer.setSize(processor->getTotalNumOutputChannels(), kBlock);
        processor->prepareToPlay(kRate, kBlock);
        set("latch", 1.0f);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
        block(midi);
        for (int i = 0; i < 2000; ++i)
            block();
    }
    ~Session() { processor->setPlayHead(nullptr); }

    DSPParameter* parameter(const char* key) { return processor->getDSPParameter(processor->getParameterIndex(key)); }
    void set(const char* key, float value) { parameter(key)->setValueNotifyingHost(value); }
    void block(juce::MidiBuffer& midi)
    {
        buffer.clear();
        processor->processBlock(buffer, midi);
        transport.sample += kBlock;
    }
    void block()
    {
        juce::MidiBuffer none;
        block(none);
    }
};

// Blocks with a change: every other block changes the parameter (cycling through its steps); the time
// per changing block is the figure (a plain block's time is measured by the Plain case).
void changeBlocks(benchmark::State& state, const char* key, int steps)
{
    setDebugTextSink(&quiet, nullptr);
    Session session;
    int step = 0;
    for (auto _ : state)
    {
        session.set(key, static_cast<float>(++step % steps) / static_cast<float>(steps - 1));
        session.block();
        state.PauseTiming();
        session.block();
        state.ResumeTiming();
    }
}

void BM_BlockPlain(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    Session session;
    for (auto _ : state)
        session.block();
}

// A plain block with the host listening to the first `outputs` output busses: 1 is the stereo mix, 8
// every output, each sound playing on its family's output (the new session's presets leave the outputs
// as they start), the reverb returns on "Ambience".
void BM_BlockOutputs(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    Session session(static_cast<int>(state.range(0)));
    state.counters["channels"] = session.buffer.getNumChannels();
    for (auto _ : state)
        session.block();
}
// The same changes arriving as the parameters' default MIDI controllers (20 kit, 21 character, 23 style).
void controllerBlocks(benchmark::State& state, int controller, int steps)
{
    setDebugTextSink(&quiet, nullptr);
    Session session;
    int step = 0;
    for (auto _ : state)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, (++step % steps) * 127 / (steps - 1)), 17);
        session.block(midi);
        state.PauseTiming();
        session.block();
        state.ResumeTiming();
    }
}

void BM_BlockChangingKit(benchmark::State& state) { changeBlocks(state, "kit", 5); }
void BM_BlockKitController(benchmark::State& state) { controllerBlocks(state, 20, 5); }
void BM_BlockCharacterController(benchmark::State& state) { controllerBlocks(state, 21, 6); }
void BM_BlockStyleController(benchmark::State& state) { controllerBlocks(state, 23, 2); }
void BM_BlockChangingCharacter(benchmark::State& state) { changeBlocks(state, "character", 6); }
void BM_BlockChangingStyle(benchmark::State& state) { changeBlocks(state, "style", 2); }

// CPU time of this thread (other work on the machine does not count).
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The slowest of 2,000 blocks that change kit, character and style in turn (a fresh session each
// iteration, so that the first changes, with cold caches, count too), in microseconds of CPU time.
void BM_SlowestChangingBlock(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    double slowest = 0;
    double slowestOf[3] = {};
    double slowestPlain = 0; // the blocks in between, which change nothing
    for (auto _ : state)
    {
        Session session;
        const char* keys[] = {"kit", "character", "style"};
        const int steps[] = {5, 6, 2};
        for (int i = 0; i < 2000; ++i)
        {
            const int which = i % 3;
            const double start = threadCpuMicroseconds();
            session.set(keys[which], static_cast<float>((i / 3 + 1) % steps[which]) / static_cast<float>(steps[which] - 1));
            session.block();
            const double us = threadCpuMicroseconds() - start;
            slowest = std::max(slowest, us);
            slowestOf[which] = std::max(slowestOf[which], us);
            const double plainStart = threadCpuMicroseconds();
            session.block();
            slowestPlain = std::max(slowestPlain, threadCpuMicroseconds() - plainStart);
        }
    }
    state.counters["slowest_us"] = slowest;
    state.counters["kit_us"] = slowestOf[0];
    state.counters["character_us"] = slowestOf[1];
    state.counters["style_us"] = slowestOf[2];
    state.counters["plain_us"] = slowestPlain;
}

// From creating the plug-in to the first block in which a note sent in its first block sounds.
void BM_CreationToFirstAudibleNote(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    double blocksUntilSound = 0;
    for (auto _ : state)
    {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        reader->setPath(RHFUNX_BLOB_PATH);
        auto processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
        processor->initializeAllParameters();
        processor->prepareToPlay(kRate, kBlock);
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(120)), 0);
        int blocks = 0;
        for (; blocks < 10000; ++blocks)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            midi.clear();
            if (buffer.getMagnitude(0, 0, kBlock) > 0.001f)
                break;
        }
        blocksUntilSound = blocks;
    }
    state.counters["blocks_until_sound"] = blocksUntilSound;
}
// Resident memory of the process, in megabytes.
double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What instances cost in memory: the process before any, with one, with eight (after playing a few
// seconds each), and after all of them are gone (shared preload data goes with the last).
void BM_InstanceMemory(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        std::vector<std::unique_ptr<Session>> sessions;
        sessions.push_back(std::make_unique<Session>());
        const double one = residentMegabytes();
        while (sessions.size() < 8)
            sessions.push_back(std::make_unique<Session>());
        const double eight = residentMegabytes();
        sessions.clear();
        const double after = residentMegabytes();
        state.counters["mb_before"] = before;
        state.counters["mb_one"] = one;
        state.counters["mb_eight"] = eight;
        state.counters["mb_after"] = after;
    }
}
} // namespace

BENCHMARK(BM_BlockPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockOutputs)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockChangingKit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockChangingCharacter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockChangingStyle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockKitController)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockCharacterController)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockStyleController)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlowestChangingBlock)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InstanceMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CreationToFirstAudibleNote)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

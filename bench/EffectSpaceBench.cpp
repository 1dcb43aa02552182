// The reverbs and delays, each alone in the only effect bus of an instrument, stereo noise in 64-sample
// blocks at 48 kHz (counted per output frame: "ns_per_frame"; "core_%" is the share of one core that real
// time at 48 kHz needs), at their default rows and with the heaviest rows (longest blur, feedback, and so
// on). The convolution runs through the engine facade with a 3-second stereo impulse file; besides its
// average it reports its slowest render call within the tail's 32-call period as a share of the block's
// time ("worst_call_%", averaged over periods; "slowest_seen_%" also counts the machine's interruptions).
// A sleeping bus (silent input, tails ended) is the last row.

#include "BenchEngine.h"
#include "QEPub.h"
#include "audio/Bus.h"
#include "effects/EffectBus.h"
#include "effects/EffectConvolution.h"
#include "state/Context.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

void quiet(void*, const char*) {}

std::string instrumentWith(const std::string& effect)
{
    return "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ " + effect + " ]} ] }";
}

// Noise blocks cycled through the bus input.
struct NoiseBlocks
{
    static constexpr int kBlocks = 64;
    std::vector<float> samples;
    NoiseBlocks() : samples(size_t(kBlocks * kBlock * 2))
    {
        uint32_t seed = 1;
        for (float& v : samples)
        {
            seed = seed * 1664525u + 1013904223u;
            v = 0.5f * (float(seed >> 8) / 8388608.0f - 1.0f);
        }
    }
    const float* block(int index, int channel) const
    {
        return samples.data() + size_t(((index % kBlocks) * 2 + channel) * kBlock);
    }
};

void report(benchmark::State& state, double seconds, long long frames)
{
    const double ns = seconds * 1e9 / double(frames);
    state.counters["ns_per_frame"] = ns;
    state.counters["core_%"] = ns * kRate / 1e9 * 100.0;
}

// One algorithmic effect through its bus.
void algorithmic(benchmark::State& state, const std::string& effectText)
{
    Context context;
    context.setSampleRate(kRate);
    std::vector<float> out(2 * kBlock);
    float* channels[2] = {out.data(), out.data() + kBlock};
    context.outputs.push_back(std::make_unique<Bus>(channels, 2));
    std::unique_ptr<Instrument> instrument(dynamic_cast<Instrument*>(deserialize(instrumentWith(effectText).c_str(), nullptr)));
    if (instrument == nullptr)
    {
        state.SkipWithError("instrument text");
        return;
    }
    instrument->initAudio(&context);
    EffectBus* bus = instrument->getFXBus(0);
    NoiseBlocks noise;
    int index = 0;
    long long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        Bus* input = bus->getInput();
        for (int c = 0; c < 2; ++c)
            std::copy(noise.block(index, c), noise.block(index, c) + kBlock, input->channels[c]);
        input->activeMask = 3;
        bus->renderAudio(kBlock);
        benchmark::DoNotOptimize(out.data());
        ++index;
        frames += kBlock;
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), frames);
}

void reverb(benchmark::State& s) { algorithmic(s, "{'Module':'EffectReverb'}"); }
void reverbLong(benchmark::State& s) { algorithmic(s, "{'Module':'EffectReverb', 'Time':1, 'Pre Delay':1}"); }
void delay(benchmark::State& s) { algorithmic(s, "{'Module':'EffectDelay'}"); }
void delayPingPong(benchmark::State& s) { algorithmic(s, "{'Module':'EffectDelay', 'Feedback Mode':4, 'Feedback':0.9}"); }
void nonLinear(benchmark::State& s) { algorithmic(s, "{'Module':'EffectNonLinearReverb'}"); }
void nonLinearLong(benchmark::State& s) { algorithmic(s, "{'Module':'EffectNonLinearReverb', 'Time':1}"); }
void multiTap(benchmark::State& s) { algorithmic(s, "{'Module':'EffectMultiTapDelay'}"); }
void multiTapBlur(benchmark::State& s) { algorithmic(s, "{'Module':'EffectMultiTapDelay', 'Blur':1, 'Feedback':0.9, 'Cross':0.5}"); }
BENCHMARK(reverb)->Name("EffectReverb/default");
BENCHMARK(reverbLong)->Name("EffectReverb/longest");
BENCHMARK(delay)->Name("EffectDelay/default");
BENCHMARK(delayPingPong)->Name("EffectDelay/pingPong");
BENCHMARK(nonLinear)->Name("EffectNonLinearReverb/default");
BENCHMARK(nonLinearLong)->Name("EffectNonLinearReverb/longest");
BENCHMARK(multiTap)->Name("EffectMultiTapDelay/default");
BENCHMARK(multiTapBlur)->Name("EffectMultiTapDelay/fullBlur");

// A bus whose input is silent and whose effect has rung out.
void sleepingBus(benchmark::State& state)
{
    Context context;
    context.setSampleRate(kRate);
    std::vector<float> out(2 * kBlock);
    float* channels[2] = {out.data(), out.data() + kBlock};
    context.outputs.push_back(std::make_unique<Bus>(channels, 2));
    std::unique_ptr<Instrument> instrument(
        dynamic_cast<Instrument*>(deserialize(instrumentWith("{'Module':'EffectReverb'}").c_str(), nullptr)));
    instrument->initAudio(&context);
    EffectBus* bus = instrument->getFXBus(0);
    long long frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        bus->renderAudio(kBlock);
        frames += kBlock;
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), frames);
    if (!bus->isSleeping())
        state.SkipWithError("the bus is awake");
}
BENCHMARK(sleepingBus)->Name("EffectBus/sleeping");

// A 3-second stereo impulse: decaying noise, written once.
std::string impulseFile()
{
    static const std::string path = [] {
        fs::path p = fs::temp_directory_path() / ("qe-bench-ir-" + std::to_string(::getpid()) + ".wav");
        std::vector<int16_t> samples;
        uint32_t seed = 3;
        const int frames = int(3 * kRate);
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
            {
                seed = seed * 1664525u + 1013904223u;
                const double v = (double(seed >> 8) / 8388608.0 - 1.0) * std::exp(-f / (0.8 * kRate));
                samples.push_back(int16_t(20000.0 * v));
            }
        BenchEngine::writeWav(p.string(), samples, 2, int(kRate));
        return p.string();
    }();
    return path;
}

void convolutionRun(benchmark::State& state, const std::string& more)
{
    QuarnEngine::QEPub engine;
    if (!BenchEngine::load(engine, instrumentWith("{'Module':'EffectConvolution', 'Impulse':'<" + impulseFile() + "'" + more + "}")))
    {
        state.SkipWithError("instrument text");
        return;
    }
    std::vector<float> out(2 * kBlock);
    float* channels[2] = {out.data(), out.data() + kBlock};
    const int counts[] = {2, 0};
    engine.setSampleRate(kRate);
    engine.setAudioOutputBuffers(channels, counts);
    engine.startAudio();
    auto* effect = dynamic_cast<EffectConvolution*>(engine.getInstrument()->getFXBus(0)->getEffect(0));
    for (int i = 0; i < 4000 && !effect->impulseReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!effect->impulseReady())
    {
        state.SkipWithError("the impulse was not prepared");
        return;
    }
    EffectBus* bus = engine.getInstrument()->getFXBus(0);
    NoiseBlocks noise;
    // The tail's work follows a period of 32 calls: the time of each call of the period is averaged
    // over the periods, so that the slowest place in the period shows apart from the machine's own
    // interruptions (the slowest single call is reported too).
    constexpr int kPeriod = 32;
    double byPlace[kPeriod] = {};
    long long periods[kPeriod] = {};
    int index = 0;
    long long frames = 0;
    double slowest = 0;
    double total = 0;
    for (auto _ : state)
    {
        const auto before = std::chrono::steady_clock::now();
        Bus* input = bus->getInput();
        for (int c = 0; c < 2; ++c)
            std::copy(noise.block(index, c), noise.block(index, c) + kBlock, input->channels[c]);
        input->activeMask = 3;
        bus->renderAudio(kBlock);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        benchmark::DoNotOptimize(out.data());
        // The first period only fills the tail.
        if (index >= kPeriod)
        {
            slowest = std::max(slowest, seconds);
            byPlace[index % kPeriod] += seconds;
            ++periods[index % kPeriod];
        }
        total += seconds;
        ++index;
        frames += kBlock;
    }
    report(state, total, frames);
    double worstPlace = 0;
    for (int k = 0; k < kPeriod; ++k)
        if (periods[k] > 0)
            worstPlace = std::max(worstPlace, byPlace[k] / double(periods[k]));
    const double blockSeconds = kBlock / kRate;
    state.counters["worst_call_%"] = worstPlace / blockSeconds * 100.0;
    state.counters["slowest_seen_%"] = slowest / blockSeconds * 100.0;
}

void convolution(benchmark::State& state, const std::string& more)
{
    setDebugTextSink(&quiet, nullptr);
    convolutionRun(state, more);
    resetDebugTextSink();
}
void convolutionFull(benchmark::State& s) { convolution(s, ""); }
void convolutionNarrow(benchmark::State& s) { convolution(s, ", 'Quality':0.5"); }
BENCHMARK(convolutionFull)->Name("EffectConvolution/stereo3s");
BENCHMARK(convolutionNarrow)->Name("EffectConvolution/stereo3s_quality0.5");
} // namespace

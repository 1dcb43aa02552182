#pragma once

// A small rig for effect benchmarks: an instrument read from a description text whose first bus holds
// the effects under test, a 48 kHz context with one stereo host output, and a bus fed a block of white
// noise on channels 0 and 1 before every render (as voices would). `runBlocks` renders blocks for a
// Google Benchmark state and reports the cost per stereo frame and the share of one core that real time
// at 48 kHz takes. Copy this pattern for other effect families: describe the effect, hand the text to
// `runEffect`.

#include "audio/Bus.h"
#include "audio/DspHelpers.h"
#include "effects/EffectBus.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace EffectBench
{
constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 64;

class Rig
{
public:
    explicit Rig(const std::string& text) : left(kBlock, 0.0f), right(kBlock, 0.0f)
    {
        context.setSampleRate(kSampleRate);
        float* channels[2] = {left.data(), right.data()};
        context.outputs.push_back(std::make_unique<Bus>(channels, 2));
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
        if (instrument != nullptr)
            instrument->initAudio(&context);
        dsp::Random random(12345);
        for (int c = 0; c < 2; ++c)
            for (float& v : noise[c])
                v = 0.5f * random.bipolar();
    }

    bool valid() const { return instrument != nullptr && instrument->getFXBus(0) != nullptr; }

    // Writes the noise block into the first bus's input, as the voices of a block would.
    void feed()
    {
        Bus* input = instrument->getFXBus(0)->getInput();
        for (int c = 0; c < 2; ++c)
            std::copy(noise[c], noise[c] + kBlock, input->channels[c]);
        input->activeMask |= 3u;
    }

    // Renders every bus once, in list order, into the host output.
    void render()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int i = 0; i < instrument->getNumFXBusses(); ++i)
            instrument->getFXBus(i)->renderAudio(kBlock);
    }

    Context context;
    std::unique_ptr<Instrument> instrument;

private:
    std::vector<float> left, right;
    float noise[2][kBlock] = {};
};

// Reports per stereo frame: "ns_per_frame" and "pct_core_48k" (the share of one core, in per cent, that
// rendering 48,000 frames per second takes), from the wall time of the whole measuring loop.
inline void reportFrames(benchmark::State& state, double frames, std::chrono::steady_clock::duration elapsed)
{
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / std::max(frames, 1.0);
    state.counters["ns_per_frame"] = ns;
    state.counters["pct_core_48k"] = ns * kSampleRate * 1e-7;
}

// Renders blocks of noise through an instrument whose first bus is described by `busText` (fed every
// block when `feed` is set; a bus that is never fed sleeps).
inline void runBus(benchmark::State& state, const std::string& text, bool feed = true)
{
    dsp::ScopedFlushDenormals noDenormals;
    Rig rig(text);
    if (!rig.valid())
    {
        state.SkipWithError("the description did not load");
        return;
    }
    double frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (feed)
            rig.feed();
        rig.render();
        frames += kBlock;
    }
    reportFrames(state, frames, std::chrono::steady_clock::now() - start);
}

// One bus holding one effect described by `fields` ("'Module':'EffectEQ', 'Low Gain':0.8").
inline void runEffect(benchmark::State& state, const std::string& fields)
{
    runBus(state, "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ {" + fields + "} ]} ] }");
}
} // namespace EffectBench

// Cost of the colour effects: each alone on an effect bus at 48 kHz, fed stereo noise in 64-sample
// blocks, counted per stereo frame ("s/frame", CPU time) and as the share of one core that real time
// takes ("core%", 100 x the loop's wall time over the audio's duration). The guitar amps run each model
// at four times the rate.

#include "audio/Bus.h"
#include "effects/EffectBus.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

// Builds an instrument whose only effect bus holds effectText, renders that bus once per
// iteration, and reports the two counters.
void benchEffect(benchmark::State& state, const std::string& effectText)
{
    Context context;
    context.setSampleRate(kRate);
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    // left and right form the host output the bus renders into; DoNotOptimize keeps that output
    // live.
    context.outputs.push_back(std::make_unique<Bus>(channels, 2));
    const std::string text = "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ " + effectText + " ]} ] }";
    std::unique_ptr<Instrument> instrument(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
    // Checked before initAudio, so a text that fails to read or has no bus skips the run.
    if (!instrument || instrument->getFXBus(0) == nullptr)
    {
        state.SkipWithError("the instrument did not load");
        return;
    }
    instrument->initAudio(&context);
    EffectBus* bus = instrument->getFXBus(0);

    // A second of noise, replayed block by block.
    std::vector<float> noise(static_cast<size_t>(kRate) * 2);
    // xorshift32 with shifts 13, 17 and 5 from a fixed seed; each value over 2^32 lies in [0, 1)
    // and is mapped to [-0.5, 0.5).
    uint32_t x = 12345u;
    for (float& v : noise)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<float>(0.5 * (2.0 * (x / 4294967296.0) - 1.0));
    }
    size_t at = 0;
    int64_t frames = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        Bus* input = bus->getInput();
        // Channel 0 takes noise[at, at+64) and channel 1 takes the next 64 values.
        std::copy(noise.begin() + static_cast<long>(at), noise.begin() + static_cast<long>(at + kBlock), input->channels[0]);
        std::copy(noise.begin() + static_cast<long>(at + kBlock), noise.begin() + static_cast<long>(at + 2 * kBlock),
                  input->channels[1]);
        // Sets bits 0 and 1 of the input's active mask, one for each written channel.
        input->activeMask |= 3u;
        // at steps by 128 modulo 95,872, itself a multiple of 128, so it wraps from 95,744 to 0
        // and the last read ends at index 95,999, inside the 96,000 values.
        at = (at + 2 * kBlock) % (noise.size() - 2 * kBlock);
        bus->renderAudio(kBlock);
        benchmark::DoNotOptimize(left.data());
        frames += kBlock;
    }
    // An inverted rate counter: frames over the measured time, turned around into seconds per
    // frame, so 1,000,000 frames in 0.5 s give 5e-7.
    state.counters["s/frame"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Loop wall time over the audio's duration: 1,000,000 frames are 20.8 s at 48 kHz, so a 0.5 s
    // loop gives 2.4 %; with no frames the value is 0.
    state.counters["core%"] = frames > 0 ? 100.0 * seconds / (static_cast<double>(frames) / kRate) : 0.0;
}

// Pairs a benchmark name, placed under EffectColour/, with the effect's description text.
struct Case
{
    const char* name;
    const char* text;
};

const Case kCases[] = {
    {"Saturation", "{'Module':'EffectSaturation', 'Drive':0.5}"},
    {"Distortion/Transistor", "{'Module':'EffectDistortion', 'Mode':0}"},
    {"Distortion/Tube", "{'Module':'EffectDistortion', 'Mode':1}"},
    {"Distortion/Curve", "{'Module':'EffectDistortion', 'Mode':2}"},
    {"MultiDistortion/2bands", "{'Module':'EffectMultiDistortion'}"},
    {"MultiDistortion/4bands", "{'Module':'EffectMultiDistortion', 'Band 3':1, 'Band 4':1, '3 Curve':-45, '4 Curve':100}"},
    {"LoFi", "{'Module':'EffectLoFi', 'Sample Rate':0.3, 'Bit Depth':0.4, 'Slew Rate':0.5, 'Jitter':0.5}"},
    {"Grunge", "{'Module':'EffectGrunge', 'Hum':0.5, 'Modulate':0.5}"},
    {"Width", "{'Module':'EffectWidth'}"},
    {"Pan", "{'Module':'EffectPan', 'Width':0.3, 'Pan':0.3}"},
    {"GuitarAmps/F", "{'Module':'EffectGuitarAmps', 'Model':0}"},
    {"GuitarAmps/V", "{'Module':'EffectGuitarAmps', 'Model':1}"},
    {"GuitarAmps/M", "{'Module':'EffectGuitarAmps', 'Model':2}"},
    {"GuitarAmps/M HOT", "{'Module':'EffectGuitarAmps', 'Model':3}"},
};

// Runs during static initialisation and registers one benchmark per case; each lambda holds its
// own copy of the text.
const bool kRegistered = [] {
    for (const Case& c : kCases)
    {
        const std::string text = c.text;
        benchmark::RegisterBenchmark((std::string("EffectColour/") + c.name).c_str(),
                                     [text](benchmark::State& s) { benchEffect(s, text); });
    }
    return true;
}();
} // namespace

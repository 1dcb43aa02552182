// The modulation effects and the beat cutter at their default rows, each alone in an effect bus: stereo
// noise at 48 kHz in 64-sample blocks, the transport playing at 120 bpm. The counters give the time per
// stereo frame and the share of one core that real time at 48 kHz takes (1 % is 208 ns per frame).

#include "audio/Bus.h"
#include "audio/DspHelpers.h"
#include "effects/EffectBus.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

// The effects at their defaults, then the costliest settings of the three whose cost depends on them:
// eight short grains at once with the de-glitch search on every start, eight phaser sections and
// the chorus's four heads.
const char* const kEffects[] = {
    "{'Module':'EffectRotary'}",
    "{'Module':'EffectGrainPitch'}",
    "{'Module':'EffectTremoloPan'}",
    "{'Module':'EffectFreqShifter'}",
    "{'Module':'EffectChorus'}",
    "{'Module':'EffectFlanger'}",
    "{'Module':'EffectPhaser'}",
    "{'Module':'EffectBeatCutter', 'Can Repeat':0.5, 'Can Reverse':0.5, 'Can Repitch':0.5, 'Filter Random':1}",
    "{'Module':'EffectGrainPitch', 'Grain Size':0, 'Density':1, 'De-Glitch':'On', 'Pitch':0.75}",
    "{'Module':'EffectPhaser', 'Poles':'8'}",
    "{'Module':'EffectChorus', 'Voices':4}",
};

void effectBlock(benchmark::State& state)
{
    const std::string effect = kEffects[state.range(0)];
    state.SetLabel(effect);
    Context context;
    context.setSampleRate(kRate);
    context.setTempo(120);
    context.playing = true;
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    float* channels[2] = {outLeft.data(), outRight.data()};
    context.outputs.push_back(std::make_unique<Bus>(channels, 2));
    const std::string text =
        "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[" + effect + "]} ] }";
    std::unique_ptr<Instrument> instrument(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
    if (!instrument)
    {
        state.SkipWithError("instrument not read");
        return;
    }
    instrument->initAudio(&context);
    EffectBus* bus = instrument->getFXBus(0);

    // Four seconds of noise, fed block by block so the input never repeats within a grain or a repeat.
    dsp::Random random(4242u);
    std::vector<float> noise(static_cast<size_t>(kRate) * 4 * 2);
    for (float& x : noise)
        x = 0.5f * random.bipolar();
    size_t position = 0;

    dsp::ScopedFlushDenormals flush;
    for (auto _ : state)
    {
        Bus* input = bus->getInput();
        const float* frame = &noise[position];
        for (int i = 0; i < kBlock; ++i)
        {
            input->channels[0][i] = frame[2 * i];
            input->channels[1][i] = frame[2 * i + 1];
        }
        input->activeMask |= 3u;
        position = (position + 2 * kBlock) % noise.size();
        context.songPositionBeats += kBlock * context.beatsPerSample;
        bus->renderAudio(kBlock);
        benchmark::DoNotOptimize(outLeft.data());
    }
    // Nanoseconds per frame, and the percentage of a core that 48,000 frames a second take.
    state.counters["ns_per_frame"] =
        benchmark::Counter(kBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["core_pct_48k"] = benchmark::Counter(
        kBlock / (kRate * 1e2), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(effectBlock)->DenseRange(0, 10);

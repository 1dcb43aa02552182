// Cost of the generators per voice-frame at 48 kHz in 64-sample blocks: each oscillator on its own
// filter state with a stand-in voice (mono and stereo where the channel count matters), and the phase
// vocoder stretching white noise (one hop of 512 frames per iteration; the counters give ns per frame
// and how many such voices one core keeps in real time).

#include "audio/PhaseVoc.h"
#include "audio/VoiceInfo.h"
#include "filters/Filter.h"
#include "filters/FilterState.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Voice sample rate: its inverse is the time step passed to each filter's init, and the phase
// vocoder's frame rate is divided by it to give a voice count.
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

class BenchVoice : public VoiceInfo
{
public:
    const VoiceParams& getPitch(bool) override { return params; }
    intptr_t getInfo(int what) const override { return what == kInfoKey ? 60 : what == kInfoVelocity ? 100 : 0; }
    void* getMemoryBuffer(int) override { return nullptr; }
    void setModSource(int, float) override {}
    VoiceParams params;
};

// One instrument holding a default wavetable and one group whose chain is `filter`.
struct Rig
{
    // filter_ stays null if the text does not produce an Instrument or the instrument has no
    // group; runOscillator checks for this before rendering.
    explicit Rig(const std::string& filter)
    {
        const std::string text = "{ 'Module':'Instrument', 'Wavetables':[{'Module':'Wavetable'}], 'Groups':[{'Module':'Group',"
                                 "'Filters':[{" + filter + "}]}] }";
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
        if (instrument != nullptr && instrument->getNumGroups() > 0)
            filter_ = dynamic_cast<Filter*>(instrument->getGroup(0)->getChild(Group::kFilters, 0));
    }
    std::unique_ptr<Instrument> instrument;
    Filter* filter_ = nullptr;
};

void runOscillator(benchmark::State& state, const char* filter)
{
    // Channel count taken from the registration's Arg, 1 or 2 in the registrations below.
    const int channels = static_cast<int>(state.range(0));
    Rig rig(filter);
    if (rig.filter_ == nullptr)
    {
        state.SkipWithError("the filter did not load");
        return;
    }
    BenchVoice voice;
    voice.params.pitch = 0.25f;
    auto filterState = std::make_unique<FilterState>();
    rig.filter_->init(filterState.get(), &voice, 1.0f / kRate);
    // Both channel buffers share one vector: ch[1] starts kBlock floats in, so a mono render
    // touches only the first half.
    std::vector<float> buffers(static_cast<size_t>(2 * kBlock), 0.0f);
    float* ch[2] = {buffers.data(), buffers.data() + kBlock};
    for (auto _ : state)
    {
        // Reset before every block, since render takes the channel count by reference and may
        // change it.
        int count = channels;
        rig.filter_->render(filterState.get(), ch, kBlock, count);
        benchmark::DoNotOptimize(buffers.data());
        benchmark::ClobberMemory();
    }
    // Releases what init set up on this state; it is reached only when the filter loaded.
    rig.filter_->free(filterState.get());
    state.SetItemsProcessed(state.iterations() * kBlock);
    // kIsRate with kInvert turns frames per second into seconds per frame, e.g. 1,000,000 blocks
    // of 64 frames in 1 s reads 15.6 ns.
    state.counters["ns/frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class NoiseInput : public PhaseVocInput
{
public:
    explicit NoiseInput(int channels) : channels(channels) {}
    // Writes count * channels interleaved noise values and leaves count unchanged, so the vocoder
    // always gets as many frames as it asks for.
    void phaseVocInput(float* frames, int& count) override
    {
        for (int i = 0; i < count * channels; ++i)
            frames[i] = noise(random);
    }
    int channels;
    std::minstd_rand random{7};
    std::uniform_real_distribution<float> noise{-0.5f, 0.5f};
};

// state.range(0): channels; state.range(1): speed in percent.
void phaseVocoder(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    // The shared block and the scratch memory must outlive pv, because place hands it pointers
    // into both.
    auto shared = std::make_unique<PhaseVocShared>();
    std::vector<float> memory(PhaseVoc::kScratchFloats);
    NoiseInput input(channels);
    PhaseVoc pv;
    pv.place(memory.data(), PhaseVoc::kScratchBytes, shared.get());
    // Speed is the second argument in percent: 200 gives 2.0 and 50 gives 0.5. It is set before
    // init.
    pv.speed = static_cast<float>(state.range(1)) / 100.0f;
    pv.init(&input, channels);
    for (auto _ : state)
    {
        int frames = 0;
        // The frame count written by render is not read; each call is counted as PhaseVoc::kHop
        // frames below.
        const float* out = channels == 1 ? pv.render(frames) : pv.renderStereo(frames);
        benchmark::DoNotOptimize(out);
    }
    // Total frames rendered: iterations times one hop each.
    const double frames = static_cast<double>(state.iterations()) * PhaseVoc::kHop;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Voices one core runs in real time at 48 kHz: frames per second / 48000.
    state.counters["voices"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}
} // namespace

// Arg gives the channel count; oscillators whose cost does not depend on channels are registered
// in mono only.
BENCHMARK_CAPTURE(runOscillator, Sine, "'Module':'FilterSineOsc'")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(runOscillator, SineRingHard, "'Module':'FilterSineOsc','Ring Mod':'Hard'")->Arg(2);
BENCHMARK_CAPTURE(runOscillator, FM, "'Module':'FilterFMOsc','Op2 Level':0.5,'Op3 Level':0.4,'Op4 Level':0.3,'Op4 Feedback':30")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(runOscillator, FMFeedbackAlone, "'Module':'FilterFMOsc','Op1':'Off','Op4 Level':0.6935,'Op4 Dest':'Out','Op4 Feedback':30")->Arg(1);
BENCHMARK_CAPTURE(runOscillator, FMNoFeedback, "'Module':'FilterFMOsc','Op2 Level':0.5,'Op3 Level':0.4,'Op4 Level':0.3")->Arg(1);
BENCHMARK_CAPTURE(runOscillator, FMWavetable, "'Module':'FilterFMOsc','Wavetable':0,'Op2 Level':0.5")->Arg(1);
BENCHMARK_CAPTURE(runOscillator, Super7, "'Module':'FilterSuperOsc','Oscillators':7,'Sub':0.5")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(runOscillator, Super1, "'Module':'FilterSuperOsc','Oscillators':1")->Arg(1);
BENCHMARK_CAPTURE(runOscillator, Analog, "'Module':'FilterAnalogOsc','Pulse':0.7,'Triangle':0.5,'Sub':0.5")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(runOscillator, AnalogNoise, "'Module':'FilterAnalogOsc','Noise':0.5")->Arg(1);
BENCHMARK_CAPTURE(runOscillator, Wavetable, "'Module':'FilterWavetableOsc','Wave':0.4,'Smooth':'On'")->Arg(1)->Arg(2);
// Each Args pair is {channels, speed in percent}.
BENCHMARK(phaseVocoder)->Args({1, 100})->Args({2, 100})->Args({2, 200})->Args({2, 50});

// Voice filter cost: each member of the chain on a mono and a stereo voice at 48 kHz, rendering noise
// in 64-sample blocks with its first modulated row (the cutoff where there is one) moved by a slow
// sine every block, as a modulated voice would. Counted per voice frame (one sample of every channel):
// "per frame" is the figure to read (in seconds with an SI prefix: "12.3n" is 12.3 ns).

#include "audio/Bus.h"
#include "audio/VoiceInfo.h"
#include "effects/EffectBus.h"
#include "filters/Filter.h"
#include "filters/FilterState.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;
constexpr int kBlocks = 750; // one second

class BenchVoice : public VoiceInfo
{
public:
    const VoiceParams& getPitch(bool) override { return params; }
    intptr_t getInfo(int what) const override { return what == kInfoContext ? reinterpret_cast<intptr_t>(context) : 0; }
    void* getMemoryBuffer(int bytes) override
    {
        return bytes <= static_cast<int>(memory.size()) ? memory.data() : nullptr;
    }
    void setModSource(int, float) override {}

    VoiceParams params;
    Context* context = nullptr;
    std::vector<unsigned char> memory;
};

// The filter in the chain of a group of an instrument with one effect bus (sends and downmixes write
// into real busses), and one voice running it.
struct Setup
{
    Setup(const char* member, const std::string& rows)
    {
        context.setSampleRate(kRate);
        float* outs[2] = {outLeft, outRight};
        context.outputs.push_back(std::make_unique<Bus>(outs, 2));
        const std::string text = std::string("{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ], "
                                             "'Groups':[ {'Module':'Group', 'Filters':[ {'Module':'Filter") +
                                 member + "'" + rows + "} ] } ] }";
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
        instrument->initAudio(&context);
        Group* group = dynamic_cast<Group*>(instrument->getChild(Instrument::kGroups, 0));
        filter = dynamic_cast<Filter*>(group->getChild(Group::kFilters, 0));
        voice.context = &context;
        voice.memory.assign(static_cast<size_t>(filter->getRequiredMemoryBufferBytes()), 0);
        filter->init(&state, &voice, 1.0f / kRate);
    }

    Context context;
    float outLeft[kBlock] = {};
    float outRight[kBlock] = {};
    std::unique_ptr<Instrument> instrument;
    Filter* filter = nullptr;
    BenchVoice voice;
    FilterState state;
};

void filterBench(benchmark::State& bench, const char* member, const std::string& rows, int channels)
{
    Setup s(member, rows);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> input(static_cast<size_t>(kBlock * kBlocks));
    for (float& x : input)
        x = d(random);
    float buffers[FilterState::kMaxChannels][kBlock] = {};
    float* pointers[FilterState::kMaxChannels];
    for (int c = 0; c < FilterState::kMaxChannels; ++c)
        pointers[c] = buffers[c];
    Bus* fxInput = s.instrument->getFXBus(0)->getInput();
    int block = 0;
    for (auto _ : bench)
    {
        for (int c = 0; c < channels; ++c)
            std::copy(input.begin() + block * kBlock, input.begin() + (block + 1) * kBlock, buffers[c]);
        // A slow sweep of about an octave and a half on the first modulated row.
        if (s.filter->getNumParamSlots() > 0 && !s.filter->isMultiplyingSlot(0))
            s.state.params[0] = 0.1f * std::sin(0.02f * static_cast<float>(block));
        int count = channels;
        s.filter->render(&s.state, pointers, kBlock, count);
        benchmark::DoNotOptimize(buffers);
        fxInput->activeMask = 0;
        block = block + 1 == kBlocks ? 0 : block + 1;
    }
    // Seconds per frame, which the table prints with its SI prefix ("12.3n" is 12.3 ns).
    bench.counters["per frame"] =
        benchmark::Counter(static_cast<double>(bench.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Member
{
    const char* name;
    const char* rows; // settings that make the member do its work
};

const Member kMembers[] = {
    {"LP6", ""},
    {"HP6", ""},
    {"LP12", ", 'Resonance':0.5"},
    {"HP12", ", 'Resonance':0.5"},
    {"BP6", ", 'Resonance':0.5"},
    {"LP24", ", 'Resonance':0.5"},
    {"MultiMode", ", 'Resonance':0.5, 'Peak Limit':6"},
    {"Ladder", ", 'Resonance':0.5"},
    {"StateVariable", ", 'Resonance':0.5, 'Low/High':0.3"},
    {"MS12", ", 'Resonance':0.5"},
    {"Damping", ""},
    {"Shelf", ", 'Low Gain':0.7"},
    {"EQ", ", 'Gain':0.8"},
    {"Gain", ", 'Level':0.5"},
    {"Send", ", 'Output':-1"},
    {"Downmix", ""},
    {"Matrix", ", 'Left':0.3"},
    {"EnvFollower", ""},
    {"Limiter", ""},
    {"Shaper", ""},
    {"Shaper", ", 'Oversample':1"},
    {"LoFi", ", 'Bit Depth':0.5"},
    {"FreqShifter", ", 'Feedback':0.3"},
    {"Comb", ", 'Feedback':0.9, 'Damping':0.8"},
    {"Comb", ", 'Feedback':0.9, 'Stiffness':30"},
};

const int kRegistered = [] {
    for (const Member& m : kMembers)
        for (int channels : {1, 2})
        {
            std::string name = std::string("Filter/") + m.name;
            if (std::string(m.rows).find("Oversample") != std::string::npos)
                name += "+Oversample";
            if (std::string(m.rows).find("Stiffness") != std::string::npos)
                name += "+Stiffness";
            name += channels == 1 ? "/mono" : "/stereo";
            const std::string rows = m.rows;
            const char* member = m.name;
            benchmark::RegisterBenchmark(name.c_str(), [member, rows, channels](benchmark::State& st) {
                filterBench(st, member, rows, channels);
            });
        }
    return 0;
}();
} // namespace

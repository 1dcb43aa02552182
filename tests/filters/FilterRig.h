#pragma once

// A bench for one voice filter: a stand-in voice (pitch, levels, context, scratch memory, and a record
// of the controller and event-parameter writes), the filter's per-voice state, and block-wise
// rendering of whole test signals, as a voice would render them (64-sample blocks by default). Plus
// the measurements the response tests read from the rendered output.

#include "audio/VoiceInfo.h"
#include "filters/Filter.h"
#include "filters/FilterConfig.h"
#include "filters/FilterState.h"
#include "state/Context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace FilterTest
{
constexpr double kPi = 3.14159265358979323846;

class TestVoice : public VoiceInfo
{
public:
    struct Write
    {
        int index;
        float value;
    };

    const VoiceParams& getPitch(bool isGenerator) override
    {
        generator = generator || isGenerator;
        return params;
    }
    intptr_t getInfo(int what) const override
    {
        switch (what)
        {
        case kInfoContext: return reinterpret_cast<intptr_t>(context);
        case kInfoKey: return key;
        case kInfoVelocity: return velocity;
        default: return 0;
        }
    }
    void* getMemoryBuffer(int bytes) override
    {
        return bytes <= static_cast<int>(memory.size()) ? memory.data() : nullptr;
    }
    void setModSource(int index, float value) override { writes.push_back({index, value}); }

    // The last value written to `index`, or NaN.
    float lastWrite(int index) const
    {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->index == index)
                return it->value;
        return std::nanf("");
    }

    VoiceParams params;
    Context* context = nullptr;
    int key = 60;
    int velocity = 100;
    bool generator = false;
    std::vector<unsigned char> memory;
    std::vector<Write> writes;
};

using Signal = std::vector<std::vector<float>>; // [channel][sample]

// One filter and one voice running it.
class Rig
{
public:
    // `member` is the text after "Filter" in the type name. The filter has no parent unless given.
    explicit Rig(const char* member, float sampleRate = 48000.0f, Module* parent = nullptr)
        : owned(createFilter(member, parent)), filter(dynamic_cast<Filter*>(owned.get())), rate(sampleRate)
    {
        context.setSampleRate(sampleRate);
        voice.context = &context;
        if (filter != nullptr && filter->getRequiredMemoryBufferBytes() > 0)
            voice.memory.assign(static_cast<size_t>(filter->getRequiredMemoryBufferBytes()), 0);
    }
    // A filter that lives in a module tree owned elsewhere (a group of an instrument).
    Rig(Filter* existing, float sampleRate, Context* sharedContext)
        : filter(existing), rate(sampleRate)
    {
        voice.context = sharedContext;
        if (filter != nullptr && filter->getRequiredMemoryBufferBytes() > 0)
            voice.memory.assign(static_cast<size_t>(filter->getRequiredMemoryBufferBytes()), 0);
    }

    bool ok() const { return filter != nullptr; }

    void set(int row, double value) { filter->setNumber(row, value); }

    // Note-on: the filter takes this voice and clears its state.
    void start() { filter->init(&state, &voice, 1.0f / rate); }

    // Renders the signal in blocks; `modulate` (if set) writes the parameter block before each block.
    template <typename Modulate>
    Signal run(const Signal& input, Modulate modulate, int block = 64)
    {
        const int frames = input.empty() ? 0 : static_cast<int>(input[0].size());
        Signal out;
        int channelCount = static_cast<int>(input.size());
        for (int pos = 0; pos < frames; pos += block)
        {
            const int n = std::min(block, frames - pos);
            for (int c = 0; c < FilterState::kMaxChannels; ++c)
                std::fill(buffers[c], buffers[c] + kBufferSamples, 0.0f);
            for (int c = 0; c < channelCount && c < static_cast<int>(input.size()); ++c)
                std::copy(input[c].begin() + pos, input[c].begin() + pos + n, buffers[c]);
            modulate(state.params, pos);
            int count = channelCount;
            filter->render(&state, pointers, n, count);
            lastChannelCount = count;
            if (out.size() < static_cast<size_t>(count))
                out.resize(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(frames), 0.0f));
            for (int c = 0; c < count; ++c)
                std::copy(buffers[c], buffers[c] + n, out[static_cast<size_t>(c)].begin() + pos);
        }
        return out;
    }
    Signal run(const Signal& input, int block = 64)
    {
        return run(input, [](float*, int) {}, block);
    }
    std::vector<float> runMono(const std::vector<float>& input, int block = 64) { return run(Signal{input}, block)[0]; }

    static constexpr int kBufferSamples = 128;

    std::unique_ptr<Module> owned;
    Filter* filter;
    float rate;
    Context context;
    TestVoice voice;
    FilterState state;
    int lastChannelCount = 0;
    float storage[FilterState::kMaxChannels][kBufferSamples] = {};
    float* buffers[FilterState::kMaxChannels] = {storage[0], storage[1], storage[2], storage[3],
                                                storage[4], storage[5], storage[6], storage[7]};
    float* pointers[FilterState::kMaxChannels] = {storage[0], storage[1], storage[2], storage[3],
                                                 storage[4], storage[5], storage[6], storage[7]};
};

// ---- Test signals ---------------------------------------------------------------------------------

inline std::vector<float> sine(double frequency, double sampleRate, int frames, double amplitude = 1.0)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * i / sampleRate));
    return s;
}

inline std::vector<float> noise(int frames, uint32_t seed, double amplitude = 1.0)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> s(static_cast<size_t>(frames));
    for (float& x : s)
        x = static_cast<float>(amplitude) * d(generator);
    return s;
}

inline std::vector<float> impulse(int frames, int at = 0, float level = 1.0f)
{
    std::vector<float> s(static_cast<size_t>(frames), 0.0f);
    s[static_cast<size_t>(at)] = level;
    return s;
}

inline std::vector<float> constant(int frames, float level)
{
    return std::vector<float>(static_cast<size_t>(frames), level);
}

// ---- Measurements -----------------------------------------------------------------------------------

inline double rms(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, s.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline double peak(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, s.size());
    double p = 0.0;
    for (size_t i = from; i < to; ++i)
        p = std::max(p, static_cast<double>(std::fabs(s[i])));
    return p;
}

inline double dB(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-30));
}

// The magnitude of one frequency in a stretch of signal (a single DFT bin at any frequency), as an
// amplitude: a sine of amplitude A over whole periods reads A.
inline double amplitudeAt(const std::vector<float>& s, double frequency, double sampleRate, size_t from = 0,
                          size_t to = SIZE_MAX)
{
    to = std::min(to, s.size());
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * kPi * frequency * static_cast<double>(i) / sampleRate;
        re += s[i] * std::cos(phase);
        im -= s[i] * std::sin(phase);
    }
    const double n = static_cast<double>(to - from);
    return n > 0 ? 2.0 * std::sqrt(re * re + im * im) / n : 0.0;
}

// The amplitude at `frequency` over the second half of a signal, measured over whole periods.
inline double steadyAmplitude(const std::vector<float>& s, double frequency, double sampleRate)
{
    const size_t half = s.size() / 2;
    const double periods = std::floor(static_cast<double>(half) * frequency / sampleRate);
    size_t length = half;
    if (periods >= 1.0)
        length = static_cast<size_t>(std::lround(periods * sampleRate / frequency));
    return amplitudeAt(s, frequency, sampleRate, s.size() - length, s.size());
}

// The steady-state gain of a filter for a sine of `frequency`: the amplitude at that frequency in the
// second half of the rendered output (whole seconds of signal, so transients have died down).
inline double sineGain(const char* member, double frequency, double sampleRate, void (*configure)(Rig&),
                       int frames = 16384)
{
    Rig rig(member, static_cast<float>(sampleRate));
    configure(rig);
    rig.start();
    std::vector<float> out = rig.runMono(sine(frequency, sampleRate, frames));
    return steadyAmplitude(out, frequency, sampleRate);
}

// Normalized "Cutoff" for a frequency: fc = 20 e^(7.1309 v).
inline double cutoffRow(double hz)
{
    return std::log(hz / 20.0) / 7.1309;
}
} // namespace FilterTest

// The interpolation kernels alone, per quality, mono and stereo: one voice reading a looping noise
// sample at 1.0595 (a semitone up) in 64-sample blocks, its slices served the way a voice serves
// them (the last frame carried to the front, 32 new frames behind it). Reports output frames per
// second.

#include "audio/Interpolation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kBlock = 64;
constexpr int kSlice = 32;
constexpr float kRate = 1.0595f;

class LoopingSource : public SliceSource
{
public:
    LoopingSource(DecodeBuffer& d_, int channels_) : d(d_), channels(channels_), frames(4096 * channels_)
    {
        uint32_t seed = 12345;
        for (float& x : frames)
        {
            seed = seed * 1664525u + 1013904223u;
            x = (float)(int32_t)seed * (1.0f / 2147483648.0f);
        }
    }

    bool nextBufferSlice() override
    {
        for (int c = 0; c < channels; ++c)
            d.frames[c] = d.readEnd == -999 ? 0.0f : d.frames[d.readEnd - channels + c];
        const int total = (int)frames.size() / channels;
        if (next + kSlice > total)
            next = 0;
        std::copy(frames.begin() + next * channels, frames.begin() + (next + kSlice) * channels,
                  d.frames + channels);
        next += kSlice;
        d.readIndex = 0;
        d.readEnd = channels * (1 + kSlice);
        return true;
    }

private:
    DecodeBuffer& d;
    int channels;
    std::vector<float> frames;
    int next = 0;
};

void BM_Interpolation(benchmark::State& state)
{
    const int quality = (int)state.range(0);
    const int channels = (int)state.range(1);
    DecodeBuffer d;
    d.channels = channels;
    d.renderChannels = channels;
    LoopingSource source(d, channels);
    source.nextBufferSlice();
    Interpolator interp;
    interp.prepare(quality, d, true);
    alignas(16) static float bus[8][2 * kBlock];
    float* out[8];
    for (int c = 0; c < 8; ++c)
        out[c] = bus[c];
    int64_t frames = 0;
    for (auto _ : state)
    {
        frames += interp.render(quality, d, source, out, kBlock, kRate);
        benchmark::DoNotOptimize(bus);
        benchmark::ClobberMemory();
    }
    static const char* const names[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc8", "Vintage"};
    state.SetLabel(std::string(names[quality]) + (channels == 1 ? " mono" : " stereo"));
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_Interpolation)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 2}})->ArgNames({"quality", "channels"});

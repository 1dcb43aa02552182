// The FFT helper at the sizes its users need (the time-stretcher's 2048, the convolution's 128 and
// 4096), one forward and one inverse transform per iteration, and the transient search over 10 s of
// 44.1 kHz noise bursts.

#include "audio/FFT.h"
#include "audio/Transients.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void fftRoundTrip(benchmark::State& state)
{
    const int n = int(state.range(0));
    FFT fft(n);
    std::vector<float> data(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        data[size_t(i)] = std::sin(0.1f * float(i));
    for (auto _ : state)
    {
        fft.realForward(data.data());
        fft.realInverse(data.data());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(fftRoundTrip)->Arg(128)->Arg(2048)->Arg(4096);

void transientSearch(benchmark::State& state)
{
    constexpr int kCount = 441000;
    std::vector<float> x(kCount, 0.0f);
    uint32_t seed = 1;
    for (int start = 0; start < kCount; start += 11025)
        for (int i = start; i < kCount && i < start + 11025; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            x[size_t(i)] = (float(seed >> 8) / 8388608.0f - 1.0f) * std::exp(-float(i - start) / 2205.0f);
        }
    for (auto _ : state)
        benchmark::DoNotOptimize(findTransients(x.data(), kCount, 44100.0f));
}
BENCHMARK(transientSearch)->Unit(benchmark::kMillisecond);
} // namespace

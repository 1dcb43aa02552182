#pragma once

// Test signals for the lossless codecs: integer samples of a given width, channels interleaved, each
// channel a little different so that a channel mix-up shows.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

enum class CodecSignal
{
    Silence,
    Square, // full scale, 64-frame period: the widest deltas the width allows
    Noise,  // uniform over the whole range: incompressible
    Sine,   // 0.8 of full scale, 100-frame period
    Hits,   // decaying noisy drum hits over two quiet sines: music-like
    QuietHits // the same 30 dB down, where the engine codec's narrow fields pay off
};

inline const char* signalName(CodecSignal s)
{
    switch (s)
    {
    case CodecSignal::Silence: return "silence";
    case CodecSignal::Square: return "square";
    case CodecSignal::Noise: return "noise";
    case CodecSignal::Sine: return "sine";
    case CodecSignal::Hits: return "hits";
    default: return "quiet hits";
    }
}

inline std::vector<int32_t> makeSignal(CodecSignal signal, int bits, int channels, int frames, uint32_t seed = 1)
{
    const int32_t top = (1 << (bits - 1)) - 1;
    const int32_t bottom = -(1 << (bits - 1));
    std::vector<int32_t> out(size_t(frames) * size_t(channels), 0);
    const double pi = 3.14159265358979323846;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) / double(1 << 23) - 1.0; // -1 .. 1
            double v = 0;
            switch (signal)
            {
            case CodecSignal::Silence: v = 0; break;
            case CodecSignal::Square: v = ((f + 32 * c) / 32) % 2 == 0 ? 1.0 : -1.0; break;
            case CodecSignal::Noise:
                out[size_t(f) * size_t(channels) + size_t(c)] =
                    bottom + int32_t(uint32_t(seed >> (32 - bits)) & uint32_t(top - bottom));
                continue;
            case CodecSignal::Sine: v = 0.8 * std::sin(2 * pi * (f / 100.0 + c / 4.0)); break;
            case CodecSignal::Hits:
            case CodecSignal::QuietHits:
            {
                const int sinceHit = f % 11025; // a hit every quarter second at 44.1 kHz
                v = 0.6 * noise * std::exp(-sinceHit / 1500.0) * (c == 0 ? 1.0 : 0.8)
                    + 0.6 * std::sin(2 * pi * 60.0 * sinceHit / 44100.0) * std::exp(-sinceHit / 4000.0)
                    + 0.05 * std::sin(2 * pi * (f * 220.0 / 44100.0 + c / 8.0));
                if (signal == CodecSignal::QuietHits)
                    v *= 0.03;
                break;
            }
            }
            const double scaled = std::floor(v * (double(top) + 1.0));
            out[size_t(f) * size_t(channels) + size_t(c)] =
                int32_t(std::max<double>(bottom, std::min<double>(top, scaled)));
        }
    return out;
}

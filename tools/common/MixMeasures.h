#pragma once

// What a meter shows of a stereo render: level, peak, crest factor, brightness, stereo correlation,
// how long it rings after the music stops, and the largest discontinuity. Shared by the RH-FUNX mix
// tests and benchmarks.

#include "audio/FFT.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mixmeasures
{
struct Stereo
{
    std::vector<float> left, right;
    size_t frames() const { return std::min(left.size(), right.size()); }
};

inline double toDb(double gain) { return 20.0 * std::log10(std::max(gain, 1e-12)); }

// RMS of both channels together over [from, to), as dBFS.
inline double rmsDb(const Stereo& s, size_t from = 0, size_t to = ~size_t(0))
{
    to = std::min(to, s.frames());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return to > from ? toDb(std::sqrt(sum / (2.0 * double(to - from)))) : -240.0;
}

inline double peak(const Stereo& s, size_t from = 0, size_t to = ~size_t(0))
{
    to = std::min(to, s.frames());
    float p = 0;
    for (size_t i = from; i < to; ++i)
        p = std::max({p, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return p;
}

// Peak over RMS, in dB.
inline double crestDb(const Stereo& s, size_t from = 0, size_t to = ~size_t(0))
{
    return toDb(peak(s, from, to)) - rmsDb(s, from, to);
}

// Correlation of left and right: 1 mono, 0 unrelated, -1 opposite.
inline double correlation(const Stereo& s, size_t from = 0, size_t to = ~size_t(0))
{
    to = std::min(to, s.frames());
    double lr = 0, ll = 0, rr = 0;
    for (size_t i = from; i < to; ++i)
    {
        lr += double(s.left[i]) * s.right[i];
        ll += double(s.left[i]) * s.left[i];
        rr += double(s.right[i]) * s.right[i];
    }
    return ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 1.0;
}

// Power-weighted mean frequency of the mid signal over [from, to), from Hann-windowed transforms of
// 4096 samples, half overlapping.
inline double centroidHz(const Stereo& s, double rate, size_t from = 0, size_t to = ~size_t(0))
{
    constexpr int kSize = 4096;
    to = std::min(to, s.frames());
    FFT fft(kSize);
    std::vector<float> frame(kSize);
    double weighted = 0, total = 0;
    for (size_t start = from; start + kSize <= to; start += kSize / 2)
    {
        for (int i = 0; i < kSize; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize);
            frame[i] = static_cast<float>(w * 0.5 * (s.left[start + i] + s.right[start + i]));
        }
        fft.realForward(frame.data());
        for (int k = 1; k < kSize / 2; ++k)
        {
            const double power = double(frame[2 * k]) * frame[2 * k] + double(frame[2 * k + 1]) * frame[2 * k + 1];
            weighted += power * k * rate / kSize;
            total += power;
        }
    }
    return total > 0 ? weighted / total : 0.0;
}

// Seconds from `from` until the last sample louder than `floorDb` below the render's peak.
inline double tailSeconds(const Stereo& s, size_t from, double rate, double floorDb = -60.0)
{
    const double threshold = peak(s) * std::pow(10.0, floorDb / 20.0);
    size_t last = from;
    for (size_t i = from; i < s.frames(); ++i)
        if (std::fabs(s.left[i]) > threshold || std::fabs(s.right[i]) > threshold)
            last = i;
    return double(last - from) / rate;
}

// The click measure: the largest second difference |x[n] - 2x[n-1] + x[n-2]| of either channel over
// [from, to). A step or a kink in the waveform shows as a spike here, far above what smooth audio of
// the same level gives; a drum's own attack is the yardstick it is compared with.
inline double clickLevel(const Stereo& s, size_t from, size_t to)
{
    to = std::min(to, s.frames());
    double worst = 0;
    for (size_t i = std::max<size_t>(from, 2); i < to; ++i)
    {
        worst = std::max(worst, std::fabs(double(s.left[i]) - 2.0 * s.left[i - 1] + s.left[i - 2]));
        worst = std::max(worst, std::fabs(double(s.right[i]) - 2.0 * s.right[i - 1] + s.right[i - 2]));
    }
    return worst;
}
} // namespace mixmeasures

#include "audio/Transients.h"

#include "audio/FFT.h"

#include <cmath>
#include <algorithm>

namespace
{
constexpr int kLowBins = 10;             // bins 0..9 make up the low band
constexpr float kMinOnset = 0.0005f;     // weaker peaks are no onsets
constexpr float kValleyRatio = 6.0f;     // a peak must stand this far above the valley before it
} // namespace

int transientFrameSize(float sampleRate)
{
    int n = 2048;
    float r = sampleRate;
    while (r > 64000.0f && n < 8192)
    {
        r /= 2;
        n *= 2;
    }
    while (r < 32000.0f && n > 128)
    {
        r *= 2;
        n /= 2;
    }
    return n;
}

std::vector<int32_t> findTransients(const float* x, int count, float sampleRate, int*)
{
    const int n = transientFrameSize(sampleRate);
    const int hop = n / 2;
    if (!x || count <= n)
        return {};

    // Onset strength per hop: a little of the low band's energy plus the rise of every higher bin's
    // power over the previous frame.
    std::vector<float> window(static_cast<size_t>(n)), frame(static_cast<size_t>(n));
    std::vector<float> previous(static_cast<size_t>(n / 2), 0.0f), onset;
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < n; ++i)
        window[size_t(i)] = float(1.0 - std::cos(twoPi * i / n));
    FFT fft(n);
    for (int64_t start = 0; start < int64_t(count) - n; start += hop)
    {
        for (int i = 0; i < n; ++i)
            frame[size_t(i)] = x[start + i] * window[size_t(i)];
        fft.realForward(frame.data());
        float low = frame[0];
        float high = 0;
        for (int b = 1; b < n / 2; ++b)
        {
            const float re = frame[size_t(2 * b)], im = frame[size_t(2 * b + 1)];
            const float power = re * re + im * im;
            if (b < kLowBins)
                low += power;
            else
            {
                high += std::max(0.0f, power - previous[size_t(b)]);
                previous[size_t(b)] = power;
            }
        }
        onset.push_back((std::fabs(low) * 0.001f + high) * 0.000001f);
    }
    const int frames = int(onset.size());
    if (frames < 3)
        return {};

    // Peaks that clear the threshold, their neighbours and the valley before them. Marked peaks are
    // stored negated, so that later comparisons see them as small.
    int marked = 0;
    for (int i = 1; i < frames - 1;)
    {
        const float v = onset[size_t(i)];
        bool candidate = v > onset[size_t(i - 1)] && v > kMinOnset && v > onset[size_t(i + 1)];
        for (int j = std::max(i - 2, 0); candidate && j < i; ++j)
            candidate = std::fabs(v) >= std::fabs(onset[size_t(j)]);
        if (!candidate)
        {
            ++i;
            continue;
        }
        int valley = i;
        while (valley > 0 && onset[size_t(valley - 1)] < onset[size_t(valley)])
            --valley;
        if (v > kValleyRatio * onset[size_t(valley)])
        {
            onset[size_t(i)] = -v;
            ++marked;
        }
        i += 3;
    }
    if (marked == 0)
        return {};

    // Each onset frame is refined to where the signal's high-passed energy rises most: the difference
    // between the hop after and the hop before a position.
    auto d = [x](int64_t j) {
        const double diff = double(x[j]) - double(x[j + 1]);
        return diff * diff;
    };
    std::vector<int32_t> slices;
    slices.reserve(size_t(marked) + 4);
    slices.push_back(marked + 1);
    slices.push_back(0);
    for (int k = 0; k < frames; ++k)
    {
        if (!(onset[size_t(k)] < 0))
            continue;
        const int64_t p = int64_t(k) * hop - n / 4;
        int64_t position = p;
        if (p >= hop && p <= int64_t(count) - 2 - hop - n)
        {
            double after = 0, before = 0;
            for (int64_t j = p; j < p + hop; ++j)
                after += d(j);
            for (int64_t j = p - hop; j < p; ++j)
                before += d(j);
            double best = 0;
            for (int64_t s = p; s < p + n; ++s)
            {
                const double score = after - before;
                if (score > best)
                {
                    best = score;
                    position = s;
                }
                after += d(s + hop) - d(s);
                before += d(s) - d(s - hop);
            }
        }
        slices.push_back(int32_t(position));
    }
    slices.push_back(count);
    slices.push_back(-1);
    return slices;
}

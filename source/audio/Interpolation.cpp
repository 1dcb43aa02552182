#include "audio/Interpolation.h"

#include "audio/SampleOscInterp.h"

#include <cmath>
#include <cstring>

using namespace simd4;

const QualitySettings kQualitySettings[7] = {
    {1.0f, 1.22f}, // Eco
    {0.5f, 1.30f}, // Mid
    {0.25f, 1.26f}, // High
    {1.0f, 0.0f},  // Lagrange
    {1.0f, 0.0f},  // Hermite
    {1.0f, 0.0f},  // Sinc 8
    {1.0f, 0.0f},  // Vintage
};

namespace
{
constexpr int kMaxChannels = Interpolator::kMaxChannels;

// A decode buffer the kernels can read without leaving its array.
bool usable(const DecodeBuffer& d)
{
    return d.channels >= 1 && d.channels <= DecodeBuffer::kFloats / 2 && d.renderChannels >= 1
        && d.renderChannels <= d.channels && d.renderChannels <= kMaxChannels && d.readEnd <= DecodeBuffer::kFloats
        && d.readIndex >= -d.channels && d.readIndex < DecodeBuffer::kFloats;
}

// Asks the source for the next slice; false when it ended or delivered a slice without a new frame.
inline bool refill(DecodeBuffer& d, SliceSource& source)
{
    if (!source.nextBufferSlice())
        return false;
    return d.readIndex >= 0 && d.readEnd <= DecodeBuffer::kFloats && d.readIndex + d.channels < d.readEnd;
}

float limitStep(float step)
{
    if (!(step >= 0.0f))
        return 0.0f;
    return step > Interpolator::kMaxStep ? Interpolator::kMaxStep : step;
}

// The linear kernels read the frame at readIndex and the one after it; both must be present.
bool startLinear(DecodeBuffer& d, SliceSource& source)
{
    if (d.readIndex < 0)
        d.readIndex = 0;
    if (d.readIndex + d.channels >= d.readEnd)
        return refill(d, source);
    return true;
}

// Linear reading: the frame at ri and the next one. K is the channel count when fixed, else 0.
template <int K>
struct LinearReader
{
    DecodeBuffer& d;
    SliceSource& source;
    const int ch;
    const int nc;
    int ri;
    int end;

    LinearReader(DecodeBuffer& d_, SliceSource& s_)
        : d(d_), source(s_), ch(d_.channels), nc(K ? K : d_.renderChannels), ri(d_.readIndex), end(d_.readEnd)
    {
    }

    // Moves one frame on; false when the source ended.
    inline bool advance()
    {
        ri += ch;
        if (ri + ch >= end)
        {
            d.readIndex = ri;
            if (!refill(d, source))
                return false;
            ri = d.readIndex;
            end = d.readEnd;
        }
        return true;
    }

    // Steps the phase; false when the source ended.
    inline bool step(float& ph, float stepSize)
    {
        ph += stepSize;
        while (ph >= 1.0f)
        {
            ph -= 1.0f;
            if (!advance())
                return false;
        }
        return true;
    }

    inline float value(int c, float t) const
    {
        float x0 = d.frames[ri + c];
        float x1 = d.frames[ri + ch + c];
        return x0 + (x1 - x0) * t;
    }

    void finish(float ph)
    {
        d.readIndex = ri;
        d.phase = ph;
    }
};

// History reading: each frame is taken in once, when the position reaches it; ri is the frame taken
// in last.
struct HistoryReader
{
    DecodeBuffer& d;
    SliceSource& source;
    const int ch;
    int ri;
    int end;

    HistoryReader(DecodeBuffer& d_, SliceSource& s_)
        : d(d_), source(s_), ch(d_.channels), ri(d_.readIndex), end(d_.readEnd)
    {
    }

    // Moves to the next frame and returns it, or null when the source ended.
    inline const float* next()
    {
        if (ri + ch >= end)
        {
            d.readIndex = ri;
            if (!refill(d, source))
                return nullptr;
            ri = d.readIndex;
            end = d.readEnd;
        }
        ri += ch;
        return d.frames + ri;
    }

    void finish(float ph)
    {
        d.readIndex = ri;
        d.phase = ph;
    }
};

template <int K>
int linearKernel(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (!startLinear(d, source))
        return 0;
    LinearReader<K> r(d, source);
    float ph = d.phase;
    if (std::fabs(step) == 1.0f && ph != 0.0f)
        step = step + (0.18f - ph) * 0.001f * step;
    for (int i = 0; i < n; ++i)
    {
        if (!r.step(ph, step))
        {
            r.finish(ph);
            return i;
        }
        for (int c = 0; c < r.nc; ++c)
            out[c][i] = r.value(c, ph);
    }
    r.finish(ph);
    return n;
}

template <int K>
int doubleLinearKernel(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (!startLinear(d, source))
        return 0;
    LinearReader<K> r(d, source);
    float ph = d.phase;
    for (int i = 0; i < n; ++i)
    {
        float first[kMaxChannels];
        if (!r.step(ph, step))
        {
            r.finish(ph);
            return i;
        }
        for (int c = 0; c < r.nc; ++c)
            first[c] = r.value(c, ph);
        if (!r.step(ph, step))
        {
            r.finish(ph);
            return i;
        }
        for (int c = 0; c < r.nc; ++c)
            out[c][i] = first[c] + r.value(c, ph);
    }
    r.finish(ph);
    return n;
}

// 4-point kernels: Lagrange or Catmull-Rom weights on a history of four frames per channel.
template <int K, bool kHermite>
int fourPointKernel(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    const int nc = K ? K : d.renderChannels;
    HistoryReader r(d, source);
    float ph = d.phase;
    V4 h[kMaxChannels];
    for (int c = 0; c < nc; ++c)
        h[c] = load(state.history[c]);
    int produced = n;
    if (step == 1.0f && ph == 0.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            const float* f = r.next();
            if (f == nullptr)
            {
                produced = i;
                break;
            }
            for (int c = 0; c < nc; ++c)
            {
                h[c] = shiftIn(h[c], f[c]);
                out[c][i] = lane2(h[c]);
            }
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            ph += step;
            bool ended = false;
            while (ph >= 1.0f)
            {
                ph -= 1.0f;
                const float* f = r.next();
                if (f == nullptr)
                {
                    ph += 1.0f; // still waiting for that frame
                    ended = true;
                    break;
                }
                for (int c = 0; c < nc; ++c)
                    h[c] = shiftIn(h[c], f[c]);
            }
            if (ended)
            {
                produced = i;
                break;
            }
            V4 w = kHermite ? SincInterpolation::hermiteWeights(ph) : SincInterpolation::lagrangeWeights(ph);
            for (int c = 0; c < nc; ++c)
                out[c][i] = sum(h[c] * w);
        }
    }
    for (int c = 0; c < nc; ++c)
        store(state.history[c], h[c]);
    r.finish(ph);
    return produced;
}

// 8-tap interpolation between a0 and b0 (steps below the band-limiting threshold).
template <int K>
int sincInterpolating(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    const int nc = K ? K : d.renderChannels;
    const SincTable& table = sincTable();
    HistoryReader r(d, source);
    float ph = d.phase;
    V4 lo[kMaxChannels], hi[kMaxChannels];
    for (int c = 0; c < nc; ++c)
    {
        lo[c] = load(state.history[c]);
        hi[c] = load(state.history[c] + 4);
    }
    const bool bypass = step == 1.0f && ph == 0.0f;
    int produced = n;
    for (int i = 0; i < n; ++i)
    {
        ph += step;
        bool ended = false;
        while (ph >= 1.0f)
        {
            ph -= 1.0f;
            const float* f = r.next();
            if (f == nullptr)
            {
                ph += 1.0f;
                ended = true;
                break;
            }
            for (int c = 0; c < nc; ++c)
            {
                lo[c] = shiftInLane0(lo[c], hi[c]);
                hi[c] = shiftDownIn(hi[c], f[c]);
            }
        }
        if (ended)
        {
            produced = i;
            break;
        }
        if (bypass)
        {
            for (int c = 0; c < nc; ++c)
                out[c][i] = lane0(lo[c]);
        }
        else
        {
            V4 first, second;
            SincInterpolation::getKernel(first, second, ph, table);
            for (int c = 0; c < nc; ++c)
                out[c][i] = sum(lo[c] * first + hi[c] * second);
        }
    }
    for (int c = 0; c < nc; ++c)
    {
        store(state.history[c], lo[c]);
        store(state.history[c] + 4, hi[c]);
    }
    r.finish(ph);
    return produced;
}

// 8-tap kernel in transposed form: every frame is spread over the next eight outputs with the kernel
// stretched to the output rate, so reading faster than the source does not alias.
template <int K>
int sincBandLimiting(SincInterpolation& state, float& pos, DecodeBuffer& d, SliceSource& source, float** out, int n,
                     float step)
{
    const int nc = K ? K : d.renderChannels;
    const SincTable& table = sincTable();
    const float inv = 1.0f / std::fabs(step);
    HistoryReader r(d, source);
    float ph = d.phase;
    float f = pos;
    V4 lo[kMaxChannels], hi[kMaxChannels], accLo[kMaxChannels], accHi[kMaxChannels];
    for (int c = 0; c < nc; ++c)
    {
        lo[c] = load(state.history[c]);
        hi[c] = load(state.history[c] + 4);
        accLo[c] = load(state.accum[c]);
        accHi[c] = load(state.accum[c] + 4);
    }
    const V4 gain = splat(inv);
    int produced = n;
    for (int i = 0; i < n; ++i)
    {
        ph += step;
        bool ended = false;
        while (ph >= 1.0f)
        {
            ph -= 1.0f;
            const float* fr = r.next();
            if (fr == nullptr)
            {
                ph += 1.0f;
                ended = true;
                break;
            }
            f += inv;
            if (f < 0.0f)
                f = 0.0f;
            else if (f > 1.0f)
                f = 1.0f;
            V4 first, second;
            SincInterpolation::getKernel(first, second, f, table);
            V4 wLo = reverse(first) * gain;
            V4 wHi = second * gain;
            for (int c = 0; c < nc; ++c)
            {
                lo[c] = shiftInLane0(lo[c], hi[c]);
                hi[c] = shiftDownIn(hi[c], fr[c]);
                V4 x = splat(fr[c]);
                accLo[c] = accLo[c] + x * wLo;
                accHi[c] = accHi[c] + x * wHi;
            }
        }
        if (ended)
        {
            produced = i;
            break;
        }
        for (int c = 0; c < nc; ++c)
        {
            out[c][i] = lane0(accLo[c]);
            accLo[c] = shiftDownFrom(accLo[c], accHi[c]);
            accHi[c] = shiftDownZero(accHi[c]);
        }
        f -= 1.0f;
    }
    for (int c = 0; c < nc; ++c)
    {
        store(state.history[c], lo[c]);
        store(state.history[c] + 4, hi[c]);
        store(state.accum[c], accLo[c]);
        store(state.accum[c] + 4, accHi[c]);
    }
    pos = f;
    r.finish(ph);
    return produced;
}

template <int K>
int holdKernel(float* held, float* current, float* nextOut, DecodeBuffer& d, SliceSource& source, float** out, int n,
               float step)
{
    const int nc = K ? K : d.renderChannels;
    HistoryReader r(d, source);
    float ph = d.phase;
    const float inv = step > 0.0f ? 1.0f / std::fabs(step) : 0.0f;
    float h[kMaxChannels], cur[kMaxChannels], nx[kMaxChannels];
    for (int c = 0; c < nc; ++c)
    {
        h[c] = held[c];
        cur[c] = current[c];
        nx[c] = nextOut[c];
    }
    int produced = n;
    for (int i = 0; i < n; ++i)
    {
        float m[kMaxChannels];
        for (int c = 0; c < nc; ++c)
            m[c] = 0.0f;
        ph += step;
        bool ended = false;
        while (ph >= 1.0f)
        {
            ph -= 1.0f;
            const float* f = r.next();
            if (f == nullptr)
            {
                ph += 1.0f;
                ended = true;
                break;
            }
            float v = ph * inv;
            for (int c = 0; c < nc; ++c)
                holdstep::input(f[c], v, h[c], cur[c], nx[c], m[c]);
        }
        if (ended)
        {
            produced = i;
            break;
        }
        for (int c = 0; c < nc; ++c)
            out[c][i] = holdstep::output(h[c], cur[c], nx[c], m[c]);
    }
    for (int c = 0; c < nc; ++c)
    {
        held[c] = h[c];
        current[c] = cur[c];
        nextOut[c] = nx[c];
    }
    r.finish(ph);
    return produced;
}

#define QE_DISPATCH_CHANNELS(d, kernel, ...)                                                                         \
    switch ((d).renderChannels)                                                                                        \
    {                                                                                                                  \
    case 1: return kernel<1>(__VA_ARGS__);                                                                             \
    case 2: return kernel<2>(__VA_ARGS__);                                                                             \
    default: return kernel<0>(__VA_ARGS__);                                                                            \
    }
} // namespace

void Interpolator::prepare(int quality, DecodeBuffer& d, bool hasBuffer)
{
    switch (quality)
    {
    case QualityHigh:
        std::memset(decimatorA, 0, sizeof(decimatorA));
        std::memset(decimatorB, 0, sizeof(decimatorB));
        break;
    case QualityVintage:
        d.phase = 1.0f;
        std::memset(holdValue, 0, sizeof(holdValue));
        std::memset(holdCurrent, 0, sizeof(holdCurrent));
        std::memset(holdNext, 0, sizeof(holdNext));
        break;
    case QualityLagrange:
    case QualityHermite:
    case QualitySinc8:
    {
        const bool eight = quality == QualitySinc8;
        const int need = eight ? 6 : 4;
        bandLimiting = false;
        bandLimitPos = 0.0f;
        const bool fits = usable(d) && d.readIndex >= 0 && d.readEnd - d.readIndex >= need * d.channels;
        if (hasBuffer && fits)
        {
            sinc.init(d.renderChannels, eight ? 8 : 4, d.frames + d.readIndex, d.channels);
            d.readIndex += (eight ? 3 : 1) * d.channels;
        }
        else
        {
            sinc.init(d.renderChannels, eight ? 8 : 4, nullptr, d.channels);
            d.readIndex -= d.channels;
        }
        break;
    }
    default:
        break;
    }
}

int Interpolator::render(int quality, DecodeBuffer& d, SliceSource& source, float** out, int n, float rate)
{
    if (n <= 0 || !usable(d))
        return 0;
    const float step = limitStep(rate);
    switch (quality)
    {
    case QualityEco: return renderLinear(d, source, out, n, step);
    case QualityMid: return renderDoubleLinear(d, source, out, n, step * 0.5f);
    case QualityHigh:
    {
        const int produced = renderDoubleLinear(d, source, out, 2 * n, step * 0.25f);
        for (int c = 0; c < d.renderChannels; ++c)
            for (int i = produced; i < 2 * n; ++i)
                out[c][i] = 0.0f;
        downsample(out, d.renderChannels, n);
        return (produced + 1) / 2;
    }
    case QualityLagrange: return renderLagrange(d, source, out, n, step);
    case QualityHermite: return renderHermite(d, source, out, n, step);
    case QualitySinc8: return renderSinc(d, source, out, n, step);
    case QualityVintage: return renderZeroOrderHold(d, source, out, n, step);
    default: return 0;
    }
}

int Interpolator::renderLinear(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    QE_DISPATCH_CHANNELS(d, linearKernel, d, source, out, n, step)
}

int Interpolator::renderDoubleLinear(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    QE_DISPATCH_CHANNELS(d, doubleLinearKernel, d, source, out, n, step)
}

int Interpolator::renderLagrange(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    switch (d.renderChannels)
    {
    case 1: return fourPointKernel<1, false>(sinc, d, source, out, n, step);
    case 2: return fourPointKernel<2, false>(sinc, d, source, out, n, step);
    default: return fourPointKernel<0, false>(sinc, d, source, out, n, step);
    }
}

int Interpolator::renderHermite(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    switch (d.renderChannels)
    {
    case 1: return fourPointKernel<1, true>(sinc, d, source, out, n, step);
    case 2: return fourPointKernel<2, true>(sinc, d, source, out, n, step);
    default: return fourPointKernel<0, true>(sinc, d, source, out, n, step);
    }
}

int Interpolator::renderSinc(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    const float a = std::fabs(step);
    if (a < kBandLimitStep)
    {
        bandLimiting = false;
        QE_DISPATCH_CHANNELS(d, sincInterpolating, sinc, d, source, out, n, step)
    }
    if (!bandLimiting)
    {
        bandLimiting = true;
        const float inv = 1.0f / a;
        const float p = 1.0f - d.phase * inv;
        bandLimitPos = p - inv;
        sinc.numChannels = d.renderChannels;
        sinc.startUp(bandLimitPos, inv);
    }
    QE_DISPATCH_CHANNELS(d, sincBandLimiting, sinc, bandLimitPos, d, source, out, n, step)
}

int Interpolator::renderZeroOrderHold(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    QE_DISPATCH_CHANNELS(d, holdKernel, holdValue, holdCurrent, holdNext, d, source, out, n, step)
}

void Interpolator::downsample(float** channels, int channelCount, int n)
{
    if (channelCount > kMaxChannels)
        channelCount = kMaxChannels;
    for (int c = 0; c < channelCount; ++c)
    {
        float* x = channels[c];
        float sA = decimatorA[c];
        float sB = decimatorB[c];
        for (int j = 0; j < n; ++j)
        {
            const float a = x[2 * j] + 0.00000001f;
            const float b = x[2 * j + 1];
            const float yA = 0.682f * a + sA;
            sA = a - 0.682f * yA;
            const float yB = 0.208f * b + sB;
            sB = b - 0.208f * yB;
            x[j] = yA + yB;
        }
        decimatorA[c] = sA;
        decimatorB[c] = sB;
    }
}

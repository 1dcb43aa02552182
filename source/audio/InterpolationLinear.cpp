// The linear kernels: "Eco" reads one linear point per output, "Mid" and "High" two (at half and a
// quarter of the step; "High" decimates afterwards).

#include "audio/InterpolationKernels.h"

#include <cmath>

using namespace simd4;
using namespace interpolation;

namespace
{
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

// Mono and stereo linear kernels in two passes (as the 4-point ones): the frames of the call are
// lined up after the current frame, then every output finds its two frames and fraction from its
// fixed-point position, four outputs per vector. kPoints linear points are summed per output.
constexpr int kLinearStageFrames = 2 * 128 + 16;

template <int K, int kPoints>
int linearStaged(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    alignas(16) float stage[K][kLinearStageFrames];
    const uint64_t pos0 = (uint64_t)((double)d.phase * kUnit);
    const uint64_t inc = (uint64_t)((double)step * kUnit + 0.5);
    const uint64_t endPos = pos0 + (uint64_t)n * kPoints * inc;
    const int need = (int)(endPos >> 32) + 1; // the last output also reads the frame after its own

    int ri = d.readIndex;
    for (int c = 0; c < K; ++c)
        stage[c][0] = d.frames[ri + c];
    const int got = stageFrames<K, kLinearStageFrames, false>(d, source, stage, 1, need, ri);
    for (int c = 0; c < K; ++c)
        for (int j = 1; j <= 3; ++j)
            stage[c][got + j] = 0.0f; // read by the four-wide loads, never used

    int produced = n;
    if (got < need)
    {
        // The source ended: an output is produced when the frame after its last point arrived.
        produced = 0;
        while (produced < n && ((pos0 + (uint64_t)(produced + 1) * kPoints * inc) >> 32) + 1 <= (uint64_t)got)
            ++produced;
        d.readIndex = ri;
        d.phase = (float)(uint32_t)(pos0 + (uint64_t)produced * kPoints * inc) * kInvUnit;
    }
    else
    {
        d.readIndex = ri - K; // the frame the position stands on; the next one follows it
        d.phase = std::min((float)(uint32_t)endPos * kInvUnit, kBelowOne);
    }

    uint64_t p = pos0;
    int i = 0;
    for (; i + 4 <= produced; i += 4)
    {
        V4 acc[K];
        for (int c = 0; c < K; ++c)
            acc[c] = zero();
        for (int h = 0; h < kPoints; ++h)
        {
            // Output i + j takes its point h at p + ((i + j) × kPoints + h + 1) × inc.
            const uint64_t p0 = p + (uint64_t)(h + 1) * inc, p1 = p0 + kPoints * inc, p2 = p1 + kPoints * inc,
                           p3 = p2 + kPoints * inc;
            const V4 t = set((float)(uint32_t)p0 * kInvUnit, (float)(uint32_t)p1 * kInvUnit,
                             (float)(uint32_t)p2 * kInvUnit, (float)(uint32_t)p3 * kInvUnit);
            const int k0 = (int)(p0 >> 32), k1 = (int)(p1 >> 32), k2 = (int)(p2 >> 32), k3 = (int)(p3 >> 32);
            for (int c = 0; c < K; ++c)
            {
                V4 x0 = loadu(stage[c] + k0);
                V4 x1 = loadu(stage[c] + k1);
                V4 x2 = loadu(stage[c] + k2);
                V4 x3 = loadu(stage[c] + k3);
                transpose(x0, x1, x2, x3); // x0: the frames at the positions, x1: the frames after them
                acc[c] = acc[c] + (x0 + (x1 - x0) * t);
            }
        }
        for (int c = 0; c < K; ++c)
            storeu(out[c] + i, acc[c]);
        p += (uint64_t)4 * kPoints * inc;
    }
    for (; i < produced; ++i)
    {
        float acc[K] = {};
        for (int h = 0; h < kPoints; ++h)
        {
            p += inc;
            const float t = (float)(uint32_t)p * kInvUnit;
            const int k = (int)(p >> 32);
            for (int c = 0; c < K; ++c)
                acc[c] += stage[c][k] + (stage[c][k + 1] - stage[c][k]) * t;
        }
        for (int c = 0; c < K; ++c)
            out[c][i] = acc[c];
    }
    return produced;
}

// Whether a linear call can take the two-pass path: mono or stereo frames, and the frames it reads fit
// the staging area (with room for the four-wide loads past the last one).
bool linearStagedFits(const DecodeBuffer& d, int points, int n, float step)
{
    if (d.renderChannels > 2 || d.channels != d.renderChannels)
        return false;
    if (!(d.phase >= 0.0f && d.phase < 1.0f))
        return false;
    return d.phase + step * (float)(points * n) + 2.0f < (float)(kLinearStageFrames - 8);
}

template <int K>
int linearKernel(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (!startLinear(d, source))
        return 0;
    LinearReader<K> r(d, source);
    float ph = d.phase;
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
} // namespace

int Interpolator::renderLinear(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    if (!startLinear(d, source))
        return 0;
    if (std::fabs(step) == 1.0f && d.phase != 0.0f)
        step = step + (0.18f - d.phase) * 0.001f * step;
    if (linearStagedFits(d, 1, n, step))
        return d.renderChannels == 1 ? linearStaged<1, 1>(d, source, out, n, step)
                                     : linearStaged<2, 1>(d, source, out, n, step);
    QE_DISPATCH_CHANNELS(d, linearKernel, d, source, out, n, step)
}

int Interpolator::renderDoubleLinear(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    if (!startLinear(d, source))
        return 0;
    if (linearStagedFits(d, 2, n, step))
        return d.renderChannels == 1 ? linearStaged<1, 2>(d, source, out, n, step)
                                     : linearStaged<2, 2>(d, source, out, n, step);
    QE_DISPATCH_CHANNELS(d, doubleLinearKernel, d, source, out, n, step)
}

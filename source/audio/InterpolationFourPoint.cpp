// The 4-point kernels, "Lagrange" and "Hermite" (Catmull-Rom), on a history of four frames per channel.

#include "audio/InterpolationKernels.h"

#include <cstring>

using namespace simd4;
using namespace interpolation;

namespace
{
// The one-pass loop: Lagrange or Catmull-Rom weights on a history of four frames per channel.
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
            const bool more = r.step(ph, step, [&](const float* f, float) {
                for (int c = 0; c < nc; ++c)
                    h[c] = shiftIn(h[c], f[c]);
            });
            if (!more)
            {
                produced = i;
                break;
            }
            const V4 w = (kHermite ? kHermiteCubic : kLagrangeCubic).weights(ph);
            for (int c = 0; c < nc; ++c)
                out[c][i] = sum(h[c] * w);
        }
    }
    for (int c = 0; c < nc; ++c)
        store(state.history[c], h[c]);
    r.finish(ph);
    return produced;
}

// Mono and stereo 4-point kernels in two passes: the frames of the call are lined up behind the
// history, then every output finds its four frames and fraction from its fixed-point position, four
// outputs at a time, one vector lane per output. Same weights as the one-pass loop.
template <int K, bool kHermite>
int fourPointStaged(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    alignas(16) float stage[K][kStagedFrames];
    for (int c = 0; c < K; ++c)
        for (int j = 0; j < 4; ++j)
            stage[c][j] = state.history[c][3 - j]; // oldest first
    // Line up the frames of the call behind the history (stride K: stagedFits admits no others).
    const StagedCall call(d, step, n);
    const uint64_t pos0 = call.pos0, inc = call.inc;
    int ri = d.readIndex;
    const int got = stageFrames(d, source, stage, 4, call.need, ri);
    d.readIndex = ri;
    const int produced = call.finish(d, n, got);

    const FourPointCubic& cubic = kHermite ? kHermiteCubic : kLagrangeCubic;
    uint64_t p = pos0;
    int i = 0;
    for (; i + 4 <= produced; i += 4)
    {
        const uint64_t p0 = p + inc, p1 = p0 + inc, p2 = p1 + inc, p3 = p2 + inc;
        p = p3;
        const V4 t = set((float)(uint32_t)p0 * kInvUnit, (float)(uint32_t)p1 * kInvUnit, (float)(uint32_t)p2 * kInvUnit,
                         (float)(uint32_t)p3 * kInvUnit);
        const V4 t2 = t * t;
        const V4 w0 = cubic.weight(0, t, t2);
        const V4 w1 = cubic.weight(1, t, t2);
        const V4 w2 = cubic.weight(2, t, t2);
        const V4 w3 = cubic.weight(3, t, t2);
        // Newest frame of an output at stage index 3 + (p >> 32); the row starts three frames back.
        const int k0 = (int)(p0 >> 32), k1 = (int)(p1 >> 32), k2 = (int)(p2 >> 32), k3 = (int)(p3 >> 32);
        for (int c = 0; c < K; ++c)
        {
            // Row j: the four frames of output i + j, oldest first; after the transpose, vector m
            // holds h(3 - m) of the four outputs.
            V4 x3 = loadu(stage[c] + k0);
            V4 x2 = loadu(stage[c] + k1);
            V4 x1 = loadu(stage[c] + k2);
            V4 x0 = loadu(stage[c] + k3);
            transpose(x3, x2, x1, x0);
            storeu(out[c] + i, w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3);
        }
    }
    for (; i < produced; ++i)
    {
        p += inc;
        const float t = (float)(uint32_t)p * kInvUnit;
        const V4 w = cubic.weights(t);
        const int k = 3 + (int)(p >> 32);
        for (int c = 0; c < K; ++c)
        {
            const float* x = stage[c] + k;
            out[c][i] = sum(set(x[0], x[-1], x[-2], x[-3]) * w);
        }
    }
    const int newest = 3 + got;
    for (int c = 0; c < K; ++c)
        store(state.history[c], set(stage[c][newest], stage[c][newest - 1], stage[c][newest - 2], stage[c][newest - 3]));
    return produced;
}

// The 4-point kernels at exactly unity rate with zero phase compute no weights: every output takes in
// the next frame and gives the third newest (h2). Mono and stereo calls copy the frames lined up behind
// the history.
template <int K>
int fourPointBypassStaged(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n)
{
    alignas(16) float stage[K][kStagedFrames];
    for (int c = 0; c < K; ++c)
        for (int j = 0; j < 4; ++j)
            stage[c][j] = state.history[c][3 - j]; // oldest first
    int ri = d.readIndex;
    const int got = stageFrames(d, source, stage, 4, n, ri);
    d.readIndex = ri;
    for (int c = 0; c < K; ++c)
        std::memcpy(out[c], stage[c] + 2, sizeof(float) * static_cast<size_t>(got));
    const int newest = 3 + got;
    for (int c = 0; c < K; ++c)
        store(state.history[c], set(stage[c][newest], stage[c][newest - 1], stage[c][newest - 2], stage[c][newest - 3]));
    return got;
}

bool bypassFits(const DecodeBuffer& d, int n, float step)
{
    return step == 1.0f && d.phase == 0.0f && d.renderChannels <= 2 && d.channels == d.renderChannels
           && n + 4 <= kStagedFrames;
}

// Lagrange and Hermite: the unity-rate bypass, the two-pass mono/stereo path, or the one-pass loop.
template <bool kHermite>
int fourPoint(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    if (bypassFits(d, n, step))
        return d.renderChannels == 1 ? fourPointBypassStaged<1>(state, d, source, out, n)
                                     : fourPointBypassStaged<2>(state, d, source, out, n);
    if (stagedFits(d, n, step))
        return d.renderChannels == 1 ? fourPointStaged<1, kHermite>(state, d, source, out, n, step)
                                     : fourPointStaged<2, kHermite>(state, d, source, out, n, step);
    switch (d.renderChannels)
    {
    case 1: return fourPointKernel<1, kHermite>(state, d, source, out, n, step);
    case 2: return fourPointKernel<2, kHermite>(state, d, source, out, n, step);
    default: return fourPointKernel<0, kHermite>(state, d, source, out, n, step);
    }
}
} // namespace

int Interpolator::renderLagrange(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    return fourPoint<false>(sinc, d, source, out, n, step);
}

int Interpolator::renderHermite(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    return fourPoint<true>(sinc, d, source, out, n, step);
}

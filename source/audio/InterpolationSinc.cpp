// The 8-tap windowed-sinc kernel, "Sinc 8": it interpolates below the band-limiting step and spreads
// every frame over the next outputs (band-limiting to the output rate) above it.

#include "audio/InterpolationKernels.h"

#include <cmath>

using namespace simd4;
using namespace interpolation;

namespace
{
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
        const bool more = r.step(ph, step, [&](const float* f, float) {
            for (int c = 0; c < nc; ++c)
            {
                lo[c] = shiftInLane0(lo[c], hi[c]);
                hi[c] = shiftDownIn(hi[c], f[c]);
            }
        });
        if (!more)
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

// Mono and stereo 8-tap interpolation in two passes, as the 4-point kernels: the frames of the call
// are lined up behind the eight-frame history (a3 first, b3 last), then each output reads its eight
// frames as two vectors at its fixed-point position.
template <int K>
int sincStaged(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    alignas(16) float stage[K][kStagedFrames];
    for (int c = 0; c < K; ++c)
        for (int j = 0; j < 4; ++j)
        {
            stage[c][j] = state.history[c][3 - j]; // a3, a2, a1, a0
            stage[c][4 + j] = state.history[c][4 + j]; // b0 .. b3
        }
    const StagedCall call(d, step, n);
    const uint64_t pos0 = call.pos0, inc = call.inc;
    int ri = d.readIndex;
    const int got = stageFrames(d, source, stage, 8, call.need, ri);
    d.readIndex = ri;
    const int produced = call.finish(d, n, got);

    const SincTable& table = sincTable();
    uint64_t p = pos0;
    for (int i = 0; i < produced; ++i)
    {
        p += inc;
        const int k = (int)(p >> 32); // a3 of this output at stage index k
        V4 first, second;
        SincInterpolation::getKernel(first, second, (float)(uint32_t)p * kInvUnit, table);
        const V4 firstReversed = reverse(first);
        for (int c = 0; c < K; ++c)
            out[c][i] = sum(loadu(stage[c] + k) * firstReversed + loadu(stage[c] + k + 4) * second);
    }
    const int a3 = got;
    for (int c = 0; c < K; ++c)
    {
        const float* x = stage[c] + a3;
        store(state.history[c], set(x[3], x[2], x[1], x[0]));
        store(state.history[c] + 4, loadu(x + 4));
    }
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
        const bool more = r.step(ph, step, [&](const float* fr, float) {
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
        });
        if (!more)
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
} // namespace

int Interpolator::renderSinc(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    const float a = std::fabs(step);
    if (a < kBandLimitStep)
    {
        bandLimiting = false;
        if (stagedFits(d, n, step))
            return d.renderChannels == 1 ? sincStaged<1>(sinc, d, source, out, n, step)
                                         : sincStaged<2>(sinc, d, source, out, n, step);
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

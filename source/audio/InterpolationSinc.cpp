// The 8-tap windowed-sinc kernel, "Sinc 8": it interpolates below the band-limiting step and spreads
// every frame over the next outputs (band-limiting to the output rate) above it.

#include "audio/InterpolationKernels.h"
#include "audio/Simd8.h"

#include <cmath>
#include <cstring>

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
#if QE_HAS_AVX2_PATH
// The frames of a mono or stereo band-limiting call, lined up part by part behind the eight frames
// before them (the history first), so that the eight newest are at hand when the call ends: frame j of
// the current part at stage[c][8 + j]. Parts take the frames the call needs (as far as that is sure,
// then one frame at a time), so that no frame of the next call is taken.
template <int K>
struct BandLimitFrames
{
    static constexpr int kPart = kStagedFrames - 8;

    BandLimitFrames(const SincInterpolation& state, DecodeBuffer& d_, SliceSource& source_, int frames)
        : d(d_), source(source_), ri(d_.readIndex), remaining(frames)
    {
        // Oldest first: a3, a2, a1, a0, b0 .. b3.
        for (int c = 0; c < K; ++c)
            for (int j = 0; j < 4; ++j)
            {
                stage[c][j] = state.history[c][3 - j];
                stage[c][4 + j] = state.history[c][4 + j];
            }
    }

    // Lines up the next part behind the eight newest frames; false when the source has no more.
    bool nextPart()
    {
        if (ended)
            return false;
        for (int c = 0; c < K; ++c)
            std::memmove(stage[c], stage[c] + held, sizeof(float) * 8);
        const int want = remaining > 0 ? std::min(kPart, remaining) : 1;
        float* rows[K];
        for (int c = 0; c < K; ++c)
            rows[c] = stage[c] + 8;
        held = takeFrames<K>(d, source, rows, want, ri);
        remaining -= held;
        ended = held < want;
        return held > 0;
    }

    // The eight newest frames become the history, and the decode buffer's read index follows.
    void finish(SincInterpolation& state) const
    {
        d.readIndex = ri;
        for (int c = 0; c < K; ++c)
        {
            const float* x = stage[c] + held;
            store(state.history[c], set(x[3], x[2], x[1], x[0]));
            store(state.history[c] + 4, loadu(x + 4));
        }
    }

    DecodeBuffer& d;
    SliceSource& source;
    int ri;
    int remaining;
    int held = 0;
    bool ended = false;
    alignas(16) float stage[K][kStagedFrames];
};

// The frames a band-limiting call of n outputs takes in, or, where the count is not sure, at least.
// The one-pass loop adds the step in single precision, rounding each sum by at most half a unit of its
// last place; where the exact end of the call lies further than all those roundings from a frame
// boundary, its count is the exact one, else one less is sure.
inline int bandLimitingFrames(const DecodeBuffer& d, float step, int n)
{
    const double end = (double)d.phase + (double)n * (double)step;
    const double whole = std::floor(end);
    const double drift = (double)n * ((double)step + 1.0) * 0x1p-23;
    if (end - whole > drift && whole + 1.0 - end > drift)
        return (int)whole;
    return std::max((int)whole - 1, 0);
}

// Mono and stereo band-limiting (AVX2) from frames lined up part by part: sincBandLimiting's
// arithmetic and phase, frame by frame, with a channel's eight accumulators as one vector, and without
// reading through the decode buffer or moving the history with every frame.
template <int K>
QE_AVX2 int sincBandLimitingStaged(SincInterpolation& state, float& pos, DecodeBuffer& d, SliceSource& source,
                                   float** out, int n, float step)
{
    using simd8::V8;
    const SincWeightTable& table = sincWeightTable();
    const float inv = 1.0f / std::fabs(step);
    BandLimitFrames<K> frames(state, d, source, bandLimitingFrames(d, step, n));
    float ph = d.phase;
    float f = pos;
    V8 acc[K];
    for (int c = 0; c < K; ++c)
        acc[c] = simd8::loadu(state.accum[c]);
    const V8 gain = simd8::splat(inv);
    const __m256i down = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    float* target[K];
    for (int c = 0; c < K; ++c)
        target[c] = out[c];
    int cursor = 0, i = 0;
    for (; i < n; ++i)
    {
        // The one-pass loop's phase: every whole frame passed is taken in.
        ph += step;
        int need = 0;
        while (ph >= 1.0f)
        {
            ph -= 1.0f;
            ++need;
        }
        int arrived = 0;
        while (arrived < need)
        {
            if (cursor == frames.held)
            {
                if (!frames.nextPart())
                    break;
                cursor = 0;
            }
            const int m = std::min(need - arrived, frames.held - cursor);
            for (int j = cursor; j < cursor + m; ++j)
            {
                f += inv;
                if (f < 0.0f)
                    f = 0.0f;
                else if (f > 1.0f)
                    f = 1.0f;
                float frac;
                const int r = SincInterpolation::kernelRow(f, frac);
                const V8 w = (simd8::load(table.base[r]) + simd8::load(table.delta[r]) * simd8::splat(frac)) * gain;
                for (int c = 0; c < K; ++c)
                    acc[c] = acc[c] + simd8::splat(frames.stage[c][8 + j]) * w;
            }
            cursor += m;
            arrived += m;
        }
        if (arrived < need)
        {
            // The source ended: the output waits, with the frames that arrived for it taken off.
            ph += (float)(need - arrived);
            break;
        }
        for (int c = 0; c < K; ++c)
        {
            target[c][i] = _mm256_cvtss_f32(acc[c].v);
            acc[c].v = _mm256_blend_ps(_mm256_permutevar8x32_ps(acc[c].v, down), _mm256_setzero_ps(), 0x80);
        }
        f -= 1.0f;
    }
    for (int c = 0; c < K; ++c)
        _mm256_storeu_ps(state.accum[c], acc[c].v);
    pos = f;
    d.phase = ph;
    frames.finish(state);
    return i;
}
#endif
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
#if QE_HAS_AVX2_PATH
    if (simd8::available() && stagedChannels(d, step))
        return d.renderChannels == 1 ? sincBandLimitingStaged<1>(sinc, bandLimitPos, d, source, out, n, step)
                                     : sincBandLimitingStaged<2>(sinc, bandLimitPos, d, source, out, n, step);
#endif
    QE_DISPATCH_CHANNELS(d, sincBandLimiting, sinc, bandLimitPos, d, source, out, n, step)
}

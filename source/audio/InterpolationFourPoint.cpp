// The 4-point kernels, "Lagrange" and "Hermite" (Catmull-Rom), on a history of four frames per channel.

#include "audio/InterpolationKernels.h"
#include "audio/Simd16.h"
#include "audio/Simd8.h"

#include <cmath>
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

// ---- Two-pass calls ------------------------------------------------------------------------------

// Newest frame and fraction of output i.
template <bool kOnePass>
inline int newestOf(const CallPositions& at, int i)
{
    return kOnePass ? at.newest[i] : 3 + (int)((at.pos0 + (uint64_t)(i + 1) * at.inc) >> 32);
}

template <bool kOnePass>
inline float fractionOf(const CallPositions& at, int i)
{
    return kOnePass ? at.t[i] : (float)(uint32_t)(at.pos0 + (uint64_t)(i + 1) * at.inc) * kInvUnit;
}

#if QE_HAS_AVX2_PATH
// The eight-lane form of fourPointOutputs' vector loop: outputs i .. i + 7 as the lanes, each lane
// with the arithmetic of the four-lane loop. Returns where it stopped (end, or fewer than eight
// before it).
template <int K, bool kHermite, bool kOnePass>
QE_AVX2 int fourPointOutputs8(const float (&stage)[K][kStagedFrames], int base, const CallPositions& at, float** out,
                              int i, int end)
{
    using simd8::V8;
    const FourPointCubic& cubic = kHermite ? kHermiteCubic : kLagrangeCubic;
    for (; i + 8 <= end; i += 8)
    {
        V8 t;
        if (kOnePass)
            t = simd8::loadu(at.t + i);
        else
        {
            // The low words of the eight positions, exactly as single floats: the upper and lower 16
            // bits convert exactly and their sum rounds once.
            const uint32_t first = (uint32_t)(at.pos0 + (uint64_t)(i + 1) * at.inc);
            const __m256i low = _mm256_add_epi32(_mm256_set1_epi32((int)first),
                                                 _mm256_mullo_epi32(_mm256_set1_epi32((int)(uint32_t)at.inc),
                                                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
            const __m256 high = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(low, 16)), _mm256_set1_ps(65536.0f));
            const __m256 whole = _mm256_add_ps(high, _mm256_cvtepi32_ps(_mm256_and_si256(low, _mm256_set1_epi32(0xffff))));
            t.v = _mm256_mul_ps(whole, _mm256_set1_ps(kInvUnit));
        }
        const V8 t2 = t * t;
        V8 w[4];
        for (int j = 0; j < 4; ++j)
        {
            const V8 ct = simd8::splat(cubic.c[j]) * t;
            const V8 cubicPart = t2 * (simd8::splat(cubic.a[j]) * t + simd8::splat(cubic.b[j]));
            w[j] = kOnePass || cubic.d[j] != 0.0f ? cubicPart + (ct + simd8::splat(cubic.d[j])) : cubicPart + ct;
        }
        int k[8];
        for (int j = 0; j < 8; ++j)
            k[j] = newestOf<kOnePass>(at, i + j) - 3 - base;
        for (int c = 0; c < K; ++c)
        {
            // Row j (and j + 4 in the upper half): the four frames of output i + j, oldest first.
            const float* row = stage[c];
            V8 x3 = simd8::loadu2(row + k[0], row + k[4]);
            V8 x2 = simd8::loadu2(row + k[1], row + k[5]);
            V8 x1 = simd8::loadu2(row + k[2], row + k[6]);
            V8 x0 = simd8::loadu2(row + k[3], row + k[7]);
            simd8::transpose(x3, x2, x1, x0);
            simd8::storeu(out[c] + i, kOnePass ? (w[0] * x0 + w[2] * x2) + (w[1] * x1 + w[3] * x3)
                                                : w[0] * x0 + w[1] * x1 + w[2] * x2 + w[3] * x3);
        }
    }
    return i;
}
#endif

#if QE_HAS_AVX512_PATH
// The sixteen-lane form of the fixed-point loop, for steps below 1.8: the frames of sixteen outputs lie
// within 32 lined-up frames, so two loads hold them all and each output's four frames are picked out
// of the pair by lane, with the eight-lane loop's arithmetic. Returns where it stopped: end, fewer than
// sixteen before it, or where the 32 frames would run past the staging area.
template <int K, bool kHermite>
QE_AVX512 int fourPointOutputs16(const float (&stage)[K][kStagedFrames], int base, const CallPositions& at, float** out,
                                 int i, int end)
{
    if (at.inc * 15 >= (uint64_t)27 << 32)
        return i;
    const FourPointCubic& cubic = kHermite ? kHermiteCubic : kLagrangeCubic;
    // Position of output i + j, less that of output i: j x inc, eight lanes of 64 bits each half.
    const auto steps = [&](uint64_t j) { return (long long)(j * at.inc); };
    const __m512i lowSteps
        = _mm512_setr_epi64(steps(0), steps(1), steps(2), steps(3), steps(4), steps(5), steps(6), steps(7));
    const __m512i highSteps = _mm512_add_epi64(lowSteps, _mm512_set1_epi64(steps(8)));
    for (; i + 16 <= end; i += 16)
    {
        const uint64_t first = at.pos0 + (uint64_t)(i + 1) * at.inc;
        const int k0 = (int)(first >> 32) - base; // the oldest frame of output i
        if (k0 + 32 > kStagedFrames)
            break;
        const __m512i p = _mm512_set1_epi64((long long)first);
        const __m512i lowPos = _mm512_add_epi64(p, lowSteps), highPos = _mm512_add_epi64(p, highSteps);
        const __m512i low = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(lowPos)),
                                               _mm512_cvtepi64_epi32(highPos), 1);
        const __m512i whole = _mm512_inserti64x4(
            _mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_srli_epi64(lowPos, 32))),
            _mm512_cvtepi64_epi32(_mm512_srli_epi64(highPos, 32)), 1);
        // The fraction exactly as the eight-lane loop forms it.
        const __m512 high = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(low, 16)), _mm512_set1_ps(65536.0f));
        const __m512 sum = _mm512_add_ps(high, _mm512_cvtepi32_ps(_mm512_and_si512(low, _mm512_set1_epi32(0xffff))));
        const __m512 t = _mm512_mul_ps(sum, _mm512_set1_ps(kInvUnit));
        const __m512 t2 = _mm512_mul_ps(t, t);
        __m512 w[4];
        for (int j = 0; j < 4; ++j)
        {
            const __m512 ct = _mm512_mul_ps(_mm512_set1_ps(cubic.c[j]), t);
            const __m512 aTimesT = _mm512_mul_ps(_mm512_set1_ps(cubic.a[j]), t);
            const __m512 cubicPart = _mm512_mul_ps(t2, _mm512_add_ps(aTimesT, _mm512_set1_ps(cubic.b[j])));
            w[j] = cubic.d[j] != 0.0f ? _mm512_add_ps(cubicPart, _mm512_add_ps(ct, _mm512_set1_ps(cubic.d[j])))
                                      : _mm512_add_ps(cubicPart, ct);
        }
        // Lane j's oldest frame, counted from output i's.
        const __m512i oldest = _mm512_sub_epi32(whole, _mm512_set1_epi32((int)(first >> 32)));
        const __m512i one = _mm512_set1_epi32(1);
        const __m512i next = _mm512_add_epi32(oldest, one), third = _mm512_add_epi32(next, one),
                      newest = _mm512_add_epi32(third, one);
        for (int c = 0; c < K; ++c)
        {
            const __m512 a = _mm512_loadu_ps(stage[c] + k0), b = _mm512_loadu_ps(stage[c] + k0 + 16);
            const __m512 x3 = _mm512_permutex2var_ps(a, oldest, b);
            const __m512 x2 = _mm512_permutex2var_ps(a, next, b);
            const __m512 x1 = _mm512_permutex2var_ps(a, third, b);
            const __m512 x0 = _mm512_permutex2var_ps(a, newest, b);
            const __m512 y = _mm512_add_ps(
                _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(w[0], x0), _mm512_mul_ps(w[1], x1)), _mm512_mul_ps(w[2], x2)),
                _mm512_mul_ps(w[3], x3));
            _mm512_storeu_ps(out[c] + i, y);
        }
    }
    return i;
}
#endif

// Outputs [i, end) of a two-pass 4-point call from the frames lined up in stage (frame f of the call at
// stage index f - base), four at a time (eight where the processor can), one vector lane per output;
// the rest one by one. The one-pass form takes the weights and adds the four products as the one-pass
// loop does (its lanes summed in pairs), the other adds them in order.
template <int K, bool kHermite, bool kOnePass>
void fourPointOutputs(const float (&stage)[K][kStagedFrames], int base, const CallPositions& at, float** out, int i,
                      int end)
{
    const FourPointCubic& cubic = kHermite ? kHermiteCubic : kLagrangeCubic;
#if QE_HAS_AVX512_PATH
    if (!kOnePass && end - i >= 16 && simd16::available())
        i = fourPointOutputs16<K, kHermite>(stage, base, at, out, i, end);
#endif
#if QE_HAS_AVX2_PATH
    if (simd8::available())
        i = fourPointOutputs8<K, kHermite, kOnePass>(stage, base, at, out, i, end);
#endif
    for (; i + 4 <= end; i += 4)
    {
        const V4 t = kOnePass ? loadu(at.t + i)
                              : set(fractionOf<false>(at, i), fractionOf<false>(at, i + 1), fractionOf<false>(at, i + 2),
                                    fractionOf<false>(at, i + 3));
        const V4 t2 = t * t;
        V4 w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = kOnePass ? t2 * (splat(cubic.a[j]) * t + splat(cubic.b[j])) + (splat(cubic.c[j]) * t + splat(cubic.d[j]))
                            : cubic.weight(j, t, t2);
        // The row of an output starts three frames before its newest.
        const int k0 = newestOf<kOnePass>(at, i) - 3 - base, k1 = newestOf<kOnePass>(at, i + 1) - 3 - base,
                  k2 = newestOf<kOnePass>(at, i + 2) - 3 - base, k3 = newestOf<kOnePass>(at, i + 3) - 3 - base;
        for (int c = 0; c < K; ++c)
        {
            // Row j: the four frames of output i + j, oldest first; after the transpose, vector m
            // holds h(3 - m) of the four outputs.
            V4 x3 = loadu(stage[c] + k0);
            V4 x2 = loadu(stage[c] + k1);
            V4 x1 = loadu(stage[c] + k2);
            V4 x0 = loadu(stage[c] + k3);
            transpose(x3, x2, x1, x0);
            storeu(out[c] + i, kOnePass ? (w[0] * x0 + w[2] * x2) + (w[1] * x1 + w[3] * x3)
                                        : w[0] * x0 + w[1] * x1 + w[2] * x2 + w[3] * x3);
        }
    }
    for (; i < end; ++i)
    {
        const V4 w = cubic.weights(fractionOf<kOnePass>(at, i));
        const int k = newestOf<kOnePass>(at, i) - base;
        for (int c = 0; c < K; ++c)
        {
            const float* x = stage[c] + k;
            out[c][i] = sum(set(x[0], x[-1], x[-2], x[-3]) * w);
        }
    }
}

// The history after a call: the four newest frames that arrived, frame `newest` at stage index
// newest - base of `held` lined up (frames passed over, only where the source ended inside a call,
// read as silence).
template <int K>
void keepHistory(SincInterpolation& state, const float (&stage)[K][kStagedFrames], int newest, int base, int held)
{
    for (int c = 0; c < K; ++c)
    {
        float h[4];
        for (int j = 0; j < 4; ++j)
        {
            const int at = newest - j - base;
            h[j] = at >= 0 && at < held ? stage[c][at] : 0.0f;
        }
        store(state.history[c], set(h[0], h[1], h[2], h[3]));
    }
}

// Mono and stereo 4-point kernels in two passes: the frames of the call are lined up behind the
// history, then every output finds its four frames and fraction from its position, four (or eight)
// outputs at a time. Same weights as the one-pass loop. A call whose frames fit the staging area takes
// fixed-point positions; a longer one takes the one-pass loop's positions and sums, so that it gives
// exactly what that loop gives, and runs in parts: each part lines up the frames from the first that
// its outputs read, passes over the frames that no output reads without converting them, and (but
// for the last) holds whole vectors of outputs.
template <int K, bool kHermite>
int fourPointStaged(SincInterpolation& state, DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    alignas(16) float stage[K][kStagedFrames];
    for (int c = 0; c < K; ++c)
        for (int j = 0; j < 4; ++j)
            stage[c][j] = state.history[c][3 - j]; // oldest first
    const StagedCall call(d, step, n);
    CallPositions at;
    at.pos0 = call.pos0;
    at.inc = call.inc;
    int ri = d.readIndex;
    if (stagedFits(d, n, step))
    {
        const int got = stageFrames(d, source, stage, 4, call.need, ri);
        d.readIndex = ri;
        const int produced = call.finish(d, n, got);
        fourPointOutputs<K, kHermite, false>(stage, 0, at, out, 0, produced);
        keepHistory(state, stage, 3 + got, 0, 4 + got);
        return produced;
    }

    onePassPositions(d.phase, step, n, at);
    // stage[c][0] holds frame `base` of the call and `held` frames are lined up from there; `taken`
    // frames came from the source.
    int base = 0, held = 4, taken = 0;
    const int last = at.newest[n - 1];
    int i = 0;
    bool ended = false;
    while (i < n && !ended)
    {
        const int first = at.newest[i] - 3;
        if (last - base >= kStagedFrames && first > base)
        {
            const int drop = std::min(first - base, held);
            held -= drop;
            for (int c = 0; c < K; ++c)
                std::memmove(stage[c], stage[c] + drop, sizeof(float) * static_cast<size_t>(held));
            const int pass = first - base - drop;
            base = first;
            if (pass > 0)
            {
                const int passed = takeFrames<K>(d, source, nullptr, pass, ri);
                taken += passed;
                if (passed < pass)
                    break;
            }
        }
        // The outputs whose frames fit behind `base`.
        int end = n;
        if (last - base >= kStagedFrames)
        {
            end = i + 1;
            while (end < n && at.newest[end] - base < kStagedFrames)
                ++end;
            if (end - i >= 4)
                end = i + ((end - i) & ~3);
        }
        const int want = at.newest[end - 1] + 1 - (base + held);
        if (want > 0)
        {
            float* rows[K];
            for (int c = 0; c < K; ++c)
                rows[c] = stage[c] + held;
            const int got = takeFrames<K>(d, source, rows, want, ri);
            held += got;
            taken += got;
            if (got < want)
            {
                // The source ended: the outputs whose newest frame arrived.
                ended = true;
                const int limit = end;
                end = i;
                while (end < limit && at.newest[end] <= 3 + taken)
                    ++end;
            }
        }
        fourPointOutputs<K, kHermite, true>(stage, base, at, out, i, end);
        i = end;
    }
    d.readIndex = ri;
    if (i == n)
        d.phase = at.t[n - 1];
    else // the phase the one-pass loop stops at: the frames that arrived for the waiting output are off
        d.phase = at.sums[i] - (float)(3 + taken - (i > 0 ? at.newest[i - 1] : 3));
    keepHistory(state, stage, 3 + taken, base, held);
    return i;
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
    if (stagedChannels(d, step) && n <= kMaxCall && (step >= 2.0f || stagedFits(d, n, step)))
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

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
// the current part at stage[c][8 + j]. Parts take at most the frames the call is known to need
// (`expect`), so that no frame of the next call is taken.
template <int K>
struct BandLimitFrames
{
    static constexpr int kPart = kStagedFrames - 8;

    BandLimitFrames(const SincInterpolation& state, DecodeBuffer& d_, SliceSource& source_)
        : d(d_), source(source_), ri(d_.readIndex)
    {
        // Oldest first: a3, a2, a1, a0, b0 .. b3.
        for (int c = 0; c < K; ++c)
            for (int j = 0; j < 4; ++j)
            {
                stage[c][j] = state.history[c][3 - j];
                stage[c][4 + j] = state.history[c][4 + j];
            }
    }

    void expect(int frames) { remaining += frames; }

    // Lines up the next part behind the eight newest frames; false when the source has no more.
    QE_AVX2 bool nextPart()
    {
        if (ended || remaining <= 0)
            return false;
        for (int c = 0; c < K; ++c)
            _mm256_storeu_ps(stage[c], _mm256_loadu_ps(stage[c] + held));
        const int want = std::min(kPart, remaining);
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
    int remaining = 0;
    int held = 0;
    bool ended = false;
    alignas(16) float stage[K][kStagedFrames];
};

// The staged loop keeps output k's accumulator in lane k mod 8 rather than moving every accumulator
// down a place at each output: a frame's eight weights (weight s for output k + s) are turned by k, and
// an output reads and clears its own lane. Each accumulator sums the same products in the same order.
// A frame's code is the lane of the output it is taken in for, plus 8 unless it is that output's last.
struct BandLimitLane
{
    alignas(32) int32_t turn[8]; // for each lane, the weight it takes: (lane - k) mod 8
    alignas(32) int32_t pick[8]; // every lane k
    alignas(32) int32_t clear[8]; // lane k set when the output ends with the frame, else nothing
};

struct BandLimitLanes
{
    BandLimitLane code[16];
    alignas(32) int32_t unturn[8][8]; // unturn[k][s]: the lane of the accumulator s places on, (s + k) mod 8
};

constexpr BandLimitLanes makeBandLimitLanes()
{
    BandLimitLanes t{};
    for (int code = 0; code < 16; ++code)
        for (int lane = 0; lane < 8; ++lane)
        {
            const int k = code & 7;
            t.code[code].turn[lane] = (lane - k + 8) & 7;
            t.code[code].pick[lane] = k;
            t.code[code].clear[lane] = code < 8 && lane == k ? -1 : 0;
            t.unturn[k][lane] = (lane + k) & 7;
        }
    return t;
}

constexpr BandLimitLanes kBandLimitLanes = makeBandLimitLanes();

// The kernel rows and fractions of eight positions (SincInterpolation::kernelRow, lane by lane).
QE_AVX2 inline void kernelRows8(const float* t, int32_t* rows, float* fracs)
{
    const __m256 x0 = _mm256_mul_ps(_mm256_loadu_ps(t), _mm256_set1_ps(SincTable::kRowsPerUnit));
    const __m256 x = _mm256_and_ps(_mm256_cmp_ps(x0, _mm256_setzero_ps(), _CMP_GT_OQ), x0);
    const __m256i r = _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(127));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows), r);
    _mm256_storeu_ps(fracs, _mm256_min_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(r)), _mm256_set1_ps(1.0f)));
}

// Mono and stereo band-limiting (AVX2) from frames lined up part by part: sincBandLimiting's
// arithmetic, frame by frame, without reading through the decode buffer or moving the history with
// every frame. A chunk of outputs runs in three passes: the phase and the position f alone, frame by
// frame (the one-pass loop's own sums, two short chains side by side), noting each frame's position
// and the output it is taken in for; the kernel rows of eight positions at a time; then the frames,
// whose weights and accumulators no longer wait for one another's arithmetic. The step is forward and
// at least Interpolator::kBandLimitStep.
template <int K>
QE_AVX2 int sincBandLimitingStaged(SincInterpolation& state, float& pos, DecodeBuffer& d, SliceSource& source,
                                   float** out, int n, float step)
{
    using simd8::V8;
    const SincWeightTable& table = sincWeightTable();
    const BandLimitLanes& lanes = kBandLimitLanes;
    const float inv = 1.0f / std::fabs(step);
    const V8 gain = simd8::splat(inv);
    BandLimitFrames<K> frames(state, d, source);
    float ph = d.phase;
    float f = pos;
    __m256 acc[K];
    for (int c = 0; c < K; ++c)
        acc[c] = _mm256_loadu_ps(state.accum[c]);

    // A chunk holds up to kMaxCall outputs and as many as pass at most kChunkFrames frames (each passes
    // at most the step's whole part + 1), but at least one.
    constexpr int kChunkFrames = 1024;
    // Room for the frames of a chunk, and for the eight positions kernelRows8 reads at a time.
    constexpr int kFrames = std::max(kChunkFrames, (int)Interpolator::kMaxStep + 1) + 8;
    const int chunkOutputs = std::clamp(kChunkFrames / ((int)std::fabs(step) + 1), 1, kMaxCall);
    uint8_t codes[kFrames];
    alignas(32) float at[kFrames];
    alignas(32) int32_t rows[kFrames];
    alignas(32) float fracs[kFrames];
    float sums[kMaxCall];
    alignas(32) float outputs[K][kMaxCall];

    int cursor = 0; // the next frame of the current part
    int done = 0;   // outputs produced
    bool ended = false;
    while (done < n && !ended)
    {
        const float chunkStart = f;
        int total = 0;
        const int most = std::min(chunkOutputs, n - done);
        for (int m = 0; m < most; ++m)
        {
            ph += step;
            sums[m] = ph;
            const uint8_t lane = (uint8_t)(((done + m) & 7) | 8);
            while (ph >= 1.0f)
            {
                ph -= 1.0f;
                float g = f + inv;
                if (__builtin_expect(!(g >= 0.0f && g <= 1.0f), 0))
                    g = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
                f = g;
                at[total] = g;
                codes[total++] = lane;
            }
            // At band-limiting steps every output passes at least one frame.
            codes[total - 1] &= 7;
            f -= 1.0f;
        }
        _mm256_storeu_ps(at + total, _mm256_setzero_ps()); // the last eight read past the chunk's positions
        for (int j = 0; j < total; j += 8)
            kernelRows8(at + j, rows + j, fracs + j);
        frames.expect(total);

        int i = 0; // the output of the chunk taking in frames
        int j = 0; // the frame of the chunk
        while (j < total)
        {
            if (cursor == frames.held)
            {
                if (!frames.nextPart())
                {
                    ended = true;
                    break;
                }
                cursor = 0;
            }
            const int count = std::min(frames.held - cursor, total - j);
            const float* x[K];
            for (int c = 0; c < K; ++c)
                x[c] = frames.stage[c] + 8 + cursor - j;
            for (const int end = j + count; j < end; ++j)
            {
                const int code = codes[j];
                const int r = rows[j];
                const V8 w =
                    (simd8::load(table.base[r]) + simd8::load(table.delta[r]) * simd8::splat(fracs[j])) * gain;
                const BandLimitLane& lane = lanes.code[code];
                const __m256 turned =
                    _mm256_permutevar8x32_ps(w.v, _mm256_load_si256(reinterpret_cast<const __m256i*>(lane.turn)));
                const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane.pick));
                const __m256 clear = _mm256_load_ps(reinterpret_cast<const float*>(lane.clear));
                for (int c = 0; c < K; ++c)
                {
                    acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(_mm256_set1_ps(x[c][j]), turned));
                    // Every frame writes its output's lane; the output's last frame writes it last.
                    outputs[c][i] = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(acc[c], pick));
                    acc[c] = _mm256_andnot_ps(clear, acc[c]);
                }
                i += 1 - (code >> 3);
            }
            cursor += count;
        }
        for (int c = 0; c < K; ++c)
            std::memcpy(out[c] + done, outputs[c], sizeof(float) * (size_t)i);
        if (ended)
        {
            // The source ended: the output waits, with the frames that arrived for it taken off (the
            // phase after its sum, less those frames, exactly), and f is where the last frame that
            // arrived left it.
            int arrived = 0;
            while (j - 1 - arrived >= 0 && (codes[j - 1 - arrived] & 8) != 0)
                ++arrived;
            ph = sums[i] - (float)arrived;
            f = j == 0 ? chunkStart : ((codes[j - 1] & 8) != 0 ? at[j - 1] : at[j - 1] - 1.0f);
        }
        done += i;
    }
    // Accumulator s of the next output is lane (done + s) mod 8.
    const __m256i unturn = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.unturn[done & 7]));
    for (int c = 0; c < K; ++c)
        _mm256_storeu_ps(state.accum[c], _mm256_permutevar8x32_ps(acc[c], unturn));
    pos = f;
    d.phase = ph;
    frames.finish(state);
    return done;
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
    if (simd8::available() && step > 0.0f && stagedChannels(d, step))
        return d.renderChannels == 1 ? sincBandLimitingStaged<1>(sinc, bandLimitPos, d, source, out, n, step)
                                     : sincBandLimitingStaged<2>(sinc, bandLimitPos, d, source, out, n, step);
#endif
    QE_DISPATCH_CHANNELS(d, sincBandLimiting, sinc, bandLimitPos, d, source, out, n, step)
}

#include "audio/Interpolation.h"

#include "audio/DspHelpers.h"
#include "audio/SampleOscInterp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
constexpr float kBelowOne = 0.99999994f; // the largest float below 1
constexpr double kUnit = dsp::kTwoPow32;                  // 1.0 in 32.32 fixed point
constexpr float kInvUnit = static_cast<float>(1.0 / kUnit); // one 32.32 fixed-point fraction step

// A decode buffer the kernels can read without leaving its array.
bool usable(const DecodeBuffer& d)
{
    return d.channels >= 1 && d.channels <= DecodeBuffer::kFloats / 2 && d.renderChannels >= 1
        && d.renderChannels <= d.channels && d.renderChannels <= kMaxChannels && d.readEnd <= DecodeBuffer::kFloats
        && d.readIndex >= -d.channels && d.readIndex < DecodeBuffer::kFloats && d.readIndex % d.channels == 0
        && (d.readEnd == -999 || d.readEnd % d.channels == 0);
}

// Asks the source for the next slice; false when it ended or delivered a slice without a new frame.
inline bool refill(DecodeBuffer& d, SliceSource& source)
{
    if (!source.nextBufferSlice())
        return false;
    return d.readIndex == 0 && d.readEnd <= DecodeBuffer::kFloats && d.readEnd % d.channels == 0
        && d.readIndex + d.channels < d.readEnd;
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

    // Moves the phase on by stepSize and takes in every frame it passes: takeIn(frame, ph) with the
    // phase already past that frame. False when the source ended; ph then still waits for the frame.
    template <typename TakeIn>
    inline bool step(float& ph, float stepSize, TakeIn&& takeIn)
    {
        ph += stepSize;
        while (ph >= 1.0f)
        {
            ph -= 1.0f;
            const float* f = next();
            if (f == nullptr)
            {
                ph += 1.0f;
                return false;
            }
            takeIn(f, ph);
        }
        return true;
    }

    void finish(float ph)
    {
        d.readIndex = ri;
        d.phase = ph;
    }
};

// Mono and stereo linear kernels in two passes (as the 4-point ones below): the frames of the call are
// lined up after the current frame, then every output finds its two frames and fraction from its
// fixed-point position, four outputs per vector. kPoints linear points are summed per output.
// Copies the next frames of the call into each channel's row of stage from index `offset` on, refilling
// the decode buffer as it empties; ri is the read index, moved past what was taken. Returns how many
// frames arrived (fewer than `need` when the source ended).
template <int K, int Frames>
int stageFrames(DecodeBuffer& d, SliceSource& source, float (&stage)[K][Frames], int offset, int need, int& ri)
{
    int got = 0;
    while (got < need)
    {
        if (ri + K >= d.readEnd)
        {
            d.readIndex = ri;
            if (!refill(d, source))
                break;
            ri = d.readIndex;
        }
        const int take = std::min((d.readEnd - ri) / K - 1, need - got);
        const float* src = d.frames + ri + K;
        for (int j = 0; j < take; ++j)
            for (int c = 0; c < K; ++c)
                stage[c][offset + got + j] = src[j * K + c];
        got += take;
        ri += take * K;
    }
    return got;
}

// The positions of one call of a history kernel in 32.32 fixed point: output i lies at
// pos0 + (i + 1) x inc, so every output finds its frames and fraction without waiting for the previous
// one; `need` frames are consumed.
struct StagedCall
{
    StagedCall(const DecodeBuffer& d, float step, int n)
        : pos0((uint64_t)((double)d.phase * kUnit)), inc((uint64_t)((double)step * kUnit + 0.5)),
          endPos(pos0 + (uint64_t)n * inc), need((int)(endPos >> 32))
    {
    }

    // Sets the phase after the call and returns how many outputs it produces: all n, or, when the
    // source ended with `got` frames, those whose newest frame arrived (the next one waits).
    int finish(DecodeBuffer& d, int n, int got) const
    {
        if (got >= need)
        {
            d.phase = std::min((float)(uint32_t)endPos * kInvUnit, kBelowOne);
            return n;
        }
        int produced = 0;
        while (produced < n && ((pos0 + (uint64_t)(produced + 1) * inc) >> 32) <= (uint64_t)got)
            ++produced;
        const uint64_t waiting = pos0 + (uint64_t)(produced + 1) * inc - ((uint64_t)got << 32);
        d.phase = (float)((double)waiting / kUnit);
        return produced;
    }

    uint64_t pos0, inc, endPos;
    int need;
};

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
    const int got = stageFrames(d, source, stage, 1, need, ri);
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
constexpr int kStagedFrames = 4 + 2 * 128 + 8;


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
        const bool more = r.step(ph, step, [&](const float* f, float phase) {
            const float v = phase * inv;
            for (int c = 0; c < nc; ++c)
                holdstep::input(f[c], v, h[c], cur[c], nx[c], m[c]);
        });
        if (!more)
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

// The two-pass 4-point kernels serve mono and stereo calls whose frames fit their staging area; the
// bypass at unity rate and everything else go through the one-pass loop.
bool stagedFits(const DecodeBuffer& d, int n, float step)
{
    if (d.renderChannels > 2 || d.channels != d.renderChannels || (step == 1.0f && d.phase == 0.0f))
        return false;
    if (!(d.phase >= 0.0f && d.phase < 1.0f))
        return false;
    return d.phase + step * (float)n + 2.0f < (float)(kStagedFrames - 8);
}

#define QE_DISPATCH_CHANNELS(d, kernel, ...)                                                                         \
    switch ((d).renderChannels)                                                                                        \
    {                                                                                                                  \
    case 1: return kernel<1>(__VA_ARGS__);                                                                             \
    case 2: return kernel<2>(__VA_ARGS__);                                                                             \
    default: return kernel<0>(__VA_ARGS__);                                                                            \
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

int Interpolator::renderLagrange(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    return fourPoint<false>(sinc, d, source, out, n, step);
}

int Interpolator::renderHermite(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    return fourPoint<true>(sinc, d, source, out, n, step);
}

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
            const float a = x[2 * j] + dsp::kDenormalOffset;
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

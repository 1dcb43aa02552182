#pragma once

// What the interpolation kernels share: the checks of a decode buffer, the two ways of reading it
// (frame pairs for the linear kernels live with them; the history reader here), the staging of a
// call's frames for the two-pass kernels and their 32.32 fixed-point positions. Audio thread only.

#include "audio/DspHelpers.h"
#include "audio/Interpolation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace interpolation
{
constexpr int kMaxChannels = Interpolator::kMaxChannels;
constexpr float kBelowOne = 0.99999994f; // the largest float below 1
constexpr double kUnit = dsp::kTwoPow32;                  // 1.0 in 32.32 fixed point
constexpr float kInvUnit = static_cast<float>(1.0 / kUnit); // one 32.32 fixed-point fraction step

// Whether x is a whole number of frames of `channels` (at least 1): mono and stereo without a division,
// as every call asks.
inline bool wholeFrames(int x, int channels)
{
    return channels == 1 || (channels == 2 ? (x & 1) == 0 : x % channels == 0);
}

// A decode buffer the kernels can read without leaving its array.
inline bool usable(const DecodeBuffer& d)
{
    return d.channels >= 1 && d.channels <= DecodeBuffer::kFloats / 2 && d.renderChannels >= 1
        && d.renderChannels <= d.channels && d.renderChannels <= kMaxChannels && d.readEnd <= DecodeBuffer::kFloats
        && d.readIndex >= -d.channels && d.readIndex < DecodeBuffer::kFloats && wholeFrames(d.readIndex, d.channels)
        && (d.readEnd == -999 || wholeFrames(d.readEnd, d.channels));
}

// Asks the source for the next slice; false when it ended or delivered a slice without a new frame.
inline bool refill(DecodeBuffer& d, SliceSource& source)
{
    if (!source.nextBufferSlice())
        return false;
    return d.readIndex == 0 && d.readEnd <= DecodeBuffer::kFloats && wholeFrames(d.readEnd, d.channels)
        && d.readIndex + d.channels < d.readEnd;
}

inline float limitStep(float step)
{
    if (!(step >= 0.0f))
        return 0.0f;
    return step > Interpolator::kMaxStep ? Interpolator::kMaxStep : step;
}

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

// Takes the next `need` frames of the call: channel c of each into rows[c] from index 0 on, or, with
// rows null, past them unread. Frames come from the decode buffer, refilled as it empties, or straight
// from the source once it is used up (SliceSource::directFrames). ri is the read index, moved past what
// was taken. Returns how many frames arrived (fewer than `need` when the source ended). K is the channel
// count, which must equal the decode buffer's stride. Kernels whose qualities change the slices' frames
// (the linear ones) pass kDirect false: no frame comes to them straight from the source.
template <int K, bool kDirect = true>
int takeFrames(DecodeBuffer& d, SliceSource& source, float* const* rows, int need, int& ri)
{
    int got = 0;
    while (got < need)
    {
        if (ri + K >= d.readEnd)
        {
            d.readIndex = ri;
            float* at[K];
            for (int c = 0; c < K; ++c)
                at[c] = rows != nullptr ? rows[c] + got : nullptr;
            const int direct = kDirect ? source.directFrames(rows != nullptr ? at : nullptr, need - got) : 0;
            if (direct > 0)
            {
                got += direct;
                ri = d.readIndex;
                continue;
            }
            if (!refill(d, source))
                break;
            ri = d.readIndex;
        }
        const int take = std::min((d.readEnd - ri) / K - 1, need - got);
        const float* src = d.frames + ri + K;
        if (rows != nullptr)
            for (int j = 0; j < take; ++j)
                for (int c = 0; c < K; ++c)
                    rows[c][got + j] = src[j * K + c];
        got += take;
        ri += take * K;
    }
    return got;
}

// The same into each channel's row of stage from index `offset` on.
template <int K, int Frames, bool kDirect = true>
int stageFrames(DecodeBuffer& d, SliceSource& source, float (&stage)[K][Frames], int offset, int need, int& ri)
{
    float* rows[K];
    for (int c = 0; c < K; ++c)
        rows[c] = stage[c] + offset;
    return takeFrames<K, kDirect>(d, source, rows, need, ri);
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

// Outputs of one two-pass call at most (a voice renders at most two blocks' worth at once).
constexpr int kMaxCall = 128;

// Where each output of a two-pass call reads. Calls that fit the staging area take the 32.32 fixed-point
// positions of StagedCall: output i at pos0 + (i + 1) x inc, its newest frame 3 + (position >> 32)
// (frames 0 .. 3 of the call are the history, the frames taken in follow), its fraction the low word.
// Longer calls take the one-pass loop's positions, listed per output: newest frame, fraction and (for
// a source that ends) the phase before the output's whole frames were taken off.
struct CallPositions
{
    uint64_t pos0 = 0, inc = 0;
    int newest[kMaxCall];
    alignas(16) float t[kMaxCall];
    float sums[kMaxCall];
};

// The phase of the one-pass loop, which moves on by the step in single precision and takes off the
// whole frames it passes. After the first step the phase lies on the grid of the step's last bit;
// there every sum is exact unless it reaches the next power of two, where it rounds to every second
// point of the grid (ties to even). So after the first step the same numbers come from integers, a
// few cycles per output. For steps from 0.5 up to 2^20.
class OnePassPhase
{
public:
    OnePassPhase(float phase, float step) : phase(phase), step(step)
    {
        // step = m 2^e with m in [0.5, 1): 2^(24 - e) grid points per frame.
        uint32_t bits;
        std::memcpy(&bits, &step, 4);
        shift = 24 - (static_cast<int>((bits >> 23) & 0xff) - 126);
        stepPoints = static_cast<int32_t>(step * power(shift));
        mask = (1 << shift) - 1;
        grid = power(-shift);
    }

    // Moves on by one output; returns the whole frames it passed.
    inline int advance()
    {
        if (first)
        {
            first = false;
            firstSum = phase + step;
            const int whole = static_cast<int>(firstSum);
            points = static_cast<int32_t>((firstSum - static_cast<float>(whole)) * power(shift));
            return whole;
        }
        // A tie (an odd sum from 2^24 on) goes to the neighbour that is a multiple of four; without
        // branches, as ties come and go at random.
        int32_t s = points + stepPoints;
        const int32_t tie = (s & 1) & static_cast<int32_t>(s >= (1 << 24));
        const int32_t away = ((s + 1) & 3) == 0 ? 1 : -1;
        s += away & -tie;
        points = s & mask;
        sum = s;
        return s >> shift;
    }
    // The phase after the last advance, and the sum it came from (before the whole frames were off).
    float fraction() const { return static_cast<float>(points) * grid; }
    float lastSum() const { return sum < 0 ? firstSum : static_cast<float>(sum) * grid; }

private:
    // 2^k for |k| < 126.
    static float power(int k)
    {
        const uint32_t bits = static_cast<uint32_t>(127 + k) << 23;
        float x;
        std::memcpy(&x, &bits, 4);
        return x;
    }

    float phase, step;
    int shift;
    int32_t stepPoints, mask;
    float grid;
    int32_t points = 0;
    int32_t sum = -1; // in grid points; -1 until the second advance
    float firstSum = 0;
    bool first = true;
};

// Every output's position for the one-pass loop's phase; n at most kMaxCall. Newest frames count
// from 3.
void onePassPositions(float phase, float step, int n, CallPositions& at);

// The staging area of the two-pass 4-point and 8-tap kernels: the history, then the frames of the call.
constexpr int kStagedFrames = 4 + 2 * 128 + 8;

// The two-pass kernels serve mono and stereo calls (the 4-point ones at any step, in parts where the
// frames do not fit their staging area); the bypass at unity rate and everything else go through the
// one-pass loops.
inline bool stagedChannels(const DecodeBuffer& d, float step)
{
    if (d.renderChannels > 2 || d.channels != d.renderChannels || (step == 1.0f && d.phase == 0.0f))
        return false;
    return d.phase >= 0.0f && d.phase < 1.0f;
}

// The two-pass 8-tap kernel serves such calls whose frames fit its staging area.
inline bool stagedFits(const DecodeBuffer& d, int n, float step)
{
    return stagedChannels(d, step) && d.phase + step * (float)n + 2.0f < (float)(kStagedFrames - 8);
}
} // namespace interpolation

// Returns kernel<1>, kernel<2> or kernel<0> (any channel count) of the call's arguments.
#define QE_DISPATCH_CHANNELS(d, kernel, ...)                                                                         \
    switch ((d).renderChannels)                                                                                        \
    {                                                                                                                  \
    case 1: return kernel<1>(__VA_ARGS__);                                                                             \
    case 2: return kernel<2>(__VA_ARGS__);                                                                             \
    default: return kernel<0>(__VA_ARGS__);                                                                            \
    }

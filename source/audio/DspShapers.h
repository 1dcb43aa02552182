#pragma once

// The delay line, shapers and degraders, windows, random numbers and the denormal scope. Part of the
// shared DSP building blocks (DspHelpers.h).

#include "audio/DspRamps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsp
{

// ---- Delay line ---------------------------------------------------------------------------------

// A circular delay line of a power-of-two size, allocated when audio is initialised. Reads are
// relative to the last written sample (delay 0 = that sample).
class DelayLine
{
public:
    // Message thread: room for at least maxDelay samples of delay.
    void allocate(int maxDelay)
    {
        int size = 1;
        while (size < maxDelay + 4)
            size <<= 1;
        if (size != capacity)
        {
            buffer = std::make_unique<float[]>(static_cast<size_t>(size));
            capacity = size;
            mask = size - 1;
        }
        clear();
    }
    void clear()
    {
        if (buffer)
            std::fill(buffer.get(), buffer.get() + capacity, 0.0f);
        writeIndex = 0;
    }
    int maxDelay() const { return capacity > 4 ? capacity - 4 : 0; }
    bool allocated() const { return capacity > 0; }

    void write(float x)
    {
        writeIndex = (writeIndex + 1) & mask;
        buffer[writeIndex] = x;
    }
    float read(int delay) const { return buffer[(writeIndex - delay) & mask]; }
#if defined(__SSE2__)
    // readLinear of four delays at once, lane by lane the same arithmetic.
    __m128 readLinear4(__m128 delay) const
    {
        const __m128i whole = _mm_cvttps_epi32(delay);
        const __m128 frac = _mm_sub_ps(delay, _mm_cvtepi32_ps(whole));
        const __m128i wrap = _mm_set1_epi32(mask);
        alignas(16) int32_t a[4];
        alignas(16) int32_t b[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(writeIndex), whole), wrap));
        _mm_store_si128(reinterpret_cast<__m128i*>(b),
                        _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(writeIndex - 1), whole), wrap));
        const __m128 va = _mm_setr_ps(buffer[a[0]], buffer[a[1]], buffer[a[2]], buffer[a[3]]);
        const __m128 vb = _mm_setr_ps(buffer[b[0]], buffer[b[1]], buffer[b[2]], buffer[b[3]]);
        return _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), frac));
    }
#endif
    // Linear interpolation between whole delays.
    float readLinear(float delay) const
    {
        int whole = static_cast<int>(delay);
        float frac = delay - static_cast<float>(whole);
        float a = read(whole);
        float b = read(whole + 1);
        return a + (b - a) * frac;
    }

private:
    std::unique_ptr<float[]> buffer;
    int capacity = 0;
    int mask = 0;
    int writeIndex = 0;
};

// A Schroeder allpass over a line of its own: r = what the line took `delay` samples ago, y = g x + r,
// and the line takes x - g y. The line is sized once for the longest delay; the delay may change later.
class AllpassDelay
{
public:
    // Message thread: room for delays up to `length` samples.
    void init(int length, float feedback)
    {
        int size = 2;
        while (size < length + 1)
            size <<= 1;
        if (size != capacity)
        {
            buffer = std::make_unique<float[]>(static_cast<size_t>(size));
            capacity = size;
            mask = size - 1;
        }
        maxLength = std::max(length, 1);
        delay = maxLength;
        gain = feedback;
        clear();
    }
    void clear()
    {
        if (buffer)
            std::fill(buffer.get(), buffer.get() + capacity, 0.0f);
        position = 0;
    }
    void setDelay(int samples) { delay = std::clamp(samples, 1, maxLength); }
    void setFeedback(float g) { gain = g; }

    float process(float x) { return process(x, gain); }
    float process(float x, float g)
    {
        const float r = delayed();
        const float y = g * x + r;
        push(x - g * y);
        return y;
    }
    // The two halves of process, for loops that work several lines side by side: what the line took
    // `delay` samples ago, then the next sample into the line.
    float delayed() const { return buffer[(position - delay) & mask]; }
    void push(float x)
    {
        buffer[position] = x;
        position = (position + 1) & mask;
    }
private:
    std::unique_ptr<float[]> buffer;
    int capacity = 0;
    int mask = 0;
    int maxLength = 1;
    int delay = 1;
    int position = 0;
    float gain = 0.0f;
};

// A delay tap that moves to a new whole-sample delay by crossfading linearly from the old read position
// to the new one over a fixed time, so that a changed delay never jumps or sweeps in pitch. A change that
// arrives during a fade starts once that fade has finished.
struct TapCrossfade
{
    int current = 0;
    int next = 0;
    int wanted = 0;
    float fade = 0.0f; // 0..1 across a fade
    float step = 1.0f;
    bool fading = false;

    void setFadeSamples(double samples) { step = static_cast<float>(1.0 / std::max(samples, 1.0)); }
    void jump(int delay)
    {
        current = next = wanted = delay;
        fading = false;
        fade = 0.0f;
    }
    void setTarget(int delay) { wanted = delay; }
    // Once per sample, before reading: starts or advances a fade.
    void advance()
    {
        if (!fading)
        {
            if (wanted == current)
                return;
            next = wanted;
            fading = true;
            fade = 0.0f;
        }
        fade += step;
        if (fade >= 1.0f)
        {
            current = next;
            fading = false;
            fade = 0.0f;
        }
    }
    // The tap's value from the two reads at `current` and `next`.
    float mix(float atCurrent, float atNext) const { return fading ? atCurrent + (atNext - atCurrent) * fade : atCurrent; }
};

// ---- Shapers and degraders ----------------------------------------------------------------------

// Reads a transfer-curve table of `size` points at a fractional position 0 .. size - 1 with four-point
// cubic (Catmull-Rom) interpolation. The table is taken as extended by repeating its end values, so
// the ends are flat and positions outside the table read the end value. The result passes through
// every point; between points it may overshoot their range by at most a quarter of a step.
inline float cubicTableRead(const float* table, int size, float position)
{
    if (size <= 1)
        return size == 1 ? table[0] : 0.0f;
    const float last = static_cast<float>(size - 1);
    if (!(position > 0.0f)) // also catches NaN
        return table[0];
    if (position >= last)
        return table[size - 1];
    const int i = static_cast<int>(position);
    const float t = position - static_cast<float>(i);
    const float p0 = table[i > 0 ? i - 1 : 0];
    const float p1 = table[i];
    const float p2 = table[i + 1];
    const float p3 = table[i + 2 < size ? i + 2 : size - 1];
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

// The lo-fi degrader's shape of a held value: `levels` quantisation steps per unit (2 .. 32768) moved
// by a bias, and the largest change from one held value to the next. At the top depth with almost
// free slew the input passes untouched.
struct LoFiShape
{
    float levels = 32768.0f;
    float bias = 0.0f;     // 0..1: the rounding point moves from nearest towards floor
    float maxChange = 1.0f;
    bool transparent = true;

    // "Bit Depth" v gives 2^(14 v + 1) levels, "Bit Bias" the bias, "Slew Rate" s the change
    // (0.8 s + 0.2)^4 per hold.
    static LoFiShape make(double bitDepth, double bitBias, double slewRate)
    {
        bitDepth = std::clamp(bitDepth, 0.0, 1.0);
        slewRate = std::clamp(slewRate, 0.0, 1.0);
        LoFiShape s;
        s.levels = static_cast<float>(std::exp2(14.0 * bitDepth + 1.0));
        s.bias = static_cast<float>(std::clamp(bitBias, 0.0, 1.0));
        double e = 0.8 * slewRate + 0.2;
        e *= e;
        s.maxChange = static_cast<float>(e * e);
        s.transparent = s.levels >= 32768.0f && slewRate >= 0.99;
        return s;
    }
};

// floor(x L + 0.5 - 0.5 bias) / L
inline float loFiQuantise(float x, float levels, float bias)
{
    return std::floor(x * levels + 0.5f - 0.5f * bias) / levels;
}

// The value moved from `previous` towards `value` by at most maxChange.
inline float slewLimit(float value, float previous, float maxChange)
{
    return std::clamp(value, previous - maxChange, previous + maxChange);
}

// The next held value of the lo-fi degrader for input x.
inline float loFiHold(float x, float previous, const LoFiShape& shape)
{
    if (shape.transparent)
        return x;
    return slewLimit(loFiQuantise(x, shape.levels, shape.bias), previous, shape.maxChange);
}

// A read head that glides to a target delay at a limited speed instead of jumping, so that the pitch
// follows the change of delay (flanger, chorus, rotary horn). Per output sample the head moves twice by
// nu (0.25..1 samples) while the writer moves one sample, and reads after each move; nu is chosen per
// block so that the head lands on its target at the end of the block unless the limits intervene.
struct GlidingReadHead
{
    static constexpr float kMinStep = 0.25f;
    static constexpr float kMaxStep = 1.0f;

    float delay = 1.0f; // behind the newest sample at the moment of reading
    float nu = 0.5f;

    void place(float d)
    {
        delay = d;
        nu = 0.5f;
    }
    void aim(float target, int n)
    {
        float v = 0.5f + (delay - target) / (2.0f * static_cast<float>(std::max(n, 1)));
        nu = std::clamp(v, kMinStep, kMaxStep);
    }
    // After the line was written once: the sum of the two interpolated reads of this sample. maxDelay
    // keeps the reads inside the line whatever the rounding did.
    float read(const DelayLine& line, float maxDelay)
    {
        delay += 1.0f - nu;
        float r1 = line.readLinear(std::clamp(delay, 0.0f, maxDelay));
        delay -= nu;
        float r2 = line.readLinear(std::clamp(delay, 0.0f, maxDelay));
        return r1 + r2;
    }
};

// Four gliding heads on one line, read side by side: each lane does what GlidingReadHead::read does
// for its head, in the same order of operations, so the sums are the same to the bit.
class GlidingReadHeads4
{
public:
#if defined(__SSE2__)
    explicit GlidingReadHeads4(const GlidingReadHead* heads)
        : delay(_mm_setr_ps(heads[0].delay, heads[1].delay, heads[2].delay, heads[3].delay)),
          nu(_mm_setr_ps(heads[0].nu, heads[1].nu, heads[2].nu, heads[3].nu))
    {
    }
    // Back into the heads the reading moved.
    void store(GlidingReadHead* heads) const
    {
        alignas(16) float d[4];
        _mm_store_ps(d, delay);
        for (int k = 0; k < 4; ++k)
            heads[k].delay = d[k];
    }
    // The four heads' sums of this sample.
    void read(const DelayLine& line, float maxDelay, float out[4])
    {
        const __m128 top = _mm_set1_ps(maxDelay);
        const __m128 zero = _mm_setzero_ps();
        delay = _mm_add_ps(delay, _mm_sub_ps(_mm_set1_ps(1.0f), nu));
        const __m128 r1 = line.readLinear4(_mm_max_ps(_mm_min_ps(delay, top), zero));
        delay = _mm_sub_ps(delay, nu);
        const __m128 r2 = line.readLinear4(_mm_max_ps(_mm_min_ps(delay, top), zero));
        _mm_storeu_ps(out, _mm_add_ps(r1, r2));
    }

private:
    __m128 delay;
    __m128 nu;
#else
    explicit GlidingReadHeads4(const GlidingReadHead* heads) { std::copy(heads, heads + 4, own); }
    void store(GlidingReadHead* heads) const { std::copy(own, own + 4, heads); }
    void read(const DelayLine& line, float maxDelay, float out[4])
    {
        for (int k = 0; k < 4; ++k)
            out[k] = own[k].read(line, maxDelay);
    }

private:
    GlidingReadHead own[4];
#endif
};

// ---- Windows ------------------------------------------------------------------------------------

inline float hannWindow(int i, int n)
{
    return static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / n));
}

inline float blackmanHarrisWindow(int i, int n)
{
    double x = kTwoPi * i / n;
    return static_cast<float>(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
                              0.01168 * std::cos(3.0 * x));
}

// ---- Random numbers -----------------------------------------------------------------------------

// A small lock-free generator (xorshift32) for the audio thread: each owner keeps its own state, so
// nothing is shared between threads and nothing locks.
struct Random
{
    uint32_t state = 0x12345678u;

    explicit Random(uint32_t seed = 0x12345678u) : state(seed != 0 ? seed : 0x12345678u) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // 0 .. 1
    float unipolar() { return static_cast<float>(next() / kTwoPow32); }
    // -1 .. 1
    float bipolar() { return static_cast<float>(2.0 * (next() / kTwoPow32) - 1.0); }
    // 0 .. 2^31 - 1, as the C library's rand().
    int nextInt() { return static_cast<int>(next() >> 1); }
};

// The engine's shared generator for places with no state of their own; relaxed atomics, never locks.
uint32_t randomNext();
inline float randomUnipolar()
{
    return static_cast<float>(randomNext() / kTwoPow32);
}
inline float randomBipolar()
{
    return static_cast<float>(2.0 * (randomNext() / kTwoPow32) - 1.0);
}

// ---- Denormals ----------------------------------------------------------------------------------

// Sets flush-to-zero and denormals-are-zero for the current thread while it lives; restores the
// previous mode. The engine's render calls hold one.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};
} // namespace dsp

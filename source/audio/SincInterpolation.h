#pragma once

#include "audio/Simd4.h"

// Multi-tap interpolation state of one voice and the arithmetic of the 4-point and 8-tap kernels.
// Everything here runs on the audio thread: no allocation, no locks.

// The windowed-sinc kernel as 129 rows of four floats: row r holds k(t), k(1 + t), k(2 + t), k(3 + t)
// for t = r / 128, with k(x) = sinc(x) × I0(9 × sqrt(1 − (x/4)²)) / I0(9).
struct SincTable
{
    static constexpr int kRows = 129;
    static constexpr float kRowsPerUnit = 128.0f;
    alignas(16) float rows[kRows][4];
};

// The table, computed once while the program starts and constant after that.
const SincTable& sincTable();

// The same kernel laid out for the band-limiting path, whose weights are the first half reversed and
// the second half of getKernel's: row r holds those of rows r (base) and the differences to the next
// rows (delta), so that base + delta x fraction gives them, lane by lane, exactly as getKernel does.
struct SincWeightTable
{
    alignas(32) float base[128][8];
    alignas(32) float delta[128][8];
};

const SincWeightTable& sincWeightTable();

// Window of the kernel for one tap distance x (|x| < 4), computed in double precision.
double sincKernelValue(double x);

// The weights of the 4-point kernels: weight j (of h0, the newest frame, .. h3, the oldest) at fraction t
// is the cubic t² (a[j] t + b[j]) + (c[j] t + d[j]). The one-pass kernels take the four weights of
// one output as the lanes of a vector; the two-pass kernels take one weight of four outputs.
struct FourPointCubic
{
    alignas(16) float a[4];
    alignas(16) float b[4];
    alignas(16) float c[4];
    alignas(16) float d[4];

    // The four weights at t, lane j = weight j.
    simd4::V4 weights(float t) const;
    // Weight j at the four fractions in t (t2 = t * t).
    simd4::V4 weight(int j, simd4::V4 t, simd4::V4 t2) const;
};

constexpr FourPointCubic kLagrangeCubic = {{1.0f / 6.0f, -0.5f, 0.5f, -1.0f / 6.0f},
                                           {0.0f, 0.5f, -1.0f, 0.5f},
                                           {-1.0f / 6.0f, 1.0f, -0.5f, -1.0f / 3.0f},
                                           {0.0f, 0.0f, 1.0f, 0.0f}};
// Catmull-Rom.
constexpr FourPointCubic kHermiteCubic = {{0.5f, -1.5f, 1.5f, -0.5f},
                                          {-0.5f, 2.0f, -2.5f, 1.0f},
                                          {0.0f, 0.5f, 0.0f, -0.5f},
                                          {0.0f, 0.0f, 1.0f, 0.0f}};

class SincInterpolation
{
public:
    static constexpr int kMaxChannels = 8;

    int numChannels = 0;
    // 4-point kernels: lanes 0..3 hold h0 (newest) .. h3 (oldest).
    // 8-tap kernel: lanes 0..3 hold a0..a3, lanes 4..7 hold b0..b3 (b3 newest, a3 oldest).
    alignas(16) float history[kMaxChannels][8] = {};
    // Band-limiting accumulators of the 8-tap kernel, in the order they are emitted.
    alignas(16) float accum[kMaxChannels][8] = {};

    // Clears the state and, when frames is given, prefills it: the 4-point histories with frames[0]
    // as h1 and frames[stride] as h0; the 8-tap histories with four frames in b0..b3 (oldest first).
    void init(int channels, int taps, const float* frames, int stride);

    // Shifts one frame (channel c at frame[c]) into the 8-sample histories.
    void input(const float* frame);
    // 8-tap output at fraction t between a0 and b0 into out[c][index].
    void output(float** out, int index, float t) const;
    void outputBypassed(float** out, int index) const;

    void input4(const float* frame);
    void input4Stereo(const float* frame);
    void outputLagrange(float** out, int index, float t) const;
    void outputLagrangeStereo(float** out, int index, float t) const;
    void outputHermite(float** out, int index, float t) const;
    void outputBypassed4(float** out, int index) const;

    // Band-limiting path. startUp primes the accumulators as if the current history had been read
    // through the band-limiting path at 1/invStep source frames per output, the newest frame at
    // position pos (relative to the next output to be emitted).
    void startUp(float pos, float invStep);
    // Adds one frame at position f (0..1) with the given gain to the accumulators.
    void inputUp(const float* frame, float f, float gain);
    // Emits the first accumulator of every channel into out[c][index] and moves the others up.
    void outputUp(float** out, int index);

    // The two halves of the 8-tap kernel at fraction t: first = k(t), k(1 + t), k(2 + t), k(3 + t);
    // second = k(1 − t), k(2 − t), k(3 − t), k(4 − t).
    static void getKernel(simd4::V4& first, simd4::V4& second, float t, const SincTable& table);
    // The table row of fraction t (0 .. 127) and the fraction between it and the next.
    static int kernelRow(float t, float& frac);

    // The weights of h0 .. h3 at fraction t, one per lane.
    static simd4::V4 lagrangeWeights(float t);
    static simd4::V4 hermiteWeights(float t);
};

inline int SincInterpolation::kernelRow(float t, float& frac)
{
    float x = t * SincTable::kRowsPerUnit;
    if (!(x > 0.0f))
        x = 0.0f;
    int r = (int)x;
    if (r > 127)
        r = 127;
    frac = x - (float)r;
    if (frac > 1.0f)
        frac = 1.0f;
    return r;
}

inline void SincInterpolation::getKernel(simd4::V4& first, simd4::V4& second, float t, const SincTable& table)
{
    using namespace simd4;
    float frac;
    const int r = kernelRow(t, frac);
    V4 fr = splat(frac);
    V4 r0 = load(table.rows[r]);
    V4 r1 = load(table.rows[r + 1]);
    first = r0 + (r1 - r0) * fr;
    V4 s0 = load(table.rows[128 - r]);
    V4 s1 = load(table.rows[127 - r]);
    second = s0 + (s1 - s0) * fr;
}

inline simd4::V4 FourPointCubic::weights(float t) const
{
    using namespace simd4;
    V4 tv = splat(t);
    return (tv * tv) * (load(a) * tv + load(b)) + (load(c) * tv + load(d));
}

inline simd4::V4 FourPointCubic::weight(int j, simd4::V4 t, simd4::V4 t2) const
{
    using namespace simd4;
    const V4 ct = splat(c[j]) * t;
    return t2 * (splat(a[j]) * t + splat(b[j])) + (d[j] != 0.0f ? ct + splat(d[j]) : ct);
}

inline simd4::V4 SincInterpolation::lagrangeWeights(float t)
{
    return kLagrangeCubic.weights(t);
}

inline simd4::V4 SincInterpolation::hermiteWeights(float t)
{
    return kHermiteCubic.weights(t);
}

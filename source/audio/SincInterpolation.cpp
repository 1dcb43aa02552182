/*
 * Builds two constant tables at start-up: a Kaiser-windowed sinc (beta 9, four taps per side)
 * sampled at 128 steps per tap, and the same values rearranged as base plus per-step delta.
 * SincInterpolation keeps an eight-frame history per channel: input shifts in a frame and output
 * weights the history by the kernel at a fraction, with four-lane variants for Lagrange and
 * Hermite. For upsampling it keeps an eight-slot accumulator instead: startUp seeds it from the
 * history, inputUp scatters each frame's weighted kernel into it, and outputUp emits slot 0. init
 * must run first to set the channel count and clear both.
 */
#include "audio/SincInterpolation.h"

#include <cmath>
#include <cstring>

using namespace simd4;

namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    // Each term is ((x/2)^k / k!)^2, formed from the previous one times (half/k)^2. The loop stops
    // once a term falls below the resolution of the sum, or after 63 terms; for x = 0 the result
    // is 1.
    double sum = 1.0;
    double term = 1.0;
    double half = x * 0.5;
    for (int k = 1; k < 64; ++k)
    {
        term *= (half / k) * (half / k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

constexpr double kBeta = 9.0;
constexpr double kHalfWidth = 4.0;

// Row r, column j holds the kernel at j + r/128; for example, row 64, column 1 holds the value at
// 1.5.
SincTable makeTable()
{
    SincTable table{};
    for (int r = 0; r < SincTable::kRows; ++r)
        for (int j = 0; j < 4; ++j)
            table.rows[r][j] = (float)sincKernelValue(j + r / 128.0);
    return table;
}
} // namespace

double sincKernelValue(double x)
{
    double ax = std::fabs(x);
    // Beyond the half width the kernel is exactly 0, and at 0 it is exactly 1; the window falls
    // from 1 at the centre to 1/I0(beta) at the edges.
    if (ax >= kHalfWidth)
        return 0.0;
    double sinc = ax == 0.0 ? 1.0 : std::sin(M_PI * ax) / (M_PI * ax);
    double w = ax / kHalfWidth;
    return sinc * besselI0(kBeta * std::sqrt(1.0 - w * w)) / besselI0(kBeta);
}

namespace
{
SincWeightTable makeWeightTable(const SincTable& t)
{
    SincWeightTable w{};
    for (int r = 0; r < 128; ++r)
        for (int j = 0; j < 4; ++j)
        {
            // getKernel: first = rows[r] + (rows[r + 1] - rows[r]) f, second = rows[128 - r] +
            // (rows[127 - r] - rows[128 - r]) f; the first half is taken reversed.
            w.base[r][j] = t.rows[r][3 - j];
            w.delta[r][j] = t.rows[r + 1][3 - j] - t.rows[r][3 - j];
            w.base[r][4 + j] = t.rows[128 - r][j];
            w.delta[r][4 + j] = t.rows[127 - r][j] - t.rows[128 - r][j];
        }
    return w;
}

// Built while the program starts, so that the first "Sinc 8" voice neither computes them nor waits
// for them on the audio thread.
const SincTable kSincTable = makeTable();
// Must stay defined after kSincTable: within one file, statics are initialised in order of
// definition.
const SincWeightTable kSincWeightTable = makeWeightTable(kSincTable);
} // namespace

const SincTable& sincTable()
{
    return kSincTable;
}

const SincWeightTable& sincWeightTable()
{
    return kSincWeightTable;
}

void SincInterpolation::init(int channels, int taps, const float* frames, int stride)
{
    numChannels = channels < 0 ? 0 : (channels > kMaxChannels ? kMaxChannels : channels);
    std::memset(history, 0, sizeof(history));
    std::memset(accum, 0, sizeof(accum));
    if (frames == nullptr)
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        // In four-tap mode, lane 0 holds the newest frame, so frames[1] goes to lane 0 and
        // frames[0] to lane 1. In eight-tap mode, frames[3] lands in lane 7, the newest, and lanes
        // 0 to 3 stay zero. The caller must provide that many frames at `stride`.
        if (taps <= 4)
        {
            history[c][1] = frames[c];
            history[c][0] = frames[stride + c];
        }
        else
        {
            for (int j = 0; j < 4; ++j)
                history[c][4 + j] = frames[j * stride + c];
        }
    }
}

void SincInterpolation::input(const float* frame)
{
    for (int c = 0; c < numChannels; ++c)
    {
        // Both halves are loaded before either is stored. Lane 4 moves into lane 0 and the low
        // half moves up, dropping lane 3, so the low half runs newest to oldest while the high
        // half runs oldest to newest.
        V4 lo = load(history[c]);
        V4 hi = load(history[c] + 4);
        store(history[c], shiftInLane0(lo, hi));
        store(history[c] + 4, shiftDownIn(hi, frame[c]));
    }
}

void SincInterpolation::output(float** out, int index, float t) const
{
    V4 first, second;
    getKernel(first, second, t, sincTable());
    for (int c = 0; c < numChannels; ++c)
        out[c][index] = sum(load(history[c]) * first + load(history[c] + 4) * second);
}

void SincInterpolation::outputBypassed(float** out, int index) const
{
    // Lane 0 is the fifth newest frame, the one that last left the high half.
    for (int c = 0; c < numChannels; ++c)
        out[c][index] = history[c][0];
}

void SincInterpolation::input4(const float* frame)
{
    // Four-tap history: the newest frame enters lane 0 and lane 3 drops.
    for (int c = 0; c < numChannels; ++c)
        store(history[c], shiftIn(load(history[c]), frame[c]));
}

void SincInterpolation::input4Stereo(const float* frame)
{
    // Writes channels 0 and 1 whatever numChannels is.
    store(history[0], shiftIn(load(history[0]), frame[0]));
    store(history[1], shiftIn(load(history[1]), frame[1]));
}

void SincInterpolation::outputLagrange(float** out, int index, float t) const
{
    V4 w = lagrangeWeights(t);
    for (int c = 0; c < numChannels; ++c)
        out[c][index] = sum(load(history[c]) * w);
}

void SincInterpolation::outputLagrangeStereo(float** out, int index, float t) const
{
    V4 w = lagrangeWeights(t);
    out[0][index] = sum(load(history[0]) * w);
    out[1][index] = sum(load(history[1]) * w);
}

void SincInterpolation::outputHermite(float** out, int index, float t) const
{
    V4 w = hermiteWeights(t);
    for (int c = 0; c < numChannels; ++c)
        out[c][index] = sum(load(history[c]) * w);
}

void SincInterpolation::outputBypassed4(float** out, int index) const
{
    // Lane 2 is the third newest frame in four-tap mode.
    for (int c = 0; c < numChannels; ++c)
        out[c][index] = history[c][2];
}

// For each history frame, pos - m*invStep is split into a whole shift and a fraction. The kernel
// is then added at slot j + shift, and weights that fall outside 0..7 are dropped. For example,
// pos 2.3, invStep 0.5 and m = 2 give p = 1.3, shift 1 and g 0.3, so weight 7 is lost.
void SincInterpolation::startUp(float pos, float invStep)
{
    std::memset(accum, 0, sizeof(accum));
    const SincTable& table = sincTable();
    // Oldest frame first, so that the sums build up in the same order as on the running path.
    for (int m = 7; m >= 0; --m)
    {
        float p = pos - (float)m * invStep;
        float whole = std::floor(p);
        int shift = (int)whole;
        float g = p - whole;
        V4 first, second;
        getKernel(first, second, g, table);
        alignas(16) float w[8];
        store(w, reverse(first));
        store(w + 4, second);
        // History lanes: b3 (newest) is lane 7, a3 (oldest) lane 3; frame m back from the newest.
        int lane = m < 4 ? 7 - m : m - 4;
        for (int c = 0; c < numChannels; ++c)
        {
            float x = history[c][lane] * invStep;
            for (int j = 0; j < 8; ++j)
            {
                int target = j + shift;
                if (target >= 0 && target < 8)
                    accum[c][target] += x * w[j];
            }
        }
    }
}

// Adds into all eight slots without shifting, so outputUp must run between frames to move the
// slots on.
void SincInterpolation::inputUp(const float* frame, float f, float gain)
{
    V4 first, second;
    getKernel(first, second, f, sincTable());
    V4 lo = reverse(first);
    for (int c = 0; c < numChannels; ++c)
    {
        V4 x = splat(frame[c] * gain);
        store(accum[c], load(accum[c]) + x * lo);
        store(accum[c] + 4, load(accum[c] + 4) + x * second);
    }
}

// Emits slot 0, then moves every slot down one with a zero entering slot 7, so a value added to
// slot k comes out k calls later.
void SincInterpolation::outputUp(float** out, int index)
{
    for (int c = 0; c < numChannels; ++c)
    {
        V4 lo = load(accum[c]);
        V4 hi = load(accum[c] + 4);
        out[c][index] = lane0(lo);
        store(accum[c], shiftDownFrom(lo, hi));
        store(accum[c] + 4, shiftDownZero(hi));
    }
}

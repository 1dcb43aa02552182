/*
 * Holds the shared quality table, one-pass position precomputation and the Interpolator entry
 * points. prepare resets a quality's state at note-on before the first render. render clamps the
 * rate to a step, then sends the call to that quality's kernel. "High" renders twice as many
 * samples and halves them through a two-branch allpass decimator whose states carry over between
 * calls.
 */
#include "audio/Interpolation.h"

#include "audio/InterpolationKernels.h"

#include <cmath>
#include <cstring>

using namespace interpolation;

namespace interpolation
{
void onePassPositions(float phase, float step, int n, CallPositions& at)
{
    OnePassPhase walk(phase, step);
    // Positions count from 3, the newest slot of a four-frame history. Each output records its
    // newest frame, its fraction and the walk's running sum.
    int newest = 3;
    for (int i = 0; i < n; ++i)
    {
        newest += walk.advance();
        at.newest[i] = newest;
        at.t[i] = walk.fraction();
        at.sums[i] = walk.lastSum();
    }
}
} // namespace interpolation

// Indexed by Quality; only Eco, Mid and High carry a high-frequency lift.
const QualitySettings kQualitySettings[7] = {
    {1.0f, 1.22f}, // Eco
    {0.5f, 1.30f}, // Mid
    {0.25f, 1.26f}, // High
    {1.0f, 0.0f},  // Lagrange
    {1.0f, 0.0f},  // Hermite
    {1.0f, 0.0f},  // Sinc 8
    {1.0f, 0.0f},  // Vintage
};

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
        // E.g. stereo "Sinc 8" needs readIndex >= 0 and at least 12 floats before readEnd.
        const bool fits = usable(d) && d.readIndex >= 0 && d.readEnd - d.readIndex >= need * d.channels;
        if (hasBuffer && fits)
        {
            sinc.init(d.renderChannels, eight ? 8 : 4, d.frames + d.readIndex, d.channels);
            // With room in the buffer, the history is filled from it and reading skips ahead 3
            // frames (8-tap) or 1 frame (4-tap). Otherwise the history starts empty and readIndex
            // steps back one frame.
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
        // Double-rate positions the source could not fill are zeroed so the decimator reads
        // silence. produced 7 returns 4 decimated samples.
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
            // Even samples go through the 0.682 allpass and odd samples through the 0.208 allpass;
            // their sum is the half-rate output. Writing x[j] is safe in place, because x[2j] and
            // x[2j+1] are read first and j <= 2j.
            const float a = x[2 * j] + dsp::kDenormalOffset;
            const float b = x[2 * j + 1];
            const float yA = 0.682f * a + sA;
            sA = a - 0.682f * yA;
            const float yB = 0.208f * b + sB;
            sB = b - 0.208f * yB;
            x[j] = yA + yB;
        }
        // States are saved so the next call continues the filters without a jump.
        decimatorA[c] = sA;
        decimatorB[c] = sB;
    }
}

#include "audio/PhaseVoc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
// Below this the first hops' running window sums are not divided by: the first samples of a note fade
// in over a fraction of a millisecond instead of amplifying rounding noise.
constexpr float kStartSumFloor = 1.0e-6f;
// The spectral envelope of the formant shift: a one-pole run forwards and backwards over the bins.
constexpr float kEnvelopeSmoothing = 0.27f;
// Spectral flux of an analysis frame that marks a transient: above both this and 1.282 x its average.
constexpr float kFluxFloor = 10.0f;
constexpr float kFluxJump = 1.282f;
constexpr float kFluxFollow = 0.2f;
// While a transient is marked, any bin whose magnitude grows by more than this takes its analysis phase.
constexpr float kTransientThreshold = 0.1f;
// The formant shift raises no bin by more than this (12 dB).
constexpr float kMaxFormantGain = 4.0f;
// The freeze's slowest decay per hop: a tail that cannot end would keep its voice for ever.
constexpr float kSlowestFreeze = 0.998f;

inline float wrapPhase(float p)
{
    return p - kTwoPi * std::floor((p + kPi) / kTwoPi);
}
} // namespace

float fastPhase(float x, float y)
{
    const float ay = std::fabs(y);
    float base, r;
    if (x >= 0.0f)
    {
        const float d = x + ay;
        // Zeroed bins (0, 0) would give 0 / 0.
        if (!(d > 0.0f))
            return 0.0f;
        r = (x - ay) / d;
        base = 0.25f * kPi;
    }
    else
    {
        r = (x + ay) / (ay - x);
        base = 0.75f * kPi;
    }
    const float angle = base - 0.9724f * r + 0.1919f * r * r * r;
    return y < 0.0f ? -angle : angle;
}

PhaseVocShared::PhaseVocShared()
{
    for (int i = 0; i < kSize; ++i)
        window[i] = static_cast<float>(0.408 * (1.0 - std::cos((i + 1) * M_PI / 1024.0)));
    for (int f = 0; f < kOverlap - 1; ++f)
        for (int j = 0; j < kHop; ++j)
        {
            double sum = 0;
            for (int g = 0; g <= f; ++g)
            {
                const double w = window[(f - g) * kHop + j];
                sum += w * w;
            }
            startSums[f][j] = static_cast<float>(sum);
        }
}

bool PhaseVoc::place(void* memory, int bytes, const PhaseVocShared* sharedTables)
{
    if (memory == nullptr || bytes < kScratchBytes || sharedTables == nullptr
        || reinterpret_cast<uintptr_t>(memory) % alignof(float) != 0)
        return false;
    shared = sharedTables;
    float* p = static_cast<float*>(memory);
    magPrev = p;
    mag = p + kBinStride;
    phase = p + 2 * kBinStride;
    advance = p + 3 * kBinStride;
    synthPhase = p + 4 * kBinStride;
    sideMag = p + 5 * kBinStride;
    sidePhase = p + 6 * kBinStride;
    ola = p + 7 * kBinStride;
    ring[0] = ola + 2 * kSize;
    ring[1] = ring[0] + kSize;
    work = ring[1] + kSize;
    return true;
}

void PhaseVoc::init(PhaseVocInput* source, int channelCount)
{
    input = source;
    channels = channelCount >= 2 ? 2 : 1;
    std::memset(magPrev, 0, sizeof(float) * static_cast<size_t>(kScratchFloats));
    ringStart = 0;
    position = 0;
    synthesized = 0;
    endedHops = 0;
    fluxAverage = 0;
    frozen = false;
    done = false;
    bool delivered = false;
    for (int hop = 0; hop < kSize / kHop; ++hop)
        readHop(ring[0], ring[1], hop * kHop, kHop, delivered);
    transient = true;
    analyse(true);
}

// Reads `count` frames into the rings at `at`: mono as is, stereo as mid (L + R) / 2 and side (L - R) / 2.
void PhaseVoc::readHop(float* mid, float* side, int at, int count, bool& delivered)
{
    float* frames = work; // free between transforms; holds kSize floats = 512 stereo frames
    int got = count;
    if (input != nullptr)
        input->phaseVocInput(frames, got);
    else
        got = 0;
    got = std::clamp(got, 0, count);
    delivered = got > 0;
    if (channels == 1)
    {
        for (int i = 0; i < count; ++i)
            mid[at + i] = i < got ? frames[i] : 0.0f;
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const float l = i < got ? frames[2 * i] : 0.0f;
        const float r = i < got ? frames[2 * i + 1] : 0.0f;
        mid[at + i] = 0.5f * (l + r);
        side[at + i] = 0.5f * (l - r);
    }
}

bool PhaseVoc::nextSpec(bool first)
{
    return analyse(first);
}

bool PhaseVoc::nextSpecStereo(bool first)
{
    return analyse(first);
}

// One analysis frame: the next hop enters the rings (unless first), mid (and side) are windowed and
// transformed; magnitudes, phases and the phase advance since the last frame are kept per bin; the
// spectral flux decides whether this frame is a transient.
bool PhaseVoc::analyse(bool first)
{
    bool delivered = true;
    if (!first)
    {
        readHop(ring[0], ring[1], ringStart, kHop, delivered);
        ringStart = (ringStart + kHop) % kSize;
    }
    const float* w = shared->window;
    for (int i = 0; i < kSize; ++i)
        work[i] = w[i] * ring[0][(ringStart + i) % kSize];
    shared->fft.realForward(work);

    float flux = 1.0f;
    for (int k = 0; k < kBins; ++k)
    {
        float re, im;
        if (k == 0)
            re = work[0], im = 0.0f;
        else if (k == kBins - 1)
            re = work[1], im = 0.0f;
        else
            re = work[2 * k], im = work[2 * k + 1];
        const float m = std::sqrt(re * re + im * im);
        const float p = fastPhase(re, im);
        if (!first)
            flux += std::fabs(m - mag[k]);
        magPrev[k] = first ? m : mag[k];
        advance[k] = first ? 0.0f : wrapPhase(p - phase[k]);
        mag[k] = m;
        phase[k] = p;
    }
    if (flux > kFluxFloor && flux > kFluxJump * fluxAverage)
    {
        transient = true;
        fluxAverage = kFluxJump * flux;
    }
    fluxAverage += kFluxFollow * (flux - fluxAverage);

    if (channels == 2)
    {
        for (int i = 0; i < kSize; ++i)
            work[i] = w[i] * ring[1][(ringStart + i) % kSize];
        shared->fft.realForward(work);
        for (int k = 0; k < kBins; ++k)
        {
            float re, im;
            if (k == 0)
                re = work[0], im = 0.0f;
            else if (k == kBins - 1)
                re = work[1], im = 0.0f;
            else
                re = work[2 * k], im = work[2 * k + 1];
            sideMag[k] = std::sqrt(re * re + im * im);
            sidePhase[k] = wrapPhase(fastPhase(re, im) - phase[k]);
        }
    }
    if (formantFactor != 1.0f)
        formantShift(mag, channels == 2 ? sideMag : nullptr, formantFactor);
    freshAnalysis = true;
    return delivered;
}

// Moves the spectral envelope: every bin is scaled by envelope(i x factor) / envelope(i). The envelope
// is the magnitudes weighted by bin index, smoothed forwards and backwards by a one-pole; the weight's
// own ratio (factor) is taken out again so that the level stays. Bins whose envelope is zero stay
// as they are; an envelope read beyond the top bin is zero.
void PhaseVoc::formantShift(float* magnitude, float* second, float factor)
{
    float* envelope = work; // the transforms are done
    float s = 0.0f;
    for (int k = 0; k < kBins; ++k)
    {
        s += kEnvelopeSmoothing * (magnitude[k] * static_cast<float>(k) - s);
        envelope[k] = s;
    }
    s = 0.0f;
    for (int k = kBins - 1; k >= 0; --k)
    {
        s += kEnvelopeSmoothing * (envelope[k] - s);
        envelope[k] = s;
    }
    const float inverse = 1.0f / factor;
    for (int k = 1; k < kBins; ++k)
    {
        const float e = envelope[k];
        if (!(e > 1.0e-20f))
            continue;
        const float at = static_cast<float>(k) * factor;
        float shifted = 0.0f;
        if (at < static_cast<float>(kBins - 1))
        {
            const int j = static_cast<int>(at);
            const float x = at - static_cast<float>(j);
            shifted = envelope[j] + x * (envelope[j + 1] - envelope[j]);
        }
        // A bin far down the envelope's flank could otherwise be raised without bound.
        const float ratio = std::min(shifted / e * inverse, kMaxFormantGain);
        magnitude[k] *= ratio;
        if (second != nullptr)
            second[k] *= ratio;
    }
}

void PhaseVoc::startFreeze()
{
    if (freezeEnabled && synthesized >= 2 && !done)
        frozen = true;
}

// One hop of the frozen tail: magnitudes fall by 1 + 0.034 ln(decay) (no faster than to zero, no slower
// than kSlowestFreeze), and higher bins by a further factor per bin for damping below 1. The end comes
// when the largest magnitude is below kSilence.
void PhaseVoc::decayFrozen()
{
    const float d = std::clamp(decay, 0.0f, 1.0f);
    const float fall = d > 0.0f ? std::clamp(1.0f + 0.034f * std::log(d), 0.0f, kSlowestFreeze) : 0.0f;
    const float damp = std::clamp(damping, 0.0f, 1.0f);
    const float tilt = 1.0f - 0.004f * (1.0f - damp) * (1.0f - damp);
    float g = fall, largest = 0.0f;
    for (int k = 0; k < kBins; ++k)
    {
        mag[k] *= g;
        sideMag[k] *= g;
        magPrev[k] = mag[k];
        largest = std::max(largest, std::max(mag[k], sideMag[k]));
        g *= tilt;
    }
    if (largest < kSilence)
        done = true;
}

const float* PhaseVoc::render(int& frames)
{
    return synthesize(frames);
}

const float* PhaseVoc::renderStereo(int& frames)
{
    return synthesize(frames);
}

// One synthesis hop: the analysis position moves by the speed (a new input hop analysed for each whole
// step), each bin's synthesis phase advances by its measured advance (or takes the analysis phase at a
// transient), the inverse transform is windowed into the overlap-add ring, and the oldest 512 frames,
// now complete, are the output.
const float* PhaseVoc::synthesize(int& frames)
{
    frames = 0;
    if (done || shared == nullptr)
        return nullptr;
    if (frozen)
    {
        decayFrozen();
        if (done)
            return nullptr;
    }
    else if (synthesized > 0)
    {
        position += std::clamp(speed, 0.0f, 16.0f);
        int steps = static_cast<int>(position);
        position -= steps;
        for (; steps > 0; --steps)
            if (!analyse(false) && ++endedHops >= kEndedHops)
            {
                done = true;
                return nullptr;
            }
    }

    const bool first = synthesized == 0;
    float limit = threshold;
    if (speed < 1.0f)
        limit *= 3.0f - 2.0f * speed;
    if (transient)
        limit = kTransientThreshold;
    const bool checkTransients = freshAnalysis && !first && !frozen;
    const bool interpolate = speed < 0.3f && !frozen;
    const float fraction = static_cast<float>(position);
    for (int k = 0; k < kBins; ++k)
    {
        if (first || (checkTransients && std::fabs(mag[k] - magPrev[k]) > limit * magPrev[k]))
            synthPhase[k] = phase[k];
        else
            synthPhase[k] = wrapPhase(synthPhase[k] + advance[k]);
    }

    const int slot = synthesized % PhaseVocShared::kOverlap;
    const int stride = channels;
    // The slot output last time is the newest quarter of this frame: it starts from silence.
    const int previous = (slot + PhaseVocShared::kOverlap - 1) % PhaseVocShared::kOverlap;
    if (!first)
        std::memset(ola + previous * kHop * stride, 0, sizeof(float) * static_cast<size_t>(kHop * stride));

    const float* w = shared->window;
    const float scale = 1.0f / static_cast<float>(kSize);
    for (int part = 0; part < channels; ++part)
    {
        // Build the spectrum from the top bin down, so that reading a bin never meets a value already
        // overwritten (bin k lands at 2k and 2k + 1).
        const float* m = part == 0 ? mag : sideMag;
        for (int k = kBins - 2; k >= 1; --k)
        {
            float a = m[k];
            if (part == 0 && interpolate)
                a = magPrev[k] + fraction * (mag[k] - magPrev[k]);
            const float p = part == 0 ? synthPhase[k] : synthPhase[k] + sidePhase[k];
            work[2 * k] = a * std::cos(p);
            work[2 * k + 1] = a * std::sin(p);
        }
        const float p0 = part == 0 ? synthPhase[0] : synthPhase[0] + sidePhase[0];
        const float pn = part == 0 ? synthPhase[kBins - 1] : synthPhase[kBins - 1] + sidePhase[kBins - 1];
        work[0] = m[0] * std::cos(p0);
        work[1] = m[kBins - 1] * std::cos(pn);
        shared->fft.realInverseUnscaled(work);
        // Mid adds to both channels; side adds to the left and subtracts from the right.
        const float sign = part == 0 ? 1.0f : -1.0f;
        for (int i = 0; i < kSize; ++i)
        {
            const float y = work[i] * w[i] * scale;
            const int at = ((slot * kHop + i) % kSize) * stride;
            if (stride == 1)
                ola[at] += y;
            else
            {
                ola[at] += y;
                ola[at + 1] += sign * y;
            }
        }
    }
    float* out = ola + slot * kHop * stride;
    if (synthesized < PhaseVocShared::kOverlap - 1)
    {
        const float* sums = shared->startSums[synthesized];
        for (int j = 0; j < kHop; ++j)
        {
            const float g = 1.0f / std::max(sums[j], kStartSumFloor);
            for (int c = 0; c < stride; ++c)
                out[j * stride + c] *= g;
        }
    }
    ++synthesized;
    transient = false;
    freshAnalysis = false;
    frames = kHop;
    return out;
}

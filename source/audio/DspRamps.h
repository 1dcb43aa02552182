#pragma once

// Glides and ramps, mix laws, tails and delay times. Part of the shared DSP building blocks
// (DspHelpers.h).

#include "audio/DspFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace dsp
{

// ---- Glides and ramps ---------------------------------------------------------------------------

// A value that moves in equal per-sample steps from where it is to a target across a block.
struct LinearRamp
{
    float current = 0.0f;
    float step = 0.0f;
    float target = 0.0f;

    void jump(float value)
    {
        current = target = value;
        step = 0.0f;
    }
    // Reach target after n samples.
    void rampTo(float value, int n)
    {
        target = value;
        step = n > 0 ? (value - current) / static_cast<float>(n) : 0.0f;
        if (n <= 0)
            current = value;
    }
    float next()
    {
        current += step;
        return current;
    }
    // Call after the block: removes the rounding of the steps.
    void settle()
    {
        current = target;
        step = 0.0f;
    }
    bool moving() const { return step != 0.0f; }
};

// A value that moves by a fraction of the remaining distance (per block or per sample) and snaps to its
// target within a tolerance: the 1/60 s glides of the effects.
struct Glide
{
    double current = 0.0;
    double target = 0.0;

    void jump(double value) { current = target = value; }
    void advance(double fraction, double snap)
    {
        current += (target - current) * std::min(fraction, 1.0);
        if (std::fabs(target - current) <= snap)
            current = target;
    }
    bool settled() const { return current == target; }
};

// A glide that moves a fixed fraction of the remaining distance every sample, worked out once per
// block: the value at the block's end is exact and the samples in between follow a straight line, so
// the inner loop only adds a step. Snaps to the target within `snap`.
struct SampleGlide
{
    float current = 0.0f;
    float target = 0.0f;

    struct Ramp
    {
        float start;
        float step;
    };

    void jump(float value) { current = target = value; }
    // The ramp across the next n samples for a per-sample fraction (60 / sample rate for 1/60 s).
    Ramp block(double perSample, int n, float snap = 0.000001f)
    {
        const float start = current;
        if (current != target)
        {
            double keep = std::pow(1.0 - std::clamp(perSample, 0.0, 1.0), std::max(n, 1));
            current = static_cast<float>(target + (static_cast<double>(current) - target) * keep);
            if (std::fabs(target - current) <= snap)
                current = target;
        }
        return {start, n > 0 ? (current - start) / static_cast<float>(n) : 0.0f};
    }
    bool settled() const { return current == target; }
};

// 3x^2 - 2x^3 of |x| (0..1): the smooth sweep of the modulated delays and the shape of crossfades.
inline float smoothStep(float x)
{
    x = std::min(std::fabs(x), 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// One step of a value that follows its target by a fraction of the distance (the per-sample glides).
inline void followTarget(float& current, float target, float fraction)
{
    current += (target - current) * fraction;
}

// A value that moves to a new target in equal per-sample steps over a fixed time (the 1/60 s glides
// of the effects: rate = 60 / sample rate) and snaps to it within a tolerance. A settled glide costs one
// comparison per sample.
struct LinearGlide
{
    static constexpr float kSnap = 0.0001f;

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;

    void jump(float value)
    {
        current = target = value;
        step = 0.0f;
    }
    // Starts a glide that reaches value after 1 / rate samples.
    void setTarget(float value, float rate)
    {
        if (value == target && (step != 0.0f || current == target))
            return;
        target = value;
        step = (target - current) * std::min(rate, 1.0f);
        if (std::fabs(target - current) < kSnap || step == 0.0f)
        {
            current = target;
            step = 0.0f;
        }
    }
    float next()
    {
        if (step != 0.0f)
        {
            current += step;
            if ((step > 0.0f) ? current >= target - kSnap : current <= target + kSnap)
            {
                current = target;
                step = 0.0f;
            }
        }
        return current;
    }
    // Advances n samples at once (for values that are read once per block).
    float advance(int n)
    {
        if (step != 0.0f)
        {
            current += step * static_cast<float>(n);
            if ((step > 0.0f) ? current >= target - kSnap : current <= target + kSnap)
            {
                current = target;
                step = 0.0f;
            }
        }
        return current;
    }
    bool moving() const { return step != 0.0f; }
};

// A value that moves linearly to each new target over an exact number of samples, across render calls
// of any length, and lands on the target at that sample (no snapping tolerance, unlike LinearGlide, so
// small coefficients ramp as smoothly as large ones): the coefficient ramps of the voice filters.
struct SampleRamp
{
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;

    void jump(float v)
    {
        value = target = v;
        step = 0.0f;
        remaining = 0;
    }
    void moveTo(float v, int samples)
    {
        if (v == target && (remaining > 0 || value == v))
            return;
        target = v;
        if (samples <= 0 || v == value)
        {
            jump(v);
            return;
        }
        remaining = samples;
        step = (v - value) / static_cast<float>(samples);
    }
    float next()
    {
        if (remaining > 0)
        {
            value = --remaining == 0 ? target : value + step;
        }
        return value;
    }
    // Moves on by `samples` samples without reading the values in between.
    void advance(int samples)
    {
        if (remaining <= 0 || samples <= 0)
            return;
        if (samples >= remaining)
        {
            jump(target);
            return;
        }
        remaining -= samples;
        value += step * static_cast<float>(samples);
    }
    bool moving() const { return remaining > 0; }
};

// ---- Mix laws -----------------------------------------------------------------------------------

struct DryWet
{
    float dry;
    float wet;
};

// The linear law: m <= 0.5: wet 2m, dry 1.414 - 1.656 m^2; above: wet 1.414 - 1.656 (1 - m)^2,
// dry 2 (1 - m).
inline DryWet equalPowerMix(double m)
{
    m = std::clamp(m, 0.0, 1.0);
    if (m <= 0.5)
        return {static_cast<float>(1.414 - 1.656 * m * m), static_cast<float>(2.0 * m)};
    double r = 1.0 - m;
    return {static_cast<float>(2.0 * r), static_cast<float>(1.414 - 1.656 * r * r)};
}

// The square law: m <= 0.5: wet 4 m^2, dry 1.414 - 6.624 m^4; above: wet 1.414 - 1.656 (1 - m)^2,
// dry 2 (1 - m).
inline DryWet equalPowerMixSquareLaw(double m)
{
    m = std::clamp(m, 0.0, 1.0);
    if (m <= 0.5)
    {
        double m2 = m * m;
        return {static_cast<float>(1.414 - 6.624 * m2 * m2), static_cast<float>(4.0 * m2)};
    }
    double r = 1.0 - m;
    return {static_cast<float>(2.0 * r), static_cast<float>(1.414 - 1.656 * r * r)};
}

// ---- Tails --------------------------------------------------------------------------------------

// An effect's tail: reset while the input is active or while the output is still audible; the effect
// stops processing when it has run out.
struct TailCounter
{
    static constexpr float kAudible = 0.000001f;

    int length = 0;
    int remaining = 0;

    void setLength(int samples) { length = std::max(samples, 0); }
    void restart() { remaining = length; }
    // After a block of n samples: input says whether the input was active, audible whether any output
    // sample exceeded kAudible. Returns true while the tail runs.
    bool update(bool input, bool audible, int n)
    {
        if (input || audible)
            remaining = length;
        else
            remaining = std::max(remaining - n, 0);
        return remaining > 0;
    }
    bool running() const { return remaining > 0; }
    void stop() { remaining = 0; }
};

inline bool anyAudible(const float* samples, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::fabs(samples[i]) > TailCounter::kAudible)
            return true;
    return false;
}

// ---- Delay times -------------------------------------------------------------------------------

// A delay time in samples halved until it fits in `limit`, then held at `minimum` or more. A time that is
// not a number gives the minimum; an infinite one the limit (halving would never end).
inline double halveUntilFits(double samples, double limit, double minimum)
{
    if (!(samples == samples))
        return minimum;
    if (std::isinf(samples))
        samples = limit;
    // At most a few hundred halvings bring any finite double below a positive limit.
    for (int guard = 0; samples > limit && guard < 2100; ++guard)
        samples *= 0.5;
    return std::max(std::min(samples, limit), minimum);
}
} // namespace dsp

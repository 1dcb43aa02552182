#pragma once

#include "DetMath.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Building blocks of the drum voices: a seeded noise source, oscillator phases, envelopes, the
// state-variable filter and a small stereo room. Everything runs in double precision and only through
// dmath, so results do not depend on the C library.
namespace drumsynth
{
constexpr double kRate = 48000.0;

inline size_t samplesFor(double seconds) { return size_t(seconds * kRate + 0.5); }

// 64-bit FNV-1a of a text: the seed of a sound's noise and jitter streams.
uint64_t hashText(const std::string& text);

// splitmix64: tiny, fast and fully specified, so the noise is the same everywhere.
class Rng
{
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unipolar() { return double(next() >> 11) * (1.0 / 9007199254740992.0); } // [0, 1)
    double bipolar() { return 2.0 * unipolar() - 1.0; }                            // [-1, 1)

private:
    uint64_t state;
};

// Mono (right empty) or stereo audio at kRate.
struct Audio
{
    std::vector<double> left, right;

    static Audio mono(size_t frames) { return Audio{std::vector<double>(frames, 0.0), {}}; }
    static Audio stereo(size_t frames)
    {
        return Audio{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    }
    bool isStereo() const { return !right.empty(); }
    size_t frames() const { return left.size(); }
    int channels() const { return isStereo() ? 2 : 1; }
    std::vector<double>& channel(int c) { return c == 0 || right.empty() ? left : right; }
    const std::vector<double>& channel(int c) const { return c == 0 || right.empty() ? left : right; }
};

// Oscillator phase in cycles, wrapped to [0, 1).
struct Phase
{
    double value = 0.0;
    double tick(double hz)
    {
        const double out = value;
        value += hz / kRate;
        value -= std::floor(value);
        return out;
    }
};

inline double sine(double phase) { return dmath::sinCycles(phase); }
inline double square(double phase) { return phase < 0.5 ? 1.0 : -1.0; }

// Sawtooth with a polynomial step correction, clean enough for a voice source.
double polyBlepSaw(double phase, double increment);

// Exponential decay from 1 with time constant tau seconds.
class Decay
{
public:
    explicit Decay(double tauSeconds) : factor(dmath::decayFactor(tauSeconds, kRate)) {}
    double next()
    {
        const double out = level;
        level *= factor;
        return out;
    }

private:
    double level = 1.0;
    double factor;
};

// Raised-cosine ramp from 0 to 1 over the given number of samples.
double rampIn(size_t index, double samples);

// Zero-delay-feedback state-variable filter; band() has unity gain at its centre.
class Svf
{
public:
    Svf() { set(1000.0, 0.707); }
    Svf(double hz, double q) { set(hz, q); }
    void set(double hz, double q);
    struct Out
    {
        double low, band, high;
    };
    Out tick(double x);
    double low(double x) { return tick(x).low; }
    double band(double x) { return tick(x).band * k; }
    double high(double x) { return tick(x).high; }

private:
    double a1 = 0, a2 = 0, a3 = 0, k = 1;
    double ic1 = 0, ic2 = 0;
};

// One-pole high-pass removing offsets below a few hertz.
class DcBlocker
{
public:
    explicit DcBlocker(double hz = 10.0) : pole(1.0 - dmath::kTwoPi * hz / kRate) {}
    double tick(double x)
    {
        const double y = x - previousIn + pole * previousOut;
        previousIn = x;
        previousOut = y;
        return y;
    }

private:
    double pole, previousIn = 0, previousOut = 0;
};

inline double softClip(double x, double drive)
{
    return drive <= 0.0 ? x : dmath::tanh(x * drive) / dmath::tanh(drive);
}

// A stereo room: early reflections, eight damped feedback combs and four allpasses per side, with
// different lengths left and right for width. size scales the delay lengths; decaySeconds is the time
// to fall by 60 dB.
struct RoomSettings
{
    double size = 1.0;
    double decaySeconds = 1.5;
    double damping = 0.3;   // 0 bright .. 0.9 dark
    double preDelayMs = 10;
    double send = 0.3;      // wet level
    double dry = 1.0;
    double lowCutHz = 120;  // keeps the tail from booming
};

// Returns a stereo copy of in with the room added; the output is long enough for the tail.
Audio addRoom(const Audio& in, const RoomSettings& room, double tailSeconds);

// Pans a mono sound into stereo (equal power, pan -1 left .. 1 right).
Audio panned(const Audio& in, double pan);

// Adds source (times gain) into dest from frame offset on; dest grows to fit and becomes stereo when
// source is.
void mixInto(Audio& dest, const Audio& source, double gain, size_t offset = 0);

// Scales the side (left minus right) of a stereo sound: two independent renders, one per side, are
// as wide as a stereo image gets; real kit microphones hear much the same thing on both sides.
void setWidth(Audio& audio, double width);

// Fades the last share of the audio out with a raised cosine, so that a voice whose render length
// cuts its decay short still ends in silence instead of a step.
void taperEnd(Audio& audio, double share);

void reverse(Audio& audio);
void applyGain(Audio& audio, double gain);
double peakOf(const Audio& audio);
} // namespace drumsynth

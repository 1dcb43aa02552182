/*
 * Signal-processing helpers for the drum voices: a text hash for seeding, a band-limited saw, a
 * raised-cosine ramp, the state-variable filter, a room reverb, and whole-buffer tools for
 * panning, mixing, width, fades, reversal, gain and peak. Svf's constructors call set before any
 * tick, and tick carries two integrator states between calls, so one Svf serves one signal stream.
 * addRoom builds its Delay, Comb and Allpass network inside each call, so renders share no state.
 * The buffer helpers treat an empty right channel as mono and handle both layouts.
 */
#include "Dsp.h"

#include <algorithm>

namespace drumsynth
{
uint64_t hashText(const std::string& text)
{
    // These are the FNV-1a offset basis and prime; each byte is XORed in and then multiplied,
    // wrapping modulo 2^64.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text)
    {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

double polyBlepSaw(double phase, double increment)
{
    // A naive saw from -1 to 1. A polynomial residual is subtracted only within one increment of
    // the wrap, to soften the jump.
    double out = 2.0 * phase - 1.0;
    if (phase < increment)
    {
        const double t = phase / increment;
        // Here t runs 0..1 just after the wrap. At t = 0 the correction is -1, so the output
        // starts at 0, half-way across the jump.
        out -= t + t - t * t - 1.0;
    }
    else if (phase > 1.0 - increment)
    {
        const double t = (phase - 1.0) / increment;
        // Here t runs -1..0 just before the wrap. At t = 0 the correction is 1, so the output
        // meets the same 0 from above.
        out -= t * t + t + t + 1.0;
    }
    return out;
}

double rampIn(size_t index, double samples)
{
    // Index 0 gives sinCycles(0.25) = 1 and so a gain of 0. Index samples/2 gives 0.5, and from
    // samples on the gain stays 1.
    if (double(index) >= samples)
        return 1.0;
    return 0.5 - 0.5 * dmath::sinCycles(0.25 + 0.5 * double(index) / samples);
}

void Svf::set(double hz, double q)
{
    // The clamp keeps the cutoff within 10 Hz .. 21.6 kHz, below tan's pole at half the rate; g is
    // the prewarped integrator gain.
    hz = std::min(std::max(hz, 10.0), kRate * 0.45);
    const double g = dmath::tan(dmath::kPi * hz / kRate);
    k = 1.0 / q;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

Svf::Out Svf::tick(double x)
{
    const double v3 = x - ic2;
    const double v1 = a1 * ic1 + a2 * v3;
    const double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0 * v1 - ic1;
    ic2 = 2.0 * v2 - ic2;
    // The outputs are low v2, band v1, and high as the input minus the damped band and the low;
    // band() scales by k for unity centre gain.
    return {v2, v1, x - k * v1 - v2};
}

namespace
{
class Delay
{
public:
    // A zero length is raised to one sample, so read() never indexes an empty buffer. Reading
    // before writing gives a delay of exactly length samples.
    explicit Delay(size_t length) : buffer(std::max<size_t>(length, 1), 0.0) {}
    double read() const { return buffer[position]; }
    void write(double x)
    {
        buffer[position] = x;
        position = position + 1 == buffer.size() ? 0 : position + 1;
    }
    size_t length() const { return buffer.size(); }

private:
    std::vector<double> buffer;
    size_t position = 0;
};

class Comb
{
public:
    // The feedback works out to 10^(-3 * length / (decaySeconds * kRate)), so the loop falls 60 dB
    // over decaySeconds. Length 1361 at 1.5 s gives about 0.878.
    Comb(size_t length, double decaySeconds, double damping)
        : delay(length), damping(damping),
          feedback(dmath::exp(-3.0 * dmath::kLn10 * double(length) / (decaySeconds * kRate)))
    {
    }
    double tick(double x)
    {
        const double y = delay.read();
        filtered = y * (1.0 - damping) + filtered * damping;
        delay.write(x + filtered * feedback);
        return y;
    }

private:
    Delay delay;
    double damping, feedback;
    double filtered = 0.0;
};

class Allpass
{
public:
    explicit Allpass(size_t length) : delay(length) {}
    double tick(double x)
    {
        const double stored = delay.read();
        delay.write(x + stored * 0.5);
        return stored - x;
    }

private:
    Delay delay;
};

// Delay lengths in samples at size 1 (mutually prime, spread over 28..40 ms for the combs).
constexpr std::array<int, 8> kCombLengths = {1361, 1433, 1511, 1583, 1657, 1733, 1801, 1877};
constexpr std::array<int, 4> kAllpassLengths = {227, 347, 461, 593};
constexpr int kStereoSpread = 41;
// Early reflections: delay in ms at size 1 and gain, one table per side.
constexpr std::array<std::array<double, 2>, 6> kEarlyLeft = {
    {{7.1, 0.62}, {11.9, 0.48}, {17.3, 0.41}, {23.6, 0.33}, {31.0, 0.27}, {38.2, 0.2}}};
constexpr std::array<std::array<double, 2>, 6> kEarlyRight = {
    {{8.3, 0.58}, {13.7, 0.5}, {19.1, 0.38}, {26.2, 0.31}, {29.4, 0.26}, {41.5, 0.19}}};
} // namespace

Audio addRoom(const Audio& in, const RoomSettings& room, double tailSeconds)
{
    const size_t frames = in.frames() + samplesFor(tailSeconds);
    Audio out = Audio::stereo(frames);
    const size_t preDelay = samplesFor(room.preDelayMs / 1000.0);

    // The room hears the mono sum, cut below lowCutHz.
    std::vector<double> send(frames + preDelay, 0.0);
    // send is longer by preDelay so the shifted input always fits; anything shifted past frames is
    // never read.
    Svf lowCut(room.lowCutHz, 0.6);
    for (size_t i = 0; i < in.frames(); ++i)
    {
        const double x = in.isStereo() ? 0.5 * (in.left[i] + in.right[i]) : in.left[i];
        send[i + preDelay] = lowCut.high(x);
    }

    // Each side builds fresh combs and allpasses, so left and right are independent networks that
    // differ only in lengths and early taps.
    for (int side = 0; side < 2; ++side)
    {
        std::vector<Comb> combs;
        // At size 1 the right side's first comb is 1361 + 41 = 1402 samples; its allpasses add 41
        // / 2 = 20.
        for (int length : kCombLengths)
            combs.emplace_back(size_t(length * room.size) + size_t(side * kStereoSpread), room.decaySeconds,
                               room.damping);
        std::vector<Allpass> allpasses;
        for (int length : kAllpassLengths)
            allpasses.emplace_back(size_t(length * room.size) + size_t(side * kStereoSpread / 2));
        const auto& early = side == 0 ? kEarlyLeft : kEarlyRight;
        std::array<size_t, kEarlyLeft.size()> tapDelay;
        for (size_t t = 0; t < early.size(); ++t)
            tapDelay[t] = samplesFor(early[t][0] * room.size / 1000.0);
        std::vector<double>& dest = out.channel(side);
        // For mono input channel(1) falls back to left, so both sides get the same dry signal.
        const std::vector<double>& dry = in.channel(side);
        for (size_t i = 0; i < frames; ++i)
        {
            const double x = send[i];
            double reflections = 0.0;
            for (size_t t = 0; t < early.size(); ++t)
                if (i >= tapDelay[t])
                    reflections += send[i - tapDelay[t]] * early[t][1];
            double late = 0.0;
            for (Comb& c : combs)
                late += c.tick(0.03 * (x + 0.5 * reflections));
            for (Allpass& a : allpasses)
                late = a.tick(late);
            const double wet = 0.35 * reflections + late;
            dest[i] = room.send * wet + (i < in.frames() ? room.dry * dry[i] : 0.0);
        }
    }
    return out;
}

Audio panned(const Audio& in, double pan)
{
    // Pan -1..1 maps to 0..0.25 cycles. At pan 0 both gains are 1. At pan -1 the left gain √2 is
    // limited to 1 and the right gain is 0.
    const double angle = (pan + 1.0) * 0.125; // quarter cycle across the field
    const double gainLeft = dmath::sinCycles(angle + 0.25) * 1.41421356237309505;
    const double gainRight = dmath::sinCycles(angle) * 1.41421356237309505;
    Audio out = Audio::stereo(in.frames());
    for (size_t i = 0; i < in.frames(); ++i)
    {
        out.left[i] = in.left[i] * std::min(gainLeft, 1.0);
        out.right[i] = in.channel(1)[i] * std::min(gainRight, 1.0);
    }
    return out;
}

void mixInto(Audio& dest, const Audio& source, double gain, size_t offset)
{
    // frames covers both dest and the source's end at offset, so the writes below stay inside to;
    // a mono dest is first turned stereo by copying left.
    const size_t frames = std::max(dest.frames(), source.frames() + offset);
    if (source.isStereo() && !dest.isStereo())
        dest.right = dest.left;
    dest.left.resize(frames, 0.0);
    if (dest.isStereo())
        dest.right.resize(frames, 0.0);
    for (int c = 0; c < dest.channels(); ++c)
    {
        const std::vector<double>& from = source.channel(c);
        std::vector<double>& to = dest.channel(c);
        for (size_t i = 0; i < source.frames(); ++i)
            to[i + offset] += gain * from[i];
    }
}

void setWidth(Audio& audio, double width)
{
    if (!audio.isStereo())
        return;
    for (size_t i = 0; i < audio.frames(); ++i)
    {
        const double mid = 0.5 * (audio.left[i] + audio.right[i]);
        // Width 1 leaves the pair unchanged, 0 gives both channels the mid signal, and values
        // above 1 widen the image.
        const double side = 0.5 * (audio.left[i] - audio.right[i]) * width;
        audio.left[i] = mid + side;
        audio.right[i] = mid - side;
    }
}

void taperEnd(Audio& audio, double share)
{
    const size_t n = audio.frames();
    const size_t span = size_t(double(n) * share);
    for (int c = 0; c < audio.channels(); ++c)
    {
        std::vector<double>& x = audio.channel(c);
        // k counts back from the last frame. rampIn(0) is 0, so the final sample becomes silent,
        // and the gain nears 1 at span frames from the end.
        for (size_t k = 0; k < span; ++k)
            x[n - 1 - k] *= rampIn(k, double(span));
    }
}

void reverse(Audio& audio)
{
    std::reverse(audio.left.begin(), audio.left.end());
    std::reverse(audio.right.begin(), audio.right.end());
}

void applyGain(Audio& audio, double gain)
{
    for (double& x : audio.left)
        x *= gain;
    for (double& x : audio.right)
        x *= gain;
}

double peakOf(const Audio& audio)
{
    double peak = 0.0;
    for (double x : audio.left)
        peak = std::max(peak, std::fabs(x));
    for (double x : audio.right)
        peak = std::max(peak, std::fabs(x));
    return peak;
}
} // namespace drumsynth

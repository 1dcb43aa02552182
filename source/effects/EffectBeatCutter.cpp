/*
 * Chops the incoming stereo signal into steps of the host's tempo grid and, for each step, chooses
 * at random whether to gate and filter it, repeat an earlier slice, play it backwards or at
 * another speed. renderAudio writes every frame into an interleaved ring buffer, decides the next
 * slice one fade length before each step ends, closes the gate part way through a step, and
 * renders the current slice crossfaded with the one it replaced. A slice is a read position
 * measured backwards from the newest frame, so it needs the frame written before it reads.
 * design() must run (on a dirty row or a first render) before the step decisions use the cached
 * values. When the transport stops, it fades back to the live signal and makes no more decisions.
 */
#include "effects/EffectBeatCutter.h"

#include "state/Context.h"
#include "effects/StereoPair.h"
#include "effects/EffectTransport.h"

#include <cmath>

namespace
{
// "Grid": the step length (2 .. 32nd notes, with triplets). "Swing" s: the first step of each pair
// lasts q (4s + 1) / 3 beats. "Grid Per Beat": steps per mask group. "Beat Mask": eight digits, bit 1
// gate, bit 2 repeat, bit 4 reverse and repitch. The "Can ..." rows are the chances of each action;
// "Gate Length" the part of a step before its gate closes; "Gate Depth" how far the gate and filter
// act; "Gate Filter" below the centre a low-pass at e^(12 (u + 0.34)) Hz, above it a high-pass at
// e^(12 (u - 0.21)) Hz, "Filter Random" spreading it at random. "Reverse Offset": beats further back a
// reversed slice starts. "Smooth": 0..10 ms crossfades. "Mix": out = dry + mix (slices - dry).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectBeatCutter"),
    paramChoice("Grid", "2|2T|4|4T|8|8T|16|16T|32", 6),
    paramNormalized("Swing", "%", -200, 0.5, 200),
    paramInteger("Grid Per Beat", 1, 4, 8),
    paramInteger("Beat Mask", 0, 77777777, 77777777),
    paramPercent("Can Gate", 1),
    paramPercent("Gate Length", 0.7),
    paramPercent("Gate Depth", 1),
    paramNormalized("Gate Filter", "%", -100, 0.5, 100),
    paramPercent("Filter Random", 0),
    paramPercent("Can Repeat", 0.25),
    paramPercent("Can Reverse", 0),
    paramNormalized("Reverse Offset", "beats", 0, 0.1, 1),
    paramPercent("Can Repitch", 0),
    paramNormalized("Smooth", "ms", 0, 0.25, 10),
    paramPercent("Mix", 1),
    paramEnd(),
};

// Fails the build when a row constant does not match its row's position in the table.
static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectBeatCutter::kGrid, "Grid"},
                                 {EffectBeatCutter::kSwing, "Swing"},
                                 {EffectBeatCutter::kGridPerBeat, "Grid Per Beat"},
                                 {EffectBeatCutter::kBeatMask, "Beat Mask"},
                                 {EffectBeatCutter::kCanGate, "Can Gate"},
                                 {EffectBeatCutter::kGateLength, "Gate Length"},
                                 {EffectBeatCutter::kGateDepth, "Gate Depth"},
                                 {EffectBeatCutter::kGateFilter, "Gate Filter"},
                                 {EffectBeatCutter::kFilterRandom, "Filter Random"},
                                 {EffectBeatCutter::kCanRepeat, "Can Repeat"},
                                 {EffectBeatCutter::kCanReverse, "Can Reverse"},
                                 {EffectBeatCutter::kReverseOffset, "Reverse Offset"},
                                 {EffectBeatCutter::kCanRepitch, "Can Repitch"},
                                 {EffectBeatCutter::kSmooth, "Smooth"},
                                 {EffectBeatCutter::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Step length in beats for each "Grid" choice, in the same order; for example index 5 ("8T") is a
// third of a beat.
constexpr double kStepBeats[] = {2.0, 4.0 / 3.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

// A chance row against 8 bits of the random number.
bool chance(double probability, int bits)
{
    // The low 8 bits give 0 .. 255/256, so probability 1 always passes and 0 never does.
    return probability > (bits & 255) / 256.0;
}

int64_t positiveModulo(int64_t a, int64_t b)
{
    // C++ `%` keeps the sign of `a`, so -3 % 8 gives -3 and the correction turns it into 5 (b must
    // be positive).
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Rounds towards minus infinity, so steps before the bar start fall into the groups before it.
int64_t floorDivide(int64_t a, int64_t b)
{
    // Example: floorDivide(-3, 8) = (-3 - 5) / 8 = -1, whereas plain division would give 0.
    return (a - positiveModulo(a, b)) / b;
}
} // namespace

// Rings: silent blocks keep rendering while the tail runs, so repeats and reversed slices can play
// out after the input stops.
EffectBeatCutter::EffectBeatCutter(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectBeatCutter::parameterTable()
{
    return kTable;
}

double EffectBeatCutter::stepBeats(int grid)
{
    // An out-of-range choice falls back to the nearest end of the table.
    return kStepBeats[std::clamp(grid, 0, 8)];
}

int EffectBeatCutter::maskDigit(int mask, int group)
{
    // Group 0 is the leftmost of eight digits: the divisor is 10^(7 - group), so mask 12345670
    // gives 1 for group 0 and 0 for group 7. The final `% 8` turns a digit of 8 or 9 into 0 or 1,
    // and groups wrap modulo 8.
    mask = std::clamp(mask, 0, 99999999);
    group = static_cast<int>(positiveModulo(group, 8));
    int divisor = 1;
    for (int k = group; k < 7; ++k)
        divisor *= 10;
    return (mask / divisor) % 10 % 8;
}

int EffectBeatCutter::historyFrames(double sampleRate)
{
    // Frames needed to reach kReachBeats back at the slowest followed tempo, plus 4 frames of
    // margin for the reads.
    return static_cast<int>(std::ceil(kReachBeats * 60.0 / kSlowestTempo * sampleRate)) + 4;
}

void EffectBeatCutter::design()
{
    q = stepBeats(getInt(kGrid));
    // Normalized rows go through modulatedReal so that modulators drive the cached values; integer
    // and choice rows are read directly.
    swing = dsp::unit(modulatedReal(kSwing));
    gridPerBeat = std::clamp(getInt(kGridPerBeat), 1, 8);
    beatMask = std::clamp(getInt(kBeatMask), 0, 77777777);
    canGate = dsp::unit(modulatedReal(kCanGate));
    gateLength = dsp::unit(modulatedReal(kGateLength));
    gateDepth = dsp::unit(modulatedReal(kGateDepth));
    gateFilter = dsp::unit(modulatedReal(kGateFilter));
    filterRandom = dsp::unit(modulatedReal(kFilterRandom));
    canRepeat = dsp::unit(modulatedReal(kCanRepeat));
    canReverse = dsp::unit(modulatedReal(kCanReverse));
    reverseOffset = dsp::unit(modulatedReal(kReverseOffset));
    canRepitch = dsp::unit(modulatedReal(kCanRepitch));
    mixTarget = static_cast<float>(dsp::unit(modulatedReal(kMix)));
    setFadeRate();
}

void EffectBeatCutter::setFadeRate()
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    // Smooth maps 0..1 to 0..10 ms. Example: 44100 Hz and 0.25 give floor(110.25) + 1 = 111
    // samples. The + 1 keeps fadeStep finite when Smooth is 0.
    fadeSamples = static_cast<int>(std::floor(fs * dsp::unit(modulatedReal(kSmooth)) * 0.01)) + 1;
}

void EffectBeatCutter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    // The history holds interleaved left/right floats, hence twice the frame count. `size` counts
    // floats, not frames.
    const int wanted = 2 * historyFrames(context->sampleRate);
    if (wanted != size)
    {
        history.assign(static_cast<size_t>(wanted), 0.0f);
        size = wanted;
    }
    else
    {
        std::fill(history.begin(), history.end(), 0.0f);
    }
    writePos = 0;
    framesWritten = 0;
    current = previous = Slice();
    fading = false;
    passing = true;
    // No step number equals this value, so the first step after a restart always gets a decision.
    decidedFor = std::numeric_limits<int64_t>::min();
    gated = gateClosed = false;
    haveLastStart = false;
    repeatCount = 0;
    silentSamples = 0;
    // Reseeding makes the random choices repeat identically after every initAudio.
    random = dsp::Random(kSeed);
    setTailLength(static_cast<int>(kTailSeconds * context->sampleRate));
    dirty.store(true, std::memory_order_relaxed);
}

int EffectBeatCutter::deepest(const Slice& s, double samples) const
{
    // Each frame adds 2 to a slice's distance and the render subtracts `step`. A forward slice (2)
    // stays put, a reversed one (-2) grows by 4 per frame, half speed (1) grows by 1, and double
    // speed (4) does not grow. The result estimates the deepest float distance the slice reaches
    // over `samples` frames.
    const double growth = std::max(0, 2 - s.step) * samples;
    return static_cast<int>(std::min(s.distance + growth, 2.0e9));
}

void EffectBeatCutter::crossfadeTo(const Slice& next)
{
    previous = current;
    current = next;
    fading = true;
    fade = 1.0f;
    // The outgoing slice's weight runs from 1 to 0 over fadeSamples samples.
    fadeStep = 1.0f / static_cast<float>(fadeSamples);
}

void EffectBeatCutter::nextSlice(int64_t z, double upcoming, double samplesPerBeat)
{
    // Made after this sample's frame was written: reads the newest frame at once.
    Slice next;
    next.distance = 0;
    next.depth = static_cast<float>(gateDepth);
    gated = false;
    gateClosed = false;
    if (isBypassed())
    {
        crossfadeTo(next);
        return;
    }

    // Each chance below reads the 8 bits of `r` that start at its own shift.
    const int r = random.nextInt();
    // The mask digit belongs to the step's group: with 4 steps per group, step 9 falls in group 2
    // and uses the third digit.
    int d = maskDigit(beatMask, static_cast<int>(positiveModulo(floorDivide(z, gridPerBeat), 8)));
    const bool firstOfGroup = gridPerBeat >= 2 && positiveModulo(z, gridPerBeat) == 0;
    // The first step of each group of two or more steps, and any step after more than a beat of
    // silence, may only gate, so repeats and reversals start from fresh audio.
    if (firstOfGroup || silentSamples > samplesPerBeat)
        d &= kAllowGate;

    if ((d & kAllowGate) != 0 && chance(canGate, r))
    {
        gated = true;
        // The random spread is scaled by 1 - 2·gateFilter, so it vanishes at the centre (0.5) and
        // grows towards either end.
        double u = gateFilter + random.unipolar() * filterRandom * (1.0 - 2.0 * gateFilter);
        u = dsp::unit(u);
        const double fs = context->sampleRate;
        // Example values: u = 0 gives a 59 Hz low-pass, u = 0.5 about 23.9 kHz, just above 0.5 a
        // 32 Hz high-pass, and u = 1 about 13 kHz.
        const double f = u <= 0.5 ? std::exp(12.0 * (u + 0.34)) : std::exp(12.0 * (u - 0.21));
        const double b = f / fs;
        next.highPass = u > 0.5;
        // Example: 59 Hz at 44100 Hz gives b ≈ 0.00134 and a coefficient ≈ 0.0084. Above a quarter
        // of the rate the coefficient is held at 1.
        next.coefficient = b > 0.25 ? 1.0f : static_cast<float>((dsp::kTwoPi - 9.8 * b) * b);
        // A fully open low-pass is no filter at all.
        next.filtered = next.highPass || next.coefficient < 1.0f;
    }

    // The slice lives until the next decision and then fades out as the previous one.
    const double life = upcoming + 2.0 * fadeSamples;
    // Four floats of margin keep renderSlice's two reads inside the ring.
    const int limit = size - 4;
    bool repeated = false;
    if ((d & kAllowRepeat) != 0 && chance(canRepeat, r >> 3) && haveLastStart)
    {
        const uint64_t back = framesWritten - lastStartFrame;
        // A repeat jumps back to where the last non-repeated slice began, at 2 floats per frame
        // and clamped to the ring size. Every other repeat is offset by one extra float.
        const int64_t distance = 2 * static_cast<int64_t>(std::min<uint64_t>(back, static_cast<uint64_t>(size))) +
                                 ((repeatCount & 1) != 0 ? 1 : 0);
        if (distance < limit)
        {
            next.distance = static_cast<int>(distance);
            ++repeatCount;
            repeated = true;
        }
    }
    if (!repeated)
    {
        // A slice that is not a repeat becomes the new starting point for later repeats.
        lastStartFrame = framesWritten;
        haveLastStart = true;
        repeatCount = 0;
    }

    const int start = next.distance;
    bool reversed = false;
    if ((d & kAllowReverse) != 0 && chance(canReverse, r >> 5))
    {
        next.step = -2;
        // A reversed slice plays backwards one frame per sample, starting Reverse Offset beats
        // further back. Example: 0.1 beat at 22050 samples per beat adds 4410 floats.
        next.distance += 2 * static_cast<int>(std::lround(reverseOffset * samplesPerBeat));
        reversed = true;
    }
    // Repitch shares the reverse bit of the mask digit. Double speed is chosen only for a repeated
    // or reversed slice when bit 7 is set; otherwise the slice plays at half speed.
    if ((d & kAllowReverse) != 0 && chance(canRepitch, r >> 7))
        next.step = (r & 128) != 0 && (repeated || reversed) ? 4 : 1;

    // Whatever would read past the oldest frame of the history plays forward from where it began.
    if (deepest(next, life) >= limit)
    {
        next.step = 2;
        next.distance = start;
    }
    crossfadeTo(next);
}

void EffectBeatCutter::closeGate()
{
    // The slice keeps its read position and drops its filter; only a gated step is muted, leaving
    // frame·(1 - depth).
    Slice next = current;
    next.filtered = false;
    next.highPass = false;
    next.coefficient = 1.0f;
    if (gated)
        next.gate = 0.0f;
    crossfadeTo(next);
    gateClosed = true;
}

void EffectBeatCutter::renderSlice(Slice& s, float& left, float& right)
{
    int d = std::clamp(s.distance, 0, size - 4);
    // The read position wraps around the start of the ring.
    int index = writePos - d;
    if (index < 0)
        index += size;
    const int next = index + 1 < size ? index + 1 : 0;
    const float frame[2] = {history[static_cast<size_t>(index)], history[static_cast<size_t>(next)]};
    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const float x = s.gate * frame[c];
        float y = x;
        if (s.filtered)
        {
            // A two-pole filter: `h` is the high-pass output and s2 the low-pass output.
            const float h = x - s.s1[c] - s.s2[c];
            s.s1[c] += s.coefficient * h;
            s.s2[c] += s.coefficient * s.s1[c];
            y = s.highPass ? h : s.s2[c];
        }
        else
        {
            // Track the input so that a filter switched on later starts without a jump.
            s.s1[c] = 0.0f;
            s.s2[c] = x;
        }
        // Gate Depth blends the gated and filtered value `y` with the raw frame; a depth of 0
        // leaves the frame untouched.
        out[c] = frame[c] + s.depth * (y - frame[c]);
    }
    left = out[0];
    right = out[1];
    // The clamp lets a slice reach -2; the +2 applied in renderAudio before the next read brings
    // it back to 0, the newest frame.
    s.distance = std::clamp(s.distance - s.step, -2, size - 6);
}

bool EffectBeatCutter::canRender() const
{
    // `size` stays 0 until initAudio has had a context, so nothing renders without a history.
    return context != nullptr && size != 0;
}

void EffectBeatCutter::renderAudio(Bus* bus, int n)
{
    const bool input = StereoPair::inputActive(bus);
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    // Counts silent samples so that nextSlice can allow only gating after more than a beat of
    // silence.
    silentSamples = input ? 0.0 : silentSamples + n;
    if (isFirstRender())
    {
        // After silence: live, no gate, no crossfade.
        current = Slice();
        fading = false;
        gated = gateClosed = false;
        mix = mixTarget;
    }

    const EffectTransport transport = EffectTransport::at(*context, n);
    // Without a playing transport at a followed tempo, spb is 0 and no steps are counted.
    const bool following = transport.valid && transport.playing && transport.tempo >= kSlowestTempo;
    const double spb = following ? transport.samplesPerBeat : 0.0;
    // Swing 0.5 gives q1 = q, a straight grid. Swing 0 gives q/3 then 5q/3, and swing 1 gives 5q/3
    // then q/3; each pair always lasts 2q.
    const double q1 = q * (4.0 * swing + 1.0) / 3.0;
    const double q2 = 2.0 * q - q1;
    if (following)
    {
        // Where the host's grid puts this block's first sample.
        const double pair = 2.0 * q;
        // Steps are numbered from 1, and odd steps are the first of each pair. Example: q = 0.5,
        // position 1.3, swing 0.5 gives step 3, ending at beat 1.5, with 0.2 beat left.
        const double pairIndex = std::floor(transport.position / pair);
        const double rem = transport.position - pairIndex * pair;
        const double pairStart = pairIndex * pair;
        double end;
        if (rem < q1)
        {
            step = 2 * static_cast<int64_t>(pairIndex) + 1;
            stepSamples = q1 * spb;
            end = pairStart + q1;
        }
        else
        {
            step = 2 * static_cast<int64_t>(pairIndex) + 2;
            stepSamples = q2 * spb;
            end = pairStart + pair;
        }
        samplesLeft = (end - transport.position) * spb;
        passing = false;
    }
    else if (!passing)
    {
        // The transport stopped (or lost its tempo): fade to the live signal and hold still.
        Slice live;
        crossfadeTo(live);
        gated = false;
        passing = true;
        // Clears the last decision, so the next following block decides afresh.
        decidedFor = std::numeric_limits<int64_t>::min();
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float glide = glideRate;
    const double m = fadeSamples;
    for (int i = 0; i < n; ++i)
    {
        dsp::followTarget(mix, mixTarget, glide);
        const float xl = left[i];
        const float xr = right[i];

        // Writing first lets a distance-0 slice read this very sample. Adding 2 keeps each slice
        // on the same audio it was reading.
        writePos += 2;
        if (writePos >= size)
            writePos = 0;
        history[static_cast<size_t>(writePos)] = xl;
        history[static_cast<size_t>(writePos) + 1] = xr;
        ++framesWritten;
        current.distance += 2;
        previous.distance += 2;

        if (!passing)
        {
            // The decision falls one fade length before the step ends, once per step, so the
            // crossfade finishes as the new step begins.
            if (samplesLeft <= m && decidedFor != step)
            {
                // The step about to begin has the zero-based number of the current one-based step.
                const double upcoming = ((step + 1) & 1) != 0 ? q1 * spb : q2 * spb;
                nextSlice(step, upcoming, spb);
                decidedFor = step;
            }
            else if (!fading && !gateClosed && stepSamples - samplesLeft > gateLength * stepSamples &&
                     samplesLeft > 2.0 * m && decidedFor == step - 1)
            {
                closeGate();
            }
        }

        float ol, or_;
        renderSlice(current, ol, or_);
        if (fading)
        {
            float pl, pr;
            renderSlice(previous, pl, pr);
            // A smoothstep curve of the fading weight gives a gentler crossfade than a straight
            // line.
            const float w = fade * fade * (3.0f - 2.0f * fade);
            ol += w * (pl - ol);
            or_ += w * (pr - or_);
            fade -= fadeStep;
            if (fade <= 0.0f)
                fading = false;
        }
        left[i] = xl + mix * (ol - xl);
        right[i] = xr + mix * (or_ - xr);

        if (!passing)
        {
            samplesLeft -= 1.0;
            if (samplesLeft <= 0.0)
            {
                ++step;
                stepSamples = ((step & 1) != 0 ? q1 : q2) * spb;
                // Adding rather than assigning carries the fractional sample over into the next
                // step.
                samplesLeft += stepSamples;
            }
        }
    }
    for (Slice* s : {&current, &previous})
        for (int c = 0; c < 2; ++c)
        {
            // Clears values too small to matter from the filter states so they do not linger in
            // the feedback loop.
            s->s1[c] = dsp::flushTiny(s->s1[c]);
            s->s2[c] = dsp::flushTiny(s->s2[c]);
        }

    // The bus sees this block as active, since the output may differ from the input even when the
    // input was silent.
    StereoPair::markActive(bus);
}

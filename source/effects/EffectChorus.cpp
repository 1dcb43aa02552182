/*
 * Runs a chorus: both channels are summed into one delay line, and up to four gliding read heads
 * read it back with delays that follow a triangle or smoothed LFO. The heads' output is low-pass
 * damped and mixed with the dry signal. design() turns the rows into targets: rate, sweep and base
 * delay, voices, gains and damping. initAudio sizes the line, resets the LFO phases and places the
 * heads. renderAudio redesigns when the dirty flag is set, advances the LFO once per block, aims
 * each head at its new delay over the block, then runs the per-sample loop; head positions, gains
 * and filter states carry across blocks in the members.
 */
#include "effects/EffectChorus.h"

#include "state/Context.h"
#include "effects/StereoPair.h"

#include <cmath>

namespace
{
// "Rate": e^(4.6052 v - 2.3026) Hz. "Depth" D and "Delay" B: 0.025 v^2 s each (the display shows the
// same 0..25 ms). "Dry", "Wet": v^2 times the linear-law factors of "Mix"; the wet side also x 0.25
// with three or four voices, x 0.13 with one or two. "Damping": one-pole corner 1000 e^(3.2189 v) Hz.
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectChorus"),
    paramFrequency("Rate", "Hz", 0.1, 0.5, 10),
    paramSquared("Depth", "ms", 0, 0.5, 25),
    paramSquared("Delay", "ms", 0, 0.5, 25),
    paramInteger("Voices", 1, 2, 4),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.89),
    paramFrequency("Damping", "kHz", 1, 1, 25),
    paramChoice("Modulation", "Square|Sine", 0),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectChorus::kRate, "Rate"},
                                 {EffectChorus::kDepth, "Depth"},
                                 {EffectChorus::kDelay, "Delay"},
                                 {EffectChorus::kVoices, "Voices"},
                                 {EffectChorus::kDry, "Dry"},
                                 {EffectChorus::kWet, "Wet"},
                                 {EffectChorus::kDamping, "Damping"},
                                 {EffectChorus::kModulation, "Modulation"},
                                 {EffectChorus::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Where heads 2, 3 and 4 start, in sweep depths above the base delay, for one to four voices.
constexpr float kStartOffsets[4][3] = {{0, 0, 0}, {0, 1, 1}, {0.25f, 0.25f, 1}, {1, 0.5f, 0.5f}};

// Folds x back into -1..1 in steps of 2, which is one LFO period; for example, 1.3 becomes -0.7.
double wrapPhase(double x)
{
    while (x > 1.0)
        x -= 2.0;
    while (x < -1.0)
        x += 2.0;
    return x;
}
} // namespace

EffectChorus::EffectChorus(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectChorus::parameterTable()
{
    return kTable;
}

float EffectChorus::dampingCoefficient(double frequency, double sampleRate)
{
    // A negative frequency counts as zero. For example, 1000 Hz at 44.1 kHz gives g = 0.02268 and
    // c = 0.1349. At g = 0.5234 the polynomial itself reaches about 1.330, so the fixed 1.33 above
    // it carries on with almost no step.
    const double g = std::max(frequency / sampleRate, 0.0);
    if (g > 0.5234)
        return 1.33f;
    return static_cast<float>(((g * g - g) * 15.0 + dsp::kTwoPi) * g);
}

void EffectChorus::design()
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    // Row values v = 0, 0.5 and 1 give 0.1, 1 and 10 Hz.
    rate = std::exp(4.6052 * dsp::unit(modulatedReal(kRate)) - 2.3026);
    const double d = dsp::unit(modulatedReal(kDepth));
    const double b = dsp::unit(modulatedReal(kDelay));
    // The sweep is 0.025 d^2 s, so d = 0.5 gives 6.25 ms.
    sweep.target = kMaxSweepSeconds * d * d;
    base.target = kMaxSweepSeconds * b * b;
    voices = std::clamp(getInt(kVoices), 1, kHeads);
    sine = getInt(kModulation) != 0;
    const dsp::DryWet law = dsp::equalPowerMix(modulatedReal(kMix));
    const double dv = dsp::unit(modulatedReal(kDry));
    const double wv = dsp::unit(modulatedReal(kWet));
    dryTarget = static_cast<float>(dv * dv) * law.dry;
    // Three or four voices sum two heads per side, while fewer voices double one head. So 0.25
    // against 2 x 0.13 = 0.26 keeps the wet level per side close.
    wetTarget = static_cast<float>(wv * wv) * law.wet * (voices >= 3 ? 0.25f : 0.13f);
    // The corner runs from 1 kHz at v = 0 to 25 kHz at v = 1. At 44.1 kHz, 25 kHz is g = 0.567,
    // past 0.5234, so it takes the 1.33 limit.
    damping = dampingCoefficient(1000.0 * std::exp(3.2189 * dsp::unit(modulatedReal(kDamping))), fs);
}

void EffectChorus::headValues(float values[kHeads]) const
{
    const float tt = static_cast<float>(t);
    // tq is the main LFO a quarter period on (0.5 of its span of 2), for heads that need a second
    // phase.
    const float tq = static_cast<float>(wrapPhase(t + 0.5));
    if (sine)
    {
        const float st = dsp::smoothStep(tt);
        const float su = dsp::smoothStep(static_cast<float>(u));
        const float stq = dsp::smoothStep(tq);
        const float suq = dsp::smoothStep(static_cast<float>(wrapPhase(u + 0.5)));
        switch (voices)
        {
        case 1: values[0] = values[1] = values[2] = values[3] = st; break;
        case 2: values[0] = values[1] = st; values[2] = values[3] = su; break;
        case 3: values[0] = st; values[1] = values[2] = su; values[3] = stq; break;
        default: values[0] = st; values[1] = su; values[2] = stq; values[3] = suq; break;
        }
        return;
    }
    // As a triangle, |t| runs 1, 0, 1 over one period. With two voices, heads 1 and 4 move
    // opposite to heads 2 and 3. Below three voices only heads 1 and 3 are read, so left and right
    // sweep in antiphase.
    const float at = std::fabs(tt);
    const float aq = std::fabs(tq);
    switch (voices)
    {
    case 1: values[0] = values[1] = values[2] = values[3] = at; break;
    case 2: values[0] = values[3] = at; values[1] = values[2] = 1.0f - at; break;
    case 3: values[0] = at; values[1] = values[2] = 0.5f * aq; values[3] = 1.0f - at; break;
    default: values[0] = at; values[1] = 1.0f - at; values[2] = aq; values[3] = 1.0f - aq; break;
    }
}

void EffectChorus::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    // At 44.1 kHz this is floor(3087) + 1 = 3088 samples, which covers the longest wanted delay of
    // 25 + 25 ms plus one sample (2206 samples). maxReadDelay caps every head at 3087.
    const int length = static_cast<int>(std::floor(kLineSeconds * fs)) + 1;
    line.allocate(length);
    maxReadDelay = static_cast<float>(length - 1);
    design();
    sweep.jump(sweep.target);
    base.jump(base.target);
    // Both LFO phases restart at -1, where |t| = 1.
    t = u = -1.0;
    // Heads start at the base delay plus one sample, and each further head is offset by its row of
    // kStartOffsets in sweep depths. design() clamps voices to 1..4, so the row index stays in
    // range.
    const float start = static_cast<float>(fs * base.current + 1.0);
    const float depthSamples = static_cast<float>(fs * sweep.current);
    head[0].place(std::min(start, maxReadDelay));
    for (int k = 1; k < kHeads; ++k)
        head[k].place(std::min(start + depthSamples * kStartOffsets[voices - 1][k - 1], maxReadDelay));
    smoothed[0] = smoothed[1] = 0.0f;
    setTailLength(static_cast<int>(kTailSeconds * fs));
    // Set so that the first render also redesigns from the rows as they stand then.
    dirty.store(true, std::memory_order_relaxed);
}

bool EffectChorus::canRender() const
{
    return context != nullptr && line.allocated();
}

void EffectChorus::renderAudio(Bus* bus, int n)
{
    // Redesigns on a row change or at the first render, so the targets follow the rows before this
    // block uses them.
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    const double fs = context->sampleRate;
    if (isFirstRender())
    {
        // At the first render the gains start at their targets instead of gliding from earlier
        // values.
        dry = dryTarget;
        wet = wetTarget;
    }
    // The fraction is 6 n / fs, for example 0.0087 for 64 samples at 44.1 kHz, so the glide step
    // grows with the block length.
    const double fraction = 0.1 * n * 60.0 / fs;
    sweep.advance(fraction, 0.0);
    base.advance(fraction, 0.0);

    // The LFO moves once per block, and one period spans 2 in phase. At 1 Hz, with 64 samples at
    // 44.1 kHz, the step is 0.0029.
    const double advance = 2.0 * rate * n / fs;
    t = wrapPhase(t + advance);
    if (sine)
        u = wrapPhase(u + kSecondLfoRatio * advance);
    float values[kHeads];
    headValues(values);
    const float baseSamples = static_cast<float>(fs * base.current + 1.0);
    const float depthSamples = static_cast<float>(fs * sweep.current);
    // Each head glides to its new delay over the n samples of this block, capped at the line's
    // length.
    for (int k = 0; k < kHeads; ++k)
        head[k].aim(std::min(baseSamples + depthSamples * values[k], maxReadDelay), n);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const bool four = voices >= 3;
    const float glide = glideRate;
    const float c = damping;
    const float longest = maxReadDelay;
    const float dryTo = dryTarget, wetTo = wetTarget;
    float yl = smoothed[0];
    float yr = smoothed[1];
    // Heads, gains and smoothing states as locals, so that they stay in registers across the writes to
    // the line and to the audio.
    float dryNow = dry, wetNow = wet;
    // With four voices heads 1 and 2 make the left side, 3 and 4 the right, and the four read side by
    // side; with fewer, heads 1 and 3 read and the others move along.
    dsp::GlidingReadHeads4 heads(head);
    float sums[kHeads];
    dsp::GlidingReadHead h0 = head[0], h1 = head[1], h2 = head[2], h3 = head[3];
    for (int i = 0; i < n; ++i)
    {
        dsp::followTarget(dryNow, dryTo, glide);
        dsp::followTarget(wetNow, wetTo, glide);
        const float xl = left[i];
        const float xr = right[i];
        // Every head reads the same mono sum; left and right differ only in which heads they read.
        line.write(xl + xr + dsp::kDenormalOffset);
        float sl;
        float sr;
        if (four)
        {
            heads.read(line, longest, sums);
            sl = sums[0] + sums[1];
            sr = sums[2] + sums[3];
        }
        else
        {
            // One head per side is doubled so that its level matches the two-head sums of the
            // four-voice path.
            sl = 2.0f * h0.read(line, longest);
            sr = 2.0f * h2.read(line, longest);
            // The unused heads keep moving so that a change of "Voices" finds them in place.
            h1.delay += 1.0f - 2.0f * h1.nu;
            h3.delay += 1.0f - 2.0f * h3.nu;
        }
        // One-pole low-pass with the damping coefficient. At c = 0.135 each sample moves the
        // output 13.5 % of the way to the new input.
        yl += c * (sl - yl);
        yr += c * (sr - yr);
        left[i] = dryNow * xl + wetNow * yl;
        right[i] = dryNow * xr + wetNow * yr;
    }
    if (four)
    {
        // The heads are written back so that the next block continues from where they ended.
        heads.store(head);
    }
    else
    {
        head[0] = h0;
        head[1] = h1;
        head[2] = h2;
        head[3] = h3;
    }
    // Gains and filter states carry over to the next block; flushTiny is applied to the filter
    // states, which ring on after the input stops.
    dry = dryNow;
    wet = wetNow;
    smoothed[0] = dsp::flushTiny(yl);
    smoothed[1] = dsp::flushTiny(yr);

    StereoPair::markActive(bus);
}

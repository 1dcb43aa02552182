#include "effects/EffectGrainPitch.h"

#include "state/Context.h"
#include "effects/StereoPair.h"
#include "effects/EffectTransport.h"

#include <cmath>

namespace
{
// "Delay": v^2 x 4 s (or four beats with "Sync" "beats"). "Random Delay": up to all of it shorter.
// "Feedback": the limited wet signal back into the history. "Grain Size": 0.008 e^(4.60517 v) s,
// x 120 / tempo with "Tempo Track". "Random Size" R: x e^(R u), u in -ln 4..ln 4. "Density" D = 4 v^2:
// a grain every length / 2D samples. "Pitch": 2^(4 v - 2); "Alt. Pitch" and "Random Pitch" add v^2
// octaves, alternating or at random. "Alt. Pan" and "Random Pan" move grains across the stereo field.
// "Low Cut": 20 e^(4.60517 v) Hz. "Limiter": release e^(6.7 - 6.7 v) per second. "Dry", "Wet": 4 v^3
// times the square-law factors of "Mix".
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectGrainPitch"),
    paramSquared("Delay", nullptr, 0, 0, 4),
    paramChoice("Sync", "sec|beats", 0),
    paramPercent("Random Delay", 0),
    paramPercent("Feedback", 0),
    paramTime("Grain Size", "ms", 8, 0.6, 800),
    paramSwitch("Tempo Track"),
    paramPercent("Random Size", 0),
    paramSquared("Density", "x", 0, 0.5, 4),
    paramChoice("Snap To Grid", "Off|4|4T|8|8T|16|16T|32", 0),
    paramChoice("Direction", "Forward|Reverse|Alt.|Random", 0),
    paramNormalized("Pitch", "semi", -24, 0.5, 24),
    paramSwitch("De-Glitch"),
    paramSquared("Alt. Pitch", "semi", 0, 0, 12),
    paramSquared("Random Pitch", "semi", 0, 0, 12),
    paramNormalized("Alt. Pan", "%", -100, 0.5, 100),
    paramSquared("Random Pan", "%", 0, 0, 200),
    paramFrequency("Low Cut", "Hz", 20, 0, 2000),
    paramTime("Limiter", "s", 0.01, 1, 1),
    paramVolume("Dry", 0.629961, 12.04),
    paramVolume("Wet", 0.629961, 12.04),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectGrainPitch::kDelay, "Delay"},
                                 {EffectGrainPitch::kSync, "Sync"},
                                 {EffectGrainPitch::kRandomDelay, "Random Delay"},
                                 {EffectGrainPitch::kFeedback, "Feedback"},
                                 {EffectGrainPitch::kGrainSize, "Grain Size"},
                                 {EffectGrainPitch::kTempoTrack, "Tempo Track"},
                                 {EffectGrainPitch::kRandomSize, "Random Size"},
                                 {EffectGrainPitch::kDensity, "Density"},
                                 {EffectGrainPitch::kSnapToGrid, "Snap To Grid"},
                                 {EffectGrainPitch::kDirection, "Direction"},
                                 {EffectGrainPitch::kPitch, "Pitch"},
                                 {EffectGrainPitch::kDeGlitch, "De-Glitch"},
                                 {EffectGrainPitch::kAltPitch, "Alt. Pitch"},
                                 {EffectGrainPitch::kRandomPitch, "Random Pitch"},
                                 {EffectGrainPitch::kAltPan, "Alt. Pan"},
                                 {EffectGrainPitch::kRandomPan, "Random Pan"},
                                 {EffectGrainPitch::kLowCut, "Low Cut"},
                                 {EffectGrainPitch::kLimiter, "Limiter"},
                                 {EffectGrainPitch::kDry, "Dry"},
                                 {EffectGrainPitch::kWet, "Wet"},
                                 {EffectGrainPitch::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Grid of "Snap To Grid" in beats ("Off" has none).
constexpr double kSnapBeats[] = {0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
constexpr double kLn4 = 1.3862943611198906;
constexpr double kSemitoneDown = 0.9438743;
constexpr float kOutputLift = 1.31f;
constexpr double kAnalysisCornerHz = 1000.0;
// The shortest grain, in samples: keeps the window step finite.
constexpr double kMinGrainSamples = 16.0;

} // namespace

EffectGrainPitch::EffectGrainPitch(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectGrainPitch::parameterTable()
{
    return kTable;
}

int EffectGrainPitch::analysisDecimation(double sampleRate)
{
    int p = 2;
    while (sampleRate / kLowestPeriodHz / p > kAnalysisSize - kMinWindow && p < 64)
        p *= 2;
    return p;
}

double EffectGrainPitch::pitchRatio(double v)
{
    return std::pow(2.0, 4.0 * dsp::unit(v) - 2.0);
}

int EffectGrainPitch::playingGrains() const
{
    int count = 0;
    for (const Grain& g : grains)
        count += g.active ? 1 : 0;
    return count;
}

void EffectGrainPitch::design()
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    const double d = dsp::unit(modulatedReal(kDelay));
    delaySquared = d * d;
    delayInBeats = getInt(kSync) != 0;
    randomDelay = dsp::unit(modulatedReal(kRandomDelay));
    feedbackGain = static_cast<float>(dsp::unit(modulatedReal(kFeedback)));
    grainSeconds = 0.008 * std::exp(4.60517 * dsp::unit(modulatedReal(kGrainSize)));
    tempoTrack = getInt(kTempoTrack) != 0;
    randomSize = dsp::unit(modulatedReal(kRandomSize));
    const double dv = dsp::unit(modulatedReal(kDensity));
    density = 4.0 * dv * dv;
    snap = std::clamp(getInt(kSnapToGrid), 0, 7);
    direction = std::clamp(getInt(kDirection), 0, 3);
    pitchOctaves = 4.0 * dsp::unit(modulatedReal(kPitch)) - 2.0;
    deGlitch = getInt(kDeGlitch) != 0;
    const double ap = dsp::unit(modulatedReal(kAltPitch));
    const double rp = dsp::unit(modulatedReal(kRandomPitch));
    altPitch = ap * ap;
    randomPitch = rp * rp;
    altPan = 2.0 * dsp::unit(modulatedReal(kAltPan)) - 1.0;
    const double rn = dsp::unit(modulatedReal(kRandomPan));
    randomPan = 4.0 * rn * rn;
    lowCut = static_cast<float>(std::min(dsp::kTwoPi * 20.0 * std::exp(4.60517 * dsp::unit(modulatedReal(kLowCut))) / fs, 1.0));
    const double lv = dsp::unit(modulatedReal(kLimiter));
    double release = std::exp(6.7 - 6.7 * lv);
    if (lv < 0.01)
        release *= 100.0 * lv;
    limiterDecay = static_cast<float>(std::exp(-release / fs));
    const dsp::DryWet law = dsp::equalPowerMixSquareLaw(modulatedReal(kMix));
    dryTarget = dsp::volumeGain(dsp::unit(modulatedReal(kDry))) * law.dry;
    wetTarget = dsp::volumeGain(dsp::unit(modulatedReal(kWet))) * law.wet;
}

void EffectGrainPitch::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    const int wanted = static_cast<int>(std::ceil(kHistorySeconds * fs)) + 4;
    if (wanted != frames)
    {
        history.assign(static_cast<size_t>(wanted) * 2, 0.0f);
        frames = wanted;
    }
    else
    {
        std::fill(history.begin(), history.end(), 0.0f);
    }
    writeFrame = 0;
    for (Grain& g : grains)
        g = Grain();
    grainCount = 0;
    untilNext = 0;
    alternate = 1.0f;
    std::fill(analysis, analysis + kAnalysisSize, 0.0f);
    analysisIndex = analysisPhase = 0;
    analysisWritten = analysisAt = 0;
    analysisValid = false;
    analysisResult = 0;
    decimation = analysisDecimation(fs);
    analysisState = 0.0f;
    analysisCoefficient = static_cast<float>(std::min(kAnalysisCornerHz / fs, 1.0));
    lowState[0] = lowState[1] = 0.0f;
    level = 0.0f;
    limited[0] = limited[1] = smoothed[0] = smoothed[1] = 0.0f;
    random = dsp::Random(0x6A09E667u);
    setTailLength(static_cast<int>(kTailSeconds * fs));
    dirty.store(true, std::memory_order_relaxed);
}

double EffectGrainPitch::distanceOf(double position) const
{
    double d = writeFrame - position;
    if (d < 0)
        d += frames;
    return d;
}

void EffectGrainPitch::readFrame(double position, float& left, float& right) const
{
    if (position >= frames)
        position -= frames;
    else if (position < 0)
        position += frames;
    int i = static_cast<int>(position);
    if (i >= frames || i < 0)
        i = 0;
    const float frac = static_cast<float>(position - i);
    const int j = i + 1 < frames ? i + 1 : 0;
    const float* a = &history[static_cast<size_t>(i) * 2];
    const float* b = &history[static_cast<size_t>(j) * 2];
    left = a[0] + frac * (b[0] - a[0]);
    right = a[1] + frac * (b[1] - a[1]);
}

double EffectGrainPitch::analysisPeriod()
{
    // Grains that start close together share one search: the period of the last few milliseconds
    // hardly moves, and the search is the costliest part of a grain start.
    if (analysisValid && analysisWritten - analysisAt < kAnalysisReuse)
        return analysisResult;
    analysisAt = analysisWritten;
    analysisValid = true;

    // The ring, oldest value first, as one straight run.
    for (int k = 0; k < kAnalysisSize; ++k)
        analysisLine[k] = analysis[(analysisIndex + k) & (kAnalysisSize - 1)];

    // Correlate the decimated history with itself at lags from the 27.5 Hz period down by semitones;
    // lags count once the correlation has gone negative, and the strongest positive one after that wins.
    const double fs = context->sampleRate;
    double q = fs / kLowestPeriodHz / decimation;
    bool seenNegative = false;
    double bestValue = 0;
    double bestQ = 0;
    for (int c = 0; c < kCandidates; ++c, q *= kSemitoneDown)
    {
        const int lag = static_cast<int>(std::lround(q));
        if (lag <= 0 || lag >= kAnalysisSize)
            continue;
        const int window = kAnalysisSize - lag;
        const float* a = analysisLine;
        const float* b = analysisLine + lag;
        // Four running sums keep the multiply-adds independent of each other.
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        int k = 0;
        for (; k + 4 <= window; k += 4)
        {
            s0 += a[k] * b[k];
            s1 += a[k + 1] * b[k + 1];
            s2 += a[k + 2] * b[k + 2];
            s3 += a[k + 3] * b[k + 3];
        }
        for (; k < window; ++k)
            s0 += a[k] * b[k];
        const double sum = static_cast<double>(s0) + s1 + s2 + s3;
        if (sum < 0)
        {
            seenNegative = true;
            continue;
        }
        if (seenNegative && sum > bestValue)
        {
            bestValue = sum;
            bestQ = q;
        }
    }
    analysisResult = bestQ > 0 ? bestQ * decimation : 0.0;
    return analysisResult;
}

void EffectGrainPitch::startGrain(double blockPosition, int sampleInBlock, double beatsPerSample, double samplesPerBeat)
{
    const double fs = context->sampleRate;
    const bool haveTempo = samplesPerBeat > 0.0;

    // Length and spacing.
    double length = grainSeconds * fs;
    if (tempoTrack && haveTempo)
        length *= 120.0 / context->tempo;
    double randomised = length;
    if (randomSize > 0.0)
        randomised = length * std::exp(randomSize * kLn4 * random.bipolar());
    if (density > 0.95)
        length = randomised;
    double spacing = randomised / (2.0 * density);

    if (snap > 0 && haveTempo)
    {
        const double grid = kSnapBeats[snap];
        const double now = blockPosition + sampleInBlock * beatsPerSample;
        double at = std::ceil((now + spacing * beatsPerSample) / grid - 1e-9) * grid;
        if (at - now < beatsPerSample)
            at += grid;
        spacing = (at - now) * samplesPerBeat;
    }
    untilNext = std::max(spacing, 1.0);

    // Free slot: a grain starts only while fewer than eight play.
    Grain* slot = nullptr;
    for (Grain& g : grains)
        if (!g.active)
        {
            slot = &g;
            break;
        }
    if (slot == nullptr)
        return;

    const float a = alternate;
    alternate = -alternate;
    const double octaves = pitchOctaves + altPitch * a + randomPitch * random.bipolar();
    const double rho = std::pow(2.0, octaves);
    bool forward = true;
    switch (direction)
    {
    case kReverse: forward = false; break;
    case kAlternate: forward = a > 0; break;
    case kRandom: forward = (random.next() & 0x80000000u) != 0; break;
    default: break;
    }
    const double increment = forward ? rho : -rho;
    length = std::max(length, kMinGrainSamples);

    // Start: the delay, shortened at random, centred on the grain's travel relative to the writer.
    double span = haveTempo && delayInBeats ? 4.0 * samplesPerBeat : kMaxDelaySeconds * fs;
    double w = delaySquared * span;
    while (w > kMaxDelaySeconds * fs)
        w *= 0.5;
    w -= w * random.unipolar() * randomDelay;
    const double travel = increment - 1.0; // the distance shrinks by this much per sample
    double distance = w + travel * length / 2.0;

    // The whole grain stays between the writer and the oldest frame of the history: it never reads
    // ahead of the input and never past the end of the line (a long, fast or reversed grain is
    // shortened to what fits).
    const double margin = 2.0 + rho;
    const double lo = margin;
    const double hi = frames - 2.0 - margin;
    double reach = std::fabs(travel) * length;
    if (reach > hi - lo)
    {
        length = std::max((hi - lo) / std::fabs(travel), kMinGrainSamples);
        reach = std::min(std::fabs(travel) * length, hi - lo);
    }
    const double nearest = travel > 0.0 ? lo + reach : lo;
    const double farthest = travel > 0.0 ? hi : hi - reach;
    distance = std::clamp(distance, nearest, farthest);

    if (deGlitch)
    {
        // Start in phase with the most recent grain that plays at the same rate: further back by the
        // least that makes the two a whole number of periods apart.
        const Grain* match = nullptr;
        for (const Grain& g : grains)
            if (g.active && std::fabs(g.increment - increment) <= 0.01 * std::fabs(increment) &&
                (match == nullptr || g.order > match->order))
                match = &g;
        if (match != nullptr)
        {
            const double period = analysisPeriod();
            if (period > 0.0)
            {
                const double other = distanceOf(match->position);
                double aligned = distance;
                if (aligned > other)
                {
                    const double r = std::fmod(aligned - other, period);
                    aligned += r > 0.0 ? period - r : 0.0;
                }
                else
                {
                    aligned += std::fmod(other - aligned, period);
                }
                // Past the end of the history: whole periods closer, as long as that still fits.
                while (aligned > farthest && aligned - period >= nearest)
                    aligned -= period;
                if (aligned >= nearest && aligned <= farthest)
                    distance = aligned;
            }
        }
    }

    double position = writeFrame - distance;
    while (position < 0)
        position += frames;

    const double base = density > 1.0 ? 0.575 - 0.075 * density : 0.5;
    const double pan = std::clamp(altPan * a + randomPan * random.bipolar(), -1.0, 1.0);
    slot->active = true;
    slot->position = position;
    slot->increment = increment;
    slot->windowStep = static_cast<float>(2.0 / length);
    slot->window = slot->windowStep - 1.0f;
    slot->gainLeft = static_cast<float>(base * (1.0 + pan + 0.2929 * pan * pan));
    slot->gainRight = static_cast<float>(base * (1.0 - pan + 0.2929 * pan * pan));
    slot->order = ++grainCount;
}

bool EffectGrainPitch::canRender() const
{
    return context != nullptr && frames != 0;
}

void EffectGrainPitch::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed) || isFirstRender())
        design();
    if (isFirstRender())
    {
        dry = dryTarget;
        wet = wetTarget;
    }
    const EffectTransport transport = EffectTransport::at(*context, n);
    const double beatsPerSample = transport.valid ? transport.beatsPerSample : 0.0;
    const double samplesPerBeat = transport.valid ? transport.samplesPerBeat : 0.0;
    const bool spawning = density > 0.0001;

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float glide = glideRate;
    for (int i = 0; i < n; ++i)
    {
        dsp::followTarget(dry, dryTarget, glide);
        dsp::followTarget(wet, wetTarget, glide);
        const float xl = left[i];
        const float xr = right[i];

        // History: the input plus the fed-back wet signal.
        if (++writeFrame >= frames)
            writeFrame = 0;
        float* frame = &history[static_cast<size_t>(writeFrame) * 2];
        frame[0] = xl + feedbackGain * limited[0];
        frame[1] = xr + feedbackGain * limited[1];

        if (deGlitch)
        {
            analysisState += analysisCoefficient * (xl + xr + dsp::kDenormalOffset - analysisState);
            if (++analysisPhase >= decimation)
            {
                analysisPhase = 0;
                analysis[analysisIndex] = analysisState;
                analysisIndex = (analysisIndex + 1) & (kAnalysisSize - 1);
                ++analysisWritten;
            }
        }

        if (spawning)
        {
            untilNext -= 1.0;
            if (untilNext <= 0.0)
                startGrain(transport.position, i, beatsPerSample, samplesPerBeat);
        }
        else
        {
            untilNext = 0.0;
        }

        float sumL = 0.0f;
        float sumR = 0.0f;
        for (Grain& g : grains)
        {
            if (!g.active)
                continue;
            const float a = g.window;
            const float w = 1.0f - a * a * (3.0f - 2.0f * std::fabs(a));
            float l1, r1, l2, r2;
            readFrame(g.position, l1, r1);
            readFrame(g.position + 0.5 * g.increment, l2, r2);
            sumL += w * g.gainLeft * (l1 + l2);
            sumR += w * g.gainRight * (r1 + r2);
            g.position += g.increment;
            if (g.position >= frames)
                g.position -= frames;
            else if (g.position < 0)
                g.position += frames;
            g.window += g.windowStep;
            if (g.window >= 1.0f)
                g.active = false;
        }

        // Wet path: low cut, peak limiter, feedback tap, lifting one-pole.
        float cut[2] = {sumL, sumR};
        for (int c = 0; c < 2; ++c)
        {
            lowState[c] += lowCut * (cut[c] - lowState[c]);
            cut[c] -= lowState[c];
        }
        level = std::max(level * limiterDecay, std::max(std::fabs(cut[0]), std::fabs(cut[1])));
        const float gain = level >= 1.5f ? 1.0f / level : 1.0f - 0.14814815f * level * level;
        for (int c = 0; c < 2; ++c)
        {
            limited[c] = cut[c] * gain;
            smoothed[c] += kOutputLift * (limited[c] - smoothed[c]);
        }
        left[i] = dry * xl + wet * smoothed[0];
        right[i] = dry * xr + wet * smoothed[1];
    }
    for (int c = 0; c < 2; ++c)
    {
        lowState[c] = dsp::flushTiny(lowState[c]);
        limited[c] = dsp::flushTiny(limited[c]);
        smoothed[c] = dsp::flushTiny(smoothed[c]);
    }
    level = dsp::flushTiny(level);

    StereoPair::markActive(bus);
}

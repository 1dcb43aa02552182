/*
 * Stereo echo built from two delay lines of kMemorySeconds each, with crossfading read taps,
 * one-pole dampers and five feedback routings. Row writes only raise the dirty flag. renderAudio
 * redesigns the tap targets, damping, feedback and gains when that flag is set, on the first
 * render, or when a synced tempo has moved. For each sample it advances the taps, reads both lines
 * before writing them, damps the echoes, builds each line's input according to the mode, writes it
 * and outputs wet plus dry. initAudio must allocate the lines before canRender allows rendering.
 */
#include "effects/EffectDelay.h"

#include "audio/Bus.h"
#include "state/Context.h"
#include "effects/EffectTransport.h"
#include "effects/StereoPair.h"

#include <algorithm>
#include <cmath>

namespace
{
// "Time" v: v^2 x 4 s, or v^2 x one bar of four beats with "Sync" "beats". "Feedback" v: gain v^2.
// "Ratio" r: the side of r (left below 0.5) gets (1 - |r - 0.5|) of the time. "Damping": a one-pole
// low-pass at 1000 e^(2.9957 v) Hz (1 .. 20 kHz) on the delayed signals. "Dry", "Wet": gain v^2 with the
// square-law factors of "Mix".
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectDelay"),
    paramSquared("Time", nullptr, 0, 0.5, 4),
    paramChoice("Sync", "sec|beats", 0),
    paramPercent("Feedback", 0.5),
    paramChoice("Feedback Mode", "Stereo|Cross|Left|Right|Ping Pong", 0),
    paramNormalized("Ratio", nullptr, -50, 0.5, 50),
    paramVolume("Dry", 1),
    paramVolume("Wet", 0.629961),
    paramFrequency("Damping", "kHz", 1, 1, 20),
    paramPercent("Mix", 0.5),
    paramEnd(),
};

// Fails the build if the row constants stop naming kTable's rows in order, counted from
// Effect::kFirstRow.
static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectDelay::kTime, "Time"},
                                 {EffectDelay::kSync, "Sync"},
                                 {EffectDelay::kFeedback, "Feedback"},
                                 {EffectDelay::kFeedbackMode, "Feedback Mode"},
                                 {EffectDelay::kRatio, "Ratio"},
                                 {EffectDelay::kDry, "Dry"},
                                 {EffectDelay::kWet, "Wet"},
                                 {EffectDelay::kDamping, "Damping"},
                                 {EffectDelay::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// "Sync" "beats" measures "Time" against one bar of this many beats.
constexpr double kBeatsPerBar = 4.0;
} // namespace

EffectDelay::EffectDelay(Module* parent) : Effect(parent, Silence::Rings)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectDelay::parameterTable()
{
    return kTable;
}

void EffectDelay::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const double fs = context->sampleRate;
    // At 44100 Hz this is 176400 samples; each line gets one extra slot.
    const int memory = static_cast<int>(std::ceil(kMemorySeconds * fs));
    for (int c = 0; c < 2; ++c)
    {
        lines[c].allocate(memory + 1);
        taps[c].setFadeSamples(kCrossfadeSeconds * fs);
        dampers[c].reset();
    }
    setTailLength(memory);
    dirty.store(true, std::memory_order_relaxed);
}

EffectDelay::Times EffectDelay::delayTimes() const
{
    const double fs = context != nullptr ? context->sampleRate : 44100.0;
    const double v = modulatedReal(kTime);
    // Synced to four beats once the host has reported a tempo; until then the free span.
    const EffectTransport transport = context != nullptr ? EffectTransport::at(*context, 0) : EffectTransport();
    // Example: with 24000 samples per beat the span is 96000 samples.
    const double span = getInt(kSync) != 0 && transport.valid ? kBeatsPerBar * transport.samplesPerBeat : kMemorySeconds * fs;
    // Example: v = 0.5 in free time at 44100 Hz gives 0.25 × 176400 = 44100 samples, one second.
    double w = v * v * span;
    const double offset = std::fabs(modulatedReal(kRatio) - 0.5);
    if (getInt(kFeedbackMode) == PingPong)
        w *= 2.0 / (2.0 - offset);
    double left = w, right = w;
    // Ratio 0.25 gives offset 0.25, so the left side gets 0.75 of the time.
    if (modulatedReal(kRatio) < 0.5)
        left *= 1.0 - offset;
    else
        right *= 1.0 - offset;
    // The longest delay leaves one sample of the memory unread.
    const double limit = std::floor(kMemorySeconds * fs) - 1.0;
    return {static_cast<int>(std::lround(dsp::halveUntilFits(left, limit, kMinDelay))),
            static_cast<int>(std::lround(dsp::halveUntilFits(right, limit, kMinDelay)))};
}

void EffectDelay::design(bool jump)
{
    const double fs = context->sampleRate;
    // Remembered so that renderAudio can tell when a synced time needs a redesign.
    designedTempo = context->tempo;
    mode = std::clamp(getInt(kFeedbackMode), 0, static_cast<int>(PingPong));
    const Times times = delayTimes();
    const int memory = lines[0].maxDelay();
    // Taps stay between 1 and the line length, because reading happens at tap - 1.
    taps[0].setTarget(std::clamp(times.left, 1, memory));
    taps[1].setTarget(std::clamp(times.right, 1, memory));
    dampingCoefficient = dsp::onePoleCoefficient(1000.0 * std::exp(2.9957 * modulatedReal(kDamping)), fs);
    const double f = modulatedReal(kFeedback);
    // Squared row, capped: a row of 1 gives 0.99 rather than 1.
    feedback.target = std::min(static_cast<float>(f * f), kMaxFeedback);
    const dsp::DryWet mix = dsp::equalPowerMixSquareLaw(modulatedReal(kMix));
    const double dryRow = modulatedReal(kDry);
    const double wetRow = modulatedReal(kWet);
    dry.target = static_cast<float>(dryRow * dryRow) * mix.dry;
    wet.target = static_cast<float>(wetRow * wetRow) * mix.wet;
    // On the first render, gains and taps start at their targets instead of gliding from their
    // defaults.
    if (jump)
    {
        for (dsp::SampleGlide* g : {&feedback, &dry, &wet})
            g->jump(g->target);
        taps[0].jump(taps[0].wanted);
        taps[1].jump(taps[1].wanted);
    }
}

bool EffectDelay::canRender() const
{
    // Rendering needs a context and the lines that initAudio allocates.
    return context != nullptr && lines[0].allocated();
}

void EffectDelay::renderAudio(Bus* bus, int n)
{
    dsp::ScopedFlushDenormals noDenormals;
    StereoPair::claim(bus, n);
    const bool first = isFirstRender();
    // Synced times follow the tempo.
    const bool tempoMoved = getInt(kSync) != 0 && context->tempo != designedTempo;
    if (dirty.exchange(false, std::memory_order_relaxed) || first || tempoMoved)
        design(first);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float rate = glideRate;
    // Each ramp value is stepped before use, so the first sample already gets start + step.
    const dsp::SampleGlide::Ramp feedbackRamp = feedback.block(rate, n);
    float feedbackNow = feedbackRamp.start;
    const dsp::SampleGlide::Ramp dryRamp = dry.block(rate, n);
    float dryNow = dryRamp.start;
    const dsp::SampleGlide::Ramp wetRamp = wet.block(rate, n);
    float wetNow = wetRamp.start;
    const float cDamp = dampingCoefficient;
    // "Cross" reads each side from the other side's line, so that every echo changes sides.
    const int fromLeft = mode == Cross ? 1 : 0;
    const int fromRight = mode == Cross ? 0 : 1;
    dsp::TapCrossfade& tapL = taps[0];
    dsp::TapCrossfade& tapR = taps[1];

    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        tapL.advance();
        tapR.advance();
        // Read before this sample is written: delay d is d - 1 behind the last written sample.
        const dsp::DelayLine& lineL = lines[fromLeft];
        const dsp::DelayLine& lineR = lines[fromRight];
        // A delay of 1 reads index 0, the sample written on the previous step.
        float dl = tapL.mix(lineL.read(tapL.current - 1), lineL.read(tapL.next - 1));
        float dr = tapR.mix(lineR.read(tapR.current - 1), lineR.read(tapR.next - 1));
        dl = dampers[0].lowPass(dl, cDamp);
        dr = dampers[1].lowPass(dr, cDamp);

        const float f = (feedbackNow += feedbackRamp.step);
        float inL, inR;
        switch (mode)
        {
        case Left:
            inL = l + f * dl;
            inR = r + f * dl;
            break;
        case Right:
            inL = l + f * dr;
            inR = r + f * dr;
            break;
        case PingPong:
            // The left line takes the mono input plus f² of the right echo, and the right line
            // takes the left echo unchanged, so one round trip through both taps loses f².
            inL = (l + r) * 0.5f + f * f * dr;
            inR = dl;
            break;
        default:
            inL = l + f * dl;
            inR = r + f * dr;
            break;
        }
        lines[0].write(inL);
        lines[1].write(inR);

        const float wetGain = (wetNow += wetRamp.step);
        const float dryGain = (dryNow += dryRamp.step);
        // Echoes at the wet gain plus the untouched input at the dry gain.
        left[i] = dl * wetGain + l * dryGain;
        right[i] = dr * wetGain + r * dryGain;
    }
    dampers[0].flush();
    dampers[1].flush();
}

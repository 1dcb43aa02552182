/*
 * Generates saw, pulse, triangle and sub by walking one phase v from breakpoint to breakpoint.
 * Between breakpoints the summed wave w moves linearly by slope; at each one, its jump and kink
 * are spread as cubic corrections over the pending sample and the next two. The result passes a DC
 * blocker and is added to every output channel, and held logistic-map noise may follow. In Free
 * phase mode, free() parks the phase in the filter-wide savedPhase and savedAt, and the next voice
 * to start advances it by the samples elapsed.
 */
#include "filters/FilterAnalogOsc.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/DspHelpers.h"
#include "state/Context.h"

namespace
{
// "Tune" spans +-3 octaves around 0.5. The five wave levels are squared before use and routings
// aimed at them multiply them; "Tune" and "Pulse Width" take additive modulation.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterAnalogOsc"),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramSquaredPercent("Saw", 1, Param::kModDestSpecial),
    paramSquaredPercent("Pulse", 0, Param::kModDestSpecial),
    paramPercent("Pulse Width", 0.5),
    paramReal("Min Width", "%", 0, 1, 10, Param::kDisplayLinear1),
    paramSquaredPercent("Triangle", 0, Param::kModDestSpecial),
    paramSquaredPercent("Sub", 0, Param::kModDestSpecial),
    paramSquaredPercent("Noise", 0, Param::kModDestSpecial),
    paramReal("DC Blocking", "Hz", 0, 20, 1000),
    paramChoice("Phase Mode", "Reset|Free|Random", 2),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterAnalogOsc::kTune, "Tune"},
                                                    {FilterAnalogOsc::kSaw, "Saw"},
                                                    {FilterAnalogOsc::kPulse, "Pulse"},
                                                    {FilterAnalogOsc::kPulseWidth, "Pulse Width"},
                                                    {FilterAnalogOsc::kMinWidth, "Min Width"},
                                                    {FilterAnalogOsc::kTriangle, "Triangle"},
                                                    {FilterAnalogOsc::kSub, "Sub"},
                                                    {FilterAnalogOsc::kNoise, "Noise"},
                                                    {FilterAnalogOsc::kDcBlocking, "DC Blocking"},
                                                    {FilterAnalogOsc::kPhaseMode, "Phase Mode"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kTable, FilterAnalogOsc::kTune);
constexpr int kSawSlot = filterSlotOf(kTable, FilterAnalogOsc::kSaw);
constexpr int kPulseSlot = filterSlotOf(kTable, FilterAnalogOsc::kPulse);
constexpr int kWidthSlot = filterSlotOf(kTable, FilterAnalogOsc::kPulseWidth);
constexpr int kTriangleSlot = filterSlotOf(kTable, FilterAnalogOsc::kTriangle);
constexpr int kSubSlot = filterSlotOf(kTable, FilterAnalogOsc::kSub);
constexpr int kNoiseSlot = filterSlotOf(kTable, FilterAnalogOsc::kNoise);

// The phase's breakpoints: the wrap at 1 (saw and sub jump, triangle peak), the triangle's trough at
// 0.5, and the pulse's falling edge at the pulse width.
enum Breakpoint : int32_t
{
    kWrap = 0,
    kTrough = 1,
    kEdge = 2
};

struct AnalogOscState
{
    VoiceInfo* voice;
    Context* context;
    float samplePeriod;
    bool started;
    bool rendered;
    Breakpoint kind;
    double phase;     // v, 0..1
    double at;        // the next breakpoint's phase
    float sub;        // s, +-1
    float pulse;      // q, +-1
    float value;      // w, the piecewise-linear wave
    float slope;
    float triangle;   // g, the triangle level latched at its last corner
    float dc;         // c, the DC estimate
    float y0, y1, y2; // the pending output and the corrections of the next two samples
    float out;        // e
};

// Levels: 0 for x <= 0, 0.5 from x >= 1, else 0.5 x^2.
float waveLevel(double x)
{
    if (!(x > 0.0))
        return 0.0f;
    return x >= 1.0 ? 0.5f : static_cast<float>(0.5 * x * x);
}

// The hold of the chaotic noise: the smallest power of two of samples lasting at least 1/64000 s.
int noiseHold(float sampleRate)
{
    // Doubles from 1, capped at 64. 44100 Hz keeps 1, 96000 Hz gives 2 and 192000 Hz gives 4.
    int hold = 1;
    while (hold < 64 && static_cast<float>(hold) / sampleRate < 1.0f / 64000.0f)
        hold *= 2;
    return hold;
}
} // namespace

FilterAnalogOsc::FilterAnalogOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterAnalogOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    // Does the common start by hand: it takes the state, clears it and rests the block, then
    // remembers the voice and its context. A zero, negative or non-finite period falls back to
    // 1/44100.
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    AnalogOscState& st = state->state<AnalogOscState>();
    st.voice = voice;
    st.context = voice != nullptr ? voice->context() : nullptr;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    if (voice != nullptr)
        voice->getPitch(true);
}

void FilterAnalogOsc::free(FilterState* state)
{
    AnalogOscState& st = state->state<AnalogOscState>();
    // Only a started voice in Free mode parks its phase. Other modes, and voices that never
    // rendered, leave the saved phase alone.
    if (!st.started || getInt(kPhaseMode) != kPhaseFree)
        return;
    // The sub's octave travels with the phase: the next voice continues in the same half of the sub.
    savedPhase.store(st.phase + (st.sub > 0.0f ? 1.0 : 0.0), std::memory_order_relaxed);
    // The sample counter lets the next voice advance the phase by the samples since. Phase 0.3
    // with the sub high is saved as 1.3.
    savedAt.store(st.context != nullptr ? st.context->sampleCounter : 0, std::memory_order_relaxed);
}

void FilterAnalogOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    AnalogOscState& st = state->state<AnalogOscState>();
    const float* slots = state->params;
    const float tuneMod = Generator::finite(slots[kTuneSlot]);
    const float widthMod = Generator::finite(slots[kWidthSlot]);
    // Routed level modulation multiplies the row before waveLevel squares it, so each level stays
    // within 0..0.5.
    const float d = waveLevel(realRow(kSaw) * Generator::finite(slots[kSawSlot], 1.0e6f));
    const float f = waveLevel(realRow(kPulse) * Generator::finite(slots[kPulseSlot], 1.0e6f));
    const float h = waveLevel(realRow(kTriangle) * Generator::finite(slots[kTriangleSlot], 1.0e6f));
    const float m = waveLevel(realRow(kSub) * Generator::finite(slots[kSubSlot], 1.0e6f));
    const float r = waveLevel(realRow(kNoise) * Generator::finite(slots[kNoiseSlot], 1.0e6f));
    // The block rests right after it is read, even when bypassed or n is 0, so routings must
    // refill it before every render.
    resetParamBlock(state);
    if (isBypassed() || n <= 0)
        return;

    const float T = st.samplePeriod;
    const float pitch = st.voice != nullptr ? Generator::pitchOf(st.voice->getPitch(true)) : 0.0f;
    // b is the phase step per sample. It is capped at 0.6, so the phase passes at most one wrap
    // per sample.
    const float b = static_cast<float>(
        std::min(Generator::kLowC * std::exp2(pitch + 6.0 * realRow(kTune) + tuneMod) * T, 0.6));
    // Min Width is a percentage limited to 0..10. With 1%, p lies within 0.01..0.989999.
    const float mu = static_cast<float>(std::clamp(realRow(kMinWidth), 0.0, 10.0) / 100.0);
    const float p = static_cast<float>(std::clamp(realRow(kPulseWidth) + widthMod, static_cast<double>(mu),
                                                  0.999999 - mu));

    if (!st.started)
    {
        st.started = true;
        const int mode = intRow(kPhaseMode);
        double v = 0.0;
        float s = -1.0f;
        // exchange consumes the parked phase. Only the first voice to start after a free()
        // continues it; later ones start at random.
        const double saved = mode == kPhaseFree ? savedPhase.exchange(-1.0, std::memory_order_relaxed) : -1.0;
        if (mode == kPhaseReset)
        {
            v = 0.0;
            s = -1.0f;
        }
        else if (saved >= 0.0)
        {
            const uint64_t now = st.context != nullptr ? st.context->sampleCounter : 0;
            const double elapsed = static_cast<double>(now - savedAt.load(std::memory_order_relaxed));
            // The saved value spans two cycles, the sub's period, so it advances mod 2 and its
            // upper half sets the sub high. Example: 1.3 saved, b = 0.01 and 100 samples give 2.3
            // mod 2 = 0.3 with the sub low.
            v = std::fmod(static_cast<double>(b) * elapsed + saved, 2.0);
            if (!(v >= 0.0 && v < 2.0))
                v = 0.0;
            s = -1.0f;
            if (v >= 1.0)
            {
                v -= 1.0;
                s = 1.0f;
            }
        }
        else
        {
            v = dsp::randomUnipolar();
            if (v >= 1.0)
                v = 0.0;
            s = (dsp::randomNext() & 1u) != 0 ? 1.0f : -1.0f;
        }
        const float vf = static_cast<float>(v);
        // The wave at v is the sub at +-m, plus a saw falling from d to -d, plus a triangle from h
        // down to -h at 0.5 and back. Each half sets its own slope per unit of phase.
        float w = s * m + d * (1.0f - 2.0f * vf);
        if (vf < 0.5f)
        {
            w += h * (1.0f - 4.0f * vf);
            st.slope = -2.0f * d - 4.0f * h;
            st.kind = kTrough;
            st.at = 0.5;
        }
        else
        {
            w += h * (4.0f * vf - 3.0f);
            st.slope = 4.0f * h - 2.0f * d;
            st.kind = kWrap;
            st.at = 1.0;
        }
        st.pulse = vf < p ? 1.0f : -1.0f;
        w += st.pulse * f;
        // The pulse edge comes first only while the pulse is high and p lies before the half's
        // breakpoint.
        if (vf < p && p < st.at)
        {
            st.kind = kEdge;
            st.at = p;
        }
        st.phase = v;
        st.sub = s;
        st.value = w;
        st.triangle = h;
        // The pulse's average, f p - f (1 - p), seeds the DC estimate so the blocker starts
        // settled. For example, p = 0.25 gives -0.5 f.
        st.dc = (2.0f * p - 1.0f) * f;
        st.y0 = w;
        st.y1 = st.y2 = 0.0f;
        st.out = 0.0f;
    }

    // This is the DC blocker's rate, 2 pi f T with f limited to 0..1000 Hz. At 0 Hz the estimate c
    // stays at its seed.
    const float k = static_cast<float>(2.0 * M_PI * std::clamp(realRow(kDcBlocking), 0.0, 1000.0) * T);
    const int outputs = Generator::outputChannels(channelCount);
    double v = st.phase, at = st.at;
    Breakpoint kind = st.kind;
    float s = st.sub, q = st.pulse, w = st.value, slope = st.slope, g = st.triangle, c = st.dc;
    float y0 = st.y0, y1 = st.y1, y2 = st.y2, e = st.out;
    // A phase step that cannot move the phase (b rounds away next to v) must not stall the breakpoint
    // walk: at most three breakpoints fall into one sample (b < 1).
    for (int i = 0; i < n; ++i)
    {
        v += b;
        w += slope * b;
        for (int guard = 0; guard < 3 && at <= v; ++guard)
        {
            const double from = at;
            float C = 0.0f, F = 0.0f;
            // x is how far past the breakpoint the sample ends, as a fraction of the step, between
            // 0 and 1.
            const float x = b > 0.0f ? std::clamp(static_cast<float>((v - from) / b), 0.0f, 1.0f) : 0.0f;
            if (kind == kWrap)
            {
                v -= 1.0;
                const float vf = static_cast<float>(v);
                // At a wrap the sub flips, the pulse goes high and the triangle peaks. C is the
                // combined jump of sub, pulse and saw, and F is the slope change per sample, 8 b
                // g.
                kind = p < 0.5f ? kEdge : kTrough;
                at = std::min(p, 0.5f);
                s = -s;
                q = 1.0f;
                slope = -2.0f * (h + d + g);
                w = d * b + d + f + g + s * m + slope * vf;
                C = 2.0f * (s * m + f + d);
                F = 8.0f * b * g;
                g = h;
            }
            else if (kind == kTrough)
            {
                const float vf = static_cast<float>(v);
                kind = p > 0.5f ? kEdge : kWrap;
                at = p > 0.5f ? p : 1.0;
                slope = 2.0f * (h - d + g);
                w = s * m + d * b + d - g - 2.0f * d * vf + 4.0f * g * (vf - 0.5f);
                F = -8.0f * b * g;
                g = h;
                // With p at or below 0.5 and the pulse still high, as when p is exactly 0.5, the
                // trough drops the pulse too.
                if (p <= 0.5f && q > 0.0f)
                {
                    C = -2.0f * f;
                    q = -1.0f;
                }
                w += q * f;
            }
            else
            {
                kind = p < 0.5f ? kTrough : kWrap;
                at = p < 0.5f ? 0.5 : 1.0;
                // The edge's jump is -2 f from a high pulse, and 0 if the pulse is already low.
                C = -(q + 1.0f) * f;
                w += C;
                q = -1.0f;
            }
            if (C != 0.0f || F != 0.0f)
            {
                // The step C and kink F are spread as cubics in x. Part lands in the pending y0,
                // and the rest goes to the next two samples' corrections, y1 and y2.
                const float H = x * x * x / 6.0f;
                const float I = (x * x - x) * 0.5f + 1.0f / 6.0f;
                y0 += (C - F) * H;
                y1 += F * (H - I) + (x - 1.0f - 2.0f * H + I) * C;
                y2 += (H - I) * C;
            }
        }
        const float previous = e;
        // The DC estimate c is taken off first. e then overshoots toward the target at rate 1.4,
        // and out subtracts a tenth of the previous e.
        e = previous + 1.4f * (y0 - c - previous + 1.0e-8f);
        const float out = e - 0.1f * previous;
        // Adds into the channels, so the oscillator mixes onto what is already there.
        for (int ch = 0; ch < outputs; ++ch)
            channels[ch][i] += out;
        // c creeps toward the signal's mean by k per sample, and this is what blocks DC.
        c += k * e;
        y0 = w + y1;
        y1 = y2;
        y2 = 0.0f;
    }

    if (r > 0.0f)
    {
        // Chaotic noise: the logistic map, held for a few samples at high rates so that its spectrum
        // ends near 32 kHz whatever the sample rate.
        const int hold = noiseHold(1.0f / T);
        // The map restarts from a fresh random seed each block, and the hold count restarts at the
        // block's first sample.
        float z = dsp::randomUnipolar();
        float held = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            if (i % hold == 0)
            {
                z = 3.9995f * z * (1.0f - z);
                held = (z - 0.513f) * 2.0f * r;
            }
            for (int ch = 0; ch < outputs; ++ch)
                channels[ch][i] += held;
        }
    }

    st.phase = v;
    st.at = at;
    st.kind = kind;
    st.sub = s;
    st.pulse = q;
    st.value = w;
    st.slope = slope;
    st.triangle = g;
    st.dc = dsp::flushTiny(c);
    st.y0 = y0;
    st.y1 = y1;
    st.y2 = y2;
    st.out = dsp::flushTiny(e);
}

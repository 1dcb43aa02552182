/*
 * Runs a state-variable filter at twice the host rate on at most two channels, mixing its band,
 * low and high outputs with weights derived from Low/High and Notch/Peak. Once per block, render
 * turns the rows plus modulation into a Targets set and glides five ramps toward it, jumping
 * straight to it on the first render. The damping k is then stepped per sample and kept in the
 * shared state across blocks. During the loop the channel states live in local copies; at the end
 * they are flushed, checked for non-finite values and written back.
 */
#include "filters/FilterStateVariable.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// "Low/High" starts fully low-pass; "Notch/Peak" starts at the pure peak.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterStateVariable"),
    paramCutoff(),
    paramResonance(),
    paramNormalized("Low/High", "%", -100, 0, 100),
    paramPercent("Notch/Peak", 1),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterStateVariable::kCutoff, "Cutoff"},
                                                    {FilterStateVariable::kResonance, "Resonance"},
                                                    {FilterStateVariable::kLowHigh, "Low/High"},
                                                    {FilterStateVariable::kNotchPeak, "Notch/Peak"}}),
              "the row constants must name the rows in table order");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterStateVariable::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterStateVariable::kResonance);
constexpr int kLowHighSlot = filterSlotOf(kTable, FilterStateVariable::kLowHigh);
constexpr int kNotchPeakSlot = filterSlotOf(kTable, FilterStateVariable::kNotchPeak);

struct SvfChannel
{
    // Integrator outputs; high is left from the previous pass and is used first by the next one.
    float band, low, high;
    dsp::HalfBandSection fast, slow; // the decimating half-band pair
};

struct StateVariableState
{
    FilterSupport::Head head;
    dsp::SampleRamp d;  // frequency coefficient
    dsp::SampleRamp q;  // damping target
    dsp::SampleRamp wb, wl, wh;
    float k;            // working damping
    // Only two channels are kept, matching the at-most-two channels render processes.
    SvfChannel ch[2];
};

struct Targets
{
    // Per-block targets; limit is the ceiling for the adaptive damping k.
    float d, q, limit, wb, wl, wh;
};
} // namespace

FilterStateVariable::FilterStateVariable(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterStateVariable::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<StateVariableState>().head.start(voice, samplePeriod);
}

// A two-integrator filter run twice per sample (the input zero-stuffed to the doubled rate, the output
// decimated by the half-band pair). Its output is a weighted sum of band, low and high that morphs
// from low- to high-pass ("Low/High") and from notch to peak ("Notch/Peak"). With negative damping it
// self-oscillates; the working damping then follows the energy of the states, which settles the
// oscillation at a bounded level.
void FilterStateVariable::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    StateVariableState& st = state->state<StateVariableState>();
    const float* p = state->params;
    const double cutoff = FilterSupport::plus(realRow(kCutoff), p[kCutoffSlot]);
    // a is 1 − resonance, so full resonance gives a = 0.
    const double a = 1.0 - FilterSupport::plus01(realRow(kResonance), p[kResonanceSlot]);
    const double r = FilterSupport::plus01(realRow(kLowHigh), p[kLowHighSlot]);
    const double np = FilterSupport::plus(realRow(kNotchPeak), p[kNotchPeakSlot]);
    // Cubed, so a knob at 0.5 gives a notchPeak of 0.125.
    const double notchPeak = FilterSupport::clamp01(np * np * np);
    resetParamBlock(state);
    if (n <= 0)
        return;

    // u is about π fc / fs, capped at 1.1938; at 1 kHz and 48 kHz it is about 0.0654.
    const double u = std::min(dsp::kPi * dsp::cutoffHz(cutoff) / st.head.sampleRate, 1.1938);
    // base runs from 2.0 at a = 1 down to −0.1 at a = 0; a negative value is the self-oscillating
    // case.
    const double base = 2.1 * a * a - 0.1;
    Targets t;
    t.d = static_cast<float>(u * (1.0 - 0.00696583 * u * base));
    t.limit = static_cast<float>(std::min(3.0 - 1.77 * t.d, 1.0));
    // q is capped at 3 − 1.77 d; near the largest d (about 1.19) the cap is about 0.89.
    t.q = static_cast<float>(std::min(base, 3.0 - 1.77 * t.d));
    // Examples: r = 0 gives wl = 1, wh = 0 and wb = 1.2 − 0.24 / 0.2 = 0 (low-pass); r = 1 gives
    // wh = 1, wb = 0 (high-pass); r = 0.5 with notchPeak 1 gives wl = wh = 0 and wb = 1.2 − 0.24 /
    // 1.2 = 1 (peak); with notchPeak 0 it gives wl = wh = 0.5 and wb = 0 (notch).
    t.wh = static_cast<float>(std::max(0.0, r * (1.0 + notchPeak) - notchPeak));
    t.wl = static_cast<float>(std::max(0.0, 1.0 - r * (1.0 + notchPeak)));
    t.wb = 1.2f - 0.24f / (1.2f - t.wl - t.wh);

    if (st.head.firstRender())
    {
        st.d.jump(t.d);
        st.q.jump(t.q);
        st.wb.jump(t.wb);
        st.wl.jump(t.wl);
        st.wh.jump(t.wh);
        // k starts at the target damping, and for q < 0 the states are seeded so the oscillation
        // does not have to build up from silence; the seed grows the further q lies below 0.1.
        st.k = t.q;
        if (t.q < 0.0f)
        {
            // A self-oscillating filter starts on its way to its steady level.
            for (SvfChannel& c : st.ch)
            {
                c.band = (t.wh - t.wl) * (0.1f - t.q);
                c.low = (0.1f - t.q) * t.wb;
            }
        }
    }
    else
    {
        st.d.moveTo(t.d, FilterSupport::kRampSamples);
        st.q.moveTo(t.q, FilterSupport::kRampSamples);
        st.wb.moveTo(t.wb, FilterSupport::kRampSamples);
        st.wl.moveTo(t.wl, FilterSupport::kRampSamples);
        st.wh.moveTo(t.wh, FilterSupport::kRampSamples);
    }
    st.head.rendered();

    // Channels beyond the second are left untouched.
    const int count = std::min(FilterSupport::channelsIn(channelCount), 2);
    // With no channels the ramps still advance by n samples, so their timing matches blocks that
    // were processed.
    if (count == 0)
    {
        st.d.advance(n);
        st.q.advance(n);
        st.wb.advance(n);
        st.wl.advance(n);
        st.wh.advance(n);
        return;
    }
    // In stereo the two channels' energies are averaged, so the damping reacts as it would for one
    // channel of equal level.
    const float energyScale = count == 2 ? 0.5f : 1.0f;
    const float limit = t.limit;
    constexpr float kSlow = dsp::HalfBandSection::kSlow;
    constexpr float kFast = dsp::HalfBandSection::kFast;
    float k = st.k;
    SvfChannel c0 = st.ch[0];
    SvfChannel c1 = st.ch[1];
    float* x0 = channels[0];
    float* x1 = count == 2 ? channels[1] : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const float d = st.d.next();
        const float q = st.q.next();
        const float wb = st.wb.next();
        const float wl = st.wl.next();
        const float wh = st.wh.next();
        // While the target is below the ceiling, k chases q plus the states' energy by 1% per
        // sample and never exceeds limit, so louder states raise the damping; otherwise k simply
        // follows q.
        if (limit > q)
        {
            float energy = c0.band * c0.band + c0.low * c0.low;
            if (x1 != nullptr)
                energy += c1.band * c1.band + c1.low * c1.low;
            k += 0.01f * (q + energy * energyScale - k);
            k = std::min(k, limit);
        }
        else
            k = q;

        // One integrator step at the doubled rate: band and low use the previous high, then high
        // is recomputed with the current k, and the weighted mix is returned.
        auto pass = [&](SvfChannel& c, float in) {
            c.band += d * c.high;
            c.low += d * c.band;
            c.high = in - c.low - k * c.band;
            return wb * c.band + wl * c.low + wh * c.high;
        };
        {
            // The input sample, plus a tiny offset against denormals, drives the first pass and
            // zero drives the second, which is the zero-stuffing; the two results feed the two
            // half-band sections, whose sum is the decimated output.
            const float first = pass(c0, x0[i] + dsp::kDenormalOffset);
            const float second = pass(c0, 0.0f);
            x0[i] = c0.fast.tick(first, kFast) + c0.slow.tick(second, kSlow);
        }
        if (x1 != nullptr)
        {
            const float first = pass(c1, x1[i] + dsp::kDenormalOffset);
            const float second = pass(c1, 0.0f);
            x1[i] = c1.fast.tick(first, kFast) + c1.slow.tick(second, kSlow);
        }
    }
    // Both channel copies are tidied, c1 even in mono; a channel holding any non-finite value
    // restarts from zero.
    for (SvfChannel* c : {&c0, &c1})
    {
        c->band = dsp::flushTiny(c->band);
        c->low = dsp::flushTiny(c->low);
        c->high = dsp::flushTiny(c->high);
        c->fast.flush();
        c->slow.flush();
        if (!std::isfinite(c->band + c->low + c->high + c->fast.p + c->slow.p))
            *c = SvfChannel{};
    }
    st.ch[0] = c0;
    st.ch[1] = c1;
    // A non-finite k falls back to the block's target damping.
    st.k = std::isfinite(k) ? k : t.q;
}

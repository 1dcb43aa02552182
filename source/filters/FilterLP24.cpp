/*
 * Implements a four-pole low-pass per voice. render reads the cutoff and resonance rows plus their
 * modulation slots and then clears the parameter block. It then runs each channel through a
 * state-variable low-pass followed by two one-pole stages, whose state carries from call to call.
 * The coefficients are computed once per call and are not ramped.
 */
#include "filters/FilterLP24.h"

#include "filters/FilterRows.h"
#include "filters/FilterTwoPole.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP24"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterLP24::kCutoff, "Cutoff"},
                                                    {FilterLP24::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");

// Positions of the two modulation slots in the parameter block, taken from the table at compile
// time.
constexpr int kCutoffSlot = filterSlotOf(kTable, FilterLP24::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterLP24::kResonance);

struct LP24State
{
    FilterSupport::Head head;
    dsp::ZdfSvf svf[FilterSupport::kMaxChannels];
    // The outputs of the first and second one-pole stages for each channel.
    float o1[FilterSupport::kMaxChannels];
    float o2[FilterSupport::kMaxChannels];
};
} // namespace

FilterLP24::FilterLP24(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterLP24::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<LP24State>().head.start(voice, samplePeriod);
}

// The two-pole low-pass followed by two one-pole low-passes at the same cutoff. The one-pole
// coefficient is held at 1 from w = 1.727 on, as in the multimode filter: beyond that point the
// polynomial exceeds 1 and, past 2, makes the stages unstable.
void FilterLP24::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    LP24State& st = state->state<LP24State>();
    double cutoff = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    double resonance = FilterSupport::plus(realRow(kResonance), state->params[kResonanceSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;
    // Nothing glides from the previous call, so firstRender is never consulted, yet the head is
    // still marked as rendered.
    st.head.rendered();

    const double fc = dsp::cutoffHz(cutoff);
    // The state-variable coefficients and the one-pole coefficient b both come from the same
    // cutoff value, so all stages move together.
    const dsp::ZdfCoefficients c = TwoPole::coefficients(cutoff, resonance, st.head.sampleRate);
    // The one-pole coefficient takes the angle pi fc / fs; for a 1 kHz cutoff at 48 kHz that angle
    // is about 0.0654.
    const float b = dsp::angleOnePoleCoefficient(dsp::kPi * fc / st.head.sampleRate);

    const int count = FilterSupport::channelsIn(channelCount);
    int ch = 0;
    // A stereo pair runs in one loop over locals, then any remaining channels run one at a time;
    // the per-channel arithmetic is the same either way.
    if (count >= 2)
    {
        float* left = channels[0];
        float* right = channels[1];
        dsp::ZdfSvf sl = st.svf[0];
        dsp::ZdfSvf sr = st.svf[1];
        float l1 = st.o1[0], l2 = st.o2[0], r1 = st.o1[1], r2 = st.o2[1];
        for (int i = 0; i < n; ++i)
        {
            float yl = sl.tick(left[i], c).low;
            float yr = sr.tick(right[i], c).low;
            l1 += b * (yl - l1);
            r1 += b * (yr - r1);
            l2 += b * (l1 - l2);
            r2 += b * (r1 - r2);
            left[i] = l2;
            right[i] = r2;
        }
        // Flushing the chains and flushTiny on the one-pole outputs keep tiny values out of the
        // state that carries into the next call.
        sl.flush();
        sr.flush();
        st.svf[0] = sl;
        st.svf[1] = sr;
        st.o1[0] = dsp::flushTiny(l1);
        st.o2[0] = dsp::flushTiny(l2);
        st.o1[1] = dsp::flushTiny(r1);
        st.o2[1] = dsp::flushTiny(r2);
        ch = 2;
    }
    // Starts at 2 after a stereo pair and otherwise at 0, so a mono voice goes through this loop
    // alone.
    for (; ch < count; ++ch)
    {
        float* x = channels[ch];
        dsp::ZdfSvf s = st.svf[ch];
        float o1 = st.o1[ch], o2 = st.o2[ch];
        for (int i = 0; i < n; ++i)
        {
            float y = s.tick(x[i], c).low;
            o1 += b * (y - o1);
            o2 += b * (o1 - o2);
            x[i] = o2;
        }
        s.flush();
        st.svf[ch] = s;
        st.o1[ch] = dsp::flushTiny(o1);
        st.o2[ch] = dsp::flushTiny(o2);
    }
}

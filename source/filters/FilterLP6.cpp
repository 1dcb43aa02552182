/*
 * Implements a one-pole low-pass per voice whose coefficient glides across each call, starting
 * from the previous call's value. The state keeps one sample of memory per channel, and render
 * clears the parameter block after reading the cutoff slot.
 */
#include "filters/FilterLP6.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP6"),
    paramCutoff(),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterLP6::kCutoff, "Cutoff"}}),
              "the row constants must name the rows in table order");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterLP6::kCutoff);

struct LP6State
{
    FilterSupport::Head head;
    float coefficient; // the previous call's coefficient, where this call's ramp starts
    float s[FilterSupport::kMaxChannels];
};
} // namespace

FilterLP6::FilterLP6(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterLP6::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<LP6State>().head.start(voice, samplePeriod);
}

// Per sample s <- s + c (x - s); c moves linearly from the previous call's value to this call's.
void FilterLP6::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    LP6State& st = state->state<LP6State>();
    double v = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;

    // The coefficient comes from the cutoff row plus its slot at this voice's sample rate; the
    // first call starts at the target, so it does not glide.
    float target = dsp::onePoleCoefficient(dsp::cutoffHz(v), st.head.sampleRate);
    float start = st.head.firstRender() ? target : st.coefficient;
    float step = (target - start) / static_cast<float>(n);
    st.coefficient = target;
    st.head.rendered();

    const int count = FilterSupport::channelsIn(channelCount);
    for (int ch = 0; ch < count; ++ch)
    {
        float* x = channels[ch];
        float s = st.s[ch];
        float c = start;
        for (int i = 0; i < n; ++i)
        {
            // The step is added before use, so the last sample reaches the target exactly; going
            // from 0.1 to 0.2 over 4 samples, c is 0.125, 0.15, 0.175 and 0.2.
            c += step;
            s += c * (x[i] - s);
            x[i] = s;
        }
        // Only the final state value is stored, with tiny values flushed.
        st.s[ch] = dsp::flushTiny(s);
    }
}

#include "filters/FilterHP6.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterHP6"),
    paramCutoff(),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterHP6::kCutoff, "Cutoff"}}),
              "the row constants must name the rows in table order");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterHP6::kCutoff);

struct HP6State
{
    FilterSupport::Head head;
    float coefficient;
    float s[FilterSupport::kMaxChannels];
};

// c = 2 pi phi / (2.7 phi + 1), phi = fc / fs; 2 from phi >= 2.26 on, where the curve arrives there.
float highPassCoefficient(double fc, double fs)
{
    if (!(fc / fs < 2.26))
        return 2.0f;
    return dsp::onePoleHighPassCoefficient(fc, fs);
}
} // namespace

FilterHP6::FilterHP6(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterHP6::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<HP6State>().head.start(voice, samplePeriod);
}

// Per sample s' = s + c (x - s), output x - (s + s') / 2: the input minus a low-pass taken at the half
// sample, which keeps the high-pass flat up to the Nyquist frequency.
void FilterHP6::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    HP6State& st = state->state<HP6State>();
    double v = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;

    float target = highPassCoefficient(dsp::cutoffHz(v), st.head.sampleRate);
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
            c += step;
            float next = s + c * (x[i] - s);
            x[i] -= 0.5f * (s + next);
            s = next;
        }
        st.s[ch] = dsp::flushTiny(s);
    }
}

#include "filters/FilterDamping.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterDamping"),
    paramCutoff(),
    paramNormalized("Damping", "dB/oct", 0, 0.5, 24),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterDamping::kCutoff, "Cutoff"},
                                                    {FilterDamping::kDamping, "Damping"}}),
              "the row constants must name the rows in table order");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterDamping::kCutoff);
constexpr int kDampingSlot = filterSlotOf(kTable, FilterDamping::kDamping);

struct DampingState
{
    FilterSupport::Head head;
    dsp::SampleRamp blend;
    float s[FilterSupport::kMaxChannels][4];
};
} // namespace

FilterDamping::FilterDamping(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterDamping::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<DampingState>().head.start(voice, samplePeriod);
}

// Four one-pole stages, each followed by a blend of beta towards its output: beta = 0 is the dry
// signal, beta = 1 a plain four-pole low-pass; between them the slope grows steadily. The first three
// stages sit above the cutoff by the factor gamma, so small amounts of damping tilt the top end
// gently before the corner itself takes over.
void FilterDamping::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    DampingState& st = state->state<DampingState>();
    double cutoff = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    double a = FilterSupport::plus01(realRow(kDamping), state->params[kDampingSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;

    float beta = static_cast<float>((1.6 - 0.6 * a) * a);
    if (st.head.firstRender())
        st.blend.jump(beta);
    else
        st.blend.moveTo(beta, FilterSupport::kRampSamples);
    st.head.rendered();

    const int count = FilterSupport::channelsIn(channelCount);
    if (st.blend.value == 0.0f && !st.blend.moving())
    {
        for (int ch = 0; ch < count; ++ch)
            for (float& s : st.s[ch])
                s = 0.0f;
        return;
    }

    const float gamma = static_cast<float>(4.75 - 3.0 * a);
    const float f = dsp::onePoleCoefficient(dsp::cutoffHz(cutoff), st.head.sampleRate);
    const float c3 = std::min(f * gamma, 1.0f);
    const float c2 = std::min(c3 * gamma, 1.0f);
    const float c1 = std::min(gamma * c2, 1.0f);

    dsp::SampleRamp blend = st.blend;
    for (int ch = 0; ch < count; ++ch)
    {
        blend = st.blend;
        float* x = channels[ch];
        float s1 = st.s[ch][0], s2 = st.s[ch][1], s3 = st.s[ch][2], s4 = st.s[ch][3];
        for (int i = 0; i < n; ++i)
        {
            const float b = blend.next();
            float y = x[i];
            s1 += c1 * (y - s1);
            y += b * (s1 - y);
            s2 += c2 * (y - s2);
            y += b * (s2 - y);
            s3 += c3 * (y - s3);
            y += b * (s3 - y);
            s4 += f * (y - s4);
            y += b * (s4 - y);
            x[i] = y;
        }
        st.s[ch][0] = dsp::flushTiny(s1);
        st.s[ch][1] = dsp::flushTiny(s2);
        st.s[ch][2] = dsp::flushTiny(s3);
        st.s[ch][3] = dsp::flushTiny(s4);
    }
    // Without channels the ramp still moves on with time.
    if (count == 0)
        blend.advance(n);
    st.blend = blend;
}

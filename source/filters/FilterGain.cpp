#include "filters/FilterGain.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// Gain 4 v^3, so 0.629961 is unity (0 dB). Routings aimed at "Level" multiply it.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterGain"),
    paramNormalized("Level", "dB", -100, 0.629961, 12.04, Param::kDisplayVolume, Param::kModDestSpecial),
    paramSwitch("Invert Phase"),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterGain::kLevel, "Level"},
                                                    {FilterGain::kInvertPhase, "Invert Phase"}}),
              "the row constants must name the rows in table order");

constexpr int kLevelSlot = filterSlotOf(kTable, FilterGain::kLevel);

struct GainState
{
    FilterSupport::Head head;
    float gain; // the previous call's gain, where this call's ramp starts
};

bool nearUnity(float g)
{
    return std::fabs(g - 1.0f) <= 0.001f;
}
} // namespace

FilterGain::FilterGain(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterGain::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<GainState>().head.start(voice, samplePeriod);
}

// Gain 4 v^3 times the level slot (a multiplier: the routings aimed at "Level" scale it, and 0 or less
// mutes), negated by "Invert Phase"; it moves linearly across each call from the previous call's gain.
void FilterGain::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    GainState& st = state->state<GainState>();
    const double v = FilterSupport::clamp01(realRow(kLevel));
    const float slot = state->params[kLevelSlot];
    resetParamBlock(state);
    if (n <= 0)
        return;

    float target = dsp::volumeGain(v) * (slot > 0.0f ? std::min(slot, 1.0e6f) : 0.0f);
    // A gain within 0.001 of unity is unity: the default level is bit-transparent, and with "Invert
    // Phase" an exact negation.
    if (nearUnity(target))
        target = 1.0f;
    if (getInt(kInvertPhase) != 0)
        target = -target;
    const float start = st.head.firstRender() ? target : st.gain;
    st.gain = target;
    st.head.rendered();
    if (nearUnity(start) && nearUnity(target))
        return;

    const int count = FilterSupport::channelsIn(channelCount);
    if (start == target)
    {
        for (int ch = 0; ch < count; ++ch)
        {
            float* x = channels[ch];
            for (int i = 0; i < n; ++i)
                x[i] *= target;
        }
        return;
    }
    const float step = (target - start) / static_cast<float>(n);
    for (int ch = 0; ch < count; ++ch)
    {
        float* x = channels[ch];
        float g = start;
        for (int i = 0; i < n; ++i)
        {
            g += step;
            x[i] *= g;
        }
    }
}

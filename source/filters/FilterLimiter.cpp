/*
 * Limits each voice's peak level. render reads the attack and release times with their modulation,
 * and rebuilds the two per-sample coefficients only when either time changes. It then runs one
 * envelope over all channels, and whenever that envelope is above 1 it scales every channel of the
 * sample by 1 / envelope. The coefficients and the times they came from stay cached in the
 * per-voice state between calls.
 */
#include "filters/FilterLimiter.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLimiter"),
    paramTime("Attack", "s", 0.01, 0.5, 1),
    paramTime("Release", "s", 0.1, 0.5, 10),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterLimiter::kAttack, "Attack"},
                                                    {FilterLimiter::kRelease, "Release"}}),
              "the row constants must name the rows in table order");

constexpr int kAttackSlot = filterSlotOf(kTable, FilterLimiter::kAttack);
constexpr int kReleaseSlot = filterSlotOf(kTable, FilterLimiter::kRelease);

struct LimiterState
{
    FilterSupport::Head head;
    float envelope;
    double attack, release;
    float attackPerSample, releasePerSample;
};
} // namespace

FilterLimiter::FilterLimiter(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterLimiter::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    LimiterState& st = state->state<LimiterState>();
    st.head.start(voice, samplePeriod);
    // -1 lies below both rows' ranges, so the first render's comparison fails and it builds the
    // coefficients before they are read.
    st.attack = st.release = -1.0;
}

// A peak follower over all the voice's channels; while it is above 1 every channel is divided by it.
void FilterLimiter::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    LimiterState& st = state->state<LimiterState>();
    const double a = FilterSupport::plus(realRow(kAttack), state->params[kAttackSlot]);
    const double r = FilterSupport::plus(realRow(kRelease), state->params[kReleaseSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;
    st.head.rendered();
    if (a != st.attack || r != st.release)
    {
        st.attack = a;
        st.release = r;
        st.attackPerSample = static_cast<float>(dsp::attackCoefficient(a, st.head.sampleRate));
        st.releasePerSample = static_cast<float>(dsp::releaseCoefficient(r, st.head.sampleRate));
    }
    const float up = st.attackPerSample;
    const float down = st.releasePerSample;
    const int count = FilterSupport::channelsIn(channelCount);
    // The envelope rises toward the peak with the attack coefficient and falls with the release
    // one. Because it lags a rising peak, the output can pass 1 briefly. Example: a steady peak of
    // 2 drives the envelope toward 2, and once it is there each sample is scaled by 0.5.
    float e = st.envelope;
    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < count; ++ch)
            peak = std::max(peak, std::fabs(channels[ch][i]));
        peak += dsp::kDenormalOffset;
        e += (peak > e ? up : down) * (peak - e);
        if (e > 1.0f)
        {
            const float g = 1.0f / e;
            for (int ch = 0; ch < count; ++ch)
                channels[ch][i] *= g;
        }
    }
    // A follower fed with non-finite audio would never let go.
    st.envelope = std::isfinite(e) ? e : 0.0f;
}

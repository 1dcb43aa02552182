#include "filters/FilterEnvFollower.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

#include "audio/Bus.h"
#include "state/Context.h"

namespace
{
// "Dest" picks the event parameter and is also a modulation destination whose slot multiplies
// the measured level (in "Mod Input" mode it is the value itself). "Range" 0 ("Linear") passes
// the level unscaled; "Output CC" 0 ("-") writes no controller.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterEnvFollower"),
    paramTime("Attack", "s", 0.01, 0.5, 1),
    paramTime("Release", "s", 0.1, 0.5, 10),
    paramChoice("Mode", "Peak|RMS|Mod Input", 0),
    paramInteger("Range", 0, 0, 100, "Linear", Param::kDisplayLinear0, "dB"),
    paramInteger("Dest", 0, 0, 3, "Event Param 0|Event Param 1|Event Param 2|Event Param 3", Param::kDisplayLinear0,
                 nullptr, Param::kModDest | Param::kModDestSpecial),
    paramInteger("Output CC", 0, 0, 127, "-"),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterEnvFollower::kAttack, "Attack"},
                                                    {FilterEnvFollower::kRelease, "Release"},
                                                    {FilterEnvFollower::kMode, "Mode"},
                                                    {FilterEnvFollower::kRange, "Range"},
                                                    {FilterEnvFollower::kDest, "Dest"},
                                                    {FilterEnvFollower::kOutputCC, "Output CC"}}),
              "the row constants must name the rows in table order");

constexpr int kAttackSlot = filterSlotOf(kTable, FilterEnvFollower::kAttack);
constexpr int kReleaseSlot = filterSlotOf(kTable, FilterEnvFollower::kRelease);
constexpr int kDestSlot = filterSlotOf(kTable, FilterEnvFollower::kDest);

enum Mode
{
    kPeak = 0,
    kRms,
    kModInput
};

struct EnvFollowerState
{
    FilterSupport::Head head;
    float level;
    double attack, release;     // the modulated rows the coefficients were made from
    float attackPerSample;      // 1 - e^(-e^(7.8 - 6.7 a) T)
    float releasePerSample;     // 1 - e^(-e^(5.5 - 6.7 r) T)
};
} // namespace

FilterEnvFollower::FilterEnvFollower(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterEnvFollower::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    EnvFollowerState& st = state->state<EnvFollowerState>();
    st.head.start(voice, samplePeriod);
    st.attack = st.release = -1.0; // no coefficients yet
}

// Measures the voice's level once per call and publishes it: to an event parameter of the voice's
// event and, optionally, to an instrument controller. The audio passes unchanged.
void FilterEnvFollower::render(FilterState* state, float** channels, int n, int& channelCount)
{
    EnvFollowerState& st = state->state<EnvFollowerState>();
    if (isBypassed())
    {
        st.level = 0.0f;
        resetParamBlock(state);
        return;
    }
    const double a = FilterSupport::plus(realRow(kAttack), state->params[kAttackSlot]);
    const double r = FilterSupport::plus(realRow(kRelease), state->params[kReleaseSlot]);
    float dest = state->params[kDestSlot];
    resetParamBlock(state);
    if (!std::isfinite(dest))
        dest = 0.0f;
    if (n <= 0)
        return;
    st.head.rendered();

    float v = dest;
    const int mode = intRow(kMode);
    if (mode != kModInput)
    {
        if (a != st.attack || r != st.release)
        {
            st.attack = a;
            st.release = r;
            st.attackPerSample = static_cast<float>(dsp::attackCoefficient(a, st.head.sampleRate));
            st.releasePerSample = static_cast<float>(dsp::releaseCoefficient(r, st.head.sampleRate));
        }
        const float alpha = std::min(st.attackPerSample * static_cast<float>(n), 1.0f);
        const float rho = std::min(st.releasePerSample * static_cast<float>(n), 1.0f);
        const int count = FilterSupport::channelsIn(channelCount);
        float detected = 0.0f;
        if (mode == kRms)
        {
            double sum = 0.0;
            for (int ch = 0; ch < count; ++ch)
                for (int i = 0; i < n; ++i)
                    sum += static_cast<double>(channels[ch][i]) * channels[ch][i];
            detected = count > 0 ? static_cast<float>(std::sqrt(sum / (count * n)) * 1.414) : 0.0f;
        }
        else
        {
            detected = dsp::kDenormalOffset;
            for (int ch = 0; ch < count; ++ch)
                detected = std::max(detected, VectorMath::peakLevel(channels[ch], n));
        }
        if (!std::isfinite(detected))
            detected = 0.0f;
        st.level += (detected > st.level ? alpha : rho) * (detected - st.level);
        v = st.level * dest;
    }

    // "Range" R dB maps -R .. 0 dB onto 0 .. 1. The logarithm is taken only of a positive level: an
    // inverted routing (or "Mod Input") may deliver 0 or less, which is below any range.
    const int range = intRow(kRange);
    if (range != 0)
        v = v > 0.0f ? std::max(0.0f, static_cast<float>(std::log(v) / (0.11513 * range)) + 1.0f) : 0.0f;
    if (!std::isfinite(v))
        v = 0.0f;

    VoiceInfo* voice = st.head.voice;
    if (voice == nullptr)
        return;
    voice->setModSource(-1 - std::clamp(intRow(kDest), 0, 3), v);

    const int cc = intRow(kOutputCC);
    if (cc <= 0)
        return;
    const float value = std::clamp(v, -1.0f, 1.0f);
    // The loudest voice of a block wins: the first to write in a block sets the controller, the others
    // only raise it.
    Context* context = voice->context();
    if (context != nullptr)
    {
        const bool sameBlock = context->sampleCounter == lastControllerSample && context->renderOffset == lastControllerOffset;
        if (sameBlock && value <= lastControllerValue)
            return;
        lastControllerSample = context->sampleCounter;
        lastControllerOffset = context->renderOffset;
    }
    lastControllerValue = value;
    voice->setModSource(cc, value);
}

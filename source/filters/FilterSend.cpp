#include "filters/FilterSend.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

#include "audio/Bus.h"
#include "state/Context.h"
#include "state/Group.h"
#include "state/RenderServices.h"

namespace
{
// "Output" is addressed like a group output: 0 the instrument, -n effect bus n, n audio output n.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSend"),
    paramInteger("Output", -999, 0, 999, nullptr, Param::kDisplayOutput),
    paramNormalized("Send Level", "dB", -100, 0.5, 12.04, Param::kDisplayVolume),
    paramChoice("Scaling", "None|Volume|Volume+Pan", 2),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterSend::kOutput, "Output"},
                                                    {FilterSend::kSendLevel, "Send Level"},
                                                    {FilterSend::kScaling, "Scaling"}}),
              "the row constants must name the rows in table order");

constexpr int kSendLevelSlot = filterSlotOf(kTable, FilterSend::kSendLevel);

enum Scaling
{
    kNone = 0,
    kVolume,
    kVolumePan
};

struct SendState
{
    FilterSupport::Head head;
    float left, right, extra; // the previous call's gains
};
} // namespace

FilterSend::FilterSend(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterSend::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<SendState>().head.start(voice, samplePeriod);
}

// Adds the voice's audio, as it is at this point of the chain, to an instrument output or an effect
// bus, and passes it on unchanged.
void FilterSend::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    SendState& st = state->state<SendState>();
    const double level = FilterSupport::plus01(realRow(kSendLevel), state->params[kSendLevelSlot]);
    resetParamBlock(state);

    Group* group = dynamic_cast<Group*>(getParent());
    RenderServices* services = group != nullptr ? dynamic_cast<RenderServices*>(group->getParent()) : nullptr;
    Context* context = services != nullptr ? services->getContext() : nullptr;
    const int count = FilterSupport::channelsIn(channelCount);
    if (n <= 0 || services == nullptr || context == nullptr || count == 0)
        return;

    // The destination is found as for a group's "Output": an effect bus when it exists, otherwise an
    // instrument output (whose gain includes the instrument's).
    const int output = intRow(kOutput);
    const float base = dsp::volumeGain(level);
    float gain = base;
    Bus* bus = services->getBus(output, gain);
    if (bus == nullptr && output < 0)
    {
        gain = base;
        bus = services->getBus(0, gain);
    }
    if (bus == nullptr)
        return;

    float left = gain;
    float right = gain;
    float extra = gain;
    const int scaling = intRow(kScaling);
    if (scaling != kNone && st.head.voice != nullptr)
    {
        const VoiceParams& voice = st.head.voice->getPitch(false);
        const float volume = std::max(voice.amplitude, 0.0f) * 1.414f * group->getGain();
        left *= volume;
        right *= volume;
        extra *= volume;
        if (scaling == kVolumePan)
        {
            // Unity at the centre, 1.414 at the side the voice is panned to.
            const float p = std::clamp(voice.pan, 0.0f, 1.0f);
            const float h = (p - p * p) * 1.1715711f;
            left *= 1.4142135f - 1.4142135f * p + h;
            right *= 1.4142135f * p + h;
        }
    }
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(extra))
        left = right = extra = 0.0f;
    if (st.head.firstRender())
    {
        st.left = left;
        st.right = right;
        st.extra = extra;
    }
    st.head.rendered();

    const float inv = 1.0f / static_cast<float>(n);
    const int offset = context->renderOffset;
    FilterSupport::addToBus(bus, 0, offset, channels[0], n, st.left, (left - st.left) * inv);
    FilterSupport::addToBus(bus, 1, offset, channels[count >= 2 ? 1 : 0], n, st.right, (right - st.right) * inv);
    for (int ch = 2; ch < count; ++ch)
        FilterSupport::addToBus(bus, ch, offset, channels[ch], n, st.extra, (extra - st.extra) * inv);
    st.left = left;
    st.right = right;
    st.extra = extra;
}

/*
 * Sums up to eight voice channels into a left and a right signal, each channel weighted by its "L"
 * and "R" rows. The weights are kept per voice in DownmixState. Init sets them to the row settings
 * unless "Smooth Start" is on, and render moves them towards the settings by one step per sample.
 * Render works through a stack buffer in chunks of at most Bus::kBlockSamples. It then either
 * overwrites channels 0 and 1, or with "To Bus" adds both sums to a bus input at the context's
 * render offset and leaves the voice's channels alone.
 */
#include "filters/FilterDownmix.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

#include "audio/Bus.h"
#include "effects/EffectBus.h"
#include "state/Context.h"
#include "state/Group.h"
#include "state/RenderServices.h"

namespace
{
// Channel k feeds the left output by "Chk L" and the right output by "Chk R" (percent); the
// defaults pass channels 1 and 2 straight through. "To Bus" 0 ("-") keeps the mix in the voice.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterDownmix"),
    paramReal("Smoothing", "ms", 0, 10, 100, Param::kDisplayLinear1),
    paramSwitch("Smooth Start"),
    paramReal("Ch1 L", "%", -100, 100, 100),
    paramReal("Ch1 R", "%", -100, 0, 100),
    paramReal("Ch2 L", "%", -100, 0, 100),
    paramReal("Ch2 R", "%", -100, 100, 100),
    paramReal("Ch3 L", "%", -100, 0, 100),
    paramReal("Ch3 R", "%", -100, 0, 100),
    paramReal("Ch4 L", "%", -100, 0, 100),
    paramReal("Ch4 R", "%", -100, 0, 100),
    paramReal("Ch5 L", "%", -100, 0, 100),
    paramReal("Ch5 R", "%", -100, 0, 100),
    paramReal("Ch6 L", "%", -100, 0, 100),
    paramReal("Ch6 R", "%", -100, 0, 100),
    paramReal("Ch7 L", "%", -100, 0, 100),
    paramReal("Ch7 R", "%", -100, 0, 100),
    paramReal("Ch8 L", "%", -100, 0, 100),
    paramReal("Ch8 R", "%", -100, 0, 100),
    paramInteger("To Bus", 0, 0, 999, "-"),
    paramEnd()};

// A row added or moved in the table without updating the header constants fails to compile here;
// settingLeft and settingRight depend on this order.
static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterDownmix::kSmoothing, "Smoothing"},
                                                    {FilterDownmix::kSmoothStart, "Smooth Start"},
                                                    {FilterDownmix::kCh1L, "Ch1 L"},
                                                    {FilterDownmix::kCh1R, "Ch1 R"},
                                                    {FilterDownmix::kCh2L, "Ch2 L"},
                                                    {FilterDownmix::kCh2R, "Ch2 R"},
                                                    {FilterDownmix::kCh3L, "Ch3 L"},
                                                    {FilterDownmix::kCh3R, "Ch3 R"},
                                                    {FilterDownmix::kCh4L, "Ch4 L"},
                                                    {FilterDownmix::kCh4R, "Ch4 R"},
                                                    {FilterDownmix::kCh5L, "Ch5 L"},
                                                    {FilterDownmix::kCh5R, "Ch5 R"},
                                                    {FilterDownmix::kCh6L, "Ch6 L"},
                                                    {FilterDownmix::kCh6R, "Ch6 R"},
                                                    {FilterDownmix::kCh7L, "Ch7 L"},
                                                    {FilterDownmix::kCh7R, "Ch7 R"},
                                                    {FilterDownmix::kCh8L, "Ch8 L"},
                                                    {FilterDownmix::kCh8R, "Ch8 R"},
                                                    {FilterDownmix::kToBus, "To Bus"}}),
              "the row constants must name the rows in table order");

// Sized for the most channels a voice carries; render reads and moves only the first count
// entries, so the rest keep their init values.
constexpr int kInputs = FilterSupport::kMaxChannels;

struct DownmixState
{
    FilterSupport::Head head;
    float left[kInputs];  // current coefficient of input k in the left sum
    float right[kInputs]; // ... and in the right sum
};

// The setting of input k: "Chk L" and "Chk R" in percent.
float settingLeft(const FilterDownmix& f, int k)
{
    // L and R rows alternate, so input k's L row is kCh1L + 2k: k = 2 gives row 9, "Ch3 L". The
    // percent becomes a weight in -1..1.
    return static_cast<float>(std::clamp(f.realRow(FilterDownmix::kCh1L + 2 * k) / 100.0, -1.0, 1.0));
}
float settingRight(const FilterDownmix& f, int k)
{
    return static_cast<float>(std::clamp(f.realRow(FilterDownmix::kCh1R + 2 * k) / 100.0, -1.0, 1.0));
}
} // namespace

FilterDownmix::FilterDownmix(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterDownmix::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    DownmixState& st = state->state<DownmixState>();
    st.head.start(voice, samplePeriod);
    // With "Smooth Start" off, the first render mixes at the settings at once. With it on, the
    // weights keep what the state already holds and render glides them from there.
    if (getInt(kSmoothStart) == 0)
        for (int k = 0; k < kInputs; ++k)
        {
            st.left[k] = settingLeft(*this, k);
            st.right[k] = settingRight(*this, k);
        }
}

// Two sums over the voice's channels, each channel weighted by its "L" and "R" rows. The weights follow
// their settings exponentially (at once with "Smoothing" 0), so moving a row never clicks. With "To
// Bus" the sums go to an effect bus and the voice keeps its own channels.
void FilterDownmix::render(FilterState* state, float** channels, int n, int& channelCount)
{
    // The parameter block is cleared on every call, bypassed or not.
    resetParamBlock(state);
    if (isBypassed())
        return;
    DownmixState& st = state->state<DownmixState>();
    const int count = FilterSupport::channelsIn(channelCount);
    if (count == 0)
        return;

    const double smoothing = realRow(kSmoothing) * 0.001;
    // Fraction of the remaining distance each weight covers per sample, capped at 1. At 48 kHz
    // with 10 ms this is 1/48000 / 0.01 ≈ 0.0021, a time constant of about 480 samples. Smoothing
    // 0 gives 1, so the weights reach their settings after the first sample.
    const float rate = smoothing > 0.0 ? static_cast<float>(std::min(st.head.samplePeriod / smoothing, 1.0)) : 1.0f;
    float targetLeft[kInputs];
    float targetRight[kInputs];
    // Stays false when every active weight already equals its setting, which skips the per-sample
    // update for the whole call.
    bool moving = false;
    for (int k = 0; k < count; ++k)
    {
        targetLeft[k] = settingLeft(*this, k);
        targetRight[k] = settingRight(*this, k);
        moving = moving || targetLeft[k] != st.left[k] || targetRight[k] != st.right[k];
    }
    st.head.rendered();

    const int toBus = intRow(kToBus);
    Bus* bus = nullptr;
    int offset = 0;
    if (toBus > 0)
    {
        // The bus is reached through the parent chain: this module's Group, then the group's
        // parent as RenderServices. "To Bus" n addresses effect bus n - 1; when that effect bus is
        // missing, the sums go to bus 0.
        Group* group = dynamic_cast<Group*>(getParent());
        RenderServices* services = group != nullptr ? dynamic_cast<RenderServices*>(group->getParent()) : nullptr;
        Context* context = services != nullptr ? services->getContext() : nullptr;
        if (context != nullptr)
        {
            EffectBus* fx = services->getFXBus(toBus - 1);
            float unused = 1.0f;
            bus = fx != nullptr ? fx->getInput() : services->getBus(0, unused);
            offset = context->renderOffset;
        }
        // If "To Bus" is set but no context or bus is found, render returns before mixing. The
        // voice's channels then pass unchanged and the weights do not move.
        if (bus == nullptr)
            return;
    }

    float mixed[2][Bus::kBlockSamples];
    int done = 0;
    while (done < n)
    {
        const int m = std::min(n - done, Bus::kBlockSamples);
        float* outLeft = mixed[0];
        float* outRight = mixed[1];
        for (int i = 0; i < m; ++i)
        {
            float l = 0.0f;
            float r = 0.0f;
            for (int k = 0; k < count; ++k)
            {
                const float x = channels[k][done + i];
                l += st.left[k] * x;
                r += st.right[k] * x;
            }
            outLeft[i] = l;
            outRight[i] = r;
            // Each sample is mixed with the weights as they were before its update. Every weight
            // then steps towards its setting and snaps onto it once within 1e-6; after all have
            // snapped, no further steps are taken in this call.
            if (moving)
            {
                moving = false;
                for (int k = 0; k < count; ++k)
                {
                    st.left[k] += rate * (targetLeft[k] - st.left[k]);
                    st.right[k] += rate * (targetRight[k] - st.right[k]);
                    if (std::fabs(targetLeft[k] - st.left[k]) < 1.0e-6f)
                        st.left[k] = targetLeft[k];
                    else
                        moving = true;
                    if (std::fabs(targetRight[k] - st.right[k]) < 1.0e-6f)
                        st.right[k] = targetRight[k];
                    else
                        moving = true;
                }
            }
        }
        if (bus != nullptr)
        {
            FilterSupport::addToBus(bus, 0, offset + done, outLeft, m, 1.0f, 0.0f);
            FilterSupport::addToBus(bus, 1, offset + done, outRight, m, 1.0f, 0.0f);
        }
        else
        {
            // Channels 0 and 1 are replaced by the left and right sums, whatever count was.
            std::copy(outLeft, outLeft + m, channels[0] + done);
            std::copy(outRight, outRight + m, channels[1] + done);
        }
        done += m;
    }
    // Only the in-place mix changes the channel count; a bus send leaves the voice's channels and
    // count as they were.
    if (bus == nullptr)
        channelCount = 2;
}

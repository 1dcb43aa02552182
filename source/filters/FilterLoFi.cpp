#include "filters/FilterLoFi.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// "Jitter" is squared before use (the mean lengthening of a hold is 50 v^2 %); "Bit Depth" runs
// continuously from 2 to 16 bits.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLoFi"),
    paramFrequency("Sample Rate", "Hz", 250, 0.5, 25000),
    paramSquared("Jitter", "%", 0, 0, 50),
    paramSwitch("Keytrack", 1),
    paramNormalized("Bit Depth", nullptr, 2, 1, 16),
    paramPercent("Bit Bias", 0),
    paramPercent("Slew Rate", 1),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterLoFi::kSampleRate, "Sample Rate"},
                                                    {FilterLoFi::kJitter, "Jitter"},
                                                    {FilterLoFi::kKeytrack, "Keytrack"},
                                                    {FilterLoFi::kBitDepth, "Bit Depth"},
                                                    {FilterLoFi::kBitBias, "Bit Bias"},
                                                    {FilterLoFi::kSlewRate, "Slew Rate"}}),
              "the row constants must name the rows in table order");

constexpr int kRateSlot = filterSlotOf(kTable, FilterLoFi::kSampleRate);
constexpr int kJitterSlot = filterSlotOf(kTable, FilterLoFi::kJitter);
constexpr int kDepthSlot = filterSlotOf(kTable, FilterLoFi::kBitDepth);
constexpr int kBiasSlot = filterSlotOf(kTable, FilterLoFi::kBitBias);
constexpr int kSlewSlot = filterSlotOf(kTable, FilterLoFi::kSlewRate);

// The longest hold: a keytracked rate far below the row's range must not freeze the voice.
constexpr float kLongestHold = 65536.0f;

struct LoFiChannel
{
    float held;     // the current held value
    float previous; // the previous input sample
    float pending;  // correction owed to the next output sample
};

struct LoFiState
{
    FilterSupport::Head head;
    float untilHold; // samples from the current sample to the next hold instant
    float chaos;     // the logistic map's value, 0..1
    LoFiChannel ch[FilterSupport::kMaxChannels];
};
} // namespace

FilterLoFi::FilterLoFi(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterLoFi::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    LoFiState& st = state->state<LoFiState>();
    st.head.start(voice, samplePeriod);
    st.untilHold = 1.0f; // the first sample is held at once
    st.chaos = 0.05f + 0.9f * dsp::randomUnipolar();
}

// Sample-rate and bit reduction. Holds start at exact sub-sample instants and take the input there
// (linear interpolation between its neighbours); each step between held values gets a correction of
// (d^2 - d) / 4 of its size on its own sample and the opposite on the next (d the instant's distance
// to the sample), which takes much of the aliasing out of the plain hold. Jitter lengthens holds by a
// chaotic amount (the logistic map), so the rate wanders without a pattern.
void FilterLoFi::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    LoFiState& st = state->state<LoFiState>();
    const float* p = state->params;
    double rate = 250.0 * std::exp(4.6051702 * FilterSupport::plus(realRow(kSampleRate), p[kRateSlot]));
    const double jitterRow = FilterSupport::plus(realRow(kJitter), p[kJitterSlot]);
    const float jitter = static_cast<float>(std::min(jitterRow * jitterRow, 1.0));
    const dsp::LoFiShape shape = dsp::LoFiShape::make(FilterSupport::plus01(realRow(kBitDepth), p[kDepthSlot]),
                                                      FilterSupport::plus01(realRow(kBitBias), p[kBiasSlot]),
                                                      FilterSupport::plus01(realRow(kSlewRate), p[kSlewSlot]));
    resetParamBlock(state);
    if (n <= 0)
        return;
    st.head.rendered();
    if (getInt(kKeytrack) != 0)
        rate *= std::exp2(static_cast<double>(FilterSupport::voicePitch(st.head)));
    const float hold = static_cast<float>(std::clamp(st.head.sampleRate / rate, 1.0, static_cast<double>(kLongestHold)));
    // A hold set up under a much lower rate ends no later than one of the current rate would.
    st.untilHold = std::min(st.untilHold, hold * (1.0f + jitter));

    const int count = FilterSupport::channelsIn(channelCount);
    float until = st.untilHold;
    float chaos = st.chaos;
    for (int i = 0; i < n; ++i)
    {
        until -= 1.0f;
        if (until <= 0.0f)
        {
            const float d = -until; // the hold instant lies d samples before this sample
            const float weight = (d * d - d) * 0.25f;
            for (int c = 0; c < count; ++c)
            {
                LoFiChannel& s = st.ch[c];
                const float in = channels[c][i];
                const float sampled = in + d * (s.previous - in);
                const float held = dsp::loFiHold(sampled, s.held, shape);
                const float correction = weight * (held - s.held);
                s.held = held;
                s.previous = in;
                channels[c][i] = held + correction + s.pending;
                s.pending = -correction;
            }
            until += hold * (1.0f + jitter * chaos);
            chaos = 3.9995f * chaos * (1.0f - chaos);
        }
        else
        {
            for (int c = 0; c < count; ++c)
            {
                LoFiChannel& s = st.ch[c];
                s.previous = channels[c][i];
                channels[c][i] = s.held + s.pending;
                s.pending = 0.0f;
            }
        }
    }
    // The map's fixed points (0 and 1 - 1 / 3.9995) would stop the wandering; restart near them.
    if (!(chaos > 0.001f && chaos < 0.999f) || std::fabs(chaos - 0.74997f) < 1.0e-6f)
        chaos = 0.05f + 0.9f * dsp::randomUnipolar();
    st.chaos = chaos;
    st.untilHold = until;
    for (int c = 0; c < count; ++c)
    {
        st.ch[c].held = std::isfinite(st.ch[c].held) ? dsp::flushTiny(st.ch[c].held) : 0.0f;
        st.ch[c].previous = dsp::flushTiny(st.ch[c].previous);
    }
}

/*
 * Runs a resonant two-stage filter per voice on up to two channels. render turns cutoff and
 * resonance into one set of coefficients per call. process then runs Low or High, chosen by the
 * mode row, sample by sample over each channel, and finish cleans each channel's state afterwards.
 * The saturator sits in the loop, and the three states per channel carry the filter from call to
 * call; channels past the second pass unchanged.
 */
#include "filters/FilterMS12.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// "Tweak" is kept with the settings but does not change the sound.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMS12"),
    paramCutoff(),
    paramResonance(),
    paramChoice("Mode", "LP|HP", 0),
    paramPercent("Tweak", 0),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterMS12::kCutoff, "Cutoff"},
                                                    {FilterMS12::kResonance, "Resonance"},
                                                    {FilterMS12::kMode, "Mode"},
                                                    {FilterMS12::kTweak, "Tweak"}}),
              "the row constants must name the rows in table order");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterMS12::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterMS12::kResonance);

struct MS12Channel
{
    // s1 and s2 are the two stages' integrators, and s3 carries the feedback term into the next
    // sample's t.
    float s1, s2, s3;
};

struct MS12State
{
    FilterSupport::Head head;
    MS12Channel ch[2];
};

struct Coefficients
{
    float f;    // 1 - 1 / G
    float invG; // 1 / G
    float e;    // feedback gain
    float g;    // e f
    float h;    // 1 / (g f + 1 - g)
};

// sat(y) = d (0.5 - 0.04175 d^2) with d = 2y limited to -2..2: close to y for small signals.
inline float saturate(float y)
{
    // d is 2y limited to -2..2. At the limit the output is 0.666 and its slope there is near zero,
    // so the curve flattens into the clip.
    const float d = std::fabs(y + 1.0f) - std::fabs(y - 1.0f);
    return d * (0.5f - 0.04175f * d * d);
}

struct Low
{
    // Each stage is a one-pole that moves its state by twice its gain f and outputs the midpoint
    // (f a plus the old state), the trapezoidal form. t is the saturator's input for this sample,
    // built from the input and all three states before any of them move.
    static float tick(MS12Channel& st, float in, const Coefficients& c)
    {
        const float twoF = 2.0f * c.f;
        const float t = ((in - st.s1) * c.f + st.s1 + (st.s2 * (c.e - c.g) - st.s3) * c.invG) * c.h;
        st.s1 += twoF * (in - st.s1);
        const float a = saturate(t) - st.s2;
        const float old = st.s2;
        st.s2 += twoF * a;
        const float y = a * c.f + old;
        st.s3 += twoF * (y * c.e - st.s3);
        return y;
    }
};

struct High
{
    static float tick(MS12Channel& st, float in, const Coefficients& c)
    {
        const float twoF = 2.0f * c.f;
        const float u = in - st.s1;
        st.s1 += twoF * u;
        // The high-pass part is taken from the first stage (u) before the saturator, and the
        // saturator's output is itself the result.
        const float t = (u * (1.0f - c.f) + (st.s3 - st.s2 * c.f) * c.invG) * c.h;
        const float y = saturate(t);
        const float b = y * c.e - st.s2;
        st.s2 += twoF * b;
        st.s3 += twoF * (b * (1.0f - c.f) - st.s3);
        return y;
    }
};

void finish(MS12Channel& s)
{
    s.s1 = dsp::flushTiny(s.s1);
    s.s2 = dsp::flushTiny(s.s2);
    s.s3 = dsp::flushTiny(s.s3);
    if (!std::isfinite(s.s1 + s.s2 + s.s3))
        s = MS12Channel{};
}

// Mono and stereo have loops of their own: the two channels' recursions run side by side.
template <typename Mode>
void process(MS12State& st, float** x, int n, int count, const Coefficients& c)
{
    MS12Channel a = st.ch[0];
    if (count == 2)
    {
        MS12Channel b = st.ch[1];
        float* left = x[0];
        float* right = x[1];
        for (int i = 0; i < n; ++i)
        {
            left[i] = Mode::tick(a, left[i], c);
            right[i] = Mode::tick(b, right[i], c);
        }
        finish(b);
        st.ch[1] = b;
    }
    else
    {
        float* mono = x[0];
        for (int i = 0; i < n; ++i)
            mono[i] = Mode::tick(a, mono[i], c);
    }
    finish(a);
    st.ch[0] = a;
}
} // namespace

FilterMS12::FilterMS12(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterMS12::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<MS12State>().head.start(voice, samplePeriod);
}

// Two one-pole stages with a resonant loop through a saturator: the resonance grows into a soft, warm
// limit instead of a sharp peak. "Tweak" is kept with the settings but takes no part in the sound.
void FilterMS12::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    MS12State& st = state->state<MS12State>();
    const double cutoff = FilterSupport::plus(realRow(kCutoff), state->params[kCutoffSlot]);
    const double r = FilterSupport::plus(realRow(kResonance), state->params[kResonanceSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;
    st.head.rendered();

    const double w = dsp::kPi * dsp::cutoffHz(cutoff) / st.head.sampleRate;
    // The tangent grows without bound toward pi / 2, so it is capped at w = 1.5. 15.10142 is 1 +
    // tan(1.5), which keeps G continuous at the cap.
    const double bigG = w < 1.5 ? 1.0 + std::tan(w) : 15.10142;
    const double f = 1.0 - 1.0 / bigG;
    // plus does not limit resonance, so both ends are handled: below 0 there is no feedback, and
    // at or above 1 the value at 1 is used. Example: r = 0.5 gives (4 - 0.975) x 0.5 = 1.5125.
    const double e = r < 0.0 ? 0.0 : (r < 1.0 ? (4.0 - 1.95 * r) * r : 2.05);
    const double g = e * f;
    Coefficients c;
    c.f = static_cast<float>(f);
    c.invG = static_cast<float>(1.0 / bigG);
    c.e = static_cast<float>(e);
    c.g = static_cast<float>(g);
    c.h = static_cast<float>(1.0 / (g * f + 1.0 - g));

    const int count = std::min(FilterSupport::channelsIn(channelCount), 2);
    if (count == 0)
        return;
    // Any mode value other than 1 runs the low-pass.
    if (intRow(kMode) == 1)
        process<High>(st, channels, n, count, c);
    else
        process<Low>(st, channels, n, count, c);
}

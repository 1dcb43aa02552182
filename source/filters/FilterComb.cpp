#include "filters/FilterComb.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

// "Tune" 0.372812 is about 262 Hz (middle C). The mix gain is 4 a|a| with a = v - 0.5, which the
// signed squared display shows as -100 .. 100 %. "Damping" at the top is no damping.
#define QE_COMB_ROWS(typeName)                                                                                       \
    QE_FILTER_COMMON_ROWS(typeName), paramFrequency("Tune", "Hz", 30, 0.372812, 10000), paramSwitch("Keytrack"),     \
        paramNormalized("Feedback", "%", -100, 0.5, 100), paramFrequency("Damping", "Hz", 20, 1, 25000),             \
        paramReal("Stiffness", "%", 0, 0, 100), paramSquared("Mix", "%", -100, 1, 100),                              \
        paramChoice("Mix Mode", "Pre|Post", 1), paramEnd()

namespace
{
constexpr Param kCombTable[] = {QE_COMB_ROWS("FilterComb")};
// The phase modulator has the comb's rows under its own name.
constexpr Param kPhaseModTable[] = {QE_COMB_ROWS("FilterPhaseMod")};

static_assert(rowsMatch(kCombTable, Filter::kFirstRow, {{FilterComb::kTune, "Tune"},
                                                        {FilterComb::kKeytrack, "Keytrack"},
                                                        {FilterComb::kFeedback, "Feedback"},
                                                        {FilterComb::kDamping, "Damping"},
                                                        {FilterComb::kStiffness, "Stiffness"},
                                                        {FilterComb::kMix, "Mix"},
                                                        {FilterComb::kMixMode, "Mix Mode"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kCombTable, FilterComb::kTune);
constexpr int kFeedbackSlot = filterSlotOf(kCombTable, FilterComb::kFeedback);
constexpr int kDampingSlot = filterSlotOf(kCombTable, FilterComb::kDamping);
constexpr int kMixSlot = filterSlotOf(kCombTable, FilterComb::kMix);

// The line holds stereo frames (a mono voice uses the left half of each).
constexpr int kFrames = kCombLineFloats / 2;
// Samples over which reading moves from an old tap to a new one.
constexpr int kTapFade = 64;
// Samples over which the allpass coefficient and the mix reach new values.
constexpr int kAllpassRamp = 64;
constexpr int kMixRamp = 640;

struct CombChannel
{
    float damped;   // q: the in-loop low-pass
    float apIn;     // the allpass's previous input
    float apOut;    // the allpass's previous output
    float dc;       // z: the DC blocker's low-pass
};

struct CombState
{
    FilterSupport::Head head;
    float* line;     // the voice's scratch memory, or nullptr
    int write;       // frame the next sample goes to
    int written;     // frames this voice has written, up to kFrames
    int tap;         // current tap distance in frames
    int fadeFrom;    // the tap being faded out
    int fadeLeft;    // samples left of the crossfade, 0 when none runs
    dsp::SampleRamp allpass;
    dsp::SampleRamp mix;
    CombChannel ch[2];
};

struct Design
{
    int tap;
    float allpass;
    float damping;  // e
    float feedback; // u
    float mix;      // h
};
} // namespace

FilterComb::FilterComb(Module* parent) : FilterComb(parent, kCombTable) {}

FilterComb::FilterComb(Module* parent, const Param* table) : Filter(parent)
{
    initFilterParams(table);
}

const Param* FilterComb::phaseModTable()
{
    return kPhaseModTable;
}

void FilterComb::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    CombState& st = state->state<CombState>();
    st.head.start(voice, samplePeriod);
    if (voice == nullptr)
        return;
    // The line is left as the voice's previous note left it: reads count as silence until this note
    // has written that far.
    st.line = static_cast<float*>(voice->getMemoryBuffer(kCombScratchBytes));
    // The comb rings on after its input has ended: the voice lives on while it sounds.
    voice->getPitch(true);
}

namespace
{
// The period, the loop's delays and the coefficients for one render call.
Design design(const FilterComb& filter, const CombState& st, const float* params)
{
    const double fs = st.head.sampleRate;
    // Period: 30 Hz e^(5.809143 t) nominally, stretched a little at low pitches; never longer than the
    // line (at high sample rates the lowest tunings would need more than it holds).
    double g = std::exp(-5.809143 * FilterSupport::plus(filter.realRow(FilterComb::kTune), params[kTuneSlot]));
    if (filter.getInt(FilterComb::kKeytrack) != 0)
        g /= std::exp2(static_cast<double>(FilterSupport::voicePitch(st.head)));
    g = std::min(g, 1.0);
    const double period = std::min(fs / 30.0 * (g + 0.017 * g * g), static_cast<double>(kFrames - 1));

    // The in-loop low-pass delays the loop by 1/e - 1 samples, which the tap makes up for. Below the
    // row's lowest value the coefficient would round to 0 (and its delay to infinity).
    Design d;
    const double damping = std::max(FilterSupport::plus(filter.realRow(FilterComb::kDamping), params[kDampingSlot]), 0.0);
    double e = 1.0;
    if (damping < 1.0)
    {
        const double f = 20.0 * std::exp(7.1309 * damping) / fs;
        e = 1.0 + 1.0 / (f * f * (-3400.0 * f * f - 1430.0) - 37.0 * f - 1.0);
    }
    d.damping = static_cast<float>(e);

    const double stiffness = std::clamp(filter.realRow(FilterComb::kStiffness), 0.0, 100.0);
    const int l = static_cast<int>(std::floor(stiffness * 0.005 * period));
    const double loop = std::max(period - (1.0 / e - 1.0), 2.0 + l);
    const int tap = std::clamp(static_cast<int>(loop - l - 0.62), 1, kFrames - 1);
    const double delta = loop - tap;

    const double feedbackRow = FilterSupport::plus01(filter.realRow(FilterComb::kFeedback), params[kFeedbackSlot]);
    d.feedback = static_cast<float>((2.0 * feedbackRow - 1.0) * (1.0 + 10.0 / fs));

    // The rest of the delay is a first-order allpass. With stiffness it is tuned for exactly delta
    // samples of phase delay at the fundamental, so the overtones fall out of tune (a stiff string).
    double a;
    if (l == 0)
        a = (1.0 - delta) / (1.0 + delta);
    else
    {
        double phi = dsp::kPi / period;
        if (d.feedback < 0.0f)
            phi *= 0.5; // a negative loop repeats at twice the period
        const double w = std::tan((delta - 1.0) * phi);
        a = -w / (std::cos(2.0 * phi) * w + std::sin(2.0 * phi));
    }
    d.allpass = std::isfinite(a) ? static_cast<float>(std::clamp(a, -0.9999, 0.9999)) : 0.0f;
    d.tap = tap;

    const double mixRow = FilterSupport::plus01(filter.realRow(FilterComb::kMix), params[kMixSlot]) - 0.5;
    d.mix = static_cast<float>(4.0 * mixRow * std::fabs(mixRow));
    return d;
}

// The line at `tap` frames behind the next write; silence where this voice has not written yet.
inline float readTap(const CombState& st, int tap, int ch)
{
    if (tap > st.written)
        return 0.0f;
    int frame = st.write - tap;
    if (frame < 0)
        frame += kFrames;
    return st.line[2 * frame + ch];
}
} // namespace

// A tuned feedback delay: line -> in-loop low-pass (damping) -> fractional allpass -> back into the
// line through a DC blocker. "Post" adds the comb to the dry signal; "Pre" crossfades the input into
// the loop and the comb out of it by the mix.
void FilterComb::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    CombState& st = state->state<CombState>();
    const Design d = design(*this, st, state->params);
    resetParamBlock(state);
    if (st.line == nullptr || n <= 0)
        return;

    if (st.head.firstRender())
    {
        st.tap = d.tap;
        st.allpass.jump(d.allpass);
        st.mix.jump(d.mix);
    }
    else
    {
        st.allpass.moveTo(d.allpass, kAllpassRamp);
        st.mix.moveTo(d.mix, kMixRamp);
        if (d.tap != st.tap && st.fadeLeft == 0)
        {
            st.fadeFrom = st.tap;
            st.tap = d.tap;
            st.fadeLeft = kTapFade;
        }
    }
    st.head.rendered();

    const int count = std::min(FilterSupport::channelsIn(channelCount), 2);
    channelCount = count;
    const bool post = getInt(kMixMode) != 0;
    const float e = d.damping;
    const float u = d.feedback;
    const float blocker = 20.0f * st.head.samplePeriod;
    for (int i = 0; i < n; ++i)
    {
        const float a = st.allpass.next();
        const float h = st.mix.next();
        float fade = 1.0f;
        if (st.fadeLeft > 0)
            fade = 1.0f - static_cast<float>(st.fadeLeft--) / kTapFade;
        for (int c = 0; c < count; ++c)
        {
            CombChannel& s = st.ch[c];
            float r = readTap(st, st.tap, c);
            if (fade < 1.0f)
                r = fade * r + (1.0f - fade) * readTap(st, st.fadeFrom, c);
            s.damped += e * (r - s.damped);
            const float y = a * (s.damped - s.apOut) + s.apIn;
            s.apIn = s.damped;
            s.apOut = y;
            s.dc += blocker * (y - s.dc);
            const float blocked = y - s.dc;
            const float x = channels[c][i];
            float in;
            if (post)
            {
                in = x + dsp::kDenormalOffset + u * blocked;
                channels[c][i] = x + h * y;
            }
            else
            {
                const float dry = 1.0f - std::fabs(h);
                in = x * dry + dsp::kDenormalOffset + u * std::fabs(h) * blocked;
                channels[c][i] = h * y + x * dry;
            }
            st.line[2 * st.write + c] = in;
        }
        if (count == 1)
            st.line[2 * st.write + 1] = 0.0f;
        if (++st.write == kFrames)
            st.write = 0;
        if (st.written < kFrames)
            ++st.written;
    }
    for (CombChannel& s : st.ch)
    {
        s.damped = dsp::flushTiny(s.damped);
        s.apIn = dsp::flushTiny(s.apIn);
        s.apOut = dsp::flushTiny(s.apOut);
        s.dc = dsp::flushTiny(s.dc);
        if (!std::isfinite(s.damped + s.apIn + s.apOut + s.dc))
            s = CombChannel{};
    }
}

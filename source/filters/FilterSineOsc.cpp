#include "filters/FilterSineOsc.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

namespace
{
// "Tune" 0.529163 is 261.6 Hz (middle C at key 60). The level is the square of "Mix".
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSineOsc"),
    paramFrequency("Tune", "Hz", 2, 0.529163, 20000),
    paramSwitch("Keytrack", 1),
    paramSquaredPercent("Mix", 0.5),
    paramChoice("Ring Mod", "Off|On|Hard", 0),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterSineOsc::kTune, "Tune"},
                                                    {FilterSineOsc::kKeytrack, "Keytrack"},
                                                    {FilterSineOsc::kMix, "Mix"},
                                                    {FilterSineOsc::kRingMod, "Ring Mod"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kTable, FilterSineOsc::kTune);
constexpr int kMixSlot = filterSlotOf(kTable, FilterSineOsc::kMix);

// The polynomial below is sin(2 pi u) for u in -0.25..0.25, scaled so that it peaks at exactly +-1.
constexpr float kSineScale = 74.498f;
constexpr float kSineC2 = -0.5523188f;
constexpr float kSineC1 = 0.084306195f;

enum RingMode
{
    kAdd = 0,
    kRing = 1,
    kHard = 2
};

struct SineState
{
    VoiceInfo* voice;
    float samplePeriod;
    float phase;     // -0.25 .. 0.25
    float scale;     // +-kSineScale: the sign flips every half period
    float increment; // previous block's phase step, where this block's glide starts
    float level;     // previous block's level
    float heldSquare; // hard ring: the sample held back for the two-sample edge smoothing
    bool started;
};

inline float sinePolynomial(float u, float scale)
{
    const float u2 = u * u;
    return scale * u * (u2 * (u2 + kSineC2) + kSineC1);
}
} // namespace

FilterSineOsc::FilterSineOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterSineOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    SineState& st = state->state<SineState>();
    st.voice = voice;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    st.scale = kSineScale;
    if (voice != nullptr)
        voice->getPitch(true);
}

// f = 2 e^(9.210341 (t + m)) Hz (x 2^pitch with "Keytrack"), step f / fs cycles (at most 0.5); level
// clamp("Mix" + m, 0, 1)^2. Both glide linearly across the block from the previous block's values.
void FilterSineOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    SineState& st = state->state<SineState>();
    const float tuneMod = Generator::finite(state->params[kTuneSlot]);
    const float mixMod = Generator::finite(state->params[kMixSlot]);
    resetParamBlock(state);
    if (isBypassed() || n <= 0)
        return;

    double hz = 2.0 * std::exp(9.210341 * (realRow(kTune) + tuneMod));
    if (intRow(kKeytrack) != 0 && st.voice != nullptr)
        hz *= std::exp2(Generator::pitchOf(st.voice->getPitch(true)));
    const float increment = static_cast<float>(std::min(hz * st.samplePeriod, 0.5));
    const float mix = static_cast<float>(std::clamp(realRow(kMix) + mixMod, 0.0, 1.0));
    const float level = mix * mix;
    if (!st.started)
    {
        st.increment = increment;
        st.level = level;
        st.started = true;
    }
    const float incStep = (increment - st.increment) / static_cast<float>(n);
    const float levelStep = (level - st.level) / static_cast<float>(n);
    const int mode = intRow(kRingMod);
    const int count = std::clamp(channelCount, 0, FilterState::kMaxChannels);

    float u = st.phase, scale = st.scale, inc = st.increment, g = st.level, held = st.heldSquare;
    for (int i = 0; i < n; ++i)
    {
        inc += incStep;
        g += levelStep;
        u += inc;
        float edge = -1.0f; // fraction of the step beyond a flip, when one happened in this sample
        if (u > 0.25f)
        {
            edge = inc > 0.0f ? (u - 0.25f) / inc : 0.0f;
            u -= 0.5f;
            scale = -scale;
        }
        if (mode == kHard)
        {
            // The square follows the sign of the scale; the sample of a flip carries the part of the
            // old sign before the edge, and a slow square also softens the sample before it.
            const float sign = scale > 0.0f ? g : -g;
            float current = sign;
            if (edge >= 0.0f)
            {
                const float v = std::clamp(edge, 0.0f, 1.0f);
                current = -sign * (1.0f - 2.0f * v);
                if (inc < 0.025f)
                    held *= 1.0f + v - v * v;
            }
            const float out = held;
            held = current;
            const float factor = 1.0f - g + out;
            for (int ch = 0; ch < count; ++ch)
                channels[ch][i] *= factor;
            continue;
        }
        const float s = sinePolynomial(u, scale);
        if (mode == kRing)
        {
            const float factor = 1.0f - g + g * s;
            for (int ch = 0; ch < count; ++ch)
                channels[ch][i] *= factor;
        }
        else
        {
            for (int ch = 0; ch < count; ++ch)
                channels[ch][i] += g * s;
        }
    }
    st.phase = u;
    st.scale = scale;
    st.increment = increment;
    st.level = level;
    st.heldSquare = held;
}

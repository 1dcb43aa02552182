#include "FilterFMOsc.h"

#include "FilterRows.h"
#include "GeneratorSupport.h"

#include "../audio/DspHelpers.h"
#include "../audio/Wavetable.h"
#include "../state/Instrument.h"

namespace
{
// Operator levels are cubic (223.494 v^3, 0.6935 is 0 dB) and routings aimed at them multiply
// them; a ratio slot scales its ratio by (1 + modulation). "HF Damping" is a key number above
// which modulation depth falls with pitch; "Wavetable" -1 ("-") uses the polynomial waves.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterFMOsc"),
    paramNormalized("Tune", "semi", -36, 0.5, 36),
    paramInteger("HF Damping", 24, 72, 108, nullptr, Param::kDisplayNote),
    paramInteger("Wavetable", -1, -1, 999, "-"),
    paramSwitch("Op1", 1),
    paramInteger("Op1 Wave", 1, 1, 999),
    paramNormalized("Op1 Level", "dB", -100, 0.6935, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramSwitch("Op2", 1),
    paramReal("Op2 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op2 Wave", 1, 1, 999),
    paramNormalized("Op2 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramEnum("Op2 Dest", "Out|Op1", 0, 1, 1),
    paramSwitch("Op3", 1),
    paramReal("Op3 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op3 Wave", 1, 1, 999),
    paramNormalized("Op3 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramEnum("Op3 Dest", "Out|Op1|Op2", 0, 0, 2),
    paramSwitch("Op4", 1),
    paramReal("Op4 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op4 Wave", 1, 1, 999),
    paramReal("Op4 Feedback", "%", 0, 0, 100),
    paramNormalized("Op4 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramEnum("Op4 Dest", "Out|Op1|Op2|Op3", 0, 3, 3),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterFMOsc::kOp4Dest + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterFMOsc::kOp4Dest, "Op4 Dest"), "constant names another row");
constexpr int kTuneSlot = filterSlotOf(kTable, FilterFMOsc::kTune);
constexpr int kOperators = 4;
// Rows of each operator: on/off, ratio (operator 1 has none), wave, level, destination (operator 1
// always feeds the output).
constexpr int kOnRow[kOperators] = {FilterFMOsc::kOp1, FilterFMOsc::kOp2, FilterFMOsc::kOp3, FilterFMOsc::kOp4};
constexpr int kRatioRow[kOperators] = {-1, FilterFMOsc::kOp2Ratio, FilterFMOsc::kOp3Ratio, FilterFMOsc::kOp4Ratio};
constexpr int kWaveRow[kOperators] = {FilterFMOsc::kOp1Wave, FilterFMOsc::kOp2Wave, FilterFMOsc::kOp3Wave,
                                      FilterFMOsc::kOp4Wave};
constexpr int kLevelRow[kOperators] = {FilterFMOsc::kOp1Level, FilterFMOsc::kOp2Level, FilterFMOsc::kOp3Level,
                                       FilterFMOsc::kOp4Level};
constexpr int kDestRow[kOperators] = {-1, FilterFMOsc::kOp2Dest, FilterFMOsc::kOp3Dest, FilterFMOsc::kOp4Dest};
constexpr int kRatioSlot[kOperators] = {-1, filterSlotOf(kTable, FilterFMOsc::kOp2Ratio),
                                        filterSlotOf(kTable, FilterFMOsc::kOp3Ratio),
                                        filterSlotOf(kTable, FilterFMOsc::kOp4Ratio)};
constexpr int kLevelSlot[kOperators] = {filterSlotOf(kTable, FilterFMOsc::kOp1Level),
                                        filterSlotOf(kTable, FilterFMOsc::kOp2Level),
                                        filterSlotOf(kTable, FilterFMOsc::kOp3Level),
                                        filterSlotOf(kTable, FilterFMOsc::kOp4Level)};

// Operator levels are 223.494 v^3: 0.6935 gives 74.498, the scale at which the polynomial wave peaks at
// exactly +-1. A wavetable wave (full scale about 1) is brought to the same peak by 1 / 74.498.
constexpr float kLevelScale = 223.494f;
constexpr float kTableScale = 0.013423179f;
constexpr float kPolyC2 = -0.5523188f;
constexpr float kPolyC1 = 0.084306195f;
constexpr int kRampSamples = 64;
// The output's DC estimate follows slowly (a one-pole at a few Hz).
constexpr double kDcHz = 5.0;

struct FMOscState
{
    VoiceInfo* voice;
    Wavetable* module;
    WavetableWaves* waves;
    float samplePeriod;
    bool started;
    double phase[kOperators]; // cycles, without the modulation input
    float level[kOperators];
    float feedback;
    float previousOut[2]; // operator 4's last two outputs
    float dc;
};

// The phase of a polynomial wave measured from its zero: u = |frac(phase) - 0.5| - 0.25; the value is
// u (u^2 (u^2 + c) + 0.084306195), c bending the shape away from the sine as the wave row grows.
inline float polyWave(double phase, float c)
{
    const float f = static_cast<float>(phase - std::floor(phase));
    const float u = std::fabs(f - 0.5f) - 0.25f;
    const float u2 = u * u;
    return u * (u2 * (u2 + c) + kPolyC1);
}

inline float tableWave(const WavetableWaves& waves, int length, int wave, double phase)
{
    const float* w = waves.wave(length, wave);
    const double f = (phase - std::floor(phase)) * length;
    int j = static_cast<int>(f);
    if (j >= length)
        j = 0;
    const float x = static_cast<float>(f - j);
    const int k = j + 1 < length ? j + 1 : 0;
    return w[j] + x * (w[k] - w[j]);
}

} // namespace

FilterFMOsc::FilterFMOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterFMOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    FMOscState& st = state->state<FMOscState>();
    st.voice = voice;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    if (voice != nullptr)
        voice->getPitch(true);
}

void FilterFMOsc::free(FilterState* state)
{
    FMOscState& st = state->state<FMOscState>();
    Wavetable::releaseWaves(st.waves);
    st.waves = nullptr;
    st.module = nullptr;
}

void FilterFMOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    FMOscState& st = state->state<FMOscState>();
    const float tuneMod = Generator::finite(state->params[kTuneSlot]);
    float ratioMod[kOperators] = {};
    float levelMod[kOperators];
    for (int k = 0; k < kOperators; ++k)
    {
        if (kRatioSlot[k] >= 0)
            ratioMod[k] = Generator::finite(state->params[kRatioSlot[k]], 1.0e3f);
        levelMod[k] = Generator::finite(state->params[kLevelSlot[k]], 1.0e3f);
    }
    resetParamBlock(state);
    if (isBypassed() || n <= 0)
        return;

    // Wavetable waves, when "Wavetable" names a module of the instrument's list.
    Wavetable* module = nullptr;
    const int tableIndex = intRow(kWavetable);
    if (tableIndex >= 0)
        if (Instrument* instrument = Generator::instrumentOf(this))
            if (tableIndex < instrument->getCount(Instrument::kWavetables))
                module = dynamic_cast<Wavetable*>(instrument->getChild(Instrument::kWavetables, tableIndex));
    if (module != st.module || (st.waves != nullptr && st.waves->obsolete.load(std::memory_order_acquire)))
    {
        Wavetable::releaseWaves(st.waves);
        st.waves = module != nullptr ? module->acquireWaves() : nullptr;
        st.module = module;
    }
    const WavetableWaves* waves = st.waves != nullptr && st.waves->data != nullptr && st.waves->numWaves > 0
                                      ? st.waves
                                      : nullptr;

    const double T = st.samplePeriod;
    const float pitch = st.voice != nullptr ? Generator::pitchOf(st.voice->getPitch(true)) : 0.0f;
    const double f1 = Generator::kLowC * std::exp2(pitch + 6.0 * realRow(kTune) + tuneMod) * T;
    double inc[kOperators];
    inc[0] = std::min(f1, 0.5);
    for (int k = 1; k < kOperators; ++k)
        inc[k] = std::min(std::fabs(realRow(kRatioRow[k]) * (1.0 + ratioMod[k]) * f1), 0.5);

    // Modulation depth falls in proportion to pitch above the "HF Damping" key.
    const double damping = 0.25 * std::exp2(std::clamp(intRow(kHfDamping), 24, 108) / 12.0) * Generator::kLowC * T;
    const float eta = static_cast<float>(f1 > 0.0 ? std::min(1.0, damping / f1) : 1.0);
    float target[kOperators];
    float shape[kOperators];
    int waveIndex[kOperators];
    int length = 0;
    for (int k = 0; k < kOperators; ++k)
    {
        const double v = std::clamp(realRow(kLevelRow[k]), 0.0, 1.0);
        float level = intRow(kOnRow[k]) != 0 ? kLevelScale * static_cast<float>(v * v * v) * levelMod[k] : 0.0f;
        if (k > 0)
            level *= eta;
        target[k] = level;
        const float s = std::min(static_cast<float>(std::max(intRow(kWaveRow[k]), 0)) / 100.0f, 1.0f);
        shape[k] = -0.5f * s * s + kPolyC2;
        waveIndex[k] = waves != nullptr ? std::clamp(intRow(kWaveRow[k]) - 1, 0, waves->numWaves - 1) : 0;
    }
    if (waves != nullptr)
    {
        // The level whose highest harmonic stays at or below 32 kHz at operator 1's pitch.
        length = waves->levels[0];
        for (int l = 0; l + 1 < waves->numLevels && f1 * length * 0.5 > 32000.0 * T; ++l)
            length = waves->levels[l + 1];
    }
    const double F = std::clamp(realRow(kOp4Feedback), 0.0, 100.0);
    // Feedback from operator 4's previous two outputs (its current one is not known before it is
    // computed), scaled by its level so that the amount does not depend on it.
    const float feedbackTarget = static_cast<float>(F * F * 0.0039);

    if (!st.started)
    {
        st.started = true;
        for (int k = 0; k < kOperators; ++k)
        {
            st.level[k] = target[k];
            // The polynomial is 0 a quarter cycle in; a table wave starts at its beginning.
            st.phase[k] = waves != nullptr ? 0.0 : 0.25;
        }
        st.feedback = feedbackTarget;
    }
    const int ramp = std::min(n, kRampSamples);
    float levelStep[kOperators];
    for (int k = 0; k < kOperators; ++k)
        levelStep[k] = (target[k] - st.level[k]) / kRampSamples;
    const float feedbackStep = (feedbackTarget - st.feedback) / kRampSamples;

    int dest[kOperators] = {0, 0, 0, 0};
    for (int k = 1; k < kOperators; ++k)
        dest[k] = std::clamp(intRow(kDestRow[k]), 0, k);

    const float dcCoefficient = dsp::onePoleCoefficient(kDcHz, 1.0 / T);
    const int outputs = Generator::outputChannels(channelCount);
    double phase[kOperators];
    float level[kOperators];
    for (int k = 0; k < kOperators; ++k)
    {
        phase[k] = st.phase[k];
        level[k] = st.level[k];
    }
    float feedback = st.feedback, prev0 = st.previousOut[0], prev1 = st.previousOut[1], dc = st.dc;

    for (int i = 0; i < n; ++i)
    {
        if (i < ramp)
        {
            for (int k = 0; k < kOperators; ++k)
                level[k] += levelStep[k];
            feedback += feedbackStep;
        }
        // Inputs: index 0 the output, 1..3 the phase inputs of operators 1..3.
        float input[kOperators] = {0.0f, 0.0f, 0.0f, 0.0f};
        float sum = 0.0f;
        for (int k = kOperators - 1; k >= 0; --k)
        {
            double p = phase[k] + input[k];
            if (k == kOperators - 1)
                p += (prev0 + prev1) * feedback / (std::fabs(level[3]) + 1.0e-6f);
            float value;
            if (waves != nullptr)
                value = level[k] * kTableScale * tableWave(*waves, length, waveIndex[k], p);
            else
                value = level[k] * polyWave(p, shape[k]);
            if (k == kOperators - 1)
            {
                prev1 = prev0;
                prev0 = value;
            }
            if (k == 0 || dest[k] == 0)
                sum += value;
            else
                input[dest[k] - 1] += value;
        }
        for (int k = 0; k < kOperators; ++k)
        {
            phase[k] += inc[k];
            phase[k] -= std::floor(phase[k]);
        }
        dc += dcCoefficient * (sum - dc);
        const float out = sum - dc;
        for (int ch = 0; ch < outputs; ++ch)
            channels[ch][i] += out;
    }
    for (int k = 0; k < kOperators; ++k)
    {
        st.phase[k] = phase[k];
        st.level[k] = ramp == kRampSamples ? target[k] : level[k];
    }
    st.feedback = ramp == kRampSamples ? feedbackTarget : feedback;
    st.previousOut[0] = std::isfinite(prev0) ? prev0 : 0.0f;
    st.previousOut[1] = std::isfinite(prev1) ? prev1 : 0.0f;
    st.dc = dsp::flushTiny(std::isfinite(dc) ? dc : 0.0f);
}

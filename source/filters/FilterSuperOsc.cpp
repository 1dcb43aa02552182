/*
 * Adds a stack of detuned saws, each with a matching sub square, to the channels that
 * Generator::outputChannels reports. The module holds state shared by all its voices: ratios,
 * rewritten from a fixed table when Oscillators or Detune is set, and phaseOffset, rewritten at
 * the end of each render; render reads both as relaxed atomics. init sets mixGain to −1, so the
 * first render seeds random phases and sub bits and snaps the gains. Later renders glide the gains
 * over 64 samples and carry a three-sample correction pipeline (now, next, later) across blocks.
 */
#include "filters/FilterSuperOsc.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/DspHelpers.h"

namespace
{
// "Detune", "Mix" and "Sub" are squared before use; routings aimed at "Mix" and "Sub" multiply
// them, those aimed at "Tune" and "Detune" add.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSuperOsc"),
    paramInteger("Oscillators", 1, 4, 7),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramSquaredPercent("Detune", 0.25),
    paramSquaredPercent("Mix", 0.5, Param::kModDestSpecial),
    paramSquaredPercent("Sub", 0, Param::kModDestSpecial),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterSuperOsc::kOscillators, "Oscillators"},
                                                    {FilterSuperOsc::kTune, "Tune"},
                                                    {FilterSuperOsc::kDetune, "Detune"},
                                                    {FilterSuperOsc::kMix, "Mix"},
                                                    {FilterSuperOsc::kSub, "Sub"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kTable, FilterSuperOsc::kTune);
constexpr int kDetuneSlot = filterSlotOf(kTable, FilterSuperOsc::kDetune);
constexpr int kMixSlot = filterSlotOf(kTable, FilterSuperOsc::kMix);
constexpr int kSubSlot = filterSlotOf(kTable, FilterSuperOsc::kSub);

// Ratios between neighbouring saws per saw count (2..7), chosen so that the stack beats unevenly.
constexpr float kRatios[6][6] = {
    {1, 1, 1, 1, 1, 1},
    {0.9935f, 1.0065426f, 1, 1, 1, 1},
    {0.9923f, 1.01f, 0.9977819f, 1, 1, 1},
    {0.9923f, 1.011f, 0.9941f, 1.0017203f, 1, 1},
    {0.9923f, 1.011f, 1, 0.9941f, 1.0037038f, 1},
    {1, 0.9923f, 1.011f, 1, 0.9941f, 1.0037038f},
};

// Gains move by 1/64 of their change per sample: a full render block takes them to their targets.
constexpr int kGainSteps = 64;

struct SuperState
{
    VoiceInfo* voice;
    float samplePeriod;
    float mixGain; // -1 before the first render
    float subGain;
    uint32_t bits;  // one flip-flop per saw: the sub squares
    // The wrap corrections due one and two samples after the block's last sample.
    float nextCorrection;
    float laterCorrection;
    float phase[FilterSuperOsc::kMaxSaws]; // -0.5 .. 0.5
};

float randomPhase()
{
    return dsp::randomUnipolar() - 0.5f;
}
} // namespace

FilterSuperOsc::FilterSuperOsc(Module* parent) : Filter(parent)
{
    for (auto& r : ratios)
        r.store(1.0f, std::memory_order_relaxed);
    // The shared phase offset starts random; each render overwrites it.
    phaseOffset.store(randomPhase(), std::memory_order_relaxed);
    initFilterParams(kTable);
    // Binding the rows wrote "Oscillators"; a new module still starts with every ratio at 1.
    for (auto& r : ratios)
        r.store(1.0f, std::memory_order_relaxed);
}

void FilterSuperOsc::setParameter(int index, ParamValue& value)
{
    Filter::setParameter(index, value);
    // Either change reselects the ratio row for the current saw count.
    if (index == kOscillators || index == kDetune)
        chooseRatios();
}

void FilterSuperOsc::chooseRatios()
{
    const int n = std::clamp(getInt(kOscillators), 1, kMaxSaws);
    // Counts 1 and 2 both use the first row, which is all 1; 3 saws use row 1 (0.9935, 1.0065426),
    // and 7 saws use row 5.
    const float* row = kRatios[std::max(n - 2, 0)];
    // One ratio per neighbouring pair; render reads ratios[k − 1] for saw k.
    for (int k = 0; k < kMaxSaws - 1; ++k)
        ratios[k].store(row[k], std::memory_order_relaxed);
}

void FilterSuperOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    SuperState& st = state->state<SuperState>();
    st.voice = voice;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    // A negative gain marks that no render has happened yet; render then seeds the phases and
    // gains.
    st.mixGain = -1.0f;
    if (voice != nullptr)
        voice->getPitch(true);
}

// N saws spread evenly in pitch around f = 32.703197 x 2^(6 "Tune" + m + pitch) Hz: neighbours lie a
// factor beta^2 apart (beta = 1 - 0.0561258 h^2, h the detune), the stack's top saw at f / beta^(N-1).
// Each saw's jump is spread over three samples by a quadratic residual, and the sub square of that saw
// flips with it.
void FilterSuperOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    SuperState& st = state->state<SuperState>();
    const float tuneMod = Generator::finite(state->params[kTuneSlot]);
    const float detuneMod = Generator::finite(state->params[kDetuneSlot]);
    const float mixSlot = Generator::finite(state->params[kMixSlot], 1.0e6f);
    const float subSlot = Generator::finite(state->params[kSubSlot], 1.0e6f);
    resetParamBlock(state);
    if (isBypassed() || n <= 0)
        return;

    const int saws = std::clamp(intRow(kOscillators), 1, kMaxSaws);
    const float pitch = st.voice != nullptr ? Generator::pitchOf(st.voice->getPitch(true)) : 0.0f;
    // Frequency in cycles per sample; with Tune 0.5, no modulation and pitch 0 it is 32.703197 ×
    // 2^3, about 261.6 Hz, times the sample period.
    const double f = Generator::kLowC * std::exp2(6.0 * realRow(kTune) + tuneMod + pitch) * st.samplePeriod;
    const double h = std::clamp(realRow(kDetune) + detuneMod, 0.0, 1.0);
    // h = 1 gives beta ≈ 0.94387, about 2^(−1/12), so beta² puts neighbours roughly two semitones
    // apart; h = 0.5 gives 0.98597.
    const double beta = 1.0 - 0.0561258 * h * h;
    float inc[kMaxSaws];
    // The top saw is f / beta^(N−1), capped at 0.3501 cycles per sample, and each lower saw is
    // beta² times its neighbour times that pair's ratio; with ratios of 1 and N = 3 the saws run
    // at f / beta², f and f·beta².
    inc[0] = static_cast<float>(std::min(f / std::pow(beta, saws - 1), 0.3501));
    float incSum = inc[0];
    for (int k = 1; k < saws; ++k)
    {
        inc[k] = static_cast<float>(beta * beta) * inc[k - 1] * ratios[k - 1].load(std::memory_order_relaxed);
        incSum += inc[k];
    }
    const float mixTarget = Generator::squaredLevel(realRow(kMix) * mixSlot);
    const float subTarget = Generator::squaredLevel(realRow(kSub) * subSlot);

    if (st.mixGain < 0.0f)
    {
        st.mixGain = mixTarget;
        st.subGain = subTarget;
        for (int k = 1; k < kMaxSaws; ++k)
            st.phase[k] = randomPhase();
        // Without detune, saw 0 takes its own random phase; with detune it sits phaseOffset ahead
        // of saw 1, wrapped into −0.5..0.5.
        if (h == 0.0)
            st.phase[0] = randomPhase();
        else
        {
            const float p = st.phase[1] + 1.5f + phaseOffset.load(std::memory_order_relaxed);
            st.phase[0] = p - std::floor(p) - 0.5f;
        }
        st.bits = dsp::randomNext();
    }

    const uint32_t mask = (1u << saws) - 1u;
    // Each saw's square contributes +0.25 when its bit is set and −0.25 when clear: 3 saws with
    // bits 101 give −0.75 + 1.0 = 0.25.
    float subSum = -0.25f * static_cast<float>(saws) + 0.5f * static_cast<float>(__builtin_popcount(st.bits & mask));
    const float offset = -1.5f * incSum;
    // The gains move by 1/64 of the gap on each of the first min(n, 64) samples. A block of 64 or
    // more then snaps to the target, dropping any rounding; a shorter block leaves the gain
    // part-way, and the next block steps on from there.
    const float mixStep = (mixTarget - st.mixGain) / kGainSteps;
    const float subStep = (subTarget - st.subGain) / kGainSteps;
    float gMix = st.mixGain, gSub = st.subGain;
    float now = 0.0f, next = st.nextCorrection, later = st.laterCorrection;
    uint32_t bits = st.bits;
    float phase[kMaxSaws];
    for (int k = 0; k < saws; ++k)
        phase[k] = st.phase[k];
    const int outputs = Generator::outputChannels(channelCount);
    const int gliding = std::min(n, kGainSteps);

    for (int i = 0; i < n; ++i)
    {
        // The correction pipeline shifts by one sample: what was due next is now due, and later
        // becomes next.
        now = next;
        next = later;
        later = 0.0f;
        float sum = offset;
        for (int k = 0; k < saws; ++k)
        {
            float p = phase[k] + inc[k];
            if (p >= 0.5f)
            {
                // On a wrap the saw drops by 1 and its square flips by 0.5. step is the size of
                // that combined jump, gMix for the saw and ∓0.5 gSub for the square, and it is
                // added back spread over three samples.
                bits ^= 1u << k;
                const bool set = (bits >> k & 1u) != 0;
                const float step = set ? gMix - 0.5f * gSub : gMix + 0.5f * gSub;
                // d is the fraction of this sample's increment that lies past the wrap. The
                // residual (d² − d)·step / 4 is zero at either end and −step/16 at d = 0.5; it is
                // taken from now and given to later, so the three samples together receive (2 −
                // d)·step.
                const float d = std::clamp((p - 0.5f) / inc[k], 0.0f, 1.0f);
                const float residual = (d * d - d) * step * 0.25f;
                now += step - residual;
                next += (1.0f - d) * step;
                later += residual;
                p -= 1.0f;
                subSum += set ? 0.5f : -0.5f;
            }
            phase[k] = p;
            sum += p;
        }
        // The sample combines the sub squares, the correction due now and the saws' phases, each
        // with its current gain; the offset is already inside sum.
        const float out = subSum * gSub + now + sum * gMix;
        for (int ch = 0; ch < outputs; ++ch)
            channels[ch][i] += out;
        if (i < gliding)
        {
            gMix += mixStep;
            gSub += subStep;
        }
    }
    if (gliding == kGainSteps)
    {
        gMix = mixTarget;
        gSub = subTarget;
    }
    st.mixGain = gMix;
    st.subGain = gSub;
    st.nextCorrection = next;
    st.laterCorrection = later;
    st.bits = bits;
    for (int k = 0; k < saws; ++k)
        st.phase[k] = phase[k];
    phaseOffset.store(phase[0] - phase[1], std::memory_order_relaxed);
}

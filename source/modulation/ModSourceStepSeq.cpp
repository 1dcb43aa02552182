/*
 * Turns the step sequencer's rows into a looping shape for the per-voice segment player: each step
 * becomes one flat segment of time 1 holding its level, and the loop covers every step. Speed is
 * steps per beat, so the cycle of `steps` units spans steps × beats-per-step beats.
 */
#include "modulation/ModSourceStepSeq.h"

#include "audio/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
// "Rate" is stored 0..1 and read logarithmically from 1/8 to 32 beats per step (e^(5.545177 v) / 8, a
// musical ratio). "Sequence" holds semitones; a step's level is in octaves (value / 12).
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceStepSeq"),
    paramFrequency("Rate", "beats", 0.125, 0.25, 32),
    paramInteger("Steps", 1, 16, ModSourceStepSeq::kMaxSteps),
    paramRealArray("Sequence", nullptr, -12, 0, 12, ModSourceStepSeq::kMaxSteps, Param::kDisplayLinear2),
    paramSwitch("Retrigger", 1),
    paramEnd()};

static_assert(rowsMatch(kTable, ModSource::kFirstRow, {{ModSourceStepSeq::kRate, "Rate"},
                                                       {ModSourceStepSeq::kSteps, "Steps"},
                                                       {ModSourceStepSeq::kSequence, "Sequence"},
                                                       {ModSourceStepSeq::kRetrigger, "Retrigger"}}),
              "the row constants must name the rows in table order");

static_assert(ModSourceStepSeq::kMaxSteps <= kMaxModSegments, "every step is a segment of the shape");
} // namespace

ModSourceStepSeq::ModSourceStepSeq(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

void ModSourceStepSeq::buildShape(ModShape& out) const
{
    // The clamp keeps points[steps] inside the shape, which the static_assert on kMaxSteps
    // guarantees.
    const int steps = std::clamp(getInt(kSteps), 1, kMaxSteps);
    const int stored = getCount(kSequence);
    for (int k = 0; k < steps; ++k)
    {
        // Steps beyond the stored sequence read 0 semitones.
        const double semitones = k < stored ? getReal(kSequence, k) : 0.0;
        // Curve 0 makes the segment hold its start level. For example, 7 semitones gives level
        // 7/12 ≈ 0.583.
        out.points[k] = {static_cast<float>(std::clamp(semitones, -12.0, 12.0) / 12.0), 1.0f, 0.0f};
    }
    // The closing point repeats step 0's level, so the last segment's target matches where the
    // loop returns.
    out.points[steps] = {out.points[0].level, 0.0f, 0.0f};
    out.numSegments = steps;
    out.loopStart = 0;
    out.loopEnd = steps;
    out.loopFromCurrent = false;
    out.endsAtSilentSustain = false;
    out.randomAmount = 0;
    out.tempoSync = true;
    // v = 0 gives 1/8 beat, v = 0.5 gives e^2.77/8 ≈ 2 beats, and v = 1 gives about 32 beats per
    // step.
    const double beatsPerStep = std::exp(5.545177 * std::clamp(getReal(kRate), 0.0, 1.0)) / 8.0;
    out.speed = 1.0 / dsp::musicalRatio(beatsPerStep); // steps per beat
    out.cycleLength = steps;
    out.retrigger = getInt(kRetrigger) != 0;
    out.startPhase = 0;
}

#include "modulation/ModSourceADSR.h"

#include "audio/DspHelpers.h"

#include <algorithm>

namespace
{
// The times are stored 0..1 and read logarithmically (about 10 ms .. 16 s; dsp::envelopeTime); the
// curves are percent of bend toward either end (dsp::envelopeCurve). "Sustain" is a cubic level
// shown in dB, 0 dB at the top.
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceADSR"),
    paramTime("Attack", "s", 0.01, 0, 16),
    paramReal("Attack Curve", "%", -100, 0, 100),
    paramTime("Hold", "s", 0.01, 0, 16),
    paramTime("Decay", "s", 0.01, 0.5, 16),
    paramReal("Decay Curve", "%", -100, 50, 100),
    paramVolume("Sustain", 0),
    paramTime("Release", "s", 0.01, 0.25, 16),
    paramEnd()};

static_assert(rowsMatch(kTable, ModSource::kFirstRow, {{ModSourceADSR::kAttack, "Attack"},
                                                       {ModSourceADSR::kAttackCurve, "Attack Curve"},
                                                       {ModSourceADSR::kHold, "Hold"},
                                                       {ModSourceADSR::kDecay, "Decay"},
                                                       {ModSourceADSR::kDecayCurve, "Decay Curve"},
                                                       {ModSourceADSR::kSustain, "Sustain"},
                                                       {ModSourceADSR::kRelease, "Release"}}),
              "the row constants must name the rows in table order");

// The release falls steeply at first and reaches silence after twice the "Release" time.
constexpr float kReleaseCurve = -11.0f;
constexpr double kReleaseStretch = 2.0;
// The sustain segment only loops on itself; its length matters for nothing but the loop's pace.
constexpr float kSustainLoopSeconds = 1.0f;

enum Segment
{
    Attack = 0,
    Hold,
    Decay,
    Sustain,
    Release,
    NumSegments
};

double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}
} // namespace

ModSourceADSR::ModSourceADSR(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

void ModSourceADSR::buildShape(ModShape& out) const
{
    // Levels 0 -> 1 (attack), 1 -> 1 (hold), 1 -> S (decay), S -> S (sustain, the loop), S -> 0
    // (release), with S = "Sustain"^3.
    const double s = unit(getReal(kSustain));
    const float sustain = static_cast<float>(s * s * s);
    ModShape::Point* p = out.points;
    p[Attack] = {0.0f, static_cast<float>(dsp::envelopeTime(unit(getReal(kAttack)))),
                 dsp::envelopeCurve(getReal(kAttackCurve) / 100.0)};
    p[Hold] = {1.0f, static_cast<float>(dsp::envelopeTime(unit(getReal(kHold)))), 0.0f};
    p[Decay] = {1.0f, static_cast<float>(dsp::envelopeTime(unit(getReal(kDecay)))),
                dsp::envelopeCurve(getReal(kDecayCurve) / 100.0)};
    p[Sustain] = {sustain, kSustainLoopSeconds, 0.0f};
    p[Release] = {sustain, static_cast<float>(kReleaseStretch * dsp::envelopeTime(unit(getReal(kRelease)))),
                  kReleaseCurve};
    p[NumSegments] = {0.0f, 0.0f, 0.0f};
    out.numSegments = NumSegments;
    out.loopStart = Sustain;
    out.loopEnd = Release;
    out.loopFromCurrent = true;
    out.endsAtSilentSustain = sustain <= 0.0f;
    out.speed = 1.0;
    out.cycleLength = 1.0;
    out.retrigger = true;
    out.tempoSync = false;
    out.timeInput[Attack] = kInputAttack;
    out.timeInput[Hold] = kInputHold;
    out.timeInput[Decay] = kInputDecay;
    out.timeInput[Release] = kInputRelease;
    // The sustain input moves the level the decay falls to.
    out.levelInput[Sustain] = kInputSustain;
}

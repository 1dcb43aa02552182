#include "modulation/ModSourceCustom.h"

#include "audio/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
// Segment times are seconds or beats ("Sync"); levels -1..1; curves are bends -1..1 read like the
// envelope's curves (dsp::envelopeCurve).
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceCustom"),
    paramChoice("Sync", "sec|beats", 0),
    paramRealArray("Curve", nullptr, -1, 0, 1, ModSourceCustom::kCurveElements, Param::kDisplayCurve),
    paramEnd()};

static_assert(rowsMatch(kTable, ModSource::kFirstRow, {{ModSourceCustom::kSync, "Sync"},
                                                       {ModSourceCustom::kCurve, "Curve"}}),
              "the row constants must name the rows in table order");

static_assert(ModSourceCustom::kMaxSegments <= kMaxModSegments, "every segment fits the shape");
static_assert(ModSourceCustom::kInputPoints <= kModInputPoints, "inputs reach only the first points");

// The longest segment a curve may ask for; longer ones would only ever hold.
constexpr double kMaxSegmentTime = 1.0e6;

// A whole number from an element that may hold anything finite.
int wholeNumber(double v, int low, int high)
{
    return static_cast<int>(std::lround(std::clamp(v, static_cast<double>(low), static_cast<double>(high))));
}
} // namespace

ModSourceCustom::ModSourceCustom(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

void ModSourceCustom::buildShape(ModShape& out) const
{
    const int stored = getCount(kCurve);
    auto element = [&](int i) { return i < stored ? getReal(kCurve, i) : 0.0; };
    const int count = wholeNumber(element(0), 0, kMaxSegments);
    const int loopStart = wholeNumber(element(1), -1, kMaxSegments + 1);
    const int loopEnd = wholeNumber(element(2), -1, kMaxSegments + 1);
    for (int k = 0; k < count; ++k)
    {
        const int at = kCurveHeader + 3 * k;
        double time = element(at + 1);
        // A time of 0 or less is an instant step to the next level.
        time = std::clamp(std::isfinite(time) ? time : 0.0, 0.0, kMaxSegmentTime);
        out.points[k] = {static_cast<float>(std::clamp(element(at), -1.0, 1.0)), static_cast<float>(time),
                         dsp::envelopeCurve(element(at + 2))};
    }
    out.numSegments = count;
    out.loopStart = loopStart;
    out.loopEnd = loopEnd;
    // The last segment moves back to the loop start when the loop covers it, else it holds its level.
    const float last = count > 0 ? out.points[count - 1].level : 0.0f;
    out.points[count] = {out.hasLoop() && loopEnd == count ? out.points[loopStart].level : last, 0.0f, 0.0f};
    out.loopFromCurrent = loopStart >= 0 && loopStart < loopEnd && loopEnd < count;
    out.endsAtSilentSustain = false;
    out.randomAmount = 0;
    out.tempoSync = getInt(kSync) != 0;
    out.speed = 1.0;
    double total = 0;
    for (int k = 0; k < count; ++k)
        total += out.points[k].time;
    out.cycleLength = total > 0 ? total : 1.0;
    out.retrigger = true;
    out.startPhase = 0;
    for (int n = 0; n < kInputPoints; ++n)
    {
        out.levelInput[n] = static_cast<uint8_t>(2 * (n + 1));
        out.timeInput[n] = static_cast<uint8_t>(2 * (n + 1) + 1);
    }
}

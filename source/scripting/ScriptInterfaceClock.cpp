// The script clock: the host's tempo and position in script terms (microseconds, ticks of 1/960 beat).

#include "scripting/ScriptInterface.h"

#include "scripting/Variable.h"

#include <algorithm>
#include <cmath>

// Converts the host tempo to beats per second and, when it changes, rescales every pending delay
// by old over new beats per second, so queued waits keep their length in beats; for example, going
// from 120 to 240 BPM takes a delay of 1000 to 500. A tempo of zero or less leaves beatsPerSecond
// and the queue as they were.
void ScriptInterface::updateSync()
{
    double newBeatsPerSecond = context->tempo / 60.0;
    if (newBeatsPerSecond > 0 && newBeatsPerSecond != beatsPerSecond)
    {
        double ratio = beatsPerSecond / newBeatsPerSecond;
        // Each delay is rounded to the nearest integer by adding 0.5 before the cast.
        for (ScriptEvent* e = delayedList; e != nullptr; e = e->nextDelayed)
            e->delay = static_cast<int32_t>(ratio * e->delay + 0.5);
        beatsPerSecond = newBeatsPerSecond;
    }
    // q is the length of a quarter note in microseconds: one minute in microseconds divided by the
    // tempo, so 120 BPM gives 500000, and the other durations are fractions of it (333333 for a
    // quarter triplet, 250000 for an eighth).
    const double q = ScriptUnits::kMicrosecondsPerMinute / context->tempo;
    var(BuiltinVariables::kDurationQuarter) = static_cast<int32_t>(q);
    var(BuiltinVariables::kDurationQuarterTriplet) = static_cast<int32_t>(q * 2.0 / 3.0);
    var(BuiltinVariables::kDurationEighth) = static_cast<int32_t>(q / 2.0);
    var(BuiltinVariables::kDurationEighthTriplet) = static_cast<int32_t>(q / 3.0);
    var(BuiltinVariables::kDurationSixteenth) = static_cast<int32_t>(q / 4.0);
    var(BuiltinVariables::kDurationSixteenthTriplet) = static_cast<int32_t>(q / 6.0);
    // beatsPerBar counts quarter notes, so 6/8 gives 6*4/8 = 3 and 4/4 gives 4; a zero denominator
    // keeps the previous value, which also keeps the bar duration below meaningful (2000000 for
    // 4/4 at 120 BPM).
    if (context->timeSigDenominator > 0)
        beatsPerBar = context->timeSigNumerator * 4.0 / context->timeSigDenominator;
    var(BuiltinVariables::kDurationBar) = static_cast<int32_t>(beatsPerBar * q);
    var(BuiltinVariables::kSignatureNum) = context->timeSigNumerator;
    var(BuiltinVariables::kSignatureDenom) = context->timeSigDenominator;
    int32_t playing = context->playing ? 1 : 0;
    // The listener callback fires only on a change of transport state, with the signal type set to
    // 1 on start and 0 on stop.
    if (playing != var(BuiltinVariables::kTransportRunning))
    {
        var(BuiltinVariables::kTransportRunning) = playing;
        var(BuiltinVariables::kSignalType) = playing;
        dispatchSimple(CB_LISTENER, 0, 0);
    }
}

double ScriptInterface::secondsPerSample() const
{
    // A sample rate of zero or less yields 0, so uptime reads 0 rather than dividing by zero.
    return context->sampleRate > 0 ? 1.0 / context->sampleRate : 0.0;
}

double ScriptInterface::nowBeats() const
{
    return context->renderBeats();
}

// Positions add up sample by sample in doubles; a tick is taken as reached when the position is within
// a millionth of it, so that rounding noise never reports the tick before.
constexpr double kTickTolerance = 1e-6;

int32_t ScriptInterface::BAR_POS_PPQ() const
{
    // fmod keeps the sign of its first argument, so a position before the bar start comes out
    // negative and is wrapped: with 4 beats per bar, -1 becomes 3, which is 2880 ticks.
    double r = std::fmod(nowBeats() - context->barStartBeats, beatsPerBar);
    if (r < 0)
        r += beatsPerBar;
    return static_cast<int32_t>(r * ScriptUnits::kTicksPerBeat + kTickTolerance);
}

int32_t ScriptInterface::DISTANCE_BAR_START() const
{
    // The same wrapped remainder in beats as BAR_POS_PPQ, scaled by the quarter duration that
    // updateSync last stored, so the result is in microseconds since the bar start.
    double r = std::fmod(nowBeats() - context->barStartBeats, beatsPerBar);
    if (r < 0)
        r += beatsPerBar;
    return static_cast<int32_t>(r * static_cast<double>(variables[BuiltinVariables::kDurationQuarter].intAt(0)));
}

double ScriptInterface::song_pos_beats() const
{
    return nowBeats();
}

double ScriptInterface::uptime_sec() const
{
    return secondsPerSample() * static_cast<double>(context->renderSample());
}

int32_t ScriptInterface::ksp_timer() const
{
    // Microseconds since the last reset_ksp_timer, measured on the rendered sample count and
    // truncated to 32 bits.
    return static_cast<int32_t>(static_cast<int64_t>(uptime_sec() * ScriptUnits::kMicrosecondsPerSecond) - timerStart);
}

void ScriptInterface::reset_ksp_timer()
{
    timerStart = static_cast<int64_t>(uptime_sec() * ScriptUnits::kMicrosecondsPerSecond);
}

int32_t ScriptInterface::usToTicks(int32_t us) const
{
    // Ticks are microseconds times ticks per beat per microsecond times the current beats per
    // second.
    return static_cast<int32_t>(us * (ScriptUnits::kTicksPerBeat / ScriptUnits::kMicrosecondsPerSecond) * beatsPerSecond);
}

int32_t ScriptInterface::ticksToUs(int32_t ticks) const
{
    // The value is clamped before the cast because a slow tempo or a large tick count can go
    // beyond the int32 range, where the conversion would be undefined.
    double us = ticks * (ScriptUnits::kMicrosecondsPerSecond / ScriptUnits::kTicksPerBeat) / beatsPerSecond;
    return static_cast<int32_t>(std::clamp(us, -2147483648.0, 2147483647.0));
}

void ScriptInterface::set_bar_start(int32_t ticks)
{
    // The bar start is kept in beats, and the flag tells the context to use it instead of its own
    // bar start.
    context->scriptBarStartBeats = ticks / ScriptUnits::kTicksPerBeat;
    context->hasScriptBarStart = true;
}

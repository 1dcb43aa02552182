#include "modulation/ModSrc.h"

#include "audio/DspHelpers.h"
#include "state/Context.h"
#include "modulation/ModSource.h"

#include <algorithm>
#include <cmath>

namespace
{
// An input that stretches a segment's time is limited here: e^(7.45228 x 4) is a factor of about 10^13
// either way, which already holds a segment for ever or makes it instant.
constexpr float kMaxTimeInput = 4.0f;
// The rate input scales the speed by 10^x; limited to four decades either way.
constexpr float kMaxRateInput = 4.0f;
constexpr double kLn10 = 2.302585092994046;

float bounded(float x, float limit)
{
    // NaN fails both comparisons and lands on the lower limit: finite whatever comes in.
    return x > -limit ? (x < limit ? x : limit) : -limit;
}

// Time of a segment whose time input g is non-zero: e^(7.45228 g) times the time, where times below
// 10 ms are first lifted onto the envelope time law's lower end so that a short segment can be
// stretched, and results below 10 ms fall to 0 towards 9.3 ms.
double stretchedTime(double d, float g)
{
    const double base = d < 0.01 ? 0.7 * d + 0.0093 : d;
    double stretched = std::exp(7.45228 * static_cast<double>(bounded(g, kMaxTimeInput))) * base;
    if (stretched < 0.01)
        stretched = stretched < 0.0093 ? 0.0 : (stretched - 0.0093) * 14.2857;
    return stretched;
}

double positiveModulo(double x, double m)
{
    if (!(m > 0) || !std::isfinite(x))
        return 0.0;
    double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}
} // namespace

int ModSrc::numSegments() const
{
    return std::clamp(shape().numSegments, 0, kMaxModSegments);
}

bool ModSrc::hasReleaseStage() const
{
    return source != nullptr && shape().hasReleaseStage();
}

float* ModSrc::slot(int p)
{
    if (p == 0)
        return &output;
    if (p >= 1 && p <= kModSourceInputs)
        return &inputs[p - 1];
    return nullptr;
}

float ModSrc::inputValue(int slotIndex) const
{
    if (slotIndex >= 1 && slotIndex <= kModSourceInputs)
        return inputs[slotIndex - 1];
    return 0.0f;
}

float ModSrc::levelOf(int point) const
{
    const ModShape& s = shape();
    point = std::clamp(point, 0, kMaxModSegments);
    float level = s.points[point].level;
    if (point < kModInputPoints && s.levelInput[point] != kNoModInput)
        level += inputValue(s.levelInput[point]);
    return bounded(level, kMaxModSourceValue);
}

double ModSrc::segmentTime(int i) const
{
    const float t = shape().points[std::clamp(i, 0, kMaxModSegments)].time;
    return t > 0 ? static_cast<double>(t) : 0.0;
}

void ModSrc::preInit(const ModSource* src)
{
    source = src;
    ended = false;
    step = 0;
    value = output = 0;
    startLevel = targetLevel = 0;
    scale = curveRate = 0;
    time = duration = 0;
    std::fill(std::begin(inputs), std::end(inputs), 0.0f);
    if (source != nullptr)
    {
        changeCount = source->getChangeCount();
        tempoSync = shape().tempoSync;
    }
}

void ModSrc::holdLastTarget()
{
    ended = true;
    startLevel = targetLevel;
    value = targetLevel;
    scale = 0;
    curveRate = 0;
    time = 0;
    duration = 1;
}

void ModSrc::start(const Context* context, dsp::Random& random)
{
    if (source == nullptr)
        return;
    const ModShape& s = shape();
    const int n = numSegments();
    if (n == 0)
    {
        // Nothing to play: the source holds the level it would end on.
        targetLevel = levelOf(0);
        holdLastTarget();
        output = value;
        return;
    }
    int k = 0;
    double t = 0;
    if (!s.retrigger || s.startPhase != 0)
    {
        const double cycle = s.cycleLength > 0 ? s.cycleLength : 1.0;
        // Input 2 scales the start phase per voice (a routing of "Random" spreads the voices).
        if (s.startPhase != 0)
            t = positiveModulo((static_cast<double>(inputValue(2)) + 1.0) * s.startPhase, 1.0) * cycle;
        // A source that does not retrigger runs on the engine's clock, so every voice is in the same
        // place whenever it starts.
        if (!s.retrigger && context != nullptr)
            t += s.tempoSync ? s.speed * context->songPositionBeats
                             : static_cast<double>(context->sampleCounter) / context->sampleRate * s.speed;
        t = positiveModulo(t, cycle);
        while (k < n - 1 && t >= segmentTime(k))
        {
            t -= segmentTime(k);
            ++k;
        }
    }
    targetLevel = levelOf(k);
    setStep(k, false, random);
    if (!ended)
    {
        time = std::min(t, duration);
        value = segmentValue();
    }
    output = value;
}

void ModSrc::setStep(int i, bool fromCurrent, dsp::Random& random)
{
    const ModShape& s = shape();
    const int n = numSegments();
    if (i >= n)
    {
        // Past the last segment. A loop that covers the end never gets here (it wraps first).
        if (s.hasLoop() && !s.hasReleaseStage() && s.loopStart < n)
            i = s.loopStart;
        else
        {
            targetLevel = levelOf(n);
            holdLastTarget();
            return;
        }
    }
    i = std::max(i, 0);
    step = i;
    startLevel = fromCurrent ? value : targetLevel;
    double d = segmentTime(i);
    if (i < kModInputPoints && s.timeInput[i] != kNoModInput)
    {
        const float g = inputValue(s.timeInput[i]);
        if (g != 0)
            d = stretchedTime(d, g);
    }
    const float c = s.points[i].curve;
    float target = levelOf(i + 1);
    if (s.randomAmount != 0)
    {
        const float drawn = 1.0f - 2.0f * s.randomAmount * random.unipolar();
        if (c != 0)
        {
            target = drawn;
            startLevel = value;
        }
        else
        {
            startLevel = drawn;
        }
    }
    else if (s.endsAtSilentSustain && i == s.loopStart && startLevel == 0)
    {
        targetLevel = 0;
        holdLastTarget();
        return;
    }
    targetLevel = target;
    duration = d;
    if (c != 0 && d > 0)
    {
        // e^x - 1 taken the same way here and in segmentValue, so a segment ends exactly on its target.
        scale = (target - startLevel) / (std::exp(c) - 1.0f);
        curveRate = static_cast<float>(c / d);
    }
    else
    {
        scale = 0;
        curveRate = 0;
    }
}

void ModSrc::advance(dsp::Random& random)
{
    const ModShape& s = shape();
    const int next = step + 1;
    if (s.hasLoop() && next == s.loopEnd)
    {
        if (s.loopFromCurrent)
        {
            setStep(s.loopStart, true, random);
        }
        else
        {
            // The value jumps back to the loop start's level.
            targetLevel = levelOf(s.loopStart);
            setStep(s.loopStart, false, random);
        }
        return;
    }
    setStep(next, false, random);
}

void ModSrc::refresh(const Context* context, dsp::Random& random)
{
    changeCount = source->getChangeCount();
    tempoSync = shape().tempoSync;
    const ModShape& s = shape();
    if (ended || (s.hasReleaseStage() && step >= s.loopEnd))
    {
        // A voice in its release keeps releasing (starting over would hold it in the loop for good):
        // the current segment is entered again from where it is, with the new settings.
        if (!ended)
        {
            time = 0;
            setStep(step, true, random);
        }
        return;
    }
    // Otherwise the new settings start the source again.
    const int keepInUse = inputsInUse;
    preInit(source);
    inputsInUse = keepInUse;
    start(context, random);
}

void ModSrc::update(double seconds, double beats, const Context* context, dsp::Random& random)
{
    if (source == nullptr)
        return;
    if (source->getChangeCount() != changeCount)
        refresh(context, random);
    if (!ended)
    {
        const ModShape& s = shape();
        double speed = s.speed;
        if (inputs[0] != 0)
            speed *= std::exp(kLn10 * static_cast<double>(bounded(inputs[0], kMaxRateInput)));
        const double elapsed = (tempoSync ? beats : seconds) * speed;
        if (elapsed > 0) // also false for NaN
            time += elapsed;
        int guard = 0;
        while (time >= duration && !ended)
        {
            time -= duration;
            advance(random);
            if (++guard >= kMaxModStepsPerUpdate)
            {
                // A rate far beyond anything audible, or a loop of instant segments: stay in the
                // current segment.
                time = duration > 0 ? std::fmod(time, duration) : 0.0;
                break;
            }
        }
        if (!ended)
            value = segmentValue();
    }
    output = value;
    const int clear = std::clamp(inputsInUse, 0, kModSourceInputs);
    for (int k = 0; k < clear; ++k)
        inputs[k] = 0.0f;
}

void ModSrc::enterRelease(dsp::Random& random)
{
    if (source == nullptr || ended || !hasReleaseStage() || step >= shape().loopEnd)
        return;
    time = 0;
    setStep(shape().loopEnd, true, random);
}

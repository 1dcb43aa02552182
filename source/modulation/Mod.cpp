#include "modulation/Mod.h"

#include "audio/DspHelpers.h"
#include "state/RenderServices.h"
#include "modulation/ModConfig.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSrc.h"

#include <algorithm>
#include <cmath>

namespace
{
// Added while smoothing so that a held value that decays toward 0 never becomes denormal.
constexpr float kSmoothingGuard = 0.00000001f;
// Smoothing times from this many seconds on hold the note-on value for good.
constexpr double kFrozenSmoothing = 5.0;
// Routing amounts are Depth^2 (0..1); a pitch bend range may scale them further.
constexpr float kMaxAmount = 16.0f;

float bounded(float x, float limit)
{
    return x > -limit ? (x < limit ? x : limit) : -limit;
}

// Smoothing time of the "Smooth" row: e^(6.909 v - 4.605) seconds (0.01 .. 10 s) above v = 0.01, a
// practically instant v below; halved. The returned rate is the fraction of the distance covered per
// sample, so that an update of n samples moves n times as far (updates run once per sub-block, of
// any length up to the render block).
float smoothingRate(double v, float sampleRate)
{
    double s = v > 0.01 ? std::exp(6.909 * v - 4.605) : std::max(v, 0.0) + 1e-8;
    s *= 0.5;
    if (s >= kFrozenSmoothing)
        return 0.0f;
    return static_cast<float>(std::min(1.0 / (s * std::max(sampleRate, 1.0f)), 1.0));
}
} // namespace

bool Mod::init(ModRouting& r, float* destination, bool multiplying, bool pitchBendScaled, const ModSourceValues& v)
{
    routing = &r;
    dest = destination;
    multiply = multiplying;
    services = v.services;
    sourceIndex = -1;
    live = nullptr;
    kind = Live::Fixed;
    fixed = 0;
    // Curve lookup: i = value * scale + offset, for unipolar sources over the whole table, for key and
    // glide as key numbers, for the others from -1 to 1.
    curveScale = 63.5f;
    curveOffset = 63.5001f;

    const int source = r.getInt(ModRouting::kSource);
    float start = 0; // the value the instance starts from
    switch (source)
    {
    case Constant:
        fixed = 1.0f;
        curveScale = 127.0f;
        curveOffset = 0.001f;
        break;
    case Random:
        fixed = v.random != nullptr ? v.random->bipolar() : 0.0f;
        break;
    case RandomPositive:
        fixed = v.random != nullptr ? v.random->unipolar() : 0.0f;
        curveScale = 127.0f;
        curveOffset = 0.001f;
        break;
    case PitchBend:
    case Aftertouch:
    case MidiCC:
        controller = static_cast<int16_t>(source == PitchBend ? 128 : source == Aftertouch ? 129
                                                                : std::clamp(r.getInt(ModRouting::kCC), 1, 127));
        kind = r.getInt(ModRouting::kUseMidiChannel) != 0 ? Live::ChannelController : Live::Controller;
        channel = static_cast<int8_t>(v.channel & 15);
        if (services == nullptr)
            kind = Live::Fixed;
        if (source != PitchBend)
        {
            curveScale = 127.0f;
            curveOffset = 0.001f;
        }
        break;
    case Key:
        fixed = v.keyPitch;
        curveScale = 12.0f;
        curveOffset = 60.001f;
        break;
    case Glide:
        // The glide runs from the previous note's pitch to this note's, at the routing's smoothing.
        fixed = v.keyPitch;
        curveScale = 12.0f;
        curveOffset = 60.001f;
        break;
    case Velocity:
        fixed = v.velocity;
        curveScale = 127.0f;
        curveOffset = 0.001f;
        break;
    case ReleaseTimer:
        live = v.releaseTimer;
        curveScale = 127.0f;
        curveOffset = 0.001f;
        break;
    case EventParam0:
    case EventParam1:
    case EventParam2:
    case EventParam3:
        live = v.eventParams != nullptr ? v.eventParams + (source - EventParam0) : nullptr;
        break;
    case ReleaseVel:
        live = v.releaseVelocity;
        break;
    case VelInZone:
        fixed = v.velInZone;
        break;
    case ZoneParam1:
    case ZoneParam2:
        live = v.zoneParams != nullptr ? v.zoneParams + (source - ZoneParam1) : nullptr;
        break;
    default:
    {
        // "Mod n": the voice's n-th source state; none beyond the sources the voice has.
        if (source < Mod1 || source >= Mod1 + std::min(v.numSources, kMaxVoiceModSources) || v.sources == nullptr)
            return false;
        const int index = source - Mod1;
        sourceIndex = index;
        live = &v.sources[index].output;
        break;
    }
    }
    if (live != nullptr)
        kind = Live::Pointer;
    start = liveValue();
    if (source == Glide)
        start = bounded(v.keyPitch + v.glideOffset, kMaxModSourceValue);
    value = start;

    float a = bounded(static_cast<float>(r.getAmount()), 1.0f);
    if (pitchBendScaled && source == PitchBend && services != nullptr)
        a = bounded(a * static_cast<float>(services->getPitchBendRangeOctaves()), kMaxAmount);
    amount = a;
    // A falling factor (a > 0) runs from 1 - a up to 1; a rising one starts at 1.
    multiplyOffset = a > 0 ? 1.0f - a : 1.0f;
    smoothRate = smoothingRate(r.getReal(ModRouting::kSmooth), v.sampleRate);

    curve = nullptr;
    curveLast = 0;
    if (r.getInt(ModRouting::kCurveActive) != 0)
    {
        const ParamValue& table = r.getParameterValues()[ModRouting::kCurve];
        if (table.data != nullptr && table.count > 0)
        {
            curve = static_cast<const double*>(table.data);
            curveLast = std::min(table.count, ModRouting::kCurvePoints) - 1;
        }
    }
    return true;
}

float Mod::liveValue() const
{
    float x = fixed;
    switch (kind)
    {
    case Live::Fixed:
        break;
    case Live::Pointer:
        x = *live;
        break;
    case Live::Controller:
        x = static_cast<float>(services->getControllerValue(controller));
        break;
    case Live::ChannelController:
        x = static_cast<float>(services->getControllerValue(controller, channel));
        break;
    }
    return bounded(x, kMaxModSourceValue);
}

void Mod::apply(int n)
{
    // A routing without smoothing follows at once, also in the update of no time at note-on.
    const float coefficient = smoothRate >= 1.0f ? 1.0f : std::min(static_cast<float>(n) * smoothRate, 1.0f);
    value += (liveValue() - value + kSmoothingGuard) * coefficient;
    float v = value;
    if (curve != nullptr)
    {
        const float position = std::floor(v * curveScale + curveOffset);
        const int i = position > 0.0f ? (position < static_cast<float>(curveLast) ? static_cast<int>(position) : curveLast) : 0;
        v = bounded(static_cast<float>(curve[i]), kMaxModSourceValue);
    }
    const float m = v * amount;
    const float slot = multiply ? *dest * (m + multiplyOffset) : *dest + m;
    *dest = bounded(slot, kMaxModSlotValue);
}

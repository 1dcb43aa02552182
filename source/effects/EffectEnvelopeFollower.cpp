#include "effects/EffectEnvelopeFollower.h"

#include "effects/EffectBus.h"
#include "effects/StereoPair.h"

#include "state/Context.h"
#include "state/RenderServices.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rows (v normalized): "Mode" maps the level e: "Lin" e / threshold, "Log" 1 - ln e / ln threshold (0 at
// the threshold, 1 at full scale), "Gate" 1 above the threshold, else 0; "Thresh" the level v^3;
// "Attack", "Release": smoothing times 0.01 e^(9.21034 v) s; "Output CC": the instrument controller
// that also receives the value (0: none).
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectEnvelopeFollower"),
    paramChoice("Mode", "Lin|Log|Gate", 0),
    paramVolume("Thresh", 0.5),
    paramTime("Attack", "s", 0.01, 0.25, 100),
    paramTime("Release", "s", 0.01, 0.25, 100),
    paramInteger("Output CC", 0, 0, 127, "-"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectEnvelopeFollower::kMode, "Mode"},
                                 {EffectEnvelopeFollower::kThresh, "Thresh"},
                                 {EffectEnvelopeFollower::kAttack, "Attack"},
                                 {EffectEnvelopeFollower::kRelease, "Release"},
                                 {EffectEnvelopeFollower::kOutputCC, "Output CC"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectEnvelopeFollower::EffectEnvelopeFollower(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectEnvelopeFollower::parameterTable()
{
    return kTable;
}

void EffectEnvelopeFollower::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context != nullptr)
        sampleRate = context->sampleRate;
    value = 0.0f;
    dirty.store(false, std::memory_order_relaxed);
    retarget();
}

void EffectEnvelopeFollower::retarget()
{
    using StereoPair::row;
    mode = StereoPair::choice(this, kMode, kGate);
    const double t = row(this, kThresh);
    threshold = std::max(t * t * t, kMinThreshold);
    thresholdInverse = 1.0 / threshold;
    logScale = -1.0 / std::log(std::min(threshold, kMaxLogThreshold));
    attackTime = 0.01 * std::exp(9.21034 * row(this, kAttack));
    releaseTime = 0.01 * std::exp(9.21034 * row(this, kRelease));
}

// The value goes to the bus for its modulators and, when set, to the instrument's controller.
void EffectEnvelopeFollower::publish()
{
    if (ownerBus != nullptr)
        ownerBus->envelopeFollowerValue = value;
    const int cc = getInt(kOutputCC);
    if (cc > 0 && cc < 128 && services != nullptr)
        services->setControllerValue(cc, value, static_cast<int>(value * 127.999f));
}

// Audio thread. The audio passes unchanged.
void EffectEnvelopeFollower::renderAudio(Bus* bus, int n)
{
    if (dirty.exchange(false, std::memory_order_relaxed))
        retarget();

    float e = 0.0f;
    const bool input = bus->activeMask != 0;
    if (input)
    {
        for (int c = 0; c < bus->numChannels; ++c)
            if ((bus->activeMask & (1u << c)) != 0)
                e = std::max(e, VectorMath::peakLevel(bus->channels[c], n));
    }
    else if (value <= kIdleValue)
    {
        if (value != 0.0f)
        {
            value = 0.0f;
            publish();
        }
        return;
    }

    double target;
    switch (mode)
    {
    case kLog:
        target = std::max(std::log(std::max(static_cast<double>(e), 1e-30)) * logScale + 1.0, 0.00000001);
        break;
    case kGate:
        target = e > threshold ? 1.0 : 0.0;
        break;
    default:
        target = e * thresholdInverse;
        break;
    }
    target = std::min(target, 1.0);
    const double time = target > value ? attackTime : releaseTime;
    const double block = context != nullptr ? context->renderBlockSize : Bus::kBlockSamples;
    const double step = n / std::max(sampleRate * time, block);
    value = static_cast<float>(value + (target - value) * std::min(step, 1.0));
    publish();

    if (!input)
    {
        // Keep the bus awake while the value decays.
        std::fill(bus->channels[0], bus->channels[0] + n, 0.0f);
        bus->activeMask |= 1u;
    }
}

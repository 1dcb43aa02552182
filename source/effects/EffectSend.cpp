/*
 * Routes two channels of the effect's bus into another bus chosen by "Output", scaled by a
 * smoothed "Send Level", and can clear the sources afterwards. renderAudio resolves the
 * destination through the render services on every block. It skips the block when that destination
 * is missing, is the bus being rendered, or is the owner bus's input. Otherwise it ramps the
 * stored gain towards the new target and adds into, or overwrites, each destination channel
 * depending on whether that channel already holds audio.
 */
#include "effects/EffectSend.h"

#include "audio/Bus.h"
#include "audio/DspHelpers.h"
#include "state/Context.h"
#include "state/RenderServices.h"
#include "effects/EffectBus.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectSend"),
    paramOutput("Output"),
    paramVolume("Send Level", dsp::kUnityVolume, 12.04),
    paramInteger("Source Chan L", 1, 1, 8),
    paramInteger("Source Chan R", 1, 2, 8),
    paramSwitch("Mute Source"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectSend::kOutput, "Output"},
                                 {EffectSend::kSendLevel, "Send Level"},
                                 {EffectSend::kSourceChanL, "Source Chan L"},
                                 {EffectSend::kSourceChanR, "Source Chan R"},
                                 {EffectSend::kMuteSource, "Mute Source"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectSend::EffectSend(Module* parent) : Effect(parent, Silence::Stops)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectSend::parameterTable()
{
    return kTable;
}

float EffectSend::sendGain() const
{
    return dsp::volumeGain(modulatedReal(kSendLevel));
}

bool EffectSend::canRender() const
{
    // renderAudio dereferences both services and context without further checks, so rendering
    // needs both.
    return services != nullptr && context != nullptr;
}

// Any channel may be a source; silence on all of them lets the next audio start at the target gain.
bool EffectSend::hasInput(const Bus* bus) const
{
    return bus->activeMask != 0;
}

void EffectSend::renderAudio(Bus* bus, int n)
{
    float target = sendGain();
    int output = getInt(kOutput);
    int offset = 0;
    // Negative outputs are looked up as effect buses first; the target gain travels with each
    // request.
    Bus* dest = output < 0 ? services->getBus(output, target) : nullptr;
    if (dest == nullptr)
    {
        // An instrument output, or a bus that does not exist: the instrument's main output then.
        dest = services->getBus(output < 0 ? 0 : output, target);
        // Instrument outputs are written at the block's render offset within the destination,
        // while an effect bus found above is written from its start.
        offset = context->renderOffset;
    }
    // Never into the bus it sits in (during a bypass crossfade `bus` is the scratch copy).
    if (dest == nullptr || dest == bus || (ownerBus != nullptr && dest == ownerBus->getInput()))
    {
        skipBlock();
        return;
    }

    // On the first block the gain starts at its target, so a send does not ramp up from zero.
    if (isFirstRender())
        gain = target;
    // The gain rule of Bus::mix, for the two channels this send writes.
    if (gain + target != 0.0f)
    {
        float step = 0.0f;
        const float start = Bus::glideGain(gain, target, n, step);
        // Rows count channels from 1; clamping to 1..8 and subtracting one gives bit indices 0..7,
        // so a value of 9 maps to index 7.
        const int sources[2] = {std::clamp(getInt(kSourceChanL), 1, 8) - 1, std::clamp(getInt(kSourceChanR), 1, 8) - 1};
        for (int out = 0; out < 2 && out < dest->numChannels; ++out)
        {
            const int source = sources[out];
            const uint32_t sourceBit = 1u << source;
            if (source >= bus->numChannels || (bus->activeMask & sourceBit) == 0)
                continue;
            const uint32_t outBit = 1u << out;
            // An inactive destination channel holds no valid samples, so it is overwritten and
            // then marked active instead of being added to.
            if ((dest->activeMask & outBit) != 0)
            {
                VectorMath::mix(dest->channels[out] + offset, bus->channels[source], n, start, step);
            }
            else
            {
                VectorMath::copy(dest->channels[out] + offset, bus->channels[source], n, start, step);
                dest->activeMask |= outBit;
            }
        }
    }

    if (getInt(kMuteSource) != 0)
    {
        // Muting also happens when the gain was zero, but not when the block was skipped above. If
        // both rows name the same channel, the second pass finds its bit already cleared and does
        // nothing.
        for (int chan : {getInt(kSourceChanL), getInt(kSourceChanR)})
        {
            const int source = std::clamp(chan, 1, 8) - 1;
            const uint32_t bit = 1u << source;
            if (source < bus->numChannels && (bus->activeMask & bit) != 0)
            {
                VectorMath::clear(bus->channels[source], n);
                bus->activeMask &= ~bit;
            }
        }
    }
}

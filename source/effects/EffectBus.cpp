/*
 * Runs one effect bus per render block. renderAudio wakes the bus when its input, or for a keyed
 * bus the sidechain partner, holds audio, and derives the transport flags from the bar start. It
 * then renders each effect's modulators and the effect, taking effects that are bypassed or fading
 * through a crossfaded copy, updates the level display, mixes the input into the bus chosen by
 * "Output" and clears it. Nothing renders until initAudio has supplied a context. Each block that
 * runs the chain first marks the bus asleep, and only leftover audio or a meter level clears that
 * mark.
 */
#include "effects/EffectBus.h"

#include <cstring>

#include "audio/DspHelpers.h"
#include "state/Context.h"
#include "state/RenderServices.h"
#include "effects/Effect.h"
#include "effects/EffectMod.h"

#include <algorithm>
#include <cmath>

namespace
{
// Row 1 follows the module name row; the static_assert below ties kName to kEffects to this order.
constexpr Param kEffectBusTable[] = {
    paramModuleName("EffectBus"),
    paramString("Name"),
    paramVolume("Volume", dsp::kUnityVolume, 12.04),
    paramOutput("Output"),
    paramModuleList("Effects", Param::kNeedsLock),
    paramEnd(),
};

static_assert(rowsMatch(kEffectBusTable, 1, {{EffectBus::kName, "Name"},
                                             {EffectBus::kVolume, "Volume"},
                                             {EffectBus::kOutput, "Output"},
                                             {EffectBus::kEffects, "Effects"}}),
              "the row constants must name the rows in table order");

// Sample positions the level display reads from each active channel.
constexpr int kMeterPositions[] = {1, 2, 4, 8, 16, 32};

// Beats between two bar starts.
double barLength(const Context& context)
{
    // A 6/8 signature gives 4 * 6 / 8 = 3 beats; a zero denominator falls back to 4 beats.
    return context.timeSigDenominator > 0
               ? 4.0 * context.timeSigNumerator / static_cast<double>(context.timeSigDenominator)
               : 4.0;
}
} // namespace

EffectBus::EffectBus(Module* parent) : Module(parent)
{
    initParams(kEffectBusTable, nullptr, true);
}

EffectBus::~EffectBus()
{
    // Empties the list from its last entry, deleting whatever each insertDelete call hands back,
    // until the size reaches zero.
    if (ModuleList* effects = getModuleList(kEffects))
        while (effects->size() > 0)
            delete effects->insertDelete(effects->size() - 1, nullptr);
}

bool EffectBus::acceptsChild(int index, const Module* child) const
{
    // Only the "Effects" row takes children, and only objects that are Effects.
    return index == kEffects && dynamic_cast<const Effect*>(child) != nullptr;
}

Effect* EffectBus::getEffect(int index) const
{
    return static_cast<Effect*>(getChild(kEffects, index));
}

float EffectBus::volumeGain() const
{
    return dsp::volumeGain(getReal(kVolume));
}

void EffectBus::initAudio(Context* newContext)
{
    // A null argument keeps the previous context, so the render state is reset against it.
    if (newContext != nullptr)
        context = newContext;
    services = context != nullptr ? context->services : nullptr;
    input.clear(Bus::kBlockSamples);
    sleeping = true;
    outputGain = volumeGain();
    lastBarStart = -1;
    silentCount = kInitialSilentCount;
    transportFlags = 0;
    prevModValue = 0;
    envelopeFollowerValue = 0;
    meterValue = 0;
    for (float& v : channelMeter)
        v = 0;
    if (context == nullptr)
        return;
    // At 48 kHz this is 30 / 48000 = 0.000625 per sample, so a full bypass fade takes 1600
    // samples.
    crossfadeStep = kCrossfadesPerSecond / context->sampleRate;
    for (int i = 0; i < getNumEffects(); ++i)
        if (Effect* effect = getEffect(i))
            initEffectAndMods(effect);
}

void EffectBus::setParameter(int index, ParamValue& value)
{
    // The incoming module is read from value before the base call stores it.
    Module* incoming = index == kEffects && value.data != nullptr ? *static_cast<Module**>(value.data) : nullptr;
    Module::setParameter(index, value);
    auto* effect = dynamic_cast<Effect*>(incoming);
    if (effect == nullptr)
        return;
    auto* owner = dynamic_cast<RenderServices*>(getParent());
    // The convolution reverb works on whole render blocks: the engine renders in fixed blocks from
    // then on.
    if (owner != nullptr && std::strcmp(effect->getTypeName(), "EffectConvolution") == 0)
        owner->setNeedsFixedBlocks();
    // Without a context the effect waits for the next initAudio.
    if (context != nullptr)
        initEffectAndMods(effect);
}

void EffectBus::initEffectAndMods(Effect* effect)
{
    if (effect == nullptr)
        return;
    // The gain starts at its end state, so initialising never begins with a fade.
    effect->crossfadeGain = effect->isBypassed() ? 0.0f : 1.0f;
    effect->initAudio(context);
    for (int i = 0; i < effect->getNumModulators(); ++i)
        if (EffectMod* mod = effect->getModulator(i))
            mod->initAudio(context);
}

Bus* EffectBus::getSidechainPartner() const
{
    if (services == nullptr)
        return nullptr;
    // outputNumber is -(index + 1), so bus 0 (outputNumber -1) asks for FX bus 1; without one, the
    // instrument's main output is the partner and its gain is discarded.
    if (EffectBus* next = services->getFXBus(-outputNumber))
        return next->getInput();
    float unused = 1.0f;
    return services->getBus(0, unused);
}

bool EffectBus::partnerHasAudio(const Bus* partner, int n) const
{
    if (partner->activeMask == 0)
        return false;
    // A bus with its own memory counts as active from its mask alone, with no scan.
    if (partner->ownsMemory())
        return true;
    // The instrument's main output (the last bus's partner) is a host output whose channels are always
    // marked active: it counts as active only while something in this stretch is not silent, so that a
    // keyed bus can still fall asleep.
    const int offset = context->renderOffset;
    // Host buffers are indexed from the render offset, so only this block's stretch is scanned.
    for (int c = 0; c < partner->numChannels; ++c)
        if ((partner->activeMask & (1u << c)) != 0 && partner->channels[c] != nullptr)
            for (int i = offset; i < offset + n; ++i)
                if (partner->channels[c][i] != 0.0f)
                    return true;
    return false;
}

Bus* EffectBus::destination(float& gain, int& offset) const
{
    offset = 0;
    if (services == nullptr)
        return nullptr;
    int output = getInt(kOutput);
    // Negative outputs name other buses, which are mixed at offset 0; instrument outputs are mixed
    // at the render offset.
    if (output < 0)
    {
        if (Bus* bus = services->getBus(output, gain))
            return bus;
        // A bus that does not exist: the instrument's main output.
        output = 0;
    }
    offset = context->renderOffset;
    return services->getBus(output, gain);
}

void EffectBus::renderAudio(int n)
{
    if (context == nullptr)
        return;
    n = std::min(n, Bus::kBlockSamples);
    if (n <= 0)
        return;

    prevModValue = 0.0f;
    int flags = 0;
    bool wokeNow = false;

    // An awake bus with silent input still runs its chain, so effect tails ring out.
    bool active = input.activeMask != 0;
    if (!active && sidechainUsers > 0)
    {
        // Audio at the sidechain partner runs the chain over our own silent channels.
        Bus* partner = getSidechainPartner();
        if (partner != nullptr && partner != &input && partnerHasAudio(partner, n))
        {
            // For a stereo input this is 0b11; the chain then runs over the input's cleared,
            // silent channels.
            uint32_t channels = (1u << input.numChannels) - 1u;
            input.activeMask = partner->activeMask & channels;
            active = input.activeMask != 0;
        }
    }

    if (active)
    {
        if (sleeping)
        {
            sleeping = false;
            wokeNow = true;
        }
        if (silentCount > static_cast<int64_t>(context->sampleRate))
            flags |= kRestart;
        silentCount = 0;
    }
    else
    {
        // Capped so that counting silence for a long time can never overflow.
        silentCount = std::min<int64_t>(silentCount + n, INT64_MAX / 2);
        if (sleeping)
            return;
    }

    // Asleep unless the chain leaves audio behind (or the level display holds a value).
    sleeping = true;
    double barStart = context->effectiveBarStart();
    double moved = barStart - lastBarStart;
    // The first block compares against -1; a bar start of 0 moves by 1, which is not a bar length,
    // so kJump is set.
    if (moved != 0.0)
    {
        // In 4/4 a move of exactly 4 beats is the normal advance; a move of 2 beats sets kJump.
        if (std::fabs(moved - barLength(*context)) > 0.001)
            flags |= kJump;
        lastBarStart = barStart;
    }
    transportFlags = flags;

    const int numEffects = getNumEffects();
    // A bus that just woke snaps each effect to its end state instead of finishing an old fade.
    if (wokeNow)
        for (int i = 0; i < numEffects; ++i)
            if (Effect* effect = getEffect(i))
                effect->crossfadeGain = effect->isBypassed() ? 0.0f : 1.0f;

    for (int i = 0; i < numEffects; ++i)
    {
        Effect* effect = getEffect(i);
        if (effect == nullptr)
            continue;
        // Modulators render before their effect, with this block's flags.
        if (effect->hasModulators)
            for (int m = 0; m < effect->getNumModulators(); ++m)
                if (EffectMod* mod = effect->getModulator(m))
                    mod->renderAudio(&input, n, flags);
        // Fully active effects process in place; effects that are bypassed or fading go through
        // renderCrossfade, which returns at once for a faded-out one.
        if (!effect->isBypassed() && effect->crossfadeGain == 1.0f)
            effect->process(&input, n);
        else
            renderCrossfade(effect, n);
    }

    if (meterAttached)
        updateMeter(n);

    // A chain that leaves the input silent keeps the bus asleep, unless the meter has woken it,
    // and nothing is mixed.
    if (input.activeMask == 0)
        return;

    float target = volumeGain();
    int offset = 0;
    Bus* dest = destination(target, offset);
    // On waking, the output gain starts at the target instead of gliding from a stale value.
    if (wokeNow)
        outputGain = target;
    if (dest != nullptr && dest != &input)
        input.mix(dest, offset, n, outputGain, target);
    // Clearing leaves the input empty for the audio routed to it in the next block.
    input.clear(n);
    sleeping = false;
}

void EffectBus::renderCrossfade(Effect* effect, int n)
{
    const bool bypassed = effect->isBypassed();
    const float target = bypassed ? 0.0f : 1.0f;
    const float g0 = effect->crossfadeGain;
    float step = bypassed ? -crossfadeStep : crossfadeStep;
    float g1 = g0 + step * static_cast<float>(n);
    // With step 0.000625, n = 64 and g0 = 0.98 fading in, g1 = 1.02 is clamped to 1 and step
    // becomes 0.02 / 64 = 0.0003125.
    if (bypassed ? g1 <= 0.0f : g1 >= 1.0f)
    {
        // Land exactly on the end of the fade.
        g1 = target;
        step = (target - g0) / static_cast<float>(n);
    }
    // With both ends near zero the effect is not run at all.
    if (g0 + g1 < kSilentFadeSum)
    {
        effect->crossfadeGain = kFadedOutGain;
        return;
    }

    Bus& wet = context->mixBus;
    if (wet.activeMask != 0)
        wet.clear(Bus::kBlockSamples);
    for (int c = 0; c < input.numChannels; ++c)
        if ((input.activeMask & (1u << c)) != 0)
            VectorMath::copy(wet.channels[c], input.channels[c], n, g0, step);
    wet.activeMask = input.activeMask;

    effect->process(&wet, n);

    const int channels = std::min(wet.numChannels, input.numChannels);
    for (int c = 0; c < channels; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((wet.activeMask & bit) == 0)
            continue;
        float* out = input.channels[c];
        const float* processed = wet.channels[c];
        // A channel the effect newly activated, for example mono made stereo, mixes onto silence.
        if ((input.activeMask & bit) == 0)
        {
            VectorMath::clear(out, n);
            input.activeMask |= bit;
        }
        float g = g0;
        for (int i = 0; i < n; ++i)
        {
            // At g = 1 only the processed signal remains; at g = 0 only the dry one.
            out[i] = out[i] * (1.0f - g * g) + g * processed[i];
            g += step;
        }
    }
    wet.clear(n);
    // A fade that reaches zero stores kFadedOutGain, so the next block's end sum falls below
    // kSilentFadeSum and processing is skipped.
    effect->crossfadeGain = g1 <= 0.0f ? kFadedOutGain : g1;
}

void EffectBus::updateMeter(int n)
{
    // At 48 kHz with n = 64 this is 1 - 0.2 * 64 * 0.000625 = 0.992 per block.
    const float decay = 1.0f - 0.2f * static_cast<float>(n) * crossfadeStep;
    float displayed = 0.0f;
    for (int c = 0; c < input.numChannels && c < Bus::kMaxChannels; ++c)
    {
        float peak = 0.0f;
        if ((input.activeMask & (1u << c)) != 0)
            for (int position : kMeterPositions)
                if (position < n)
                    peak = std::max(peak, std::fabs(input.channels[c][position]));
        // The peak is scaled by the output gain; the offset keeps the decaying value out of the
        // denormal range.
        channelMeter[c] = std::max(channelMeter[c] * decay + dsp::kDenormalOffset, peak * outputGain);
        displayed = std::max(displayed, channelMeter[c]);
    }
    meterValue = displayed;
    // A control of one value shows the loudest channel; one of several values shows each channel.
    const int elements = meterElements();
    if (elements == 1)
        writeMeter(0, meterValue);
    else
        for (int c = 0; c < elements && c < input.numChannels && c < Bus::kMaxChannels; ++c)
            writeMeter(c, channelMeter[c]);
    if (meterValue > kMeterAwakeLevel)
        sleeping = false;
}

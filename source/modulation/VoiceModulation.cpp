#include "modulation/VoiceModulation.h"

#include "audio/DspHelpers.h"
#include "filters/Filter.h"
#include "filters/FilterState.h"
#include "state/Group.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"

#include <algorithm>

namespace
{
// The routing at position i of a module's routing list, or nullptr.
ModRouting* routingAt(const Module& owner, int row, int i)
{
    return dynamic_cast<ModRouting*>(owner.getChild(row, i));
}

// "Custom Dest": bits 0..7 the parameter (or input) index, bits 8..15 the target (a source or filter
// position from 1; 0 the voice itself), 0x40000 multiply, 0x80000 the target is a source.
struct CustomDest
{
    int parameter;
    int target;
    bool multiply;
    bool sourceInput;

    explicit CustomDest(int flags)
        : parameter(flags & 0xff), target((flags >> 8) & 0xff), multiply((flags & ModRouting::kCustomDestMultiply) != 0),
          sourceInput((flags & ModRouting::kCustomDestSourceInput) != 0)
    {
    }
};
} // namespace

bool VoiceModulation::add(ModRouting& routing, float* dest, bool multiply, bool pitchBendScaled)
{
    if (numMods >= kMaxVoiceMods || dest == nullptr)
        return false;
    if (!mods[numMods].init(routing, dest, multiply, pitchBendScaled, values))
        return false;
    ++numMods;
    return true;
}

void VoiceModulation::addSourceRouting(ModRouting& routing, int sourceIndex, int slotIndex, bool multiply)
{
    ModSrc& state = sources[sourceIndex];
    float* slot = state.slot(slotIndex);
    if (slot == nullptr || !add(routing, slot, multiply, false))
        return;
    state.inputsInUse = std::max(state.inputsInUse, slotIndex);
    // Applied once now, so that the source starts with its inputs in place.
    mods[numMods - 1].apply(0);
}

void VoiceModulation::begin(Group& group, const ModSourceValues& given, const VoiceModTargets& targets,
                            const Context* context)
{
    ampEnvelope = nullptr;
    numMods = 0;
    numSourceMods = 0;
    values = given;
    values.sources = sources;
    values.numSources = 0;

    // The group's first sources, each prepared from its module.
    numSources = 0;
    const int listed = std::min(group.getCount(Group::kModSources), kMaxVoiceModSources);
    for (int k = 0; k < listed; ++k)
    {
        auto* source = dynamic_cast<ModSource*>(group.getChild(Group::kModSources, k));
        if (source == nullptr)
            break;
        sources[k].preInit(source);
        sources[k].inputsInUse = 0;
        ++numSources;
    }
    values.numSources = numSources;

    // Routings of each source aimed at its own output ("Intensity").
    for (int k = 0; k < numSources; ++k)
        for (int i = 0; i < sources[k].source->getCount(ModSource::kModRoutings); ++i)
            if (ModRouting* r = routingAt(*sources[k].source, ModSource::kModRoutings, i))
                if (r->getInt(ModRouting::kDest) == 0)
                    addSourceRouting(*r, k, 0, r->isMultiplicative());

    // The group's routings aimed at an input of one of its sources.
    const int groupRoutings = group.getCount(Group::kModRoutings);
    for (int i = 0; i < groupRoutings; ++i)
    {
        ModRouting* r = routingAt(group, Group::kModRoutings, i);
        if (r == nullptr)
            continue;
        const CustomDest flags(r->getInt(ModRouting::kCustomDest));
        if (flags.sourceInput && flags.parameter < kModSourceSlots && flags.target >= 1 && flags.target <= numSources)
            addSourceRouting(*r, flags.target - 1, flags.parameter, flags.multiply);
    }

    // Routings of each source aimed at its inputs ("Rate", "Level 1", "Time 1" ... or its rows).
    for (int k = 0; k < numSources; ++k)
        for (int i = 0; i < sources[k].source->getCount(ModSource::kModRoutings); ++i)
            if (ModRouting* r = routingAt(*sources[k].source, ModSource::kModRoutings, i))
            {
                const int dest = r->getInt(ModRouting::kDest);
                if (dest > 0 && dest < kModSourceSlots)
                    addSourceRouting(*r, k, dest, r->isMultiplicative());
            }

    for (int k = 0; k < numSources; ++k)
        sources[k].start(context, *values.random);
    for (int k = numSources; k < kMaxVoiceModSources; ++k)
        sources[k].inputsInUse = 0;
    numSourceMods = numMods;

    // The group's routings aimed at the voice's own values.
    for (int i = 0; i < groupRoutings; ++i)
    {
        ModRouting* r = routingAt(group, Group::kModRoutings, i);
        if (r == nullptr)
            continue;
        const CustomDest flags(r->getInt(ModRouting::kCustomDest));
        if (flags.sourceInput || flags.target != 0)
            continue;
        int dest = r->getInt(ModRouting::kDest);
        if (dest == ModRouting::DestCustom)
            dest = flags.parameter - 1; // parameters 1..4 name the same four values
        float* slot = nullptr;
        switch (dest)
        {
        case ModRouting::DestVolume: slot = targets.amplitude; break;
        case ModRouting::DestPan: slot = targets.pan; break;
        case ModRouting::DestTune: slot = targets.pitch; break;
        case ModRouting::DestSampleStart: slot = targets.sampleStart; break;
        default: break;
        }
        if (!add(*r, slot, r->isMultiplicative(), dest == ModRouting::DestTune))
            continue;
        // A volume routing of a source that loops from its current value (an envelope) makes that
        // source the voice's amplitude envelope: its release and its end decide when the voice ends.
        const Mod& made = mods[numMods - 1];
        if (ampEnvelope == nullptr && r->getInt(ModRouting::kDest) == ModRouting::DestVolume && made.sourceIndex >= 0
            && sources[made.sourceIndex].source->getShape().loopFromCurrent)
            ampEnvelope = &sources[made.sourceIndex];
    }
}

void VoiceModulation::addOwnFilterRoutings(Filter& filter, FilterState& state, int numParams)
{
    const int limit = std::min(numParams, FilterState::kMaxParams);
    for (int i = 0; i < filter.getCount(Filter::kModRoutings); ++i)
    {
        ModRouting* r = routingAt(filter, Filter::kModRoutings, i);
        if (r == nullptr)
            continue;
        const int dest = r->getInt(ModRouting::kDest);
        if (dest >= 0 && dest < limit)
            add(*r, &state.params[dest], r->isMultiplicative(), false);
    }
}

void VoiceModulation::addGroupFilterRoutings(Group& group, FilterState* states, int numFilters)
{
    for (int i = 0; i < group.getCount(Group::kModRoutings); ++i)
    {
        ModRouting* r = routingAt(group, Group::kModRoutings, i);
        if (r == nullptr)
            continue;
        const CustomDest flags(r->getInt(ModRouting::kCustomDest));
        if (flags.sourceInput || flags.target < 1 || flags.target > numFilters)
            continue;
        const int filter = flags.target - 1;
        const int limit = std::min(group.getNumFilterModDests(filter), FilterState::kMaxParams);
        if (flags.parameter < limit)
            add(*r, &states[filter].params[flags.parameter], flags.multiply, false);
    }
}

void VoiceModulation::advanceSources(double seconds, double beats, const Context* context, dsp::Random& random)
{
    for (int k = 0; k < numSources; ++k)
        sources[k].update(seconds, beats, context, random);
}

void VoiceModulation::apply(int n, bool releasing, dsp::Random& random)
{
    if (!releasing)
    {
        for (int i = 0; i < numMods; ++i)
            mods[i].apply(n);
        return;
    }
    for (int i = 0; i < numSourceMods; ++i)
        mods[i].apply(n);
    for (int k = 0; k < numSources; ++k)
        sources[k].enterRelease(random);
    for (int i = numSourceMods; i < numMods; ++i)
        mods[i].apply(n);
}

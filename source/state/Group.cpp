/*
 * Runs a group of zones: a parameter table defines its rows, and setParameter keeps the derived
 * state (output gain, filter destination counts, condition services) in step with edits. initAudio
 * rebuilds the zone lookup and prepares every filter for the owning instrument's voice count,
 * reserving per-voice scratch memory before any voice plays. noteEvent tests the conditions, finds
 * the zones matching a note's key and velocity in this or an alternate mapping, and starts voices
 * from the instrument's pool, linking them into the group. renderSoundingVoices walks those linked
 * voices, rendering batches of voices that share a filter chain together, and mixes the group bus
 * into its output bus. The parent Instrument supplies the pool, condition values, buses and
 * observer.
 */
#include "state/Group.h"

#include "filters/Filter.h"
#include "modulation/Condition.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace
{
// Row 0 holds the type name; the module list rows hold child modules, and their positions are what
// Group's row constants index.
constexpr Param kGroupTable[] = {
    paramModuleName("Group"),
    paramString("Name"),
    paramSwitch("Active", 1),
    paramVolume("Volume", 0.5, 12.04),
    paramPan("Pan", 0.5),
    paramReal("Tune", "semi", -36, 0, 36, Param::kDisplayLinear2),
    paramReal("Tracking", "%", -200, 100, 200),
    paramOutput("Output"),
    paramInteger("Voice Group", 0, 0, 999, "-", Param::kDisplayVoiceGroup),
    paramInteger("Voices", 0, 0, 999, nullptr, Param::kDisplayCounter),
    paramChoice("Quality", "Eco|Mid|High|Lagrange|Hermite|Sinc 8|Vintage", 3),
    paramSwitch("Release Trigger"),
    paramReal("Release Timer", "s", 0, 0, 999, Param::kDisplayLinear2),
    paramPercent("Sample Start", 0),
    paramChoice("Loop Follows Start", "Off|On|Quantized|Quant+Phase", 0),
    paramInteger("Mapping Shift", -128, 0, 128),
    paramInteger("Alternate Mapping", 0, 0, 9999, "-"),
    paramSwitch("De-glitch Start"),
    paramModuleList("Conditions"),
    paramModuleList("ModSources"),
    paramModuleList("ModRoutings"),
    paramModuleList("Filters"),
    paramModuleList("Zones"),
    paramEnd(),
};

// Fails the build unless each row constant equals the position of the named row, counting from row
// 1.
static_assert(rowsMatch(kGroupTable, 1, {{Group::kName, "Name"},
                                         {Group::kActive, "Active"},
                                         {Group::kVolume, "Volume"},
                                         {Group::kPan, "Pan"},
                                         {Group::kTune, "Tune"},
                                         {Group::kTracking, "Tracking"},
                                         {Group::kOutput, "Output"},
                                         {Group::kVoiceGroup, "Voice Group"},
                                         {Group::kVoices, "Voices"},
                                         {Group::kQuality, "Quality"},
                                         {Group::kReleaseTrigger, "Release Trigger"},
                                         {Group::kReleaseTimer, "Release Timer"},
                                         {Group::kSampleStart, "Sample Start"},
                                         {Group::kLoopFollowsStart, "Loop Follows Start"},
                                         {Group::kMappingShift, "Mapping Shift"},
                                         {Group::kAlternateMapping, "Alternate Mapping"},
                                         {Group::kDeglitchStart, "De-glitch Start"},
                                         {Group::kConditions, "Conditions"},
                                         {Group::kModSources, "ModSources"},
                                         {Group::kModRoutings, "ModRoutings"},
                                         {Group::kFilters, "Filters"},
                                         {Group::kZones, "Zones"}}),
              "the row constants must name the rows in table order");
} // namespace

Group::Group(Module* parent) : Mapping(parent, kZones)
{
    initParams(kGroupTable, nullptr, true);
    updateGain();
}

Instrument* Group::instrument() const
{
    // Null when the parent is not an Instrument.
    return dynamic_cast<Instrument*>(getParent());
}

void Group::updateGain()
{
    double v = getReal(kVolume);
    // Volume 0.5 (within 0.001) gives exactly unity; elsewhere the gain is 8·v³, so 1.0 gives 8
    // and 0.25 gives 0.125. Stored atomically because the render path loads it.
    gain.store(std::fabs(v - 0.5) < 0.001 ? 1.0f : static_cast<float>(8.0 * v * v * v), std::memory_order_relaxed);
}

void Group::setParameter(int index, ParamValue& value)
{
    // The base class stores the value first, so the handling below sees the new contents.
    Mapping::setParameter(index, value);
    if (index == kVolume)
        updateGain();
    else if (index == kFilters)
    {
        // A filter written into the chain: the counts of destinations move from its position on, and
        // while audio runs it is initialised at once.
        const int position = value.index();
        // A negative position is clamped to 0, so every slot is recounted.
        updateNumFilterModDests(std::max(position, 0));
        // Initialised only with an audio context, a non-null module written and a position inside
        // the chain.
        if (getContext() != nullptr && value.data != nullptr && *static_cast<Module**>(value.data) != nullptr
            && position >= 0 && position < getCount(kFilters))
            initFilter(position);
    }
    else if (index == kConditions)
    {
        if (Instrument* owner = instrument())
        {
            // Every condition gets the instrument as its services before the instrument
            // recalculates; without an instrument nothing happens.
            for (int i = 0; i < getCount(kConditions); ++i)
                if (auto* condition = dynamic_cast<Condition*>(getChild(kConditions, i)))
                    condition->services = owner;
            owner->requestConditionRecalc();
        }
    }
}

void Group::recalcLookup(Context* newContext)
{
    // -1 means no previous gain, so the next render starts at the target.
    previousOutputGain = -1.0f;
    if (newContext != nullptr)
        setContext(newContext);
    if (isLookupDirty() || !hasLookup())
        zoneLookupRecalc();
}

void Group::initAudio(Context* newContext)
{
    recalcLookup(newContext);
    // All destination counts are refreshed before the filters are initialised.
    updateNumFilterModDests(0);
    for (int k = 0; k < getCount(kFilters); ++k)
        initFilter(k);
}

void Group::initFilter(int position)
{
    auto* filter = dynamic_cast<Filter*>(getChild(kFilters, position));
    Instrument* owner = instrument();
    if (filter == nullptr || getContext() == nullptr)
        return;
    // Each filter serves every voice once per instance of its type in the chain up to here.
    int sameType = 1;
    // Counts earlier filters of the same dynamic type. Example: chain A, B, A with 16 voices: the
    // second A counts 2 and is initialised for 32.
    for (int k = 0; k < position; ++k)
        if (Module* before = getChild(kFilters, k); before != nullptr && typeid(*before) == typeid(*filter))
            ++sameType;
    // Without an instrument the filter is initialised for zero voices.
    const int voices = owner != nullptr ? owner->getVoicePool().getNumVoices() : 0;
    filter->initAudio(getContext(), voices * sameType);
    reserveScratchMemory(*filter);
}

void Group::reserveScratchMemory(const Filter& filter)
{
    // Scratch memory is sized here, on the message thread while no voice plays (the instrument has
    // just stopped them all), never when a voice starts.
    const int bytes = filter.getRequiredMemoryBufferBytes();
    Instrument* owner = instrument();
    if (bytes > 0 && owner != nullptr)
        owner->getVoicePool().perVoiceExtraBuffer(bytes);
}

void Group::updateNumFilterModDests(int from)
{
    // Every slot from the start position up to kMaxFilters is reset, so slots past the end of the
    // chain read zero.
    for (int k = std::max(from, 0); k < kMaxFilters; ++k)
    {
        numFilterModDests[k] = 0;
        const Module* filter = k < getCount(kFilters) ? getChild(kFilters, k) : nullptr;
        if (filter == nullptr)
            continue;
        const Param* rows = filter->getParameterList();
        int count = 0;
        for (int row = 0; row < filter->getNumParameters(); ++row)
            if (rows[row].type == Param::Normalized || (rows[row].flags & Param::kModDest) != 0)
                ++count;
        numFilterModDests[k] = count;
    }
}

// Conditions form chains split at each condition whose next is Or; within a chain, And asks the
// next to be in range and AndNot out of range. The group plays when any chain matches in full, and
// always when there are none. Example: A (And), B (Or), C: if B fails, the search goes on at C.
bool Group::checkConditions() const
{
    const int n = getCount(kConditions);
    if (n == 0)
        return true;
    Instrument* owner = instrument();
    bool expectInRange = true;
    bool lastMatch = false;
    int i = 0;
    while (i < n)
    {
        auto* c = static_cast<const Condition*>(getChild(kConditions, i));
        // Without an instrument every condition sees the value 0.
        int value = owner != nullptr ? owner->conditionState(c->kind) : 0;
        bool inRange = c->rangeLow <= value && value <= c->rangeHigh;
        bool match = inRange == expectInRange;
        lastMatch = match;
        if (c->next == Condition::Or)
        {
            if (match)
                return true;
            expectInRange = true;
            ++i;
            continue;
        }
        if (!match)
        {
            // The rest of this chain cannot succeed: go on after its last condition (the one joined
            // by "Or" to what follows).
            int j = i;
            // Stops at the chain's Or-linked condition; with none, the remaining conditions are
            // the last chain and the result is false.
            while (j < n && static_cast<const Condition*>(getChild(kConditions, j))->next != Condition::Or)
                ++j;
            if (j >= n)
                return false;
            i = j + 1;
            expectInRange = true;
            lastMatch = false;
            continue;
        }
        expectInRange = c->next != Condition::AndNot;
        ++i;
    }
    return lastMatch;
}

void Group::noteEvent(ScriptEvent* event)
{
    Instrument* owner = instrument();
    const int shift = getInt(kMappingShift);
    // Example: shift 12 and note 60 look up key 48; the result stays within 0 to 127.
    const int lookupKey = shift == 0 ? event->note : std::clamp(event->note - shift, 0, 127);
    const bool releaseTrigger = getInt(kReleaseTrigger) != 0;
    // A release-trigger group starts voices only on release events; any other group uses a release
    // only to release its voices.
    if (releaseTrigger)
    {
        if (!event->released)
            return;
    }
    else if (event->released)
    {
        // Stolen voices keep fading out; only the voices still playing the event are released.
        for (Voice* voice = firstVoice; voice != nullptr; voice = voice->nextInGroup)
            if (voice->event == event && voice->state == Voice::Playing)
                voice->release();
        return;
    }
    if (!checkConditions() || !isActive())
        return;

    Mapping* source = this;
    // A sum of 1 or more plays the zones of the instrument's mapping at sum - 1 instead of this
    // group's own; a missing mapping starts nothing.
    int mapping = event->altMapping + getInt(kAlternateMapping);
    if (mapping >= 1)
    {
        source = owner != nullptr ? owner->getMapping(mapping - 1) : nullptr;
        if (source == nullptr)
            return;
        if (source->isLookupDirty() || !source->hasLookup())
            source->findZone(0, 0); // builds the lookup
    }
    else if (isLookupDirty() || !hasLookup())
    {
        findZone(0, 0);
    }
    const int velocity = event->value;
    const int groupIndex = owner != nullptr ? owner->indexOfGroup(this) : -1;
    for (Zone* zone = source->lookupEntry(lookupKey); zone != nullptr; zone = zone->next)
    {
        // Ends the walk at the first zone whose 256·lowKey + lowVel exceeds the event's 256·key +
        // velocity. Example: key 60 velocity 100 gives 15460, and a zone from key 61 velocity 0
        // gives 15616, so the walk stops there.
        if (velocity + 256 * lookupKey < zone->lowVel() + 256 * zone->lowKey())
            break;
        // Zones whose key or velocity range does not hold the event are passed over.
        if (zone->lowKey() > lookupKey || lookupKey > zone->highKey() || zone->lowVel() > velocity
            || velocity > zone->highVel())
            continue;
        if (owner != nullptr)
            owner->notifyZoneTriggered(groupIndex, source, zone, event);
        Voice* voice = owner != nullptr ? owner->getVoicePool().allocVoice(this, getInt(kVoiceGroup), event->note) : nullptr;
        // When no voice is allocated, later matching zones still get their try.
        if (voice == nullptr)
            continue;
        voice->noteOn(event, zone);
        if (InstrumentObserver* observer = owner->getObserver())
            observer->voiceStarted(groupIndex, *voice);
        // The top 16 bits count starts; the low 16 hold velocity + 256·note of the latest.
        // Example: note 60 velocity 100 stores 15460.
        uint32_t starts = (zone->triggerWord >> 16) + 1;
        zone->triggerWord = (starts << 16) | static_cast<uint32_t>((velocity + 256 * event->note) & 0xFFFF);
        ++startCount;
        bumpChangeCount();
    }
}

void Group::renderSoundingVoices(int offset, int count)
{
    Context* context = getContext();
    Instrument* owner = instrument();
    if (context == nullptr || owner == nullptr)
        return;
    Bus* groupBus = &context->mixBus;
    for (Voice* voice = firstVoice; voice != nullptr;)
    {
        // A voice whose filters render alone and that has a voice after it goes to the batch path,
        // which returns the first voice after the batch.
        if (voice->nextInGroup != nullptr && voice->filtersRenderAlone())
        {
            voice = renderSideBySide(voice, count, context, owner);
            continue;
        }
        // A freed voice keeps its link to the next voice of the group until it is reused.
        Voice* next = voice->nextInGroup;
        // next is read before render because voiceEnded hands the voice back to the pool.
        if (next != nullptr)
            next->prefetchForRender();
        if (!voice->render(&context->voiceBus, groupBus, count))
            voiceEnded(voice, owner);
        voice = next;
    }
    float target = gain.load(std::memory_order_relaxed);
    int output = getInt(kOutput);
    Bus* destination = owner->getBus(output, target);
    // A negative output with no bus falls back to bus 0, with the gain read afresh.
    if (destination == nullptr && output < 0)
    {
        target = gain.load(std::memory_order_relaxed);
        destination = owner->getBus(0, target);
    }
    if (previousOutputGain < 0)
        previousOutputGain = target;
    groupBus->mix(destination, offset, count, previousOutputGain, target);
    // The bus is cleared so the next group's voices start from silence.
    groupBus->clear(count);
}

void Group::voiceEnded(Voice* voice, Instrument* owner)
{
    if (InstrumentObserver* observer = owner->getObserver())
        observer->voiceFinished(owner->indexOfGroup(this), *voice);
    owner->getVoicePool().freeVoice(voice);
}

// The sources of the batch one after the other, then each filter of the chain for every voice still
// playing at once, then the mixing and the end test in list order: every voice sounds as if it had
// rendered alone, and the group bus sums them in the same order.
Voice* Group::renderSideBySide(Voice* first, int n, Context* context, Instrument* owner)
{
    constexpr int kBatch = Context::kVoiceBatch;
    Voice* batch[kBatch];
    int size = 0;
    Voice* after = first;
    // A freed voice keeps its link to the next voice of the group until it is reused, so the batch is
    // known before any of it renders.
    while (after != nullptr && size < kBatch && (size == 0 || (after->filtersRenderAlone() && after->sameChain(*first))))
    {
        batch[size++] = after;
        after = after->nextInGroup;
    }

    float* out[kBatch][Bus::kMaxChannels];
    int produced[kBatch] = {};
    bool playing[kBatch];
    int channelCounts[kBatch];
    FilterState* states[kBatch];
    float** channels[kBatch];
    int sounding[kBatch];
    int numSounding = 0;
    for (int i = 0; i < size; ++i)
    {
        if (i + 1 < size)
            batch[i + 1]->prefetchForRender();
        // Each voice renders its source into its own batch bus; only voices still playing go on to
        // the filters.
        playing[i] = batch[i]->renderSourceStage(context->batchBus(i), out[i], n, produced[i]);
        channelCounts[i] = batch[i]->renderChannels;
        if (playing[i])
            sounding[numSounding++] = i;
    }
    // Per stage, the filter owning the first voice's state k processes every sounding voice in one
    // call; the channel counts it returns are kept between 0 and kMaxChannels.
    for (int k = 0; k < first->numFilters && numSounding > 0; ++k)
    {
        int counts[kBatch];
        for (int j = 0; j < numSounding; ++j)
        {
            states[j] = &batch[sounding[j]]->filterStates[k];
            channels[j] = out[sounding[j]];
            counts[j] = channelCounts[sounding[j]];
        }
        first->filterStates[k].owner->renderVoices(states, channels, numSounding, n, counts);
        for (int j = 0; j < numSounding; ++j)
            channelCounts[sounding[j]] = std::clamp(counts[j], 0, Bus::kMaxChannels);
    }
    Bus* groupBus = &context->mixBus;
    for (int i = 0; i < size; ++i)
        if (!playing[i] || !batch[i]->finishRender(groupBus, out[i], channelCounts[i], produced[i], n))
            voiceEnded(batch[i], owner);
    // The first voice outside the batch, where the caller's walk resumes.
    return after;
}

bool Group::acceptsChild(int index, const Module* child) const
{
    switch (index)
    {
    case kConditions:
        return dynamic_cast<const Condition*>(child) != nullptr;
    case kModSources:
        return dynamic_cast<const ModSource*>(child) != nullptr;
    case kModRoutings:
        return dynamic_cast<const ModRouting*>(child) != nullptr;
    case kFilters:
        // A filter is refused once the chain holds kMaxFilters, keeping filter indices inside
        // numFilterModDests.
        return dynamic_cast<const Filter*>(child) != nullptr && getCount(kFilters) < kMaxFilters;
    case kZones:
        return dynamic_cast<const Zone*>(child) != nullptr;
    default:
        // The other rows, the plain parameters, take no children.
        return false;
    }
}

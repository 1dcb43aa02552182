/*
 * Holds an instrument's parameters and its child lists (groups, mappings, voice groups, effect
 * busses, wavetables, MIDI files, data files, scripts) and drives them for audio. Incoming MIDI is
 * checked against controller assignments first, and whatever they do not consume goes to the
 * script interface. Notes reach noteEvent, which moves the keyswitch, round-robin and random
 * condition state on and hands each note to every allowed group. initAudio stores the context and
 * prepares every child; until a context exists, condition recalculation waits and rendering does
 * nothing. renderVoices cuts each block at script event times and renders all groups slice by
 * slice, then renderEffects advances the parameter smoothing and renders the busses.
 */
#include "state/Instrument.h"

#include "audio/DspHelpers.h"
#include "audio/SamplePool.h"
#include "audio/Wavetable.h"
#include "effects/EffectBus.h"
#include "scripting/MidiFile.h"
#include "scripting/Script.h"
#include "scripting/BuiltinsSupport.h"
#include "modulation/Condition.h"
#include "state/AudioRenderLock.h"
#include "state/Context.h"
#include "state/DataFile.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Mapping.h"
#include "state/VoiceGroup.h"
#include "state/Zone.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Row order here fixes the row numbers: the module name takes row 0, so "Name" is row 1, and the
// static_assert below checks each Instrument constant against its row.
constexpr Param kInstrumentTable[] = {
    paramModuleName("Instrument"),
    paramString("Name"),
    paramInteger("Blob Number", 0, 1, 999, "None"),
    paramString("Blob Path"),
    paramVolume("Volume", dsp::kUnityVolume, 12.04),
    paramReal("Tune", "semi", -36, 0, 36, Param::kDisplayLinear2),
    paramInteger("Output", 1, 1, 999),
    paramInteger("Voices", 0, 0, 999, nullptr, Param::kDisplayCounter),
    paramChoice("Sustain Pedal", "Off|On|Latch|Damper", 1),
    paramChoice("Glide", "Off|On|Auto", 0),
    paramInteger("Default Keyswitch", 0, 36, 127, nullptr, Param::kDisplayNote),
    paramInteger("Pitch Bend Range", 0, 12, 96, nullptr, Param::kDisplayLinear0, "semi"),
    paramInteger("Active Events", 0, 0, 99999, nullptr, Param::kDisplayCounter),
    paramString("Script Defines"),
    paramInteger("Overview Size", 0, 0, 4000, "-", Param::kDisplayLinear0, "points"),
    paramString("Version", Param::kDisplayEditorData, 0, Instrument::kEngineVersion),
    paramString("Editor Data", Param::kDisplayEditorData),
    paramModuleList("Groups"),
    paramModuleList("Mappings"),
    paramModuleList("Voice Groups"),
    paramModuleList("FX Busses", Param::kNeedsLock),
    paramModuleList("Wavetables"),
    paramModuleList("MIDI Files", Param::kNeedsLock),
    paramModuleList("Data Files", Param::kNeedsLock),
    paramModuleList("Scripts"),
    paramEnd(),
};

// Rows kGroups through kScripts are consecutive here, and both the destructor and setParameter
// depend on that order.
static_assert(rowsMatch(kInstrumentTable, 1, {{Instrument::kName, "Name"},
                                              {Instrument::kBlobNumber, "Blob Number"},
                                              {Instrument::kBlobPath, "Blob Path"},
                                              {Instrument::kVolume, "Volume"},
                                              {Instrument::kTune, "Tune"},
                                              {Instrument::kOutput, "Output"},
                                              {Instrument::kVoices, "Voices"},
                                              {Instrument::kSustainPedal, "Sustain Pedal"},
                                              {Instrument::kGlide, "Glide"},
                                              {Instrument::kDefaultKeyswitch, "Default Keyswitch"},
                                              {Instrument::kPitchBendRange, "Pitch Bend Range"},
                                              {Instrument::kActiveEvents, "Active Events"},
                                              {Instrument::kScriptDefines, "Script Defines"},
                                              {Instrument::kOverviewSize, "Overview Size"},
                                              {Instrument::kVersion, "Version"},
                                              {Instrument::kEditorData, "Editor Data"},
                                              {Instrument::kGroups, "Groups"},
                                              {Instrument::kMappings, "Mappings"},
                                              {Instrument::kVoiceGroups, "Voice Groups"},
                                              {Instrument::kFXBusses, "FX Busses"},
                                              {Instrument::kWavetables, "Wavetables"},
                                              {Instrument::kMIDIFiles, "MIDI Files"},
                                              {Instrument::kDataFiles, "Data Files"},
                                              {Instrument::kScripts, "Scripts"}}),
              "the row constants must name the rows in table order");

// A version "a.b.c" as one number, a * 65536 + b * 256 + c, to compare versions by (in 64 bits: a
// description may give any numbers).
constexpr long long packVersion(long long a, long long b, long long c)
{
    // For example, 1.2.3 packs to 65536 + 512 + 3 = 66051. Parts under 256 keep a later minor or
    // patch number from overtaking a later major one.
    return a * 65536 + b * 256 + c;
}

// The digits of a version text, as packVersion packs them.
constexpr long long packVersion(const char* text)
{
    // Missing parts stay 0, so "2" packs the same as "2.0.0".
    int parts[3] = {0, 0, 0};
    // Only the first three parts are read, and anything after a third dot is ignored.
    for (int part = 0; *text != 0 && part < 3; ++text)
    {
        if (*text == '.')
            ++part;
        else
            parts[part] = parts[part] * 10 + (*text - '0');
    }
    return packVersion(parts[0], parts[1], parts[2]);
}

// The engine's own version, packed once at compile time; checkVersion compares each loaded
// instrument against it.
constexpr long long kSupportedVersion = packVersion(Instrument::kEngineVersion);
} // namespace

Instrument::Instrument(Module* parent) : Module(parent)
{
    // The script interface is bound before the parameters exist, and updateDerivedState then fills
    // the gain and tuning caches from the table defaults.
    scriptInterface.init(this);
    initParams(kInstrumentTable, nullptr, true);
    updateDerivedState();
}

Instrument::~Instrument()
{
    // Voices hold references into groups, zones and voice groups: return them before those go.
    voicePool.freeAll();
    // The pool's voice group list is cleared before the lists below delete the voice groups it
    // points into.
    voicePool.setVoiceGroups(nullptr);
    // Children go while the instrument is still whole, in reverse order of the lists.
    for (int row = kScripts; row >= kGroups; --row)
    {
        // Each list is emptied from its last entry back, by writing null at that position;
        // insertDelete hands back the removed module, which is deleted here.
        ModuleList* list = getModuleList(row);
        while (list != nullptr && list->size() > 0)
            delete list->insertDelete(list->size() - 1, nullptr);
    }
    // The context is cleared only if it still names this instrument, because another instrument
    // may have claimed it since.
    if (context != nullptr && context->services == this)
        context->services = nullptr;
}

bool Instrument::acceptsChild(int index, const Module* child) const
{
    switch (index)
    {
    // Group derives from Mapping, so the Mappings case must reject groups explicitly or a group
    // could sit in both lists.
    case kGroups: return dynamic_cast<const Group*>(child) != nullptr;
    case kMappings: return dynamic_cast<const Mapping*>(child) != nullptr && dynamic_cast<const Group*>(child) == nullptr;
    case kVoiceGroups: return dynamic_cast<const VoiceGroup*>(child) != nullptr;
    case kFXBusses: return dynamic_cast<const EffectBus*>(child) != nullptr;
    case kWavetables: return dynamic_cast<const Wavetable*>(child) != nullptr;
    case kMIDIFiles: return dynamic_cast<const MidiFile*>(child) != nullptr;
    case kDataFiles: return dynamic_cast<const DataFile*>(child) != nullptr;
    case kScripts: return dynamic_cast<const Script*>(child) != nullptr;
    default: return false;
    }
}

void Instrument::setParameter(int index, ParamValue& value)
{
    // List rows never reach Module::setParameter: onListWrite inserts, removes and prepares the
    // children itself.
    if (index >= kGroups && index <= kScripts)
    {
        onListWrite(index, value);
        return;
    }
    Module::setParameter(index, value);
    // These three rows feed cached values (outputGain, tuneOctaves, pitchBendOctaves) that
    // rendering reads instead of the rows.
    if (index == kPitchBendRange || index == kTune || index == kVolume)
        updateDerivedState();
    if (index == kOverviewSize)
    {
        // The overview size lives in the parent sample pool only when there is one; an instrument
        // with another parent keeps just its row.
        if (auto* pool = dynamic_cast<SamplePool*>(getParent()))
            pool->overviewSize = getInt(kOverviewSize);
    }
}

void Instrument::childRemoving(Module*)
{
    // Voices may play zones of the module that goes, or count against it: end them all.
    voicePool.freeAll();
}

void Instrument::onListWrite(int index, ParamValue& value)
{
    ModuleList* list = getModuleList(index);
    if (list == nullptr)
        return;
    // value.data points at a Module pointer. A non-null module is inserted at value.index(); a
    // null one means the entry at that index is removed.
    Module* incoming = value.data != nullptr ? *static_cast<Module**>(value.data) : nullptr;
    int position = value.index();

    // With an empty list, the first write at index 0 is accepted, which is how the instrument-wide
    // voice group arrives.
    if (index == kVoiceGroups && position == 0 && list->size() > 0)
    {
        // The instrument-wide voice group stays: a write at index 0 is ignored (and what it carried is
        // disposed of, since the list would otherwise have owned it).
        delete incoming;
        return;
    }

    if (incoming != nullptr)
    {
        incoming->setParent(this);
        list->insertDelete(position, incoming);
        if (index == kGroups)
        {
            // Conditions need services to read controller and keyswitch state, so they are wired
            // up before the group can play. Without a context, the group's initAudio waits for
            // Instrument::initAudio.
            auto* group = static_cast<Group*>(incoming);
            for (int i = 0; i < group->getCount(Group::kConditions); ++i)
                if (auto* condition = dynamic_cast<Condition*>(group->getChild(Group::kConditions, i)))
                    condition->services = this;
            if (context != nullptr)
                group->initAudio(context);
        }
        else if (index == kMappings)
        {
            auto* mapping = static_cast<Mapping*>(incoming);
            // Mappings get the context even when it is null, and their lookup is rebuilt now so
            // the first note finds zones.
            mapping->setContext(context);
            if (mapping->isLookupDirty())
                mapping->zoneLookupRecalc();
        }
        else if (index == kFXBusses && context != nullptr)
        {
            static_cast<EffectBus*>(incoming)->initAudio(context);
        }
        else if (index == kWavetables)
        {
            // The playable tables are built as the wavetable arrives, never while a voice plays.
            static_cast<Wavetable*>(incoming)->update(-1);
        }
        else if (index == kMIDIFiles)
        {
            static_cast<MidiFile*>(incoming)->prepare();
        }
    }
    else
    {
        // childRemoving frees every voice before the module is destroyed, so no voice is left
        // playing one of its zones.
        Module* removed = list->insertDelete(position, nullptr);
        if (removed != nullptr)
        {
            childRemoving(removed);
            removeAssignmentsTo(removed);
            // Scripts may still hold the MIDI file, so they are told before it is destroyed.
            if (index == kMIDIFiles)
                scriptInterface.midiFileRemoved(static_cast<MidiFile*>(removed));
            destroyRemoved(removed);
        }
    }
    if (index == kFXBusses)
        updateBusOutputNumbers();
    if (index == kGroups)
    {
        // A group change can add or remove conditions, which moves the keyswitch, alternate and
        // random ranges. Scripts see at most kMaxScriptGroups groups.
        requestConditionRecalc();
        scriptInterface.setNumGroups(std::min(getNumGroups(), kMaxScriptGroups));
    }
}

void Instrument::updateBusOutputNumbers()
{
    // Bus i gets output number -(i + 1), so bus 0 is -1 and bus 2 is -3; getBus maps a negative
    // output back the same way.
    for (int i = 0; i < getNumFXBusses(); ++i)
        if (EffectBus* bus = getFXBus(i))
            bus->outputNumber = -(i + 1);
}

void Instrument::updateDerivedState()
{
    outputGain = dsp::volumeGain(getReal(kVolume));
    // Master tune and the Tune row are both in semitones and add before conversion to octaves; for
    // example, 2 + 10 semitones gives 1.0 octave.
    tuneOctaves = (masterTune + getReal(kTune)) / 12.0;
    pitchBendOctaves = getInt(kPitchBendRange) / 12.0;
}

void Instrument::setMasterTune(double semitones)
{
    // NaN or infinity is ignored so it never reaches tuneOctaves.
    if (!std::isfinite(semitones))
        return;
    masterTune = semitones;
    updateDerivedState();
}

bool Instrument::checkVersion() const
{
    const char* version = getString(kVersion);
    int a = 0, b = 0, c = 0;
    // A missing or unparseable version counts as supported; only a version proven later is
    // refused. Parts that fail to parse stay 0, so "3.1" compares as 3.1.0.
    if (version == nullptr || std::sscanf(version, "%d.%d.%d", &a, &b, &c) < 1)
        return true;
    if (packVersion(a, b, c) > kSupportedVersion)
    {
        debugLine(version);
        debugText((std::string("Instrument version is later than ") + kEngineVersion + "!\n").c_str());
        return false;
    }
    return true;
}

Group* Instrument::getGroup(int index) const
{
    return static_cast<Group*>(getChild(kGroups, index));
}

int Instrument::indexOfGroup(const Group* group) const
{
    ModuleList* list = getModuleList(kGroups);
    return list != nullptr ? list->indexOf(group) : -1;
}

Mapping* Instrument::getMapping(int index) const
{
    return static_cast<Mapping*>(getChild(kMappings, index));
}

EffectBus* Instrument::getFXBus(int index) const
{
    return static_cast<EffectBus*>(getChild(kFXBusses, index));
}

Wavetable* Instrument::getWavetable(int index) const
{
    return index >= 0 && index < getCount(kWavetables) ? dynamic_cast<Wavetable*>(getChild(kWavetables, index)) : nullptr;
}

Script* Instrument::getScript(int index) const
{
    return static_cast<Script*>(getChild(kScripts, index));
}

Zone* Instrument::findZone(int zoneId) const
{
    if (zoneId > 0)
    {
        // Group zone ids start at 1 and pack a million zones per group: id 2000006 is group 2,
        // zone 5.
        int groupIndex = (zoneId - 1) / 1000000;
        int zoneIndex = (zoneId - 1) % 1000000;
        Group* group = getGroup(groupIndex);
        return group != nullptr ? group->getZone(zoneIndex) : nullptr;
    }
    if (zoneId < 0 && zoneId > INT_MIN)
    {
        // Mapping zone ids are negative and count zones down from 999999: -1000001 gives packed
        // 1000001, so mapping 1 and zone 999999 - 1 = 999998. INT_MIN is excluded because it
        // cannot be negated.
        int packed = -zoneId;
        int mappingIndex = packed / 1000000;
        int zoneIndex = 999999 - packed % 1000000;
        Mapping* mapping = getMapping(mappingIndex);
        return mapping != nullptr ? mapping->getZone(zoneIndex) : nullptr;
    }
    return nullptr;
}

// ---- Audio ---------------------------------------------------------------------------------------

void Instrument::initAudio(Context* newContext)
{
    // A null argument re-initialises with the context stored earlier, and nothing happens if there
    // has never been one.
    if (newContext != nullptr)
        context = newContext;
    if (context == nullptr)
        return;
    context->services = this;
    // The smoothing step is per rendered block: at 48000 Hz the coefficient is 0.0625, so each
    // block closes 6.25% of the remaining distance.
    smoothingCoefficient = 3000.0 / context->sampleRate;
    // Smoothing still in progress is cut short: each parameter jumps to its target and every slot
    // is dropped.
    for (int i = 0; i < numSmoothing; ++i)
        smoothing[i].module->setReal(smoothing[i].row, smoothing[i].target);
    numSmoothing = 0;
    // Recalculation requested while there was no context happens here, before any note can test
    // the ranges.
    if (conditionRecalcPending)
        recalcConditionRanges();
    // The default keyswitch is applied only once; later initAudio calls keep the last key pressed.
    if (currentKeyswitch < 0)
        currentKeyswitch = getInt(kDefaultKeyswitch);
    voicePool.setVoiceGroups(getModuleList(kVoiceGroups));
    voicePool.setScriptInterface(&scriptInterface);
    // Voices are freed before groups and filters re-initialise below, since those would reset
    // memory the voices use. Polyphony limits are recomputed only when a new context arrives.
    voicePool.freeAll();
    if (newContext != nullptr)
        voicePool.updateMaxPolyphony();
    scriptInterface.setNumGroups(std::min(getNumGroups(), kMaxScriptGroups));
    scriptInterface.initAudio(context);
    // Level meters start from silence with the audio.
    for (int i = 0; i < getNumScripts(); ++i)
        if (Script* script = getScript(i))
            script->resetMeters();
    // The current transport count is stored so that the first render does not count it as a
    // change.
    transportSeen = context->transportChangeCount;
    for (int i = 0; i < getNumGroups(); ++i)
        if (Group* group = getGroup(i))
            group->initAudio(context);
    for (int i = 0; i < getNumMappings(); ++i)
    {
        if (Mapping* mapping = getMapping(i))
        {
            mapping->setContext(context);
            if (mapping->isLookupDirty())
                mapping->zoneLookupRecalc();
        }
    }
    for (int i = 0; i < getNumFXBusses(); ++i)
        if (EffectBus* bus = getFXBus(i))
            bus->initAudio(context);
}

void Instrument::renderVoices(int offset, int count)
{
    if (context == nullptr)
        return;
    // A transport change seen since the last block makes the scripts re-sync before any event of
    // this block runs.
    if (context->transportChangeCount != transportSeen)
    {
        transportSeen = context->transportChangeCount;
        scriptInterface.updateSync();
    }
    if (context->connectedOutputMask() != outputsTold)
        tellOutputConnections();
    context->renderCallOffset = offset;
    // An empty block still lets scripts handle events due at this offset, without rendering
    // voices.
    if (count <= 0)
    {
        context->renderOffset = offset;
        scriptInterface.renderScriptEvents(0);
        context->renderOffset = 0;
        context->renderCallOffset = 0;
        return;
    }
    int position = offset;
    int remaining = count;
    while (remaining > 0)
    {
        context->renderOffset = position;
        // The count it returns becomes the slice length, so every group renders from one event
        // time to the next. Groups render in list order over the same slice.
        int d = scriptInterface.renderScriptEvents(remaining);
        if (d <= 0)
            d = std::min(remaining, 1); // time moves on even past events that keep firing
        if (const ModuleList* groups = getModuleList(kGroups))
            for (Module* group : *groups)
                if (group != nullptr)
                    static_cast<Group*>(group)->renderVoices(position, d);
        position += d;
        remaining -= d;
    }
    // Both offsets go back to 0 so calls made outside rendering do not see a stale position.
    context->renderOffset = 0;
    context->renderCallOffset = 0;
}

void Instrument::renderEffects(int count)
{
    // i only advances when a slot is kept, because a finished slot is overwritten by the last one,
    // which must be handled in the same pass.
    for (int i = 0; i < numSmoothing;)
    {
        SmoothingSlot& slot = smoothing[i];
        slot.value += (slot.target - slot.value) * smoothingCoefficient;
        // Within 0.01 of the target the value snaps to it, and the callbacks and change count
        // report only that final write.
        if (std::fabs(slot.target - slot.value) < 0.01)
        {
            slot.module->setReal(slot.row, slot.target);
            if (internalParamCallback != nullptr)
                internalParamCallback->parameterChanged(slot.module, slot.row);
            ++internalChangeCount;
            slot = smoothing[--numSmoothing];
            continue;
        }
        slot.module->setReal(slot.row, slot.value);
        ++i;
    }
    // The list is walked directly and a bus asleep with nothing to do only counts the silence, so that
    // the silent busses of a large mix cost an inline check.
    if (const ModuleList* busses = getModuleList(kFXBusses))
        for (Module* module : *busses)
            if (auto* bus = static_cast<EffectBus*>(module); bus != nullptr && !bus->sleepsThrough(count))
                bus->renderAudio(count);
}

void Instrument::smoothParameter(Module* module, int row, double target, double current)
{
    for (int i = 0; i < numSmoothing; ++i)
    {
        // A parameter already being smoothed is only retargeted, continuing from where it is now
        // rather than from current.
        if (smoothing[i].module == module && smoothing[i].row == row)
        {
            smoothing[i].target = target;
            return;
        }
    }
    if (numSmoothing < kSmoothingSlots)
    {
        smoothing[numSmoothing++] = SmoothingSlot{module, row, current, target};
        return;
    }
    // With every slot taken, the parameter jumps straight to its target.
    module->setReal(row, target);
}

// ---- Notes, controllers and conditions --------------------------------------------------------------

int Instrument::conditionState(int kind) const
{
    // Kinds 0 to 127 are controller numbers and read their 7-bit value; kinds that are not named
    // return 0.
    if (kind >= 0 && kind < 128)
        return controllerValues[kind];
    switch (kind)
    {
    case Condition::kKeyswitch: return currentKeyswitch;
    case Condition::kAlternate: return roundRobin;
    case Condition::kRandom: return randomValue;
    default: return 0;
    }
}

void Instrument::requestConditionRecalc()
{
    if (context == nullptr)
    {
        conditionRecalcPending = true;
        return;
    }
    recalcConditionRanges();
}

void Instrument::recalcConditionRanges()
{
    conditionRecalcPending = false;
    // Starting with the lowest key above the highest means that with no keyswitch condition, no
    // note falls in the range and currentKeyswitch never moves.
    lowestKeyswitch = 127;
    highestKeyswitch = 0;
    highestAlternate = 0;
    numRandom = 0;
    for (int g = 0; g < getNumGroups(); ++g)
    {
        Group* group = getGroup(g);
        if (group == nullptr)
            continue;
        for (int i = 0; i < group->getCount(Group::kConditions); ++i)
        {
            auto* condition = dynamic_cast<Condition*>(group->getChild(Group::kConditions, i));
            if (condition == nullptr)
                continue;
            condition->services = this;
            switch (condition->kind)
            {
            case Condition::kKeyswitch:
                lowestKeyswitch = std::min(lowestKeyswitch, condition->rangeLow);
                highestKeyswitch = std::max(highestKeyswitch, condition->rangeHigh);
                break;
            case Condition::kAlternate:
                highestAlternate = std::max(highestAlternate, condition->rangeLow);
                break;
            case Condition::kRandom:
                ++numRandom;
                // Random conditions are numbered 1, 2, 3 in group and condition order, each owning
                // one value of randomValue, so exactly one of them passes at a time.
                condition->rangeLow = condition->rangeHigh = numRandom;
                break;
            default:
                break;
            }
        }
    }
}

void Instrument::noteEvent(ScriptEvent* event)
{
    if (event == nullptr)
        return;
    // Releases and notes produced by scripts (a source slot of 0 or more) leave the condition
    // state as it is.
    if (!event->released && event->sourceSlot < 0)
    {
        // Notes from outside move the condition state on.
        if (event->note >= lowestKeyswitch && event->note <= highestKeyswitch)
            currentKeyswitch = event->note;
        if (highestAlternate > 0)
            roundRobin = roundRobin < highestAlternate ? roundRobin + 1 : 1;
        if (numRandom > 0)
        {
            // With more than two random conditions the step is 1 to numRandom - 1, so the value
            // always changes: from 1 with numRandom 3 and step 2, (0 + 2) % 3 + 1 = 3. With two
            // conditions, a step of 0 or 1 picks either one.
            int step = numRandom > 2 ? Builtins::nextRandom() % (numRandom - 1) + 1 : (Builtins::nextRandom() & 1);
            randomValue = (randomValue - 1 + step) % numRandom + 1;
        }
    }
    if (observer != nullptr)
        observer->noteEvent(*event);
    // The observer still hears a note that reaches no group.
    if (event->groupMode == ScriptEvent::NoGroups)
        return;
    for (int i = 0; i < getNumGroups(); ++i)
    {
        // Masked events reach only the groups they allow by index; other modes reach every group.
        if (event->groupMode == ScriptEvent::MaskedGroups && !event->allowsGroup(i))
            continue;
        if (Group* group = getGroup(i))
            group->noteEvent(event);
    }
}

void Instrument::controllerEvent(ScriptEvent* event)
{
    if (event == nullptr)
        return;
    const int cc = event->key;
    // Values are stored both instrument-wide and per channel, and only the low four bits of the
    // channel are used.
    const int channel = event->channel & 15;
    if (cc == MidiCC::kPitchBend)
    {
        // Bend is clamped to -8192 to 8191 and divided by 8191, so full up gives 1.0. Full down
        // would give slightly below -1, so it is set to exactly -1.0.
        int v = std::clamp(event->value, -8192, 8191);
        double real = v / 8191.0;
        if (v == -8192)
            real = -1.0;
        controllerValues[cc] = channelControllerValues[channel][cc] = v;
        controllerReals[cc] = channelControllerReals[channel][cc] = real;
    }
    else if (cc >= 0 && cc < kNumControllerSlots)
    {
        int v = std::clamp(event->value, 0, 127);
        // A non-zero pan on the event gives the real value directly; otherwise the 7-bit value is
        // scaled, so 127 gives 1.0.
        double real = event->pan != 0.0f ? event->pan : v / 127.0;
        controllerValues[cc] = channelControllerValues[channel][cc] = v;
        controllerReals[cc] = channelControllerReals[channel][cc] = real;
    }
    if (observer != nullptr)
        observer->controllerEvent(*event);
    if (cc == MidiCC::kAllSoundOff)
    {
        voicePool.freeAllVoices();
    }
    else if (cc == MidiCC::kResetAllControllers)
    {
        // Reset all controllers: the channel's own table too, which the per-channel reads return.
        for (int reset : MidiCC::kResetToZero)
        {
            controllerValues[reset] = channelControllerValues[channel][reset] = 0;
            controllerReals[reset] = channelControllerReals[channel][reset] = 0;
        }
        const int expression = MidiCC::kExpression;
        controllerValues[expression] = channelControllerValues[channel][expression] = 127;
        controllerReals[expression] = channelControllerReals[channel][expression] = 1.0;
    }
}

void Instrument::notifyZoneTriggered(int groupIndex, Mapping* source, Zone* zone, ScriptEvent* event)
{
    if (observer == nullptr || source == nullptr || zone == nullptr)
        return;
    ModuleList* zones = source->getModuleList(source->zonesRow());
    // The observer gets the zone's position within its mapping's zone list, or -1 when there is no
    // list.
    observer->zoneTriggered(groupIndex, *source, zones != nullptr ? zones->indexOf(zone) : -1, *event);
}

void Instrument::notifyScriptMessage(const char* text)
{
    if (observer != nullptr)
        observer->scriptMessage(text);
}

Bus* Instrument::getBus(int output, float& gain)
{
    if (context == nullptr)
        return nullptr;
    if (output < 0)
    {
        // Negative outputs name effect busses (-1 is bus 0), and the bus input is returned without
        // applying the instrument volume. INT_MIN is excluded because it cannot be negated.
        EffectBus* bus = output == INT_MIN ? nullptr : getFXBus(-output - 1);
        return bus != nullptr ? bus->getInput() : nullptr;
    }
    int outputs = context->numOutputs();
    if (outputs == 0)
        return nullptr;
    // An output that is out of range or disconnected falls back to the instrument's Output row
    // clamped to the outputs available, and then to output 1 if that one is disconnected too.
    if (output < 1 || output > outputs || !context->outputConnected(output - 1))
    {
        output = std::clamp(getInt(kOutput), 1, outputs);
        if (!context->outputConnected(output - 1))
            output = 1;
    }
    // Only direct outputs take the instrument volume, multiplied into the caller's gain.
    gain *= outputGain;
    return context->output(output - 1);
}

void Instrument::tellOutputConnections()
{
    // Without outputs nothing is heard anyway; the scripts keep what they know until outputs return.
    if (context->numOutputs() == 0)
        return;
    const uint32_t now = context->connectedOutputMask();
    // The XOR leaves a bit set only for outputs whose state changed since the scripts were last
    // told, and only those are reported.
    const uint32_t changed = now ^ outputsTold;
    outputsTold = now;
    for (int i = 0; i < 32; ++i)
        if ((changed & (1u << i)) != 0)
            audioOutputConnected(i, (now & (1u << i)) != 0);
}

double Instrument::getControllerValue(int cc) const
{
    return cc >= 0 && cc < kNumControllerSlots ? controllerReals[cc] : 0.0;
}

double Instrument::getControllerValue(int cc, int channel) const
{
    if (cc < 0 || cc >= kNumControllerSlots || channel < 0 || channel > 15)
        return 0.0;
    return channelControllerReals[channel][cc];
}

int Instrument::getController7Bit(int cc) const
{
    return cc >= 0 && cc < kNumControllerSlots ? controllerValues[cc] : 0;
}

void Instrument::setControllerValue(int cc, double value, int value7Bit)
{
    if (cc < 0 || cc >= kNumControllerSlots)
        return;
    controllerReals[cc] = value;
    controllerValues[cc] = value7Bit;
}

void Instrument::requestUpdatePreload()
{
    if (auto* pool = dynamic_cast<SamplePool*>(getParent()))
        pool->requestUpdatePreload();
}

void Instrument::doLookupRecalc()
{
    // The request flag is cleared before the rebuild, so a request made during the rebuild is not
    // lost.
    if (!lookupRecalcRequested)
        return;
    lookupRecalcRequested = false;
    // Only the lookups: a zone region write does not hold the render lock, so nothing that voices or
    // filters use may be re-initialised here.
    for (int i = 0; i < getNumGroups(); ++i)
        if (Group* group = getGroup(i))
            if (group->isLookupDirty())
                group->recalcLookup(context);
    for (int i = 0; i < getNumMappings(); ++i)
        if (Mapping* mapping = getMapping(i))
            if (mapping->isLookupDirty())
                mapping->zoneLookupRecalc();
}

// ---- MIDI --------------------------------------------------------------------------------------------

void Instrument::midi(const unsigned char* bytes, float transpose)
{
    bumpChangeCount();
    // Three bytes are always read. A control change (status 0xB0 to 0xBF) is first offered to the
    // controller assignments.
    unsigned char status = bytes[0];
    if ((status & 0xF0) == 0xB0)
    {
        Module* written = nullptr;
        int row = -1;
        // A consumed controller may still have written no parameter; only a write bumps the change
        // count and calls the script callback.
        if (controllerAssignments.receive(bytes[1] & 0x7F, bytes[2] & 0x7F, written, row))
        {
            if (written != nullptr)
            {
                ++internalChangeCount;
                if (scriptParamCallback != nullptr)
                    scriptParamCallback->parameterChanged(written, row);
            }
            return; // an assigned controller goes no further
        }
    }
    MIDI message;
    message.status = status;
    // Data bytes are masked to 7 bits before the scripts see them, as they were for the
    // assignments.
    message.data1 = bytes[1] & 0x7F;
    message.data2 = bytes[2] & 0x7F;
    scriptInterface.midi(message, transpose);
}

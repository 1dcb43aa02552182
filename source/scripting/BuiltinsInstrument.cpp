// Built-ins that read and change the instrument the script belongs to: its groups, mappings and zones
// by name and number, module parameters by address, modulation destinations, data files, and the
// waveform and meter bindings of controls.

#include "scripting/BuiltinFunctions.h"
#include "state/MeterSource.h"

#include "audio/Sample.h"
#include "scripting/BuiltinsSupport.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"
#include "scripting/UIControl.h"

#include "audio/Sample.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "filters/Filter.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "state/DataFile.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Mapping.h"
#include "state/StringUtils.h"
#include "state/Zone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace BuiltinArgs;

namespace
{
// Module address constants of the script language.
constexpr int32_t kCondition = 1024;
// resolve tests these from the highest down, so each constant starts a range of module or sub
// numbers.
constexpr int32_t kModSource = 2048;
constexpr int32_t kZone = 4096;
constexpr int32_t kBus = 1048576;
constexpr int32_t kMapping = 2097152;
constexpr int32_t kVoiceGroup = 4194304;

int32_t first(int sp, int arguments)
{
    // Index of the first of `arguments` stack entries ending at sp.
    return sp - arguments + 1;
}

Instrument* instrumentOf(VM& vm)
{
    ScriptInterface* engine = vm.getScriptInterface();
    // Null without a script interface; every built-in below then falls back to its empty result.
    return engine != nullptr ? engine->getInstrument() : nullptr;
}

// Sample names compare without case, with '/' and '\' alike.
bool sameSampleName(const char* a, const char* b)
{
    // A null name never matches, not even another null.
    if (a == nullptr || b == nullptr)
        return false;
    for (;; ++a, ++b)
    {
        char ca = *a == '\\' ? '/' : *a;
        char cb = *b == '\\' ? '/' : *b;
        // Only ASCII letters are folded, so "Kick\A.wav" equals "kick/a.WAV".
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        // Both strings ended together, since ca equals cb here.
        if (ca == 0)
            return true;
    }
}

// Group n (n >= 0) or key mapping -n-1 (n < 0).
Mapping* groupOrMapping(Instrument* instrument, int32_t n)
{
    if (instrument == nullptr)
        return nullptr;
    if (n >= 0)
        return instrument->getGroup(n);
    // n = -1 names mapping 0 and n = -3 names mapping 2. INT32_MIN is refused because -n would
    // overflow.
    return n > INT32_MIN ? instrument->getMapping(-n - 1) : nullptr;
}

// The module a parameter address names, and whether its parameter numbers from 2 on skip its list row.
struct Address
{
    // Null when the address names nothing.
    Module* module = nullptr;
    // rowOf adds 1 to parameters numbered 2 and up when this is set.
    bool shiftsParameters = false;
    // Set for effect buses and their effects; setModuleParameter then smooths the change instead
    // of writing it.
    bool smooths = false;
};

Module* childOf(Module* parent, int row, int index)
{
    // Null for a null parent or an index outside the row's count.
    return parent != nullptr && index >= 0 && index < parent->getCount(row) ? parent->getChild(row, index) : nullptr;
}

Address resolve(Instrument* instrument, int32_t module, int32_t sub, int32_t child)
{
    Address out;
    if (instrument == nullptr)
        return out;
    Module* target = nullptr;
    if (module < 0)
    {
        // Any negative module number addresses the instrument itself.
        target = instrument;
    }
    else if (module <= kBus)
    {
        Group* group = instrument->getGroup(module);
        if (group == nullptr)
            return out;
        // Sub 0 is the group itself. Higher subs pick from the zones, sources, conditions or
        // filters, and filters count from sub 1, so sub 1 is filter 0.
        if (sub == 0)
            target = group;
        else if (sub >= kZone)
            target = childOf(group, Group::kZones, sub - kZone);
        else if (sub >= kModSource)
        {
            target = childOf(group, Group::kModSources, sub - kModSource);
            out.shiftsParameters = true;
        }
        else if (sub >= kCondition)
            target = childOf(group, Group::kConditions, sub - kCondition);
        else
        {
            target = childOf(group, Group::kFilters, sub - 1);
            out.shiftsParameters = true;
        }
    }
    else if (module <= kMapping)
    {
        // Module kBus + 1 is bus 0.
        EffectBus* bus = instrument->getFXBus(module - kBus - 1);
        if (bus == nullptr)
            return out;
        out.smooths = true;
        if (sub == 0)
            target = bus;
        else
        {
            target = childOf(bus, EffectBus::kEffects, sub - 1);
            out.shiftsParameters = true;
        }
    }
    else if (module < kVoiceGroup)
    {
        // Module kMapping + 1 is mapping 0.
        target = instrument->getMapping(module - kMapping - 1);
    }
    else
    {
        // Voice groups count from kVoiceGroup itself, with no offset of one.
        target = childOf(instrument, Instrument::kVoiceGroups, module - kVoiceGroup);
    }
    if (target == nullptr)
        return out;
    if (child > 0)
    {
        // A sub-module: a routing of a filter, source or group, or a modulator of an effect.
        int listRow = -1;
        if (dynamic_cast<Effect*>(target) != nullptr)
            listRow = Effect::kEffectMods;
        else if (dynamic_cast<Filter*>(target) != nullptr)
            listRow = Filter::kModRoutings;
        else if (dynamic_cast<ModSource*>(target) != nullptr)
            listRow = ModSource::kModRoutings;
        else if (dynamic_cast<Group*>(target) != nullptr)
            listRow = Group::kModRoutings;
        // child 1 is the first entry of that list. A target of any other type gives null.
        target = listRow >= 0 ? childOf(target, listRow, child - 1) : nullptr;
        // Sub-modules never shift parameters; smooths is kept from the parent.
        out.shiftsParameters = false;
    }
    out.module = target;
    return out;
}

int rowOf(const Address& address, int32_t parameter)
{
    if (address.module == nullptr || parameter < 0)
        return -1;
    // For a shifting module, parameters 0 and 1 map to rows 0 and 1, while parameter 2 maps to row
    // 3.
    int row = address.shiftsParameters && parameter >= 2 ? parameter + 1 : parameter;
    return row < address.module->getNumParameters() ? row : -1;
}
} // namespace

namespace BuiltinFunctions
{
// ---- Groups, mappings and zones by name and number -------------------------------------------------

void findGroup(VM& vm, int& sp)
{
    Instrument* instrument = instrumentOf(vm);
    const char* name = textAt(vm, sp);
    int32_t found = -1;
    // Names match exactly and with case. The first match wins, and -1 means none.
    for (int i = 0; instrument != nullptr && i < instrument->getNumGroups(); ++i)
    {
        const char* groupName = instrument->getGroup(i)->getString(Group::kName);
        if (groupName != nullptr && std::strcmp(groupName, name) == 0)
        {
            found = i;
            break;
        }
    }
    returnInt(vm, sp, 1, found);
}

void findMapping(VM& vm, int& sp)
{
    Instrument* instrument = instrumentOf(vm);
    const char* name = textAt(vm, sp);
    int32_t found = -1;
    for (int i = 0; instrument != nullptr && i < instrument->getNumMappings(); ++i)
    {
        const char* mappingName = instrument->getMapping(i)->getString(Mapping::kName);
        if (mappingName != nullptr && std::strcmp(mappingName, name) == 0)
        {
            // Mapping results count from 1, so the first mapping gives 1.
            found = i + 1;
            break;
        }
    }
    returnInt(vm, sp, 1, found);
}

void findZone(VM& vm, int& sp)
{
    Instrument* instrument = instrumentOf(vm);
    const char* name = textAt(vm, sp);
    int32_t id = 0;
    // An empty name finds nothing and gives 0.
    if (instrument != nullptr && name[0] != 0)
    {
        for (int g = 0; g < instrument->getNumGroups() && id == 0; ++g)
        {
            Group* group = instrument->getGroup(g);
            for (int z = 0; z < group->getNumZones() && id == 0; ++z)
                if (sameSampleName(group->getZone(z)->getString(Zone::kSample), name))
                    id = g * 1000000 + z + 1;
        }
        for (int m = 0; m < instrument->getNumMappings() && id == 0; ++m)
        {
            Mapping* mapping = instrument->getMapping(m);
            for (int z = 0; z < mapping->getNumZones() && id == 0; ++z)
                if (sameSampleName(mapping->getZone(z)->getString(Zone::kSample), name))
                    id = -(m * 1000000 + 999999 - z);
        }
    }
    returnInt(vm, sp, 1, id);
}

void groupName(VM& vm, int& sp)
{
    Mapping* source = groupOrMapping(instrumentOf(vm), intAt(vm, sp));
    const char* name = source != nullptr ? source->getString(Mapping::kName) : nullptr;
    // Gives the empty text when the group or mapping does not exist or has no name.
    returnText(vm, sp, 1, name != nullptr ? name : "");
}

void getNumZones(VM& vm, int& sp)
{
    Mapping* source = groupOrMapping(instrumentOf(vm), intAt(vm, sp));
    // -1 when the group or mapping does not exist.
    returnInt(vm, sp, 1, source != nullptr ? source->getNumZones() : -1);
}

void getPurgeState(VM& vm, int& sp)
{
    Instrument* instrument = instrumentOf(vm);
    Group* group = instrument != nullptr ? instrument->getGroup(intAt(vm, sp)) : nullptr;
    // 1 only for an existing, purged group.
    returnInt(vm, sp, 1, group != nullptr && group->purged ? 1 : 0);
}

void purgeGroup(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    Instrument* instrument = instrumentOf(vm);
    Group* group = instrument != nullptr ? instrument->getGroup(intAt(vm, a)) : nullptr;
    int32_t state = intAt(vm, a + 1);
    // A state of -9999999 is ignored; any other nonzero state purges the group and 0 restores it.
    if (group != nullptr && state != -9999999)
    {
        group->purged = state != 0;
        // A change of purge state also asks the instrument to refresh its preload.
        instrument->requestUpdatePreload();
    }
    dropArguments(sp, 2);
}

namespace
{
// The zone an argument names: a waveform control stands for the zone attached to it, anything else is
// a zone id.
Zone* zoneArgument(VM& vm, int index)
{
    Variable* variable = vm.entry(index).variable;
    // A waveform control showing a zone stands for that zone, whatever the argument's value.
    if (variable != nullptr && variable->control != nullptr && variable->control->zone != nullptr)
        return variable->control->zone;
    Instrument* instrument = instrumentOf(vm);
    return instrument != nullptr ? instrument->findZone(intAt(vm, index)) : nullptr;
}

const Sample* knownSample(const Zone* zone)
{
    const Sample* sample = zone != nullptr ? zone->getSample() : nullptr;
    // Requiring a positive rate means the divisions by sampleRate below never divide by zero.
    return sample != nullptr && sample->status.load() != Sample::NotFound && sample->sampleRate > 0 ? sample : nullptr;
}
} // namespace

void getSampleLength(VM& vm, int& sp)
{
    const Sample* sample = knownSample(zoneArgument(vm, sp));
    // Frames become microseconds: 48000 frames at 48000 Hz give 1,000,000.
    double us = sample != nullptr ? sample->length / (sample->sampleRate * 1e-6) : 0.0;
    returnInt(vm, sp, 1, clampToInt32(std::round(us)));
}

void numSlicesZone(VM& vm, int& sp)
{
    const Sample* sample = knownSample(zoneArgument(vm, sp));
    // The count comes from the sample's own slice list, not the zone's.
    returnInt(vm, sp, 1, sample != nullptr && !sample->slices.empty() ? sample->slices[0] : 0);
}

void zoneSliceStart(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    const Zone* zone = zoneArgument(vm, a);
    const Sample* sample = knownSample(zone);
    const int slice = intAt(vm, a + 1);
    int32_t result = 0;
    // The start frame of the slice from the zone's "Slices" list, in microseconds.
    if (sample != nullptr && zone != nullptr && slice >= 0 && slice < zone->getInt(Zone::kSlices, 0)
        && slice + 1 < zone->getCount(Zone::kSlices))
        result = clampToInt32(std::round(zone->getInt(Zone::kSlices, slice + 1) / (sample->sampleRate * 1e-6)));
    returnInt(vm, sp, 2, result);
}

void zoneSliceLength(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    const Zone* zone = zoneArgument(vm, a);
    const Sample* sample = knownSample(zone);
    ScriptInterface* engine = vm.getScriptInterface();
    const int slice = intAt(vm, a + 1);
    double result = 0;
    if (sample != nullptr && engine != nullptr && engine->getBeatsPerSecond() > 0)
    {
        const double beatsPerSecond = engine->getBeatsPerSecond();
        const double usPerFrame = 1e6 / sample->sampleRate;
        // Element 0 of the slice list holds the count, read only when the list has elements.
        const int slices = zone->getCount(Zone::kSlices) > 0 ? zone->getInt(Zone::kSlices, 0) : 0;
        if (slices <= 0)
        {
            // Without slices: one bar at the current tempo.
            const Context* context = vm.getScriptInterface()->getContext();
            const int numerator = context != nullptr ? context->timeSigNumerator : 4;
            // With 4 beats to the bar at 2 beats per second, this gives 2,000,000 µs. Without a
            // context, 4 beats are assumed.
            result = numerator * 1e6 / beatsPerSecond;
        }
        else if (slice >= 0 && slice < slices && slice + 2 < zone->getCount(Zone::kSlices))
        {
            // The slice's length in frames is the next start minus this start, so the list needs
            // an element after it.
            const double frames = zone->getInt(Zone::kSlices, slice + 2) - zone->getInt(Zone::kSlices, slice + 1);
            const double sliceLength = zone->getReal(Zone::kSliceLength);
            const double origTempo = zone->getReal(Zone::kOrigTempo);
            if (sliceLength > 0 && sample->length > 0)
                result = frames / sample->length * sliceLength * 1e6 / beatsPerSecond; // its share of the zone's beats
            else if (origTempo > 0)
                result = frames * usPerFrame * origTempo / (beatsPerSecond * 60.0); // played at the current tempo
            else
                result = frames * usPerFrame;
        }
    }
    returnInt(vm, sp, 2, clampToInt32(std::round(result)));
}

void getSliceLength(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    ScriptInterface* engine = vm.getScriptInterface();
    Mapping* source = groupOrMapping(instrumentOf(vm), intAt(vm, a));
    int32_t k = intAt(vm, a + 1);
    int32_t result = -1;
    if (source != nullptr)
    {
        // k below 1 asks for the zone count. k from 1 up names zone k - 1, and a k past the last
        // zone gives -1.
        if (k < 1)
            result = source->getNumZones();
        else if (k <= source->getNumZones() && engine != nullptr)
            result = static_cast<int32_t>(std::round(source->getZone(k - 1)->getReal(Zone::kSliceLength) * 1e6
                                                     / engine->getBeatsPerSecond()));
    }
    returnInt(vm, sp, 2, result);
}

// ---- Module parameters ---------------------------------------------------------------------------

void getModuleParam(VM& vm, int& sp)
{
    const int a = first(sp, 5);
    // Arguments are: module, sub, child, parameter and the variable that receives the value.
    Address address = resolve(instrumentOf(vm), intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2));
    int row = rowOf(address, intAt(vm, a + 3));
    int32_t ok = 0;
    if (row >= 0)
    {
        const Param& p = address.module->getParameterList()[row];
        Variable* target = variableAt(vm, a + 4);
        // Only single-value parameters that are not modules can be read; anything else leaves the
        // result at 0.
        if (p.count == 1 && p.type != Param::ModuleType)
        {
            if (target != nullptr && target->isString())
            {
                char text[256];
                if (p.type == Param::String)
                {
                    const char* value = address.module->getString(row);
                    // String parameters are cut to 127 characters.
                    std::snprintf(text, 128, "%s", value != nullptr ? value : "");
                }
                else
                {
                    p.valueToString(text, address.module->getNumber(row));
                }
                // The result is 1 only when the write into the target succeeds.
                ok = writeText(vm, a + 4, text) ? 1 : 0;
            }
            else if (p.type != Param::String)
            {
                double v = address.module->getNumber(row);
                // Integers pass unchanged, Real values are multiplied by 1000 (0.25 gives 250),
                // and other types by 1,000,000. A string parameter read into a number target
                // leaves the result at 0.
                double scaled = p.type == Param::Integer ? v : p.type == Param::Real ? v * 1000.0 : v * 1000000.0;
                ok = writeInt(vm, a + 4, clampToInt32(std::round(scaled))) ? 1 : 0;
            }
        }
    }
    returnInt(vm, sp, 5, ok);
}

namespace
{
void setModuleParameter(VM& vm, Instrument* instrument, int32_t module, int32_t sub, int32_t child, int32_t parameter,
                        int32_t value)
{
    Address address = resolve(instrument, module, sub, child);
    int row = rowOf(address, parameter);
    if (row < 0)
        return;
    const Param& p = address.module->getParameterList()[row];
    // Multi-value, read-only, structural and lock-needing parameters, and every type ordered after
    // Integer, are left untouched.
    if (p.count != 1 || p.isReadOnly() || p.isStructural() || p.needsLock() || p.type > Param::Integer)
        return;
    double target = 0;
    switch (p.type)
    {
    case Param::Integer:
        // The bounds are sorted, so a parameter whose min exceeds its max still clamps.
        target = std::clamp<double>(value, std::min(p.min, p.max), std::max(p.min, p.max));
        address.module->setInt(row, static_cast<int>(target));
        break;
    case Param::Real:
        // Real values arrive in thousandths: 2500 sets 2.5.
        target = std::clamp(value / 1000.0, std::min(p.min, p.max), std::max(p.min, p.max));
        address.module->setReal(row, target);
        break;
    default:
        // Other types arrive in millionths, clamped first, so 250000 sets 0.25 and 2,000,000 sets
        // 1.0.
        target = std::clamp(value, 0, 1000000) * 1e-6;
        if (address.smooths)
        {
            // Bus parameters are smoothed from their current value. The return skips the change
            // count and the report below.
            instrument->smoothParameter(address.module, row, target, address.module->getReal(row));
            return;
        }
        address.module->setReal(row, target);
        break;
    }
    // The change count is bumped before the change is reported.
    address.module->bumpChangeCount();
    instrument->reportInternalChange(address.module, row);
}
} // namespace

void setModuleParam(VM& vm, int& sp)
{
    const int a = first(sp, 5);
    if (Instrument* instrument = instrumentOf(vm))
        setModuleParameter(vm, instrument, intAt(vm, a), intAt(vm, a + 1), intAt(vm, a + 2), intAt(vm, a + 3),
                           intAt(vm, a + 4));
    dropArguments(sp, 5);
}

void setEngineParam(VM& vm, int& sp)
{
    const int a = first(sp, 5);
    if (Instrument* instrument = instrumentOf(vm))
        setModuleParameter(vm, instrument, intAt(vm, a + 2), intAt(vm, a + 3), 0, intAt(vm, a), intAt(vm, a + 1));
    dropArguments(sp, 5);
}

void setModDest(VM& vm, int& sp)
{
    const int a = first(sp, 5);
    Instrument* instrument = instrumentOf(vm);
    Group* group = instrument != nullptr ? instrument->getGroup(intAt(vm, a)) : nullptr;
    // The group comes first, then the routing number, which counts from 1.
    Module* routing = group != nullptr ? childOf(group, Group::kModRoutings, intAt(vm, a + 1) - 1) : nullptr;
    if (routing != nullptr)
    {
        int32_t destination = intAt(vm, a + 2);
        int32_t parameter = intAt(vm, a + 3);
        // Destination 3 with parameter 5 gives 3 * 256 + 4 = 772; destination 0 passes the
        // parameter as it is.
        int32_t code = destination == 0 ? parameter : destination * 256 + parameter - 1;
        // A nonzero fifth argument adds the multiply flag.
        if (intAt(vm, a + 4) != 0)
            code |= ModRouting::kCustomDestMultiply;
        routing->setInt(ModRouting::kCustomDest, code);
    }
    dropArguments(sp, 5);
}

// ---- Data files ------------------------------------------------------------------------------------

namespace
{
// Copies between the integer array of argument a and data file (a + 1), as many elements as both hold
// (the file never grows: this runs on the audio thread).
void copyArrayAndFile(VM& vm, int& sp, bool toArray)
{
    const int a = first(sp, 2);
    Instrument* instrument = instrumentOf(vm);
    Variable* array = integerArrayAt(vm, a);
    Module* file = instrument != nullptr ? childOf(instrument, Instrument::kDataFiles, intAt(vm, a + 1)) : nullptr;
    if (array != nullptr && file != nullptr)
    {
        // With an array of 10 and a file of 6 elements, only 6 are copied; the rest of the array
        // keeps its values.
        const int n = std::min(array->count, file->getCount(DataFile::kData));
        auto* data = static_cast<int32_t*>(file->getParameterValues()[DataFile::kData].data);
        for (int i = 0; i < n; ++i)
        {
            if (toArray)
                *array->intSlot(i) = data[i];
            else
                data[i] = array->intAt(i);
        }
    }
    dropArguments(sp, 2);
}
} // namespace

void loadArray(VM& vm, int& sp)
{
    // From file to array.
    copyArrayAndFile(vm, sp, true);
}

void saveArray(VM& vm, int& sp)
{
    // From array to file.
    copyArrayAndFile(vm, sp, false);
}

// ---- Controls bound to zones and meters ------------------------------------------------------------

void attachZone(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    Variable* variable = vm.entry(a).variable;
    Instrument* instrument = instrumentOf(vm);
    // The zone id is the second argument and the third is only dropped. An unknown id passes null
    // to showZone.
    if (variable != nullptr && variable->control != nullptr && instrument != nullptr)
        variable->control->showZone(instrument->findZone(intAt(vm, a + 1)));
    dropArguments(sp, 3);
}

void attachWaveform(VM& vm, int& sp)
{
    const int a = first(sp, 2);
    Variable* variable = vm.entry(a).variable;
    Instrument* instrument = instrumentOf(vm);
    if (variable != nullptr && variable->control != nullptr && instrument != nullptr)
    {
        Group* group = instrument->getGroup(intAt(vm, a + 1));
        // Shows the group's first zone, or null for a missing or empty group.
        variable->control->showZone(group != nullptr && group->getNumZones() > 0 ? group->getZone(0) : nullptr);
    }
    dropArguments(sp, 2);
}

void setWaveform(VM& vm, int& sp)
{
    const int a = first(sp, 4);
    Variable* variable = vm.entry(a).variable;
    Instrument* instrument = instrumentOf(vm);
    if (variable != nullptr && variable->control != nullptr && instrument != nullptr)
    {
        int32_t n = intAt(vm, a + 1);
        int32_t key = intAt(vm, a + 2);
        int32_t velocity = intAt(vm, a + 3);
        // A negative key makes n a zone id. Otherwise n names a group (n >= 0) or a mapping (n <
        // 0), and key and velocity pick its zone.
        if (key < 0)
        {
            variable->control->showZone(instrument->findZone(n));
        }
        else
        {
            Mapping* source = groupOrMapping(instrument, n);
            variable->control->showZone(source != nullptr ? source->findZone(key, velocity) : nullptr);
        }
    }
    dropArguments(sp, 4);
}

void attachMeter(VM& vm, int& sp)
{
    const int a = first(sp, 3);
    Variable* variable = vm.entry(a).variable;
    Instrument* instrument = instrumentOf(vm);
    if (variable != nullptr && variable->control != nullptr && instrument != nullptr)
    {
        // Resolved with child 0, so only groups, their sub-modules, buses, effects, mappings and
        // voice groups can feed the meter.
        Address address = resolve(instrument, intAt(vm, a + 1), intAt(vm, a + 2), 0);
        MeterSource::bindMeter(variable->control, address.module);
        // The announcement goes through the control's own script, and only when it has one.
        if (variable->control->script != nullptr)
            variable->control->script->announceControlChange(variable->control);
    }
    dropArguments(sp, 3);
}

void attachLevelMeter(VM& vm, int& sp)
{
    const int a = first(sp, 5);
    Variable* variable = vm.entry(a).variable;
    Instrument* instrument = instrumentOf(vm);
    if (variable != nullptr && variable->control != nullptr && instrument != nullptr)
    {
        // The argument is the bus number: 0 becomes kBus + 1, which resolve maps to bus 0. Of the
        // 5 arguments only the first two are used.
        Address address = resolve(instrument, intAt(vm, a + 1) + kBus + 1, 0, 0);
        MeterSource::bindMeter(variable->control, address.module);
        if (variable->control->script != nullptr)
            variable->control->script->announceControlChange(variable->control);
    }
    dropArguments(sp, 5);
}
} // namespace BuiltinFunctions

/*
 * Turns a type name into a new module. Built-in names are matched first, and a registered custom
 * factory is asked only when none matches. With a list index and a parent, the new module is
 * offered to that parent and appended to the list row. The custom factory pointer is a
 * process-wide atomic, so registering and creating may happen on different threads.
 */
#include "state/ModuleFactory.h"

#include "audio/Wavetable.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "effects/EffectMod.h"
#include "filters/Filter.h"
#include "modulation/Condition.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "scripting/MidiFile.h"
#include "scripting/Script.h"
#include "state/DataFile.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Mapping.h"
#include "state/VoiceGroup.h"
#include "state/Zone.h"

#include <atomic>
#include <cstring>

namespace
{
// Not owned; the release store and acquire loads publish the factory object before it is used.
std::atomic<CustomModuleFactory*> customFactory{nullptr};

const char* suffixAfter(const char* name, const char* prefix)
{
    size_t n = std::strlen(prefix);
    // Returns the text after the prefix, or null when name does not start with it: with prefix
    // "Filter", the name "FilterX" gives "X".
    return std::strncmp(name, prefix, n) == 0 ? name + n : nullptr;
}

Module* createBuiltIn(const char* name, Module* parent)
{
    // Checked in this order; a family is recognised by its prefix and the rest names the member.
    if (std::strcmp(name, "Zone") == 0)
        return new Zone(parent);
    if (std::strcmp(name, "ModRouting") == 0)
        return new ModRouting(parent);
    if (const char* member = suffixAfter(name, "ModSource"))
        return createModSource(member, parent);
    if (const char* member = suffixAfter(name, "Filter"))
        return createFilter(member, parent);
    if (std::strcmp(name, "Group") == 0)
        return new Group(parent);
    if (std::strcmp(name, "Mapping") == 0)
        return new Mapping(parent);
    if (std::strcmp(name, "EffectBus") == 0)
        return new EffectBus(parent);
    // EffectBus and EffectMod must be matched before the Effect prefix below, which would
    // otherwise take them as members of the effect family.
    if (std::strcmp(name, "EffectMod") == 0)
        return new EffectMod(parent);
    if (const char* member = suffixAfter(name, "Effect"))
        return createEffect(member, parent);
    if (const char* member = suffixAfter(name, "Condition"))
        return createCondition(member, parent);
    if (std::strcmp(name, "VoiceGroup") == 0)
        return new VoiceGroup(parent);
    if (std::strcmp(name, "Instrument") == 0)
        return new Instrument(parent);
    if (std::strcmp(name, "Script") == 0)
        return new Script(parent);
    if (std::strcmp(name, "MidiFile") == 0)
        return new MidiFile(parent);
    if (std::strcmp(name, "DataFile") == 0)
        return new DataFile(parent);
    if (std::strcmp(name, "Wavetable") == 0)
        return new Wavetable(parent);
    // Names that match nothing here fall through to the custom factory in create.
    return nullptr;
}
} // namespace

namespace ModuleFactory
{
Module* create(const char* typeName, Module* parent, int listIndex)
{
    if (typeName == nullptr)
        return nullptr;
    Module* module = createBuiltIn(typeName, parent);
    if (module == nullptr)
    {
        if (CustomModuleFactory* custom = customFactory.load(std::memory_order_acquire))
            module = custom->create(typeName, parent);
    }
    if (module == nullptr)
        return nullptr;
    if (listIndex >= 0 && parent != nullptr)
    {
        // A refused module is deleted here, so the caller gets null and nothing is left behind.
        if (!parent->acceptsChild(listIndex, module))
        {
            delete module;
            return nullptr;
        }
        // Appends at the current end: a list holding 3 modules receives the new one at element 3.
        int count = parent->getCount(listIndex);
        ParamValue value = ParamValue::element(&module, count);
        // Goes through setParameter so the parent's override sees the insertion; the base path
        // reparents the child and inserts it under the pool lock.
        parent->setParameter(listIndex, value);
    }
    return module;
}
} // namespace ModuleFactory

void setCustomModuleFactory(CustomModuleFactory* factory)
{
    customFactory.store(factory, std::memory_order_release);
}

CustomModuleFactory* getCustomModuleFactory()
{
    return customFactory.load(std::memory_order_acquire);
}

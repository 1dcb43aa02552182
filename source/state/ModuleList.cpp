/*
 * Backs a module's variable-length rows. Each list keeps its elements in its own container, and
 * after every change sync rewrites the bound ParamValue's data and count so that readers of the
 * row see the list directly. ModuleList holds Module pointers in a vector and deletes them when
 * destroyed. ValueList holds integers or doubles in a realloc'd, zero-filled buffer that grows by
 * its policy up to a limit.
 */
#include "state/ModuleList.h"

#include "state/Module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

ModuleList::~ModuleList()
{
    // Detach first so that a child's destructor never sees a half-destroyed list.
    std::vector<Module*> doomed;
    doomed.swap(items);
    // The bound row is emptied before any child runs its destructor.
    sync();
    for (Module* module : doomed)
        delete module;
}

void ModuleList::init(ParamValue& value)
{
    bound = &value;
    sync();
}

void ModuleList::sync()
{
    if (bound == nullptr)
        return;
    // An empty vector publishes null rather than its data pointer.
    bound->data = items.empty() ? nullptr : items.data();
    bound->count = static_cast<int32_t>(items.size());
}

Module* ModuleList::insertDelete(int position, Module* module)
{
    if (module != nullptr)
    {
        // Insertion clamps the position, so -1 inserts at the front and a too-large index appends;
        // a null module instead removes the one at position and hands it back for the caller to
        // destroy.
        position = std::clamp(position, 0, size());
        items.insert(items.begin() + position, module);
        sync();
        return nullptr;
    }
    if (position < 0 || position >= size())
        return nullptr;
    Module* removed = items[static_cast<size_t>(position)];
    items.erase(items.begin() + position);
    sync();
    return removed;
}

Module* ModuleList::replace(int index, Module* module)
{
    if (index < 0)
        return module;
    // An index past the end grows the list with null slots; the previous occupant is returned, not
    // deleted.
    if (index >= size())
        items.resize(static_cast<size_t>(index) + 1, nullptr);
    Module* previous = items[static_cast<size_t>(index)];
    items[static_cast<size_t>(index)] = module;
    sync();
    return previous;
}

int ModuleList::indexOf(const Module* module) const
{
    for (int i = size() - 1; i >= 0; --i)
        if (items[static_cast<size_t>(i)] == module)
            return i;
    return -1;
}

ValueList::ValueList(Param::Type type_, Growth growth_, int maxElements)
    : type(type_ == Param::Integer ? Param::Integer : Param::Real), growth(growth_),
      limit(std::clamp(maxElements, 1, kMaxElements))
{
}

ValueList::~ValueList()
{
    std::free(storage);
}

void ValueList::init(ParamValue& value)
{
    bound = &value;
    sync();
}

void ValueList::sync()
{
    if (bound == nullptr)
        return;
    bound->data = storage;
    bound->count = count;
}

void ValueList::reserve(int newCapacity)
{
    if (newCapacity <= capacity)
        return;
    void* grown = std::realloc(storage, static_cast<size_t>(newCapacity) * static_cast<size_t>(elementSize()));
    // On a failed realloc the old buffer and capacity stay as they were.
    if (grown == nullptr)
        return;
    // Only the new tail is zeroed, so capacity beyond count always reads 0.
    std::memset(static_cast<char*>(grown) + static_cast<size_t>(capacity) * static_cast<size_t>(elementSize()), 0,
                static_cast<size_t>(newCapacity - capacity) * static_cast<size_t>(elementSize()));
    storage = grown;
    capacity = newCapacity;
}

void ValueList::resize(int newCount)
{
    newCount = std::clamp(newCount, 0, limit);
    if (newCount > capacity)
        reserve(newCount);
    if (newCount > capacity)
        return;
    // Shrinking zeroes the dropped elements, so growing again shows zeros rather than old values.
    if (newCount < count && storage != nullptr)
        std::memset(static_cast<char*>(storage) + static_cast<size_t>(newCount) * static_cast<size_t>(elementSize()),
                    0, static_cast<size_t>(count - newCount) * static_cast<size_t>(elementSize()));
    count = newCount;
    sync();
}

bool ValueList::write(int index, const void* element)
{
    if (index < 0 || index >= limit || element == nullptr)
        return false;
    if (index >= count)
    {
        int newCount = index + 1;
        if (growth == Growth::Slices)
        {
            // Slice lists grow in steps of one and a half from 32 elements. Taking the steps from 32
            // rather than from the index keeps every length a step, so a list read back from its own
            // text keeps its length.
            newCount = 32;
            // Index 40 gives 32 then 48, so the list becomes 48 long; index 60 steps 32, 48, 72.
            while (newCount <= index)
                newCount += newCount / 2;
        }
        newCount = std::min(newCount, limit);
        if (newCount > capacity)
        {
            // Capacity starts at 128 and grows by half, never below newCount and never above the
            // limit.
            int grown = capacity == 0 ? 128 : capacity + capacity / 2;
            reserve(std::min(std::max(grown, newCount), limit));
        }
        // If capacity is still too small the allocation failed, and nothing is written.
        if (newCount > capacity)
            return false;
        count = newCount;
    }
    std::memcpy(static_cast<char*>(storage) + static_cast<size_t>(index) * static_cast<size_t>(elementSize()), element,
                static_cast<size_t>(elementSize()));
    sync();
    return true;
}

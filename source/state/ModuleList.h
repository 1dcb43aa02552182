#pragma once

#include "state/Param.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Module;

// Owner of one module-list row's storage. Keeps the row's ParamValue (pointer and count) current
// and destroys every module still in it when it goes.
class ModuleList
{
public:
    ModuleList() = default;
    ~ModuleList();
    ModuleList(const ModuleList&) = delete;
    ModuleList& operator=(const ModuleList&) = delete;

    void init(ParamValue& value);

    // With a module: inserts it at position (0..count) and returns nullptr. With nullptr: removes
    // the element at position and returns it; the caller destroys what it gets back.
    Module* insertDelete(int position, Module* module);
    // Grows the list with empty slots up to index + 1 when needed, stores module there and returns
    // the previous occupant.
    Module* replace(int index, Module* module);

    int size() const { return static_cast<int>(items.size()); }
    Module* at(int index) const { return items[static_cast<size_t>(index)]; }
    int indexOf(const Module* module) const;
    Module* const* begin() const { return items.data(); }
    Module* const* end() const { return items.data() + items.size(); }

private:
    void sync();

    std::vector<Module*> items;
    ParamValue* bound = nullptr;
};

// Owner of a variable-length list of numbers (integers or reals). Writing beyond the end grows it.
class ValueList
{
public:
    enum class Growth
    {
        // The list becomes index + 1 long; its storage grows by half (first 128 entries).
        ToIndex,
        // The list grows to 32 elements, then by half again (48, 72, 108, ...) until it holds the index,
        // zero-filled.
        Slices
    };

    // The longest list any write may produce; bigger indices are refused.
    static constexpr int kMaxElements = 1 << 22;

    ValueList(Param::Type type, Growth growth, int maxElements = kMaxElements);
    ~ValueList();
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;

    void init(ParamValue& value);

    // Writes one element (an int32_t or a double, by the list's type). False when the index is
    // negative or beyond the list's limit.
    bool write(int index, const void* element);
    void resize(int count);
    void clear() { resize(0); }
    int size() const { return count; }
    int maxElements() const { return limit; }
    int32_t* ints() { return static_cast<int32_t*>(storage); }
    double* reals() { return static_cast<double*>(storage); }
    const int32_t* ints() const { return static_cast<const int32_t*>(storage); }
    const double* reals() const { return static_cast<const double*>(storage); }

private:
    void reserve(int capacity);
    int elementSize() const { return type == Param::Integer ? 4 : 8; }
    void sync();

    Param::Type type;
    Growth growth;
    int limit;
    void* storage = nullptr;
    int count = 0;
    int capacity = 0;
    ParamValue* bound = nullptr;
};

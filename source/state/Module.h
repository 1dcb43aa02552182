#pragma once

#include "state/ModuleList.h"
#include "state/Param.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Base of every engine node. A module's values are described by a parameter table (one static table
// per type, or a copy the module owns when it rewrites options or grows rows) and reached through
// one ParamValue per row. Storage for each row is either handed in by the concrete type (the address
// of a typed member) or allocated here; child lists are ModuleList rows.
class Module
{
public:
    explicit Module(Module* parent);
    virtual ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    virtual ParamValue* getParameterValues() { return values.data(); }
    // Writes element value.index() of row `index` from value.data. Concrete types override it to
    // derive state and call the base for plain storage.
    virtual void setParameter(int index, ParamValue& value);
    // Whether `child` may live in the module-list row `index`. The text reader and the path API ask
    // before they insert, so a list only ever holds modules of its own family.
    virtual bool acceptsChild(int index, const Module* child) const;
    // Called up the tree before a descendant leaves its list and is destroyed, so that whatever still
    // refers to it (sounding voices) can let go. Message thread, render lock held.
    virtual void childRemoving(Module* removed);
    // Destroys a child already taken out of this module's lists (see SamplePool::holdForRemoval).
    void destroyRemoved(Module* removed);
    // The sample pool's lock when this module hangs below a pool (children are linked in and destroyed
    // under it, as the preload thread walks from samples to their zones and owners), else no lock.
    std::unique_lock<std::recursive_mutex> holdPool() const;

    const Param* getParameterList() const { return table; }
    int getNumParameters() const { return numParams; }
    Module* getParent() const { return parent; }
    void setParent(Module* newParent)
    {
        if (parent != newParent)
            parent = newParent;
    }
    const char* getTypeName() const;

    uint32_t getChangeCount() const { return changeCount.load(std::memory_order_relaxed); }
    void bumpChangeCount() { changeCount.fetch_add(1, std::memory_order_relaxed); }

    // Typed reads of the current storage (no range checks beyond the element count).
    double getReal(int row, int element = 0) const;
    // Inline: the render path asks for integer rows (bypass, modes) many times a block.
    int getInt(int row, int element = 0) const
    {
        if (row < 0 || row >= numParams || element < 0 || element >= values[static_cast<size_t>(row)].count)
            return 0;
        if (table[row].type != Param::Integer)
            return 0;
        return loadRelaxed(static_cast<const int32_t*>(values[static_cast<size_t>(row)].data) + element);
    }
    const char* getString(int row, int element = 0) const;
    Module* getChild(int row, int element) const;
    int getCount(int row) const
    {
        if (row < 0 || row >= numParams)
            return 0;
        return values[static_cast<size_t>(row)].count;
    }
    // Unchecked reads of a scalar row for the render path, where the row is known to exist and to be of
    // that type (integer rows are 32-bit, real and normalized rows double).
    int32_t intRow(int row) const { return loadRelaxed(static_cast<const int32_t*>(values[static_cast<size_t>(row)].data)); }
    double realRow(int row) const { return loadRelaxed(static_cast<const double*>(values[static_cast<size_t>(row)].data)); }

    // Numeric rows are written by one thread (a host or UI value write) while the render thread reads
    // them: each element is stored and loaded whole, as a relaxed atomic (plain moves on the machines we
    // build for).
    template <typename T>
    static T loadRelaxed(const T* at)
    {
        T v;
        __atomic_load(at, &v, __ATOMIC_RELAXED);
        return v;
    }
    template <typename T>
    static void storeRelaxed(T* at, T v)
    {
        __atomic_store(at, &v, __ATOMIC_RELAXED);
    }
    // The value of row `row` as the display would use it: the stored number for numeric types.
    double getNumber(int row, int element = 0) const;

    // Typed writes through setParameter.
    void setReal(int row, double v, int element = 0);
    void setInt(int row, int v, int element = 0);
    void setString(int row, const char* text, int element = 0);
    // Writes a number to a numeric row by its type (truncating toward zero for integers).
    void setNumber(int row, double v, int element = 0);

    ModuleList* getModuleList(int row) const;
    ValueList* getValueList(int row) const;

    // Index of the module-list row that holds child, or -1; elementOut receives its position.
    int findChild(const Module* child, int& elementOut) const;

protected:
    // Binds every row of table to storage. storage may be nullptr, and any entry of it may be nullptr:
    // such rows get storage owned by the module. A non-null entry for a list row (count 0) must point
    // at a ModuleList (module rows) or a ValueList (number rows). With notify, setParameter runs once
    // for every scalar numeric row with its initial value so the type can derive its state.
    void initParams(const Param* table, const void** storage, bool notify);
    // Policy for automatically created number lists of this type.
    virtual ValueList::Growth listGrowth(int row) const;
    virtual int listLimit(int row) const;

    // Base storage write for one element; used by overrides.
    void storeElement(int index, ParamValue& value);
    // Replaces the table by one with the same leading rows and possibly more rows after them
    // (scripts that declare controls). Rows that exist in both keep their storage. Rows after keepRows
    // are bound to newStorage[row - keepRows] when given (the owner's values, taken as they are; text
    // rows then point at a char* the owner keeps and the module never frees), else to new storage.
    void setTableKeepingRows(const Param* newTable, int keepRows, const void** newStorage);

    static char* copyString(const char* text);

    ParamValue* valuesArray() { return values.data(); }

private:
    // Binds one row to storage, or without it to `spare` when given (zeroed room for the row's elements),
    // else to memory of the row's own.
    void bindRow(int row, const void* storage, double* spare = nullptr);
    void fillInitial(int row);
    void releaseRow(int row);

    Module* parent;
    int numParams = 0;
    std::atomic<uint32_t> changeCount{0};
    const Param* table = nullptr;
    std::vector<ParamValue> values;

    struct RowStorage
    {
        std::unique_ptr<double[]> numbers; // reals, ints (as raw memory), strings and module pointers
        std::unique_ptr<ModuleList> ownedModules;
        std::unique_ptr<ValueList> ownedList;
        ModuleList* modules = nullptr; // the bound list, owned here or by the concrete type
        ValueList* list = nullptr;
        // The row's type, kept here because a table owned by a concrete type is gone by the time the
        // base destructor releases the row.
        Param::Type type = Param::Integer;
        // Texts of string rows belong to the module unless the row was bound to storage of its owner.
        bool ownsStrings = true;
    };
    std::vector<RowStorage> owned;
    // The elements of the fixed-size rows that initParams bound to no storage of the owner, side by side
    // in one allocation (a module has dozens of such rows, and an instrument thousands of modules).
    std::unique_ptr<double[]> rowBlock;
};

// Keeps the list of a module-list row aware of a module for the duration of a call chain.
template <typename T>
T* moduleCast(Module* module)
{
    return dynamic_cast<T*>(module);
}

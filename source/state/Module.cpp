/*
 * Stores each module's parameter values as one ParamValue per row of its table, and owns whatever
 * backing memory a concrete type does not hand in. initParams binds fixed-size rows to one shared
 * block or to given storage, binds list rows to ModuleList or ValueList objects, then fills
 * defaults. setParameter and storeElement form the single write path: the typed setters wrap a
 * value into a ParamValue and go through it, while the typed getters check row, element and type
 * before loading. Child modules are linked in and destroyed under the root sample pool's lock, and
 * each removal is announced up the parent chain first.
 */
#include "state/Module.h"

#include "audio/SamplePool.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Integer elements take 4 bytes; every other type (doubles, text pointers, module pointers) is
// counted as 8.
int elementBytes(Param::Type type)
{
    return type == Param::Integer ? 4 : 8;
}

// Doubles of memory for the elements of a fixed-size row.
size_t rowDoubles(const Param& p)
{
    // Rounds the row's bytes up to whole doubles, with a count below 1 taken as 1: three integers
    // are 12 bytes, and (12 + 7) / 8 gives 2 doubles.
    const size_t count = static_cast<size_t>(std::max(p.count, 1));
    return (count * static_cast<size_t>(elementBytes(p.type)) + 7) / 8;
}
} // namespace

Module::Module(Module* parent_) : parent(parent_) {}

Module::~Module()
{
    for (int row = 0; row < numParams; ++row)
        releaseRow(row);
}

void Module::releaseRow(int row)
{
    ParamValue& v = values[static_cast<size_t>(row)];
    // Uses the type saved in RowStorage rather than the table, and frees only texts the module
    // copied itself.
    if (owned[static_cast<size_t>(row)].type == Param::String && owned[static_cast<size_t>(row)].ownsStrings
        && v.data != nullptr)
    {
        char** strings = static_cast<char**>(v.data);
        for (int i = 0; i < v.count; ++i)
        {
            delete[] strings[i];
            strings[i] = nullptr;
        }
    }
    if (static_cast<size_t>(row) < owned.size())
    {
        // Lists destroy their children here; other storage is plain memory.
        RowStorage& own = owned[static_cast<size_t>(row)];
        // The list pointers may refer to objects of the concrete type; only the owned objects are
        // destroyed by the resets, and an owned ModuleList deletes its children as it goes.
        own.modules = nullptr;
        own.list = nullptr;
        own.ownedModules.reset();
        own.ownedList.reset();
        own.numbers.reset();
    }
}

std::unique_lock<std::recursive_mutex> Module::holdPool() const
{
    // Walks the parent links to the root. Only a root that is a SamplePool yields a held lock; any
    // other root yields an empty unique_lock that holds nothing.
    const Module* root = this;
    while (root->getParent() != nullptr)
        root = root->getParent();
    if (const auto* pool = dynamic_cast<const SamplePool*>(root))
        return pool->holdForRemoval();
    return {};
}

void Module::destroyRemoved(Module* removed)
{
    // The guard outlives the delete, so the child and every list below it are destroyed under the
    // pool lock.
    auto hold = holdPool();
    delete removed;
}

const char* Module::getTypeName() const
{
    // Row 0 is read as the type name; a module without rows, or without storage in row 0, gets an
    // empty text rather than null.
    if (numParams == 0 || values[0].data == nullptr)
        return "";
    const char* name = *static_cast<char* const*>(values[0].data);
    return name != nullptr ? name : "";
}

char* Module::copyString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    // Copies the terminator too, so the result is a separate NUL-terminated buffer that is later
    // freed with delete[].
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

ValueList::Growth Module::listGrowth(int) const
{
    return ValueList::Growth::ToIndex;
}

int Module::listLimit(int) const
{
    return ValueList::kMaxElements;
}

void Module::initParams(const Param* newTable, const void** storage, bool notify)
{
    table = newTable;
    numParams = Param::countRows(newTable);
    // Each row starts from a null, zero-count ParamValue and a default RowStorage.
    values.assign(static_cast<size_t>(numParams), ParamValue{});
    owned.clear();
    owned.resize(static_cast<size_t>(numParams));
    auto given = [storage](int row) { return storage != nullptr ? storage[row] : nullptr; };
    size_t doubles = 0;
    // First pass: add up the doubles needed by the fixed-size rows the owner gave no storage for,
    // so that they can share one allocation.
    for (int row = 0; row < numParams; ++row)
        if (table[row].count != 0 && given(row) == nullptr)
            doubles += rowDoubles(table[row]);
    // make_unique<double[]> value-initialises the block, so it arrives zeroed as bindRow expects
    // its spare room to be.
    rowBlock = doubles > 0 ? std::make_unique<double[]>(doubles) : nullptr;
    double* spare = rowBlock.get();
    // Second pass: each such row takes the next slice of the block. For example, a 3-integer row
    // uses 2 doubles, and the next row starts 2 doubles later.
    for (int row = 0; row < numParams; ++row)
    {
        const bool fromBlock = table[row].count != 0 && given(row) == nullptr;
        bindRow(row, given(row), fromBlock ? spare : nullptr);
        if (fromBlock)
            spare += rowDoubles(table[row]);
        fillInitial(row);
    }
    if (notify)
    {
        for (int row = 0; row < numParams; ++row)
        {
            const Param& p = table[row];
            // Only single-element rows whose type comes no later than Integer in Param::Type are
            // replayed; lists, multi-element rows and later types are skipped.
            if (p.count != 1 || p.type > Param::Integer)
                continue;
            // Passes the row's own storage as the value, so the write stores the current value
            // again while an override can derive its state from it.
            ParamValue current{values[static_cast<size_t>(row)].data, 0};
            setParameter(row, current);
        }
    }
}

void Module::bindRow(int row, const void* storage, double* spare)
{
    const Param& p = table[row];
    ParamValue& v = values[static_cast<size_t>(row)];
    RowStorage& own = owned[static_cast<size_t>(row)];
    own.type = p.type;
    // Assumes the module owns its texts; setTableKeepingRows clears this for rows bound to an
    // owner's storage.
    own.ownsStrings = true;
    // Count 0 marks a variable-length row: its ParamValue is kept up to date by the list object
    // that init binds to it.
    if (p.count == 0)
    {
        if (p.type == Param::ModuleType)
        {
            ModuleList* list = static_cast<ModuleList*>(const_cast<void*>(storage));
            if (list == nullptr)
            {
                // Without given storage the row owns its list, which releaseRow destroys.
                own.ownedModules = std::make_unique<ModuleList>();
                list = own.ownedModules.get();
            }
            own.modules = list;
            list->init(v);
        }
        else if (p.type == Param::String)
        {
            // A variable-length list of strings has no use in any table; keep it empty.
            v = ParamValue{nullptr, 0};
        }
        else
        {
            ValueList* list = static_cast<ValueList*>(const_cast<void*>(storage));
            if (list == nullptr)
            {
                // Growth policy and limit come from virtual hooks, so a concrete type can choose
                // them per row.
                own.ownedList = std::make_unique<ValueList>(p.type, listGrowth(row), listLimit(row));
                list = own.ownedList.get();
            }
            own.list = list;
            list->init(v);
        }
        return;
    }
    // Any count other than 0 gives at least one element; a negative count becomes 1.
    int count = std::max(p.count, 1);
    // Storage is chosen in this order: the owner's memory, then the slice of the shared block,
    // then an allocation of the row's own.
    if (storage == nullptr && spare != nullptr)
    {
        storage = spare;
    }
    else if (storage == nullptr)
    {
        // make_unique zeroes this memory, so string and module slots start out null.
        own.numbers = std::make_unique<double[]>(rowDoubles(p));
        storage = own.numbers.get();
    }
    v = ParamValue{const_cast<void*>(storage), count};
}

void Module::fillInitial(int row)
{
    const Param& p = table[row];
    ParamValue& v = values[static_cast<size_t>(row)];
    // List rows are filled by their list objects, so only fixed-size rows with storage get
    // defaults here.
    if (p.count == 0 || v.data == nullptr)
        return;
    for (int i = 0; i < v.count; ++i)
    {
        switch (p.type)
        {
        case Param::Normalized:
        case Param::Real:
            static_cast<double*>(v.data)[i] = p.def;
            break;
        case Param::Integer:
            static_cast<int32_t*>(v.data)[i] = clampToInt32(p.def);
            break;
        case Param::String:
            // Each string element receives its own copy of p.options as its initial text.
            static_cast<char**>(v.data)[i] = copyString(p.options);
            break;
        case Param::ModuleType:
            static_cast<Module**>(v.data)[i] = nullptr;
            break;
        }
    }
}

void Module::setTableKeepingRows(const Param* newTable, int keepRows, const void** newStorage)
{
    // A keepRows beyond the current row count is cut down to it, so only rows that exist are kept.
    keepRows = std::min(keepRows, numParams);
    // Rows the new table does not keep are released before the vectors shrink.
    for (int row = keepRows; row < numParams; ++row)
        releaseRow(row);
    int newCount = Param::countRows(newTable);
    values.resize(static_cast<size_t>(keepRows));
    owned.resize(static_cast<size_t>(keepRows));
    // Rows kept from the old table keep their storage; vectors may move, so rebind lists.
    values.resize(static_cast<size_t>(newCount));
    owned.resize(static_cast<size_t>(newCount));
    table = newTable;
    numParams = newCount;
    // Fixed-size kept rows need nothing here, because their data pointer moves along with the
    // ParamValue.
    for (int row = 0; row < keepRows; ++row)
    {
        RowStorage& own = owned[static_cast<size_t>(row)];
        if (own.modules)
            own.modules->init(values[static_cast<size_t>(row)]);
        if (own.list)
            own.list->init(values[static_cast<size_t>(row)]);
    }
    for (int row = keepRows; row < newCount; ++row)
    {
        // newStorage is indexed from the first new row: row keepRows takes newStorage[0].
        const void* given = newStorage != nullptr ? newStorage[row - keepRows] : nullptr;
        bindRow(row, given);
        if (given != nullptr)
            owned[static_cast<size_t>(row)].ownsStrings = false;
        else
            fillInitial(row);
    }
}

bool Module::acceptsChild(int, const Module*) const
{
    return false;
}

void Module::setParameter(int index, ParamValue& value)
{
    storeElement(index, value);
}

void Module::storeElement(int index, ParamValue& value)
{
    if (index < 0 || index >= numParams)
        return;
    const Param& p = table[index];
    ParamValue& v = values[static_cast<size_t>(index)];
    // Single-element rows always write element 0; other rows take the index carried in the value,
    // and a negative index drops the write.
    int element = p.count == 1 ? 0 : value.index();
    if (element < 0)
        return;

    if (p.count == 0)
    {
        if (p.type == Param::ModuleType)
        {
            ModuleList* list = getModuleList(index);
            if (list == nullptr)
                return;
            Module* child = value.data != nullptr ? *static_cast<Module**>(value.data) : nullptr;
            // A non-null child is reparented and inserted at element (insertDelete clamps the
            // position) under the pool lock; a null value removes the child at element.
            if (child != nullptr)
            {
                auto hold = holdPool();
                child->setParent(this);
                list->insertDelete(element, child);
            }
            else
            {
                Module* removed = list->insertDelete(element, nullptr);
                if (removed != nullptr)
                {
                    // Ancestors hear of the removal before the child is destroyed, so that
                    // whatever refers to it can let go first.
                    childRemoving(removed);
                    destroyRemoved(removed);
                }
            }
            return;
        }
        ValueList* list = getValueList(index);
        // String lists are never written here; integers are copied as 32-bit values and reals only
        // when finite.
        if (list == nullptr || value.data == nullptr)
            return;
        if (p.type == Param::Integer)
        {
            int32_t n = *static_cast<int32_t*>(value.data);
            list->write(element, &n);
        }
        else if (p.type != Param::String)
        {
            double d = *static_cast<double*>(value.data);
            if (std::isfinite(d))
                list->write(element, &d);
        }
        return;
    }

    // For fixed-size rows, elements past the row's count are ignored rather than grown.
    if (element >= v.count || v.data == nullptr)
        return;
    switch (p.type)
    {
    case Param::Normalized:
    case Param::Real:
    {
        if (value.data == nullptr)
            return;
        double d = *static_cast<double*>(value.data);
        // A value that is not a number would poison everything derived from it; keep the old one.
        if (!std::isfinite(d))
            return;
        // Stored whole as a relaxed atomic, so the render thread never reads a half-written
        // double.
        storeRelaxed(static_cast<double*>(v.data) + element, d);
        break;
    }
    case Param::Integer:
        if (value.data == nullptr)
            return;
        storeRelaxed(static_cast<int32_t*>(v.data) + element, *static_cast<int32_t*>(value.data));
        break;
    case Param::String:
    {
        if (!owned[static_cast<size_t>(index)].ownsStrings)
            return; // the owner of the text writes it
        const char* text = value.data != nullptr ? *static_cast<const char**>(value.data) : nullptr;
        char** slot = static_cast<char**>(v.data) + element;
        // Writing the pointer already in the slot does nothing. Otherwise the copy is made before
        // the old text is freed, so a text that points into the old buffer is still readable while
        // it is copied.
        if (text == *slot)
            return;
        char* copy = copyString(text);
        delete[] *slot;
        *slot = copy;
        break;
    }
    case Param::ModuleType:
    {
        Module* child = value.data != nullptr ? *static_cast<Module**>(value.data) : nullptr;
        Module** slot = static_cast<Module**>(v.data) + element;
        if (*slot != child)
        {
            // A fixed module slot owns its child: the previous child is deleted when it is
            // replaced.
            delete *slot;
            *slot = child;
            if (child != nullptr)
                child->setParent(this);
        }
        break;
    }
    }
}

ModuleList* Module::getModuleList(int row) const
{
    if (row < 0 || row >= numParams)
        return nullptr;
    return owned[static_cast<size_t>(row)].modules;
}

ValueList* Module::getValueList(int row) const
{
    if (row < 0 || row >= numParams)
        return nullptr;
    return owned[static_cast<size_t>(row)].list;
}

double Module::getReal(int row, int element) const
{
    // Reads fail soft: a bad row, element or type gives 0.
    if (row < 0 || row >= numParams || element < 0 || element >= getCount(row))
        return 0;
    const Param& p = table[row];
    if (p.type != Param::Real && p.type != Param::Normalized)
        return 0;
    return loadRelaxed(static_cast<const double*>(values[static_cast<size_t>(row)].data) + element);
}

double Module::getNumber(int row, int element) const
{
    if (row < 0 || row >= numParams)
        return 0;
    // Integer rows are widened to double; every other type goes through getReal, which gives 0 for
    // non-numeric rows.
    return table[row].type == Param::Integer ? getInt(row, element) : getReal(row, element);
}

const char* Module::getString(int row, int element) const
{
    if (row < 0 || row >= numParams || element < 0 || element >= getCount(row))
        return nullptr;
    if (table[row].type != Param::String)
        return nullptr;
    return static_cast<char* const*>(values[static_cast<size_t>(row)].data)[element];
}

Module* Module::getChild(int row, int element) const
{
    if (row < 0 || row >= numParams || element < 0 || element >= getCount(row))
        return nullptr;
    if (table[row].type != Param::ModuleType)
        return nullptr;
    return static_cast<Module* const*>(values[static_cast<size_t>(row)].data)[element];
}

void Module::setReal(int row, double v, int element)
{
    // Wraps the local value as a pointer plus an element index, so the write goes through the
    // virtual setParameter like any other.
    ParamValue pv = ParamValue::element(&v, element);
    setParameter(row, pv);
}

void Module::setInt(int row, int v, int element)
{
    int32_t n = v;
    ParamValue pv = ParamValue::element(&n, element);
    setParameter(row, pv);
}

void Module::setString(int row, const char* text, int element)
{
    ParamValue pv = ParamValue::element(&text, element);
    setParameter(row, pv);
}

void Module::setNumber(int row, double v, int element)
{
    if (row < 0 || row >= numParams)
        return;
    if (table[row].type == Param::Integer)
        setInt(row, clampToInt32(v), element);
    else if (table[row].type <= Param::Real)
        setReal(row, v, element);
}

int Module::findChild(const Module* child, int& elementOut) const
{
    for (int row = 0; row < numParams; ++row)
    {
        const Param& p = table[row];
        if (p.type != Param::ModuleType)
            continue;
        const ParamValue& v = values[static_cast<size_t>(row)];
        Module* const* children = static_cast<Module* const*>(v.data);
        // Searches each module row from the end, so the last matching element is the one reported.
        for (int i = v.count - 1; i >= 0; --i)
        {
            if (children[i] == child)
            {
                elementOut = i;
                return row;
            }
        }
    }
    // Both outputs are -1 when no row holds the child.
    elementOut = -1;
    return -1;
}

void Module::childRemoving(Module* removed)
{
    // The chain ends at a module without a parent.
    if (parent != nullptr)
        parent->childRemoving(removed);
}

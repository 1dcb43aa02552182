// The instrument's value paths ("Groups/0/Zones/3/Root Key"): finding, reading and writing the
// parameter a path addresses, and the path of a module.

#include "state/Instrument.h"

#include "state/AudioRenderLock.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Reads a decimal index; false when there is no digit. Saturates instead of overflowing.
bool readIndex(const char*& p, int& index)
{
    // Returns false without moving p when the first character is not a digit; otherwise p is left
    // on the first non-digit.
    if (*p < '0' || *p > '9')
        return false;
    long long value = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Each step is capped at INT_MAX, so a long run of digits such as "99999999999" gives
        // INT_MAX. Once capped, the value stays there, and INT_MAX * 10 still fits in a long long.
        value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
        ++p;
    }
    index = static_cast<int>(value);
    return true;
}
} // namespace

// Each segment is looked up as a row name of the current module. A segment followed by a slash
// must be a table row and takes an index. After the index the path either ends, addressing an
// element, or continues with '/' into the child module at that index. Example:
// "Groups/0/Zones/3/Root Key" descends into group 0, then zone 3, and returns that zone with its
// "Root Key" row.
Module* Instrument::find(const char* path, int& paramIndex, Param::Type& type, int& elementIndex, int& elementCount,
                         int& tableCount)
{
    // Outputs are reset first, so every failure returns nullptr with these defaults.
    paramIndex = -1;
    type = Param::Integer;
    elementIndex = -1;
    elementCount = 0;
    tableCount = 0;
    if (path == nullptr)
        return nullptr;
    const char* p = path;
    if (*p == '/')
        ++p;
    Module* module = this;
    for (;;)
    {
        const char* slash = std::strchr(p, '/');
        // A trailing slash such as "Groups/" leaves an empty text after it, which then fails with
        // "Expected index in path".
        int length = slash != nullptr ? static_cast<int>(slash - p) : static_cast<int>(std::strlen(p));
        int row = Param::find(module->getParameterList(), p, length);
        if (row < 0)
            return nullptr;
        const Param& param = module->getParameterList()[row];
        const ParamValue& value = module->getParameterValues()[row];
        if (slash == nullptr)
        {
            paramIndex = row;
            type = param.type;
            // elementCount is the current number of elements; tableCount is the row's declared
            // count, 0 for a growable list.
            elementCount = value.count;
            tableCount = param.count;
            return module;
        }
        if (param.count == 1)
            return nullptr; // a scalar has nothing below it
        p = slash + 1;
        int index = 0;
        if (!readIndex(p, index))
        {
            debugLine("Expected index in path");
            return nullptr;
        }
        // The index is not checked against elementCount here; get and set apply their own bounds,
        // so set can address the append position.
        if (*p == 0)
        {
            paramIndex = row;
            type = param.type;
            elementIndex = index;
            elementCount = value.count;
            tableCount = param.count;
            return module;
        }
        if (*p != '/')
            return nullptr;
        // The index bound is enforced only when descending into a child.
        if (index >= value.count)
        {
            debugLine("Invalid index in path");
            return nullptr;
        }
        if (param.type != Param::ModuleType)
            return nullptr;
        // A module row's data is an array of Module pointers.
        Module* child = static_cast<Module**>(value.data)[index];
        if (child == nullptr)
            return nullptr;
        module = child;
        ++p;
    }
}

ParamValue* Instrument::get(const char* path, Param::Type& type, int& elementIndex)
{
    int row = -1, count = 0, tableCount = 0;
    Module* module = find(path, row, type, elementIndex, count, tableCount);
    // An element index at or past the current count is rejected here, so get reads only existing
    // elements.
    if (module == nullptr || (elementIndex >= 0 && elementIndex >= count))
    {
        debugLine("Path not found");
        debugLine(path != nullptr ? path : "");
        return nullptr;
    }
    return &module->getParameterValues()[row];
}

bool Instrument::set(const char* path, Param::Type type, ParamValue value, bool keepLock)
{
    int row = -1, count = 0, tableCount = 0, elementIndex = -1;
    Param::Type rowType = Param::Integer;
    // (1) the addressed parameter
    Module* module = find(path, row, rowType, elementIndex, count, tableCount);
    if (module == nullptr)
        return exitSet(keepLock, "Path not found", path);
    const Param& param = module->getParameterList()[row];

    // (2) how many elements, from where
    int start = elementIndex >= 0 ? elementIndex : 0;
    // value.count -3 writes three elements. INT_MIN cannot be negated, so it is read as INT_MAX.
    // Example: start 2 in a 4-element table gives n = min(3, 2) = 2.
    int n = value.count < 0 ? (value.count == INT_MIN ? INT_MAX : -value.count) : 1;
    if (tableCount >= 1)
    {
        if (start >= tableCount)
            return exitSet(keepLock, "Invalid index in path", path);
        n = std::min(n, tableCount - start);
    }
    if (n <= 0 || value.data == nullptr)
        return exitSet(keepLock, "Wrong data type", path);

    // (3) module descriptions given as text are read with the owning module as parent
    std::vector<std::unique_ptr<Module>> made;
    // Deserialized modules stay owned by made until written. Any early return through exitSet
    // deletes them.
    std::vector<Module*> modules;
    if (type == Param::String && rowType == Param::ModuleType)
    {
        const char* const* texts = static_cast<const char* const*>(value.data);
        for (int i = 0; i < n; ++i)
        {
            const char* text = texts[i];
            // A null pointer or the text "null" becomes a null entry.
            if (text == nullptr || std::strcmp(text, "null") == 0)
            {
                modules.push_back(nullptr); // null removes the element
                continue;
            }
            Module* child = deserialize(text, module);
            if (child == nullptr)
                return exitSet(keepLock, "Deserialize failed", path);
            // Ownership is taken before acceptsChild, so a rejected child is deleted on return.
            made.emplace_back(child);
            if (!module->acceptsChild(row, child))
                return exitSet(keepLock, "Wrong data type", path);
            modules.push_back(child);
        }
        type = Param::ModuleType;
        // data now points into the local vector, which lives until set returns. The type change
        // lets step (4) pass.
        value.data = modules.data();
    }

    // (4) the type must match
    if (type != rowType)
        return exitSet(keepLock, "Wrong data type", path);

    // (5) list bounds: a module list may grow by appending only; number lists have a length limit
    if (param.count == 0)
    {
        // For a growable module list with count 3: a module at start 3 appends; null at start 3
        // fails; start 4 fails either way.
        if (rowType == Param::ModuleType)
        {
            bool removing = static_cast<Module**>(value.data)[0] == nullptr;
            if (start > count || (removing && start >= count))
                return exitSet(keepLock, "Invalid index in path", path);
        }
        else if (ValueList* list = module->getValueList(row))
        {
            // The sum is computed in long long because n can be INT_MAX.
            if (static_cast<long long>(start) + n > list->maxElements())
                return exitSet(keepLock, "Invalid index in path", path);
        }
    }
    else if (rowType == Param::ModuleType && static_cast<Module**>(value.data)[0] == nullptr)
    {
        // A fixed module table cannot remove elements, so null is rejected.
        return exitSet(keepLock, "Wrong data type", path);
    }

    // (6) writes that change what the audio thread walks hold the render lock
    const bool inBatch = lockHeld || keepLock;
    // Within a batch, the lock is taken once by the first write that needs it. It stays held
    // across keepLock calls until an exitSet without keepLock releases it.
    if (param.needsLock() && isAudioInitialised() && !lockHeld)
    {
        if (renderLock == nullptr)
            return exitSet(keepLock, "AudioRenderLock missing", path);
        // A failed lock leaves lockHeld false, so exitSet does not unlock.
        if (!renderLock->audioRenderLock_lock())
            return exitSet(keepLock, "AudioRenderLock failed", path);
        lockHeld = true;
    }
    // (7) structural writes stop every voice and re-initialise audio first; inside a batch of writes
    // that keeps the lock, the voices stop now and audio is initialised once when the batch ends.
    if (param.isStructural() && isAudioInitialised())
    {
        // The lock is held here, and it was held before this call or is being kept. Audio is then
        // re-initialised once, when the batch's last exitSet runs.
        if (inBatch && lockHeld)
        {
            voicePool.freeAll();
            reinitPending = true;
        }
        else
        {
            initAudio(context);
        }
    }

    // (8) element by element
    const int elementSize = (rowType == Param::Integer) ? 4 : 8;
    // Elements are read with a stride of 4 bytes for Integer rows and 8 for all others.
    const char* source = static_cast<const char*>(value.data);
    for (int i = 0; i < n; ++i)
    {
        ParamValue element = ParamValue::element(source + static_cast<size_t>(i) * elementSize, start + i);
        if (rowType == Param::ModuleType)
        {
            Module* child = *reinterpret_cast<Module* const*>(element.data);
            // The pointer is released before setParameter, so made no longer deletes a module the
            // list now holds.
            for (auto& owned : made)
                if (owned.get() == child)
                    owned.release(); // the list owns it now
            if (child == nullptr && param.count == 0)
                element.count = start; // removing: every null takes the element at the same place
        }
        module->setParameter(row, element);
    }
    // Success also ends in exitSet, so lookups are rebuilt and the lock released on every path.
    return exitSet(keepLock, nullptr, path);
}

bool Instrument::exitSet(bool keepLock, const char* message, const char* path)
{
    // Runs on failure too, so lookups dirtied by elements written before an error are still
    // rebuilt.
    doLookupRecalc();
    if (lockHeld && !keepLock)
    {
        // The deferred initAudio runs before the preload update and the unlock, while the audio
        // thread is still kept out.
        if (reinitPending)
        {
            reinitPending = false;
            initAudio(context);
        }
        requestUpdatePreload();
        scriptInterface.mappingChanged();
        lockHeld = false;
        if (renderLock != nullptr)
            renderLock->audioRenderLock_unlock();
    }
    // Prints the message and then the path, each on its own line.
    if (message != nullptr)
    {
        debugLine(message);
        debugLine(path != nullptr ? path : "");
        return false;
    }
    return true;
}

std::string Instrument::find(Module* module, int paramIndex, int elementIndex) const
{
    std::string path = recursiveFindInParent(module);
    if (paramIndex < 0)
    {
        // The instrument itself gives the empty string; "Groups/0/" becomes "Groups/0".
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        return path;
    }
    // A null module or an out-of-range row gives the empty string.
    if (module == nullptr || paramIndex >= module->getNumParameters())
        return std::string();
    path += module->getParameterList()[paramIndex].name;
    if (elementIndex >= 0)
        path += "/" + std::to_string(elementIndex);
    return path;
}

std::string recursiveFindInParent(const Module* module)
{
    std::vector<std::string> segments;
    // Segments are collected from the module up to the instrument, then joined in reverse.
    for (const Module* m = module; m != nullptr && dynamic_cast<const Instrument*>(m) == nullptr; m = m->getParent())
    {
        const Module* parent = m->getParent();
        if (parent == nullptr)
            break;
        int element = -1;
        int row = parent->findChild(m, element);
        // A module its parent does not list stops the walk, leaving only the segments below it.
        if (row < 0)
            break;
        // Zone 3 of group 0 collects "Zones/3/" then "Groups/0/", which join to
        // "Groups/0/Zones/3/".
        segments.push_back(std::string(parent->getParameterList()[row].name) + "/" + std::to_string(element) + "/");
    }
    std::string path;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        path += *it;
    return path;
}

void recursiveFindInParent(char* out, int outSize, const Module* module)
{
    if (out == nullptr || outSize <= 0)
        return;
    std::string path = recursiveFindInParent(module);
    // Truncates to outSize - 1 bytes and always terminates, so outSize 1 writes an empty string.
    size_t n = std::min(path.size(), static_cast<size_t>(outSize - 1));
    std::memcpy(out, path.c_str(), n);
    out[n] = 0;
}

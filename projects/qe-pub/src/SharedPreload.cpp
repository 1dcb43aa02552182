#include "SharedPreload.h"

#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "platform/multi/ContentAdapter.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace QuarnEngine
{
namespace
{
// One recorded range of one sample. The data came from StreamBuffer::allocateData (std::malloc).
struct Slot
{
    uint64_t offset = 0; // bytes from the sample's first frame, as held in memory
    uint64_t size = 0;
    void* data = nullptr;
    bool floats = false;
};

// The sharing state of one content set.
struct Entry
{
    std::string uuid;
    int instances = 0;
    std::mutex mutex; // guards everything below
    std::vector<std::vector<Slot>> chains; // one chain per sample number
    bool removed = false; // the last instance detached: nothing may be recorded any more
};

struct Table
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Entry>> entries;
};

// The process-wide table. Never destroyed, so that an engine destroyed during static destruction
// still finds it.
Table& sharedPreload()
{
    static Table* table = new Table;
    return *table;
}

std::shared_ptr<Entry> findEntry(const std::string& uuid)
{
    Table& table = sharedPreload();
    std::lock_guard<std::mutex> hold(table.mutex);
    auto it = table.entries.find(uuid);
    return it != table.entries.end() ? it->second : nullptr;
}
} // namespace

void PreloadSharing_AttachInstance(ContentAdapter* adapter)
{
    if (adapter == nullptr)
        return;
    // Asked before any lock is taken: the content manager may read the file to answer.
    const std::string uuid = adapter->getContentSetUUID();
    if (uuid.empty())
        return;
    const int samples = adapter->getNumSamples();

    Table& table = sharedPreload();
    std::lock_guard<std::mutex> hold(table.mutex);
    std::shared_ptr<Entry>& entry = table.entries[uuid];
    if (entry == nullptr)
    {
        entry = std::make_shared<Entry>();
        entry->uuid = uuid;
    }
    std::lock_guard<std::mutex> holdEntry(entry->mutex);
    ++entry->instances;
    if (samples > 0 && static_cast<size_t>(samples) > entry->chains.size())
        entry->chains.resize(static_cast<size_t>(samples));
}

void PreloadSharing_DetachInstance(ContentAdapter* adapter)
{
    if (adapter == nullptr)
        return;
    const std::string uuid = adapter->getContentSetUUID();
    if (uuid.empty())
        return;

    Table& table = sharedPreload();
    std::lock_guard<std::mutex> hold(table.mutex);
    auto it = table.entries.find(uuid);
    if (it == table.entries.end())
        return;
    std::shared_ptr<Entry> entry = it->second;
    std::lock_guard<std::mutex> holdEntry(entry->mutex);
    if (--entry->instances > 0)
        return;
    for (std::vector<Slot>& chain : entry->chains)
        for (Slot& slot : chain)
        {
            std::free(slot.data);
            slot = Slot();
        }
    entry->chains.clear();
    entry->removed = true;
    table.entries.erase(it);
}

bool SharedPreload::load(StreamBuffer* region, ContentAdapter* adapter)
{
    if (region == nullptr || region->sample == nullptr)
        return false;
    Sample* sample = region->sample;
    if (adapter == nullptr || sample->sampleNumber < 0)
        return sample->loadSampleData(region);
    std::shared_ptr<Entry> entry = findEntry(adapter->getContentSetUUID());
    if (entry == nullptr)
        return sample->loadSampleData(region);

    std::lock_guard<std::mutex> hold(entry->mutex);
    const size_t number = static_cast<size_t>(sample->sampleNumber);
    const int frameBytes = sample->bytesPerFrame();
    if (entry->removed || number >= entry->chains.size() || frameBytes <= 0 || region->firstFrame < 0 ||
        region->frames() <= 0)
        return sample->loadSampleData(region);

    const uint64_t offset = static_cast<uint64_t>(frameBytes) * static_cast<uint64_t>(region->firstFrame);
    const uint64_t size = static_cast<uint64_t>(frameBytes) * static_cast<uint64_t>(region->frames());
    std::vector<Slot>& chain = entry->chains[number];
    for (const Slot& slot : chain)
    {
        if (slot.data == nullptr || slot.offset != offset || slot.size != size)
            continue;
        region->freeData(); // data the region still owns from an earlier load
        region->data = slot.data;
        region->dataSize = static_cast<size_t>(slot.size);
        region->floats = slot.floats;
        region->borrowed = true;
        region->state.store(StreamBuffer::Loaded, std::memory_order_release);
        return true;
    }

    const bool ok = sample->loadSampleData(region);
    if (!ok || region->data == nullptr || region->borrowed || region->dataSize != size)
        return ok;
    Slot recorded;
    recorded.offset = offset;
    recorded.size = size;
    recorded.data = region->data;
    recorded.floats = region->floats;
    Slot* empty = nullptr;
    for (Slot& slot : chain)
        if (slot.data == nullptr)
        {
            empty = &slot;
            break;
        }
    try
    {
        if (empty != nullptr)
            *empty = recorded;
        else
            chain.push_back(recorded);
    }
    catch (...)
    {
        return ok; // not recorded: the region keeps owning its data
    }
    // The table owns the data from now on; the region that read it must not free it either.
    region->borrowed = true;
    return ok;
}

int SharedPreload::instanceCount(const std::string& uuid)
{
    std::shared_ptr<Entry> entry = findEntry(uuid);
    if (entry == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(entry->mutex);
    return entry->instances;
}

size_t SharedPreload::sharedRanges(const std::string& uuid)
{
    std::shared_ptr<Entry> entry = findEntry(uuid);
    if (entry == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(entry->mutex);
    size_t count = 0;
    for (const std::vector<Slot>& chain : entry->chains)
        for (const Slot& slot : chain)
            count += slot.data != nullptr ? 1 : 0;
    return count;
}

uint64_t SharedPreload::sharedBytes(const std::string& uuid)
{
    std::shared_ptr<Entry> entry = findEntry(uuid);
    if (entry == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(entry->mutex);
    uint64_t bytes = 0;
    for (const std::vector<Slot>& chain : entry->chains)
        for (const Slot& slot : chain)
            bytes += slot.data != nullptr ? slot.size : 0;
    return bytes;
}
} // namespace QuarnEngine

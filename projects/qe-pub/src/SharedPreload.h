#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct StreamBuffer;

namespace QuarnEngine
{
class ContentAdapter;

// Preload sharing: engine instances of one process that use the same content set (the same content
// identifier) hold each preloaded range of a content sample only once. The first instance to load a
// range records its data in the process-wide table; later regions of exactly that range borrow it.
// Shared data lives until the last instance of the content set detaches.
class SharedPreload
{
public:
    // Loads a preload region: borrows shared data of the same byte range of the same sample when the
    // table has it, else reads it through the region's sample and, on success, records the data in the
    // table (the region then borrows it too). Without a table entry for the content set, or for a
    // sample without a sample number, the region is simply read. Disk streaming thread; locks the
    // table briefly and the content set's entry for the duration of the load.
    static bool load(StreamBuffer* region, ContentAdapter* adapter);

    // For diagnostics and tests: the number of attached instances of a content set, and the number of
    // recorded ranges (slots holding data) and their bytes.
    static int instanceCount(const std::string& uuid);
    static size_t sharedRanges(const std::string& uuid);
    static uint64_t sharedBytes(const std::string& uuid);
};

// An engine instance starts using the adapter's content set (after its content has loaded). Message
// thread.
void PreloadSharing_AttachInstance(ContentAdapter* adapter);
// An engine instance stops using the adapter's content set; the last one frees the shared data. Call
// only after the instance's regions are gone. Message thread.
void PreloadSharing_DetachInstance(ContentAdapter* adapter);
} // namespace QuarnEngine

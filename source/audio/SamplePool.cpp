/*
 * Keeps every sample in a fixed array of singly linked buckets keyed by its stored name, and each
 * sample keeps an intrusive list of the SampleRef holders that use it. get finds a sample or makes
 * one through the installed factory, then links the ref; release unlinks the ref and, once the
 * list is empty, unlinks the sample and hands it to the stream server or deletes it. Preload work
 * is driven by two counters: requestUpdatePreload bumps one, and updatePreloadIfNeeded runs
 * updatePreload under the recursive mutex and then publishes the other. regionState and
 * copyResidentFrames walk a sample's region list under the same mutex.
 */
#include "audio/SamplePool.h"

#include "audio/Lossless.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "state/Zone.h"

#include <algorithm>
#include <cctype>

namespace
{
// Row 0 names the module, and rows 1 to 4 must match kPreload, kPurge, kSamples and kMB. The pool
// writes "Samples" (countSamples) and "MB" (updatePreloadIfNeeded) itself.
constexpr Param kSamplePoolTable[] = {
    paramModuleName("SamplePool"),
    paramReal("Preload", "s", 0.1, 0.5, 999, Param::kDisplayLinear2),
    paramChoice("Purge", "Load All|Unload All", 0),
    paramInteger("Samples", 0, 0, 2147483647.0, nullptr, Param::kDisplayCounter),
    paramInteger("MB", 0, 0, 2147483647.0, nullptr, Param::kDisplayCounter),
    paramEnd(),
};

static_assert(rowsMatch(kSamplePoolTable, 1, {{SamplePool::kPreload, "Preload"},
                                              {SamplePool::kPurge, "Purge"},
                                              {SamplePool::kSamples, "Samples"},
                                              {SamplePool::kMB, "MB"}}),
              "the row constants must name the rows in table order");

// The unsigned char cast keeps std::tolower defined for bytes above 127, which would be negative
// as plain char.
char folded(char c)
{
    if (c == '\\')
        return '/';
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
} // namespace

SamplePool::SamplePool() : Module(nullptr)
{
    initParams(kSamplePoolTable, nullptr, true);
}

SamplePool::~SamplePool()
{
    // Samples normally die with their last reference; whatever is left (references held by modules
    // that outlive the pool should not exist) is destroyed here.
    for (Sample*& head : buckets)
    {
        // Each ref's sample pointer is cleared before the delete, so a later SampleRef::release on
        // that ref finds nullptr and does nothing.
        while (head != nullptr)
        {
            Sample* sample = head;
            head = sample->next;
            for (SampleRef* ref = sample->references; ref != nullptr; ref = ref->next)
                ref->sample = nullptr;
            delete sample;
        }
    }
}

// Only records a request; the preload regions change later, when updatePreloadIfNeeded runs on the
// preload or message thread.
void SamplePool::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    if (index == kPreload || index == kPurge)
        requestUpdatePreload();
}

void SamplePool::setSampleFactory(SampleFactory newFactory, void* context)
{
    factory = newFactory;
    factoryContext = context;
}

// Null becomes the empty string. The name is cut to kMaxNameBytes first, then every '\' becomes
// '/'; for example "Kits\Snare.wav" is stored as "Kits/Snare.wav".
std::string SamplePool::storedName(const char* name)
{
    std::string stored = name != nullptr ? name : "";
    if (stored.size() > kMaxNameBytes)
        stored.resize(kMaxNameBytes);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    return stored;
}

// XORs the low five bits of each byte times its index, so the first byte never counts. ASCII
// letters that differ only in case share those five bits, which keeps names that sameName treats
// as equal in one bucket. For example, for "ab": 'a' gives 1*0 = 0 and 'b' gives 2*1 = 2, so the
// bucket is 2.
unsigned SamplePool::bucketOf(const std::string& stored)
{
    unsigned h = 0;
    for (size_t i = 0; i < stored.size(); ++i)
        h ^= (static_cast<unsigned char>(stored[i]) & 31u) * static_cast<unsigned>(i);
    return h % kBuckets;
}

// Null equals only null. The loop stops at the first terminator, so a proper prefix such as "a/b"
// against "a/bc" is unequal; "A\x" equals "a/X".
bool SamplePool::sameName(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    size_t i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    return a[i] == b[i];
}

// The name is stored again here, so a raw name with backslashes or too many bytes reaches the same
// bucket and compares like its stored form.
Sample* SamplePool::find(const char* name) const
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    std::string stored = storedName(name);
    for (Sample* s = buckets[bucketOf(stored)]; s != nullptr; s = s->next)
        if (sameName(s->name.c_str(), stored.c_str()))
            return s;
    return nullptr;
}

// find takes the mutex a second time while this call already holds it, which only works because
// the mutex is recursive. The factory is also called with the lock held.
Sample* SamplePool::get(const char* name, SampleRef* ref)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (name == nullptr || name[0] == 0 || ref == nullptr)
        return nullptr;
    std::string stored = storedName(name);
    Sample* sample = find(stored.c_str());
    if (sample == nullptr)
    {
        if (factory == nullptr)
            return nullptr;
        sample = factory(this, stored.c_str(), factoryContext);
        if (sample == nullptr)
            return nullptr;
        unsigned bucket = bucketOf(stored);
        // A new sample goes to the head of its bucket, and the ref below goes to the head of the
        // sample's references. updatePreload reads only that head, so the most recent ref decides
        // which pass the sample falls in.
        sample->next = buckets[bucket];
        buckets[bucket] = sample;
        countSamples(1);
    }
    ref->sample = sample;
    ref->next = sample->references;
    sample->references = ref;
    return sample;
}

// Does nothing for a null ref or one not linked to a sample. If the ref is missing from the
// sample's list, the walk leaves the list unchanged, but the ref is still cleared.
void SamplePool::release(SampleRef* ref)
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    Sample* sample = ref != nullptr ? ref->sample : nullptr;
    if (sample == nullptr)
        return;
    for (SampleRef** link = &sample->references; *link != nullptr; link = &(*link)->next)
    {
        if (*link == ref)
        {
            *link = ref->next;
            break;
        }
    }
    ref->sample = nullptr;
    ref->next = nullptr;
    // Other references remain, so the sample stays in its bucket.
    if (sample->references != nullptr)
        return;
    unsigned bucket = bucketOf(sample->name);
    for (Sample** link = &buckets[bucket]; *link != nullptr; link = &(*link)->next)
    {
        if (*link == sample)
        {
            *link = sample->next;
            break;
        }
    }
    // The disk thread may be reading the sample's data right now: the server destroys it when it can.
    if (streamServer != nullptr)
        streamServer->retireSample(sample);
    else
        delete sample;
    countSamples(-1);
}

// Also mirrors the count into the "Samples" row.
void SamplePool::countSamples(int delta)
{
    numSamples += delta;
    setInt(kSamples, numSamples);
}

// The counters are only compared for inequality, so wrapping past 2^32 does not matter.
bool SamplePool::needUpdatePreload() const
{
    return preloadRequests.load(std::memory_order_acquire) != preloadHandled.load(std::memory_order_acquire);
}

void SamplePool::refreshZoneStatus()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    for (Sample* head : buckets)
        for (Sample* s = head; s != nullptr; s = s->next)
        {
            // shownStatus remembers the last status passed on, so each change refreshes every zone
            // that refers to the sample once. References without a zone are skipped.
            const int status = s->status.load(std::memory_order_acquire);
            if (status == s->shownStatus)
                continue;
            s->shownStatus = status;
            for (SampleRef* ref = s->references; ref != nullptr; ref = ref->next)
                if (ref->zone != nullptr)
                    ref->zone->refreshSampleRows();
        }
}

bool SamplePool::updatePreloadIfNeeded()
{
    // The preload thread and the message thread (a host starting the streaming) both come here.
    std::lock_guard<std::recursive_mutex> hold(mutex);
    // The MB row and zone status are refreshed on every call, even when no request is pending.
    if (streamServer != nullptr)
        setInt(kMB, streamServer->megabytes.load(std::memory_order_relaxed));
    refreshZoneStatus();
    // The count is read before the work and stored after it. A request that arrives during
    // updatePreload keeps the counters apart, so the next call runs again.
    uint32_t requests = preloadRequests.load(std::memory_order_acquire);
    if (requests == preloadHandled.load(std::memory_order_relaxed))
        return false;
    // Counted as handled once the regions are queued: whoever sees no request pending may rely on the
    // stream server's loading flag.
    const bool known = updatePreload();
    preloadHandled.store(requests, std::memory_order_release);
    return known;
}

// The two passes split the referenced samples by whether their head reference has a zone, so each
// one is updated exactly once. Samples without references are skipped. known turns true for any
// visited sample whose status is not NotFound.
bool SamplePool::updatePreload()
{
    std::lock_guard<std::recursive_mutex> hold(mutex);
    bool known = false;
    // Samples used by something other than a zone first (they need the whole sample), then the rest.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (Sample* head : buckets)
        {
            for (Sample* s = head; s != nullptr; s = s->next)
            {
                if (s->references == nullptr)
                    continue;
                bool zoneFirst = s->references->zone != nullptr;
                if ((pass == 0) == zoneFirst)
                    continue;
                if (s->status.load(std::memory_order_acquire) != Sample::NotFound)
                    known = true;
                s->updatePreload();
            }
        }
    }
    return known;
}

bool SamplePool::loading() const
{
    return streamServer != nullptr && streamServer->loading.load(std::memory_order_acquire);
}

SamplePool::RegionState SamplePool::regionState(Sample* sample, int first, int end) const
{
    if (sample == nullptr)
        return RegionState::Missing;
    std::lock_guard<std::recursive_mutex> hold(mutex);
    // The first region that covers the whole range decides, even if a later region holding the
    // same range is loaded. A region that covers only part of the range is ignored.
    for (const StreamBuffer* b = sample->regions.load(std::memory_order_acquire); b != nullptr; b = b->next)
    {
        if (b->firstFrame > first || b->endFrame < end)
            continue;
        switch (b->state.load(std::memory_order_acquire))
        {
        case StreamBuffer::Loaded:
            return RegionState::Ready;
        case StreamBuffer::LoadRequested:
        case StreamBuffer::Loading:
            return RegionState::Loading;
        default:
            return RegionState::Failed;
        }
    }
    return RegionState::Missing;
}

bool SamplePool::copyResidentFrames(Sample* sample, int first, int end, std::vector<float>& frames) const
{
    // On a false return, frames is left as it was.
    if (sample == nullptr || first < 0 || end <= first || sample->channels < 1)
        return false;
    // The lock keeps the region list from being replaced (and its regions from being queued for freeing)
    // while the frames are read.
    std::lock_guard<std::recursive_mutex> hold(mutex);
    const StreamBuffer* held = nullptr;
    for (const StreamBuffer* r = sample->regions.load(std::memory_order_acquire); r != nullptr; r = r->next)
        if (r->isReady() && r->firstFrame <= first && end <= r->endFrame)
        {
            held = r;
            break;
        }
    if (held == nullptr)
        return false;
    const size_t channels = static_cast<size_t>(sample->channels);
    // Compressed data decodes from the region start, and then the leading frames are dropped. For
    // example, with a stereo region from frame 1000 and a range of 1200..1300, 300 frames (600
    // floats) are decoded, the first 400 floats are erased, and 100 frames remain.
    if (!held->floats && sample->format == Sample::kCompressed)
    {
        // The engine codec decodes as a stream from the region's start.
        frames.assign(static_cast<size_t>(end - held->firstFrame) * channels, 0.0f);
        Lossless decoder;
        held->toFloatBuffer(frames.data(), 0, end - held->firstFrame, 1.0f, streamServer, &decoder);
        frames.erase(frames.begin(),
                     frames.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(first - held->firstFrame) * channels));
    }
    else
    {
        frames.assign(static_cast<size_t>(end - first) * channels, 0.0f);
        held->toFloatBuffer(frames.data(), first - held->firstFrame, end - first, 1.0f, streamServer, nullptr);
    }
    return true;
}

double SamplePool::preloadSeconds() const
{
    return getReal(kPreload);
}

double SamplePool::effectivePreloadSeconds() const
{
    // Clamps the Preload row to at most 0.5 s: a setting of 2 gives 0.5, while 0.2 stays 0.2.
    return std::min(preloadSeconds(), 0.5);
}

// Goes through the pool so that the unlink happens under its mutex. Does nothing for an unlinked
// ref or a sample without a pool.
void SampleRef::release()
{
    if (sample != nullptr && sample->pool != nullptr)
        sample->pool->release(this);
}

#include "audio/Sample.h"

#include "audio/PreloadRanges.h"
#include "audio/SampleFormat.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamConfig.h"

#include "state/Group.h"
#include "state/Mapping.h"
#include "state/Zone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
int64_t roundDown256(int64_t frame)
{
    return frame >= 0 ? frame / 256 * 256 : -((-frame + 255) / 256 * 256);
}

void deleteList(StreamBuffer* list)
{
    while (list != nullptr)
    {
        StreamBuffer* next = list->next;
        delete list;
        list = next;
    }
}

bool ownerActive(const Zone* zone)
{
    const Module* owner = zone->getParent();
    if (const auto* mapping = dynamic_cast<const Mapping*>(owner))
        return mapping->isActive();
    return owner == nullptr || owner->getInt(Group::kActive) != 0;
}
} // namespace

Sample::Sample(SamplePool* owner, const char* sampleName) : name(sampleName != nullptr ? sampleName : ""), pool(owner) {}

Sample::~Sample()
{
    releaseRegions();
}

void Sample::releaseRegions()
{
    // A retired sample is destroyed by the stream server, possibly after the pool: it has no regions
    // left by then and must not look at the pool.
    StreamBuffer* list = regions.exchange(nullptr);
    if (list == nullptr)
        return;
    StreamServer* server = pool != nullptr ? pool->getStreamServer() : nullptr;
    if (server != nullptr)
        server->deletePreloadBuffers(list);
    else
        deleteList(list);
}

int Sample::bytesPerFrame() const
{
    if (format == kCompressed || compressed != 0)
        return channels * 4;
    return channels * SampleFormat::bytesPerSample(format);
}

void Sample::updatePreload()
{
    if (status.load(std::memory_order_acquire) == NotFound)
        return;
    fullyPreloaded = true;

    const double sr = sampleRate;
    const double preload = pool != nullptr ? pool->preloadSeconds() : 0.5;
    const int64_t D = static_cast<int64_t>(std::floor(preload * sr));
    const int64_t C = static_cast<int64_t>(std::floor(std::min(preload, 0.5) * sr));
    const int64_t L = length;

    // The new list, newest region first.
    PreloadRanges wanted(C);
    auto add = [&](int64_t first, int64_t end) { wanted.add(std::max<int64_t>(first, 0), std::min(end, L)); };

    if (pool == nullptr || !pool->unloadAll())
    {
        for (SampleRef* ref = references; ref != nullptr; ref = ref->next)
        {
            const Zone* zone = ref->zone;
            if (zone == nullptr)
            {
                add(0, L);
                continue;
            }
            if (!ownerActive(zone))
                continue;
            const int64_t start = zone->getInt(Zone::kStart);
            const int64_t range = zone->getInt(Zone::kStartModRange);
            const int64_t end = zone->getInt(Zone::kEnd);
            const bool reverse = zone->getInt(Zone::kReverse) != 0;
            const bool loop = zone->getInt(Zone::kLoop) != 0;
            const int64_t loopStart = zone->getInt(Zone::kLoopStart);
            const int64_t loopEnd = zone->getInt(Zone::kLoopEnd);
            if (start == 0 && range == 0 && !reverse && !loop)
            {
                add(0, std::min({L, end, roundDown256(D + 256)}));
                continue;
            }
            fullyPreloaded = false;
            if (!reverse)
            {
                int64_t limit = loop ? loopEnd : end;
                add(roundDown256(std::max<int64_t>(start - range, 0)),
                    std::min({L, limit, roundDown256(start + range + D + 256)}));
            }
            else
            {
                int64_t lower = loop ? loopStart : start;
                add(roundDown256(std::max(end - D - range, lower)), std::min(L, roundDown256(end + range + 256)));
            }
            if (loop)
            {
                // A forward loop never reads past its end, so neither does its region. A short loop is
                // held whole (the frames its voices play on every pass); a long one by its first part.
                int64_t limit = std::min(end, loopEnd);
                const int64_t held = loopEnd - loopStart <= static_cast<int64_t>(StreamConfig::kResidentLoopSeconds * sr)
                                         ? std::max<int64_t>(loopEnd - loopStart, C)
                                         : C;
                if (!reverse)
                    add(roundDown256(std::max<int64_t>(loopStart, 0)),
                        std::min({L, limit, roundDown256(loopStart + held + 256)}));
                else
                    add(roundDown256(std::max(loopEnd - held, loopStart)), std::min(L, roundDown256(loopEnd + 256)));
            }
        }
        wanted.join();
    }

    // The same ranges as now: keep the current regions (and what they hold).
    bool same = true;
    {
        const StreamBuffer* b = regions.load();
        for (const PreloadRanges::Range& r : wanted.ranges)
        {
            if (b == nullptr || b->firstFrame != r.first || b->endFrame != r.end)
            {
                same = false;
                break;
            }
            b = b->next;
        }
        if (b != nullptr)
            same = false;
    }
    // The status is left alone when nothing changes: the stream server may be marking the sample
    // loaded at this very moment, and putting back an earlier status would undo that for good.
    if (same)
        return;

    status.store(NotLoaded, std::memory_order_release);
    StreamBuffer* fresh = nullptr;
    for (auto it = wanted.ranges.rbegin(); it != wanted.ranges.rend(); ++it)
    {
        auto* buffer = new StreamBuffer;
        buffer->sample = this;
        buffer->preload = true;
        buffer->firstFrame = static_cast<int>(it->first);
        buffer->endFrame = static_cast<int>(it->end);
        buffer->next = fresh;
        fresh = buffer;
    }
    StreamServer* server = pool != nullptr ? pool->getStreamServer() : nullptr;
    if (fresh != nullptr && server != nullptr)
        server->fillPreloadBuffers(fresh);
    StreamBuffer* old = regions.exchange(fresh);
    if (old != nullptr)
    {
        if (server != nullptr)
            server->deletePreloadBuffers(old);
        else
            deleteList(old);
    }
}

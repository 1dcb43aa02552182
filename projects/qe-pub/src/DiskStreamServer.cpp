#include "DiskStreamServer.h"
#include "SharedPreload.h"

#include "audio/Sample.h"
#include "state/DebugText.h"

#include <chrono>

namespace
{
// Marks the end of a queue's links, so that a null link always means "in no queue".
StreamBuffer queueEnd;

long long kilobytesOf(size_t bytes)
{
    return static_cast<long long>((bytes + 512) / 1024);
}

size_t roundUpToPowerOfTwo(size_t n)
{
    size_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}
} // namespace

// ---- intrusive queues of the preload and delete requests ----

void DiskStreamServer::LinkedQueue::push(StreamBuffer* buffer)
{
    std::atomic<StreamBuffer*>& ownLink = buffer->*link;
    if (ownLink.load(std::memory_order_acquire) != nullptr)
        return; // already queued: a region enters each queue once
    StreamBuffer* head = incoming.load(std::memory_order_relaxed);
    do
        ownLink.store(head != nullptr ? head : &queueEnd, std::memory_order_relaxed);
    while (!incoming.compare_exchange_weak(head, buffer, std::memory_order_release, std::memory_order_relaxed));
}

void DiskStreamServer::LinkedQueue::collect()
{
    StreamBuffer* stack = incoming.exchange(nullptr, std::memory_order_acquire);
    if (stack == nullptr)
        return;
    // The stack holds the newest first: reverse it so that requests are served in arrival order.
    StreamBuffer* reversed = &queueEnd;
    StreamBuffer* node = stack;
    while (node != &queueEnd)
    {
        StreamBuffer* following = (node->*link).load(std::memory_order_relaxed);
        (node->*link).store(reversed, std::memory_order_relaxed);
        reversed = node;
        node = following;
    }
    if (pendingHead == nullptr)
        pendingHead = reversed;
    else
        (pendingTail->*link).store(reversed, std::memory_order_relaxed);
    pendingTail = stack;
}

bool DiskStreamServer::LinkedQueue::holdsRegionOf(const Sample* sample) const
{
    for (StreamBuffer* r = pendingHead; r != nullptr && r != &queueEnd; r = (r->*link).load(std::memory_order_relaxed))
        if (r->sample == sample)
            return true;
    return false;
}

void DiskStreamServer::LinkedQueue::popFront()
{
    StreamBuffer* buffer = pendingHead;
    if (buffer == nullptr)
        return;
    StreamBuffer* following = (buffer->*link).load(std::memory_order_relaxed);
    pendingHead = following == &queueEnd ? nullptr : following;
    if (pendingHead == nullptr)
        pendingTail = nullptr;
    (buffer->*link).store(nullptr, std::memory_order_release);
}

// ---- server ----

DiskStreamServer::DiskStreamServer(QuarnEngine::ContentAdapter* adapter, int busySleep, int idleSleep)
    : contentAdapter(adapter), busySleepMicros(busySleep), idleSleepMicros(idleSleep)
{
    ring.assign(static_cast<size_t>(StreamConfig::kStreamQueueCapacity), nullptr);
    ringMask = ring.size() - 1;
    running.store(true, std::memory_order_release);
    thread = std::thread(&DiskStreamServer::run, this);
}

DiskStreamServer::~DiskStreamServer()
{
    stopThread();
    offline.store(false, std::memory_order_release);

    // Regions still waiting to load belong to their samples: they are only taken out of the queue.
    preloadQueue.collect();
    while (StreamBuffer* region = preloadQueue.front())
    {
        int expected = StreamBuffer::LoadRequested;
        region->state.compare_exchange_strong(expected, StreamBuffer::Empty, std::memory_order_acq_rel);
        preloadQueue.popFront();
    }
    preloadsQueued.store(0, std::memory_order_release);
    tellPreloadWaiters();
    // Regions waiting for deletion are ours: free them all. Audio has stopped by now, so a playing
    // count left behind cannot keep one alive (waiting for it would never end).
    serveDeletions(true);
    serveRetiredSamples(true);

    loading.store(false, std::memory_order_release);
    tracePrintf("%lld KB audio data\n", preloadKB.load(std::memory_order_relaxed));
}

void DiskStreamServer::stopThread()
{
    running.store(false, std::memory_order_release);
    wake();
    if (thread.joinable())
        thread.join();
}

void DiskStreamServer::offlineRendering(bool isOffline)
{
    offline.store(isOffline, std::memory_order_release);
}

void DiskStreamServer::setStreamQueueCapacity(int requests)
{
    size_t size = roundUpToPowerOfTwo(requests > 0 ? static_cast<size_t>(requests) : 1);
    acquireStreamConsumer();
    size_t head = ringHead.load(std::memory_order_relaxed);
    size_t tail = ringTail.load(std::memory_order_acquire);
    if (size < tail - head)
        size = roundUpToPowerOfTwo(tail - head);
    std::vector<StreamBuffer*> resized(size, nullptr);
    size_t count = 0;
    for (size_t i = head; i != tail; ++i)
        resized[count++] = ring[i & ringMask];
    ring.swap(resized);
    ringMask = size - 1;
    ringHead.store(0, std::memory_order_relaxed);
    ringTail.store(count, std::memory_order_release);
    releaseStreamConsumer();
}

void DiskStreamServer::fillPreloadBuffers(StreamBuffer* list)
{
    if (list == nullptr)
        return;
    loading.store(true, std::memory_order_release);
    for (StreamBuffer* region = list; region != nullptr; region = region->next)
    {
        region->state.store(StreamBuffer::LoadRequested, std::memory_order_release);
        preloadsQueued.fetch_add(1, std::memory_order_acq_rel);
        preloadQueue.push(region);
    }
    wake();
}

void DiskStreamServer::wake()
{
    {
        std::lock_guard<std::mutex> hold(sleepMutex);
        wakeRequested = true;
    }
    sleepWake.notify_one();
}

void DiskStreamServer::sleepFor(int micros)
{
    std::unique_lock<std::mutex> hold(sleepMutex);
    sleepWake.wait_for(hold, std::chrono::microseconds(micros), [this] { return wakeRequested; });
    wakeRequested = false;
}

void DiskStreamServer::tellPreloadWaiters()
{
    // Taking the mutex orders this after a waiter's look at the count, so the waiter is sure to hear it.
    {
        std::lock_guard<std::mutex> hold(sleepMutex);
    }
    preloadsDone.notify_all();
}

bool DiskStreamServer::waitForPreloads(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> hold(sleepMutex);
    return preloadsDone.wait_until(hold, deadline, [this] { return !preloading(); });
}

void DiskStreamServer::deletePreloadBuffers(StreamBuffer* list)
{
    // Read each link before queueing: once queued the server may free the region at any moment. The
    // epoch tells whether a render call that may still read the old list was running.
    const uint32_t epoch = renderEpoch.load();
    for (StreamBuffer* region = list; region != nullptr;)
    {
        StreamBuffer* following = region->next;
        region->deleteEpoch = epoch;
        deleteQueue.push(region);
        region = following;
    }
}

void DiskStreamServer::retireSample(Sample* sample)
{
    if (sample == nullptr)
        return;
    // Its regions go into the delete queue first, so that the server frees them before the sample.
    sample->releaseRegions();
    Sample* head = retiredIncoming.load(std::memory_order_relaxed);
    do
        sample->nextRetired.store(head, std::memory_order_relaxed);
    while (!retiredIncoming.compare_exchange_weak(head, sample, std::memory_order_release, std::memory_order_relaxed));
}

void DiskStreamServer::serveRetiredSamples(bool destroying)
{
    for (Sample* s = retiredIncoming.exchange(nullptr, std::memory_order_acquire); s != nullptr;)
    {
        Sample* following = s->nextRetired.load(std::memory_order_relaxed);
        retired.push_back(s);
        s = following;
    }
    if (retired.empty())
        return;
    // A sample goes once no region waiting in the delete queue still names it (a region being loaded or
    // played holds up its own deletion there), and while no stream request is being served.
    deleteQueue.collect();
    acquireStreamConsumer();
    for (size_t i = 0; i < retired.size();)
    {
        Sample* s = retired[i];
        if (!destroying && deleteQueue.holdsRegionOf(s))
        {
            ++i;
            continue;
        }
        delete s;
        retired[i] = retired.back();
        retired.pop_back();
    }
    releaseStreamConsumer();
}

void DiskStreamServer::stream(StreamBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    loading.store(true, std::memory_order_relaxed);
    size_t tail = ringTail.load(std::memory_order_relaxed);
    size_t head = ringHead.load(std::memory_order_acquire);
    if (tail - head >= ring.size())
    {
        buffer->state.store(StreamBuffer::Empty, std::memory_order_release);
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    buffer->state.store(StreamBuffer::LoadRequested, std::memory_order_release);
    ring[tail & ringMask] = buffer;
    ringTail.store(tail + 1, std::memory_order_release);
}

void DiskStreamServer::hurry(StreamBuffer* region)
{
    if (region == nullptr || !region->preload)
        return;
    loading.store(true, std::memory_order_relaxed);
    size_t tail = ringTail.load(std::memory_order_relaxed);
    size_t head = ringHead.load(std::memory_order_acquire);
    if (tail - head >= ring.size())
        return;
    ring[tail & ringMask] = region;
    ringTail.store(tail + 1, std::memory_order_release);
}

bool DiskStreamServer::waiting()
{
    if (!offline.load(std::memory_order_acquire))
    {
        if (!streamPending())
            return false;
        wakeCounter.store(StreamConfig::kBusyWakeCount, std::memory_order_relaxed);
        return true;
    }
    if (!streamPending())
        return false;
    // Offline the render thread may wait: the server thread finishes a pass it has started first.
    acquireStreamConsumer();
    serveStreamRequests(false);
    releaseStreamConsumer();
    return false;
}

bool DiskStreamServer::streamPending() const
{
    return ringHead.load(std::memory_order_acquire) != ringTail.load(std::memory_order_acquire);
}

void DiskStreamServer::acquireStreamConsumer()
{
    while (streamConsumerBusy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}

void DiskStreamServer::releaseStreamConsumer()
{
    streamConsumerBusy.store(false, std::memory_order_release);
}

void DiskStreamServer::serveStreamRequests(bool print)
{
    size_t head = ringHead.load(std::memory_order_relaxed);
    while (head != ringTail.load(std::memory_order_acquire))
    {
        StreamBuffer* buffer = ring[head & ringMask];
        // A request the voice has cancelled (or answered by a later entry of the same slot) is passed over.
        // Claimed as loading, the slot is the server's alone: a voice that ends and plays another note
        // meanwhile takes its other slot.
        int expected = StreamBuffer::LoadRequested;
        if (buffer->preload)
        {
            // A preload region a voice waits for. It stays in the preload queue (which keeps it from being
            // freed) until that queue passes over it.
            if (buffer->state.compare_exchange_strong(expected, StreamBuffer::Loading, std::memory_order_acq_rel))
                readClaimedPreloadRegion(buffer);
        }
        else if (buffer->state.compare_exchange_strong(expected, StreamBuffer::Loading, std::memory_order_acq_rel))
        {
            // Once the load says loaded (or empty) the voice owns the slot again and may reuse it at
            // once: what is reported about it is read before.
            const int firstFrame = buffer->firstFrame;
            const size_t bytes = buffer->sample != nullptr && buffer->frames() > 0
                                     ? static_cast<size_t>(buffer->frames()) * static_cast<size_t>(buffer->sample->bytesPerFrame())
                                     : 0;
            bool ok = buffer->sample != nullptr && buffer->sample->loadSampleData(buffer);
            // The load publishes its outcome itself; a sample that does not is answered here (only the
            // server ever sets the loading state, so nobody else can have taken the slot meanwhile).
            expected = StreamBuffer::Loading;
            buffer->state.compare_exchange_strong(expected, ok ? StreamBuffer::Loaded : StreamBuffer::Empty,
                                                  std::memory_order_acq_rel);
            if (ok)
                streamedKB.fetch_add(kilobytesOf(bytes), std::memory_order_relaxed);
            if (print)
            {
                tracePrintf("%s %p @ %d\n", ok ? "streamed" : "failed to stream", static_cast<void*>(buffer), firstFrame);
                tracePrintf("File size in bytes: %lld\n", static_cast<long long>(bytes));
            }
        }
        ++head;
        ringHead.store(head, std::memory_order_release);
    }
}

bool DiskStreamServer::serveDeletions(bool destroying)
{
    deleteQueue.collect();
    while (StreamBuffer* region = deleteQueue.front())
    {
        if (!destroying && streamPending())
            return false;
        bool queuedForPreload = region->nextPreload.load(std::memory_order_acquire) != nullptr;
        if (queuedForPreload)
        {
            // Not loaded yet and no longer wanted: the preload pass skips it.
            int expected = StreamBuffer::LoadRequested;
            region->state.compare_exchange_strong(expected, StreamBuffer::Cancelled, std::memory_order_acq_rel);
        }
        int state = region->state.load(std::memory_order_acquire);
        if (destroying && state == StreamBuffer::LoadRequested)
        {
            region->state.store(StreamBuffer::Empty, std::memory_order_release);
            state = StreamBuffer::Empty;
        }
        bool loadingNow = state == StreamBuffer::LoadRequested || queuedForPreload;
        bool playingNow = region->playing.load(std::memory_order_acquire) > 0 || renderMayHold(region->deleteEpoch);
        if (!destroying && (loadingNow || playingNow))
        {
            if (!region->messagePrinted)
            {
                tracePrintf("waiting to unbuffer %p %d-%d:%s%s\n", static_cast<void*>(region), region->firstFrame,
                            region->endFrame, loadingNow ? " Loading" : "", playingNow ? " Playing" : "");
                region->messagePrinted = true;
            }
            return false;
        }
        tracePrintf("unbuffer %p %d-%d\n", static_cast<void*>(region), region->firstFrame, region->endFrame);
        if (region->data != nullptr)
        {
            long long total = preloadKB.load(std::memory_order_relaxed) - kilobytesOf(region->dataSize);
            preloadKB.store(total > 0 ? total : 0, std::memory_order_relaxed);
            region->freeData();
            updateMegabytes();
        }
        region->state.store(StreamBuffer::Empty, std::memory_order_release);
        deleteQueue.popFront();
        delete region;
    }
    return true;
}

bool DiskStreamServer::loadPreloadRegion(StreamBuffer* region)
{
    // A region whose frames another engine instance on the same content already holds borrows them
    // instead of reading them again.
    return region->sample != nullptr && QuarnEngine::SharedPreload::load(region, contentAdapter);
}

void DiskStreamServer::servePreloads()
{
    preloadQueue.collect();
    while (running.load(std::memory_order_acquire) && !streamPending())
    {
        StreamBuffer* region = preloadQueue.front();
        if (region == nullptr)
            break;
        // A region a waiting voice had read first (or one no longer wanted) is passed over.
        int expected = StreamBuffer::LoadRequested;
        if (region->state.compare_exchange_strong(expected, StreamBuffer::Loading, std::memory_order_acq_rel))
            readClaimedPreloadRegion(region);
        preloadQueue.popFront();
        if (preloadsQueued.fetch_sub(1, std::memory_order_acq_rel) == 1)
            tellPreloadWaiters();
    }
}

void DiskStreamServer::readClaimedPreloadRegion(StreamBuffer* region)
{
    tracePrintf("prebuffer %p %s %d-%d\n", static_cast<void*>(region),
                region->sample != nullptr ? region->sample->name.c_str() : "(empty)", region->firstFrame,
                region->endFrame);
    bool ok = loadPreloadRegion(region);
    // The load publishes its outcome itself; one that does not is answered here.
    int expected = StreamBuffer::Loading;
    region->state.compare_exchange_strong(expected, ok ? StreamBuffer::Loaded : StreamBuffer::Empty,
                                          std::memory_order_acq_rel);
    if (ok)
    {
        preloadKB.fetch_add(kilobytesOf(region->dataSize), std::memory_order_relaxed);
        updateMegabytes();
        region->sample->status.store(Sample::Loaded, std::memory_order_release);
    }
    else if (region->sample != nullptr)
    {
        // Data that cannot be read (a damaged file, a file gone since it was opened): the sample is shown
        // as not found and its zones stay silent.
        debugPrintf("Sample data could not be read: %s\n", region->sample->name.c_str());
        region->sample->status.store(Sample::NotFound, std::memory_order_release);
    }
}

void DiskStreamServer::updateMegabytes()
{
    long long kb = preloadKB.load(std::memory_order_relaxed);
    megabytes.store(kb <= StreamConfig::kOneMegabyteInKilobytes ? 1 : static_cast<int>(kb / 1024),
                    std::memory_order_release);
}

bool DiskStreamServer::servePass()
{
    bool foundWork = false;
    if (!offline.load(std::memory_order_acquire) && streamPending())
    {
        // The render thread holds the consumer role while it serves offline; leave it to finish.
        if (!streamConsumerBusy.exchange(true, std::memory_order_acquire))
        {
            serveStreamRequests(true);
            releaseStreamConsumer();
        }
        foundWork = true;
    }
    int droppedNow = dropped.load(std::memory_order_relaxed);
    if (droppedNow != droppedReported)
    {
        debugPrintf("stream queue full: %d requests dropped\n", droppedNow - droppedReported);
        droppedReported = droppedNow;
    }
    serveDeletions(false);
    serveRetiredSamples(false);
    preloadQueue.collect();
    if (preloadQueue.front() != nullptr)
        foundWork = true;
    servePreloads();
    return foundWork;
}

void DiskStreamServer::run()
{
    while (running.load(std::memory_order_acquire))
    {
        if (offline.load(std::memory_order_acquire) || !streamPending())
        {
            int micros = idleSleepMicros;
            if (wakeCounter.load(std::memory_order_relaxed) > 0)
            {
                wakeCounter.fetch_sub(1, std::memory_order_relaxed);
                micros = busySleepMicros;
            }
            sleepFor(micros);
        }
        if (!servePass())
        {
            // Clear the flag, then look again: a request queued in between must keep it set.
            loading.store(false, std::memory_order_release);
            preloadQueue.collect();
            if (streamPending() || preloadQueue.front() != nullptr)
                loading.store(true, std::memory_order_release);
        }
    }
}

#pragma once

#include "audio/StreamBuffer.h"
#include "audio/StreamConfig.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace QuarnEngine
{
class ContentAdapter;
}

// Loads and frees stream buffers on one background thread. Three queues feed it, served in this
// order: voice stream requests (render thread), deletions of regions that are no longer wanted, and
// new preload regions (both from the sample pool's owners).
//
// Stream requests travel through a bounded ring of buffer pointers: a voice's two slots are queued
// again and again during a note, so the queue must not thread its links through the buffers
// themselves. The ring has one producer (the render thread) and one consumer at a time: the server
// thread, or, while rendering offline, the render thread inside waiting(). A flag hands the consumer
// role over so that the two never serve at once.
//
// Preload and delete requests use the buffers' own links (nextPreload, nextDelete): each region
// enters each of these queues at most once in its life. Producers push onto a lock-free stack; the
// server takes the whole stack at once and keeps the requests in arrival order. A buffer's link is
// non-null exactly while it sits in that queue, which is how a deletion knows that the preload queue
// still refers to a region.
class DiskStreamServer : public StreamServer
{
public:
    explicit DiskStreamServer(QuarnEngine::ContentAdapter* adapter = nullptr,
                              int busySleepMicros = StreamConfig::kBusySleepMicros,
                              int idleSleepMicros = StreamConfig::kIdleSleepMicros);
    ~DiskStreamServer() override;

    void fillPreloadBuffers(StreamBuffer* list) override;
    void deletePreloadBuffers(StreamBuffer* list) override;
    // Render thread: never blocks, allocates or locks. When the ring is full the request is dropped:
    // the buffer is left empty (the voice then ends as if the disk were late) and the drop is counted.
    // A slot may be queued again while an earlier entry of it is still in the ring (a cancelled
    // request): the first entry that finds it load-requested serves it and later entries pass over it.
    // The server reads the slot's range while it loads, so the caller rewrites a slot only once it is
    // loaded or empty; a cancelled slot may still be being read and is not safe to re-aim at once.
    void stream(StreamBuffer* buffer) override;
    // The region goes into the stream ring as it is (its state untouched): the server reads it before
    // the next preload region, unless it has been read by then. A full ring drops the request; the region
    // then comes in its turn.
    void hurry(StreamBuffer* region) override;
    void retireSample(Sample* sample) override;

    // Render thread, at the start of a render call. Real-time: true (busy) when stream requests are
    // pending, and the server polls quickly for a while. Offline: serves every pending request here
    // and returns false.
    bool waiting();
    void offlineRendering(bool offline);
    // Clears the running flag and joins the thread. Safe to call more than once.
    void stopThread();
    // Message thread, while the render thread is not running: room for at least `requests` pending
    // stream requests.
    void setStreamQueueCapacity(int requests);

    long long streamedKilobytes() const { return streamedKB.load(std::memory_order_relaxed); }
    long long preloadKilobytes() const { return preloadKB.load(std::memory_order_relaxed); }
    int droppedStreamRequests() const { return dropped.load(std::memory_order_relaxed); }
    bool isRunning() const { return running.load(std::memory_order_acquire); }
    // Whether preload regions are queued or being read (stream requests do not count).
    bool preloading() const { return preloadsQueued.load(std::memory_order_acquire) > 0; }
    // Not for the render thread: returns once no preload region is queued or being read (true), or at
    // the deadline (false).
    bool waitForPreloads(std::chrono::steady_clock::time_point deadline);
    QuarnEngine::ContentAdapter* adapter() const { return contentAdapter; }

private:
    // One intrusive lock-free queue over a link member of StreamBuffer: many producers push, the
    // server thread alone pops.
    struct LinkedQueue
    {
        explicit LinkedQueue(std::atomic<StreamBuffer*> StreamBuffer::*link) : link(link) {}
        void push(StreamBuffer* buffer);
        // Moves everything pushed so far behind the consumer's own list, oldest first.
        void collect();
        StreamBuffer* front() const { return pendingHead; }
        // Removes the front buffer; its link becomes null (it no longer sits in the queue).
        void popFront();
        bool empty() const { return pendingHead == nullptr && incoming.load(std::memory_order_acquire) == nullptr; }
        // Whether a collected buffer of the queue belongs to the sample (consumer only).
        bool holdsRegionOf(const Sample* sample) const;

        std::atomic<StreamBuffer*> StreamBuffer::*link;
        std::atomic<StreamBuffer*> incoming{nullptr}; // stack, newest first
        StreamBuffer* pendingHead = nullptr;          // consumer's list, oldest first
        StreamBuffer* pendingTail = nullptr;
    };

    void run();
    // One pass of the server loop. Returns whether it found stream or preload work.
    bool servePass();
    bool streamPending() const;
    // Serves every pending stream request on the calling thread, which holds the consumer role.
    void serveStreamRequests(bool print);
    void acquireStreamConsumer();
    void releaseStreamConsumer();
    // Returns whether the delete queue is drained.
    bool serveDeletions(bool destroying);
    // Destroys retired samples whose regions are all gone. With destroying, every one of them.
    void serveRetiredSamples(bool destroying);
    void servePreloads();
    // Server thread: sleeps for the given time, or until woken by new preload work or by stopThread.
    void sleepFor(int micros);
    // Not the render thread (it locks).
    void wake();
    void tellPreloadWaiters();
    // Reads one preload region. Preload sharing between engine instances hooks in here.
    bool loadPreloadRegion(StreamBuffer* region);
    // Reads a preload region the caller has claimed (state Loading), publishes the outcome and counts it.
    void readClaimedPreloadRegion(StreamBuffer* region);
    void updateMegabytes();

    QuarnEngine::ContentAdapter* contentAdapter = nullptr;
    int busySleepMicros;
    int idleSleepMicros;

    std::atomic<long long> streamedKB{0};
    std::atomic<long long> preloadKB{0};

    // Retired samples: pushed by the message thread (a stack, newest first), taken by the server.
    std::atomic<Sample*> retiredIncoming{nullptr};
    std::vector<Sample*> retired; // server thread only

    LinkedQueue preloadQueue{&StreamBuffer::nextPreload};
    LinkedQueue deleteQueue{&StreamBuffer::nextDelete};

    // Stream ring: tail is written by the producer only, head by the consumer only.
    std::vector<StreamBuffer*> ring;
    size_t ringMask = 0;
    std::atomic<size_t> ringHead{0};
    std::atomic<size_t> ringTail{0};
    std::atomic<bool> streamConsumerBusy{false};
    std::atomic<int> dropped{0};
    int droppedReported = 0;

    std::atomic<int> preloadsQueued{0};
    std::atomic<int> wakeCounter{0};
    std::atomic<bool> offline{false};
    std::atomic<bool> running{false};
    // The server's sleep, cut short when preload work arrives or the thread is to stop; and the wait for
    // the preload to finish. Both under one mutex, which only the threads that queue preload regions,
    // wait for them or stop the server take (never the render thread in real time).
    std::mutex sleepMutex;
    std::condition_variable sleepWake;
    bool wakeRequested = false;
    std::condition_variable preloadsDone;
    std::thread thread;
};

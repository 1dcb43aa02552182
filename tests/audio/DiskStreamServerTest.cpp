// The disk stream server with its real thread over made-up stereo 16-bit samples (MemorySample: frame
// f, channel c holds f * 7 + c). Regions are created here as the sample pool would; regions handed
// over for deletion belong to the server from then on.
#include "DiskStreamServer.h"

#include "StreamTestSample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
constexpr int kSampleFrames = 1 << 20;
constexpr int kBytesPerFrame = 4;          // stereo 16-bit
constexpr int kOneMegabyteFrames = 262144; // 1 MB of stereo 16-bit frames
// Short sleeps keep the many-round test quick; nothing depends on them for correctness.
constexpr int kFastBusyMicros = 50;
constexpr int kFastIdleMicros = 200;

StreamBuffer* makeRegion(Sample* sample, int first, int end, StreamBuffer* next = nullptr)
{
    auto* region = new StreamBuffer;
    region->sample = sample;
    region->firstFrame = first;
    region->endFrame = end;
    region->next = next;
    return region;
}

// Checks that a loaded buffer holds its own range of the sample.
bool holdsItsRange(const StreamBuffer& buffer)
{
    if (!buffer.isReady() || buffer.data == nullptr)
        return false;
    const auto* values = static_cast<const int16_t*>(buffer.data);
    int frames = buffer.frames();
    for (int f : {0, frames / 2, frames - 1})
        if (values[f * 2 + 1] != MemorySample::valueAt(buffer.firstFrame + f, 1))
            return false;
    return true;
}

void waitUntilLoaded(StreamBuffer* list)
{
    for (StreamBuffer* region = list; region != nullptr; region = region->next)
        ASSERT_TRUE(eventually([region] { return region->isReady(); })) << pointerText(region);
}
} // namespace

TEST(DiskStreamServer, PreloadLoadsRegionsSetsStatusAndCountsMegabytes)
{
    ThreadSafeCapture capture;
    MemorySample sample("kick.wav", kSampleFrames);
    sample.status = Sample::NotLoaded;
    DiskStreamServer server;
    EXPECT_EQ(server.megabytes.load(), 0);

    StreamBuffer* second = makeRegion(&sample, 3 * kOneMegabyteFrames / 2, 3 * kOneMegabyteFrames);
    StreamBuffer* first = makeRegion(&sample, 0, 3 * kOneMegabyteFrames / 2, second);
    server.fillPreloadBuffers(first);
    EXPECT_TRUE(server.loading.load());
    waitUntilLoaded(first);
    ASSERT_TRUE(eventually([&] { return sample.status.load() == Sample::Loaded; }));
    EXPECT_TRUE(holdsItsRange(*first));
    EXPECT_TRUE(holdsItsRange(*second));
    ASSERT_TRUE(eventually([&] { return server.megabytes.load() == 3; }));
    EXPECT_EQ(server.preloadKilobytes(), 3 * 1024);
    ASSERT_TRUE(eventually([&] { return !server.loading.load(); }));
    EXPECT_TRUE(capture.hasLineStarting("prebuffer " + pointerText(first) + " kick.wav 0-393216"));

    // The whole list goes away: once deleted the figure rests at 1.
    server.deletePreloadBuffers(first);
    ASSERT_TRUE(eventually([&] { return server.preloadKilobytes() == 0; }));
    EXPECT_EQ(server.megabytes.load(), 1);
    EXPECT_TRUE(capture.hasLineStarting("unbuffer " + pointerText(second)));
}

TEST(DiskStreamServer, StreamRequestIsServedBeforeTheNextQueuedRegion)
{
    constexpr int kRegions = 40;
    MemorySample sample("loop.wav", kSampleFrames);
    DiskStreamServer server;

    sample.closeGate();
    StreamBuffer* list = nullptr;
    for (int i = kRegions - 1; i >= 0; --i)
        list = makeRegion(&sample, i * 1024, (i + 1) * 1024, list);
    server.fillPreloadBuffers(list);
    ASSERT_TRUE(sample.waitAtGate()); // the first region is being read

    StreamBuffer slot;
    slot.sample = &sample;
    slot.firstFrame = 500000;
    slot.endFrame = 501024;
    server.stream(&slot);
    sample.openGate();
    ASSERT_TRUE(eventually([&] { return slot.isReady(); }));
    waitUntilLoaded(list);

    auto loads = sample.loadsSoFar();
    ASSERT_EQ(loads.size(), static_cast<size_t>(kRegions + 1));
    EXPECT_EQ(loads[0].buffer, list);
    EXPECT_EQ(loads[1].buffer, &slot) << "the stream request waited behind preloading";
    EXPECT_TRUE(holdsItsRange(slot));
    server.deletePreloadBuffers(list);
}

TEST(DiskStreamServer, RegionQueuedForDeletionWaitsForTheLastVoice)
{
    ThreadSafeCapture capture;
    MemorySample sample("snare.wav", kSampleFrames);
    DiskStreamServer server;
    StreamBuffer* region = makeRegion(&sample, 0, kOneMegabyteFrames * 2);
    server.fillPreloadBuffers(region);
    waitUntilLoaded(region);
    std::string address = pointerText(region);

    region->playing = 2; // two voices read it
    server.deletePreloadBuffers(region);
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("waiting to unbuffer " + address); }));
    EXPECT_TRUE(capture.text().find("waiting to unbuffer " + address + " 0-524288: Playing") != std::string::npos);
    region->playing.fetch_sub(1);
    EXPECT_FALSE(capture.hasLineStarting("unbuffer " + address));
    EXPECT_TRUE(holdsItsRange(*region)); // still there for the voice left
    EXPECT_EQ(server.megabytes.load(), 2);

    region->playing.fetch_sub(1); // the last voice leaves; the region is the server's to free now
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("unbuffer " + address); }));
    ASSERT_TRUE(eventually([&] { return server.megabytes.load() == 1; }));
}

TEST(DiskStreamServer, RegionReplacedDuringARenderCallOutlivesThatCall)
{
    ThreadSafeCapture capture;
    MemorySample sample("kick.wav", kSampleFrames);
    DiskStreamServer server;
    StreamBuffer* region = makeRegion(&sample, 0, 4096);
    server.fillPreloadBuffers(region);
    waitUntilLoaded(region);
    std::string address = pointerText(region);

    // A render call that began before the region list was replaced may still hold the old list.
    server.beginRender();
    server.deletePreloadBuffers(region);
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("waiting to unbuffer " + address); }));
    EXPECT_TRUE(holdsItsRange(*region));
    server.endRender();
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("unbuffer " + address); }));

    // A region replaced between render calls goes at once.
    StreamBuffer* other = makeRegion(&sample, 4096, 8192);
    server.fillPreloadBuffers(other);
    waitUntilLoaded(other);
    server.beginRender();
    server.endRender();
    server.deletePreloadBuffers(other);
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("unbuffer " + pointerText(other)); }));
}

TEST(DiskStreamServer, RegionReplacedBeforeItLoadedIsNeverReadAndIsFreed)
{
    ThreadSafeCapture capture;
    MemorySample sample("hat.wav", kSampleFrames);
    DiskStreamServer server;
    sample.closeGate();
    StreamBuffer* blocker = makeRegion(&sample, 0, 1024);
    server.fillPreloadBuffers(blocker);
    ASSERT_TRUE(sample.waitAtGate());

    // Queued for loading and, before the server got to it, for deletion: it sits in both queues.
    StreamBuffer* replaced = makeRegion(&sample, 4096, 8192);
    std::string address = pointerText(replaced);
    server.fillPreloadBuffers(replaced);
    server.deletePreloadBuffers(replaced);
    sample.openGate();
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("unbuffer " + address); }));
    auto loads = sample.loadsSoFar();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].buffer, blocker);
    server.deletePreloadBuffers(blocker);
}

TEST(DiskStreamServer, OfflineWaitingServesEveryPendingRequestOnTheCallingThread)
{
    constexpr int kSlots = 6;
    constexpr int kCancelled = 2;
    MemorySample sample("tom.wav", kSampleFrames);
    DiskStreamServer server;
    server.offlineRendering(true);
    StreamBuffer slots[kSlots];
    for (int i = 0; i < kSlots; ++i)
    {
        slots[i].sample = &sample;
        slots[i].firstFrame = i * 2048;
        slots[i].endFrame = i * 2048 + 1024;
        server.stream(&slots[i]);
    }
    slots[kCancelled].state = StreamBuffer::Cancelled;
    EXPECT_FALSE(server.waiting());

    auto loads = sample.loadsSoFar();
    ASSERT_EQ(loads.size(), static_cast<size_t>(kSlots - 1));
    for (const auto& load : loads)
        EXPECT_EQ(load.thread, std::this_thread::get_id());
    for (int i = 0; i < kSlots; ++i)
    {
        SCOPED_TRACE(i);
        if (i == kCancelled)
        {
            EXPECT_EQ(slots[i].state.load(), StreamBuffer::Cancelled);
            EXPECT_EQ(slots[i].data, nullptr);
        }
        else
            EXPECT_TRUE(holdsItsRange(slots[i]));
    }
    EXPECT_EQ(server.streamedKilobytes(), (kSlots - 1) * 4);
    EXPECT_FALSE(server.waiting()); // nothing left
}

TEST(DiskStreamServer, RealTimeWaitingReportsBusyWhileRequestsArePending)
{
    MemorySample sample("clap.wav", kSampleFrames);
    DiskStreamServer server;
    EXPECT_FALSE(server.waiting());
    sample.closeGate();
    StreamBuffer slot;
    slot.sample = &sample;
    slot.endFrame = 1024;
    server.stream(&slot);
    EXPECT_TRUE(server.waiting());
    sample.openGate();
    ASSERT_TRUE(eventually([&] { return slot.isReady(); }));
    ASSERT_TRUE(eventually([&] { return !server.waiting(); }));
}

TEST(DiskStreamServer, FailedAndDroppedRequestsLeaveTheBufferEmpty)
{
    ThreadSafeCapture capture;
    MemorySample sample("rim.wav", kSampleFrames);
    DiskStreamServer server;
    server.offlineRendering(true); // keep the requests in the queue until waiting()
    server.setStreamQueueCapacity(2);
    StreamBuffer slots[3];
    for (StreamBuffer& slot : slots)
    {
        slot.sample = &sample;
        slot.endFrame = 256;
        server.stream(&slot);
    }
    EXPECT_EQ(slots[2].state.load(), StreamBuffer::Empty) << "a full queue drops the request";
    EXPECT_EQ(server.droppedStreamRequests(), 1);
    sample.fail = true;
    server.waiting();
    EXPECT_EQ(slots[0].state.load(), StreamBuffer::Empty);
    EXPECT_EQ(slots[1].state.load(), StreamBuffer::Empty);
    EXPECT_EQ(server.streamedKilobytes(), 0);

    sample.fail = false;
    server.offlineRendering(false);
    server.stream(&slots[0]);
    ASSERT_TRUE(eventually([&] { return slots[0].isReady(); }));
    ASSERT_TRUE(eventually([&] { return capture.hasLineStarting("stream queue full: 1 requests dropped"); }));
    EXPECT_TRUE(capture.hasLineStarting("streamed " + pointerText(&slots[0]) + " @ 0"));
}

// A voice re-queues its two slots again and again. The render thread here alternates between
// real-time and offline rendering every few rounds, so the consumer role moves between the server
// thread and this thread while requests are in flight.
TEST(DiskStreamServer, AlternatingSlotsOverManyRoundsNeverLoseARequest)
{
    constexpr int kRounds = 4000;
    constexpr int kFramesPerRequest = 256;
    constexpr int kModeSwitchEvery = 7;
    MemorySample sample("ride.wav", kSampleFrames);
    DiskStreamServer server(nullptr, kFastBusyMicros, kFastIdleMicros);
    StreamBuffer slots[2];
    for (StreamBuffer& slot : slots)
        slot.sample = &sample;

    auto request = [&](int round) {
        StreamBuffer& slot = slots[round % 2];
        slot.firstFrame = (round * kFramesPerRequest) % (kSampleFrames - kFramesPerRequest);
        slot.endFrame = slot.firstFrame + kFramesPerRequest;
        server.stream(&slot);
    };
    bool offline = false;
    request(0);
    for (int round = 1; round < kRounds; ++round)
    {
        if (round % kModeSwitchEvery == 0)
        {
            offline = !offline;
            server.offlineRendering(offline);
        }
        request(round); // the other slot, while the previous request may still be in flight
        StreamBuffer& previous = slots[(round - 1) % 2];
        bool served = eventually([&] {
            server.waiting();
            return previous.isReady();
        });
        ASSERT_TRUE(served) << "request of round " << round - 1 << " was lost";
        ASSERT_TRUE(holdsItsRange(previous)) << "round " << round - 1;
    }
    server.offlineRendering(false);
    ASSERT_TRUE(eventually([&] { return slots[(kRounds - 1) % 2].isReady(); }));
    EXPECT_EQ(server.droppedStreamRequests(), 0);
}

TEST(DiskStreamServer, DestructionWithPendingWorkNeitherHangsNorLeaks)
{
    constexpr int kRegions = 200;
    MemorySample sample("crash.wav", kSampleFrames);
    std::vector<StreamBuffer*> kept; // regions the pool still owns
    {
        auto server = std::make_unique<DiskStreamServer>();
        sample.closeGate();
        StreamBuffer* toDelete = nullptr;
        StreamBuffer* toKeep = nullptr;
        for (int i = 0; i < kRegions; ++i)
        {
            StreamBuffer*& list = i % 2 == 0 ? toDelete : toKeep;
            list = makeRegion(&sample, i * 1024, (i + 1) * 1024, list);
        }
        for (StreamBuffer* r = toKeep; r != nullptr; r = r->next)
            kept.push_back(r);
        server->fillPreloadBuffers(toDelete);
        server->fillPreloadBuffers(toKeep);
        ASSERT_TRUE(sample.waitAtGate());
        server->deletePreloadBuffers(toDelete); // one of them is being read right now
        toDelete->playing = 1;                  // and one still has a voice at destruction
        StreamBuffer slot;
        slot.sample = &sample;
        slot.endFrame = 512;
        server->stream(&slot);
        // The read held at the gate is let go once destruction has begun (the server's thread has been
        // told to stop): destruction then waits for that read and frees everything. The object stays
        // alive until then, because its thread cannot finish before the gate opens.
        DiskStreamServer* destroyed = server.get();
        std::thread opener([&sample, destroyed] {
            while (destroyed->isRunning())
                std::this_thread::yield();
            sample.openGate();
        });
        server.reset();
        opener.join();
    }
    for (StreamBuffer* region : kept)
    {
        EXPECT_NE(region->state.load(), StreamBuffer::LoadRequested);
        EXPECT_EQ(region->nextPreload.load(), nullptr);
        delete region;
    }
}

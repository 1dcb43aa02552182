// Preload sharing between engine instances of one process. Each "instance" is a content adapter over a
// small content manager that only tells a content identifier and a sample count, and its own counting
// samples (stereo 16-bit, frames made up on request) that carry the content's sample numbers. Every
// test uses its own identifier, since the sharing table lives for the whole process.

#include "SharedPreload.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "platform/multi/ContentAdapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace QuarnEngine;

namespace
{
constexpr int kSamples = 8;
constexpr int kFrames = 48000;

class IdentifiedContent : public IContentManager
{
public:
    IdentifiedContent(std::string uuid_, int samples_) : uuid(std::move(uuid_)), samples(samples_) {}
    void setBlobAccessAdapter(BlobAccessAdapter*) override {}
    int getNumSamples() override { return samples; }
    std::string getContentSetUUID() override { return uuid; }
    std::vector<std::string> getInstrumentIdentifiers() override { return {}; }
    std::string getInstrumentState(const std::string&) override { return {}; }
    bool getSampleIndex(std::vector<BlobSampleIndex>& records) override
    {
        records.clear();
        return true;
    }
    bool readBlob(void*, unsigned long long, unsigned) override { return false; }

private:
    std::string uuid;
    int samples;
};

// A content sample whose frames are made up: frame f, channel c holds (f * 3 + c * 1000 + number) as
// 16 bits. Counts its reads; can be made to fail or to deliver decoded floats.
class CountingSample : public Sample
{
public:
    CountingSample(int number, int channelCount = 2) : Sample(nullptr, "counted")
    {
        sampleNumber = number;
        channels = channelCount;
        length = kFrames;
        format = kInt16;
    }

    static int16_t valueAt(int number, int frame, int channel)
    {
        return static_cast<int16_t>((frame * 3 + channel * 1000 + number) & 0x7FFF);
    }

    bool loadSampleData(StreamBuffer* buffer) override
    {
        reads.fetch_add(1);
        if (fail || !buffer->allocateData(static_cast<size_t>(buffer->frames()) * static_cast<size_t>(bytesPerFrame())))
        {
            buffer->freeData();
            buffer->state.store(StreamBuffer::Empty);
            return false;
        }
        if (decodedFloats)
        {
            auto* out = static_cast<float*>(buffer->data);
            for (int f = 0; f < buffer->frames(); ++f)
                for (int c = 0; c < channels; ++c)
                    out[f * channels + c] = valueAt(sampleNumber, buffer->firstFrame + f, c) / 32768.0f;
            buffer->floats = true;
        }
        else
        {
            auto* out = static_cast<int16_t*>(buffer->data);
            for (int f = 0; f < buffer->frames(); ++f)
                for (int c = 0; c < channels; ++c)
                    out[f * channels + c] = valueAt(sampleNumber, buffer->firstFrame + f, c);
        }
        buffer->state.store(StreamBuffer::Loaded, std::memory_order_release);
        return true;
    }

    std::atomic<int> reads{0};
    bool fail = false;
    bool decodedFloats = false; // held as decoded floats, as compressed samples are
};

// One engine instance: its adapter and its own samples, one per sample number.
struct Instance
{
    Instance(const std::string& uuid, int samples = kSamples)
        : content(uuid, samples), adapter(&content)
    {
        for (int n = 0; n < kSamples; ++n)
            sampleList.push_back(std::make_unique<CountingSample>(n));
    }
    CountingSample& sample(int n) { return *sampleList[static_cast<size_t>(n)]; }

    IdentifiedContent content;
    ContentAdapter adapter;
    std::vector<std::unique_ptr<CountingSample>> sampleList;
};

std::unique_ptr<StreamBuffer> region(Sample& sample, int first, int end)
{
    auto buffer = std::make_unique<StreamBuffer>();
    buffer->sample = &sample;
    buffer->firstFrame = first;
    buffer->endFrame = end;
    buffer->state.store(StreamBuffer::LoadRequested);
    return buffer;
}

bool holdsFrames(const StreamBuffer& buffer, int number)
{
    if (buffer.data == nullptr || buffer.sample == nullptr)
        return false;
    const auto* values = static_cast<const int16_t*>(buffer.data);
    const int channels = buffer.sample->channels;
    for (int f = 0; f < buffer.frames(); ++f)
        for (int c = 0; c < channels; ++c)
            if (values[f * channels + c] != CountingSample::valueAt(number, buffer.firstFrame + f, c))
                return false;
    return true;
}

std::string uuidFor(int test)
{
    char text[40];
    std::snprintf(text, sizeof text, "5a4e0000-0000-4000-8000-%012d", test);
    return text;
}
} // namespace

TEST(SharedPreload, SecondInstanceBorrowsTheFirstInstancesRange)
{
    const std::string uuid = uuidFor(1);
    Instance first(uuid), second(uuid);
    PreloadSharing_AttachInstance(&first.adapter);
    PreloadSharing_AttachInstance(&second.adapter);
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 2);

    auto a = region(first.sample(3), 0, 1000);
    ASSERT_TRUE(SharedPreload::load(a.get(), &first.adapter));
    EXPECT_EQ(first.sample(3).reads.load(), 1);
    EXPECT_TRUE(a->isReady());
    EXPECT_TRUE(a->borrowed); // the table owns the data now
    EXPECT_TRUE(holdsFrames(*a, 3));

    auto b = region(second.sample(3), 0, 1000);
    ASSERT_TRUE(SharedPreload::load(b.get(), &second.adapter));
    EXPECT_EQ(second.sample(3).reads.load(), 0); // no second read
    EXPECT_EQ(b->data, a->data);
    EXPECT_EQ(b->dataSize, 1000u * 4u);
    EXPECT_TRUE(b->borrowed);
    EXPECT_FALSE(b->floats);
    EXPECT_TRUE(b->isReady());
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), 1u);
    EXPECT_EQ(SharedPreload::sharedBytes(uuid), 4000u);

    PreloadSharing_DetachInstance(&second.adapter);
    PreloadSharing_DetachInstance(&first.adapter);
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 0);
}

TEST(SharedPreload, OnlyIdenticalRangesOfTheSameSampleAreShared)
{
    const std::string uuid = uuidFor(2);
    Instance first(uuid), second(uuid);
    PreloadSharing_AttachInstance(&first.adapter);
    PreloadSharing_AttachInstance(&second.adapter);
    auto original = region(first.sample(1), 0, 1000);
    ASSERT_TRUE(SharedPreload::load(original.get(), &first.adapter));

    // {sample number, first frame, end frame, read again}
    struct Row
    {
        int number, first, end;
        bool read;
    };
    const Row rows[] = {
        {1, 0, 1000, false},   // identical
        {1, 0, 1200, true},    // same start, longer: a further slot
        {1, 0, 1200, false},   // and that one is shared in turn
        {1, 0, 800, true},     // same start, shorter
        {1, 200, 1000, true},  // same end, later start
        {2, 0, 1000, true},    // another sample
        {1, 0, 1000, false},   // the original is still found among the slots
    };
    std::vector<std::unique_ptr<StreamBuffer>> loaded;
    for (const Row& row : rows)
    {
        CountingSample& sample = second.sample(row.number);
        int before = sample.reads.load();
        loaded.push_back(region(sample, row.first, row.end));
        ASSERT_TRUE(SharedPreload::load(loaded.back().get(), &second.adapter));
        EXPECT_EQ(sample.reads.load() - before, row.read ? 1 : 0) << row.number << ": " << row.first << "-" << row.end;
        EXPECT_TRUE(holdsFrames(*loaded.back(), row.number)) << row.number << ": " << row.first << "-" << row.end;
    }
    EXPECT_EQ(loaded.front()->data, original->data);
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), 5u);

    PreloadSharing_DetachInstance(&first.adapter);
    PreloadSharing_DetachInstance(&second.adapter);
}

TEST(SharedPreload, SharedDataLivesUntilTheLastInstanceDetaches)
{
    const std::string uuid = uuidFor(3);
    auto first = std::make_unique<Instance>(uuid);
    Instance second(uuid);
    PreloadSharing_AttachInstance(&first->adapter);
    PreloadSharing_AttachInstance(&second.adapter);

    auto mine = region(first->sample(5), 100, 2100);
    ASSERT_TRUE(SharedPreload::load(mine.get(), &first->adapter));
    auto theirs = region(second.sample(5), 100, 2100);
    ASSERT_TRUE(SharedPreload::load(theirs.get(), &second.adapter));

    // The first instance goes: its region forgets the data, the instance detaches, its objects die.
    mine->freeData();
    mine.reset();
    PreloadSharing_DetachInstance(&first->adapter);
    first.reset();
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 1);
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), 1u);
    EXPECT_TRUE(holdsFrames(*theirs, 5)); // still readable (a sanitizer build would see a freed block)

    // The last one frees the shared data; nothing is left for the content set.
    theirs->freeData();
    PreloadSharing_DetachInstance(&second.adapter);
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 0);
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), 0u);
    EXPECT_EQ(SharedPreload::sharedBytes(uuid), 0u);

    // A new instance starts over: it reads again and owns nothing from before.
    Instance third(uuid);
    PreloadSharing_AttachInstance(&third.adapter);
    auto again = region(third.sample(5), 100, 2100);
    ASSERT_TRUE(SharedPreload::load(again.get(), &third.adapter));
    EXPECT_EQ(third.sample(5).reads.load(), 1);
    again->freeData();
    PreloadSharing_DetachInstance(&third.adapter);
}

TEST(SharedPreload, RegionsOutsideSharingAreSimplyRead)
{
    const std::string uuid = uuidFor(4);
    Instance attached(uuid, 4);
    PreloadSharing_AttachInstance(&attached.adapter);
    Instance unattached(uuidFor(5));
    Instance anonymous("");
    PreloadSharing_AttachInstance(&anonymous.adapter); // no identifier: no sharing
    CountingSample userFile(-1);                       // a user sample file has no sample number
    CountingSample beyond(6);                          // a number the content does not have (4 samples)

    struct Row
    {
        const char* name;
        Sample& sample;
        ContentAdapter* adapter;
    };
    const Row rows[] = {
        {"content set not attached", unattached.sample(0), &unattached.adapter},
        {"empty identifier", anonymous.sample(0), &anonymous.adapter},
        {"no sample number", userFile, &attached.adapter},
        {"sample number beyond the content", beyond, &attached.adapter},
        {"no adapter", attached.sample(1), nullptr},
    };
    for (const Row& row : rows)
    {
        for (int time = 0; time < 2; ++time)
        {
            auto r = region(row.sample, 0, 500);
            int before = static_cast<CountingSample&>(row.sample).reads.load();
            ASSERT_TRUE(SharedPreload::load(r.get(), row.adapter)) << row.name;
            EXPECT_EQ(static_cast<CountingSample&>(row.sample).reads.load() - before, 1) << row.name;
            EXPECT_FALSE(r->borrowed) << row.name; // the region owns (and frees) its data
            EXPECT_TRUE(holdsFrames(*r, row.sample.sampleNumber)) << row.name;
        }
    }
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), 0u);
    EXPECT_EQ(SharedPreload::instanceCount(""), 0);
    PreloadSharing_DetachInstance(&attached.adapter);
    PreloadSharing_DetachInstance(&anonymous.adapter);
    PreloadSharing_DetachInstance(&unattached.adapter); // never attached: nothing happens
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 0);
}

TEST(SharedPreload, FailedReadsAreNotRecordedAndFloatsAreShared)
{
    const std::string uuid = uuidFor(6);
    Instance first(uuid), second(uuid);
    PreloadSharing_AttachInstance(&first.adapter);
    PreloadSharing_AttachInstance(&second.adapter);

    first.sample(0).fail = true;
    auto failed = region(first.sample(0), 0, 256);
    EXPECT_FALSE(SharedPreload::load(failed.get(), &first.adapter));
    EXPECT_FALSE(failed->isReady());
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), 0u);
    auto retried = region(second.sample(0), 0, 256);
    EXPECT_TRUE(SharedPreload::load(retried.get(), &second.adapter));
    EXPECT_EQ(second.sample(0).reads.load(), 1);

    // A compressed sample is held as decoded floats (4 bytes per channel): the borrower learns so.
    for (Instance* instance : {&first, &second})
    {
        instance->sample(7).decodedFloats = true;
        instance->sample(7).compressed = 1;
        instance->sample(7).format = Sample::kInt24;
    }
    auto decoded = region(first.sample(7), 0, 512);
    ASSERT_TRUE(SharedPreload::load(decoded.get(), &first.adapter));
    auto borrowedFloats = region(second.sample(7), 0, 512);
    ASSERT_TRUE(SharedPreload::load(borrowedFloats.get(), &second.adapter));
    EXPECT_EQ(second.sample(7).reads.load(), 0);
    EXPECT_TRUE(borrowedFloats->floats);
    EXPECT_EQ(borrowedFloats->dataSize, 512u * 2u * 4u);
    EXPECT_EQ(borrowedFloats->data, decoded->data);

    PreloadSharing_DetachInstance(&first.adapter);
    PreloadSharing_DetachInstance(&second.adapter);
}

TEST(SharedPreload, InstancesAttachLoadAndDetachFromSeveralThreadsAtOnce)
{
    const std::string uuid = uuidFor(7);
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    // One instance stays attached throughout, so that data recorded early is still shared at the end.
    Instance keeper(uuid);
    PreloadSharing_AttachInstance(&keeper.adapter);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
            {
                Instance instance(uuid);
                PreloadSharing_AttachInstance(&instance.adapter);
                std::vector<std::unique_ptr<StreamBuffer>> regions;
                for (int n = 0; n < kSamples; ++n)
                {
                    int end = 256 * (1 + (n + round + t) % 3);
                    regions.push_back(region(instance.sample(n), 0, end));
                    if (!SharedPreload::load(regions.back().get(), &instance.adapter) || !holdsFrames(*regions.back(), n))
                        wrong.fetch_add(1);
                }
                for (auto& r : regions)
                    r->freeData();
                PreloadSharing_DetachInstance(&instance.adapter);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 1);
    // Three lengths per sample at most were ever read; everything else was borrowed.
    EXPECT_EQ(SharedPreload::sharedRanges(uuid), static_cast<size_t>(kSamples * 3));
    PreloadSharing_DetachInstance(&keeper.adapter);
    EXPECT_EQ(SharedPreload::instanceCount(uuid), 0);
}

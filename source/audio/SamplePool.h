#pragma once

#include "state/Module.h"

#include <atomic>
#include <mutex>
#include <vector>
#include <cstdint>
#include <string>

class Sample;
struct SampleRef;
class StreamServer;

// The root module of an engine and the parent of its instrument. It holds every sample that any zone
// names, shared by name, and decides which parts of each are kept in memory.
class SamplePool : public Module
{
public:
    static constexpr int kPreload = 1;
    static constexpr int kPurge = 2;
    static constexpr int kSamples = 3;
    static constexpr int kMB = 4;

    static constexpr int kBuckets = 2048;
    static constexpr size_t kMaxNameBytes = 1023;

    // Makes the sample object for a name the pool does not hold yet (the facade opens files or waits
    // for the content's sample index). May return nullptr.
    using SampleFactory = Sample* (*)(SamplePool* pool, const char* name, void* context);

    SamplePool();
    ~SamplePool() override;

    bool acceptsChild(int, const Module*) const override { return false; }
    void setParameter(int index, ParamValue& value) override;

    void setSampleFactory(SampleFactory factory, void* context);
    void setStreamServer(StreamServer* server) { streamServer = server; }
    StreamServer* getStreamServer() const { return streamServer; }

    // Finds or creates the sample of that name and adds ref at the head of its reference list. nullptr
    // (ref untouched) when the name is empty or no sample can be made.
    Sample* get(const char* name, SampleRef* ref);
    // Drops a reference; the sample dies with its last one.
    void release(SampleRef* ref);
    Sample* find(const char* name) const;
    int getNumSamples() const { return numSamples; }

    void requestUpdatePreload() { preloadRequests.fetch_add(1, std::memory_order_acq_rel); }
    // Any thread, never blocks: whether a request waits for updatePreloadIfNeeded.
    bool needUpdatePreload() const;
    // Zones show the status of their samples as the stream server moves it on (loaded, or not found
    // when its data could not be read). Message or preload thread.
    void refreshZoneStatus();
    // Runs updatePreload when a request arrived since the last run. Message or preload thread, or the
    // render thread while it renders offline.
    bool updatePreloadIfNeeded();
    // Held while a removed part of the instrument is destroyed: until its zones have let go of their
    // samples, the preload thread could walk from a sample to a zone and on to its half-destroyed owner.
    std::unique_lock<std::recursive_mutex> holdForRemoval() const { return std::unique_lock<std::recursive_mutex>(mutex); }
    // Recomputes the preload regions of every referenced sample; true when any of them was known.
    bool updatePreload();
    // Whether the stream server still has regions to load.
    bool loading() const;

    // Where the frames [first, end) of a sample stand in memory.
    enum class RegionState
    {
        Missing, // no region holds them (yet): a preload update has not run since they were wanted
        Loading, // a region holds them and waits for the disk thread
        Failed,  // the region that holds them could not be read
        Ready    // loaded: copyResidentFrames can take them
    };
    // For readers that wait for a whole sample off the audio thread (a convolution's impulse). Any thread
    // but the render thread.
    RegionState regionState(Sample* sample, int first, int end) const;
    // Copies the frames first..end (exclusive) of a sample as interleaved reals when one loaded preload
    // region holds them all; false otherwise. Any thread but the render thread (allocates).
    bool copyResidentFrames(Sample* sample, int first, int end, std::vector<float>& frames) const;
    // The effective preload time in seconds: min("Preload", 0.5).
    double effectivePreloadSeconds() const;
    double preloadSeconds() const;
    bool unloadAll() const { return getInt(kPurge) != 0; }

    // Stored form of a sample name: '\' becomes '/', at most kMaxNameBytes bytes.
    static std::string storedName(const char* name);
    static unsigned bucketOf(const std::string& stored);
    // Names compare with ASCII letters case-insensitive and '/' equal to '\'.
    static bool sameName(const char* a, const char* b);

    // Points per waveform overview (the instrument's "Overview Size").
    int overviewSize = 0;

private:
    void countSamples(int delta);

    Sample* buckets[kBuckets] = {};
    int numSamples = 0;
    SampleFactory factory = nullptr;
    void* factoryContext = nullptr;
    StreamServer* streamServer = nullptr;
    // Guards the buckets and the samples' references and regions between the message thread and the
    // preload thread (never taken on the render thread while it renders in real time).
    mutable std::recursive_mutex mutex;
    std::atomic<uint32_t> preloadRequests{0};
    // Written under the mutex; read without it by needUpdatePreload.
    std::atomic<uint32_t> preloadHandled{0};
};

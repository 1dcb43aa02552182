#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class Sample;
class StreamServer;
class LosslessDecoder;

// One range of one sample's frames held in memory: a preload region of the sample or one of a voice's
// two streaming slots.
struct StreamBuffer
{
    enum State : int
    {
        Empty = 0,
        LoadRequested = 1,
        Cancelled = 2, // the voice no longer wants it; the server skips it
        Loaded = 3,
        // A voice's slot or a preload region that the server is reading into: the voice leaves it alone
        // (even when it has ended and plays another note) until the server has loaded it.
        Loading = 4
    };

    StreamBuffer() = default;
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    std::atomic<int> state{Empty};
    Sample* sample = nullptr;
    int firstFrame = 0;
    int endFrame = 0; // exclusive
    void* data = nullptr;  // owned data comes from allocateData (std::malloc)
    size_t dataSize = 0;   // bytes
    bool floats = false;   // data holds decoded 32-bit reals
    bool borrowed = false; // data is shared and owned elsewhere
    bool preload = false;  // a preload region of its sample (not a voice's streaming slot)
    StreamBuffer* next = nullptr; // next region of the sample's list
    std::atomic<StreamBuffer*> nextPreload{nullptr};
    std::atomic<StreamBuffer*> nextDelete{nullptr};
    std::atomic<StreamBuffer*> nextStream{nullptr};
    std::atomic<int> playing{0}; // voices currently reading it
    bool messagePrinted = false;
    // The stream server's render epoch when the buffer was queued for deletion.
    uint32_t deleteEpoch = 0;

    int frames() const { return endFrame - firstFrame; }
    bool contains(int frame) const { return frame >= firstFrame && frame < endFrame; }
    bool isReady() const { return state.load(std::memory_order_acquire) == Loaded; }
    // Frees owned data (borrowed data is only forgotten) and empties the buffer.
    void freeData();
    // Makes data hold at least bytes of owned memory (std::malloc; keeps owned data that is already big
    // enough). False when the memory cannot be had: the buffer is then empty. Never throws.
    bool allocateData(size_t bytes);

    // Converts |frames| frames starting at firstFrame (counted from the buffer's first frame) into
    // interleaved 32-bit reals times gain. frames < 0 writes them in reverse frame order (channel order
    // inside a frame is kept). Render thread; no allocation.
    void toFloatBuffer(float* out, int firstFrame, int frames, float gain, StreamServer* server,
                       LosslessDecoder* decoder) const;
    // The same frames (forwards) as one row per channel (rows[c][k]; a null row skips its channel).
    // False, with nothing written, for data the codec holds (it continues its own stream) and for a
    // range outside the held frames.
    bool toFloatRows(float* const* rows, int firstFrame, int frames, float gain, StreamServer* server) const;

private:
    // The bytes of `count` frames from `first` on, or nullptr when they are not all held.
    const void* framesAt(int first, int count, int channels, int format, StreamServer* server) const;
};

// Where stream buffers are loaded and freed: a background thread in the facade.
class StreamServer
{
public:
    virtual ~StreamServer() = default;
    // Queues every buffer of the list (linked by `next`) for loading. Message or preload thread.
    virtual void fillPreloadBuffers(StreamBuffer* list) = 0;
    // Queues every buffer of the list (linked by `next`) for deletion once no voice reads it.
    virtual void deletePreloadBuffers(StreamBuffer* list) = 0;
    // Queues a voice's streaming slot for loading. Render thread; never blocks or allocates.
    virtual void stream(StreamBuffer* buffer) = 0;
    // Asks for a preload region that is still waiting to be read ahead of the other preload regions: a
    // voice waits for it to start. Render thread; never blocks or allocates.
    virtual void hurry(StreamBuffer* region) {}
    // Takes a sample that lost its last reference and destroys it once nothing can read it any more:
    // neither a region load in flight nor a stream request being served. Message thread.
    virtual void retireSample(Sample* sample);
    // The bytes of a buffer's data (always in memory).
    virtual const void* lock(const void* data, int bytes, Sample* sample) { return data; }
    virtual float getLoadedSamplesRatio() { return 0.0f; }

    // Render calls bracket their reading of sample regions with these (render thread), so that regions
    // replaced meanwhile are not freed under them: the epoch is odd while a render call runs.
    void beginRender() { renderEpoch.fetch_add(1); }
    void endRender() { renderEpoch.fetch_add(1); }
    // Whether a render call that may have read a region list before `epoch` was taken is still running.
    bool renderMayHold(uint32_t epoch) const { return (epoch & 1u) != 0 && renderEpoch.load() == epoch; }

    std::atomic<uint32_t> renderEpoch{0};
    std::atomic<int> megabytes{0};
    std::atomic<bool> loading{false};
};

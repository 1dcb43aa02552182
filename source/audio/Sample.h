#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class SamplePool;
class Zone;
namespace QuarnEngine
{
class ContentAdapter;
}
struct StreamBuffer;
class Sample;

// One user of a sample (a zone, or anything else that needs the whole sample resident). References of
// one sample form a list whose head the sample holds.
struct SampleRef
{
    SampleRef* next = nullptr;
    Sample* sample = nullptr;
    Zone* zone = nullptr;

    // Drops the reference (the sample dies with its last one). Message thread.
    void release();
};

// Metadata and resident data of one sample, shared by name through the sample pool. The data lives in
// preload regions (stream buffers) that the disk streaming thread fills; voices stream the rest.
class Sample
{
public:
    enum Status : int
    {
        NotFound = 0,
        NotLoaded = 1,
        Loaded = 2
    };

    // Sample formats: signed bits per sample; negative values are big-endian. 0 is the engine's own
    // compressed form (decoded to 32-bit reals).
    static constexpr int kInt16 = 16;
    static constexpr int kInt24 = 24;
    static constexpr int kFloat32 = 32;
    static constexpr int kCompressed = 0;
    static constexpr uint8_t kUnknown = 255;
    static constexpr float kUnknownTune = -999.9f;

    Sample(SamplePool* pool, const char* name);
    virtual ~Sample();
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // Reads the frames of buffer's range into buffer (allocating its data). Disk streaming thread, or the
    // render thread when rendering offline. True on success (the buffer is then loaded).
    virtual bool loadSampleData(StreamBuffer* buffer) = 0;

    // Hands the preload regions to the stream server for freeing (or frees them without one).
    void releaseRegions();
    // Bytes of one frame as held in memory: channels x 4 for compressed samples (held decoded), else
    // channels x |bits| / 8.
    int bytesPerFrame() const;
    // Recomputes the preload regions from the zones that use the sample and hands changes to the stream
    // server. Message or preload thread.
    void updatePreload();

    std::string name;
    std::atomic<int> status{NotFound};
    SamplePool* pool = nullptr;
    Sample* next = nullptr;            // next sample in the pool's hash bucket
    std::atomic<Sample*> nextRetired{nullptr}; // the stream server's list of samples to destroy
    SampleRef* references = nullptr;   // head of the reference list
    // Current preload regions, newest first. Replaced on the message or preload thread; the render
    // thread reads it when a voice starts (the stream server frees replaced regions only once no
    // render call that could have read the old list is still running).
    std::atomic<StreamBuffer*> regions{nullptr};
    bool fullyPreloaded = false;
    // The status its zones show (refreshed by the pool off the audio thread); -1 before the first.
    int shownStatus = -1;

    float sampleRate = 44100.0f;
    int channels = 1;
    int length = 0; // frames
    int format = kInt16;
    uint8_t rootKey = kUnknown, lowKey = kUnknown, highKey = kUnknown, lowVelocity = kUnknown,
            highVelocity = kUnknown;
    // Pitch class of the root note (0..11), + 12 for a major, + 24 for a minor scale; 255 unknown.
    uint8_t musicalKey = kUnknown;
    int loopStart = -1, loopEnd = -1;
    float fineTune = kUnknownTune; // semitones
    float beats = 0;               // length in beats, 0 unknown
    // Slice list: count n, n start frames, the end frame, -1. Empty when the sample has none.
    std::vector<int32_t> slices;
    // Waveform overview bytes, empty when none.
    std::vector<uint8_t> overview;

    // Where a content sample's data lies in the content file.
    uint64_t blobStartOffset = 0;
    uint64_t blobDataOffset = 0;
    uint32_t startPortionSize = 0;
    int compressed = 0;
    int sampleNumber = -1;
    QuarnEngine::ContentAdapter* contentAdapter = nullptr;
};

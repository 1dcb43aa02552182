#pragma once

#include "user-samples/ChunkFile.h"

#include <cstdint>
#include <string>
#include <vector>

class File;
class Sample;

// Everything a user sample file's header says: the format of its frames, where they lie, and the
// musical metadata of the sampler, loop and slice chunks.
struct SampleFileInfo
{
    static constexpr int kMaxChannels = 64; // a voice decodes at most 128 interleaved floats per read
    static constexpr float kMinSampleRate = 1000.0f;
    static constexpr float kMaxSampleRate = 768000.0f;
    static constexpr uint8_t kUnknown = 255;

    float sampleRate = 0;
    int channels = 0;
    int length = 0;  // frames
    int format = 0;  // signed bits per sample, negative = big-endian (as Sample::format)
    uint8_t rootKey = kUnknown, lowKey = kUnknown, highKey = kUnknown, lowVelocity = kUnknown,
            highVelocity = kUnknown;
    uint8_t musicalKey = kUnknown;
    int loopStart = -1, loopEnd = -1;
    float fineTune = -999.9f; // semitones
    float beats = 0;
    std::vector<int32_t> slices; // count n, n starts, the length, -1; empty when none
    uint64_t dataOffset = 0;     // file position of the first frame
    uint64_t dataBytes = 0;      // bytes of whole frames from there (length x bytes per frame)

    // Copies the format and metadata onto sample (not its name, status or data source).
    void applyTo(Sample& sample) const;
};

// Reads the header of a WAV, AIFF/AIFC or CAF file. Message thread (it allocates). The file is read in
// small ranges; the frames themselves are not touched.
class SampleInfo : private ChunkFile
{
public:
    // True when the file holds sample frames we can play; else false with a one-line reason in error
    // (info is then unspecified).
    static bool readFile(const File& file, SampleFileInfo& info, std::string& error);

private:
    bool chunk(const Chunk& chunk, std::string& error) override;
    bool finish(std::string& error);

    bool readFmt(const Chunk& c, std::string& error);
    bool readComm(const Chunk& c, std::string& error);
    bool readDesc(const Chunk& c, std::string& error);
    void readSmpl(const Chunk& c);
    void readRiffInst(const Chunk& c);
    void readAcid(const Chunk& c);
    void readStrc(const Chunk& c);
    void readTrns(const Chunk& c);
    void readMark(const Chunk& c);
    void readAiffInst(const Chunk& c);
    void readBasc(const Chunk& c);
    void readCafInst(const Chunk& c);
    void readCafMark(const Chunk& c);
    void setTune(int key, float semitones);
    void setRootFromNote(int note);
    bool readChunkStart(const Chunk& c, uint8_t* out, size_t wanted, size_t& got) const;

    SampleFileInfo* info = nullptr;
    bool haveFormat = false;
    bool haveData = false;
    uint64_t dataSize = 0;
    uint32_t commFrames = 0;
    // Slice candidates as the file gives them; the 30 ms rule needs the sample rate, known at the end.
    std::vector<int64_t> slicePoints;
    bool slicesFromTrns = false;
    // AIFF markers and the sustain loop's marker ids, resolved at the end.
    std::vector<std::pair<int, uint32_t>> markers;
    int sustainBegin = -1, sustainEnd = -1;
};

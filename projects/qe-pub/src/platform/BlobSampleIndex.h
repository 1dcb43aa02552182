#pragma once

#include <cstdint>

namespace QuarnEngine
{
// One record of a content file's sample index (304 bytes, little-endian on disk).
#pragma pack(push, 1)
struct BlobSampleIndex
{
    uint64_t startOffset;     // start portion (absolute once read when its size is not 0)
    uint64_t dataOffset;      // sample data (absolute once read when its size is not 0)
    uint64_t extraOffset;     // extra data: a precomputed waveform overview
    uint32_t startSize;       // start portion size in bytes
    uint32_t dataSize;        // data size in bytes
    uint32_t compression;     // 0 plain frames, 1 content codec
    uint32_t extraSize;       // extra data size in bytes (0: none)
    uint32_t lengthFrames;
    float sampleRate;
    uint16_t channels;
    int16_t sampleFormat;     // signed bits per sample; negative: big-endian; 32: float
    char name[252];           // zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(BlobSampleIndex) == 304, "sample index records are 304 bytes");
} // namespace QuarnEngine

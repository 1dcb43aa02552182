#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The content file's lossless codec: 16- or 24-bit audio in blocks of 256 frames (channels interleaved
// frame by frame), each block stored raw or as one start value per channel followed by fixed-width
// deltas. A block index of byte offsets lets any 256-frame-aligned range be decoded on its own.
//
// Block index (32-bit little-endian words): N, then N + 1 offsets into the compressed data (block k
// starts at word k + 1, the last word is the end offset).
//
// Block: a flags byte (0x20 = 24-bit source; the rest is the delta width g, 0 = raw), then
//  - raw 16-bit: one padding byte, frames x channels signed 16-bit little-endian values;
//  - raw 24-bit: frames x channels signed 24-bit little-endian values;
//  - coded: a bit stream read least-significant bit first, 24 bits from bytes 1-3 and then whole 32-bit
//    little-endian words, taken one at a time when fewer bits are left than the next field needs. The
//    first frame holds one h-bit start value per channel (h = 16 or 24, stored + 2^(h-1)); every later
//    frame one g-bit delta per channel (stored + 2^(g-1)).
//
// The owner (the streamed sample) supplies the compressed bytes through getCompressedData. The index and
// the blocks are untrusted: anything inconsistent makes expand fail instead of reading outside what was
// fetched.
class LosslessAudio
{
public:
    static constexpr int kBlockFrames = 256;
    static constexpr int kMaxChannels = 16;
    static constexpr uint8_t k24BitFlag = 0x20;
    // Widest delta field the bit reader takes: a 32-bit refill must always cover the next field, and
    // the flags byte cannot hold g = 32 next to the 24-bit flag.
    static constexpr int kMaxDeltaBits = 31;

    virtual ~LosslessAudio() = default;

    // Decodes frames startFrame .. endFrame - 1 into out as interleaved reals in -1..1 (full scale
    // 32768 or 2^23). startFrame must be a multiple of 256. blockIndex holds blockIndexBytes bytes of
    // the index. The bytes of every needed block are fetched with one getCompressedData call. False
    // (out then holds anything) for an empty or negative range, channels outside 1..16, an index that
    // is cut short or names fewer blocks than needed, offsets that do not grow block by block, a failed
    // fetch, or a block too short for the frames asked of it. Allocates nothing.
    bool expand(float* out, const char* blockIndex, size_t blockIndexBytes, int channels, int startFrame,
                int endFrame);

    // Encodes frames x channels interleaved integer samples of `bits` (16 or 24) bits, each within that
    // width's signed range, into a block index and compressed data (both replaced). Each block gets the
    // smallest delta width that holds every delta in it, or is stored raw when that is not smaller.
    // Invalid arguments (channels outside 1..16, bits not 16 or 24, negative frames, data beyond 4 GB)
    // leave both empty. Tool side: allocates.
    static void encode(const int32_t* samples, int channels, int frames, int bits, std::vector<uint8_t>& blockIndex,
                       std::vector<uint8_t>& data);

protected:
    // Returns `bytes` bytes of the compressed data starting at `offset` (counted from the start of the
    // compressed data), valid until the next call, or nullptr when they cannot be had.
    virtual const uint8_t* getCompressedData(uint64_t offset, uint32_t bytes) = 0;
};

#include "audio/LosslessAudio.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr float kScale16 = 1.0f / 32768.0f;
constexpr float kScale24 = 1.0f / 8388608.0f;
constexpr int kFirstBits = 24; // bits taken from bytes 1-3 of a coded block

// An unaligned little-endian word (32 or 64 bits).
template <typename Word>
inline Word loadLittle(const void* p)
{
    Word v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof v == 8)
        v = __builtin_bswap64(v);
    else
        v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint32_t load32(const void* p) { return loadLittle<uint32_t>(p); }

inline void store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bytes a coded block needs for `frames` frames: the flags byte, the first 24 bits and one 32-bit word
// for each refill. The reader refills only when fewer bits are left than the next field (at most 31
// bits) needs, so it takes exactly as many words as the fields beyond the first 24 bits cover.
inline uint64_t codedBlockBytes(int channels, int frames, int startBits, int deltaBits)
{
    const uint64_t bits = uint64_t(channels) * uint64_t(startBits)
                          + uint64_t(frames - 1) * uint64_t(channels) * uint64_t(deltaBits);
    const uint64_t words = bits > uint64_t(kFirstBits) ? (bits - kFirstBits + 31) / 32 : 0;
    return 1 + 3 + 4 * words;
}

inline uint64_t rawBlockBytes(int channels, int frames, bool is24)
{
    return is24 ? 1 + uint64_t(frames) * uint64_t(channels) * 3 : 2 + uint64_t(frames) * uint64_t(channels) * 2;
}

// A coded block's fields form one bit stream, least-significant bit first, from byte 1 on: the first 24
// bits and then each 32-bit word above the bits still left is the same as the bytes in order. So the
// field at bit p of the stream lies in the eight bytes from byte p / 8, shifted down by p % 8 (a field
// is at most 31 bits wide). Where those eight bytes reach past the block, they are taken one by one and
// what lies beyond counts as zero: the block's checked length covers every bit of every field.
struct BitStream
{
    const uint8_t* bytes;
    size_t size;

    // Fields that start at bit p <= lastWholeWordBit can be read with one eight-byte load.
    uint64_t lastWholeWordBit() const { return size >= 8 ? uint64_t(size - 8) * 8 + 7 : 0; }
    bool hasWholeWords() const { return size >= 8; }

    inline uint32_t fieldFast(uint64_t bit, uint32_t mask) const
    {
        return uint32_t(loadLittle<uint64_t>(bytes + (bit >> 3)) >> (bit & 7)) & mask;
    }

    uint32_t field(uint64_t bit, uint32_t mask) const
    {
        const size_t first = size_t(bit >> 3);
        uint64_t word = 0;
        for (size_t b = 0; b < 8 && first + b < size; ++b)
            word |= uint64_t(bytes[first + b]) << (8 * b);
        return uint32_t(word >> (bit & 7)) & mask;
    }
};

// How many of `fields` fields of `width` bits from bit `first` on can be read with fieldFast.
inline int fastFieldCount(const BitStream& stream, uint64_t first, unsigned width, int fields)
{
    if (!stream.hasWholeWords() || stream.lastWholeWordBit() < first)
        return 0;
    const uint64_t count = (stream.lastWholeWordBit() - first) / width + 1;
    return count < uint64_t(fields) ? int(count) : fields;
}

// Values wrap in 32 bits: a damaged block gives wrong audio, never undefined arithmetic. Each channel's
// running value is a sum of deltas: the additions are the only chain from one frame to the next, the
// field reads beside them are independent of each other.
template <int kChannels>
void decodeCoded(float* __restrict out, const uint8_t* block, uint32_t length, int channelCount, int frames,
                 unsigned startBits, unsigned deltaBits, float scale)
{
    const int channels = kChannels > 0 ? kChannels : channelCount;
    const BitStream stream{block + 1, size_t(length) - 1};
    uint32_t value[LosslessAudio::kMaxChannels];
    const uint32_t startBias = 1u << (startBits - 1);
    const uint32_t startMask = (1u << startBits) - 1u;
    uint64_t bit = 0;
    for (int c = 0; c < channels; ++c, bit += startBits)
    {
        value[c] = stream.field(bit, startMask) - startBias;
        out[c] = float(int32_t(value[c])) * scale;
    }
    out += channels;
    const uint32_t bias = 1u << (deltaBits - 1);
    const uint32_t mask = (1u << deltaBits) - 1u;
    const int fields = (frames - 1) * channels;
    int fast = fastFieldCount(stream, bit, deltaBits, fields);
    int k = 0;
    if constexpr (kChannels == 1)
    {
        uint32_t v = value[0];
        for (; k < fast; ++k, bit += deltaBits)
        {
            v += stream.fieldFast(bit, mask) - bias;
            out[k] = float(int32_t(v)) * scale;
        }
        value[0] = v;
    }
    else if constexpr (kChannels == 2)
    {
        uint32_t left = value[0], right = value[1];
        fast &= ~1;
        for (; k < fast; k += 2, bit += 2 * uint64_t(deltaBits))
        {
            left += stream.fieldFast(bit, mask) - bias;
            right += stream.fieldFast(bit + deltaBits, mask) - bias;
            out[k] = float(int32_t(left)) * scale;
            out[k + 1] = float(int32_t(right)) * scale;
        }
        value[0] = left;
        value[1] = right;
    }
    // The rest: fields near the block's end, and every field of three or more channels.
    for (int c = k % channels; k < fields; ++k, bit += deltaBits)
    {
        value[c] += (k < fast ? stream.fieldFast(bit, mask) : stream.field(bit, mask)) - bias;
        out[k] = float(int32_t(value[c])) * scale;
        if (++c == channels)
            c = 0;
    }
}

void decodeRaw16(float* __restrict out, const uint8_t* __restrict in, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const int16_t v = int16_t(uint16_t(in[2 * i]) | uint16_t(in[2 * i + 1]) << 8);
        out[i] = float(v) * kScale16;
    }
}

void decodeRaw24(float* __restrict out, const uint8_t* __restrict in, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const uint8_t* p = in + 3 * i;
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        out[i] = float(v) * kScale24;
    }
}

// Decodes the first `frames` frames of one block of `length` bytes. False when the block is too short
// for them or names a delta width the reader cannot take.
bool decodeBlock(float* out, const uint8_t* block, uint32_t length, int channels, int frames)
{
    if (length < 1)
        return false;
    const uint8_t flags = block[0];
    const bool is24 = (flags & LosslessAudio::k24BitFlag) != 0;
    const unsigned deltaBits = flags & ~unsigned(LosslessAudio::k24BitFlag);
    if (deltaBits == 0)
    {
        if (rawBlockBytes(channels, frames, is24) > length)
            return false;
        if (is24)
            decodeRaw24(out, block + 1, frames * channels);
        else
            decodeRaw16(out, block + 2, frames * channels);
        return true;
    }
    if (deltaBits > unsigned(LosslessAudio::kMaxDeltaBits))
        return false;
    const unsigned startBits = is24 ? 24 : 16;
    if (codedBlockBytes(channels, frames, int(startBits), int(deltaBits)) > length)
        return false;
    const float scale = is24 ? kScale24 : kScale16;
    switch (channels)
    {
    case 1:
        decodeCoded<1>(out, block, length, channels, frames, startBits, deltaBits, scale);
        break;
    case 2:
        decodeCoded<2>(out, block, length, channels, frames, startBits, deltaBits, scale);
        break;
    default:
        decodeCoded<0>(out, block, length, channels, frames, startBits, deltaBits, scale);
        break;
    }
    return true;
}

// LSB-first bit writer for the encoder.
struct BitWriter
{
    std::vector<uint8_t>& out;
    uint64_t bits = 0;
    unsigned count = 0;

    void put(uint32_t value, unsigned width)
    {
        bits |= uint64_t(value & ((1u << width) - 1u)) << count;
        count += width;
        while (count >= 8)
        {
            out.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    void flush()
    {
        if (count > 0)
            out.push_back(uint8_t(bits));
        bits = 0;
        count = 0;
    }
};

// Width of the smallest signed field that holds v.
inline int signedBits(int64_t v)
{
    uint64_t magnitude = uint64_t(v >= 0 ? v : ~v);
    int bits = 1;
    while (magnitude != 0)
    {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}
} // namespace

bool LosslessAudio::expand(float* out, const char* blockIndex, size_t blockIndexBytes, int channels, int startFrame,
                           int endFrame)
{
    if (out == nullptr || blockIndex == nullptr || channels < 1 || channels > kMaxChannels || startFrame < 0
        || endFrame <= startFrame || startFrame % kBlockFrames != 0 || blockIndexBytes < 4)
        return false;
    const uint32_t blockCount = load32(blockIndex);
    if ((uint64_t(blockCount) + 2) * 4 > blockIndexBytes)
        return false;
    const uint32_t firstBlock = uint32_t(startFrame / kBlockFrames);
    const uint32_t lastBlock = uint32_t((endFrame - 1) / kBlockFrames);
    if (lastBlock >= blockCount)
        return false;
    auto offsetOf = [blockIndex](uint32_t block) { return load32(blockIndex + 4 * (size_t(block) + 1)); };

    // Every block needs at least its flags byte, so offsets must grow strictly; then every block lies
    // inside the one range fetched below.
    const uint32_t begin = offsetOf(firstBlock);
    uint32_t end = begin;
    for (uint32_t block = firstBlock; block <= lastBlock; ++block)
    {
        const uint32_t next = offsetOf(block + 1);
        if (next <= end)
            return false;
        end = next;
    }
    const uint8_t* data = getCompressedData(begin, end - begin);
    if (data == nullptr)
        return false;

    int frame = startFrame;
    for (uint32_t block = firstBlock; block <= lastBlock; ++block)
    {
        const uint32_t offset = offsetOf(block);
        const int frames = std::min(kBlockFrames, endFrame - frame);
        if (!decodeBlock(out, data + (offset - begin), offsetOf(block + 1) - offset, channels, frames))
            return false;
        out += size_t(frames) * size_t(channels);
        frame += frames;
    }
    return true;
}

void LosslessAudio::encode(const int32_t* samples, int channels, int frames, int bits, std::vector<uint8_t>& blockIndex,
                           std::vector<uint8_t>& data)
{
    blockIndex.clear();
    data.clear();
    if (channels < 1 || channels > kMaxChannels || frames < 0 || (bits != 16 && bits != 24)
        || (samples == nullptr && frames > 0))
        return;
    const bool is24 = bits == 24;
    const uint32_t startBias = 1u << (bits - 1);
    const uint32_t blockCount = uint32_t((int64_t(frames) + kBlockFrames - 1) / kBlockFrames);
    blockIndex.resize((size_t(blockCount) + 2) * 4);
    store32(blockIndex.data(), blockCount);

    for (uint32_t block = 0; block < blockCount; ++block)
    {
        store32(blockIndex.data() + 4 * (size_t(block) + 1), uint32_t(data.size()));
        const int first = int(block) * kBlockFrames;
        const int count = std::min(kBlockFrames, frames - first);
        const int32_t* in = samples + size_t(first) * size_t(channels);

        int deltaBits = 1;
        for (int f = 1; f < count; ++f)
            for (int c = 0; c < channels; ++c)
            {
                const int64_t delta = int64_t(in[f * channels + c]) - int64_t(in[(f - 1) * channels + c]);
                deltaBits = std::max(deltaBits, signedBits(delta));
            }

        const uint64_t rawBytes = rawBlockBytes(channels, count, is24);
        const uint64_t codedBytes = codedBlockBytes(channels, count, bits, deltaBits);
        if (deltaBits <= kMaxDeltaBits && codedBytes < rawBytes)
        {
            const size_t start = data.size();
            data.push_back(uint8_t((is24 ? k24BitFlag : 0) | deltaBits));
            BitWriter writer{data};
            const uint32_t bias = 1u << (deltaBits - 1);
            for (int c = 0; c < channels; ++c)
                writer.put(uint32_t(in[c]) + startBias, unsigned(bits));
            for (int f = 1; f < count; ++f)
                for (int c = 0; c < channels; ++c)
                    writer.put(uint32_t(in[f * channels + c]) - uint32_t(in[(f - 1) * channels + c]) + bias,
                               unsigned(deltaBits));
            writer.flush();
            // The reader takes whole words: pad the stream to the length it will read.
            data.resize(start + size_t(codedBytes), 0);
        }
        else
        {
            data.push_back(is24 ? k24BitFlag : 0);
            if (!is24)
                data.push_back(0);
            for (int i = 0; i < count * channels; ++i)
            {
                const uint32_t v = uint32_t(in[i]);
                data.push_back(uint8_t(v));
                data.push_back(uint8_t(v >> 8));
                if (is24)
                    data.push_back(uint8_t(v >> 16));
            }
        }
        if (data.size() > std::numeric_limits<uint32_t>::max())
        {
            blockIndex.clear();
            data.clear();
            return;
        }
    }
    store32(blockIndex.data() + 4 * (size_t(blockCount) + 1), uint32_t(data.size()));
}

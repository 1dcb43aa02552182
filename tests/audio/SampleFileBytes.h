/*
 * Assembles WAV (RIFF), AIFF/AIFC and CAF files byte by byte. Writer appends fields in the byte
 * order its big flag picks. chunk and cafChunk wrap a payload with its id and size, and wav, aiff
 * and caf put the file header in front of finished chunks. Payload builders such as fmt, comm,
 * ssnd and desc return whole chunks, so a test nests calls from the payload outwards and passes
 * the result to writeFile.
 */
#pragma once

// Byte builders for WAV (RIFF), AIFF/AIFC and CAF test files: chunks are assembled from fields so
// that a test can state each header value it later expects back.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace SampleFileBytes
{
using Bytes = std::vector<uint8_t>;

// Appends fields in one byte order.
struct Writer
{
    // Picks big-endian for u16, u32, u64 and the f32 and f64 built on them.
    bool big = false;
    Bytes bytes;

    Writer& u8(unsigned v)
    {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    Writer& u16(unsigned v) { return uint(v, 2); }
    Writer& u32(uint32_t v) { return uint(v, 4); }
    Writer& u64(uint64_t v) { return uint(v, 8); }
    Writer& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Writer& f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return u64(bits);
    }
    Writer& id(const char* text)
    {
        bytes.insert(bytes.end(), text, text + 4);
        return *this;
    }
    Writer& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Writer& zeros(size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    // 80-bit extended real (AIFF sample rates).
    Writer& extended(double v)
    {
        // frexp gives v = mantissa * 2^exponent with mantissa in [0.5, 1). Shifting by 64 bits
        // puts its leading one in bit 63, the explicit integer bit of the 80-bit format. Since v
        // is (2 * mantissa) * 2^(exponent - 1), the biased exponent is 16383 - 1 + exponent. For
        // 44100 = 0.673 * 2^16 this gives 16398.
        int exponent = 0;
        const double mantissa = std::frexp(v, &exponent);
        const uint64_t bits = v == 0 ? 0 : uint64_t(std::ldexp(mantissa, 64));
        const unsigned e = v == 0 ? 0 : unsigned(16382 + exponent);
        // The extended value is always big-endian, so the flag is forced and then restored.
        bool was = big;
        big = true;
        u16(e);
        u64(bits);
        big = was;
        return *this;
    }
    // A count byte, the text, and a pad byte when the two together are odd: the empty string takes
    // 2 bytes and m1 takes 4.
    Writer& pascal(const std::string& text)
    {
        u8(unsigned(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        if ((text.size() + 1) & 1)
            u8(0);
        return *this;
    }

private:
    Writer& uint(uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.push_back(uint8_t(big ? v >> (8 * (count - 1 - i)) : v >> (8 * i)));
        return *this;
    }
};

inline Writer little() { return Writer{false, {}}; }
inline Writer big() { return Writer{true, {}}; }

// A RIFF or IFF chunk: id, 32-bit size, data, pad byte when odd.
inline Bytes chunk(const char* id, const Bytes& data, bool bigEndian)
{
    // The size field counts the data alone, not the pad byte after odd data.
    Writer w{bigEndian, {}};
    w.id(id).u32(uint32_t(data.size())).raw(data);
    if (data.size() & 1)
        w.u8(0);
    return w.bytes;
}
inline Bytes riffChunk(const char* id, const Bytes& data) { return chunk(id, data, false); }
inline Bytes iffChunk(const char* id, const Bytes& data) { return chunk(id, data, true); }
// A CAF chunk: id, 64-bit size, data.
inline Bytes cafChunk(const char* id, const Bytes& data)
{
    return big().id(id).u64(data.size()).raw(data).bytes;
}

inline Bytes wav(const std::vector<Bytes>& chunks)
{
    Writer body = little();
    body.id("WAVE");
    for (const Bytes& c : chunks)
        body.raw(c);
    // The RIFF size counts the WAVE id and every chunk, the file length less eight; aiff does the
    // same for FORM.
    return little().id("RIFF").u32(uint32_t(body.bytes.size())).raw(body.bytes).bytes;
}
inline Bytes aiff(const std::vector<Bytes>& chunks, const char* formType = "AIFF")
{
    Writer body = big();
    body.id(formType);
    for (const Bytes& c : chunks)
        body.raw(c);
    return big().id("FORM").u32(uint32_t(body.bytes.size())).raw(body.bytes).bytes;
}
inline Bytes caf(const std::vector<Bytes>& chunks)
{
    Writer w = big();
    w.id("caff").u16(1).u16(0);
    for (const Bytes& c : chunks)
        w.raw(c);
    return w.bytes;
}

// WAV "fmt ": plain, or WAVE_FORMAT_EXTENSIBLE with the given sub-format tag.
inline Bytes fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits, unsigned subFormat = 0)
{
    const unsigned block = channels * ((bits + 7) / 8);
    Writer w = little();
    w.u16(tag).u16(channels).u32(rate).u32(rate * block).u16(block).u16(bits);
    // WAVE_FORMAT_EXTENSIBLE tail: extension size 22, valid bits, channel mask 0, then a
    // sub-format GUID whose first two bytes hold subFormat.
    if (tag == 0xFFFE)
        w.u16(22).u16(bits).u32(0).u16(subFormat).u16(0).u32(0x00100000).u32(0xAA000080).u32(0x719B3800);
    return riffChunk("fmt ", w.bytes);
}
inline Bytes frames(size_t count, uint8_t first = 1)
{
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = uint8_t(first + i);
    return b;
}
inline Bytes comm(int channels, uint32_t frameCount, int bits, double rate, const char* compression = nullptr)
{
    Writer w = big();
    w.u16(unsigned(channels)).u32(frameCount).u16(unsigned(bits)).extended(rate);
    // An AIFC COMM adds the compression id and an empty Pascal name, six bytes.
    if (compression)
        w.id(compression).pascal("");
    return iffChunk("COMM", w.bytes);
}
inline Bytes ssnd(const Bytes& data, uint32_t offset = 0)
{
    // The block size and offset zero bytes follow, so the first frame sits offset bytes into the
    // sound data.
    return iffChunk("SSND", big().u32(offset).u32(0).zeros(offset).raw(data).bytes);
}
inline Bytes desc(double rate, const char* format, uint32_t flags, uint32_t channels, uint32_t bits)
{
    return cafChunk("desc",
                    big().f64(rate).id(format).u32(flags).u32(channels * bits / 8).u32(1).u32(channels).u32(bits).bytes);
}
inline Bytes cafData(const Bytes& data) { return cafChunk("data", big().u32(0).raw(data).bytes); }

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
} // namespace SampleFileBytes

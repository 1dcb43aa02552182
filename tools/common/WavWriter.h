#pragma once

// The one WAV writer of the tools and benchmarks: the canonical 44-byte header (a 16-byte "fmt "
// chunk, then "data") and the little-endian sample packing. Standard library only, so that every
// program (the drum synthesiser too) can use it.

#include <cstdint>
#include <fstream>
#include <string>

namespace WavWriter
{
// The sample format of a file: the format tag and the bits per sample.
struct Format
{
    uint16_t tag;
    uint16_t bits;
};
constexpr Format kPcm16{1, 16};
constexpr Format kPcm24{1, 24};
constexpr Format kFloat32{3, 32};

inline void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

inline void put24(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    out += static_cast<char>((v >> 16) & 0xFF);
}

inline void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The header of a file with dataBytes of frames; padBytes (0 or 1) is the pad byte that follows odd
// data, counted in the RIFF size.
inline std::string header(Format format, int channels, int rate, uint32_t dataBytes, uint32_t padBytes = 0)
{
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * (format.bits / 8u);
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put32(h, 36 + dataBytes + padBytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, format.tag);
    put16(h, static_cast<uint32_t>(channels));
    put32(h, static_cast<uint32_t>(rate));
    put32(h, static_cast<uint32_t>(rate) * frameBytes);
    put16(h, frameBytes);
    put16(h, format.bits);
    h += "data";
    put32(h, dataBytes);
    return h;
}

// Writes a whole file: the header, the packed frames and, after odd data, the pad byte. False when the
// file cannot be written.
inline bool write(const std::string& path, Format format, int channels, int rate, const std::string& data)
{
    const uint32_t bytes = static_cast<uint32_t>(data.size());
    const uint32_t pad = bytes & 1u;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header(format, channels, rate, bytes, pad) << data;
    if (pad != 0)
        out.put(0);
    out.close();
    return !out.fail();
}
} // namespace WavWriter

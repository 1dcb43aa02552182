#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Byte builders for Standard MIDI Files written by the tests: big-endian numbers, variable-length
// numbers and chunks.
namespace SmfBytes
{
inline std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(static_cast<uint8_t>(v));
    return s;
}

inline std::string u16(uint32_t v)
{
    return bytes({int(v >> 8 & 0xFF), int(v & 0xFF)});
}

inline std::string u32(uint32_t v)
{
    return bytes({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// A variable-length number: seven bits per byte, most significant first, the high bit on every byte
// but the last.
inline std::string vlq(uint32_t v)
{
    std::string s(1, static_cast<char>(v & 0x7F));
    while ((v >>= 7) != 0)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

inline std::string chunk(const std::string& id, const std::string& body)
{
    return id + u32(static_cast<uint32_t>(body.size())) + body;
}

inline std::string header(int format, int tracks, int division)
{
    return chunk("MThd", u16(format) + u16(tracks) + u16(division));
}

// A track chunk from its events (delta time and event bytes each), closed by an end-of-track event.
inline std::string track(const std::string& events)
{
    return chunk("MTrk", events + vlq(0) + bytes({0xFF, 0x2F, 0x00}));
}

// Meta event bytes (without the delta time).
inline std::string meta(int type, const std::string& data)
{
    return bytes({0xFF, type}) + vlq(static_cast<uint32_t>(data.size())) + data;
}

inline std::string timeSignature(int numerator, int power)
{
    return meta(0x58, bytes({numerator, power, 24, 8}));
}
} // namespace SmfBytes

#pragma once

// An engine facade serving one inline instrument, for benchmarks.

#include "QEPub.h"
#include "platform/SingleInstrumentContent.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace BenchEngine
{
// Loads text as the facade's only instrument.
inline bool load(QuarnEngine::QEPub& engine, const std::string& text)
{
    engine.setBlobAccessAdapterDelegate(new QuarnEngine::NoBlobAccess);
    engine.setContentAdapterDelegate(new QuarnEngine::SingleInstrumentContent("bench", text));
    return engine.loadContent() && engine.loadInstrument("bench");
}

// Writes a 16-bit WAV of interleaved frames.
inline void writeWav(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}
} // namespace BenchEngine

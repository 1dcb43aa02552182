#pragma once

// An engine facade serving one inline instrument, for benchmarks.

#include "QEPub.h"
#include "platform/SingleInstrumentContent.h"
#include "../tools/common/WavWriter.h"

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
    std::string data;
    data.reserve(samples.size() * 2);
    for (int16_t s : samples)
        WavWriter::put16(data, static_cast<uint16_t>(s));
    WavWriter::write(path, WavWriter::kPcm16, channels, rate, data);
}
} // namespace BenchEngine

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The WAV files the synthesiser writes (48 kHz, 24-bit PCM) and a reader for the analysis, which also
// takes 16- and 32-bit PCM, 32-bit float and the extensible header.
namespace drumsynth
{
constexpr int kFileRate = 48000;
constexpr int kFileBits = 24;
constexpr int32_t kFullScale = 8388608; // 2^23

// Writes interleaved 24-bit frames (values in [-2^23, 2^23 - 1]).
bool writeWav24(const std::string& path, const std::vector<int32_t>& interleaved, int channels,
                std::string& error);

struct WavData
{
    int sampleRate = 0;
    int bits = 0;
    std::vector<std::vector<double>> channels; // -1..1
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

bool readWav(const std::string& path, WavData& data, std::string& error);
} // namespace drumsynth

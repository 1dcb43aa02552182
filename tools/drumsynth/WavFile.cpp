/*
 * Writes 24-bit PCM files from interleaved integers by packing each sample into three bytes and
 * passing them to WavWriter. The reader loads the whole file into memory and walks its RIFF chunks
 * to find "fmt " and "data". It then converts every sample to a double in -1..1, stored per
 * channel. Only the format tag, channel count, sample rate and bit depth are taken from the
 * header.
 */
#include "WavFile.h"

#include "../common/WavWriter.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace drumsynth
{
namespace
{
// Little-endian readers; get32 joins the low and high 16-bit halves.
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }
} // namespace

bool writeWav24(const std::string& path, const std::vector<int32_t>& interleaved, int channels,
                std::string& error)
{
    std::string data;
    // Three bytes per 24-bit sample.
    data.reserve(interleaved.size() * 3);
    for (int32_t v : interleaved)
        WavWriter::put24(data, uint32_t(v));
    if (!WavWriter::write(path, WavWriter::kPcm24, channels, kFileRate, data))
    {
        error = "Cannot write " + path;
        return false;
    }
    return true;
}

bool readWav(const std::string& path, WavData& data, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "Cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A RIFF/WAVE file needs at least the 12-byte header: "RIFF", a size, then "WAVE".
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    {
        error = path + " is not a WAV file";
        return false;
    }
    int tag = 0, channels = 0, bits = 0;
    const uint8_t* frames = nullptr;
    size_t frameBytes = 0;
    // Each chunk has an 8-byte header (id, size). The walk stops once no whole header fits.
    for (size_t pos = 12; pos + 8 <= b.size();)
    {
        const uint8_t* chunk = b.data() + pos;
        const size_t size = get32(chunk + 4);
        // The declared size is clamped to the bytes present, so a truncated data chunk is read
        // only up to the end of the file.
        const size_t available = std::min(size, b.size() - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16)
        {
            tag = int(get16(chunk + 8));
            channels = int(get16(chunk + 10));
            data.sampleRate = int(get32(chunk + 12));
            bits = int(get16(chunk + 22));
            // In the extensible header the real format tag is the first two bytes of the
            // sub-format, 24 bytes into the chunk body.
            if (tag == 0xFFFE && available >= 40)
                tag = int(get16(chunk + 32));
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            frames = chunk + 8;
            frameBytes = available;
        }
        // Chunks of odd size carry one pad byte, so size 5 advances 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    // Tag 1 is integer PCM and tag 3 is IEEE float.
    const bool pcm = tag == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool floats = tag == 3 && bits == 32;
    if (!frames || channels < 1 || channels > 8 || (!pcm && !floats))
    {
        error = path + ": only 16/24/32-bit PCM or 32-bit float WAV files are read";
        return false;
    }
    data.bits = bits;
    const size_t bytes = size_t(bits / 8);
    // Only whole frames are read and a trailing partial frame is dropped. For example, 1000 bytes
    // of 24-bit stereo give 1000 / 6 = 166 frames.
    const size_t count = frameBytes / (bytes * size_t(channels));
    data.channels.assign(size_t(channels), std::vector<double>(count));
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const uint8_t* p = frames + (i * size_t(channels) + size_t(c)) * bytes;
            double v = 0;
            if (floats)
            {
                float f;
                const uint32_t u = get32(p);
                std::memcpy(&f, &u, 4);
                v = f;
            }
            else if (bits == 16)
                v = int16_t(get16(p)) / 32768.0;
            else if (bits == 24)
                v = double(int32_t((uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) >> 8) /
                    8388608.0;
            else
                v = int32_t(get32(p)) / 2147483648.0;
            data.channels[size_t(c)][i] = v;
        }
    return true;
}
} // namespace drumsynth

// Fuzz target for the user sample file reader. Input: the bytes of a WAV, AIFF or CAF file. They are
// written to a file on a memory file system and read the way the sample pool opens a user sample: the
// header through SampleInfo, then (for small samples) the frames through the reported range, converted
// to floats and summed to mono, the waveform overview and the transient search.

#include "audio/Overview.h"
#include "audio/SampleFormat.h"
#include "audio/Transients.h"
#include "public/os/File.h"
#include "user-samples/SampleInfo.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint64_t kMaxFramesToAnalyse = 1 << 16;

const std::string& inputPath()
{
    static const std::string path = "/dev/shm/sample_fuzz_" + std::to_string(getpid()) + ".bin";
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = inputPath();
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return 0;
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    File file;
    if (!file.open(path))
        return 0;
    SampleFileInfo info;
    std::string error;
    if (!SampleInfo::readFile(file, info, error))
    {
        if (error.empty() || error.find('\n') != std::string::npos)
            __builtin_trap(); // a rejection must say why, on one line
        return 0;
    }
    // What the reader promises: a playable format, whole frames inside the file, a sane slice list.
    const int bytesPerSample = SampleFormat::bytesPerSample(info.format);
    if (bytesPerSample == 0 || info.channels < 1 || info.channels > SampleFileInfo::kMaxChannels || info.length <= 0 ||
        info.dataBytes != uint64_t(info.length) * uint64_t(info.channels) * uint64_t(bytesPerSample) ||
        info.dataOffset + info.dataBytes > file.size())
        __builtin_trap();
    if (!info.slices.empty())
    {
        const size_t n = size_t(info.slices[0]);
        if (info.slices.size() != n + 3 || info.slices[n + 1] != info.length || info.slices[n + 2] != -1)
            __builtin_trap();
        for (size_t i = 1; i <= n; ++i)
            if (info.slices[i] < 0 || info.slices[i] >= info.length || (i > 1 && info.slices[i] <= info.slices[i - 1]))
                __builtin_trap();
    }
    if (info.loopStart != -1 && !(info.loopStart >= 0 && info.loopStart < info.loopEnd && info.loopEnd <= info.length))
        __builtin_trap();

    if (uint64_t(info.length) > kMaxFramesToAnalyse)
        return 0;
    std::vector<uint8_t> frames(size_t(info.dataBytes));
    if (!file.readAt(info.dataOffset, frames.data(), frames.size()))
        __builtin_trap();
    int points = 64;
    std::vector<unsigned char> overview(size_t(Overview::sizeInBytes(points)));
    Overview::calculate(frames.data(), info.length * info.channels, info.format, points, 0.0f, overview.data());
    std::vector<float> interleaved(size_t(info.length) * size_t(info.channels));
    SampleFormat::toFloat(interleaved.data(), frames.data(), info.format, info.channels, info.length, 1.0f, false);
    std::vector<float> mono(size_t(info.length), 0.0f);
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < info.channels; ++c)
            mono[i] += interleaved[i * size_t(info.channels) + size_t(c)];
    const std::vector<int32_t> slices = findTransients(mono.data(), info.length, info.sampleRate);
    if (!slices.empty() && (slices.size() != size_t(slices[0]) + 3 || slices[1] != 0 || slices.back() != -1))
        __builtin_trap();
    return 0;
}

// Fuzz target for the two lossless codecs. Input: six bytes of parameters, then a block index of the
// length they give, then compressed data.
//
//   byte 0     mode: bit 0 set also round-trips the input through both encoders
//   byte 1     channels (content codec: 0..17, so 0 and 17 are tried; engine codec: 1..3)
//   byte 2     first block of the content range
//   bytes 3-4  frames in the content range (1..4096) and, for the engine codec, the call sizes
//   byte 5     index length in bytes (0..255)
//
// Every buffer the decoders see is a heap copy of exactly its size, so that AddressSanitizer catches
// any read past it; the output buffers too are exactly as large as asked.

#include "audio/Lossless.h"
#include "audio/LosslessAudio.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
class FuzzCodec : public LosslessAudio
{
public:
    FuzzCodec(const uint8_t* bytes, size_t size) : data(bytes), dataSize(size) {}

    int fetches = 0;

protected:
    const uint8_t* getCompressedData(uint64_t offset, uint32_t bytes) override
    {
        ++fetches;
        if (bytes == 0 || offset > dataSize || bytes > dataSize - offset)
            return nullptr;
        fetched.reset(new uint8_t[bytes]);
        std::memcpy(fetched.get(), data + offset, bytes);
        return fetched.get();
    }

private:
    const uint8_t* data;
    size_t dataSize;
    std::unique_ptr<uint8_t[]> fetched;
};

void decodeContent(const uint8_t* params, const uint8_t* index, size_t indexBytes, const uint8_t* data,
                   size_t dataSize)
{
    const int channels = params[1] % 18;
    const int first = params[2] * LosslessAudio::kBlockFrames;
    const int frames = 1 + ((params[3] | params[4] << 8) & 4095);
    std::unique_ptr<char[]> indexCopy(new char[indexBytes + 1]); // +1: never a zero-length allocation
    std::memcpy(indexCopy.get(), index, indexBytes);
    std::unique_ptr<float[]> out(new float[size_t(frames) * size_t(channels > 0 ? channels : 1)]);
    FuzzCodec codec(data, dataSize);
    codec.expand(out.get(), indexCopy.get(), indexBytes, channels, first, first + frames);
    if (codec.fetches > 1)
        __builtin_trap(); // one fetch per call
}

void decodeEngine(const uint8_t* params, const uint8_t* bytes, size_t size)
{
    const int channels = 1 + params[1] % 3;
    const size_t wordCount = size / 4;
    std::unique_ptr<unsigned[]> words(new unsigned[wordCount + 1]);
    std::memcpy(words.get(), bytes, wordCount * 4);
    Lossless decoder;
    // Call sizes 1..64 and 1..1024 in turn, until the decoder has stopped or enough was asked for.
    const int sizes[2] = {1 + params[3] % 64, 1 + (params[4] << 2 | params[3] >> 6) % 1024};
    for (int call = 0; call < 64 && !decoder.finished(); ++call)
    {
        const int frames = sizes[call % 2];
        std::unique_ptr<float[]> out(new float[size_t(frames) * size_t(channels)]);
        decoder.expand(out.get(), channels, frames, 0.5f, words.get(), wordCount, nullptr);
    }
}

// Small integers from the input (scaled so that some of them compress) through both encoders and
// back; any difference is a fault.
void roundTrip(const uint8_t* params, const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return;
    const int channels = 1 + params[1] % 2;
    const int scale = 1 + params[2];
    const int frames = int(size) / channels;
    if (frames == 0)
        return;
    std::vector<int32_t> samples(size_t(frames) * size_t(channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (int(bytes[i]) - 128) * scale; // -32768 .. 32512 at most
    for (int bits : {16, 24})
    {
        std::vector<uint8_t> index, data;
        LosslessAudio::encode(samples.data(), channels, frames, bits, index, data);
        FuzzCodec codec(data.data(), data.size());
        std::vector<float> out(samples.size());
        if (!codec.expand(out.data(), reinterpret_cast<const char*>(index.data()), index.size(), channels, 0, frames))
            __builtin_trap();
        const float full = float(1 << (bits - 1));
        for (size_t i = 0; i < samples.size(); ++i)
            if (out[i] != float(samples[i]) / full)
                __builtin_trap();
    }

    // The engine codec wants 4800 frames or more: repeat the input.
    const int engineFrames = std::max(frames, Lossless::kMinFrames);
    std::vector<short> shorts(size_t(engineFrames) * size_t(channels));
    for (size_t i = 0; i < shorts.size(); ++i)
        shorts[i] = short(samples[i % samples.size()]);
    int byteSize = 0;
    std::unique_ptr<uint32_t[]> words = Lossless::compress(shorts.data(), channels, engineFrames, byteSize);
    if (!words)
        return;
    Lossless decoder;
    std::vector<float> out(shorts.size());
    decoder.expand(out.data(), channels, engineFrames, 1.0f, words.get(), size_t(byteSize) / 4, nullptr);
    for (size_t i = 0; i < shorts.size(); ++i)
        if (out[i] != float(shorts[i]) / 32768.0f)
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    constexpr size_t kParams = 6;
    if (size < kParams)
        return 0;
    const uint8_t* params = input;
    const size_t indexBytes = std::min<size_t>(params[5], size - kParams);
    const uint8_t* index = input + kParams;
    const uint8_t* data = index + indexBytes;
    const size_t dataSize = size - kParams - indexBytes;

    decodeContent(params, index, indexBytes, data, dataSize);
    decodeEngine(params, index, size - kParams);
    if (params[0] & 1)
        roundTrip(params, data, dataSize);
    return 0;
}

// Decoding speed of the two lossless codecs on two seconds of 44.1 kHz stereo drum-like material
// (noisy hits with a decaying low thump, over a quiet chord), next to libFLAC decoding the same audio
// from memory. Frames per second are the items per second; "ratio" is compressed size / raw size.
//
// The content codec decodes the whole range with one call, as a stream buffer is filled; the engine
// codec in 64-frame calls, as a voice reads it; FLAC decodes the whole stream into floats.

#include "audio/Lossless.h"
#include "audio/LosslessAudio.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// 44.1 kHz serves as the FLAC encoder's sample rate and as the time base for the material's hits
// and pitches.
constexpr int kRate = 44100;
// Two seconds is 88,200 frames, so the material holds 176,400 interleaved values.
constexpr int kFrames = 2 * kRate;
constexpr int kChannels = 2;
// Frames per engine-codec call: 88,200 frames make 1,378 calls of 64 frames and a last call of 8
// frames.
constexpr int kEngineCall = 64;

// Two hits a second; each a burst of smoothed noise and a 55 Hz thump, both decaying, over a chord at
// -34 dB. Values are integers of the given width.
std::vector<int32_t> drumMaterial(int bits)
{
    const double pi = 3.14159265358979323846;
    // Full scale for the given width: 32,768 at 16 bits and 8,388,608 at 24 bits.
    const double full = double(1 << (bits - 1));
    std::vector<int32_t> out(size_t(kFrames) * kChannels);
    // A fixed seed and a linear congruential step give the same material on every run, so ratios
    // compare across runs.
    uint32_t seed = 12345;
    double smooth[kChannels] = {};
    for (int f = 0; f < kFrames; ++f)
    {
        // Frames since the last hit, restarting every 22,050 frames; the noise burst falls to
        // about 37 % after 900 frames, the thump's envelope after 5,000.
        const int since = f % (kRate / 2);
        const double hit = std::exp(-since / 900.0);
        const double thump = 0.5 * std::sin(2 * pi * 55.0 * since / kRate) * std::exp(-since / 5000.0);
        for (int c = 0; c < kChannels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed, over 2^23, minus one, give noise in [-1, 1).
            const double noise = double(seed >> 8) / double(1 << 23) - 1.0;
            // A one-pole smoother per channel moves 35 % of the way toward each new noise value,
            // which dulls its top end.
            smooth[c] += 0.35 * (noise - smooth[c]);
            double chord = 0;
            for (double hz : {220.0, 277.18, 329.63})
                chord += 0.007 * std::sin(2 * pi * (hz * f / kRate + 0.1 * c));
            // The right channel's noise is 85 % of the left's, so the two channels differ.
            const double v = 0.45 * smooth[c] * hit * (c == 0 ? 1.0 : 0.85) + thump + chord;
            // Clamped to [-1, 0.99] and scaled by full - 1, so 16-bit values run from -32,767 to
            // 32,441 and never overflow the width.
            out[size_t(f) * kChannels + size_t(c)] = int32_t(std::lround(std::clamp(v, -1.0, 0.99) * (full - 1)));
        }
    }
    return out;
}

class MemoryContent : public LosslessAudio
{
public:
    // index is the description that decode hands to expand; data holds the compressed bytes that
    // getCompressedData serves.
    std::vector<uint8_t> index, data;

    bool decode(float* out)
    {
        return expand(out, reinterpret_cast<const char*>(index.data()), index.size(), kChannels, 0, kFrames);
    }

protected:
    const uint8_t* getCompressedData(uint64_t offset, uint32_t bytes) override
    {
        // Returns a byte range of data, or null when the range runs past the end: with 1,000
        // bytes, offset 990 and 20 bytes give null.
        return offset + bytes <= data.size() ? data.data() + offset : nullptr;
    }
};

void contentCodecDecode(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const std::vector<int32_t> material = drumMaterial(bits);
    MemoryContent codec;
    // Encodes once, outside the timed loop, filling index and data, so only decoding is timed.
    LosslessAudio::encode(material.data(), kChannels, kFrames, bits, codec.index, codec.data);
    std::vector<float> out(material.size());
    for (auto _ : state)
    {
        if (!codec.decode(out.data()))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    // Compressed size over raw size at the tested width; at 16 bits the raw size is 176,400 x 2 =
    // 352,800 bytes.
    state.counters["ratio"] =
        double(codec.data.size() + codec.index.size()) / double(material.size() * size_t(bits / 8));
}
BENCHMARK(contentCodecDecode)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);

void engineCodecDecode(benchmark::State& state)
{
    const std::vector<int32_t> material = drumMaterial(16);
    // The engine codec takes short samples, so it gets only the 16-bit material, which fits
    // without loss.
    const std::vector<short> shorts(material.begin(), material.end());
    int bytes = 0;
    const std::unique_ptr<uint32_t[]> words = Lossless::compress(shorts.data(), kChannels, kFrames, bytes);
    // A null result means the material did not compress enough, and the benchmark is skipped.
    if (!words)
    {
        state.SkipWithError("the material does not compress by 10 %");
        return;
    }
    std::vector<float> out(material.size());
    Lossless decoder;
    for (auto _ : state)
    {
        // init runs at the start of each pass, before the whole stream is walked again in 64-frame
        // calls whose last one is cut to the frames left.
        decoder.init();
        for (int f = 0; f < kFrames; f += kEngineCall)
            decoder.expand(out.data() + size_t(f) * kChannels, kChannels, std::min(kEngineCall, kFrames - f), 1.0f,
                           words.get(), size_t(bytes) / 4, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    // The raw size here is always 16-bit: 176,400 values x 2 bytes.
    state.counters["ratio"] = double(bytes) / double(material.size() * 2);
}
BENCHMARK(engineCodecDecode)->Unit(benchmark::kMicrosecond);

// libFLAC from and to memory.
struct FlacStream
{
    std::vector<uint8_t> bytes;
    // Read position in bytes, rewound to 0 before each decoding pass.
    size_t readAt = 0;
    // Write cursor for decoding, advanced by flacDecoded after each FLAC frame; scale maps the
    // integers to floats.
    float* out = nullptr;
    float scale = 1.0f;
};

FLAC__StreamEncoderWriteStatus flacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                          uint32_t, void* context)
{
    auto* stream = static_cast<FlacStream*>(context);
    // Appends each chunk the encoder writes, in the order written.
    stream->bytes.insert(stream->bytes.end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* context)
{
    auto* stream = static_cast<FlacStream*>(context);
    // Copies at most what remains: with 10 bytes left and 4,096 asked for, 10 are copied; when
    // nothing is left, the stream ends.
    const size_t n = std::min(*bytes, stream->bytes.size() - stream->readAt);
    std::memcpy(buffer, stream->bytes.data() + stream->readAt, n);
    stream->readAt += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flacDecoded(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const channels[], void* context)
{
    auto* stream = static_cast<FlacStream*>(context);
    const uint32_t n = frame->header.blocksize;
    // FLAC hands over one array per channel; they are written back interleaved and scaled.
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c)
            stream->out[size_t(i) * kChannels + size_t(c)] = float(channels[c][i]) * stream->scale;
    // Advancing the cursor lets the length check after decoding catch a stream that is too short
    // or too long.
    stream->out += size_t(n) * kChannels;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Decoder errors are ignored; a damaged stream shows up only through the length check.
void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void flacDecode(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const std::vector<int32_t> material = drumMaterial(bits);
    FlacStream stream;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, kChannels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, uint32_t(bits));
    FLAC__stream_encoder_set_sample_rate(encoder, kRate);
    // Level 5 is libFLAC's default compression level.
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // Only a write callback is given, so all encoder output lands in stream.bytes.
    FLAC__stream_encoder_init_stream(encoder, flacWrite, nullptr, nullptr, nullptr, &stream);
    FLAC__stream_encoder_process_interleaved(encoder, material.data(), kFrames);
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);

    std::vector<float> out(material.size());
    // 1/32,768 at 16 bits, matching drumMaterial's full scale, so the floats fall in about [-1,
    // 1).
    stream.scale = 1.0f / float(1 << (bits - 1));
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // MD5 checking is off, so the timing covers decoding alone.
    FLAC__stream_decoder_set_md5_checking(decoder, false);
    for (auto _ : state)
    {
        // The cursors are rewound and the decoder is initialised and finished on every pass, so
        // each pass decodes from the first byte.
        stream.readAt = 0;
        stream.out = out.data();
        FLAC__stream_decoder_init_stream(decoder, flacRead, nullptr, nullptr, nullptr, nullptr, flacDecoded, nullptr,
                                         flacError, &stream);
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
        FLAC__stream_decoder_finish(decoder);
        // The cursor must end exactly at out's end, 176,400 floats after its start.
        if (stream.out != out.data() + out.size())
            state.SkipWithError("FLAC decoded a different length");
        benchmark::DoNotOptimize(out.data());
    }
    FLAC__stream_decoder_delete(decoder);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    // The same ratio as for the content codec: FLAC bytes over raw bytes at the tested width.
    state.counters["ratio"] = double(stream.bytes.size()) / double(material.size() * size_t(bits / 8));
}
BENCHMARK(flacDecode)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);
} // namespace

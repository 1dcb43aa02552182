// The engine codec: 16-bit mono and stereo signals compressed and decoded back in calls of uneven
// sizes, hand-made streams for each field width and predictor, damaged streams, and the way a stream
// buffer in the compressed format hands its words to a decoder.

#include "audio/Lossless.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"

#include "CodecSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Frames per block; three of them make the pattern that the predictor test repeats.
constexpr int kBlock = Lossless::kBlockFrames;

// A block header word: frames in bits 16 and up, predictor in bits 8-15, width in bits 0-7, so
// header(3, 0, 16) is 0x00030010.
uint32_t header(int frames, int predictor, int width)
{
    return uint32_t(frames) << 16 | uint32_t(predictor) << 8 | uint32_t(width);
}

// Narrows each value to short; the 16-bit signals fit.
std::vector<short> toShorts(const std::vector<int32_t>& values)
{
    return std::vector<short>(values.begin(), values.end());
}

std::vector<uint32_t> compressed(const std::vector<short>& source, int channels)
{
    // Starts at -1 so tests can see that compress set it; a decline sets it to 0.
    int bytes = -1;
    std::unique_ptr<uint32_t[]> words =
        Lossless::compress(source.data(), channels, int(source.size()) / channels, bytes);
    // A declined input becomes an empty vector.
    if (!words)
        return {};
    // `bytes` counts bytes, so bytes / 4 words are kept.
    return std::vector<uint32_t>(words.get(), words.get() + bytes / 4);
}

// Decodes `frames` frames in one call from a fresh decoder.
std::vector<float> decodeAll(const std::vector<uint32_t>& words, int channels, int frames, size_t wordCount)
{
    Lossless decoder;
    std::vector<float> out(size_t(frames) * size_t(channels), 9.0f);
    // Gain 1 and no sample, so each output is the stored value / 32768, read straight from
    // `words`.
    decoder.expand(out.data(), channels, frames, 1.0f, words.data(), wordCount, nullptr);
    return out;
}

// Integers at the decoder's unit-gain scale, value / 32768.
std::vector<float> scaled(std::initializer_list<int> values)
{
    std::vector<float> out;
    for (int v : values)
        out.push_back(float(v) / 32768.0f);
    return out;
}

// The (predictor, width) of every block of a stream, read with the packing rule: 32 bits of fields per
// word for power-of-two widths, 30 otherwise.
std::vector<std::pair<int, int>> blockKinds(const std::vector<uint32_t>& words, int channels)
{
    std::vector<std::pair<int, int>> kinds;
    size_t at = 0;
    // Stops at the zero end word or at the end of the vector.
    while (at < words.size() && words[at] != 0)
    {
        // Header fields: frame count n, predictor p, width w.
        const int n = int(words[at] >> 16), p = int(words[at] >> 8 & 0xFF), w = int(words[at] & 0xFF);
        kinds.push_back({p, w});
        // Fields never straddle words: power-of-two widths fill 32 bits (16 gives 2, 2 gives 16),
        // others use 30 (10 gives 3, 6 gives 5, 3 gives 10).
        const int perWord = ((w & (w - 1)) == 0 ? 32 : 30) / w;
        // Skips the header, four state words and the field words for n * channels values; 256
        // stereo frames at width 2 take 512 / 16 = 32 field words, 37 words in all.
        at += 5 + size_t((n * channels + perWord - 1) / perWord);
    }
    return kinds;
}

// A stream server whose lock copies the requested bytes and logs their count; its other hooks do
// nothing.
class CopyingServer : public StreamServer
{
public:
    void fillPreloadBuffers(StreamBuffer*) override {}
    void deletePreloadBuffers(StreamBuffer*) override {}
    void stream(StreamBuffer*) override {}
    const void* lock(const void* data, int bytes, Sample*) override
    {
        locks.push_back(bytes);
        // The copy is replaced on each lock, so the returned pointer stays valid only until the
        // next one.
        copy.assign(static_cast<const uint32_t*>(data), static_cast<const uint32_t*>(data) + bytes / 4);
        return copy.data();
    }
    std::vector<int> locks;
    std::vector<uint32_t> copy;
};

// A sample in the compressed format with a given channel count, set up without loading anything.
class CompressedSample : public Sample
{
public:
    CompressedSample(SamplePool* owner, int channelCount) : Sample(owner, "compressed")
    {
        format = kCompressed;
        channels = channelCount;
    }
    bool loadSampleData(StreamBuffer*) override { return false; }
};
} // namespace

TEST(Lossless, CompressThenExpandInUnevenCallsReproducesTheSamples)
{
    // 4799 frames is declined below, so 4800 is the shortest length tried.
    const int lengths[] = {4800, 4801, 9600, 100000};
    const CodecSignal signals[] = {CodecSignal::Silence, CodecSignal::Sine, CodecSignal::QuietHits};
    // Cycled in order so calls stop at varied points, inside blocks and across block ends.
    const int callSizes[] = {1, 7, 64, 959, 960, 961, 2000};
    for (int channels : {1, 2})
        for (int frames : lengths)
            for (CodecSignal signal : signals)
            {
                SCOPED_TRACE(std::to_string(channels) + " ch, " + std::to_string(frames) + " frames, "
                             + signalName(signal));
                const std::vector<short> source = toShorts(makeSignal(signal, 16, channels, frames));
                const std::vector<uint32_t> words = compressed(source, channels);
                ASSERT_FALSE(words.empty());
                // A stream ends with a zero word.
                EXPECT_EQ(words.back(), 0u);
                // The stream must take at most nine tenths of the raw size, which is source.size()
                // / 2 words of 16-bit data.
                EXPECT_LE(10 * words.size(), 9 * source.size() / 2);

                Lossless decoder;
                std::vector<float> out(source.size() + 2 * 2000 * size_t(channels), 9.0f);
                size_t done = 0;
                for (int call = 0; done < size_t(frames); ++call)
                {
                    // The last call is clipped so decoding ends exactly on the last frame.
                    const int count = std::min(callSizes[call % 7], frames - int(done));
                    decoder.expand(out.data() + done * size_t(channels), channels, count, 1.0f, words.data(),
                                   words.size(), nullptr);
                    done += size_t(count);
                }
                for (size_t i = 0; i < source.size(); ++i)
                    if (out[i] != float(source[i]) / 32768.0f)
                    {
                        ADD_FAILURE() << "sample " << i << ": " << out[i] << " != " << source[i];
                        break;
                    }
                // Still not finished after exactly the last frame; only reading beyond it reaches
                // the end word.
                EXPECT_FALSE(decoder.finished());
                // Past the end word: silence from now on.
                decoder.expand(out.data(), channels, 2000, 1.0f, words.data(), words.size(), nullptr);
                EXPECT_TRUE(decoder.finished());
                EXPECT_EQ(std::count(out.begin(), out.begin() + 2000 * channels, 0.0f), 2000 * channels);
            }
}

TEST(Lossless, GainScalesTheDecodedValuesAndInitStartsOver)
{
    const std::vector<short> source = toShorts(makeSignal(CodecSignal::Sine, 16, 2, 5000));
    const std::vector<uint32_t> words = compressed(source, 2);
    ASSERT_FALSE(words.empty());
    Lossless decoder;
    std::vector<float> out(200);
    // The first call at gain 0.5 advances the decoder 100 frames; init starts it over, so the
    // second call at gain -2 decodes frames 0..99 again into the same 200 floats.
    decoder.expand(out.data(), 2, 100, 0.5f, words.data(), words.size(), nullptr);
    decoder.init();
    decoder.expand(out.data(), 2, 100, -2.0f, words.data(), words.size(), nullptr);
    // Each expected value is exact, since -2 / 32768 is a power of two up to sign.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], float(source[i]) * (-2.0f / 32768.0f)) << i;
}

TEST(Lossless, CompressDeclinesShortOrIncompressibleInput)
{
    struct Case
    {
        const char* name;
        std::vector<short> source;
        int channels;
    };
    // Each is declined: too short, too noisy or too loud to shrink, or an unsupported channel
    // count.
    const Case cases[] = {
        {"4799 frames", toShorts(makeSignal(CodecSignal::Sine, 16, 1, 4799)), 1},
        {"white noise", toShorts(makeSignal(CodecSignal::Noise, 16, 2, 48000)), 2},
        {"full-scale square", toShorts(makeSignal(CodecSignal::Square, 16, 1, 48000)), 1},
        {"three channels", toShorts(makeSignal(CodecSignal::Sine, 16, 3, 9600)), 3},
        {"no channels", toShorts(makeSignal(CodecSignal::Sine, 16, 1, 9600)), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int bytes = -1;
        // Uses the sample count as frames when channels is 0, so there is no division by zero.
        const int frames = c.channels > 0 ? int(c.source.size()) / c.channels : int(c.source.size());
        EXPECT_EQ(Lossless::compress(c.source.data(), c.channels, frames, bytes), nullptr);
        // A decline also sets bytes to 0.
        EXPECT_EQ(bytes, 0);
    }
    int bytes = -1;
    // A null source is declined too.
    EXPECT_EQ(Lossless::compress(nullptr, 1, 9600, bytes), nullptr);
}

TEST(Lossless, EncoderPicksTheNarrowestPredictorPerBlock)
{
    // Blocks after the first start from the state the previous block left, so their choice depends only
    // on the signal's shape.
    struct Case
    {
        const char* name;
        int (*value)(int frame, int channel);
        int predictor, width; // for one channel; two channels add 4 to the predictor
    };
    // Predictor 0 codes values, 1 first differences, 2 second differences, with the narrowest
    // width whose range -2^(w-1)..2^(w-1)-1 holds every field. Alternating ±300 fits width 10
    // (-512..511) as values, but its differences near ±600 would not; the triangle's first
    // differences of ±20 fit width 6 (-32..31), while its second differences of ±40 would need
    // width 8.
    const Case cases[] = {
        {"constant: first differences of 0", [](int, int c) { return 1000 - 3000 * c; }, 1, 2},
        {"ramp: second differences of 0", [](int f, int c) { return 3 * f - 14000 + c; }, 2, 2},
        {"slow wobble: first differences within -1..1", [](int f, int c) { return 1000 + (f / 2) % 2 - c; }, 1, 2},
        {"alternating 300: raw values", [](int f, int c) { return f % 2 ? 300 : -300 - c; }, 0, 10},
        {"triangle: first differences of 20, second of 40",
         [](int f, int c) { return (f % 100 < 50 ? 20 * (f % 100) - 500 : 500 - 20 * (f % 100 - 50)) + c; }, 1, 6},
    };
    for (int channels : {1, 2})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " ch");
            // Three blocks of the pattern, then repeated and cut to exactly kMinFrames frames.
            std::vector<short> source(size_t(3 * kBlock) * size_t(channels));
            for (int f = 0; f < 3 * kBlock; ++f)
                for (int ch = 0; ch < channels; ++ch)
                    source[size_t(f * channels + ch)] = short(c.value(f, ch));
            std::vector<short> longer = source;
            while (longer.size() < size_t(Lossless::kMinFrames * channels))
                longer.insert(longer.end(), source.begin(), source.end());
            longer.resize(size_t(Lossless::kMinFrames * channels));
            const std::vector<uint32_t> words = compressed(longer, channels);
            ASSERT_FALSE(words.empty());
            const auto kinds = blockKinds(words, channels);
            // kMinFrames frames come out as five blocks.
            ASSERT_EQ(kinds.size(), 5u);
            EXPECT_EQ(kinds[1].first, c.predictor + (channels == 2 ? 4 : 0));
            EXPECT_EQ(kinds[1].second, c.width);
            // Decoding the whole stream back checks that the chosen kind also reproduces every
            // sample.
            const std::vector<float> out = decodeAll(words, channels, Lossless::kMinFrames, words.size());
            for (size_t i = 0; i < longer.size(); ++i)
                ASSERT_EQ(out[i], float(longer[i]) / 32768.0f) << i;
        }
}

TEST(Lossless, EachWidthPacksWholeFieldsIntoThirtyOrThirtyTwoBits)
{
    // A mono block of raw values, one more than fit in a word, so the last value starts the next word.
    struct Case
    {
        int width, perWord;
    };
    // Each width with its fields per word: 32 / w for powers of two, 30 / w otherwise.
    const Case cases[] = {{16, 2}, {10, 3}, {8, 4}, {6, 5}, {5, 6}, {4, 8}, {3, 10}, {2, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("width " + std::to_string(c.width));
        // One more than a word holds, so the last value must start the next word.
        const int frames = c.perWord + 1;
        // The field bias; stored fields run from 0 to 2 * half - 1.
        const int half = 1 << (c.width - 1);
        std::vector<int> values;
        for (int i = 0; i < frames; ++i)
            values.push_back(i == 0 ? -half : i == 1 ? half - 1 : (i * 37) % (2 * half) - half); // the ends first
        // Header, four zero state words, two field words and the zero end word.
        std::vector<uint32_t> words = {header(frames, 0, c.width), 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < frames; ++i)
            words[size_t(5 + i / c.perWord)] |= uint32_t(values[size_t(i)] + half) << (c.width * (i % c.perWord));
        // Predictor 0, so the zero state words do not affect the output.
        const std::vector<float> out = decodeAll(words, 1, frames, words.size());
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(out[size_t(i)], float(values[size_t(i)]) / 32768.0f) << i;
    }
}

TEST(Lossless, StereoSecondDifferencesOfZeroContinueTheRampOfTheStateWords)
{
    // Predictor 6, width 4: every field is 8 (a second difference of 0), eight fields per word.
    const std::vector<uint32_t> words = {header(8, 6, 4), 100, uint32_t(-50), 3, uint32_t(-7), 0x88888888u,
                                         0x88888888u, 0};
    // Frame i is 100 + 3i and -50 - 7i from i = 1: state words 1-2 are the channels' last values,
    // words 3-4 their first differences, and the first frame already steps once, giving 103 and
    // -57.
    std::vector<float> expected;
    for (int i = 1; i <= 8; ++i)
    {
        expected.push_back(float(100 + 3 * i) / 32768.0f);
        expected.push_back(float(-50 - 7 * i) / 32768.0f);
    }
    EXPECT_EQ(decodeAll(words, 2, 8, words.size()), expected);
}

TEST(Lossless, MonoPredictorsAddFieldsToTheStateWords)
{
    struct Case
    {
        int predictor;
        std::vector<float> expected;
    };
    // Fields (width 8, bias 128): +1, +2, -3.
    const uint32_t fields = uint32_t(129) | uint32_t(130) << 8 | uint32_t(125) << 16;
    // Predictor 0 outputs the fields; 1 adds them to the last value 10 (11, 13, 10); 2 adds them
    // to the difference 5 and that to the value: 6 gives 16, 8 gives 24, 5 gives 29.
    const Case cases[] = {{0, scaled({1, 2, -3})}, {1, scaled({11, 13, 10})}, {2, scaled({16, 24, 29})}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("predictor " + std::to_string(c.predictor));
        // Mono keeps its last value in word 1 and its difference in word 3; words 2 and 4 stay 0.
        const std::vector<uint32_t> words = {header(3, c.predictor, 8), 10, 0, 5, 0, fields, 0};
        EXPECT_EQ(decodeAll(words, 1, 3, words.size()), c.expected);
    }
}

TEST(Lossless, DamagedStreamsDecodeWhatTheyCanThenSilence)
{
    // A good mono block of three frames (width 16: 1, 2, then 3 in a second word) to build on.
    const uint32_t one = 1 + 32768, two = 2 + 32768, three = 3 + 32768;
    // Fields biased by 32768, two per word at width 16, so the third value needs a second word.
    const std::vector<uint32_t> good = {header(3, 0, 16), 0, 0, 0, 0, one | two << 16, three};
    // Appends a second block after the good one, so the first block decodes before the damage is
    // met.
    auto withTail = [&](std::vector<uint32_t> tail) {
        std::vector<uint32_t> w = good;
        w.insert(w.end(), tail.begin(), tail.end());
        return w;
    };
    struct Case
    {
        const char* name;
        std::vector<uint32_t> words;
        size_t wordCount;
        int channels;
        std::vector<float> expected; // then silence up to 6 frames
    };
    const std::vector<float> decoded = scaled({1, 2, 3});
    // Widths 0, 7, 12 and 32, predictors 3, 7 and 200, and frame counts 0 and 961 all stop at the
    // second header, leaving only the first block. A short word count keeps the fields it still
    // covers: 13 of 14 words drops the second block's third value, and 6 drops the first block's
    // third.
    const Case cases[] = {
        {"end word", withTail({0}), 8, 1, decoded},
        {"words run out after a block", good, good.size(), 1, decoded},
        {"width 7", withTail({header(3, 0, 7), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"width 12", withTail({header(3, 0, 12), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"width 32", withTail({header(3, 0, 32), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"width 0", withTail({header(3, 0, 0), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"predictor 3", withTail({header(3, 3, 16), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"predictor 7", withTail({header(3, 7, 16), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"predictor 200", withTail({header(3, 200, 16), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"961 frames", withTail({header(961, 0, 16), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"0 frames", withTail({header(0, 0, 16), 0, 0, 0, 0, 0}), 13, 1, decoded},
        {"header without its state words", withTail({header(3, 0, 16), 0, 0}), 10, 1, decoded},
        {"fields cut short", withTail({header(3, 0, 16), 0, 0, 0, 0, one | two << 16, three}), 13, 1,
         scaled({1, 2, 3, 1, 2})},
        {"word count below the data", good, 6, 1, scaled({1, 2})},
        {"no words", good, 0, 1, {}},
        {"mono stream read as stereo", good, good.size(), 2, {}},
        {"three channels", good, good.size(), 3, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lossless decoder;
        constexpr int kFrames = 6;
        // Filled with 9 so a slot the decoder skips shows up.
        std::vector<float> out(size_t(kFrames * c.channels), 9.0f);
        // Two calls, so that the second continues (or stays silent) where the first stopped.
        decoder.expand(out.data(), c.channels, 2, 1.0f, c.words.data(), c.wordCount, nullptr);
        decoder.expand(out.data() + 2 * c.channels, c.channels, kFrames - 2, 1.0f, c.words.data(), c.wordCount,
                       nullptr);
        std::vector<float> expected = c.expected;
        // Anything past the expected values must be silence.
        expected.resize(out.size(), 0.0f);
        EXPECT_EQ(out, expected);
        // Every case ends finished, including the plain end word.
        EXPECT_TRUE(decoder.finished());
    }
    Lossless decoder;
    float out[2] = {9.0f, 9.0f};
    // Null words with a nonzero count decode to silence.
    decoder.expand(out, 1, 2, 1.0f, nullptr, 100, nullptr);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(Lossless, WordsOfASampleComeThroughItsPoolsStreamServer)
{
    // One mono block of two frames, 5 and 6, in a single field word, then the end word.
    const std::vector<uint32_t> words = {header(2, 0, 16), 0, 0, 0, 0, (5 + 32768u) | (6 + 32768u) << 16, 0};
    SamplePool pool;
    CopyingServer server;
    pool.setStreamServer(&server);
    CompressedSample sample(&pool, 1);
    Lossless decoder;
    float out[2] = {};
    // With a sample given, the words go through the sample's pool's stream server: one lock for
    // the whole stream's bytes.
    decoder.expand(out, 1, 2, 1.0f, words.data(), words.size(), &sample);
    ASSERT_EQ(server.locks.size(), 1u);
    EXPECT_EQ(server.locks[0], int(words.size() * 4));
    EXPECT_EQ(out[0], 5.0f / 32768.0f);
    EXPECT_EQ(out[1], 6.0f / 32768.0f);
    // Detaches the server before scope ends; server is declared after pool, so it is destroyed
    // first.
    pool.setStreamServer(nullptr);
}

TEST(Lossless, StreamBufferInTheCompressedFormatDecodesThroughTheVoicesDecoder)
{
    constexpr int kFrames = 6000;
    const std::vector<short> source = toShorts(makeSignal(CodecSignal::QuietHits, 16, 2, kFrames));
    const std::vector<uint32_t> words = compressed(source, 2);
    ASSERT_FALSE(words.empty());
    // A stereo compressed sample with no pool.
    CompressedSample sample(nullptr, 2);
    StreamBuffer buffer;
    buffer.sample = &sample;
    // Sized in bytes, four per word.
    ASSERT_TRUE(buffer.allocateData(words.size() * 4));
    std::memcpy(buffer.data, words.data(), words.size() * 4);
    buffer.endFrame = kFrames;

    Lossless decoder;
    std::vector<float> out(source.size());
    // Two calls through one decoder: 1000 frames, then the other 5000 written from float 2000,
    // which is frame 1000; the decoder carries its place from the first call into the second.
    buffer.toFloatBuffer(out.data(), 0, 1000, 1.0f, nullptr, &decoder);
    buffer.toFloatBuffer(out.data() + 2000, 0, kFrames - 1000, 1.0f, nullptr, &decoder);
    for (size_t i = 0; i < source.size(); ++i)
        ASSERT_EQ(out[i], float(source[i]) / 32768.0f) << i;

    // The same buffer cut to its first block's words: the decoder stops there instead of reading on.
    buffer.dataSize = 4 * 100;
    // Starts the decoder again at the first word.
    decoder.init();
    std::vector<float> cut(2000 * 2, 9.0f);
    buffer.toFloatBuffer(cut.data(), 0, 2000, 1.0f, nullptr, &decoder);
    EXPECT_TRUE(decoder.finished());
    // The last of the 2000 frames is silence, since decoding stopped where the shortened data ran
    // out.
    EXPECT_EQ(cut.back(), 0.0f);
}

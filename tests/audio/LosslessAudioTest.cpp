// The content codec over generated 16- and 24-bit signals (one to three channels, lengths around the 256-frame
// block), hand-made blocks of each kind, and damaged block indexes and blocks. The compressed data sits
// in a vector that the test codec hands out range by range, recording every fetch.

#include "audio/LosslessAudio.h"

#include "CodecSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Frames per block; literal offsets below such as 256, 512, 99840 and 256 * 100 take this to be
// 256.
constexpr int kBlock = LosslessAudio::kBlockFrames;

// Serves compressed bytes to the codec from `data` and logs every request, so tests can check both
// what decodes and which byte range was asked for.
class MemoryCodec : public LosslessAudio
{
public:
    // One call to getCompressedData as the codec made it, logged whether or not it was served.
    struct Fetch
    {
        uint64_t offset;
        uint32_t bytes;
    };

    // The encoded blocks laid end to end; block k runs from the offset in index word k + 1 up to
    // the offset in index word k + 2.
    std::vector<uint8_t> data;
    // Index words as the tests read them: word 0 is the block count, then one start offset per
    // block and a final offset equal to the data size, so 300 frames give 2 blocks and 16 bytes.
    std::vector<uint8_t> index;
    // Every request in order; tests clear it between decodes to count the fetches of one decode at
    // a time.
    std::vector<Fetch> fetches;

    // Decodes through the stored index.
    bool decode(float* out, int channels, int startFrame, int endFrame)
    {
        // Passes the full index size; tests that shorten the index call expand directly with their
        // own byte count.
        return expand(out, reinterpret_cast<const char*>(index.data()), index.size(), channels, startFrame, endFrame);
    }

protected:
    // Returns null for an empty request or one reaching past the data. The check bytes > size -
    // offset runs only once offset <= size is known, so it cannot wrap; with 100 bytes of data,
    // offset 90 with 20 bytes is refused because 20 > 10.
    const uint8_t* getCompressedData(uint64_t offset, uint32_t bytes) override
    {
        // Logged before the bounds check, so a refused fetch still counts as the one fetch the
        // damage cases expect.
        fetches.push_back({offset, bytes});
        if (bytes == 0 || offset > data.size() || bytes > data.size() - offset)
            return nullptr;
        // A copy of exactly the bytes asked for, so that reading past them is a fault the sanitizers see.
        fetched.assign(data.begin() + long(offset), data.begin() + long(offset + bytes));
        return fetched.data();
    }

private:
    // Holds the last served bytes; each fetch overwrites it, so a returned pointer stays valid
    // only until the next fetch.
    std::vector<uint8_t> fetched;
};

// Reads index word `word` in host byte order with no bounds check; callers keep `word` below
// index.size() / 4.
uint32_t indexWord(const std::vector<uint8_t>& index, size_t word)
{
    uint32_t v;
    std::memcpy(&v, index.data() + 4 * word, 4);
    return v;
}

void setIndexWord(std::vector<uint8_t>& index, size_t word, uint32_t v)
{
    std::memcpy(index.data() + 4 * word, &v, 4);
}

// Packs words into index bytes, for the hand-made one-block indexes.
std::vector<uint8_t> makeIndex(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> index(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words)
        setIndexWord(index, i++, w);
    return index;
}

// The float a decode yields for a bits-bit value: 16-bit -32768 becomes -1.0, and 24-bit 8388607
// becomes 8388607 / 8388608.
float expected(int32_t v, int bits)
{
    return float(v) / float(1 << (bits - 1));
}

// Frames [first, end) of a decode against the source values, exactly.
void expectFrames(const std::vector<float>& decoded, const std::vector<int32_t>& source, int bits, int channels,
                  int first, int end)
{
    // `decoded` starts at frame `first` while `source` holds every frame, hence the first *
    // channels shift; only the first mismatch is reported.
    for (int i = 0; i < (end - first) * channels; ++i)
        if (decoded[size_t(i)] != expected(source[size_t(first * channels + i)], bits))
        {
            ADD_FAILURE() << "sample " << first * channels + i << ": " << decoded[size_t(i)] << " != "
                          << expected(source[size_t(first * channels + i)], bits);
            return;
        }
}
} // namespace

TEST(LosslessAudio, EncodeThenExpandReproducesEverySignalExactly)
{
    // Lengths sit on both sides of one block (255, 256, 257) and of 4800, and 100000 frames make
    // 391 blocks, the last holding 160 frames.
    const int lengths[] = {1, 255, 256, 257, 300, 512, 4799, 4800, 100000};
    const CodecSignal signals[] = {CodecSignal::Silence, CodecSignal::Square, CodecSignal::Noise, CodecSignal::Sine,
                                   CodecSignal::Hits};
    for (int bits : {16, 24})
        for (int channels : {1, 2, 3})
            for (int frames : lengths)
                for (CodecSignal signal : signals)
                {
                    SCOPED_TRACE(std::to_string(bits) + " bit, " + std::to_string(channels) + " ch, "
                                 + std::to_string(frames) + " frames, " + signalName(signal));
                    const std::vector<int32_t> source = makeSignal(signal, bits, channels, frames);
                    MemoryCodec codec;
                    LosslessAudio::encode(source.data(), channels, frames, bits, codec.index, codec.data);
                    // Rounds up: 300 frames give (300 + 255) / 256 = 2 blocks.
                    const uint32_t blocks = uint32_t((frames + kBlock - 1) / kBlock);
                    // One count word plus blocks + 1 offsets.
                    ASSERT_EQ(codec.index.size(), (blocks + 2) * 4u);
                    ASSERT_EQ(indexWord(codec.index, 0), blocks);
                    EXPECT_EQ(indexWord(codec.index, blocks + 1), codec.data.size());

                    // No block is ever bigger than its raw form.
                    const size_t rawBytes = blocks * (bits == 16 ? 2u : 1u) + source.size() * size_t(bits / 8);
                    EXPECT_LE(codec.data.size(), rawBytes);
                    // Silence must shrink below a tenth of raw and a sine below nine tenths,
                    // checked only once there is at least one whole block.
                    if (signal == CodecSignal::Silence && frames >= kBlock)
                        EXPECT_LT(codec.data.size() * 10, rawBytes);
                    if (signal == CodecSignal::Sine && frames >= kBlock)
                        EXPECT_LT(codec.data.size() * 10, rawBytes * 9);

                    // Filled with -7, outside the -1..1 range every decoded value falls in, so a
                    // slot the decode leaves unwritten fails the comparison.
                    std::vector<float> out(source.size(), -7.0f);
                    ASSERT_TRUE(codec.decode(out.data(), channels, 0, frames));
                    expectFrames(out, source, bits, channels, 0, frames);
                    // A whole-stream decode asks for all the data in a single fetch from offset 0.
                    ASSERT_EQ(codec.fetches.size(), 1u);
                    EXPECT_EQ(codec.fetches[0].offset, 0u);
                    EXPECT_EQ(codec.fetches[0].bytes, codec.data.size());
                }
}

TEST(LosslessAudio, EncoderTakesTheNarrowestDeltaWidthOrStoresRaw)
{
    // One stereo block whose values alternate between 0 and a step that needs exactly g bits as a delta
    // (both +step and -step occur), and, for the widest deltas, between the two ends of the range.
    for (int bits : {16, 24})
        for (int g = 1; g <= bits + 1; ++g)
        {
            SCOPED_TRACE(std::to_string(bits) + " bit, g " + std::to_string(g));
            std::vector<int32_t> source(size_t(kBlock) * 2);
            for (int f = 0; f < kBlock; ++f)
                for (int c = 0; c < 2; ++c)
                {
                    int32_t value = 0;
                    // With g = bits + 1 the two channels swing between the range's ends out of
                    // phase, so every delta spans the whole range and needs one bit more than the
                    // samples.
                    if (g == bits + 1)
                        value = (f + c) % 2 ? (1 << (bits - 1)) - 1 : -(1 << (bits - 1));
                    else if (g > 1 && f % 2)
                        value = c == 0 ? 1 << (g - 2) : -(1 << (g - 2));
                    source[size_t(f * 2 + c)] = value;
                }
            MemoryCodec codec;
            LosslessAudio::encode(source.data(), 2, kBlock, bits, codec.index, codec.data);
            // A raw block is the samples plus 2 header bytes for 16-bit or 1 for 24-bit; 16-bit
            // gives 256 * 2 * 2 + 2 = 1026.
            const size_t raw = size_t(kBlock) * 2 * size_t(bits / 8) + (bits == 16 ? 2 : 1);
            // A coded block is a flag byte and three bytes carrying the first 24 bits, then whole
            // 32-bit words for the rest of the two start values and the 255 * 2 deltas of g bits.
            // 16-bit with g = 1: 32 + 510 - 24 = 518 bits, 17 words, 72 bytes.
            const size_t coded = 4 + 4 * ((2 * size_t(bits) + 255 * 2 * size_t(g) - 24 + 31) / 32);
            ASSERT_FALSE(codec.data.empty());
            // The low bits of the flag byte hold g, or 0 for a raw block; 0x20 marks 24-bit
            // samples.
            const int flags = codec.data[0];
            EXPECT_EQ(flags & 0x20, bits == 24 ? 0x20 : 0);
            // A tie goes to raw, since g is expected only when coding is strictly smaller.
            EXPECT_EQ(flags & ~0x20, coded < raw ? g : 0);
            EXPECT_EQ(codec.data.size(), std::min(coded, raw));
            std::vector<float> out(source.size());
            ASSERT_TRUE(codec.decode(out.data(), 2, 0, kBlock));
            expectFrames(out, source, bits, 2, 0, kBlock);
        }
}

TEST(LosslessAudio, SubRangesDecodeTheirOwnBlocksWithOneFetch)
{
    constexpr int kFrames = 100000;
    constexpr int kChannels = 2;
    for (int bits : {16, 24})
    {
        const std::vector<int32_t> source = makeSignal(CodecSignal::Hits, bits, kChannels, kFrames);
        MemoryCodec codec;
        LosslessAudio::encode(source.data(), kChannels, kFrames, bits, codec.index, codec.data);
        std::vector<float> whole(source.size());
        ASSERT_TRUE(codec.decode(whole.data(), kChannels, 0, kFrames));

        struct Range
        {
            int first, end;
        };
        // Single frames at block starts, whole and partial blocks, ranges crossing block ends, the
        // short last block from 99840, and a range ending one frame into block 101.
        const Range ranges[] = {{0, 1}, {0, 256}, {256, 257}, {256, 300}, {512, 1024}, {1024, 5000},
                                {99840, kFrames}, {97792, 99900}, {256 * 100, 256 * 101 + 1}};
        for (const Range& r : ranges)
        {
            SCOPED_TRACE(std::to_string(bits) + " bit, frames " + std::to_string(r.first) + ".."
                         + std::to_string(r.end));
            // Cleared so only this range's fetches are counted.
            codec.fetches.clear();
            std::vector<float> part(size_t(r.end - r.first) * kChannels);
            ASSERT_TRUE(codec.decode(part.data(), kChannels, r.first, r.end));
            // A sub-range decode must match the same frames of the whole decode exactly.
            EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + long(r.first) * kChannels));
            // The blocks holding the first and the last frame: 256..300 gives block 1 for both,
            // 1024..5000 gives blocks 4 to 19.
            const uint32_t firstBlock = uint32_t(r.first / kBlock), lastBlock = uint32_t((r.end - 1) / kBlock);
            ASSERT_EQ(codec.fetches.size(), 1u);
            // One fetch, from the first block's start offset to the last block's end offset,
            // covering every block between them.
            EXPECT_EQ(codec.fetches[0].offset, indexWord(codec.index, firstBlock + 1));
            EXPECT_EQ(codec.fetches[0].bytes,
                      indexWord(codec.index, lastBlock + 2) - indexWord(codec.index, firstBlock + 1));
        }
    }
}

TEST(LosslessAudio, ThreeHundredFramesAreTwoBlocksAndTheSecondDecodesAlone)
{
    const std::vector<int32_t> source = makeSignal(CodecSignal::Sine, 16, 1, 300);
    MemoryCodec codec;
    LosslessAudio::encode(source.data(), 1, 300, 16, codec.index, codec.data);
    // With 256-frame blocks, 300 frames make two blocks, the second holding 44 frames.
    ASSERT_EQ(indexWord(codec.index, 0), 2u);
    std::vector<float> out(44);
    // Decoding from frame 256 must start at block 1 without fetching block 0.
    ASSERT_TRUE(codec.decode(out.data(), 1, 256, 300));
    ASSERT_EQ(codec.fetches.size(), 1u);
    EXPECT_EQ(codec.fetches[0].offset, indexWord(codec.index, 2));
    // The fetch ends at the data's end because block 1 is the last one.
    EXPECT_EQ(codec.fetches[0].offset + codec.fetches[0].bytes, codec.data.size());
    expectFrames(out, source, 16, 1, 256, 300);
}

TEST(LosslessAudio, HandMadeBlocksOfEachKind)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> block;
        int channels, frames;
        std::vector<float> values;
    };
    // A coded 24-bit mono block with g = 1: start value -1000 (+ 2^23 in bytes 1-3), then 255 one-bit
    // deltas of 0 (stored as 1) in eight words.
    std::vector<uint8_t> constant24 = {0x21};
    // The start value is stored with a bias of 2^23 as three little-endian bytes after the flag
    // byte.
    const uint32_t start = uint32_t(-1000 + (1 << 23));
    constant24.insert(constant24.end(), {uint8_t(start), uint8_t(start >> 8), uint8_t(start >> 16)});
    // 255 one-bit fields fill seven words and 31 bits of the eighth; the top bit of the last word
    // is padding and stays 0.
    for (int w = 0; w < 8; ++w)
        constant24.insert(constant24.end(), {0xFF, 0xFF, 0xFF, uint8_t(w == 7 ? 0x7F : 0xFF)});

    // A coded 16-bit stereo block with g = 4: start values 5 and -5, then deltas +1/-2 and +7/-8.
    // Bits: 16 + 16 start bits, then 4-bit fields 9, 6, 15, 0; bytes 1-3 hold the first 24 bits, one
    // word the rest.
    const uint64_t stream = uint64_t(5 + 32768) | uint64_t(-5 + 32768) << 16 | uint64_t(9) << 32
                            | uint64_t(6) << 36 | uint64_t(15) << 40 | uint64_t(0) << 44;
    // Flag 0x04 means 16-bit (no 0x20) with g = 4. The 48 bits go out as seven bytes: bytes 1 to
    // 3, then one word whose top byte is padding.
    std::vector<uint8_t> coded16 = {0x04};
    for (int b = 0; b < 7; ++b)
        coded16.push_back(uint8_t(stream >> (8 * b)));

    // Raw blocks give samples as stored; coded ones add each field minus 2^(g-1) to that channel's
    // last value, so the stereo block gives 5 + 1 = 6 and -5 - 2 = -7, then 6 + 7 = 13 and -7 - 8
    // = -15.
    const Case cases[] = {
        {"raw 16-bit from byte 2", {0x00, 0xEE, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}, 1, 3,
         {-1.0f, 32767.0f / 32768, 1.0f / 32768}},
        {"raw 24-bit from byte 1", {0x20, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, 1, 3,
         {-1.0f, 8388607.0f / 8388608, -1.0f / 8388608}},
        {"raw 16-bit stereo", {0x00, 0x00, 0x02, 0x00, 0xFE, 0xFF}, 2, 1, {2.0f / 32768, -2.0f / 32768}},
        {"coded 24-bit g 1 constant", constant24, 1, 256, std::vector<float>(256, -1000.0f / 8388608)},
        {"coded 16-bit g 4 stereo", coded16, 2, 3,
         {5.0f / 32768, -5.0f / 32768, 6.0f / 32768, -7.0f / 32768, 13.0f / 32768, -15.0f / 32768}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryCodec codec;
        codec.data = c.block;
        // One block running from offset 0 to the block's length.
        codec.index = makeIndex({1, 0, uint32_t(c.block.size())});
        // Filled with 9, outside the decoded range, so a slot left unwritten fails the comparison.
        std::vector<float> out(c.values.size(), 9.0f);
        ASSERT_TRUE(codec.decode(out.data(), c.channels, 0, c.frames));
        EXPECT_EQ(out, c.values);
    }
}

TEST(LosslessAudio, DamagedIndexOrBlocksFailWithoutReadingOutside)
{
    // Two good stereo 16-bit blocks (300 frames) to damage one way at a time.
    const std::vector<int32_t> source = makeSignal(CodecSignal::Sine, 16, 2, 300);
    std::vector<uint8_t> goodIndex, goodData;
    LosslessAudio::encode(source.data(), 2, 300, 16, goodIndex, goodData);
    // The sine must come out coded, since several cases rewrite the flag byte to turn a coded
    // block into a raw or invalid one.
    ASSERT_NE(goodData[0], 0); // the sine codes

    struct Case
    {
        const char* name;
        // Each case may change index words, data bytes, or the index byte count handed to expand.
        void (*damage)(std::vector<uint8_t>& index, std::vector<uint8_t>& data, size_t& indexBytes);
        int channels, first, end;
        bool fetches; // whether the damage is only found once the data is there
    };
    // Cases with fetches false must fail on the index or the arguments alone: an index that is
    // cut, shorter than its count, with decreasing offsets or an empty block, too few blocks for
    // the range, 0 or 17 channels, a negative or off-block start, an empty range. The rest pass
    // those checks and fail on the fetched bytes or the fetch itself, as 16 channels do against a
    // block coded for two.
    const Case cases[] = {
        {"undamaged", [](auto&, auto&, size_t&) {}, 2, 0, 300, true},
        {"index cut before its end offset", [](auto&, auto&, size_t& n) { n -= 1; }, 2, 0, 300, false},
        {"index shorter than its count", [](auto&, auto&, size_t& n) { n = 8; }, 2, 0, 256, false},
        {"count too large for the index", [](auto& i, auto&, size_t&) { setIndexWord(i, 0, 0xFFFFFFFFu); }, 2, 0, 256,
         false},
        {"too few blocks", [](auto&, auto&, size_t&) {}, 2, 0, 513, false},
        {"end offset beyond the data", [](auto& i, auto& d, size_t&) { setIndexWord(i, 3, uint32_t(d.size() + 1)); },
         2, 0, 300, true},
        {"start offset beyond the data", [](auto& i, auto& d, size_t&) {
             // Both offsets of block 1 are moved past the data but kept in order, so the index
             // checks pass and only the fetch is refused.
             setIndexWord(i, 2, uint32_t(d.size() + 100));
             setIndexWord(i, 3, uint32_t(d.size() + 200));
         }, 2, 256, 300, true},
        {"decreasing offsets", [](auto& i, auto&, size_t&) { setIndexWord(i, 2, indexWord(i, 3) + 1); }, 2, 0, 300,
         false},
        {"empty block", [](auto& i, auto&, size_t&) { setIndexWord(i, 2, 0); }, 2, 0, 300, false},
        {"delta width too large", [](auto&, auto& d, size_t&) { d[0] = 0x40; }, 2, 0, 256, true},
        {"flags 0x7F: 24-bit with g 95", [](auto&, auto& d, size_t&) { d[0] = 0x7F; }, 2,
         0, 256, true},
        {"coded block too short for its frames", [](auto& i, auto&, size_t&) { setIndexWord(i, 2, 8); }, 2, 0, 256,
         true},
        {"raw block too short for its frames", [](auto&, auto& d, size_t&) { d[0] = 0; }, 2, 0, 256, true},
        {"raw 24-bit block too short", [](auto&, auto& d, size_t&) { d[0] = 0x20; }, 2, 0, 256, true},
        {"more channels than the block holds", [](auto&, auto&, size_t&) {}, 16, 0, 256, true},
        {"channels above 16", [](auto&, auto&, size_t&) {}, 17, 0, 256, false},
        {"no channels", [](auto&, auto&, size_t&) {}, 0, 0, 256, false},
        {"start not on a block", [](auto&, auto&, size_t&) {}, 2, 128, 256, false},
        {"negative start", [](auto&, auto&, size_t&) {}, 2, -256, 256, false},
        {"empty range", [](auto&, auto&, size_t&) {}, 2, 256, 256, false},
        {"index without a count", [](auto&, auto&, size_t& n) { n = 2; }, 2, 0, 256, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryCodec codec;
        codec.index = goodIndex;
        codec.data = goodData;
        size_t indexBytes = codec.index.size();
        c.damage(codec.index, codec.data, indexBytes);
        // Room for 17 channels and at least one frame, so even the empty range gets a buffer.
        std::vector<float> out(size_t(std::max(c.end - c.first, 1)) * 17);
        // Called directly to pass indexBytes, which may be smaller than the index vector.
        const bool ok = codec.expand(out.data(), reinterpret_cast<const char*>(codec.index.data()), indexBytes,
                                     c.channels, c.first, c.end);
        EXPECT_EQ(ok, std::string(c.name) == "undamaged");
        // The fetch count shows whether the damage was caught before asking for data or only
        // after.
        EXPECT_EQ(codec.fetches.size(), c.fetches ? 1u : 0u);
    }
}

// Stream buffers holding three stereo frames in every stored format, and a player over a region of a
// made-up mono sample (frame f holds f * 7 as a 16-bit value).
#include "audio/LosslessDecoder.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamBufferPlayer.h"
#include "state/Zone.h"

#include "StreamTestSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr int kChannels = 2;
constexpr int kFrames = 3;
// The values every format stores, frame-major: {frame0 L, frame0 R, frame1 L, ...}.
const float kValues[kFrames * kChannels] = {0.5f, -0.25f, 0.125f, -1.0f, 0.0f, 0.75f};

// A sample with no pool and only format and channels set. loadSampleData always fails, so buffers
// are filled by hand.
class PlainSample : public Sample
{
public:
    PlainSample(int fmt, int channelCount) : Sample(nullptr, "plain")
    {
        format = fmt;
        channels = channelCount;
    }
    bool loadSampleData(StreamBuffer*) override { return false; }
};

// Stores kValues in the given format.
std::vector<uint8_t> encode(int format)
{
    std::vector<uint8_t> bytes;
    for (float v : kValues)
    {
        // Positive formats write the low byte first and negative ones the high byte first. The
        // value is scaled by 32768 and clamped to 32767, so -1.0 becomes -32768 and 0.5 becomes
        // 16384.
        if (format == 16 || format == -16)
        {
            int16_t s = static_cast<int16_t>(std::lround(std::max(-32768.0f, std::min(32767.0f, v * 32768.0f))));
            uint8_t lo = static_cast<uint8_t>(s & 0xff), hi = static_cast<uint8_t>((s >> 8) & 0xff);
            if (format > 0)
                bytes.insert(bytes.end(), {lo, hi});
            else
                bytes.insert(bytes.end(), {hi, lo});
        }
        else if (format == 24 || format == -24)
        {
            // The 24-bit value comes from the low three bytes of the int32, which keep a negative
            // value's two's complement bits.
            int32_t s = static_cast<int32_t>(std::lround(std::max(-8388608.0f, std::min(8388607.0f, v * 8388608.0f))));
            uint8_t b0 = static_cast<uint8_t>(s & 0xff), b1 = static_cast<uint8_t>((s >> 8) & 0xff),
                    b2 = static_cast<uint8_t>((s >> 16) & 0xff);
            if (format > 0)
                bytes.insert(bytes.end(), {b0, b1, b2});
            else
                bytes.insert(bytes.end(), {b2, b1, b0});
        }
        else
        {
            // Float bytes are copied in host order, and negative formats reverse them.
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            if (format > 0)
                bytes.insert(bytes.end(), {b[0], b[1], b[2], b[3]});
            else
                bytes.insert(bytes.end(), {b[3], b[2], b[1], b[0]});
        }
    }
    return bytes;
}

// The ASSERT only returns from fill, so a failed allocation still lets the calling test go on.
void fill(StreamBuffer& buffer, const std::vector<uint8_t>& bytes)
{
    // Allocates exactly the encoded size, covering frames 0 to 3, and marks the buffer Loaded.
    ASSERT_TRUE(buffer.allocateData(bytes.size()));
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.firstFrame = 0;
    buffer.endFrame = kFrames;
    buffer.state = StreamBuffer::Loaded;
}

// Records each expand call's arguments and fills the output with 9.0, so the test can tell the
// decoder's frames reached the caller.
class RecordingDecoder : public LosslessDecoder
{
public:
    void expand(float* out, int channels, int count, float gain, const unsigned* words, size_t wordCount,
                Sample*) override
    {
        calls.push_back({channels, count, gain, words, wordCount});
        for (int i = 0; i < channels * count; ++i)
            out[i] = 9.0f;
    }
    struct Call
    {
        int channels, count;
        float gain;
        const void* data;
        size_t wordCount;
    };
    std::vector<Call> calls;
};

class CountingServer : public StreamServer
{
public:
    void fillPreloadBuffers(StreamBuffer*) override {}
    void deletePreloadBuffers(StreamBuffer*) override {}
    void stream(StreamBuffer*) override {}
    // Adds up the bytes asked for and returns the same pointer, so conversion reads the buffer
    // unchanged while the test counts locked bytes.
    const void* lock(const void* data, int bytes, Sample*) override
    {
        lockedBytes += bytes;
        return data;
    }
    int lockedBytes = 0;
};
} // namespace

TEST(StreamBuffer, ToFloatBufferConvertsEveryStoredFormatForwardReversedAndWithGain)
{
    struct Case
    {
        int format;
        bool floats;
        float tolerance; // the format's quantisation step
    };
    // Each tolerance is one quantisation step, and the 32-bit floats are exact. The last case
    // stores 32-bit floats with the floats flag set over the stored format 16.
    const Case cases[] = {{16, false, 1.0f / 32768}, {-16, false, 1.0f / 32768}, {24, false, 1.0f / 8388608},
                          {-24, false, 1.0f / 8388608}, {32, false, 0.0f}, {-32, false, 0.0f},
                          {16, true, 0.0f}}; // decoded reals win over the stored format
    const float gains[] = {1.0f, 0.5f, -2.0f};
    for (const Case& c : cases)
    {
        PlainSample sample(c.format, kChannels);
        StreamBuffer buffer;
        buffer.sample = &sample;
        fill(buffer, encode(c.floats ? 32 : c.format));
        buffer.floats = c.floats;
        for (float gain : gains)
        {
            SCOPED_TRACE("format " + std::to_string(c.format) + (c.floats ? " floats" : "") + " gain "
                         + std::to_string(gain));
            CountingServer server;
            float forward[kFrames * kChannels], backward[kFrames * kChannels], tail[2 * kChannels];
            // The forward read uses the server. A negative count reads the frames reversed, and
            // the tail read starts at frame 1 for 2 frames.
            buffer.toFloatBuffer(forward, 0, kFrames, gain, &server, nullptr);
            buffer.toFloatBuffer(backward, 0, -kFrames, gain, nullptr, nullptr);
            buffer.toFloatBuffer(tail, 1, 2, gain, nullptr, nullptr);
            // Only the forward call locks, so the total is one pass: 3 × 2 × 2 = 12 bytes for
            // 16-bit, 18 bytes for 24-bit and 24 bytes for floats.
            EXPECT_EQ(server.lockedBytes, kFrames * kChannels * (c.floats ? 4 : std::abs(c.format) / 8));
            for (int f = 0; f < kFrames; ++f)
                for (int ch = 0; ch < kChannels; ++ch)
                {
                    float expected = kValues[f * kChannels + ch] * gain;
                    // The rounding error scales with the gain, so a gain of -2 doubles the allowed
                    // step.
                    float step = c.tolerance * std::fabs(gain);
                    EXPECT_NEAR(forward[f * kChannels + ch], expected, step) << "frame " << f << " ch " << ch;
                    // backward[k] holds frame kFrames − 1 − k.
                    EXPECT_NEAR(backward[(kFrames - 1 - f) * kChannels + ch], expected, step)
                        << "reversed frame " << f << " ch " << ch;
                    if (f >= 1)
                        EXPECT_NEAR(tail[(f - 1) * kChannels + ch], expected, step) << "offset frame " << f;
                }
        }
    }
}

TEST(StreamBuffer, ToFloatRowsGivesToFloatBuffersValuesOneRowPerChannel)
{
    // Random bytes in every stored format, one to three channels, runs long and short enough for the
    // four-frame steps and their remainders: every row holds exactly the values (bit for bit) that the
    // interleaved conversion gives its channel; a null row is left alone.
    std::srand(3);
    for (int format : {16, -16, 24, -24, 32, -32})
        for (int channels = 1; channels <= 3; ++channels)
            for (float gain : {1.0f, 0.5f, -2.0f})
            {
                SCOPED_TRACE("format " + std::to_string(format) + " channels " + std::to_string(channels) + " gain "
                             + std::to_string(gain));
                // 41 frames is not a multiple of four, so the conversions also run a remainder.
                const int frames = 41;
                PlainSample sample(format, channels);
                StreamBuffer buffer;
                buffer.sample = &sample;
                // Bytes are frames × channels × bytes per sample, for example 41 × 3 × 3 = 369 for
                // 24-bit audio on three channels.
                std::vector<uint8_t> bytes(static_cast<size_t>(frames * channels * std::abs(format) / 8));
                for (uint8_t& b : bytes)
                    b = static_cast<uint8_t>(std::rand());
                ASSERT_TRUE(buffer.allocateData(bytes.size()));
                std::memcpy(buffer.data, bytes.data(), bytes.size());
                buffer.endFrame = frames;
                for (int first : {0, 3})
                    for (int count : {1, 5, frames - first})
                    {
                        std::vector<float> interleaved(static_cast<size_t>(count * channels));
                        buffer.toFloatBuffer(interleaved.data(), first, count, gain, nullptr, nullptr);
                        // Each row has one extra slot preset to 7.0 to catch overruns. Three rows
                        // are always made, whatever the channel count.
                        std::vector<std::vector<float>> rows(3, std::vector<float>(static_cast<size_t>(count) + 1, 7.0f));
                        // With three channels the middle row is null. With fewer channels, the
                        // rows past the last channel go unused.
                        float* pointers[3] = {rows[0].data(), channels == 3 ? nullptr : rows[1].data(), rows[2].data()};
                        CountingServer server;
                        ASSERT_TRUE(buffer.toFloatRows(pointers, first, count, gain, &server));
                        // Rows lock the same bytes as one interleaved pass of the same range.
                        EXPECT_EQ(server.lockedBytes, count * channels * std::abs(format) / 8);
                        for (int c = 0; c < channels; ++c)
                        {
                            if (pointers[c] == nullptr)
                            {
                                EXPECT_EQ(rows[1][0], 7.0f) << "a null row is skipped";
                                continue;
                            }
                            for (int k = 0; k < count; ++k)
                                EXPECT_EQ(std::memcmp(&rows[c][k], &interleaved[k * channels + c], 4), 0)
                                    << "frame " << first + k << " channel " << c;
                            EXPECT_EQ(rows[c][count], 7.0f) << "wrote past the frames asked for";
                        }
                    }
                float row[8] = {};
                float* one[3] = {row, row, row};
                // Starting at frames − 1 and reading two frames runs one frame past endFrame, so
                // the call must return false.
                EXPECT_FALSE(buffer.toFloatRows(one, frames - 1, 2, gain, nullptr)) << "a range past the data";
                EXPECT_FALSE(buffer.toFloatRows(one, -1, 1, gain, nullptr));
            }
    // A compressed sample's buffer is refused even though it holds 64 bytes and endFrame is 16.
    PlainSample compressed(Sample::kCompressed, 1);
    StreamBuffer buffer;
    buffer.sample = &compressed;
    ASSERT_TRUE(buffer.allocateData(64));
    buffer.endFrame = 16;
    float row[4] = {};
    float* one[1] = {row};
    EXPECT_FALSE(buffer.toFloatRows(one, 0, 4, 1.0f, nullptr)) << "the codec's data is not read as frames";
}

TEST(StreamBuffer, ToFloatBufferWritesSilenceForRangesOutsideItsData)
{
    PlainSample sample(16, kChannels);
    StreamBuffer buffer;
    buffer.sample = &sample;
    fill(buffer, encode(16));
    struct Case
    {
        int first, frames;
    };
    // {2, 2} runs past the last frame, {-1, 1} starts before the data, {3, 1} starts at the end,
    // and {0, -4} reads backwards over 4 of the 3 frames. The whole request comes out silent, even
    // the part of {2, 2} that lies inside.
    for (Case c : {Case{2, 2}, Case{-1, 1}, Case{3, 1}, Case{0, -4}})
    {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.frames));
        std::vector<float> out(8 * kChannels, 5.0f);
        buffer.toFloatBuffer(out.data(), c.first, c.frames, 1.0f, nullptr, nullptr);
        for (int i = 0; i < std::abs(c.frames) * kChannels; ++i)
            EXPECT_EQ(out[i], 0.0f) << i;
        EXPECT_EQ(out[std::abs(c.frames) * kChannels], 5.0f) << "wrote past the frames asked for";
    }
    // A buffer with no data writes silence.
    StreamBuffer empty;
    empty.sample = &sample;
    float out[2] = {5.0f, 5.0f};
    empty.toFloatBuffer(out, 0, 1, 1.0f, nullptr, nullptr);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(StreamBuffer, CompressedDataGoesToTheDecoderWithFrameCountAndGain)
{
    PlainSample sample(Sample::kCompressed, kChannels);
    StreamBuffer buffer;
    buffer.sample = &sample;
    uint32_t packed[4] = {};
    // Points the buffer at a stack array and marks it borrowed. dataSize counts bytes.
    buffer.data = packed;
    buffer.borrowed = true;
    buffer.dataSize = sizeof(packed);
    RecordingDecoder decoder;
    std::vector<float> out(4 * kChannels, 0.0f);
    // A backward read of 4 frames from frame 2 reaches the decoder as a positive count of 4, with
    // the gain, the data pointer and 16 / 4 = 4 words.
    buffer.toFloatBuffer(out.data(), 2, -4, 0.25f, nullptr, &decoder);
    ASSERT_EQ(decoder.calls.size(), 1u);
    EXPECT_EQ(decoder.calls[0].channels, kChannels);
    EXPECT_EQ(decoder.calls[0].count, 4);
    EXPECT_EQ(decoder.calls[0].gain, 0.25f);
    EXPECT_EQ(decoder.calls[0].data, packed);
    EXPECT_EQ(decoder.calls[0].wordCount, sizeof(packed) / 4);
    // out[7] is the last value of the 4 stereo frames.
    EXPECT_EQ(out[7], 9.0f);

    // Without a decoder the frames are silent rather than raw codec bytes.
    std::vector<float> silent(4 * kChannels, 5.0f);
    buffer.toFloatBuffer(silent.data(), 0, 4, 1.0f, nullptr, nullptr);
    for (float v : silent)
        EXPECT_EQ(v, 0.0f);
    buffer.freeData(); // borrowed: forgotten, not freed
    EXPECT_EQ(buffer.data, nullptr);
}

TEST(StreamBuffer, AllocateDataKeepsBigEnoughOwnedMemoryAndReplacesBorrowedData)
{
    StreamBuffer buffer;
    ASSERT_TRUE(buffer.allocateData(64));
    void* first = buffer.data;
    // A smaller request keeps the same memory and sets dataSize to the new 32.
    ASSERT_TRUE(buffer.allocateData(32));
    EXPECT_EQ(buffer.data, first);
    EXPECT_EQ(buffer.dataSize, 32u);
    uint8_t shared[8];
    buffer.freeData();
    buffer.data = shared;
    buffer.borrowed = true;
    // Borrowed data is replaced by a new owned allocation, and borrowed is cleared.
    ASSERT_TRUE(buffer.allocateData(8));
    EXPECT_NE(buffer.data, static_cast<void*>(shared));
    EXPECT_FALSE(buffer.borrowed);
    // A size of 0 succeeds and leaves no data.
    ASSERT_TRUE(buffer.allocateData(0));
    EXPECT_EQ(buffer.data, nullptr);
}

// ---- StreamBufferPlayer ----

namespace
{
constexpr int kRegionFirst = 256; // the region holds frames 256 .. 256 + kRegionFrames - 1
constexpr int kRegionFrames = 16;

// The region is filled by the sample's own loader, marked Loaded and installed as the sample's
// only region.
struct PlayerFixture
{
    PlayerFixture() : sample("player", 4096, 1), zone(nullptr)
    {
        region.sample = &sample;
        region.firstFrame = kRegionFirst;
        region.endFrame = kRegionFirst + kRegionFrames;
        sample.loadSampleData(&region);
        region.state = StreamBuffer::Loaded;
        sample.regions = &region;
    }
    // Unhooks the region from the sample before the members are destroyed, because region is
    // destroyed before sample.
    ~PlayerFixture() { sample.regions = nullptr; }
    // The expected float for a frame of channel 0 is its 16-bit value over 32768.
    static float at(int frame) { return MemorySample::valueAt(frame, 0) / 32768.0f; }

    MemorySample sample;
    StreamBuffer region;
    Zone zone;
};
} // namespace

TEST(StreamBufferPlayer, FetchPlaysTheZoneOutOfTheFirstRegionWithLoopAndGuardFrame)
{
    struct Case
    {
        const char* name;
        int start, end, loop, loopStart, loopEnd;
        int from, count;
        // Positions count from the region's first frame, so position p plays frame 256 + p when it
        // lies inside the zone. The last entry is the guard frame written after count frames,
        // which repeats the last frame written: b+4 after the wrapped loop and b+6 after the
        // backward one. A negative count walks down from the position.
        std::vector<int> frames; // absolute sample frames expected, -1 for silence; then the guard
    };
    const int b = kRegionFirst;
    const Case cases[] = {
        {"plain", b + 2, b + 6, 0, 0, 0, 0, 8, {-1, -1, b + 2, b + 3, b + 4, b + 5, -1, -1, -1}},
        {"end beyond region", b + 14, b + 100, 0, 0, 0, 13, 5, {-1, b + 14, b + 15, -1, -1, -1}},
        {"loop wraps", b, b + 16, 1, b + 4, b + 8, 5, 8, {b + 5, b + 6, b + 7, b + 4, b + 5, b + 6, b + 7, b + 4, b + 4}},
        {"loop backwards", b, b + 16, 1, b + 4, b + 8, 5, -4, {b + 5, b + 4, b + 7, b + 6, b + 6}},
        {"backwards into silence", b + 2, b + 6, 0, 0, 0, 3, -3, {b + 3, b + 2, -1, -1}},
        {"loop larger than region", b, b + 16, 1, b + 4, b + 40, 15, 3, {b + 15, -1, -1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerFixture fixture;
        fixture.zone.setInt(Zone::kStart, c.start);
        fixture.zone.setInt(Zone::kEnd, c.end);
        fixture.zone.setInt(Zone::kLoop, c.loop);
        fixture.zone.setInt(Zone::kLoopStart, c.loopStart);
        fixture.zone.setInt(Zone::kLoopEnd, c.loopEnd);
        StreamBufferPlayer player;
        player.init(&fixture.sample, &fixture.zone);
        // init marks the region playing, and release drops the count back to 0.
        EXPECT_EQ(fixture.region.playing.load(), 1);
        std::vector<float> out(c.frames.size(), 7.0f);
        int position = c.from;
        // Returns 1 for a loaded region. Without a loop the position moves by count, even when
        // count is negative, while a loop wraps it, so only the plain cases check it.
        EXPECT_EQ(player.fetch(out.data(), c.count, position), 1);
        if (c.loop == 0)
            EXPECT_EQ(position, c.from + c.count) << "position after the block";
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(out[i], c.frames[i] < 0 ? 0.0f : PlayerFixture::at(c.frames[i])) << "frame " << i;
        player.release();
        EXPECT_EQ(fixture.region.playing.load(), 0);
    }
}

TEST(StreamBufferPlayer, ReadsNothingFromARegionThatIsNotLoaded)
{
    PlayerFixture fixture;
    // A region that has only been requested yields 0 and silence across all 5 slots, the guard
    // included.
    fixture.region.state = StreamBuffer::LoadRequested;
    fixture.zone.setInt(Zone::kEnd, kRegionFirst + kRegionFrames);
    StreamBufferPlayer player;
    player.init(&fixture.sample, &fixture.zone);
    float out[5] = {7, 7, 7, 7, 7};
    int position = 0;
    EXPECT_EQ(player.fetch(out, 4, position), 0);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    // A player set up with no sample also fetches nothing.
    Sample* none = nullptr;
    StreamBufferPlayer empty;
    empty.init(none, &fixture.zone);
    EXPECT_EQ(empty.fetch(out, 4, position), 0);
}

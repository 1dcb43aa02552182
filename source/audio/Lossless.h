#pragma once

#include "audio/LosslessDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The engine's own lossless codec for 16-bit audio of one or two channels, held in memory as 32-bit
// words and decoded by a voice as it plays.
//
// Per block of at most 960 frames: a header word (bits 16-31 frame count, 8-15 predictor, 0-7 width),
// the value and the first difference of each channel before the block (channel 0, channel 1), then the
// fields. Predictors 0, 1, 2 store the values, their first or their second differences of one channel;
// 4, 5, 6 the same for two channels, interleaved frame by frame. A field holds its number + 2^(w-1) in
// w bits, least-significant field first in a word; a word takes as many whole fields as fit in 32 bits
// when w is a power of two and in 30 bits otherwise. A header word of 0 ends the stream.
class Lossless : public LosslessDecoder
{
public:
    static constexpr int kBlockFrames = 960;
    // Shorter sounds are not worth compressing.
    static constexpr int kMinFrames = 4800;
    static constexpr int kMaxChannels = 2;
    static constexpr int kBlockHeaderWords = 5;

    // Compresses frameCount frames of channels interleaved 16-bit samples. Returns the words and their
    // size in bytes (the caller owns them), or nullptr (byteSize 0) when channels is not 1 or 2,
    // frameCount < 4800, or the result would not be at most 90 % of the input. Message thread.
    static std::unique_ptr<uint32_t[]> compress(const short* frames, int channels, int frameCount, int& byteSize);

    Lossless() { init(); }

    // Starts again at the beginning of a stream.
    void init();

    // Decodes the next `frames` frames of the stream into out (interleaved), times gain / 32768. Reads
    // only words[0 .. wordCount - 1]; the end of the stream, a header that makes no sense (width not
    // one of 16, 10, 8, 6, 5, 4, 3, 2; predictor not one of 0, 1, 2, 4, 5, 6; frame count 0 or above
    // 960; a channel count other than `channels`) or words that run out end decoding: the rest, and
    // every later call until init, is silent. With a sample given, the words are first passed through
    // the sample pool's stream server. Render thread; no allocation.
    void expand(float* out, int channels, int frames, float gain, const unsigned* words, size_t wordCount,
                Sample* sample) override;

    // Whether decoding has stopped (end of stream or damaged data).
    bool finished() const { return ended; }

private:
    template <int kKind, int kChannels>
    void decodeFrames(float* out, int frames, float scale, const unsigned* words);
    bool startBlock(int channels, const unsigned* words, size_t wordCount);

    size_t position = 0;     // next word to read
    uint32_t current = 0;    // unread fields of the word being read, lowest first
    int fieldsInWord = 0;    // fields left in current
    int fieldsPerWord = 1;
    int width = 2;
    int kind = 0;            // 0 values, 1 first differences, 2 second differences
    int framesLeft = 0;      // in the current block
    bool ended = false;
    uint32_t value[kMaxChannels] = {};
    uint32_t delta[kMaxChannels] = {};
};

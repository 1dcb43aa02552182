/*
 * Packs 16-bit one- or two-channel audio into blocks of biased fixed-width fields, and unpacks
 * them into floats as a voice plays. compress runs each block through three predictors (values,
 * first differences and second differences) and keeps the one that needs the narrowest field. It
 * also carries each channel's last value and difference into the next block's header, so every
 * block decodes on its own. On the decoding side, startBlock loads a header into the member state,
 * decodeFrames unpacks fields from the current word, and expand alternates between the two. expand
 * stops at the end word, a bad header or a shortage of words, and stays stopped until init runs.
 */
#include "audio/Lossless.h"

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// Largest magnitude m (the larger of the greatest value and -smallest - 1) below which each width is
// not needed: the first row whose limit is below m gives the width.
struct WidthStep
{
    int32_t limit;
    int width;
};
// Rows run from widest to narrowest, and width w holds -2^(w-1) .. 2^(w-1) - 1. So m = 3 (values
// -4 .. 3) passes rows down to {1, 3} and gets width 3, m = 511 gets 10, and m = 512 gets 16.
constexpr WidthStep kWidths[] = {{511, 16}, {127, 10}, {31, 8}, {15, 6}, {7, 5}, {3, 4}, {1, 3}, {-1, 2}};

int widthFor(int32_t largest, int32_t smallest)
{
    // When every value is -1, m = max(-1, 0) = 0, and the last row (limit -1) still gives width 2.
    const int64_t m = std::max<int64_t>(largest, -int64_t(smallest) - 1);
    for (const WidthStep& step : kWidths)
        if (step.limit < m)
            return step.width;
    return 2;
}

bool validWidth(int w)
{
    for (const WidthStep& step : kWidths)
        if (step.width == w)
            return true;
    return false;
}

// A word takes 32 bits of fields for power-of-two widths and 30 bits otherwise (every other width of
// the set divides 30), so no field is split between words.
int fieldsInAWord(int width)
{
    // The power-of-two test is width & (width - 1). Widths 16, 8, 4 and 2 pack 2, 4, 8 and 16
    // fields per word; widths 10, 6, 5 and 3 pack 3, 5, 6 and 10 fields in the low 30 bits.
    return ((width & (width - 1)) == 0 ? 32 : 30) / width;
}

inline uint32_t loadWord(const unsigned* words, size_t i)
{
    uint32_t v;
    // Copying the four bytes reads the word whatever the pointer's alignment.
    std::memcpy(&v, words + i, 4);
    return v;
}

constexpr int kHeaderCountShift = 16;
constexpr int kHeaderPredictorShift = 8;
constexpr int kStereoPredictor = 4; // added to the kind for two channels
} // namespace

std::unique_ptr<uint32_t[]> Lossless::compress(const short* frames, int channels, int frameCount, int& byteSize)
{
    byteSize = 0;
    // Rejects sounds shorter than kMinFrames and channel counts other than 1 or 2, with byteSize
    // left at 0.
    if (frames == nullptr || channels < 1 || channels > kMaxChannels || frameCount < kMinFrames)
        return nullptr;

    std::vector<uint32_t> out;
    // Reserves about half the input's sample count, since a 32-bit word holds two 16-bit samples;
    // the vector can still grow past that.
    out.reserve(size_t(frameCount) * size_t(channels) / 2 + 16);
    // One scratch row per predictor, each holding the block's terms interleaved frame by frame
    // like the input.
    std::vector<int32_t> kinds[3];
    for (auto& k : kinds)
        k.resize(size_t(kBlockFrames) * size_t(channels));
    int32_t previousValue[kMaxChannels] = {};
    int32_t previousDelta[kMaxChannels] = {};

    for (int start = 0; start < frameCount;)
    {
        const int n = std::min(kBlockFrames, frameCount - start);
        const size_t headerAt = out.size();
        // A header placeholder, filled in once the block's predictor and width are chosen. It is
        // followed by the carried value and difference of channels 0 and 1, which stay zero for
        // channel 1 of mono.
        out.push_back(0);
        out.push_back(uint32_t(previousValue[0]));
        out.push_back(uint32_t(previousValue[1]));
        out.push_back(uint32_t(previousDelta[0]));
        out.push_back(uint32_t(previousDelta[1]));

        int32_t largest[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        int32_t smallest[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
        for (int c = 0; c < channels; ++c)
        {
            int32_t value = previousValue[c], delta = previousDelta[c];
            for (int i = 0; i < n; ++i)
            {
                const int32_t x = frames[(size_t(start) + size_t(i)) * size_t(channels) + size_t(c)];
                const int32_t d = x - value;
                // For example, with a carried value of 100 and a difference of 3, x = 105 gives
                // terms 105, 5 and 2.
                const int32_t terms[3] = {x, d, d - delta};
                for (int k = 0; k < 3; ++k)
                {
                    kinds[k][size_t(i) * size_t(channels) + size_t(c)] = terms[k];
                    largest[k] = std::max(largest[k], terms[k]);
                    smallest[k] = std::min(smallest[k], terms[k]);
                }
                value = x;
                delta = d;
            }
            previousValue[c] = value;
            previousDelta[c] = delta;
        }

        int widths[3];
        for (int k = 0; k < 3; ++k)
            widths[k] = widthFor(largest[k], smallest[k]);
        // Second differences win only when strictly narrower than both others, and first
        // differences only when narrower than values; ties fall back to the lower predictor.
        int kind = 0;
        if (widths[2] < widths[0] && widths[2] < widths[1])
            kind = 2;
        else if (widths[1] < widths[0])
            kind = 1;
        const int w = widths[kind];

        out[headerAt] = uint32_t(n) << kHeaderCountShift
                        | uint32_t(kind + (channels == 2 ? kStereoPredictor : 0)) << kHeaderPredictorShift
                        | uint32_t(w);
        const int perWord = fieldsInAWord(w);
        // Adding the bias maps a term in -2^(w-1) .. 2^(w-1) - 1 to 0 .. 2^w - 1, so with w = 3,
        // -4 is stored as 0 and 3 as 7.
        const uint32_t bias = 1u << (w - 1);
        const uint32_t mask = (1u << w) - 1u;
        uint32_t word = 0;
        int used = 0;
        for (size_t i = 0; i < size_t(n) * size_t(channels); ++i)
        {
            word |= ((uint32_t(kinds[kind][i]) + bias) & mask) << (used * w);
            if (++used == perWord)
            {
                out.push_back(word);
                word = 0;
                used = 0;
            }
        }
        // The partly filled last word is written out, so the next block's fields start on a fresh
        // word.
        if (used > 0)
            out.push_back(word);
        start += n;
    }
    // The zero header word that ends the stream.
    out.push_back(0);

    // Worth keeping only at 90 % of the input or less; the end word counts.
    const uint64_t inputWords = uint64_t(frameCount) * uint64_t(channels) / 2;
    if (9 * inputWords < 10 * uint64_t(out.size()) || out.size() > size_t(INT_MAX / 4))
        return nullptr;
    std::unique_ptr<uint32_t[]> result(new (std::nothrow) uint32_t[out.size()]);
    if (!result)
        return nullptr;
    std::copy(out.begin(), out.end(), result.get());
    byteSize = int(out.size() * 4);
    return result;
}

void Lossless::init()
{
    position = 0;
    current = 0;
    fieldsInWord = 0;
    fieldsPerWord = 1;
    width = 2;
    kind = 0;
    framesLeft = 0;
    ended = false;
    value[0] = value[1] = 0;
    delta[0] = delta[1] = 0;
}

bool Lossless::startBlock(int channels, const unsigned* words, size_t wordCount)
{
    // All five header words must be in range before any of them is read.
    if (words == nullptr || position >= wordCount || wordCount - position < size_t(kBlockHeaderWords))
        return false;
    const uint32_t header = loadWord(words, position);
    const int n = int(header >> kHeaderCountShift);
    const int predictor = int((header >> kHeaderPredictorShift) & 0xFFu);
    const int w = int(header & 0xFFu);
    const int streamChannels = predictor >= kStereoPredictor ? 2 : 1;
    // A header of 0 is the end marker. The width must be one compress writes, and the predictor's
    // channel half must match the caller's channel count.
    if (header == 0 || n < 1 || n > kBlockFrames || !validWidth(w) || streamChannels != channels
        || (predictor % kStereoPredictor) > 2 || predictor > kStereoPredictor + 2)
        return false;
    kind = predictor % kStereoPredictor;
    width = w;
    fieldsPerWord = fieldsInAWord(w);
    framesLeft = n;
    value[0] = loadWord(words, position + 1);
    value[1] = loadWord(words, position + 2);
    delta[0] = loadWord(words, position + 3);
    delta[1] = loadWord(words, position + 4);
    position += kBlockHeaderWords;
    // With no fields left in the current word, the first field loads a new word, matching the word
    // boundary compress starts each block on.
    current = 0;
    fieldsInWord = 0;
    return true;
}

// The caller has made sure that every field of these frames lies in the words it was given.
template <int kKind, int kChannels>
void Lossless::decodeFrames(float* __restrict out, int frames, float scale, const unsigned* words)
{
    const int w = width;
    const int perWord = fieldsPerWord;
    const uint32_t mask = (1u << w) - 1u;
    const uint32_t bias = 1u << (w - 1);
    uint32_t word = current;
    int left = fieldsInWord;
    size_t at = position;
    // Works on local copies that are written back after the loop, so the next call resumes
    // mid-word.
    uint32_t v[kMaxChannels] = {value[0], value[1]};
    uint32_t d[kMaxChannels] = {delta[0], delta[1]};
    for (int f = 0; f < frames; ++f)
    {
        for (int c = 0; c < kChannels; ++c)
        {
            if (left == 0)
            {
                word = loadWord(words, at++);
                left = perWord;
            }
            // Unsigned arithmetic wraps: damaged data gives wrong audio, never undefined behaviour.
            const uint32_t field = (word & mask) - bias;
            word >>= w;
            --left;
            if constexpr (kKind == 0)
                v[c] = field;
            else if constexpr (kKind == 1)
                v[c] += field;
            else
            {
                // Second differences rebuild the running difference first and then add it to the
                // value, undoing compress's d - delta.
                d[c] += field;
                v[c] += d[c];
            }
            // The 32-bit value is read as signed before scaling by gain / 32768.
            out[c] = float(int32_t(v[c])) * scale;
        }
        out += kChannels;
    }
    current = word;
    fieldsInWord = left;
    position = at;
    for (int c = 0; c < kChannels; ++c)
    {
        value[c] = v[c];
        delta[c] = d[c];
    }
}

void Lossless::expand(float* out, int channels, int frames, float gain, const unsigned* words, size_t wordCount,
                      Sample* sample)
{
    if (out == nullptr || frames <= 0 || channels < 1)
        return;
    // When the sample's pool has a stream server, the pointer its lock returns replaces words. The
    // byte count passed to it is capped so that it fits an int.
    if (sample != nullptr && sample->pool != nullptr && words != nullptr)
        if (StreamServer* server = sample->pool->getStreamServer())
            words = static_cast<const unsigned*>(
                server->lock(words, int(std::min<size_t>(wordCount, size_t(INT_MAX / 4)) * 4), sample));
    // A null pointer leaves no words, so startBlock fails and decoding ends.
    if (words == nullptr)
        wordCount = 0;

    const float scale = gain * (1.0f / 32768.0f);
    int done = 0;
    while (done < frames && !ended)
    {
        if (framesLeft == 0 && !startBlock(channels, words, wordCount))
        {
            ended = true;
            break;
        }
        int run = std::min(framesLeft, frames - done);
        // Only frames whose fields all lie in the given words are decoded.
        const size_t wordsLeft = wordCount > position ? std::min<size_t>(wordCount - position, size_t(1) << 28) : 0;
        const size_t framesAvailable = (size_t(fieldsInWord) + wordsLeft * size_t(fieldsPerWord)) / size_t(channels);
        const bool shortOfWords = framesAvailable < size_t(run);
        // Decodes only the whole frames that fit, then ends the stream after them.
        if (shortOfWords)
            run = int(framesAvailable);
        float* at = out + size_t(done) * size_t(channels);
        // The index kind * 2 + channels - 1 picks the template instance, and any index above 4
        // takes second differences in stereo.
        switch (kind * 2 + (channels - 1))
        {
        case 0: decodeFrames<0, 1>(at, run, scale, words); break;
        case 1: decodeFrames<0, 2>(at, run, scale, words); break;
        case 2: decodeFrames<1, 1>(at, run, scale, words); break;
        case 3: decodeFrames<1, 2>(at, run, scale, words); break;
        case 4: decodeFrames<2, 1>(at, run, scale, words); break;
        default: decodeFrames<2, 2>(at, run, scale, words); break;
        }
        done += run;
        framesLeft -= run;
        if (shortOfWords)
            ended = true;
    }
    // Frames left undecoded, after the end of the stream or damaged data, are written as silence.
    if (done < frames)
        std::memset(out + size_t(done) * size_t(channels), 0,
                    sizeof(float) * size_t(frames - done) * size_t(channels));
}

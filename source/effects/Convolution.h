#pragma once

#include "effects/ConvolutionCore.h"

#include "audio/FFT.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The convolution of one prepared impulse: a head core of render-block partitions with no added delay
// and a tail core of 2048-sample partitions whose work is spread over the render calls of each period.
// The head covers the first (2 x 2048 / block - 1) blocks of the impulse (4032 samples for 64-sample
// blocks), exactly the delay the spread tail needs. A convolution is built whole off the audio thread
// (setupImpulse allocates and transforms) and handed to the audio thread, which only runs process.
class Convolution
{
public:
    // The impulse's channel layout, in the order of the effect's "Mode" row.
    enum Mode
    {
        None = 0,
        Mono = 1,
        Stereo = 2,
        TrueStereo = 3
    };

    static constexpr int kTailPartition = 2048;

    // Partitions and samples of the head for a render block size.
    static int headPartitions(int blockSize) { return 2 * kTailPartition / blockSize - 1; }
    static int headLength(int blockSize) { return headPartitions(blockSize) * blockSize; }
    // The layout of an impulse with this many channels: one "Mono", two or three "Stereo", four or
    // more "True Stereo" (left to left, left to right, right to left, right to right).
    static Mode modeOf(int channels);

    // What the convolution was made from; the effect compares it with its settings.
    struct Key
    {
        std::string sample;
        int select = 0;
        double decay = 0;
        float sampleRate = 0;
        int blockSize = 0;
        bool operator==(const Key& o) const
        {
            return sample == o.sample && select == o.select && decay == o.decay && sampleRate == o.sampleRate
                   && blockSize == o.blockSize;
        }
    };

    // Builds the convolution of an impulse at the engine rate: `channels` holds one channel for "Mono",
    // two for "Stereo", four for "True Stereo", all of one length. blockSize is the render block (32 or
    // 64). The wet normalisation makes the louder output's impulse energy count as one at 44.1 kHz; a
    // silent impulse gets 0 (silent wet). Off the audio thread.
    void setupImpulse(const std::vector<std::vector<float>>& channels, Mode mode, int blockSize, float sampleRate);

    // One render block of `blockSize` samples (audio thread). in1 is not read in "Mono"; out1 receives
    // a copy of out0 there. headBins and tailBins limit the bandwidth; without mac the cores skip their
    // multiply-accumulate (an effect fading out of its bypass).
    void process(const float* in0, const float* in1, float* out0, float* out1, int headBins, int tailBins, bool mac);
    void clear();
    bool sameShape(const Convolution& other) const;
    // Takes over the running state of a convolution of the same shape (audio thread, no allocation).
    void swapState(Convolution& other);

    bool empty() const { return head.empty(); }
    int getBlockSize() const { return blockSize; }

    Mode mode = None;
    // Impulse length at the engine rate, in samples.
    int length = 0;
    float normalisation = 0.0f;
    // The request this convolution answers; a later request has a larger number.
    uint32_t generation = 0;
    Key key;

private:
    int blockSize = 64;
    ConvolutionCore head, tail;
    std::unique_ptr<FFT> headFft, tailFft;
};

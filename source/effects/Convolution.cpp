/*
 * Convolves one or two input channels with a multi-channel impulse response, split into a head cut
 * into block-sized partitions and a tail cut into kTailPartition partitions. The channel count
 * picks mono, stereo or true-stereo routing, and each impulse channel becomes one input-to-output
 * path. setupImpulse must run before process: it fixes block size, routing and FFTs, loads the
 * partitions and derives a loudness normalisation from the loudest output. swapState exchanges
 * running state only between convolutions of the same shape.
 */
#include "effects/Convolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Loudness reference: at this rate an impulse of unit energy passes the signal at its own level.
constexpr double kReferenceRate = 44100.0;
// Energies below this count as a silent impulse.
constexpr double kSilentEnergy = 1e-20;
} // namespace

// Example: 3 channels give Stereo; 0 or negative give None.
Convolution::Mode Convolution::modeOf(int channels)
{
    if (channels >= 4)
        return TrueStereo;
    if (channels >= 2)
        return Stereo;
    if (channels == 1)
        return Mono;
    return None;
}

void Convolution::setupImpulse(const std::vector<std::vector<float>>& channels, Mode newMode, int newBlockSize, float sampleRate)
{
    // Any block size other than 32 becomes 64, e.g. 48 gives 64.
    blockSize = newBlockSize == 32 ? 32 : 64;
    mode = newMode;
    length = 0;
    normalisation = 0.0f;
    const size_t needed = mode == Mono ? 1 : mode == Stereo ? 2 : mode == TrueStereo ? 4 : 0;
    // Too few impulse channels leave both engines empty with mode None.
    if (needed == 0 || channels.size() < needed)
    {
        mode = None;
        head.init(blockSize, blockSize, 0, nullptr, 0);
        tail.init(kTailPartition, blockSize, 0, nullptr, 0);
        return;
    }
    length = static_cast<int>(channels[0].size());

    ConvolutionCore::Path paths[ConvolutionCore::kMaxPaths];
    int numPaths = 0;
    if (mode == Mono)
    {
        paths[numPaths++] = {0, 0};
    }
    else if (mode == Stereo)
    {
        paths[numPaths++] = {0, 0};
        paths[numPaths++] = {1, 1};
    }
    else
    {
        // Channels 1..4: left to left, left to right, right to left, right to right.
        paths[numPaths++] = {0, 0};
        paths[numPaths++] = {0, 1};
        paths[numPaths++] = {1, 0};
        paths[numPaths++] = {1, 1};
    }

    // The louder output decides the normalisation.
    double energy[ConvolutionCore::kMaxOutputs] = {};
    // Energy is summed per output over every path that feeds it.
    for (int p = 0; p < numPaths; ++p)
        for (float v : channels[static_cast<size_t>(p)])
            energy[paths[p].output] += static_cast<double>(v) * v;
    const double loudest = std::max(energy[0], energy[1]);
    if (loudest > kSilentEnergy && std::isfinite(loudest))
        normalisation = static_cast<float>(std::sqrt(kReferenceRate / sampleRate) / std::sqrt(loudest));

    const int headLen = headLength(blockSize);
    // Example: length 100 with block 64 gives 2 head partitions; an empty impulse still gets one.
    const int headParts = std::clamp((length + blockSize - 1) / blockSize, 1, headPartitions(blockSize));
    // Example: 300 samples beyond headLen with kTailPartition 256 give 2 tail partitions.
    const int tailParts = length > headLen ? (length - headLen + kTailPartition - 1) / kTailPartition : 0;

    headFft = std::make_unique<FFT>(2 * blockSize);
    head.init(blockSize, blockSize, headParts, paths, numPaths);
    for (int p = 0; p < numPaths; ++p)
    {
        const std::vector<float>& h = channels[static_cast<size_t>(p)];
        for (int part = 0; part < headParts; ++part)
        {
            const int from = part * blockSize;
            // The source pointer is clamped to the end, and partitions past the impulse receive
            // zero samples.
            head.setPartition(p, part, h.data() + std::min(from, length), std::max(0, std::min(blockSize, length - from)),
                              *headFft);
        }
    }
    if (tailParts > 0)
    {
        tailFft = std::make_unique<FFT>(2 * kTailPartition);
        tail.init(kTailPartition, blockSize, tailParts, paths, numPaths);
        for (int p = 0; p < numPaths; ++p)
        {
            const std::vector<float>& h = channels[static_cast<size_t>(p)];
            for (int part = 0; part < tailParts; ++part)
            {
                const int from = headLen + part * kTailPartition;
                // The last tail partition takes only the samples that remain.
                tail.setPartition(p, part, h.data() + from, std::min(kTailPartition, length - from), *tailFft);
            }
        }
    }
    else
    {
        tailFft.reset();
        tail.init(kTailPartition, blockSize, 0, nullptr, 0);
    }
    // Running state is cleared so the new impulse starts from silence.
    head.clear();
    tail.clear();
}

void Convolution::process(const float* in0, const float* in1, float* out0, float* out1, int headBins, int tailBins,
                          bool mac)
{
    // Mono feeds the left input into both input slots.
    const float* in[2] = {in0, mode == Mono ? in0 : in1};
    float* out[2] = {out0, out1};
    if (empty())
    {
        std::memset(out0, 0, sizeof(float) * static_cast<size_t>(blockSize));
        std::memset(out1, 0, sizeof(float) * static_cast<size_t>(blockSize));
        return;
    }
    head.process(in, out, headBins, mac, *headFft);
    if (!tail.empty())
        tail.processSplit(in, out, tailBins, mac, *tailFft);
    if (mode == Mono)
        std::memcpy(out1, out0, sizeof(float) * static_cast<size_t>(blockSize));
}

void Convolution::clear()
{
    head.clear();
    tail.clear();
}

bool Convolution::sameShape(const Convolution& other) const
{
    return mode == other.mode && blockSize == other.blockSize && head.sameShape(other.head)
           && tail.sameShape(other.tail);
}

void Convolution::swapState(Convolution& other)
{
    // Convolutions of different shape are left unchanged.
    if (!sameShape(other))
        return;
    head.swapState(other.head);
    tail.swapState(other.tail);
}

/*
 * Runs a uniformly partitioned overlap-add convolution from up to two inputs to up to two outputs.
 * init sizes every buffer once and setPartition fills the impulse spectra, both off the audio
 * thread. After that, process handles a whole period per render call, while processSplit gathers
 * input over the calls of a period and spreads that period's transform and multiply-accumulate
 * work over them. Both paths share the same input-history ring, sums and overlap in `state`. That
 * is why swapState can hand the running state of one impulse to another core of the same shape.
 */
#include "effects/ConvolutionCore.h"

#include "audio/FFT.h"

#include <algorithm>
#include <cstring>
#include <utility>

void ConvolutionCore::init(int partitionSize, int blockSize, int numParts, const Path* pathList, int pathCount)
{
    // Bad arguments are clamped rather than rejected: the partition is at least 1, the block lies
    // between 1 and the partition, and there are at most kMaxPaths paths.
    partition = std::max(partitionSize, 1);
    block = std::clamp(blockSize, 1, partition);
    fftSize = 2 * partition;
    split = FFT::splitSizeFor(fftSize);
    parts = std::max(numParts, 0);
    // With a 2048-sample partition and 64-sample blocks this gives 32 render calls per period; for
    // the head, block == partition gives 1.
    calls = partition / block;
    numPaths = std::clamp(pathCount, 0, kMaxPaths);
    numInputs = 0;
    numOutputs = 0;
    for (int p = 0; p < numPaths; ++p)
    {
        paths[p] = pathList[p];
        paths[p].input = std::clamp(paths[p].input, 0, kMaxInputs - 1);
        paths[p].output = std::clamp(paths[p].output, 0, kMaxOutputs - 1);
        // The input and output counts follow the highest index any path uses, so paths {0→0, 0→1}
        // give one input and two outputs.
        numInputs = std::max(numInputs, paths[p].input + 1);
        numOutputs = std::max(numOutputs, paths[p].output + 1);
    }
    const size_t bins = static_cast<size_t>(split);
    // Even a core with no parts keeps one history slot, so forward and the ring arithmetic never
    // index an empty buffer.
    const size_t slots = static_cast<size_t>(std::max(parts, 1));
    impulseRe.assign(static_cast<size_t>(numPaths) * static_cast<size_t>(parts) * bins, 0.0f);
    impulseIm.assign(impulseRe.size(), 0.0f);
    state.historyRe.assign(static_cast<size_t>(numInputs) * slots * bins, 0.0f);
    state.historyIm.assign(state.historyRe.size(), 0.0f);
    state.sumRe.assign(static_cast<size_t>(numOutputs) * bins, 0.0f);
    state.sumIm.assign(state.sumRe.size(), 0.0f);
    state.overlap.assign(static_cast<size_t>(numOutputs) * static_cast<size_t>(partition), 0.0f);
    state.segment.assign(state.overlap.size(), 0.0f);
    state.collected.assign(static_cast<size_t>(numInputs) * static_cast<size_t>(partition), 0.0f);
    state.work.assign(static_cast<size_t>(fftSize), 0.0f);
    state.newest = 0;
    state.call = 0;
}

void ConvolutionCore::setPartition(int path, int part, const float* samples, int count, const FFT& fft)
{
    // Calls that are out of range, or that pass an FFT of the wrong size, are ignored and leave
    // the partition as it was.
    if (path < 0 || path >= numPaths || part < 0 || part >= parts || fft.size() != fftSize)
        return;
    // The whole transform buffer is cleared so that the second half, and any samples past `count`,
    // are zero. This zero padding keeps the linear convolution from wrapping around.
    std::fill(state.work.begin(), state.work.end(), 0.0f);
    if (samples != nullptr && count > 0)
        std::memcpy(state.work.data(), samples, sizeof(float) * static_cast<size_t>(std::min(count, partition)));
    const size_t at = (static_cast<size_t>(path) * static_cast<size_t>(parts) + static_cast<size_t>(part)) *
                      static_cast<size_t>(split);
    fft.realForwardSplit(state.work.data(), impulseRe.data() + at, impulseIm.data() + at);
}

void ConvolutionCore::clear()
{
    for (auto* v : {&state.historyRe, &state.historyIm, &state.sumRe, &state.sumIm, &state.overlap, &state.segment,
                    &state.collected, &state.work})
        std::fill(v->begin(), v->end(), 0.0f);
    state.newest = 0;
    state.call = 0;
}

bool ConvolutionCore::sameShape(const ConvolutionCore& other) const
{
    if (partition != other.partition || block != other.block || parts != other.parts || numPaths != other.numPaths
        || numInputs != other.numInputs || numOutputs != other.numOutputs)
        return false;
    for (int p = 0; p < numPaths; ++p)
        if (paths[p].input != other.paths[p].input || paths[p].output != other.paths[p].output)
            return false;
    return true;
}

void ConvolutionCore::swapState(ConvolutionCore& other)
{
    if (!sameShape(other))
        return;
    std::swap(state, other.state);
}

void ConvolutionCore::forward(int input, const float* samples, const FFT& fft)
{
    float* work = state.work.data();
    std::memcpy(work, samples, sizeof(float) * static_cast<size_t>(partition));
    std::memset(work + partition, 0, sizeof(float) * static_cast<size_t>(partition));
    // Writes into the newest ring slot; the caller must advance `newest` first.
    const size_t at = (static_cast<size_t>(input) * static_cast<size_t>(std::max(parts, 1)) +
                       static_cast<size_t>(state.newest)) * static_cast<size_t>(split);
    fft.realForwardSplit(work, state.historyRe.data() + at, state.historyIm.data() + at);
}

void ConvolutionCore::multiplyAccumulate(int from, int to, int count)
{
    const int slots = std::max(parts, 1);
    for (int unit = from; unit < to; ++unit)
    {
        // Units number the (path, part) pairs path by path: with 8 parts, unit 11 is path 1, part
        // 3.
        const int p = unit / parts;
        const int part = unit - p * parts;
        const Path& path = paths[p];
        // Part k pairs with the input spectrum from k periods ago. For example, with newest = 1,
        // part = 3 and 8 slots, the slot is -2 + 8 = 6.
        int slot = state.newest - part;
        if (slot < 0)
            slot += slots;
        const size_t h = (static_cast<size_t>(p) * static_cast<size_t>(parts) + static_cast<size_t>(part)) *
                         static_cast<size_t>(split);
        const size_t x = (static_cast<size_t>(path.input) * static_cast<size_t>(slots) + static_cast<size_t>(slot)) *
                         static_cast<size_t>(split);
        const size_t y = static_cast<size_t>(path.output) * static_cast<size_t>(split);
        FFT::splitMultiplyAccumulate(state.sumRe.data() + y, state.sumIm.data() + y, state.historyRe.data() + x,
                                     state.historyIm.data() + x, impulseRe.data() + h, impulseIm.data() + h, count);
    }
}

void ConvolutionCore::inverse(int output, float* result, const FFT& fft)
{
    const size_t y = static_cast<size_t>(output) * static_cast<size_t>(split);
    fft.realInverseSplit(state.sumRe.data() + y, state.sumIm.data() + y, state.work.data());
    float* overlap = state.overlap.data() + static_cast<size_t>(output) * static_cast<size_t>(partition);
    const float* work = state.work.data();
    // Overlap-add: the first half of the inverse adds to the tail kept from the last period, and
    // the second half becomes the next tail.
    for (int k = 0; k < partition; ++k)
    {
        result[k] = work[k] + overlap[k];
        overlap[k] = work[partition + k];
    }
}

void ConvolutionCore::process(const float* const* in, float* const* out, int bins, bool mac, const FFT& fft)
{
    if (empty())
        return;
    // The bin count is rounded up to a multiple of 4 and held within 4..split; 10 bins become 12,
    // and 0 becomes 4.
    const int count = std::clamp((bins + 3) & ~3, 4, split);
    // Advancing `newest` overwrites the oldest spectrum, which is `parts` periods old and no
    // longer paired with any partition.
    state.newest = (state.newest + 1) % std::max(parts, 1);
    // Inputs are transformed even without mac, so the history is current when the
    // multiply-accumulate resumes.
    for (int i = 0; i < numInputs; ++i)
        forward(i, in[i], fft);
    for (int o = 0; o < numOutputs; ++o)
    {
        if (!mac)
        {
            // Only what the last period left behind sounds on.
            float* overlap = state.overlap.data() + static_cast<size_t>(o) * static_cast<size_t>(partition);
            std::memcpy(out[o], overlap, sizeof(float) * static_cast<size_t>(partition));
            // The tail is cleared after its one output, so a bypass that lasts longer than a
            // period outputs silence afterwards.
            std::memset(overlap, 0, sizeof(float) * static_cast<size_t>(partition));
            continue;
        }
        const size_t y = static_cast<size_t>(o) * static_cast<size_t>(split);
        std::memset(state.sumRe.data() + y, 0, sizeof(float) * static_cast<size_t>(split));
        std::memset(state.sumIm.data() + y, 0, sizeof(float) * static_cast<size_t>(split));
    }
    if (!mac)
        return;
    // The sums were cleared above for every output, so this pass starts from zero and covers every
    // unit in one call.
    multiplyAccumulate(0, numPaths * parts, count);
    for (int o = 0; o < numOutputs; ++o)
        inverse(o, out[o], fft);
}

void ConvolutionCore::processSplit(const float* const* in, float* const* out, int bins, bool mac, const FFT& fft)
{
    if (empty())
        return;
    const int count = std::clamp((bins + 3) & ~3, 4, split);
    // Call 0 starts a period; the last call (calls - 1) finishes it with the inverse transforms.
    const int call = state.call;
    if (call == 0)
    {
        // The block gathered over the last period becomes the newest input spectrum.
        state.newest = (state.newest + 1) % std::max(parts, 1);
        // At call 0, `collected` holds the blocks from the previous period's calls. They are
        // transformed before the copy below overwrites the first block.
        for (int i = 0; i < numInputs; ++i)
            forward(i, state.collected.data() + static_cast<size_t>(i) * static_cast<size_t>(partition), fft);
        std::fill(state.sumRe.begin(), state.sumRe.end(), 0.0f);
        std::fill(state.sumIm.begin(), state.sumIm.end(), 0.0f);
    }
    if (mac)
    {
        const int units = numPaths * parts;
        // The shares telescope from 0 to `units`, so each unit runs exactly once per period. With
        // 16 units and 32 calls, every second call runs one unit.
        multiplyAccumulate(call * units / calls, (call + 1) * units / calls, count);
    }
    if (call == calls - 1)
    {
        for (int o = 0; o < numOutputs; ++o)
        {
            float* segment = state.segment.data() + static_cast<size_t>(o) * static_cast<size_t>(partition);
            if (mac)
            {
                // The result goes to `segment`, not to `out`, because it is played out over the
                // next `calls` render calls.
                inverse(o, segment, fft);
            }
            else
            {
                float* overlap = state.overlap.data() + static_cast<size_t>(o) * static_cast<size_t>(partition);
                std::memcpy(segment, overlap, sizeof(float) * static_cast<size_t>(partition));
                std::memset(overlap, 0, sizeof(float) * static_cast<size_t>(partition));
            }
        }
    }
    // Each call stores its block at position call × block, so after `calls` calls the partition is
    // full for the next call 0.
    for (int i = 0; i < numInputs; ++i)
        std::memcpy(state.collected.data() + static_cast<size_t>(i) * static_cast<size_t>(partition) +
                        static_cast<size_t>(call) * static_cast<size_t>(block),
                    in[i], sizeof(float) * static_cast<size_t>(block));
    // The segment made at the end of a period starts with that period's last call.
    const int offset = ((call + 1) % calls) * block;
    for (int o = 0; o < numOutputs; ++o)
    {
        const float* segment = state.segment.data() + static_cast<size_t>(o) * static_cast<size_t>(partition) +
                               static_cast<size_t>(offset);
        for (int k = 0; k < block; ++k)
            out[o][k] += segment[k];
    }
    // `call` wraps after calls - 1. With calls == 1 every call is both first and last, which makes
    // a whole period run in one call.
    state.call = (call + 1) % calls;
}

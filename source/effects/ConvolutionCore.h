#pragma once

#include <vector>

class FFT;

// Uniformly partitioned overlap-add convolution of up to two inputs into up to two outputs through a set
// of paths, each path one impulse (cut into partitions) from one input to one output. Per partition
// period the newest input block is zero-padded to twice its length and transformed, every impulse
// spectrum is multiplied with the input spectrum of the matching age and the sums are transformed back;
// the second half of each result overlaps the next period.
//
// A core either runs a whole period in one render call (the head: block == partition, no added delay)
// or spreads one period's work evenly over the partition / block render calls of a period (the tail:
// the forward transforms, equal shares of the multiply-accumulate, the inverse transforms), so that no
// call carries it all; its output then starts (partition / block - 1) blocks late, which the head covers.
//
// Spectra are held in the FFT helper's split layout. init and setPartition run off the audio thread and
// allocate; processing allocates nothing.
class ConvolutionCore
{
public:
    static constexpr int kMaxInputs = 2;
    static constexpr int kMaxOutputs = 2;
    static constexpr int kMaxPaths = 4;

    struct Path
    {
        int input;
        int output;
    };

    // partition: samples per partition (the transforms are twice that); block: samples per render call,
    // a divisor of partition; parts: partitions of each path's impulse.
    void init(int partition, int block, int parts, const Path* paths, int numPaths);
    // Transforms `count` impulse samples (at most one partition; zero-padded) into partition `part` of
    // `path`. fft must be of twice the partition size.
    void setPartition(int path, int part, const float* samples, int count, const FFT& fft);

    // A whole period per call (block == partition): in[i] holds the block's samples of input i; out[o]
    // receives the block's samples of output o. bins: the spectrum bins that take part (the bandwidth);
    // without mac the multiply-accumulate is skipped and only what the last period left is output.
    void process(const float* const* in, float* const* out, int bins, bool mac, const FFT& fft);
    // One render call of a spread period: in[i] holds `block` samples of input i; out[o] has this call's
    // output added.
    void processSplit(const float* const* in, float* const* out, int bins, bool mac, const FFT& fft);

    // Forgets every input and output held (the impulse stays).
    void clear();
    // Same partitions, paths and sizes: the two can trade their running state.
    bool sameShape(const ConvolutionCore& other) const;
    // Trades the running state (input history, sums, overlap, position in the period) with a core of the
    // same shape, so that a new impulse continues where the old one was. No allocation.
    void swapState(ConvolutionCore& other);

    bool empty() const { return parts == 0 || numPaths == 0; }

private:
    void forward(int input, const float* samples, const FFT& fft);
    void multiplyAccumulate(int unitsFrom, int unitsTo, int count);
    void inverse(int output, float* result, const FFT& fft);

    int partition = 0;
    int block = 0;
    int fftSize = 0;
    int split = 0;
    int parts = 0;
    int calls = 1; // render calls per period
    int numInputs = 0;
    int numOutputs = 0;
    int numPaths = 0;
    Path paths[kMaxPaths] = {};

    // Impulse spectra, [path][part][bin].
    std::vector<float> impulseRe, impulseIm;

    struct State
    {
        std::vector<float> historyRe, historyIm; // [input][slot][bin], a ring of `parts` spectra
        std::vector<float> sumRe, sumIm;         // [output][bin]
        std::vector<float> overlap;              // [output][partition]
        std::vector<float> segment;              // [output][partition], the spread core's current output
        std::vector<float> collected;            // [input][partition], the spread core's growing input block
        std::vector<float> work;                 // one transform
        int newest = 0;                          // slot of the newest input spectrum
        int call = 0;                            // render call within the period
    };
    State state;
};

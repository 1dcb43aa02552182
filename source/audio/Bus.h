#pragma once

#include <cstdint>
#include <memory>

// A multi-channel block of 32-bit float audio, non-interleaved, with an active-channel mask: a
// clear bit means the channel is silent and holds zeros. Writers set the bits they fill; consumers
// clear the channels they used and the mask.
class Bus
{
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kBlockSamples = 64;

    // A bus that owns numChannels channels of `samples` floats each (16-byte aligned).
    Bus(int numChannels, int samples);
    // A bus over caller-owned channel buffers (the host's outputs); every channel starts active.
    Bus(float** channels, int numChannels);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    int numChannels = 0;
    uint32_t activeMask = 0;
    float* channels[kMaxChannels] = {};

    int capacity() const { return samples; }
    bool ownsMemory() const { return memory != nullptr; }

    // Zeroes n samples of every active channel and clears the mask.
    void clear(int n);
    // True when no active channel has a sample above the threshold in magnitude.
    bool isSilent(int n, float threshold) const;
    float peakLevel(int n) const;
    // Adds (or copies into inactive channels) every active channel of this bus into dst at offset,
    // with a gain that moves 1/640 of the remaining difference per sample and snaps within 0.001.
    void mix(Bus* dst, int offset, int n, float& gain, float target) const;
    // The gain rule of mix for a block of n samples: returns the gain of its first sample and sets the
    // per-sample step; gain moves on to where the block ends.
    static float glideGain(float& gain, float target, int n, float& step);

private:
    int samples = 0;
    std::unique_ptr<float[]> memory;
};

// Plain vector helpers used by busses and effects. A zero step with gain 1 or 0 is a plain copy or
// clear.
namespace VectorMath
{
void copy(float* dst, const float* src, int n, float gain, float step);
void mix(float* dst, const float* src, int n, float gain, float step);
void clear(float* dst, int n);
float peakLevel(const float* src, int n);
} // namespace VectorMath

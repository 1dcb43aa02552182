#pragma once

#include "audio/SincInterpolation.h"

// Sample interpolation: the kernels that turn a voice's decoded frames into output samples at a given
// rate, one per group "Quality".

// The decoded frames a voice reads: one frame carried over from the previous slice, followed by the
// current slice, interleaved with a stride of `channels` floats.
struct DecodeBuffer
{
    static constexpr int kFloats = 128;

    alignas(16) float frames[kFloats] = {};
    int readIndex = 0;   // float index of the frame "at" the current position
    int readEnd = -999;  // number of valid floats; -999 before the first slice
    int channels = 1;    // stride
    int renderChannels = 1; // channels rendered, min(channels, 8)
    float phase = 0;     // 0 <= phase < 1 between the current frame and the next
};

// Refills a decode buffer: the last frame moves to index 0, a new slice follows it, readIndex
// restarts at 0. False when the source has ended.
class SliceSource
{
public:
    virtual bool nextBufferSlice() = 0;
    // Once the decode buffer is used up, the frames after it may come straight from the source instead
    // of slice by slice: up to `count` frames, channel c of frame k into rows[c][k] (with null rows the
    // frames are passed over unread). The decode buffer then holds the last of them alone, taken in
    // (readIndex 0, readEnd one frame), as after a slice read to its end. Returns how many frames came
    // this way; 0 means the slices must serve them. Only for frames that a slice would give as they are.
    virtual int directFrames(float* const* /*rows*/, int /*count*/) { return 0; }

protected:
    ~SliceSource() = default;
};

enum Quality : int
{
    QualityEco = 0,
    QualityMid = 1,
    QualityHigh = 2,
    QualityLagrange = 3,
    QualityHermite = 4,
    QualitySinc8 = 5,
    QualityVintage = 6
};

struct QualitySettings
{
    float decodeGain;   // applied while decoding
    float hfCorrection; // one-pole high-frequency lift k, 0 for none
};

// Decode gain and high-frequency correction of each quality (index = Quality).
extern const QualitySettings kQualitySettings[7];

// Per-voice interpolation state and the kernels. Every kernel writes the first renderChannels channels
// of out and returns how many output samples it produced (fewer than asked when the source ended).
// Everything here runs on the audio thread (the voice's note-on and render): no allocation, no locks.
class Interpolator
{
public:
    static constexpr int kMaxChannels = SincInterpolation::kMaxChannels;
    // Steps above this many source frames per output sample are limited to it, so that a broken rate
    // cannot make one call walk through an endless (looping) source.
    static constexpr float kMaxStep = 1024.0f;
    // At or above this step "Sinc 8" band-limits to the output rate.
    static constexpr float kBandLimitStep = 1.001f;

    // Note-on preparation after the first slice was decoded; hasBuffer tells whether the voice reads
    // from a buffer. May move d.readIndex.
    void prepare(int quality, DecodeBuffer& d, bool hasBuffer);
    // Renders n output samples at `rate` source frames per output sample with the quality's kernel.
    // "High" renders 2n samples into out and decimates them to n, so out must hold 2n samples per channel;
    // it zero-fills the double-rate samples the source could not deliver before decimating and returns
    // how many of the n decimated samples hold produced data. A buffer whose positions lie outside its
    // array or off frame boundaries produces nothing; steps are limited to 0 .. kMaxStep (NaN gives 0).
    int render(int quality, DecodeBuffer& d, SliceSource& source, float** out, int n, float rate);

    int renderLinear(DecodeBuffer& d, SliceSource& source, float** out, int n, float step);
    int renderDoubleLinear(DecodeBuffer& d, SliceSource& source, float** out, int n, float step);
    int renderLagrange(DecodeBuffer& d, SliceSource& source, float** out, int n, float step);
    int renderHermite(DecodeBuffer& d, SliceSource& source, float** out, int n, float step);
    int renderSinc(DecodeBuffer& d, SliceSource& source, float** out, int n, float step);
    int renderZeroOrderHold(DecodeBuffer& d, SliceSource& source, float** out, int n, float step);
    // Decimates 2n samples of each channel in place to n.
    void downsample(float** channels, int channelCount, int n);

    // Implementation state (histories, decimator, hold, band-limiting position): plain data, so the
    // voice holds it without allocating.
    SincInterpolation sinc;
    bool bandLimiting = false;  // "Sinc 8" has primed its accumulators for the band-limiting path
    float bandLimitPos = 0.0f;  // position of the newest frame relative to the next output
    float decimatorA[kMaxChannels] = {}; // "High": first-order allpass states of the two branches
    float decimatorB[kMaxChannels] = {};
    float holdValue[kMaxChannels] = {};  // "Vintage": held value H, current output C, next output N
    float holdCurrent[kMaxChannels] = {};
    float holdNext[kMaxChannels] = {};
};

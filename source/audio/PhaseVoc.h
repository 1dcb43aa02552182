#pragma once

#include "audio/FFT.h"

#include <cstdint>

// Where a time-stretcher pulls its source frames from: the voice, reading its sample. Fills `count`
// interleaved frames; when the source ends the rest is zeroed and `count` becomes the number of frames
// actually delivered. Audio thread.
class PhaseVocInput
{
public:
    virtual void phaseVocInput(float* frames, int& count) = 0;

protected:
    ~PhaseVocInput() = default;
};

// The tables all phase vocoders of one voice pool share: the FFT and the windows. Made with the pool
// (message thread); the voices of one pool render on one thread, so one FFT object serves them all.
struct PhaseVocShared
{
    static constexpr int kSize = 2048;
    static constexpr int kHop = 512;
    static constexpr int kOverlap = kSize / kHop;

    PhaseVocShared();

    FFT fft{kSize};
    // Analysis and synthesis window w(i) = 0.408 (1 - cos(i pi / 1024)), i = 1 .. 2048: a Hann window
    // scaled so that four overlapped analysis x synthesis products sum to 1.
    float window[kSize];
    // The first three output hops get fewer than four overlapped products: their running sums, by
    // which those hops are divided so that a note starts at full level from its first sample.
    float startSums[kOverlap - 1][kHop];
};

// A phase vocoder (FFT 2048, hop 512, overlap 4) that plays its input at `speed` analysis hops per
// synthesis hop without changing its pitch. Stereo input is analysed as mid and side, the side's phase
// kept relative to the mid's. Transients (spectral flux jumps and bins whose magnitude jumps) reset the
// synthesis phases, which keeps drum attacks sharp. The large per-bin arrays live in the voice's
// scratch memory (place), the rest here: the object itself is plain data inside a filter state.
//
// Audio thread, except place (any thread, before use). Nothing allocates.
class PhaseVoc
{
public:
    static constexpr int kSize = PhaseVocShared::kSize;
    static constexpr int kHop = PhaseVocShared::kHop;
    static constexpr int kBins = kSize / 2 + 1;
    static constexpr int kBinStride = 1028; // kBins rounded up to a multiple of four floats
    // Seven per-bin arrays, the overlap-add ring and the input ring (two channels each), one FFT buffer.
    static constexpr int kScratchFloats = 7 * kBinStride + 2 * kSize + 2 * kSize + kSize;
    static constexpr int kScratchBytes = kScratchFloats * 4;
    // Failed analyses (the input has ended) after which the stretcher reports its end.
    static constexpr int kEndedHops = 8;
    static constexpr float kSilence = 0.000001f;

    // Lays the arrays out in `memory` (at least kScratchBytes, 4-byte aligned). False when it cannot.
    bool place(void* memory, int bytes, const PhaseVocShared* shared);

    // Reads the first 2048 input frames (zero-filled past the end) and analyses them.
    void init(PhaseVocInput* input, int channels);
    // The next 512 output frames (interleaved by the channel count), or nullptr at the end.
    const float* render(int& frames);
    const float* renderStereo(int& frames);
    // Analyses the next input hop (first: the whole first frame is already in the ring). False when the
    // input has ended (the hop is analysed as silence).
    bool nextSpec(bool first);
    bool nextSpecStereo(bool first);
    // The note has ended: with the freeze enabled and at least two hops made, the stretcher keeps
    // resynthesising its last spectrum, decaying.
    void startFreeze();

    // Settings, written by the time-stretch filter every render call.
    float speed = 1.0f;
    float threshold = 6.7f;      // a bin whose magnitude grows by more than this x its last resets its phase
    float formantFactor = 1.0f;  // the spectral envelope at bin i is taken from bin i x this
    bool freezeEnabled = false;
    float decay = 1.0f;          // normalized "End Decay" with its modulation
    float damping = 1.0f;        // normalized "End Damping" with its modulation

    bool finished() const { return done; }
    int hopsMade() const { return synthesized; }

private:
    const float* synthesize(int& frames);
    bool analyse(bool first);
    void readHop(float* ring0, float* ring1, int at, int count, bool& delivered);
    void formantShift(float* magnitude, float* second, float factor);
    void decayFrozen();

    const PhaseVocShared* shared = nullptr;
    PhaseVocInput* input = nullptr;
    int channels = 1;
    // Per-bin arrays.
    float* magPrev = nullptr;
    float* mag = nullptr;
    float* phase = nullptr;
    float* advance = nullptr;
    float* synthPhase = nullptr;
    float* sideMag = nullptr;
    float* sidePhase = nullptr; // relative to the mid's phase
    float* ola = nullptr;       // 4 x 512 frames, interleaved by channel
    float* ring[2] = {};        // the last 2048 input frames, mid and side
    float* work = nullptr;      // one FFT frame

    int ringStart = 0;     // the oldest frame of the input rings
    double position = 0;   // fraction of an analysis hop carried between synthesis hops
    int synthesized = 0;   // synthesis hops made
    int endedHops = 0;
    float fluxAverage = 0;
    bool transient = false;
    bool freshAnalysis = false;
    bool frozen = false;
    bool done = false;
};

// The phase of (x, y) with a fast polynomial arctangent (error about 0.005 rad); 0 for (0, 0).
float fastPhase(float x, float y);

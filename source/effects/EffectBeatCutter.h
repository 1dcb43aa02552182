#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

// Tempo-locked slicer. It cuts the bus into grid steps that follow the song position and, step by step
// and at random within the actions the beat mask allows, gates, filters, repeats, reverses or repitches
// them, crossfading between slices. "Beat Mask" holds eight decimal digits, one action mask per group
// of "Grid Per Beat" steps.
class EffectBeatCutter : public Effect
{
public:
    static constexpr int kGrid = 3;
    static constexpr int kSwing = 4;
    static constexpr int kGridPerBeat = 5;
    static constexpr int kBeatMask = 6;
    static constexpr int kCanGate = 7;
    static constexpr int kGateLength = 8;
    static constexpr int kGateDepth = 9;
    static constexpr int kGateFilter = 10;
    static constexpr int kFilterRandom = 11;
    static constexpr int kCanRepeat = 12;
    static constexpr int kCanReverse = 13;
    static constexpr int kReverseOffset = 14;
    static constexpr int kCanRepitch = 15;
    static constexpr int kSmooth = 16;
    static constexpr int kMix = 17;

    // Bits of a beat-mask digit.
    static constexpr int kAllowGate = 1;
    static constexpr int kAllowRepeat = 2;
    static constexpr int kAllowReverse = 4; // reversing and repitching

    // Below this tempo the cutter passes audio, as with a stopped transport: the history holds
    // kReachBeats beats at this tempo, which covers a repeated step of the "2" grid played backwards
    // from a beat further back (7 beats).
    static constexpr double kSlowestTempo = 40.0;
    static constexpr double kReachBeats = 8.0;
    static constexpr double kTailSeconds = 3.0;
    static constexpr uint32_t kSeed = 0x5EED1234u;

    explicit EffectBeatCutter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Step length of a "Grid" value in beats: 2, 4/3, 1, 2/3, 1/2, 1/3, 1/4, 1/6, 1/8.
    static double stepBeats(int grid);
    // The action mask (0..7) of group j (0..7) of a "Beat Mask" value.
    static int maskDigit(int mask, int group);
    // Frames the history holds at a sample rate.
    static int historyFrames(double sampleRate);

    // What the slice being played does (for tests and displays).
    bool stepIsGated() const { return gated; }
    int currentStepNumber() const { return static_cast<int>(step); }

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    // One way of reading the history: where, how fast, through which gate and filter.
    struct Slice
    {
        // Interleaved samples behind the newest left sample at the moment of reading; a slice made
        // between samples starts two short, because the next frame written moves it back by two.
        int distance = -2;
        int step = 2;     // interleaved samples per output sample: 2 forward, 4 double, 1 half, -2 reverse
        float gate = 1.0f;
        float depth = 0.0f;
        float coefficient = 1.0f;
        bool filtered = false;
        bool highPass = false;
        float s1[2] = {0.0f, 0.0f};
        float s2[2] = {0.0f, 0.0f};
    };

    void design();
    // Chooses what the step about to begin (zero-based number z) does; `upcoming` is its length in
    // samples.
    void nextSlice(int64_t z, double upcoming, double samplesPerBeat);
    // Closes the gate of the current step.
    void closeGate();
    // Starts a crossfade from the current slice to `next`.
    void crossfadeTo(const Slice& next);
    void setFadeRate();
    void renderSlice(Slice& s, float& left, float& right);
    // The deepest the slice reads while it lives `samples` samples.
    int deepest(const Slice& s, double samples) const;

    // Derived rows.
    double q = 0.25;
    double swing = 0.5;
    int gridPerBeat = 4;
    int beatMask = 77777777;
    double canGate = 1, gateLength = 0.7, gateDepth = 1, gateFilter = 0.5, filterRandom = 0;
    double canRepeat = 0.25, canReverse = 0, reverseOffset = 0.1, canRepitch = 0;
    int fadeSamples = 1;
    float mixTarget = 1.0f;

    std::vector<float> history; // interleaved stereo
    int size = 0;               // interleaved samples
    int writePos = 0;           // newest left sample
    uint64_t framesWritten = 0;

    Slice current;
    Slice previous;
    bool fading = false;
    float fade = 0.0f;
    float fadeStep = 1.0f;
    bool passing = true; // the transport gives no grid: the slice plays live and nothing is decided

    // Grid position.
    int64_t step = 1;     // one-based number of the current step since the bar start
    double samplesLeft = 0;
    double stepSamples = 0;
    int64_t decidedFor = std::numeric_limits<int64_t>::min();
    bool gated = false;
    bool gateClosed = false;
    uint64_t lastStartFrame = 0;
    bool haveLastStart = false;
    int repeatCount = 0;
    double silentSamples = 0;

    float mix = 1.0f;
    dsp::Random random{kSeed};
};

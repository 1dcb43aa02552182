#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Grain delay and pitch shifter: up to eight overlapping grains read from a stereo history line, each
// with its own position, rate, direction and pan.
class EffectGrainPitch : public Effect
{
public:
    static constexpr int kDelay = 3;
    static constexpr int kSync = 4;
    static constexpr int kRandomDelay = 5;
    static constexpr int kFeedback = 6;
    static constexpr int kGrainSize = 7;
    static constexpr int kTempoTrack = 8;
    static constexpr int kRandomSize = 9;
    static constexpr int kDensity = 10;
    static constexpr int kSnapToGrid = 11;
    static constexpr int kDirection = 12;
    static constexpr int kPitch = 13;
    static constexpr int kDeGlitch = 14;
    static constexpr int kAltPitch = 15;
    static constexpr int kRandomPitch = 16;
    static constexpr int kAltPan = 17;
    static constexpr int kRandomPan = 18;
    static constexpr int kLowCut = 19;
    static constexpr int kLimiter = 20;
    static constexpr int kDry = 21;
    static constexpr int kWet = 22;
    static constexpr int kMix = 23;

    // Values of "Direction".
    enum Direction
    {
        kForward = 0,
        kReverse = 1,
        kAlternate = 2,
        kRandom = 3
    };

    static constexpr int kMaxGrains = 8;
    static constexpr double kHistorySeconds = 6.0;
    static constexpr double kMaxDelaySeconds = 4.0;
    static constexpr double kTailSeconds = 6.0;
    // The de-glitch analysis: a ring of decimated values and the 32 candidate periods tried, from
    // 27.5 Hz up by semitones.
    static constexpr int kAnalysisSize = 1024;
    static constexpr int kCandidates = 32;
    static constexpr double kLowestPeriodHz = 27.5;
    // The longest candidate lag leaves at least this many values of the ring to correlate over.
    static constexpr int kMinWindow = 64;
    // A search is reused by grains starting before this many new values have entered the ring.
    static constexpr int kAnalysisReuse = 32;

    explicit EffectGrainPitch(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // The decimation of the de-glitch analysis for a sample rate: the smallest of 2, 4, 8, ... that keeps
    // the 27.5 Hz period inside the ring with a window to spare.
    static int analysisDecimation(double sampleRate);
    // Playback rate of grains for the "Pitch" row alone: 2^(4 v - 2).
    static double pitchRatio(double v);
    int playingGrains() const;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    struct Grain
    {
        bool active = false;
        double position = 0; // frame index into the history ring
        double increment = 0; // frames per sample, negative in reverse
        float window = -1.0f; // a: -1 .. 1
        float windowStep = 0.0f;
        float gainLeft = 0.0f;
        float gainRight = 0.0f;
        uint64_t order = 0;
    };

    void design();
    void startGrain(double blockPosition, int sampleInBlock, double beatsPerSample, double samplesPerBeat);
    // Distance behind the writer of a history position, in frames.
    double distanceOf(double position) const;
    // The period (in samples) that lines a new grain up with a playing one, or 0 when none was found.
    double analysisPeriod();
    void readFrame(double position, float& left, float& right) const;

    // Derived rows.
    double delaySquared = 0;
    bool delayInBeats = false;
    double randomDelay = 0;
    float feedbackGain = 0.0f;
    double grainSeconds = 0.1;
    bool tempoTrack = false;
    double randomSize = 0;
    double density = 1.0;
    int snap = 0;
    int direction = kForward;
    double pitchOctaves = 0;
    bool deGlitch = false;
    double altPitch = 0;
    double randomPitch = 0;
    double altPan = 0;
    double randomPan = 0;
    float lowCut = 0.0f;
    float limiterDecay = 0.0f;
    float dryTarget = 1.0f;
    float wetTarget = 1.0f;

    std::vector<float> history; // interleaved stereo frames
    int frames = 0;
    int writeFrame = 0;
    Grain grains[kMaxGrains];
    uint64_t grainCount = 0;
    double untilNext = 0;
    float alternate = 1.0f;

    float analysis[kAnalysisSize] = {};
    float analysisLine[kAnalysisSize] = {};
    int analysisIndex = 0;
    // Values entered into the ring so far, and at the last search; its result.
    int64_t analysisWritten = 0;
    int64_t analysisAt = 0;
    bool analysisValid = false;
    double analysisResult = 0;
    int analysisPhase = 0;
    int decimation = 2;
    float analysisState = 0.0f;
    float analysisCoefficient = 0.0f;

    float lowState[2] = {0.0f, 0.0f};
    float level = 0.0f;
    float limited[2] = {0.0f, 0.0f};
    float smoothed[2] = {0.0f, 0.0f};
    float dry = 1.0f;
    float wet = 1.0f;
    dsp::Random random;
};

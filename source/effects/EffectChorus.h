#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Chorus of up to four modulated read heads on one delay line fed with the stereo sum.
class EffectChorus : public Effect
{
public:
    static constexpr int kRate = 3;
    static constexpr int kDepth = 4;
    static constexpr int kDelay = 5;
    static constexpr int kVoices = 6;
    static constexpr int kDry = 7;
    static constexpr int kWet = 8;
    static constexpr int kDamping = 9;
    static constexpr int kModulation = 10;
    static constexpr int kMix = 11;

    static constexpr int kHeads = 4;
    // "Depth" and "Delay" span 0..25 ms (0.025 v^2 s).
    static constexpr double kMaxSweepSeconds = 0.025;
    static constexpr double kLineSeconds = 0.07;
    static constexpr double kTailSeconds = 0.07;
    // The second LFO of the "Sine" modulation runs at this fraction of the first.
    static constexpr double kSecondLfoRatio = 0.63622;

    explicit EffectChorus(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Damping coefficient for a corner of f Hz: c = ((g^2 - g) 15 + 2 pi) g, g = f / fs; 1.33 from g >
    // 0.5234 on.
    static float dampingCoefficient(double frequency, double sampleRate);

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;

private:
    void design();
    // The LFO value (0..1) of each head for the current phases.
    void headValues(float values[kHeads]) const;

    double rate = 0;
    int voices = 2;
    bool sine = false;
    float dryTarget = 1.0f;
    float wetTarget = 0.0f;
    float damping = 1.0f;
    dsp::Glide sweep; // seconds
    dsp::Glide base;  // seconds

    double t = -1.0; // main LFO phase, -1..1
    double u = -1.0; // second LFO phase ("Sine")
    float dry = 1.0f;
    float wet = 0.0f;
    float smoothed[2] = {0.0f, 0.0f};
    dsp::DelayLine line;
    dsp::GlidingReadHead head[kHeads];
    float maxReadDelay = 0.0f;
};

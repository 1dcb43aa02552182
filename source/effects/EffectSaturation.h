#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

// Soft saturation of the part of the signal below "High Bypass", with low and high pre-emphasis
// shelves undone after the shaper; "Density" bends the curve from cubic to hard clip.
class EffectSaturation : public Effect
{
public:
    static constexpr int kThresh = 3;
    static constexpr int kDrive = 4;
    static constexpr int kLowDrive = 5;
    static constexpr int kHighDrive = 6;
    static constexpr int kDensity = 7;
    static constexpr int kHighBypass = 8;

    // Seconds the effect rings on after its input stops.
    static constexpr float kTailSeconds = 0.25f;

    explicit EffectSaturation(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Row derivations (each reads its rows through modulatedReal and only sets targets; the render
    // call moves the running values towards them).
    void setLow();      // "Low Drive": the low shelf's gain into the shaper
    void setHigh();     // "High Drive": the high shelf's gain into the shaper
    void setHighThru(); // "High Bypass": the split between the shaped and the bypassed part
    void setLevels();   // "Thresh" and "Drive": the gains around the shaper

protected:
    void renderAudio(Bus* bus, int n) override;
    void rest() override;

private:
    // The pre-emphasis shelves and their exact inverses for one channel: the inverses rebuild the
    // shelves' input from their output, so below the clip the chain is flat.
    struct Channel
    {
        dsp::OnePole split;
        float lowPre = 0.0f, highPre = 0.0f;
        float lowPost = 0.0f, highPost = 0.0f;
        void reset() { *this = Channel(); }
        void flush();
    };

    float sampleRate() const;

    Channel channels[2];

    // Targets, set from the rows.
    float splitTarget = 1.0f;   // one-pole coefficient of "High Bypass"
    float inputGainTarget = 1.0f;
    float thresholdTarget = 1.0f;
    float lowGainTarget = 1.0f;  // a of "Low Drive"
    float highCutTarget = 1.0f;  // h of "High Drive"
    float densityTarget = 0.75f;

    // Running values.
    float split = 1.0f;
    float lowGain = 1.0f;
    float highCut = 1.0f;
    float density = 0.75f;
    dsp::SampleGlide inputGain;
    dsp::SampleGlide threshold;
    // One-pole coefficients of the shelf corners (1 kHz and 8 kHz).
    float lowCorner = 0.1f;
    float highCorner = 0.5f;
};

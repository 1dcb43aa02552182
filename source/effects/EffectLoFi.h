#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

// Sample-rate and bit-depth degrader with jitter, bias and slew limiting.
class EffectLoFi : public Effect
{
public:
    static constexpr int kSampleRate = 3;
    static constexpr int kJitter = 4;
    static constexpr int kMix = 5;
    static constexpr int kBitDepth = 6;
    static constexpr int kBitBias = 7;
    static constexpr int kSlewRate = 8;

    explicit EffectLoFi(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Recomputes the hold rate from "Sample Rate".
    void setRate();

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void setShape();
    void clearHolds();

    float holdRate = 1.0f; // holds per sample, 1 = every sample
    float jitter = 0.0f;
    dsp::LoFiShape shape;
    dsp::SampleGlide mix;
    float phase = 0.0f;
    float step = 1.0f;
    float held[2] = {};
    dsp::Random random{0x5eed10f1u};
};

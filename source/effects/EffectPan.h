#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

// Stereo width, position, channel swap and phase inversion applied as one 2 x 2 matrix. "Width"
// 0.666667 (100 %) with "Pan" at the centre leaves the signal unchanged.
class EffectPan : public Effect
{
public:
    static constexpr int kWidth = 3;
    static constexpr int kPan = 4;
    static constexpr int kSwapChannels = 5;
    static constexpr int kInvertPhase = 6;
    static constexpr int kGain = 7;

    explicit EffectPan(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // The matrix the rows ask for: out L = a L + b R, out R = c L + d R.
    struct Matrix
    {
        float a, b, c, d;
    };
    Matrix targetMatrix() const;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void setMatrix();

    // a, b, c, d
    dsp::SampleGlide coefficients[4];
};

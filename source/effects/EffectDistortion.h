#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

// Distortion with transistor, tube and user-curve modes, a rectifier and band limits before and after
// the shaper. "Curve" is the transfer curve of the "Curve..." mode: 101 points over the input
// range -1..1; a new effect starts with the straight line, so that mode only clips until edited.
class EffectDistortion : public Effect
{
public:
    static constexpr int kDrive = 3;
    static constexpr int kMode = 4;
    static constexpr int kLowCut = 5;
    static constexpr int kHighCut = 6;
    static constexpr int kDry = 7;
    static constexpr int kWet = 8;
    static constexpr int kRectify = 9;
    static constexpr int kCurve = 10;
    static constexpr int kMix = 11;

    static constexpr int kCurvePoints = 101;

    enum Mode
    {
        kTransistor = 0,
        kTube = 1,
        kCurveMode = 2,
    };

    // Seconds the effect rings on after its input stops.
    static constexpr float kTailSeconds = 0.25f;

    explicit EffectDistortion(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // The tube curve: 1 / (-1.1 - x) + 1 above -0.1, 1 / (0.9 - x) - 1 at and below; 0 at -0.1,
    // rising monotonically towards +-1.
    static float tubeCurve(float x);

protected:
    void renderAudio(Bus* bus, int n) override;
    void rest() override;

private:
    void setDrive();
    void setFilters();
    void setMixGains();
    void copyCurve();
    float sampleRate() const;

    struct Channel
    {
        // Low-passes at "High Cut" and the low-passes whose difference makes the "Low Cut" high-passes.
        dsp::OnePole high1, high2, low1, low2;
        void reset() { *this = Channel(); }
        void flush()
        {
            high1.flush();
            high2.flush();
            low1.flush();
            low2.flush();
        }
    };

    Channel channels[2];

    float curve[kCurvePoints] = {};
    float curveRest = 0.0f; // the curve's value for silence, taken off so that silence stays silent

    float driveTarget = 1.0f;
    float lowCutCoefficient = 0.0f;
    float highCutCoefficient = 1.0f;
    float rectifyTarget = 0.0f;
    float rectify = 0.0f;
    float dryTarget = 0.0f;
    float wetTarget = 1.0f;
    dsp::SampleGlide drive;
    dsp::SampleGlide dry;
    dsp::SampleGlide wet;
};

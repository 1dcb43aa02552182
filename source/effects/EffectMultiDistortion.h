#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

// Four parallel bands, each a resonant filter whose outputs are mixed by a tilt, driven into a periodic
// transfer curve and placed in the stereo field; only the difference the bands make, limited to the
// range between "Low Bypass" and "High Bypass", is added to the dry signal. Each band has eight rows
// in the same order, so band b's row is the band-1 row plus (b - 1) * kRowsPerBand. "n Curve" selects
// the transfer curve by its tens and the operating point by its units; negative values fold.
class EffectMultiDistortion : public Effect
{
public:
    static constexpr int kBand1 = 3;
    static constexpr int kCurve1 = 4;
    static constexpr int kCutoff1 = 5;
    static constexpr int kResonance1 = 6;
    static constexpr int kTilt1 = 7;
    static constexpr int kDrive1 = 8;
    static constexpr int kLevel1 = 9;
    static constexpr int kPan1 = 10;
    static constexpr int kBand2 = 11;
    static constexpr int kCurve2 = 12;
    static constexpr int kCutoff2 = 13;
    static constexpr int kResonance2 = 14;
    static constexpr int kTilt2 = 15;
    static constexpr int kDrive2 = 16;
    static constexpr int kLevel2 = 17;
    static constexpr int kPan2 = 18;
    static constexpr int kBand3 = 19;
    static constexpr int kCurve3 = 20;
    static constexpr int kCutoff3 = 21;
    static constexpr int kResonance3 = 22;
    static constexpr int kTilt3 = 23;
    static constexpr int kDrive3 = 24;
    static constexpr int kLevel3 = 25;
    static constexpr int kPan3 = 26;
    static constexpr int kBand4 = 27;
    static constexpr int kCurve4 = 28;
    static constexpr int kCutoff4 = 29;
    static constexpr int kResonance4 = 30;
    static constexpr int kTilt4 = 31;
    static constexpr int kDrive4 = 32;
    static constexpr int kLevel4 = 33;
    static constexpr int kPan4 = 34;
    static constexpr int kLowBypass = 35;
    static constexpr int kHighBypass = 36;
    static constexpr int kMix = 37;

    static constexpr int kBands = 4;
    static constexpr int kRowsPerBand = 8;

    // The periodic transfer curves: kCurves tables of one period of kCurveLength entries (0 at entry
    // 0, the positive peak at 32, 0 at 64, the negative peak at 96).
    static constexpr int kCurves = 11;
    static constexpr int kCurveLength = 128;

    // Seconds the effect rings on after its input stops.
    static constexpr float kTailSeconds = 0.25f;

    explicit EffectMultiDistortion(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Entry `index` (0..kCurveLength - 1) of curve `curve` (0..kCurves - 1).
    static float curveEntry(int curve, int index);
    // The curve read at a table position: held within 32 entries of entry 0 for "Curve" rows of 0 and
    // above, wrapped around the period (folding) below 0, linear between entries.
    static float readCurve(int curve, bool fold, float position);
    // The curve and operating point (offset in entries) that a "n Curve" value selects.
    static void selectCurve(int curveRow, int& curve, float& offset, bool& fold);

protected:
    void renderAudio(Bus* bus, int n) override;
    void rest() override;

private:
    struct Band
    {
        // Targets from the rows.
        float frequency = 0.1f; // nu
        float damping = 1.0f;   // zeta
        float pan = 0.0f;       // p
        float weightTargets[3] = {}; // low, band, high, with the drive gain
        float leftTarget = 0.0f, rightTarget = 0.0f;
        int curve = 0;
        float offset = 0.0f;
        bool fold = false;
        float rest = 0.0f;
        // Running values (gliding per block).
        float weights[3] = {};
        float left = 0.0f, right = 0.0f;
        // Filter states.
        float b = 0.0f, l = 0.0f;
    };

    void setBand(int band);
    void setBypassFilters();
    float sampleRate() const;

    Band bands[kBands];
    float highCoefficient = 1.0f;
    float lowCoefficient = 0.0f;
    float mixTarget = 0.5f;
    dsp::SampleGlide mix;
    // Per channel: the high-bypass low-pass q and the low-bypass low-pass u of the difference.
    float q[2] = {};
    float u[2] = {};
};

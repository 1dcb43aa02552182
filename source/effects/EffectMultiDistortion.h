#pragma once

#include "Effect.h"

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

    explicit EffectMultiDistortion(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};

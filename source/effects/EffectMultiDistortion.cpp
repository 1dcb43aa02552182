#include "EffectMultiDistortion.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMultiDistortion"),
    paramSwitch("Band 1", 1),
    integer("1 Curve", -100, 0, 100),
    frequency("1 Cutoff", "Hz", 31.25, 0.5, 8000),
    linear("1 Resonance", "%", -12.4, 0.1104, 100),
    linear("1 Tilt", "%", -100, 0.5, 100),
    linear("1 Drive", "dB", -20, 0.25, 60),
    volume("1 Level", 0.629961),
    pan("1 Pan", 0),
    paramSwitch("Band 2", 1),
    integer("2 Curve", -100, 0, 100),
    frequency("2 Cutoff", "Hz", 31.25, 0.5, 8000),
    linear("2 Resonance", "%", -12.4, 0.1104, 100),
    linear("2 Tilt", "%", -100, 0.5, 100),
    linear("2 Drive", "dB", -20, 0.25, 60),
    volume("2 Level", 0.629961),
    pan("2 Pan", 1),
    paramSwitch("Band 3"),
    integer("3 Curve", -100, 0, 100),
    frequency("3 Cutoff", "Hz", 31.25, 0.5, 8000),
    linear("3 Resonance", "%", -12.4, 0.1104, 100),
    linear("3 Tilt", "%", -100, 0.5, 100),
    linear("3 Drive", "dB", -20, 0.25, 60),
    volume("3 Level", 0.629961),
    pan("3 Pan", 0),
    paramSwitch("Band 4"),
    integer("4 Curve", -100, 0, 100),
    frequency("4 Cutoff", "Hz", 31.25, 0.5, 8000),
    linear("4 Resonance", "%", -12.4, 0.1104, 100),
    linear("4 Tilt", "%", -100, 0.5, 100),
    linear("4 Drive", "dB", -20, 0.25, 60),
    volume("4 Level", 0.629961),
    pan("4 Pan", 1),
    frequency("Low Bypass", "Hz", 10, 0, 1000),
    frequency("High Bypass", "kHz", 1, 1, 25),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectMultiDistortion::kBand1, "Band 1"},
                                 {EffectMultiDistortion::kCurve1, "1 Curve"},
                                 {EffectMultiDistortion::kCutoff1, "1 Cutoff"},
                                 {EffectMultiDistortion::kResonance1, "1 Resonance"},
                                 {EffectMultiDistortion::kTilt1, "1 Tilt"},
                                 {EffectMultiDistortion::kDrive1, "1 Drive"},
                                 {EffectMultiDistortion::kLevel1, "1 Level"},
                                 {EffectMultiDistortion::kPan1, "1 Pan"},
                                 {EffectMultiDistortion::kBand2, "Band 2"},
                                 {EffectMultiDistortion::kCurve2, "2 Curve"},
                                 {EffectMultiDistortion::kCutoff2, "2 Cutoff"},
                                 {EffectMultiDistortion::kResonance2, "2 Resonance"},
                                 {EffectMultiDistortion::kTilt2, "2 Tilt"},
                                 {EffectMultiDistortion::kDrive2, "2 Drive"},
                                 {EffectMultiDistortion::kLevel2, "2 Level"},
                                 {EffectMultiDistortion::kPan2, "2 Pan"},
                                 {EffectMultiDistortion::kBand3, "Band 3"},
                                 {EffectMultiDistortion::kCurve3, "3 Curve"},
                                 {EffectMultiDistortion::kCutoff3, "3 Cutoff"},
                                 {EffectMultiDistortion::kResonance3, "3 Resonance"},
                                 {EffectMultiDistortion::kTilt3, "3 Tilt"},
                                 {EffectMultiDistortion::kDrive3, "3 Drive"},
                                 {EffectMultiDistortion::kLevel3, "3 Level"},
                                 {EffectMultiDistortion::kPan3, "3 Pan"},
                                 {EffectMultiDistortion::kBand4, "Band 4"},
                                 {EffectMultiDistortion::kCurve4, "4 Curve"},
                                 {EffectMultiDistortion::kCutoff4, "4 Cutoff"},
                                 {EffectMultiDistortion::kResonance4, "4 Resonance"},
                                 {EffectMultiDistortion::kTilt4, "4 Tilt"},
                                 {EffectMultiDistortion::kDrive4, "4 Drive"},
                                 {EffectMultiDistortion::kLevel4, "4 Level"},
                                 {EffectMultiDistortion::kPan4, "4 Pan"},
                                 {EffectMultiDistortion::kLowBypass, "Low Bypass"},
                                 {EffectMultiDistortion::kHighBypass, "High Bypass"},
                                 {EffectMultiDistortion::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectMultiDistortion::EffectMultiDistortion(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMultiDistortion::parameterTable()
{
    return kTable;
}

#include "EffectDistortion.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectDistortion"),
    linear("Drive", "dB", 0, 0.5, 60),
    choice("Mode", "Transistor|Tube|Curve...", 0),
    frequency("Low Cut", "Hz", 20, 0, 1000),
    frequency("High Cut", "kHz", 1, 1, 25),
    volume("Dry", 0),
    volume("Wet", 0.629961),
    linear("Rectify", "%", 0, 0, 100),
    real("Curve", nullptr, -1, 0, 1, EffectDistortion::kCurvePoints, Param::kDisplayCurve),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectDistortion::kDrive, "Drive"},
                                 {EffectDistortion::kMode, "Mode"},
                                 {EffectDistortion::kLowCut, "Low Cut"},
                                 {EffectDistortion::kHighCut, "High Cut"},
                                 {EffectDistortion::kDry, "Dry"},
                                 {EffectDistortion::kWet, "Wet"},
                                 {EffectDistortion::kRectify, "Rectify"},
                                 {EffectDistortion::kCurve, "Curve"},
                                 {EffectDistortion::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectDistortion::EffectDistortion(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
    // The straight line: point k maps the input (k - 50) / 50 to itself.
    for (int k = 0; k < kCurvePoints; ++k)
        setReal(kCurve, (k - 50) / 50.0, k);
}

const Param* EffectDistortion::parameterTable()
{
    return kTable;
}

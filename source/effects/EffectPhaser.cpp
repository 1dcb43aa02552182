#include "EffectPhaser.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectPhaser"),
    frequency("Rate", "Hz", 0.1, 0.5, 10),
    linear("Depth", "%", 0, 0.5, 100),
    linear("Feedback", "%", 0, 0.5, 100),
    frequency("Center", "Hz", 100, 0.5, 10000),
    linear("Spread", "%", 0, 0, 100),
    linear("Mix", "%", 0, 0.5, 100),
    choice("Poles", "2|4|6|8", 1),
    paramSwitch("Invert Feedback"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectPhaser::kRate, "Rate"},
                                 {EffectPhaser::kDepth, "Depth"},
                                 {EffectPhaser::kFeedback, "Feedback"},
                                 {EffectPhaser::kCenter, "Center"},
                                 {EffectPhaser::kSpread, "Spread"},
                                 {EffectPhaser::kMix, "Mix"},
                                 {EffectPhaser::kPoles, "Poles"},
                                 {EffectPhaser::kInvertFeedback, "Invert Feedback"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectPhaser::EffectPhaser(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectPhaser::parameterTable()
{
    return kTable;
}

#include "EffectFreqShifter.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectFreqShifter"),
    choice("Mode", "Up|Down|Up/Down|Down/Up", 0),
    frequency("Range", "Hz", 0.05, 0.6, 5000),
    linear("Depth", "%", -100, 1, 100),
    linear("Feedback", "%", 0, 0, 100),
    linear("Mix", "%", 0, 1, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectFreqShifter::kMode, "Mode"},
                                 {EffectFreqShifter::kRange, "Range"},
                                 {EffectFreqShifter::kDepth, "Depth"},
                                 {EffectFreqShifter::kFeedback, "Feedback"},
                                 {EffectFreqShifter::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectFreqShifter::EffectFreqShifter(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectFreqShifter::parameterTable()
{
    return kTable;
}

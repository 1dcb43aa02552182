#include "EffectIsolatorEQ.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectIsolatorEQ"),
    linear("Low", "%", 0, 1, 100),
    linear("Mid", "%", 0, 1, 100),
    linear("High", "%", 0, 1, 100),
    frequency("Low Freq", "Hz", 25, 0.33333, 25000),
    frequency("High Freq", "Hz", 25, 0.66667, 25000),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectIsolatorEQ::kLow, "Low"},
                                 {EffectIsolatorEQ::kMid, "Mid"},
                                 {EffectIsolatorEQ::kHigh, "High"},
                                 {EffectIsolatorEQ::kLowFreq, "Low Freq"},
                                 {EffectIsolatorEQ::kHighFreq, "High Freq"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectIsolatorEQ::EffectIsolatorEQ(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectIsolatorEQ::parameterTable()
{
    return kTable;
}

#include "EffectCrossover.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectCrossover"),
    frequency("Low Freq", "Hz", 50, 0.5, 800),
    frequency("High Freq", "Hz", 500, 0.5, 8000),
    choice("Slope", "6 dB/oct|12 dB/oct|24 dB/oct", 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectCrossover::kLowFreq, "Low Freq"},
                                 {EffectCrossover::kHighFreq, "High Freq"},
                                 {EffectCrossover::kSlope, "Slope"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectCrossover::EffectCrossover(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectCrossover::parameterTable()
{
    return kTable;
}

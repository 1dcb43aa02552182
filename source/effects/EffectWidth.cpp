#include "EffectWidth.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectWidth"),
    squared("Delay", "ms", 0, 0.5, 100),
    linear("Trim", "dB", -6, 0.5, 6),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectWidth::kDelay, "Delay"},
                                 {EffectWidth::kTrim, "Trim"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectWidth::EffectWidth(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectWidth::parameterTable()
{
    return kTable;
}

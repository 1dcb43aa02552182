#include "EffectFilter.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectFilter"),
    choice("Mode", "LP12|LP24|LP+|BP6|HP12|HP+", 0),
    frequency("Cutoff", "Hz", 20, 0.549, 25000),
    linear("Resonance", "%", 0, 0, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectFilter::kMode, "Mode"},
                                 {EffectFilter::kCutoff, "Cutoff"},
                                 {EffectFilter::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectFilter::EffectFilter(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectFilter::parameterTable()
{
    return kTable;
}

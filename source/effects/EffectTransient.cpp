#include "EffectTransient.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectTransient"),
    linear("Attack", "dB", -15, 0.5, 15),
    linear("Hold", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectTransient::kAttack, "Attack"},
                                 {EffectTransient::kHold, "Hold"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectTransient::EffectTransient(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectTransient::parameterTable()
{
    return kTable;
}

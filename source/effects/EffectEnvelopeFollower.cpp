#include "EffectEnvelopeFollower.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectEnvelopeFollower"),
    choice("Mode", "Lin|Log|Gate", 0),
    volume("Thresh", 0.5),
    time("Attack", "s", 0.01, 0.25, 100),
    time("Release", "s", 0.01, 0.25, 100),
    integer("Output CC", 0, 0, 127, "-"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectEnvelopeFollower::kMode, "Mode"},
                                 {EffectEnvelopeFollower::kThresh, "Thresh"},
                                 {EffectEnvelopeFollower::kAttack, "Attack"},
                                 {EffectEnvelopeFollower::kRelease, "Release"},
                                 {EffectEnvelopeFollower::kOutputCC, "Output CC"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectEnvelopeFollower::EffectEnvelopeFollower(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectEnvelopeFollower::parameterTable()
{
    return kTable;
}

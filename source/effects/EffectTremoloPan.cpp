#include "EffectTremoloPan.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectTremoloPan"),
    frequency("Rate", nullptr, 0.05, 0.616, 20),
    choice("Sync", "Hz|per beat", 1),
    linear("Depth", "%", 0, 1, 100),
    linear("Symmetry", "%", 0, 0.5, 100),
    linear("Attack", "%", 0, 0.5, 100),
    linear("Attack Curve", nullptr, -1, 0.667, 2),
    linear("Release", "%", 0, 0.5, 100),
    linear("Release Curve", nullptr, -1, 0.667, 2),
    linear("Phase", "deg", 0, 0, 360),
    linear("Spread", "deg", 0, 0, 360),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectTremoloPan::kRate, "Rate"},
                                 {EffectTremoloPan::kSync, "Sync"},
                                 {EffectTremoloPan::kDepth, "Depth"},
                                 {EffectTremoloPan::kSymmetry, "Symmetry"},
                                 {EffectTremoloPan::kAttack, "Attack"},
                                 {EffectTremoloPan::kAttackCurve, "Attack Curve"},
                                 {EffectTremoloPan::kRelease, "Release"},
                                 {EffectTremoloPan::kReleaseCurve, "Release Curve"},
                                 {EffectTremoloPan::kPhase, "Phase"},
                                 {EffectTremoloPan::kSpread, "Spread"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectTremoloPan::EffectTremoloPan(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectTremoloPan::parameterTable()
{
    return kTable;
}

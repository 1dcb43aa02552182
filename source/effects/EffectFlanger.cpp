#include "EffectFlanger.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectFlanger"),
    frequency("Rate", "Hz", 0.1, 0.25, 10),
    squared("Depth", "ms", 0, 0.25, 12),
    squared("Delay", "ms", 0, 0.1, 12),
    linear("Feedback", "%", 0, 0.5, 100),
    linear("Phase", "deg", 0, 0, 180),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectFlanger::kRate, "Rate"},
                                 {EffectFlanger::kDepth, "Depth"},
                                 {EffectFlanger::kDelay, "Delay"},
                                 {EffectFlanger::kFeedback, "Feedback"},
                                 {EffectFlanger::kPhase, "Phase"},
                                 {EffectFlanger::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectFlanger::EffectFlanger(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectFlanger::parameterTable()
{
    return kTable;
}

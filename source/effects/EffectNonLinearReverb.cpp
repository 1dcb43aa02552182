#include "EffectNonLinearReverb.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectNonLinearReverb"),
    linear("Time", "ms", 0, 0.4, 500),
    frequency("Low Cut", "Hz", 20, 0.25, 2000),
    frequency("High Cut", "kHz", 2, 0.75, 20),
    volume("Dry", 1),
    volume("Wet", 0.629961),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectNonLinearReverb::kTime, "Time"},
                                 {EffectNonLinearReverb::kLowCut, "Low Cut"},
                                 {EffectNonLinearReverb::kHighCut, "High Cut"},
                                 {EffectNonLinearReverb::kDry, "Dry"},
                                 {EffectNonLinearReverb::kWet, "Wet"},
                                 {EffectNonLinearReverb::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectNonLinearReverb::EffectNonLinearReverb(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectNonLinearReverb::parameterTable()
{
    return kTable;
}

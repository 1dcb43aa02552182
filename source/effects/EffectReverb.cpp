#include "EffectReverb.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectReverb"),
    linear("Time", "%", 0, 0.5, 100),
    squared("Pre Delay", "ms", 0, 0.283, 200),
    frequency("Low Cut", "Hz", 20, 0.5, 2000),
    frequency("High Cut", "kHz", 2, 0.7, 20),
    frequency("Damping", "kHz", 2, 0.7, 20),
    volume("Dry", 1),
    volume("Wet", 0.629961),
    frequency("Low Damping", "Hz", 20, 0, 2000),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectReverb::kTime, "Time"},
                                 {EffectReverb::kPreDelay, "Pre Delay"},
                                 {EffectReverb::kLowCut, "Low Cut"},
                                 {EffectReverb::kHighCut, "High Cut"},
                                 {EffectReverb::kDamping, "Damping"},
                                 {EffectReverb::kDry, "Dry"},
                                 {EffectReverb::kWet, "Wet"},
                                 {EffectReverb::kLowDamping, "Low Damping"},
                                 {EffectReverb::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectReverb::EffectReverb(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectReverb::parameterTable()
{
    return kTable;
}

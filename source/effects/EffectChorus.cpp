#include "EffectChorus.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectChorus"),
    frequency("Rate", "Hz", 0.1, 0.5, 10),
    squared("Depth", "ms", 0, 0.5, 32),
    squared("Delay", "ms", 0, 0.5, 32),
    integer("Voices", 1, 2, 4),
    volume("Dry", 1),
    volume("Wet", 0.89),
    frequency("Damping", "kHz", 1, 1, 25),
    choice("Modulation", "Square|Sine", 0),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectChorus::kRate, "Rate"},
                                 {EffectChorus::kDepth, "Depth"},
                                 {EffectChorus::kDelay, "Delay"},
                                 {EffectChorus::kVoices, "Voices"},
                                 {EffectChorus::kDry, "Dry"},
                                 {EffectChorus::kWet, "Wet"},
                                 {EffectChorus::kDamping, "Damping"},
                                 {EffectChorus::kModulation, "Modulation"},
                                 {EffectChorus::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectChorus::EffectChorus(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectChorus::parameterTable()
{
    return kTable;
}

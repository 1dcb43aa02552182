#include "EffectGrunge.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectGrunge"),
    frequency("Bandwidth", "kHz", 4, 1, 16),
    real("Noise", "%", 0, 0, 100, EffectGrunge::kNoiseLevels),
    linear("Hum", "%", 0, 0, 100),
    real("Frequency", "Hz", 50, 60, 400),
    linear("Harmonics", "%", -100, 0.5, 100),
    linear("Buzz", "%", 0, 0, 100),
    linear("Modulate", "%", 0, 0, 100),
    volume("Dry", 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectGrunge::kBandwidth, "Bandwidth"},
                                 {EffectGrunge::kNoise, "Noise"},
                                 {EffectGrunge::kHum, "Hum"},
                                 {EffectGrunge::kFrequency, "Frequency"},
                                 {EffectGrunge::kHarmonics, "Harmonics"},
                                 {EffectGrunge::kBuzz, "Buzz"},
                                 {EffectGrunge::kModulate, "Modulate"},
                                 {EffectGrunge::kDry, "Dry"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectGrunge::EffectGrunge(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
    setReal(kNoise, 50.0, 0);
}

const Param* EffectGrunge::parameterTable()
{
    return kTable;
}

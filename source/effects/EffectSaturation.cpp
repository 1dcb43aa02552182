#include "EffectSaturation.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectSaturation"),
    linear("Thresh", "dB", -24, 0.5, 0),
    linear("Drive", "dB", 0, 0, 40),
    linear("Low Drive", "dB", -12, 0.5, 12),
    linear("High Drive", "dB", -12, 0.5, 12),
    linear("Density", "%", -100, 0.75, 100),
    frequency("High Bypass", "Hz", 40, 0.5, 16000),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectSaturation::kThresh, "Thresh"},
                                 {EffectSaturation::kDrive, "Drive"},
                                 {EffectSaturation::kLowDrive, "Low Drive"},
                                 {EffectSaturation::kHighDrive, "High Drive"},
                                 {EffectSaturation::kDensity, "Density"},
                                 {EffectSaturation::kHighBypass, "High Bypass"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectSaturation::EffectSaturation(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectSaturation::parameterTable()
{
    return kTable;
}

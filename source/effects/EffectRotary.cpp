#include "EffectRotary.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectRotary"),
    choice("Speed", "Stop|Slow|Fast", 1),
    linear("Crossover", "Hz", 0, 0.5, 2000),
    linear("Balance", "%", 0, 0.5, 100),
    linear("Mic Angle", "deg", 0, 0.5, 180),
    real("Bass Accel", "%", 0, 25, 100),
    frequency("Bass Slow", "Hz", 0.1, 0.5733, 10),
    frequency("Bass Fast", "Hz", 0.1, 0.9117, 10),
    linear("Bass Amp Mod", "%", 0, 0.5, 100),
    real("Horn Accel", "%", 0, 60, 100),
    frequency("Horn Slow", "Hz", 0.1, 0.4644, 10),
    frequency("Horn Fast", "Hz", 0.1, 0.9376, 10),
    linear("Horn Amp Mod", "%", 0, 0.5, 100),
    linear("Horn Freq Mod", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectRotary::kSpeed, "Speed"},
                                 {EffectRotary::kCrossover, "Crossover"},
                                 {EffectRotary::kBalance, "Balance"},
                                 {EffectRotary::kMicAngle, "Mic Angle"},
                                 {EffectRotary::kBassAccel, "Bass Accel"},
                                 {EffectRotary::kBassSlow, "Bass Slow"},
                                 {EffectRotary::kBassFast, "Bass Fast"},
                                 {EffectRotary::kBassAmpMod, "Bass Amp Mod"},
                                 {EffectRotary::kHornAccel, "Horn Accel"},
                                 {EffectRotary::kHornSlow, "Horn Slow"},
                                 {EffectRotary::kHornFast, "Horn Fast"},
                                 {EffectRotary::kHornAmpMod, "Horn Amp Mod"},
                                 {EffectRotary::kHornFreqMod, "Horn Freq Mod"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectRotary::EffectRotary(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectRotary::parameterTable()
{
    return kTable;
}

#include "EffectMultiband.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMultiband"),
    linear("Low Drive", "dB", 0, 0.5, 24),
    linear("Mid Drive", "dB", 0, 0.5, 24),
    linear("High Drive", "dB", 0, 0.5, 24),
    volume("Low Out", 0.79),
    volume("Mid Out", 0.79),
    volume("High Out", 0.79),
    time("Low Attack", "ms", 0.001, 0.5, 250),
    time("Mid Attack", "ms", 0.001, 0.5, 250),
    time("High Attack", "ms", 0.001, 0.5, 250),
    time("Low Release", "s", 0.01, 0.5, 10),
    time("Mid Release", "s", 0.01, 0.5, 10),
    time("High Release", "s", 0.01, 0.5, 10),
    frequency("Low Freq", "Hz", 50, 0.5, 800),
    frequency("High Freq", "Hz", 500, 0.5, 8000),
    choice("Slope", "6 dB/oct|12 dB/oct|24 dB/oct", 0),
    linear("Soft Knee", "%", 0, 0, 100),
    paramSwitch("Overshoot"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectMultiband::kLowDrive, "Low Drive"},
                                 {EffectMultiband::kMidDrive, "Mid Drive"},
                                 {EffectMultiband::kHighDrive, "High Drive"},
                                 {EffectMultiband::kLowOut, "Low Out"},
                                 {EffectMultiband::kMidOut, "Mid Out"},
                                 {EffectMultiband::kHighOut, "High Out"},
                                 {EffectMultiband::kLowAttack, "Low Attack"},
                                 {EffectMultiband::kMidAttack, "Mid Attack"},
                                 {EffectMultiband::kHighAttack, "High Attack"},
                                 {EffectMultiband::kLowRelease, "Low Release"},
                                 {EffectMultiband::kMidRelease, "Mid Release"},
                                 {EffectMultiband::kHighRelease, "High Release"},
                                 {EffectMultiband::kLowFreq, "Low Freq"},
                                 {EffectMultiband::kHighFreq, "High Freq"},
                                 {EffectMultiband::kSlope, "Slope"},
                                 {EffectMultiband::kSoftKnee, "Soft Knee"},
                                 {EffectMultiband::kOvershoot, "Overshoot"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectMultiband::EffectMultiband(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMultiband::parameterTable()
{
    return kTable;
}

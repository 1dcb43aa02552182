#include "EffectCompressor.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectCompressor"),
    linear("Threshold", "dB", -60, 0.5, 0),
    squared("Ratio", ": 1", 1, 0.4, 20),
    squared("Soft Knee", "dB", 0, 0, 20),
    paramSwitch("Slam"),
    time("Attack", "s", 0.001, 0.5, 1),
    time("Release", "s", 0.01, 0.5, 10),
    linear("Output", "dB", 0, 0, 20),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectCompressor::kThreshold, "Threshold"},
                                 {EffectCompressor::kRatio, "Ratio"},
                                 {EffectCompressor::kSoftKnee, "Soft Knee"},
                                 {EffectCompressor::kSlam, "Slam"},
                                 {EffectCompressor::kAttack, "Attack"},
                                 {EffectCompressor::kRelease, "Release"},
                                 {EffectCompressor::kOutput, "Output"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectCompressor::EffectCompressor(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectCompressor::parameterTable()
{
    return kTable;
}

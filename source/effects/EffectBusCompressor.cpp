#include "EffectBusCompressor.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectBusCompressor"),
    linear("Detector LF", "%", 0, 0, 100),
    linear("Detector HF", "%", 0, 0, 100),
    time("Detector Att", "s", 0.001, 0, 1),
    time("Detector Rel", "s", 0.001, 0, 1),
    choice("Detector Mode", "Punch|Fast|Smooth", 1),
    linear("Threshold", "dB", -60, 0.5, 0),
    squared("Ratio", ": 1", 1, 1, 20),
    paramSwitch("Slam"),
    time("Attack", "s", 0.001, 0.25, 1),
    time("Release", "s", 0.01, 0.5, 10),
    linear("Output", "dB", 0, 0.5, 20),
    linear("Parallel Mix", "%", 0, 0, 100),
    choice("Sidechain", "Off|Next Bus", 0),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectBusCompressor::kDetectorLF, "Detector LF"},
                                 {EffectBusCompressor::kDetectorHF, "Detector HF"},
                                 {EffectBusCompressor::kDetectorAtt, "Detector Att"},
                                 {EffectBusCompressor::kDetectorRel, "Detector Rel"},
                                 {EffectBusCompressor::kDetectorMode, "Detector Mode"},
                                 {EffectBusCompressor::kThreshold, "Threshold"},
                                 {EffectBusCompressor::kRatio, "Ratio"},
                                 {EffectBusCompressor::kSlam, "Slam"},
                                 {EffectBusCompressor::kAttack, "Attack"},
                                 {EffectBusCompressor::kRelease, "Release"},
                                 {EffectBusCompressor::kOutput, "Output"},
                                 {EffectBusCompressor::kParallelMix, "Parallel Mix"},
                                 {EffectBusCompressor::kSidechain, "Sidechain"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectBusCompressor::EffectBusCompressor(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectBusCompressor::parameterTable()
{
    return kTable;
}

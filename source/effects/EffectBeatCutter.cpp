#include "EffectBeatCutter.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectBeatCutter"),
    choice("Grid", "2|2T|4|4T|8|8T|16|16T|32", 6),
    linear("Swing", "%", -200, 0.5, 200),
    integer("Grid Per Beat", 1, 4, 8),
    integer("Beat Mask", 0, 77777777, 77777777),
    linear("Can Gate", "%", 0, 1, 100),
    linear("Gate Length", "%", 0, 0.7, 100),
    linear("Gate Depth", "%", 0, 1, 100),
    linear("Gate Filter", "%", -100, 0.5, 100),
    linear("Filter Random", "%", 0, 0, 100),
    linear("Can Repeat", "%", 0, 0.25, 100),
    linear("Can Reverse", "%", 0, 0, 100),
    linear("Reverse Offset", "beats", 0, 0.1, 1),
    linear("Can Repitch", "%", 0, 0, 100),
    linear("Smooth", "ms", 0, 0.25, 10),
    linear("Mix", "%", 0, 1, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectBeatCutter::kGrid, "Grid"},
                                 {EffectBeatCutter::kSwing, "Swing"},
                                 {EffectBeatCutter::kGridPerBeat, "Grid Per Beat"},
                                 {EffectBeatCutter::kBeatMask, "Beat Mask"},
                                 {EffectBeatCutter::kCanGate, "Can Gate"},
                                 {EffectBeatCutter::kGateLength, "Gate Length"},
                                 {EffectBeatCutter::kGateDepth, "Gate Depth"},
                                 {EffectBeatCutter::kGateFilter, "Gate Filter"},
                                 {EffectBeatCutter::kFilterRandom, "Filter Random"},
                                 {EffectBeatCutter::kCanRepeat, "Can Repeat"},
                                 {EffectBeatCutter::kCanReverse, "Can Reverse"},
                                 {EffectBeatCutter::kReverseOffset, "Reverse Offset"},
                                 {EffectBeatCutter::kCanRepitch, "Can Repitch"},
                                 {EffectBeatCutter::kSmooth, "Smooth"},
                                 {EffectBeatCutter::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectBeatCutter::EffectBeatCutter(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectBeatCutter::parameterTable()
{
    return kTable;
}

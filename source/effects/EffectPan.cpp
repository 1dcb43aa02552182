#include "EffectPan.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectPan"),
    linear("Width", "%", 0, 0.666667, 150),
    pan("Pan", 0.5),
    paramSwitch("Swap Channels"),
    choice("Invert Phase", "Off|On|Left Only|Right Only", 0),
    volume("Gain", 0.629961, 12.04),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectPan::kWidth, "Width"},
                                 {EffectPan::kPan, "Pan"},
                                 {EffectPan::kSwapChannels, "Swap Channels"},
                                 {EffectPan::kInvertPhase, "Invert Phase"},
                                 {EffectPan::kGain, "Gain"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectPan::EffectPan(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectPan::parameterTable()
{
    return kTable;
}

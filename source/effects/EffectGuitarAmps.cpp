#include "EffectGuitarAmps.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectGuitarAmps"),
    choice("Model", "F|V|M|M HOT", 0),
    linear("Gain", "%", 0, 0.5, 100),
    linear("Bass", "%", 0, 0.5, 100),
    linear("Mid", "%", 0, 0.5, 100),
    linear("Treble", "%", 0, 0.5, 100),
    linear("Volume", "%", 0, 1, 100),
    volume("Output", 0.629961, 12),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectGuitarAmps::kModel, "Model"},
                                 {EffectGuitarAmps::kGain, "Gain"},
                                 {EffectGuitarAmps::kBass, "Bass"},
                                 {EffectGuitarAmps::kMid, "Mid"},
                                 {EffectGuitarAmps::kTreble, "Treble"},
                                 {EffectGuitarAmps::kVolume, "Volume"},
                                 {EffectGuitarAmps::kOutput, "Output"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectGuitarAmps::EffectGuitarAmps(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectGuitarAmps::parameterTable()
{
    return kTable;
}

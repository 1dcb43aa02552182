#include "EffectConvolution.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectConvolution"),
    paramString("Impulse", 0, Param::kStructural),
    choice("Mode", "|Mono|Stereo|True Stereo|Calculating...", 0),
    frequency("Quality", "kHz", 2, 1, 20),
    linear("Input Width", "%", 0, 1, 100),
    squared("Pre Delay", "ms", 0, 0, 200),
    volume("Dry", 1),
    volume("Wet", 0.629961),
    volume("Decay", 0.5, 18, "dB/sec"),
    integer("Select Impulse", 1, 1, 999),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectConvolution::kImpulse, "Impulse"},
                                 {EffectConvolution::kMode, "Mode"},
                                 {EffectConvolution::kQuality, "Quality"},
                                 {EffectConvolution::kInputWidth, "Input Width"},
                                 {EffectConvolution::kPreDelay, "Pre Delay"},
                                 {EffectConvolution::kDry, "Dry"},
                                 {EffectConvolution::kWet, "Wet"},
                                 {EffectConvolution::kDecay, "Decay"},
                                 {EffectConvolution::kSelectImpulse, "Select Impulse"},
                                 {EffectConvolution::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectConvolution::EffectConvolution(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectConvolution::parameterTable()
{
    return kTable;
}

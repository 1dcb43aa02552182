#include "EffectSubBass.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectSubBass"),
    frequency("Max Freq", "Hz", 35, 0.5, 560),
    linear("Tone", "%", 0, 0.5, 100),
    volume("Dry", 1),
    volume("Wet", 0.7937),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectSubBass::kMaxFreq, "Max Freq"},
                                 {EffectSubBass::kTone, "Tone"},
                                 {EffectSubBass::kDry, "Dry"},
                                 {EffectSubBass::kWet, "Wet"},
                                 {EffectSubBass::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectSubBass::EffectSubBass(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectSubBass::parameterTable()
{
    return kTable;
}

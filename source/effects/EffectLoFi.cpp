#include "EffectLoFi.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectLoFi"),
    frequency("Sample Rate", "kHz", 2, 0.5, 50),
    squared("Jitter", "%", 0, 0, 50),
    linear("Mix", "%", 0, 1, 100),
    linear("Bit Depth", nullptr, 2, 1, 16),
    linear("Bit Bias", "%", 0, 0, 100),
    linear("Slew Rate", "%", 0, 1, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectLoFi::kSampleRate, "Sample Rate"},
                                 {EffectLoFi::kJitter, "Jitter"},
                                 {EffectLoFi::kMix, "Mix"},
                                 {EffectLoFi::kBitDepth, "Bit Depth"},
                                 {EffectLoFi::kBitBias, "Bit Bias"},
                                 {EffectLoFi::kSlewRate, "Slew Rate"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectLoFi::EffectLoFi(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectLoFi::parameterTable()
{
    return kTable;
}

/*
 * Gives the vocoder its own row table, while ResonantFilterEffect does all its processing. The
 * static_asserts check that the row constants follow the table order and equal both the filter
 * effect's constants and the base class's row indices, so the shared filter code reads this
 * effect's mode, cutoff and resonance rows.
 */
#include "effects/EffectVocoder.h"

#include "effects/EffectFilter.h"

namespace
{
constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectVocoder"),
    paramChoice("Mode", "LP12|LP24|LP+|BP6|HP12|HP+", 0),
    paramFrequency("Cutoff", "Hz", 20, 0.549, 25000),
    paramPercent("Resonance", 0),
    paramEnd(),
};

static_assert(rowsMatch(kTable, Effect::kFirstRow, {{EffectVocoder::kMode, "Mode"},
                                 {EffectVocoder::kCutoff, "Cutoff"},
                                 {EffectVocoder::kResonance, "Resonance"}}),
              "the row constants must name the rows in table order");

// Same rows at the same numbers as the filter effect, so the two can share their processing.
static_assert(EffectVocoder::kMode == EffectFilter::kMode && EffectVocoder::kCutoff == EffectFilter::kCutoff &&
              EffectVocoder::kResonance == EffectFilter::kResonance);
static_assert(EffectVocoder::kMode == ResonantFilterEffect::kModeRow &&
              EffectVocoder::kCutoff == ResonantFilterEffect::kCutoffRow &&
              EffectVocoder::kResonance == ResonantFilterEffect::kResonanceRow);
} // namespace

// The table is handed to the base, which initializes the parameters from it.
EffectVocoder::EffectVocoder(Module* parent) : ResonantFilterEffect(parent, kTable) {}

const Param* EffectVocoder::parameterTable()
{
    return kTable;
}

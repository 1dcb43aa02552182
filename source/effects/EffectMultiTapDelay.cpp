#include "EffectMultiTapDelay.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectMultiTapDelay"),
    squared("Time", nullptr, 0, 0.5, 4),
    choice("Sync", "sec|beats", 0),
    linear("Feedback", "%", 0, 0.5, 100),
    linear("Cross", "%", 0, 0, 100),
    squared("Blur", "ms", 0, 0.5, 100),
    frequency("Low Cut", "Hz", 20, 0, 2000),
    frequency("High Cut", "kHz", 1, 1, 25),
    volume("Dry", 1),
    volume("Wet", 0.629961),
    linear("Mix", "%", 0, 0.5, 100),
    linear("Blur 1", "%", 0, 0.4, 100),
    linear("Blur 2", "%", 0, 0.6, 100),
    linear("Ratio", "%", 0.5, 0.6331, 1),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectMultiTapDelay::kTime, "Time"},
                                 {EffectMultiTapDelay::kSync, "Sync"},
                                 {EffectMultiTapDelay::kFeedback, "Feedback"},
                                 {EffectMultiTapDelay::kCross, "Cross"},
                                 {EffectMultiTapDelay::kBlur, "Blur"},
                                 {EffectMultiTapDelay::kLowCut, "Low Cut"},
                                 {EffectMultiTapDelay::kHighCut, "High Cut"},
                                 {EffectMultiTapDelay::kDry, "Dry"},
                                 {EffectMultiTapDelay::kWet, "Wet"},
                                 {EffectMultiTapDelay::kMix, "Mix"},
                                 {EffectMultiTapDelay::kBlur1, "Blur 1"},
                                 {EffectMultiTapDelay::kBlur2, "Blur 2"},
                                 {EffectMultiTapDelay::kRatio, "Ratio"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectMultiTapDelay::EffectMultiTapDelay(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectMultiTapDelay::parameterTable()
{
    return kTable;
}

#include "EffectDelay.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectDelay"),
    squared("Time", nullptr, 0, 0.5, 4),
    choice("Sync", "sec|beats", 0),
    linear("Feedback", "%", 0, 0.5, 100),
    choice("Feedback Mode", "Stereo|Cross|Left|Right|Ping Pong", 0),
    linear("Ratio", nullptr, -50, 0.5, 50),
    volume("Dry", 1),
    volume("Wet", 0.629961),
    frequency("Damping", "kHz", 1, 1, 20),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectDelay::kTime, "Time"},
                                 {EffectDelay::kSync, "Sync"},
                                 {EffectDelay::kFeedback, "Feedback"},
                                 {EffectDelay::kFeedbackMode, "Feedback Mode"},
                                 {EffectDelay::kRatio, "Ratio"},
                                 {EffectDelay::kDry, "Dry"},
                                 {EffectDelay::kWet, "Wet"},
                                 {EffectDelay::kDamping, "Damping"},
                                 {EffectDelay::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectDelay::EffectDelay(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectDelay::parameterTable()
{
    return kTable;
}

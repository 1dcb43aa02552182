#include "EffectGrainPitch.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectGrainPitch"),
    squared("Delay", nullptr, 0, 0, 4),
    choice("Sync", "sec|beats", 0),
    linear("Random Delay", "%", 0, 0, 100),
    linear("Feedback", "%", 0, 0, 100),
    time("Grain Size", "ms", 8, 0.6, 800),
    paramSwitch("Tempo Track"),
    linear("Random Size", "%", 0, 0, 100),
    squared("Density", "x", 0, 0.5, 4),
    choice("Snap To Grid", "Off|4|4T|8|8T|16|16T|32", 0),
    choice("Direction", "Forward|Reverse|Alt.|Random", 0),
    linear("Pitch", "semi", -24, 0.5, 24),
    paramSwitch("De-Glitch"),
    squared("Alt. Pitch", "semi", 0, 0, 12),
    squared("Random Pitch", "semi", 0, 0, 12),
    linear("Alt. Pan", "%", -100, 0.5, 100),
    squared("Random Pan", "%", 0, 0, 200),
    frequency("Low Cut", "Hz", 20, 0, 2000),
    time("Limiter", "s", 0.01, 1, 1),
    volume("Dry", 0.629961, 12.04),
    volume("Wet", 0.629961, 12.04),
    linear("Mix", "%", 0, 0.5, 100),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectGrainPitch::kDelay, "Delay"},
                                 {EffectGrainPitch::kSync, "Sync"},
                                 {EffectGrainPitch::kRandomDelay, "Random Delay"},
                                 {EffectGrainPitch::kFeedback, "Feedback"},
                                 {EffectGrainPitch::kGrainSize, "Grain Size"},
                                 {EffectGrainPitch::kTempoTrack, "Tempo Track"},
                                 {EffectGrainPitch::kRandomSize, "Random Size"},
                                 {EffectGrainPitch::kDensity, "Density"},
                                 {EffectGrainPitch::kSnapToGrid, "Snap To Grid"},
                                 {EffectGrainPitch::kDirection, "Direction"},
                                 {EffectGrainPitch::kPitch, "Pitch"},
                                 {EffectGrainPitch::kDeGlitch, "De-Glitch"},
                                 {EffectGrainPitch::kAltPitch, "Alt. Pitch"},
                                 {EffectGrainPitch::kRandomPitch, "Random Pitch"},
                                 {EffectGrainPitch::kAltPan, "Alt. Pan"},
                                 {EffectGrainPitch::kRandomPan, "Random Pan"},
                                 {EffectGrainPitch::kLowCut, "Low Cut"},
                                 {EffectGrainPitch::kLimiter, "Limiter"},
                                 {EffectGrainPitch::kDry, "Dry"},
                                 {EffectGrainPitch::kWet, "Wet"},
                                 {EffectGrainPitch::kMix, "Mix"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectGrainPitch::EffectGrainPitch(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectGrainPitch::parameterTable()
{
    return kTable;
}

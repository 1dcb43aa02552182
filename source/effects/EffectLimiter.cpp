#include "EffectLimiter.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectLimiter"),
    time("Release", "s", 0.1, 0.5, 10),
    choice("Mode", "Soft|Hard|Clip", 0),
    paramSwitch("Maximize"),
    linear("Drive", "dB", 0, 0, 60),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectLimiter::kRelease, "Release"},
                                 {EffectLimiter::kMode, "Mode"},
                                 {EffectLimiter::kMaximize, "Maximize"},
                                 {EffectLimiter::kDrive, "Drive"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectLimiter::EffectLimiter(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectLimiter::parameterTable()
{
    return kTable;
}

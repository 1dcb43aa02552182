#include "EffectSend.h"

#include "EffectRows.h"

namespace
{
using namespace EffectRows;

constexpr Param kTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectSend"),
    output("Output"),
    volume("Send Level", 0.629960525, 12.04),
    integer("Source Chan L", 1, 1, 8),
    integer("Source Chan R", 1, 2, 8),
    paramSwitch("Mute Source"),
    paramEnd(),
};

static_assert(rowsMatch(kTable, {{EffectSend::kOutput, "Output"},
                                 {EffectSend::kSendLevel, "Send Level"},
                                 {EffectSend::kSourceChanL, "Source Chan L"},
                                 {EffectSend::kSourceChanR, "Source Chan R"},
                                 {EffectSend::kMuteSource, "Mute Source"}}),
              "the row constants must name the rows in table order");
} // namespace

EffectSend::EffectSend(Module* parent) : Effect(parent)
{
    initParams(kTable, nullptr, true);
}

const Param* EffectSend::parameterTable()
{
    return kTable;
}

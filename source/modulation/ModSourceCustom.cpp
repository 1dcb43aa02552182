#include "ModSourceCustom.h"

namespace
{
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceCustom"),
    paramEnum("Sync", "sec|beats", 0, 0, 1),
    paramRow("Curve", Param::Real, -1, 0, 1, Param::kDisplayCurve, nullptr, nullptr, 0,
             ModSourceCustom::kCurveElements),
    paramEnd()};
} // namespace

ModSourceCustom::ModSourceCustom(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

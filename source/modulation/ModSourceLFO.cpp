#include "ModSourceLFO.h"

namespace
{
// "Rate" is stored 0..1 and read logarithmically from 0.01 to 100 (cycles per second, or beats per
// cycle when synced).
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceLFO"),
    paramEnum("Wave", "Sine|Triangle|Square|Saw|Random|Drift|Saw Up|Saw Exp", 0, 0, 7),
    paramRow("Rate", Param::Normalized, 0.01, 0, 100, Param::kDisplayFrequency, "Hz"),
    paramEnum("Sync", "Hz|beats", 0, 0, 1),
    paramSwitch("Retrigger", 1),
    paramRow("Start Phase", Param::Real, 0, 0, 360, Param::kDisplayLinear0, "deg"),
    paramSwitch("Unipolar"),
    paramEnd()};
} // namespace

ModSourceLFO::ModSourceLFO(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

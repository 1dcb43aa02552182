#include "ModSourceADSR.h"

namespace
{
// The times are stored 0..1 and read logarithmically (about 10 ms .. 16 s); the curves are percent
// of bend toward either end. "Sustain" is a cubic level shown in dB, 0 dB at the top.
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceADSR"),
    paramRow("Attack", Param::Normalized, 0.01, 0, 16, Param::kDisplayTime, "s"),
    paramRow("Attack Curve", Param::Real, -100, 0, 100, Param::kDisplayLinear0, "%"),
    paramRow("Hold", Param::Normalized, 0.01, 0, 16, Param::kDisplayTime, "s"),
    paramRow("Decay", Param::Normalized, 0.01, 0.5, 16, Param::kDisplayTime, "s"),
    paramRow("Decay Curve", Param::Real, -100, 50, 100, Param::kDisplayLinear0, "%"),
    paramRow("Sustain", Param::Normalized, -100, 0, 0, Param::kDisplayVolume, "dB"),
    paramRow("Release", Param::Normalized, 0.01, 0.25, 16, Param::kDisplayTime, "s"),
    paramEnd()};
} // namespace

ModSourceADSR::ModSourceADSR(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

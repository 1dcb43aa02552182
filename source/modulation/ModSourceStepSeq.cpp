#include "ModSourceStepSeq.h"

namespace
{
// "Rate" is stored 0..1 and read logarithmically from 1/8 to 32 beats per step.
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceStepSeq"),
    paramRow("Rate", Param::Normalized, 0.125, 0.25, 32, Param::kDisplayFrequency, "beats"),
    paramRow("Steps", Param::Integer, 1, 16, ModSourceStepSeq::kMaxSteps, Param::kDisplayLinear0),
    paramRow("Sequence", Param::Real, -12, 0, 12, Param::kDisplayLinear2, nullptr, nullptr, 0,
             ModSourceStepSeq::kMaxSteps),
    paramSwitch("Retrigger", 1),
    paramEnd()};
} // namespace

ModSourceStepSeq::ModSourceStepSeq(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

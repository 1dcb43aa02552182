#include "FilterEQ.h"

#include "FilterRows.h"

namespace
{
// The width law is close to quadratic, so the squared display puts 1 octave at the middle;
// the gain is exponential in the value, which makes it linear in dB.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterEQ"),
    paramNormalized("Freq", "Hz", 40, 0.5, 16000, Param::kDisplayFrequency),
    paramNormalized("Width", "oct", 0.333, 0.5, 3, Param::kDisplaySquared),
    paramNormalized("Gain", "dB", -20, 0.5, 20),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterEQ::kGain + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterEQ::kGain, "Gain"), "constant names another row");
} // namespace

FilterEQ::FilterEQ(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

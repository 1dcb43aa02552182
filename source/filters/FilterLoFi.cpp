#include "FilterLoFi.h"

#include "FilterRows.h"

namespace
{
// "Jitter" is squared before use (the mean lengthening of a hold is 50 v^2 %); "Bit Depth" runs
// continuously from 2 to 16 bits.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLoFi"),
    paramNormalized("Sample Rate", "Hz", 250, 0.5, 25000, Param::kDisplayFrequency),
    paramNormalized("Jitter", "%", 0, 0, 50, Param::kDisplaySquared),
    paramSwitch("Keytrack", 1),
    paramNormalized("Bit Depth", nullptr, 2, 1, 16),
    paramPercent("Bit Bias", 0),
    paramPercent("Slew Rate", 1),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLoFi::kSlewRate + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLoFi::kSlewRate, "Slew Rate"), "constant names another row");
} // namespace

FilterLoFi::FilterLoFi(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

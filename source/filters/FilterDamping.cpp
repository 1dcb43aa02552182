#include "FilterDamping.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterDamping"),
    paramCutoff(),
    paramNormalized("Damping", "dB/oct", 0, 0.5, 24),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterDamping::kDamping + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterDamping::kDamping, "Damping"), "constant names another row");
} // namespace

FilterDamping::FilterDamping(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

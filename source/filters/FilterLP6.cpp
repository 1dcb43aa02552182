#include "FilterLP6.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP6"),
    paramCutoff(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLP6::kCutoff + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLP6::kCutoff, "Cutoff"), "constant names another row");
} // namespace

FilterLP6::FilterLP6(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

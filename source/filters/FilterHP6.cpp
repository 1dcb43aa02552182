#include "FilterHP6.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterHP6"),
    paramCutoff(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterHP6::kCutoff + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterHP6::kCutoff, "Cutoff"), "constant names another row");
} // namespace

FilterHP6::FilterHP6(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

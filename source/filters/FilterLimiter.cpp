#include "FilterLimiter.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLimiter"),
    paramNormalized("Attack", "s", 0.01, 0.5, 1, Param::kDisplayTime),
    paramNormalized("Release", "s", 0.1, 0.5, 10, Param::kDisplayTime),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLimiter::kRelease + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLimiter::kRelease, "Release"), "constant names another row");
} // namespace

FilterLimiter::FilterLimiter(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

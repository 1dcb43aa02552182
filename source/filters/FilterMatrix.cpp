#include "FilterMatrix.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMatrix"),
    paramEnum("Mode", "Mix|Pan|M-S|L+R|L-R", 0, 0, 4),
    paramPercent("Left", 0),
    paramPercent("Right", 1),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterMatrix::kRight + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterMatrix::kRight, "Right"), "constant names another row");
} // namespace

FilterMatrix::FilterMatrix(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

#include "FilterLadder.h"

#include "FilterRows.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLadder"),
    paramCutoff(),
    paramResonance(),
    paramReal("Reso Low Cut", "Hz", 0, 20, 1000),
    paramEnum("Mode", "HP|BP|LP6|LP12|LP18|LP24", 0, 5, 5),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLadder::kMode + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLadder::kMode, "Mode"), "constant names another row");
} // namespace

FilterLadder::FilterLadder(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

#include "FilterPhaseMod.h"

#include "FilterRows.h"

namespace
{
// "Tune" 0.372812 is about 262 Hz (middle C). The mix gain is 4 a|a| with a = v - 0.5, which the
// signed squared display shows as -100 .. 100 %. "Damping" at the top is no damping.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterPhaseMod"),
    paramNormalized("Tune", "Hz", 30, 0.372812, 10000, Param::kDisplayFrequency),
    paramSwitch("Keytrack"),
    paramNormalized("Feedback", "%", -100, 0.5, 100),
    paramNormalized("Damping", "Hz", 20, 1, 25000, Param::kDisplayFrequency),
    paramReal("Stiffness", "%", 0, 0, 100),
    paramNormalized("Mix", "%", -100, 1, 100, Param::kDisplaySquared),
    paramEnum("Mix Mode", "Pre|Post", 0, 1, 1),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterPhaseMod::kMixMode + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterPhaseMod::kMixMode, "Mix Mode"), "constant names another row");
} // namespace

FilterPhaseMod::FilterPhaseMod(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

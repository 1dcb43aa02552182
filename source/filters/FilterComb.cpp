#include "FilterComb.h"

#include "FilterRows.h"

// "Tune" 0.372812 is about 262 Hz (middle C). The mix gain is 4 a|a| with a = v - 0.5, which the
// signed squared display shows as -100 .. 100 %. "Damping" at the top is no damping.
#define QE_COMB_ROWS(typeName)                                                                                    \
    QE_FILTER_COMMON_ROWS(typeName), paramNormalized("Tune", "Hz", 30, 0.372812, 10000, Param::kDisplayFrequency), \
        paramSwitch("Keytrack"), paramNormalized("Feedback", "%", -100, 0.5, 100),                                 \
        paramNormalized("Damping", "Hz", 20, 1, 25000, Param::kDisplayFrequency),                                  \
        paramReal("Stiffness", "%", 0, 0, 100), paramNormalized("Mix", "%", -100, 1, 100, Param::kDisplaySquared), \
        paramEnum("Mix Mode", "Pre|Post", 0, 1, 1), paramEnd()

namespace
{
constexpr Param kCombTable[] = {QE_COMB_ROWS("FilterComb")};
constexpr Param kPhaseModTable[] = {QE_COMB_ROWS("FilterPhaseMod")};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kCombTable) == FilterComb::kMixMode + 1, "rows and constants disagree");
static_assert(filterRowIs(kCombTable, FilterComb::kMixMode, "Mix Mode"), "constant names another row");
} // namespace

FilterComb::FilterComb(Module* parent) : FilterComb(parent, kCombTable) {}

FilterComb::FilterComb(Module* parent, const Param* table) : Filter(parent)
{
    initParams(table, nullptr, true);
}

const Param* FilterComb::phaseModTable()
{
    return kPhaseModTable;
}

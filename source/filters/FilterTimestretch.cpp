#include "FilterTimestretch.h"

#include "FilterRows.h"

namespace
{
// "Speed" 0.5 (100 %) plays at the sample's own speed. "End Decay" above 0 enables the freeze
// after the note ends.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterTimestretch"),
    paramNormalized("Speed", "%", 0, 0.5, 200),
    paramSwitch("Keytrack", 1),
    paramSwitch("Tempo Track"),
    paramReal("Smoothing", "%", 0, 25, 100),
    paramNormalized("Formant Shift", nullptr, -12, 0.5, 12),
    paramReal("Formant Track", "%", 0, 100, 100),
    paramNormalized("End Decay", "dB/sec", -100, 0, 0),
    paramNormalized("End Damping", "Hz", 20, 1, 25000, Param::kDisplayFrequency),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterTimestretch::kEndDamping + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterTimestretch::kEndDamping, "End Damping"), "constant names another row");
} // namespace

FilterTimestretch::FilterTimestretch(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

#include "FilterDownmix.h"

#include "FilterRows.h"

namespace
{
// Channel k feeds the left output by "Chk L" and the right output by "Chk R" (percent); the
// defaults pass channels 1 and 2 straight through. "To Bus" 0 ("-") keeps the mix in the voice.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterDownmix"),
    paramReal("Smoothing", "ms", 0, 10, 100, Param::kDisplayLinear1),
    paramSwitch("Smooth Start"),
    paramReal("Ch1 L", "%", -100, 100, 100),
    paramReal("Ch1 R", "%", -100, 0, 100),
    paramReal("Ch2 L", "%", -100, 0, 100),
    paramReal("Ch2 R", "%", -100, 100, 100),
    paramReal("Ch3 L", "%", -100, 0, 100),
    paramReal("Ch3 R", "%", -100, 0, 100),
    paramReal("Ch4 L", "%", -100, 0, 100),
    paramReal("Ch4 R", "%", -100, 0, 100),
    paramReal("Ch5 L", "%", -100, 0, 100),
    paramReal("Ch5 R", "%", -100, 0, 100),
    paramReal("Ch6 L", "%", -100, 0, 100),
    paramReal("Ch6 R", "%", -100, 0, 100),
    paramReal("Ch7 L", "%", -100, 0, 100),
    paramReal("Ch7 R", "%", -100, 0, 100),
    paramReal("Ch8 L", "%", -100, 0, 100),
    paramReal("Ch8 R", "%", -100, 0, 100),
    paramInteger("To Bus", 0, 0, 999, "-"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterDownmix::kToBus + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterDownmix::kToBus, "To Bus"), "constant names another row");
} // namespace

FilterDownmix::FilterDownmix(Module* parent) : Filter(parent)
{
    initParams(kTable, nullptr, true);
}

#include "FilterFMOsc.h"

#include "FilterRows.h"

namespace
{
// Operator levels are cubic (223.494 v^3, 0.6935 is 0 dB) and routings aimed at them multiply
// them; a ratio slot scales its ratio by (1 + modulation). "HF Damping" is a key number above
// which modulation depth falls with pitch; "Wavetable" -1 ("-") uses the polynomial waves.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterFMOsc"),
    paramNormalized("Tune", "semi", -36, 0.5, 36),
    paramInteger("HF Damping", 24, 72, 108, nullptr, Param::kDisplayNote),
    paramInteger("Wavetable", -1, -1, 999, "-"),
    paramSwitch("Op1", 1),
    paramInteger("Op1 Wave", 1, 1, 999),
    paramNormalized("Op1 Level", "dB", -100, 0.6935, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramSwitch("Op2", 1),
    paramReal("Op2 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op2 Wave", 1, 1, 999),
    paramNormalized("Op2 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramEnum("Op2 Dest", "Out|Op1", 0, 1, 1),
    paramSwitch("Op3", 1),
    paramReal("Op3 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op3 Wave", 1, 1, 999),
    paramNormalized("Op3 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramEnum("Op3 Dest", "Out|Op1|Op2", 0, 0, 2),
    paramSwitch("Op4", 1),
    paramReal("Op4 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op4 Wave", 1, 1, 999),
    paramReal("Op4 Feedback", "%", 0, 0, 100),
    paramNormalized("Op4 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramEnum("Op4 Dest", "Out|Op1|Op2|Op3", 0, 3, 3),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterFMOsc::kOp4Dest + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterFMOsc::kOp4Dest, "Op4 Dest"), "constant names another row");
} // namespace

FilterFMOsc::FilterFMOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

#include "FilterHP12.h"

#include "FilterRows.h"
#include "FilterTwoPole.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterHP12"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterHP12::kResonance + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterHP12::kResonance, "Resonance"), "constant names another row");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterHP12::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterHP12::kResonance);
} // namespace

FilterHP12::FilterHP12(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterHP12::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    TwoPole::init(state, voice, samplePeriod);
}

void FilterHP12::render(FilterState* state, float** channels, int n, int& channelCount)
{
    TwoPole::render<TwoPole::Output::High>(*this, state, channels, n, channelCount, kCutoff, kCutoffSlot, kResonance,
                                        kResonanceSlot);
}

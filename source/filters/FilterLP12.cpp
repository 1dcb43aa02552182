#include "FilterLP12.h"

#include "FilterRows.h"
#include "FilterTwoPole.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterLP12"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterLP12::kResonance + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterLP12::kResonance, "Resonance"), "constant names another row");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterLP12::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterLP12::kResonance);
} // namespace

FilterLP12::FilterLP12(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterLP12::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    TwoPole::init(state, voice, samplePeriod);
}

void FilterLP12::render(FilterState* state, float** channels, int n, int& channelCount)
{
    TwoPole::render<TwoPole::Output::Low>(*this, state, channels, n, channelCount, kCutoff, kCutoffSlot, kResonance,
                                          kResonanceSlot);
}

#include "FilterBP6.h"

#include "FilterRows.h"
#include "FilterTwoPole.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterBP6"),
    paramCutoff(),
    paramResonance(),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterBP6::kResonance + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterBP6::kResonance, "Resonance"), "constant names another row");

constexpr int kCutoffSlot = filterSlotOf(kTable, FilterBP6::kCutoff);
constexpr int kResonanceSlot = filterSlotOf(kTable, FilterBP6::kResonance);
} // namespace

FilterBP6::FilterBP6(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterBP6::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    TwoPole::init(state, voice, samplePeriod);
}

void FilterBP6::render(FilterState* state, float** channels, int n, int& channelCount)
{
    TwoPole::render<TwoPole::Output::Band>(*this, state, channels, n, channelCount, kCutoff, kCutoffSlot, kResonance,
                                        kResonanceSlot);
}

/*
 * Gives every filter-chain member its parameter-block layout and per-voice start. initFilterParams
 * numbers the modulatable rows into slots once, and paramSlotOfRow finds a row's slot again by
 * counting. beginInit and the base render put the slots at rest, so routings add or multiply
 * afresh on each block.
 */
#include "filters/Filter.h"

#include "modulation/ModRouting.h"
#include "filters/FilterState.h"

namespace
{
bool takesModulation(const Param& p)
{
    return p.type == Param::Normalized || (p.flags & Param::kModDest) != 0;
}
} // namespace

Filter::Filter(Module* parent) : Module(parent) {}

void Filter::initAudio(Context*, int) {}

// A member without processing of its own takes the state and leaves the audio alone.
void Filter::init(FilterState* state, VoiceInfo*, float)
{
    beginInit(state);
}

void Filter::render(FilterState* state, float**, int, int&)
{
    // The base render only returns the block to rest, so modulation does not pile up from one
    // block to the next.
    resetParamBlock(state);
}

void Filter::free(FilterState*) {}

void Filter::renderVoices(FilterState* const* states, float** const* channels, int count, int n, int* channelCounts)
{
    for (int v = 0; v < count; ++v)
        render(states[v], channels[v], n, channelCounts[v]);
}

bool Filter::acceptsChild(int index, const Module* child) const
{
    // Only ModRouting children are accepted, and only in the ModRoutings list.
    return index == kModRoutings && dynamic_cast<const ModRouting*>(child) != nullptr;
}

void Filter::initFilterParams(const Param* table)
{
    initParams(table, nullptr, true);
    numParamSlots = 0;
    multiplyingSlots = 0;
    for (int row = 0; row < getNumParameters(); ++row)
    {
        const Param& p = table[row];
        if (!takesModulation(p))
            continue;
        // Rows past FilterState::kMaxParams get no slot, and paramSlotOfRow answers -1 for them.
        // Each multiplying slot sets its own bit.
        if (numParamSlots < FilterState::kMaxParams)
        {
            if ((p.flags & Param::kModDestSpecial) != 0)
                multiplyingSlots |= 1u << numParamSlots;
            ++numParamSlots;
        }
    }
}

int Filter::paramSlotOfRow(int row) const
{
    const Param* table = getParameterList();
    if (table == nullptr || row < 0 || row >= getNumParameters() || !takesModulation(table[row]))
        return -1;
    int slot = 0;
    for (int r = 0; r < row; ++r)
        if (takesModulation(table[r]))
            ++slot;
    return slot < numParamSlots ? slot : -1;
}

void Filter::resetParamBlock(FilterState* state) const
{
    for (int slot = 0; slot < numParamSlots; ++slot)
        state->params[slot] = (multiplyingSlots >> slot & 1u) != 0 ? 1.0f : 0.0f;
}

void Filter::beginInit(FilterState* state) const
{
    state->owner = const_cast<Filter*>(this);
    state->clearState();
    state->clearParams();
    // The rest comes after clearParams, so multiplying slots end at 1 whatever clearParams leaves.
    resetParamBlock(state);
}

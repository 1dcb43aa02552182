#pragma once

#include "filters/Filter.h"

#include <cstdint>

// Rows the filter family's tables share, built like every table (state/Param.h), and the slot of a row
// among the rows that take modulation.

// "Cutoff": 20 Hz .. 25 kHz, exponential (fc = 20 e^(7.1309 v)); 0.549 sits near 1.0 kHz.
constexpr Param paramCutoff()
{
    return paramFrequency("Cutoff", "Hz", 20, 0.549, 25000);
}

// "Resonance": 0 % is no peak, 100 % is the edge of self-oscillation.
constexpr Param paramResonance()
{
    return paramPercent("Resonance", 0);
}

// Compile-time slot of a row in the parameter block (the position among the rows that take
// modulation), for the slot constants of a filter's render code; -1 for a row without a slot.
constexpr int filterSlotOf(const Param* table, int row)
{
    auto takes = [](const Param& p) { return p.type == Param::Normalized || (p.flags & Param::kModDest) != 0; };
    if (!takes(table[row]))
        return -1;
    int slot = 0;
    for (int r = 0; r < row; ++r)
        if (takes(table[r]))
            ++slot;
    return slot;
}

#pragma once

#include "filters/Filter.h"

#include <cstdint>

// Row builders shared by the filter family's tables. Every filter keeps its settings normalized
// where a modulation slot adds to them; the builders below name the few shapes those rows take.

// "Cutoff": 20 Hz .. 25 kHz, exponential (fc = 20 e^(7.1309 v)); 0.549 sits near 1.0 kHz.
constexpr Param paramCutoff()
{
    return paramRow("Cutoff", Param::Normalized, 20, 0.549, 25000, Param::kDisplayFrequency, "Hz");
}

// "Resonance": 0 % is no peak, 100 % is the edge of self-oscillation.
constexpr Param paramResonance()
{
    return paramRow("Resonance", Param::Normalized, 0, 0, 100, Param::kDisplayLinear1, "%");
}

// A normalized row shown on min..max with the given display kind.
constexpr Param paramNormalized(const char* name, const char* unit, double min, double def, double max,
                                int32_t display = Param::kDisplayLinear1, uint32_t flags = 0)
{
    return paramRow(name, Param::Normalized, min, def, max, display, unit, nullptr, flags);
}

// A normalized 0..100 % row read linearly.
constexpr Param paramPercent(const char* name, double def, uint32_t flags = 0)
{
    return paramRow(name, Param::Normalized, 0, def, 100, Param::kDisplayLinear1, "%", nullptr, flags);
}

// A normalized 0..100 % level that the audio code squares before use; the display shows the square,
// so the text is the level actually applied.
constexpr Param paramSquaredPercent(const char* name, double def, uint32_t flags = 0)
{
    return paramRow(name, Param::Normalized, 0, def, 100, Param::kDisplaySquared, "%", nullptr, flags);
}

// A real row stored in its own units.
constexpr Param paramReal(const char* name, const char* unit, double min, double def, double max,
                          int32_t display = Param::kDisplayLinear0, uint32_t flags = 0)
{
    return paramRow(name, Param::Real, min, def, max, display, unit, nullptr, flags);
}

// An integer row (counts, indices, key numbers). `options` may name the lowest values ("-", "Off").
constexpr Param paramInteger(const char* name, double min, double def, double max, const char* options = nullptr,
                             int32_t display = Param::kDisplayLinear0, const char* unit = nullptr)
{
    return paramRow(name, Param::Integer, min, def, max, display, unit, options);
}

// Compile-time check that a row index constant still names the row it was written for.
constexpr bool filterRowIs(const Param* table, int row, const char* name)
{
    return table[row].name != nullptr && sameText(table[row].name, name);
}

// Compile-time count of the rows before the terminating row.
constexpr int filterRowCount(const Param* table)
{
    int n = 0;
    while (table[n].name != nullptr)
        ++n;
    return n;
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

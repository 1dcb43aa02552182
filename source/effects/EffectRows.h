#pragma once

#include "state/Param.h"

#include <initializer_list>

// Row builders for the effect tables. Every effect row is one of a handful of shapes (a normalized
// control shown linearly, as a frequency, a time, a square or a cubic volume; an enumeration; a plain
// integer or real), so the tables read as a list of names with their ranges. Arguments follow the
// Param field order: min, default, max. Defaults of normalized rows are normalized values.
namespace EffectRows
{
// Normalized control shown linearly between min and max.
constexpr Param linear(const char* name, const char* unit, double min, double def, double max)
{
    return paramRow(name, Param::Normalized, min, def, max, Param::kDisplayLinear1, unit);
}

// Normalized control on an exponential frequency scale (min > 0).
constexpr Param frequency(const char* name, const char* unit, double min, double def, double max)
{
    return paramRow(name, Param::Normalized, min, def, max, Param::kDisplayFrequency, unit);
}

// Normalized control on an exponential time scale (min > 0).
constexpr Param time(const char* name, const char* unit, double min, double def, double max)
{
    return paramRow(name, Param::Normalized, min, def, max, Param::kDisplayTime, unit);
}

// Normalized control whose shown value grows with the square of the control.
constexpr Param squared(const char* name, const char* unit, double min, double def, double max)
{
    return paramRow(name, Param::Normalized, min, def, max, Param::kDisplaySquared, unit);
}

// Normalized level shown as a cubic volume from -100 dB up to max.
constexpr Param volume(const char* name, double def, double max = 0, const char* unit = "dB")
{
    return paramRow(name, Param::Normalized, -100, def, max, Param::kDisplayVolume, unit);
}

// Normalized stereo position shown from 100 L to 100 R.
constexpr Param pan(const char* name, double def)
{
    return paramRow(name, Param::Normalized, -100, def, 100, Param::kDisplayPan);
}

// Enumeration whose values 0..N-1 name the N options.
constexpr Param choice(const char* name, const char* options, int def)
{
    return paramRow(name, Param::Integer, 0, def, countOptions(options) - 1, Param::kDisplayLinear0, nullptr,
                    options);
}

// Plain integer (a count, an index, a controller number); options may name its lowest values.
constexpr Param integer(const char* name, int min, int def, int max, const char* options = nullptr)
{
    return paramRow(name, Param::Integer, min, def, max, Param::kDisplayLinear0, nullptr, options);
}

// Integer that selects an output: 0 the instrument, -n effect bus n, n audio output n.
constexpr Param output(const char* name)
{
    return paramRow(name, Param::Integer, -999, 0, 999, Param::kDisplayOutput);
}

// Real value kept in its own units; count > 1 makes it a fixed array.
constexpr Param real(const char* name, const char* unit, double min, double def, double max, int count = 1,
                     int display = Param::kDisplayLinear1)
{
    return paramRow(name, Param::Real, min, def, max, display, unit, nullptr, 0, count);
}

// The row check of an effect table (see rowsMatch in state/Param.h): `rows` lists every row after the
// three common ones.
constexpr bool rowsMatch(const Param* table, std::initializer_list<RowName> rows)
{
    return ::rowsMatch(table, 3, rows);
}
} // namespace EffectRows

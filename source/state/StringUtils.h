#pragma once

#include <string>

// Number and text helpers shared by the description text, value display and tools. All of them use
// '.' as decimal separator whatever the locale.
namespace StringUtils
{
// Reads a number at text: optional '-', digits, optional '.' and digits, optional 'e'/'E' with an
// optional sign and digits. Returns the characters used (0 when text starts with none of these).
// Values beyond the range of a double saturate at the largest finite magnitude.
int readNumber(double& out, const char* text);

// Writes value with the given number of decimals, rounded half up: the sign, the integer part, '.',
// then the decimals. Magnitudes from 2^31 up are written in the shortest exact form instead.
// Returns the characters written; out must hold at least 64 bytes. A result that rounds to zero is
// written without a sign.
int printFloat(char* out, double value, int decimals);

// The description text's number form for reals: 10 decimals, trailing zeros removed but one digit
// kept after the point (0.5, 1.0, -20.0).
int printReal(char* out, double value);

// ASCII case-insensitive comparison.
bool equalsIgnoreCase(const char* a, const char* b);

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
} // namespace StringUtils

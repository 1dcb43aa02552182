#pragma once

#include <cstddef>

// Checks made on untrusted JSON text (host states, preset files) before the framework's parser sees
// it: the parser recurses once per nesting level, and it reads the digits of a number into fixed-size
// integers without checking for overflow, so an overlong number would come back as some other,
// wrapped-around value.
namespace JsonText
{
// Integer digits that always fit the parser's 64-bit accumulator.
static constexpr int kMaxIntegerDigits = 18;
// Exponent digits that always fit the parser's 32-bit exponent.
static constexpr int kMaxExponentDigits = 9;

// Deepest nesting of arrays and objects, counted outside strings; stops counting once past limit.
int nestingDepth(const char* data, size_t size, int limit);
// True when a number outside strings has more integer or exponent digits than the parser can hold, or
// when a minus sign outside strings is not followed by a digit (the parser would read what follows as
// digits of an integer, unchecked).
bool hasOverlongNumber(const char* data, size_t size);
} // namespace JsonText

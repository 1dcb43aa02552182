#include "JsonText.h"

#include <algorithm>

namespace
{
// Whether data[i] belongs to a string (its quotes included); steps i over escaped characters.
bool insideString(const char* data, size_t& i, bool& inString)
{
    const char c = data[i];
    if (inString)
    {
        if (c == '\\')
            ++i;
        else if (c == '"')
            inString = false;
        return true;
    }
    if (c == '"')
    {
        inString = true;
        return true;
    }
    return false;
}
} // namespace

namespace JsonText
{
int nestingDepth(const char* data, size_t size, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        if (insideString(data, i, inString))
            continue;
        const char c = data[i];
        if (c == '[' || c == '{')
        {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}

bool hasOverlongNumber(const char* data, size_t size)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        if (insideString(data, i, inString))
            continue;
        const char c = data[i];
        // The parser takes the character after a minus as a digit without looking at it, then
        // gathers every digit after that into its integer, quoted ones included ("-.1111...",
        // "-\"1234..."). A minus must be followed by a digit.
        if (c == '-' && (i + 1 >= size || !isDigit(data[i + 1])))
        {
            const bool exponentSign = i > 0 && (data[i - 1] == 'e' || data[i - 1] == 'E');
            if (!exponentSign)
                return true;
        }
        if (!isDigit(c))
            continue;
        const size_t start = i;
        while (i < size && isDigit(data[i]))
            ++i;
        const size_t digits = i - start;
        // What comes before the digits tells which part of a number they are; a fraction (a point
        // after a digit) is read without overflow.
        char before = start > 0 ? data[start - 1] : ' ';
        if ((before == '+' || before == '-') && start > 1)
            before = (data[start - 2] == 'e' || data[start - 2] == 'E') ? 'e' : before;
        if (before == '.' && start > 1 && isDigit(data[start - 2]))
            ;
        else if (before == 'e' || before == 'E')
        {
            if (digits > static_cast<size_t>(kMaxExponentDigits))
                return true;
        }
        else if (digits > static_cast<size_t>(kMaxIntegerDigits))
            return true;
        --i;
    }
    return false;
}
} // namespace JsonText

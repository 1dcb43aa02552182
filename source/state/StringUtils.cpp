/*
 * Locale-independent number reading and writing plus small text helpers. readNumber scans the
 * longest number token by hand and only then hands exactly those characters to std::from_chars, so
 * the returned count follows the grammar even where the conversion fails. printFloat rounds by
 * adding half a unit in the last decimal and then truncating digit by digit. printReal builds on
 * printFloat and trims its fixed 10 decimals. format sizes its output with a first vsnprintf pass
 * before writing.
 */
#include "state/StringUtils.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace StringUtils
{
int readNumber(double& out, const char* text)
{
    // The scan only measures the token; conversion happens afterwards over [text, p). A lone "-"
    // or "." counts as one character used and converts to 0.
    const char* p = text;
    if (*p == '-')
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == '.')
    {
        ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    if (*p == 'e' || *p == 'E')
    {
        const char* exponent = p + 1;
        if (*exponent == '-' || *exponent == '+')
            ++exponent;
        if (*exponent >= '0' && *exponent <= '9')
        {
            p = exponent;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        else
        {
            p = exponent; // "1e" and "1e-" are consumed as the token grammar says
        }
    }
    int used = static_cast<int>(p - text);
    // out is 0 on every path that does not reach a successful conversion, including the return of
    // 0 for no token.
    out = 0;
    if (used == 0)
        return 0;
    double value = 0;
    auto result = std::from_chars(text, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone: decide by the exponent's sign whether it was too big.
        const char* e = text;
        while (e < p && *e != 'e' && *e != 'E')
            ++e;
        // Example: "1e999" gives DBL_MAX, "-1e999" gives -DBL_MAX and "1e-999" gives 0.
        bool tiny = e < p && e[1] == '-';
        value = tiny ? 0.0 : (text[0] == '-' ? -DBL_MAX : DBL_MAX);
    }
    else if (result.ec != std::errc())
    {
        value = 0;
    }
    out = value;
    return used;
}

int printFloat(char* out, double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 17)
        decimals = 17;
    if (!std::isfinite(value))
    {
        std::strcpy(out, "0.0");
        return 3;
    }
    double magnitude = std::fabs(value);
    double half = 0.5;
    for (int i = 0; i < decimals; ++i)
        half *= 0.1;
    // Half up by truncation: 1.25 with 1 decimal becomes about 1.3 here, so the integer part is 1
    // and the fraction 0.3 yields the digit 3, giving "1.3".
    magnitude += half;
    if (magnitude >= 2147483648.0)
    {
        // Outside the 32-bit integer part: the shortest text that reads back exactly, in plain
        // digits while that stays short.
        auto result = std::fabs(value) < 1e15 ? std::to_chars(out, out + 60, value, std::chars_format::fixed)
                                              : std::to_chars(out, out + 60, value);
        *result.ptr = 0;
        return static_cast<int>(result.ptr - out);
    }
    char digits[64];
    int n = 0;
    // The 2^31 check above keeps this conversion within unsigned range.
    unsigned integerPart = static_cast<unsigned>(magnitude);
    double fraction = magnitude - integerPart;
    char integerText[16];
    int integerLength = std::snprintf(integerText, sizeof(integerText), "%u", integerPart);
    std::memcpy(digits, integerText, static_cast<size_t>(integerLength));
    n = integerLength;
    bool nonZero = integerPart != 0;
    if (decimals > 0)
    {
        digits[n++] = '.';
        for (int i = 0; i < decimals; ++i)
        {
            fraction *= 10.0;
            int d = static_cast<int>(fraction);
            // Guards against a fraction that floating-point error leaves just at or above 1.
            if (d > 9)
                d = 9;
            fraction -= d;
            digits[n++] = static_cast<char>('0' + d);
            nonZero = nonZero || d != 0;
        }
    }
    int length = 0;
    // Checked on the emitted digits, so -0.004 with 2 decimals prints "0.00" with no sign.
    if (value < 0 && nonZero)
        out[length++] = '-';
    std::memcpy(out + length, digits, static_cast<size_t>(n));
    length += n;
    out[length] = 0;
    return length;
}

int printReal(char* out, double value)
{
    int length = printFloat(out, value, 10);
    const char* point = std::strchr(out, '.');
    if (point == nullptr || std::strchr(out, 'e') != nullptr)
    {
        // Only the large-value path can return text without a point; for example 3e9 prints as
        // "3000000000" and becomes "3000000000.0".
        if (std::strchr(out, 'e') == nullptr && std::strchr(out, '.') == nullptr)
        {
            out[length++] = '.';
            out[length++] = '0';
            out[length] = 0;
        }
        return length;
    }
    // Example: 0.5 prints as "0.5000000000" and is trimmed to "0.5"; 1 is trimmed to "1.0".
    int keep = static_cast<int>(point - out) + 2; // one digit after the point stays
    while (length > keep && out[length - 1] == '0')
        --length;
    out[length] = 0;
    return length;
}

bool equalsIgnoreCase(const char* a, const char* b)
{
    // Two null pointers compare equal; a single null compares unequal to any string.
    if (a == nullptr || b == nullptr)
        return a == b;
    for (;; ++a, ++b)
    {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (std::tolower(ca) != std::tolower(cb))
            return false;
        // Reached only after both characters matched, so both strings end together here.
        if (ca == 0)
            return true;
    }
}

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass consumes its va_list, so it works on a copy and leaves args for the real
    // write.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative length, which vsnprintf returns on an encoding error, yields an empty string.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}
} // namespace StringUtils

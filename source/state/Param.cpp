/*
 * Converts parameter values to display text and back, driven by each row's display kind, and looks
 * rows up by name. valueToString maps a stored value through its display kind's curve. Kinds
 * without their own case fall back to option names for integer rows, or to a linear number with a
 * chosen count of decimals. stringToValue works the other way round: it tries option names first,
 * then note names, then the first number in the text. It then applies unit prefixes, inverts the
 * display curve for normalized rows and clamps the result. The helpers append to a buffer and
 * return the new length, so calls chain.
 */
#include "state/Param.h"

#include "state/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
const char* const kNoteNames[12] = {"C", "C\u266F", "D", "D\u266F", "E", "F", "F\u266F", "G", "G\u266F", "A", "A\u266F", "B"};
const char* const kSharpSign = "\u266F";

// Copies the terminator too, so out stays a zero-terminated string after every step; the caller
// must leave room for it.
int appendText(char* out, int length, const char* text)
{
    size_t n = std::strlen(text);
    std::memcpy(out + length, text, n + 1);
    return length + static_cast<int>(n);
}

int appendNumber(char* out, int length, double value, int decimals)
{
    return length + StringUtils::printFloat(out + length, value, decimals);
}

// snprintf is capped at 32 bytes, which is more than any long long needs, so the returned count is
// the count actually written.
int appendInt(char* out, int length, long long value)
{
    return length + std::snprintf(out + length, 32, "%lld", value);
}

// Adds a space before the unit, and only when the unit is non-empty.
int appendUnit(const Param& p, char* out, int length)
{
    if (p.unit != nullptr && p.unit[0] != 0)
    {
        length = appendText(out, length, " ");
        length = appendText(out, length, p.unit);
    }
    return length;
}

// NaN fails v == v and gives 0. The clamp to ±9e15 keeps the cast in range, so 1e20 becomes
// 9000000000000000.
long long clampToLong(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<long long>(std::clamp(v, -9.0e15, 9.0e15));
}

// The number in a text: digits with an optional '-' and ',' or '.' as decimal separator. Returns
// false when the text holds no digit at all.
bool findNumber(const char* text, double& out, const char** end)
{
    // A '-', '.' or ',' starts the number only when a digit follows it, after an optional '-' and
    // one separator. "a-b" is therefore skipped, while "gain -.5 dB" stops at '-' and yields -0.5,
    // with end just after the '5'.
    const char* p = text;
    while (*p != 0)
    {
        bool digitHere = *p >= '0' && *p <= '9';
        bool signOrPoint = (*p == '-' || *p == '.' || *p == ',');
        if (digitHere)
            break;
        if (signOrPoint)
        {
            const char* q = p;
            if (*q == '-')
                ++q;
            if (*q == '.' || *q == ',')
                ++q;
            if (*q >= '0' && *q <= '9')
                break;
        }
        ++p;
    }
    if (*p == 0)
        return false;
    bool negative = false;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    double value = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10.0 + (*p - '0');
        any = true;
        ++p;
    }
    // The separator is taken only when a digit follows, so for "3." the end stays on the '.'.
    if ((*p == '.' || *p == ',') && p[1] >= '0' && p[1] <= '9')
    {
        ++p;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9')
        {
            value += (*p - '0') * scale;
            scale *= 0.1;
            any = true;
            ++p;
        }
    }
    if (!any)
        return false;
    out = negative ? -value : value;
    if (end != nullptr)
        *end = p;
    return true;
}

// Reads a note name (C3, c#3, Db3, C-2) at the start of text (after blanks).
bool readNoteName(const char* text, int& note)
{
    // Reads a single octave digit. The result is value + 12 * octave + 24: C3 gives 60 and C-2
    // gives 0. A lowercase 'b' after the letter is a flat, so "bb3" gives 10 + 36 + 24 = 70.
    while (*text == ' ' || *text == '\t')
        ++text;
    static const int kLetterValues[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    char letter = static_cast<char>(*text);
    if (letter >= 'a' && letter <= 'g')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G')
        return false;
    int value = kLetterValues[letter - 'A'];
    const char* p = text + 1;
    if (*p == '#')
    {
        value += 1;
        ++p;
    }
    else if (std::strncmp(p, kSharpSign, std::strlen(kSharpSign)) == 0)
    {
        value += 1;
        p += std::strlen(kSharpSign);
    }
    else if (*p == 'b')
    {
        value -= 1;
        ++p;
    }
    int sign = 1;
    if (*p == '-')
    {
        sign = -1;
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    int octave = (*p - '0') * sign;
    note = value + 12 * octave + 24;
    return true;
}
} // namespace

// Counts rows up to the row with a null name, which paramEnd produces; a null table counts 0.
int Param::countRows(const Param* table)
{
    int n = 0;
    if (table == nullptr)
        return 0;
    while (table[n].name != nullptr)
        ++n;
    return n;
}

int Param::find(const Param* table, const char* name, int length)
{
    if (table == nullptr || name == nullptr)
        return -1;
    // A name shorter than length ends where its terminator is.
    size_t wanted = length < 0 ? std::strlen(name) : strnlen(name, static_cast<size_t>(length));
    for (int row = 0; table[row].name != nullptr; ++row)
    {
        const char* rowName = table[row].name;
        if (std::strlen(rowName) == wanted && std::memcmp(rowName, name, wanted) == 0)
            return row;
    }
    return -1;
}

int Param::optionCount() const
{
    return type == Integer ? countOptions(options) : 0;
}

// The option index is v - min, and the loop skips that many '|' separators. With "Off|On", min 0
// and v 1 it returns "On" with length 2. A value below min or past the last option gives nullptr.
const char* Param::intToValueString(int v, int& length) const
{
    length = 0;
    if (type != Integer || options == nullptr || options[0] == 0)
        return nullptr;
    long long k = static_cast<long long>(v) - static_cast<long long>(min);
    if (k < 0)
        return nullptr;
    const char* p = options;
    for (long long i = 0; i < k; ++i)
    {
        p = std::strchr(p, '|');
        if (p == nullptr)
            return nullptr;
        ++p;
    }
    const char* end = std::strchr(p, '|');
    length = end != nullptr ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
    return p;
}

bool Param::valueStringToInt(int& out, const char* text, int length) const
{
    if (type != Integer || options == nullptr || text == nullptr)
        return false;
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    const char* p = options;
    for (int k = 0;; ++k)
    {
        const char* end = std::strchr(p, '|');
        int optionLength = end != nullptr ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        // The comparison is exact and case-sensitive, and the length must match, so "On" does not
        // match "Only". The loop ends after the last option, which has no '|' after it.
        if (optionLength == length && std::strncmp(p, text, static_cast<size_t>(length)) == 0)
        {
            out = static_cast<int>(min) + k;
            return true;
        }
        if (end == nullptr)
            return false;
        p = end + 1;
    }
}

int Param::valueToString(char* out, double v) const
{
    out[0] = 0;
    int length = 0;
    const bool normalized = type == Normalized;
    // Normalized rows are mapped onto min..max; Real and Integer rows are shown as stored.
    auto linear = [&](double x) { return normalized ? min + (max - min) * x : x; };

    switch (display)
    {
    case kDisplaySquared:
    {
        double shown;
        // When min >= 0 the value is min + (max - min) * v²; for a 0..100 % row, v 0.5 shows
        // "25.00 %". Otherwise a signed square runs from -|min| to max: with -100..100 and v 0.25,
        // w = 20 * 0.25 - 10 = -5, which shows -25.
        if (min >= 0)
        {
            shown = min + (max - min) * v * v;
        }
        else
        {
            double w = (std::sqrt(std::max(max, 0.0)) + std::sqrt(std::fabs(min))) * v - std::sqrt(std::fabs(min));
            shown = w * std::fabs(w);
        }
        length = appendNumber(out, 0, shown, max > 10 ? 2 : 3);
        return appendUnit(*this, out, length);
    }
    case kDisplayVolume:
    {
        // Below 0.005 the cube is about 1.25e-7, and the text is "-inf". Otherwise dB =
        // 60·log10(v) + max, so v 0.5 with max 0 shows "-18.1 dB". Readings within 0.05 of zero
        // print as 0.
        if (v < 0.005)
        {
            length = appendText(out, 0, "-inf");
            return appendUnit(*this, out, length);
        }
        double db = 20.0 * std::log10(v * v * v) + max;
        if (std::fabs(db) < 0.05)
            db = 0;
        length = appendNumber(out, 0, db, 1);
        return appendUnit(*this, out, length);
    }
    case kDisplayGainDb:
    {
        // Prints its own " dB" and ignores the row's unit; v 0.5 gives "-6.0 dB", and a negative v
        // adds a marker after it.
        if (v == 0)
            return appendText(out, 0, "-");
        length = appendNumber(out, 0, 20.0 * std::log10(std::fabs(v)), 1);
        length = appendText(out, length, " dB");
        if (v < 0)
            length = appendText(out, length, " \u00D8");
        return length;
    }
    case kDisplayOutput:
    {
        long long n = clampToLong(v);
        if (n == 0)
            return appendText(out, 0, "Inst");
        if (n < 0)
        {
            length = appendText(out, 0, "FX Bus ");
            return appendInt(out, length, -n);
        }
        return appendInt(out, 0, n);
    }
    case kDisplayPan:
    {
        // For a pan row with v 0.25: round(200 * 0.25) - 100 = -50, which prints "50 L". Here m <
        // 1 with m != 0 means left.
        long long m = clampToLong(std::round((max - min) * v) + min);
        if (m == 0)
            return appendText(out, 0, "0");
        length = appendInt(out, 0, m < 0 ? -m : m);
        return appendText(out, length, m < 1 ? " L" : " R");
    }
    case kDisplayNote:
    {
        long long note = clampToLong(v);
        // The double modulo keeps the pitch class at 0..11 for negative notes: -1 gives class 11
        // and octave (-1 - 11) / 12 - 2 = -3, which prints "B-3 (-1)", and readNoteName reads that
        // back as -1.
        long long pitchClass = ((note % 12) + 12) % 12;
        long long octave = (note - pitchClass) / 12 - 2;
        length = appendText(out, 0, kNoteNames[pitchClass]);
        length = appendInt(out, length, octave);
        length = appendText(out, length, " (");
        length = appendInt(out, length, note);
        return appendText(out, length, ")");
    }
    case kDisplayTime:
    {
        double t;
        // The curve is exponential from min to max above v 0.01. Below that it is linear, v * 100
        // * min, which meets min at 0.01. With 0.001..10 s and v 0.5, t = 0.1 s, and the text is
        // "100 ms".
        if (v > 0.01 && min > 0 && max > 0)
            t = std::exp((std::log(max) - std::log(min)) * v + std::log(min));
        else
            t = v * 100.0 * min;
        bool hasUnit = unit != nullptr && unit[0] != 0;
        // Only a row in seconds switches to milliseconds; a row already in ms keeps its unit.
        bool seconds = hasUnit && std::strcmp(unit, "s") == 0;
        if (t >= 1 || !seconds)
        {
            length = appendNumber(out, 0, t, 2);
            return appendUnit(*this, out, length);
        }
        length = appendNumber(out, 0, t * 1000.0, t < 0.1 ? 1 : 0);
        length = appendText(out, length, " m");
        return appendText(out, length, unit);
    }
    case kDisplayFrequency:
    {
        double f;
        if (min > 0 && max > 0)
            f = std::exp((std::log(max) - std::log(min)) * v + std::log(min));
        else
            f = linear(v);
        // Only a unit starting with 'H' switches to kilo. The 999.95 threshold sends values that
        // would round to 1000.0 to "1.00 k" instead: 1500 Hz shows "1.50 kHz".
        bool kilo = f > 999.95 && unit != nullptr && unit[0] == 'H';
        double shown = kilo ? f / 1000.0 : f;
        length = appendNumber(out, 0, shown, shown >= 100 ? 1 : 2);
        if (unit != nullptr && unit[0] != 0)
        {
            length = appendText(out, length, kilo ? " k" : " ");
            length = appendText(out, length, unit);
        }
        return length;
    }
    case kDisplayRatio:
    {
        // The upper half runs from "100:100" up to "100:max"; with max 400 and v 0.75 it shows
        // "100:250". The lower half puts the varying number first, as "x:100".
        if (v >= 0.5)
        {
            length = appendText(out, 0, "100:");
            return appendInt(out, length, clampToLong(100.0 + (2.0 * v - 1.0) * (max - 100.0)));
        }
        length = appendInt(out, 0, clampToLong(100.0 - (1.0 - 2.0 * v) * (min + 100.0)));
        return appendText(out, length, ":100");
    }
    case kDisplayFormatter:
        // Without a formatter the row falls through to the linear printing below.
        if (formatter != nullptr)
            return formatter->format(out, v);
        break;
    default:
        break;
    }

    // Linear kinds.
    if (type == Integer)
    {
        int optionLength = 0;
        const char* option = intToValueString(static_cast<int>(clampToLong(v)), optionLength);
        if (option != nullptr)
        {
            std::memcpy(out, option, static_cast<size_t>(optionLength));
            out[optionLength] = 0;
            length = optionLength;
        }
        else
        {
            length = appendInt(out, 0, clampToLong(v));
        }
        return appendUnit(*this, out, length);
    }
    int decimals = 3;
    switch (display)
    {
    case kDisplayKnob:
    {
        // For knob rows the flags word gives the decimals: 1 gives 0, 10 gives 1, 100 gives 2 and
        // anything larger gives 3.
        uint32_t m = flags;
        decimals = m < 2 ? 0 : m < 11 ? 1 : m <= 100 ? 2 : 3;
        break;
    }
    case kDisplayLinear0: decimals = 0; break;
    case kDisplayLinear1: decimals = 1; break;
    case kDisplayLinear2: decimals = 2; break;
    case kDisplayLinear4: decimals = 4; break;
    default: decimals = 3; break;
    }
    length = appendNumber(out, 0, linear(v), decimals);
    return appendUnit(*this, out, length);
}

double Param::stringToValue(const char* text) const
{
    // A null text is read as an empty text.
    if (text == nullptr)
        text = "";
    if (type == Integer)
    {
        int option = 0;
        if (valueStringToInt(option, text, -1))
            return option;
        if (display == kDisplayNote)
        {
            int note = 0;
            if (readNoteName(text, note))
                return std::clamp(static_cast<double>(note), min, max);
        }
    }

    double x = 0;
    const char* end = nullptr;
    if (!findNumber(text, x, &end))
    {
        // With no number, a volume row returns 0, its lowest setting, and other rows return their
        // default, truncated on integer rows.
        if (display == kDisplayVolume)
            return 0;
        return type == Integer ? std::trunc(def) : def;
    }
    // An 'L' or 'l' anywhere after the number makes it left: "30 L" gives -30.
    if (display == kDisplayPan && std::strpbrk(end, "Ll") != nullptr)
        x = -std::fabs(x);

    double stored = x;
    if (type == Normalized)
    {
        // The prefix letter right after the number may scale it ("250 ms", "1.5 kHz").
        const char* suffix = end;
        while (*suffix == ' ')
            ++suffix;
        bool hasUnit = unit != nullptr && unit[0] != 0;
        // The scaling applies only when exactly the prefix and the unit follow: "250 ms" on a row
        // in "s" gives 0.25, and "1.5 kHz" on a row in "Hz" gives 1500.
        if (display == kDisplayTime && hasUnit && suffix[0] == 'm' && std::strcmp(suffix + 1, unit) == 0)
            x /= 1000.0;
        if (display == kDisplayFrequency && hasUnit && suffix[0] == 'k' && std::strcmp(suffix + 1, unit) == 0)
            x *= 1000.0;

        switch (display)
        {
        case kDisplaySquared:
            // This is the inverse of the squared display: for a row with min >= 0, a fraction
            // below 0 gives 0. For -100..100, the input -25 gives w = -5 and stored = (-5 + 10) /
            // 20 = 0.25.
            if (min >= 0)
            {
                double fraction = max > min ? (x - min) / (max - min) : 0;
                stored = std::sqrt(std::max(fraction, 0.0));
            }
            else
            {
                double w = x < 0 ? -std::sqrt(-x) : std::sqrt(x);
                double span = std::sqrt(std::max(max, 0.0)) + std::sqrt(std::fabs(min));
                stored = span > 0 ? (w + std::sqrt(std::fabs(min))) / span : 0;
            }
            break;
        case kDisplayVolume:
            // This inverts the 60·log10 display: -18.06 dB with max 0 gives 10^(-0.301) ≈ 0.5.
            stored = std::pow(10.0, (x - max) / 60.0);
            break;
        case kDisplayGainDb:
            stored = 0.5 + 0.5 * std::pow(10.0, (x - max) / 20.0);
            break;
        case kDisplayTime:
            // Inputs below min use the inverse of the display's linear branch. With 0.001..10, the
            // input 0.1 gives ln(100) / ln(10000) = 0.5.
            if (min > 0 && max > min)
                stored = x >= min ? std::log(x / min) / std::log(max / min) : x / (100.0 * min);
            else
                stored = max > min ? (x - min) / (max - min) : 0;
            break;
        case kDisplayFrequency:
            // A zero or negative frequency takes the linear branch and is clamped to 0 below.
            if (min > 0 && max > min && x > 0)
                stored = std::log(x / min) / std::log(max / min);
            else
                stored = max > min ? (x - min) / (max - min) : 0;
            break;
        default:
            stored = max != min ? (x - min) / (max - min) : 0;
            break;
        }
        // A non-finite result becomes 0, so every normalized result lies in 0..1.
        if (!std::isfinite(stored))
            stored = 0;
        return std::clamp(stored, 0.0, 1.0);
    }
    // Ordering the bounds lets a row with min > max still clamp. Integer rows then truncate toward
    // zero: "3.7" becomes 3.
    double lo = std::min(min, max);
    double hi = std::max(min, max);
    stored = std::clamp(stored, lo, hi);
    if (type == Integer)
        stored = std::trunc(stored);
    return stored;
}

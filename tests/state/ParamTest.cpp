// Display texts and text-to-value conversion of parameter rows, one table of cases per display kind.
// Each case builds a row inline (type, range, display, unit, options) and checks what a user sees.

#include "state/Param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// The buffer has room for 256 characters, more than any expected text here needs.
std::string text(const Param& p, double v)
{
    char out[256];
    p.valueToString(out, v);
    return out;
}

// Arguments are min, default, max and display kind, then unit, "|"-separated options and flags;
// every row is named "Row".
Param row(Param::Type type, double min, double def, double max, int display, const char* unit = nullptr,
          const char* options = nullptr, uint32_t flags = 0)
{
    return paramRow("Row", type, min, def, max, display, unit, options, flags);
}

struct TextCase
{
    const char* what;
    Param param;
    double value;
    const char* expected;
};
} // namespace

TEST(ParamDisplay, TextOfEveryKind)
{
    // Worked values: 0.629960525 cubed is 0.25 and 1.0 cubed is 4 times that, about 12.04 dB more,
    // matching the row's maximum; gain 0.5 is 20·log10 0.5 ≈ -6.02 dB; pan 0.25 on -100..100 is
    // -50, shown "50 L"; key 78 is 6 octaves and 6 semitones, F♯ in octave 6 - 2 = 4; time 0.5 on
    // 0.01..10 s is √(0.01·10) ≈ 0.316 s, and frequency 0.5 on 20..20000 is √(20·20000) ≈ 632.5
    // Hz.
    const TextCase cases[] = {
        {"cubic volume at unity", row(Param::Normalized, -100, 0.63, 12.04, 6, "dB"), 0.629960525, "0.0 dB"},
        {"cubic volume full", row(Param::Normalized, -100, 0.63, 12.04, 6, "dB"), 1.0, "12.0 dB"},
        {"cubic volume silent", row(Param::Normalized, -100, 0.63, 12.04, 6, "dB"), 0.004, "-inf dB"},
        {"gain in dB", row(Param::Real, -1, 1, 1, 7), 0.5, "-6.0 dB"},
        {"zero gain", row(Param::Real, -1, 1, 1, 7), 0.0, "-"},
        {"inverted gain", row(Param::Real, -1, 1, 1, 7), -1.0, "0.0 dB \u00D8"},
        {"output: instrument", row(Param::Integer, -999, 0, 999, 8), 0, "Inst"},
        {"output: bus", row(Param::Integer, -999, 0, 999, 8), -2, "FX Bus 2"},
        {"output: audio output", row(Param::Integer, -999, 0, 999, 8), 3, "3"},
        {"pan centre", row(Param::Normalized, -100, 0.5, 100, 9), 0.5, "0"},
        {"pan left", row(Param::Normalized, -100, 0.5, 100, 9), 0.25, "50 L"},
        {"pan right", row(Param::Normalized, -100, 0.5, 100, 9), 1.0, "100 R"},
        {"note C3", row(Param::Integer, 0, 60, 127, 10), 60, "C3 (60)"},
        {"note C-2", row(Param::Integer, 0, 60, 127, 10), 0, "C-2 (0)"},
        {"note F#4", row(Param::Integer, 0, 60, 127, 10), 78, "F\u266F4 (78)"},
        {"time in seconds", row(Param::Normalized, 0.01, 0, 10, 11, "s"), 1.0, "10.00 s"},
        {"time in milliseconds", row(Param::Normalized, 0.01, 0, 10, 11, "s"), 0.5, "316 ms"},
        {"time below the linear floor", row(Param::Normalized, 0.01, 0, 10, 11, "s"), 0.005, "5.0 ms"},
        {"frequency in kHz", row(Param::Normalized, 20, 0.5, 20000, 12, "Hz"), 1.0, "20.00 kHz"},
        {"frequency below 100", row(Param::Normalized, 20, 0.5, 20000, 12, "Hz"), 0.0, "20.00 Hz"},
        {"frequency above 100", row(Param::Normalized, 20, 0.5, 20000, 12, "Hz"), 0.5, "632.5 Hz"},
        {"ratio above", row(Param::Normalized, -100, 0.5, 300, 13), 1.0, "100:300"},
        {"ratio below", row(Param::Normalized, 0, 0.5, 300, 13), 0.25, "50:100"},
        {"squared positive", row(Param::Normalized, 0, 0.5, 100, 5, "%"), 0.5, "25.00 %"},
        {"squared bipolar", row(Param::Normalized, -100, 0.5, 100, 5), 0.5, "0.00"},
        {"knob ratio 10", row(Param::Normalized, 0, 0, 100, 14, nullptr, nullptr, 10), 0.5, "50.0"},
        {"knob ratio 1", row(Param::Normalized, 0, 0, 1000, 14, nullptr, nullptr, 1), 0.5, "500"},
        {"knob ratio 1000", row(Param::Normalized, 0, 0, 1, 14, nullptr, nullptr, 1000), 0.5, "0.500"},
        {"linear 0 decimals", row(Param::Real, -36, 0, 36, 21, "semi"), 12.4, "12 semi"},
        {"linear 1 decimal", row(Param::Real, -36, 0, 36, 22), -3.26, "-3.3"},
        {"linear 2 decimals", row(Param::Normalized, -36, 0.5, 36, 23), 0.75, "18.00"},
        {"linear 4 decimals", row(Param::Real, 0, 0, 1, 25), 0.5, "0.5000"},
        {"other kinds use 3", row(Param::Real, 0, 0, 1, 0), 0.25, "0.250"},
        {"enumeration", row(Param::Integer, 0, 0, 2, 21, nullptr, "Off|On|Latch"), 2, "Latch"},
        {"enumeration with offset", row(Param::Integer, 1, 1, 3, 21, nullptr, "A|B|C"), 2, "B"},
        {"integer past its options", row(Param::Integer, 0, 0, 999, 21, nullptr, "-"), 7, "7"},
        {"integer with unit", row(Param::Integer, 0, 0, 999, 0, "ms"), 10, "10 ms"},
        {"no negative zero", row(Param::Real, -1, 0, 1, 22), -0.01, "0.0"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(text(c.param, c.value), c.expected) << c.what;
}

struct ValueCase
{
    const char* what;
    Param param;
    const char* text;
    double expected;
};

TEST(ParamDisplay, TextToStoredValue)
{
    // Normalized rows give back 0..1: "6" on -12..12 is (6 + 12) / 24 = 0.75. Text with no number
    // gives the row's default, out-of-range numbers are clamped, integers are truncated, and a
    // decimal comma works like a point.
    const ValueCase cases[] = {
        {"option name", row(Param::Integer, 0, 0, 2, 21, nullptr, "Off|On|Latch"), "Latch", 2},
        {"note name", row(Param::Integer, 0, 60, 127, 10), "C3", 60},
        {"sharp note", row(Param::Integer, 0, 60, 127, 10), "C#3", 61},
        {"flat note", row(Param::Integer, 0, 60, 127, 10), "Db3", 61},
        {"lowest note", row(Param::Integer, 0, 60, 127, 10), "C-2", 0},
        {"lower-case note with sharp sign", row(Param::Integer, 0, 60, 127, 10), "f\u266F4", 78},
        {"own note display", row(Param::Integer, 0, 60, 127, 10), "C3 (60)", 60},
        {"note clamped", row(Param::Integer, 36, 60, 96, 10), "C-2", 36},
        {"number on a note row", row(Param::Integer, 0, 60, 127, 10), "64", 64},
        {"linear normalized", row(Param::Normalized, -12, 0.5, 12, 22), "6", 0.75},
        {"decimal comma", row(Param::Normalized, -12, 0.5, 12, 22), "-6,0", 0.25},
        {"clamped to 0..1", row(Param::Normalized, -12, 0.5, 12, 22), "100", 1.0},
        {"real clamped to range", row(Param::Real, -36, 0, 36, 23), "-99", -36},
        {"integer truncated", row(Param::Integer, 0, 0, 100, 21), "42.9", 42},
        {"cubic volume", row(Param::Normalized, -100, 0.63, 12.04, 6, "dB"), "12.04", 1.0},
        {"cubic volume without number", row(Param::Normalized, -100, 0.63, 12.04, 6, "dB"), "-inf", 0},
        {"no number gives the default", row(Param::Real, 0, 7, 10, 22), "abc", 7},
        {"squared", row(Param::Normalized, 0, 0.5, 100, 5, "%"), "25", 0.5},
        {"time", row(Param::Normalized, 0.01, 0, 10, 11, "s"), "10", 1.0},
        {"time in ms", row(Param::Normalized, 0.01, 0, 10, 11, "s"), "5 ms", 0.005},
        {"frequency", row(Param::Normalized, 20, 0.5, 20000, 12, "Hz"), "20000", 1.0},
        {"frequency in kHz", row(Param::Normalized, 20, 0.5, 20000, 12, "Hz"), "20 kHz", 1.0},
        {"pan left", row(Param::Normalized, -100, 0.5, 100, 9), "50 L", 0.25},
        {"pan right", row(Param::Normalized, -100, 0.5, 100, 9), "50 R", 0.75},
    };
    for (const ValueCase& c : cases)
        EXPECT_NEAR(c.param.stringToValue(c.text), c.expected, 1e-9) << c.what;
}

// Each value must come back within 0.01 after going to text and being parsed again, on the five
// curve kinds.
TEST(ParamDisplay, TextsRoundTripThroughTheirOwnDisplay)
{
    const Param rows[] = {
        row(Param::Normalized, -100, 0.63, 12.04, 6, "dB"),
        row(Param::Normalized, 0.01, 0, 10, 11, "s"),
        row(Param::Normalized, 20, 0.5, 25000, 12, "Hz"),
        row(Param::Normalized, 0, 0.5, 100, 5, "%"),
        row(Param::Normalized, -100, 0.5, 100, 9),
    };
    for (const Param& p : rows)
        for (double v : {0.1, 0.37, 0.5, 0.81, 1.0})
            EXPECT_NEAR(p.stringToValue(text(p, v).c_str()), v, 0.01) << "display " << p.display << " at " << v;
}

TEST(ParamOptions, LookupByTextAndValue)
{
    Param p = row(Param::Integer, 0, 0, 4, 21, nullptr, "Oldest|Newest|Highest|Lowest|Quietest");
    int value = -1;
    // The length argument is the text's length, 6 for "Lowest"; the match is exact and
    // case-sensitive, so "Low" and "lowest" fail.
    EXPECT_TRUE(p.valueStringToInt(value, "Lowest", 6));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(p.valueStringToInt(value, "Low", 3)) << "only whole options match";
    EXPECT_FALSE(p.valueStringToInt(value, "lowest", 6)) << "options compare exactly";
    int length = 0;
    // The option comes back as a pointer and length rather than a terminated string, so the test
    // builds it with the length; indexes outside 0..4 give nullptr.
    const char* option = p.intToValueString(1, length);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(std::string(option, static_cast<size_t>(length)), "Newest");
    EXPECT_EQ(p.intToValueString(5, length), nullptr);
    EXPECT_EQ(p.intToValueString(-1, length), nullptr);
    EXPECT_EQ(p.optionCount(), 5);
}

TEST(ParamFind, MatchesWholeNamesOnly)
{
    const Param table[] = {paramModuleName("T"), paramString("Vol"), paramString("Volume"), paramEnd()};
    // A length of -1 compares the whole text; a length limits it, so "Volume/0" with 6 matches
    // "Volume" and "Volume" with 3 matches "Vol".
    EXPECT_EQ(Param::find(table, "Volume", -1), 2);
    EXPECT_EQ(Param::find(table, "Vol", -1), 1);
    EXPECT_EQ(Param::find(table, "Volume/0", 6), 2) << "length limits the compared text";
    EXPECT_EQ(Param::find(table, "Volume", 3), 1);
    EXPECT_EQ(Param::find(table, "Vo", -1), -1);
    // A length past the text's end still stops at the end, and countRows excludes the end marker,
    // so it counts 3.
    EXPECT_EQ(Param::find(table, "Vol", 10), 1) << "a shorter name ends where its text ends";
    EXPECT_EQ(Param::countRows(table), 3);
}

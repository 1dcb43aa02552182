#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>

// One row of a module type's static parameter table, and the value view that points at a module's
// storage for that row. Every engine node describes its values through such a table; the tables
// drive the description text, value paths, controller assignments and value display.

class ParamFormatter
{
public:
    virtual ~ParamFormatter() = default;
    // Writes the text of value v into out (at least 64 bytes) and returns the characters written.
    virtual int format(char* out, double v) const = 0;
};

struct Param
{
    enum Type : int32_t
    {
        Normalized = 0, // stored 0..1, mapped onto min..max for display
        Real = 1,       // stored in its own units
        Integer = 2,    // 32-bit signed; an enumeration when the row has options
        String = 3,     // owned, zero-terminated text or none
        ModuleType = 4  // child modules (in practice a variable-length list)
    };

    // Display kinds with a meaning of their own. Kinds not named here print linearly.
    enum Display : int32_t
    {
        kDisplaySwitch = 1,
        kDisplayInfo = 2,     // read-only information, never read from text
        kDisplayEditorData = 3,
        kDisplayCounter = 4,  // read-only counter, never read from text
        kDisplaySquared = 5,
        kDisplayVolume = 6,   // cubic volume in dB
        kDisplayGainDb = 7,
        kDisplayOutput = 8,
        kDisplayPan = 9,
        kDisplayNote = 10,
        kDisplayTime = 11,
        kDisplayFrequency = 12,
        kDisplayRatio = 13,
        kDisplayKnob = 14,    // linear; decimals from the flags word (the knob's display ratio)
        kDisplayMidiData = 15,
        kDisplayModSource = 16,
        kDisplayVoiceGroup = 17,
        kDisplayCurve = 18,
        kDisplayWaveList = 19,
        kDisplayTextBlock = 20,
        kDisplayLinear0 = 21,
        kDisplayLinear1 = 22,
        kDisplayLinear2 = 23,
        kDisplayLinear3 = 24,
        kDisplayLinear4 = 25,
        kDisplayFormatter = 26,
        kDisplayWaveform = 27
    };

    // Behaviour bits of the flags word (compared as unsigned numbers).
    static constexpr uint32_t kStructural = 0xc0000000u;   // >= 0x40000000: stops voices, re-inits audio
    static constexpr uint32_t kStructuralMin = 0x40000000u;
    static constexpr uint32_t kNeedsLock = 0x20000000u;    // >= 0x20000000: write under the render lock
    static constexpr uint32_t kKeyVelRange = 0x10000000u;  // marker: zone key/velocity range
    static constexpr uint32_t kSampleRegion = 0x08000000u; // marker: zone sample region
    static constexpr uint32_t kModDest = 0x2u;             // non-normalized row usable as modulation destination
    static constexpr uint32_t kModDestSpecial = 0x1u;      // multiplicative modulation destination

    const char* name;
    const char* unit;
    double min;
    double def;
    double max;
    uint32_t flags;
    int32_t count; // 1 scalar, N > 1 fixed array, 0 variable-length list
    Type type;
    int32_t display;
    const char* options; // integers: option names joined by '|'; strings: the initial text
    const ParamFormatter* formatter;

    bool isReadOnly() const { return display == kDisplayInfo || display == kDisplayCounter; }
    bool isModuleList() const { return type == ModuleType; }
    bool isStructural() const { return flags >= kStructuralMin; }
    bool needsLock() const { return flags >= kNeedsLock; }

    // Row index of the row whose name equals the first `length` characters of name, or -1.
    // length < 0 compares the whole zero-terminated name.
    static int find(const Param* table, const char* name, int length = -1);
    // Number of rows before the terminating row (the one without a name).
    static int countRows(const Param* table);

    // Text of a value by display kind; returns the characters written (out holds at least 256 bytes).
    int valueToString(char* out, double v) const;
    // The option text for an integer value (not zero-terminated), or nullptr.
    const char* intToValueString(int v, int& length) const;
    // Option text -> value min + k when text equals option k exactly.
    bool valueStringToInt(int& out, const char* text, int length) const;
    // Text -> stored value (see the display kinds); an option name gives its value.
    double stringToValue(const char* text) const;

    // Number of options of an enumeration row (0 when it has none).
    int optionCount() const;
};

// Number of '|'-separated options in an option text (0 for none).
constexpr int countOptions(const char* options)
{
    if (options == nullptr || options[0] == 0)
        return 0;
    int n = 1;
    for (const char* p = options; *p != 0; ++p)
        if (*p == '|')
            ++n;
    return n;
}

// A number as a 32-bit integer, truncated toward zero and held at the ends of the range (NaN gives 0).
inline int32_t clampToInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// ---- Building a table ----------------------------------------------------------------------------
// Every table is a list of these builders ending with `paramEnd()`; each names one shape of row, with
// min, default and max in the Param field order. Defaults of normalized rows are normalized values.
// paramRow is the general form the shapes are made of, for the rare row no shape fits.
constexpr Param paramRow(const char* name, Param::Type type, double min, double def, double max,
                         int32_t display = Param::kDisplayLinear3, const char* unit = nullptr,
                         const char* options = nullptr, uint32_t flags = 0, int32_t count = 1)
{
    return Param{name, unit, min, def, max, flags, count, type, display, options, nullptr};
}

// The type's name, shown and never edited: the first row of every table.
constexpr Param paramModuleName(const char* typeName)
{
    return Param{"Module", nullptr, 0, 0, 0, 0, 1, Param::String, Param::kDisplayInfo, typeName, nullptr};
}

constexpr Param paramString(const char* name, int32_t display = 0, uint32_t flags = 0, const char* initial = nullptr)
{
    return Param{name, nullptr, 0, 0, 0, flags, 1, Param::String, display, initial, nullptr};
}

// Two named steps, "Off" and "On" unless named otherwise.
constexpr Param paramSwitch(const char* name, double def = 0, const char* options = "Off|On")
{
    return Param{name, nullptr, 0, def, 1, 0, 1, Param::Integer, Param::kDisplaySwitch, options, nullptr};
}

// A list of child modules.
constexpr Param paramModuleList(const char* name, uint32_t flags = Param::kStructural)
{
    return Param{name, nullptr, 0, 0, 0, flags, 0, Param::ModuleType, 0, nullptr, nullptr};
}

// Normalized control shown on min..max, linearly unless another display kind is given.
constexpr Param paramNormalized(const char* name, const char* unit, double min, double def, double max,
                                int32_t display = Param::kDisplayLinear1, uint32_t flags = 0)
{
    return paramRow(name, Param::Normalized, min, def, max, display, unit, nullptr, flags);
}

// Normalized control on an exponential frequency scale (min > 0).
constexpr Param paramFrequency(const char* name, const char* unit, double min, double def, double max,
                               uint32_t flags = 0)
{
    return paramNormalized(name, unit, min, def, max, Param::kDisplayFrequency, flags);
}

// Normalized control on an exponential time scale (min > 0).
constexpr Param paramTime(const char* name, const char* unit, double min, double def, double max, uint32_t flags = 0)
{
    return paramNormalized(name, unit, min, def, max, Param::kDisplayTime, flags);
}

// Normalized control whose shown value grows with the square of the control.
constexpr Param paramSquared(const char* name, const char* unit, double min, double def, double max, uint32_t flags = 0)
{
    return paramNormalized(name, unit, min, def, max, Param::kDisplaySquared, flags);
}

// A normalized 0..100 % row read linearly.
constexpr Param paramPercent(const char* name, double def, uint32_t flags = 0)
{
    return paramNormalized(name, "%", 0, def, 100, Param::kDisplayLinear1, flags);
}

// A normalized 0..100 % level that the audio code squares before use; the display shows the square,
// so the text is the level actually applied.
constexpr Param paramSquaredPercent(const char* name, double def, uint32_t flags = 0)
{
    return paramNormalized(name, "%", 0, def, 100, Param::kDisplaySquared, flags);
}

// Normalized level shown as a cubic volume from -100 dB up to max.
constexpr Param paramVolume(const char* name, double def, double max = 0, const char* unit = "dB")
{
    return paramNormalized(name, unit, -100, def, max, Param::kDisplayVolume);
}

// Normalized stereo position shown from 100 L to 100 R.
constexpr Param paramPan(const char* name, double def)
{
    return paramNormalized(name, nullptr, -100, def, 100, Param::kDisplayPan);
}

// Enumeration whose values 0..N-1 name the N options.
constexpr Param paramChoice(const char* name, const char* options, int def)
{
    return paramRow(name, Param::Integer, 0, def, countOptions(options) - 1, Param::kDisplayLinear0, nullptr, options);
}

// Integer (a count, an index, a key, a controller number); options may name its lowest values ("-", "Off").
constexpr Param paramInteger(const char* name, double min, double def, double max, const char* options = nullptr,
                             int32_t display = Param::kDisplayLinear0, const char* unit = nullptr, uint32_t flags = 0)
{
    return paramRow(name, Param::Integer, min, def, max, display, unit, options, flags);
}

// Integer that selects an output: 0 the instrument, -n effect bus n, n audio output n.
constexpr Param paramOutput(const char* name)
{
    return paramRow(name, Param::Integer, -999, 0, 999, Param::kDisplayOutput);
}

// Real value kept in its own units.
constexpr Param paramReal(const char* name, const char* unit, double min, double def, double max,
                          int32_t display = Param::kDisplayLinear0, uint32_t flags = 0)
{
    return paramRow(name, Param::Real, min, def, max, display, unit, nullptr, flags);
}

// Real values kept in their own units as a fixed array of `count` elements (a curve, a sequence), or
// a list of any length with count 0.
constexpr Param paramRealArray(const char* name, const char* unit, double min, double def, double max, int32_t count,
                               int32_t display = Param::kDisplayLinear1, uint32_t flags = 0)
{
    return paramRow(name, Param::Real, min, def, max, display, unit, nullptr, flags, count);
}

// Integers as a list of any length (data blocks, slices).
constexpr Param paramIntegerList(const char* name, double min, double max, int32_t display = Param::kDisplayLinear0)
{
    return paramRow(name, Param::Integer, min, 0, max, display, nullptr, nullptr, 0, 0);
}

// The row that ends every table.
constexpr Param paramEnd()
{
    return Param{nullptr, nullptr, 0, 0, 0, 0, 0, Param::Integer, 0, nullptr, nullptr};
}

// ---- The compile-time row check ----------------------------------------------------------------
// Every module type with a table names its rows by constants (kVolume = 3, ...). Its source file checks
// at compile time that they still name the rows they were written for:
//     static_assert(rowsMatch(kTable, 1, {{Zone::kName, "Name"}, {Zone::kRootKey, "Root Key"}, ...}), "...");
// `rows` lists every row from `first` on, in table order, and the table must end right after the last.

struct RowName
{
    int row;
    const char* name;
};

// Two texts alike (both null counts as alike).
constexpr bool sameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool rowsMatch(const Param* table, int first, std::initializer_list<RowName> rows)
{
    int expected = first;
    for (const RowName& r : rows)
    {
        if (r.row != expected || !sameText(table[r.row].name, r.name))
            return false;
        ++expected;
    }
    return table[expected].name == nullptr;
}

// View of one row's storage in a module: the element pointer and the element count. When handed to
// Module::setParameter the pointer names the new value and `count` is the element index to write.
struct ParamValue
{
    void* data = nullptr;
    int32_t count = 0;

    int index() const { return count; }

    static ParamValue element(const void* value, int index) { return ParamValue{const_cast<void*>(value), index}; }
};

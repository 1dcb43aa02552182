// The parameter tables of the filter family and the Wavetable module. Every filter is created on its
// own (no parent) through the family factory; the wavetable is a lone module whose "Waves" list is
// written element by element, the way the text reader and the path API write it.

#include "audio/Wavetable.h"
#include "filters/Filter.h"
#include "state/Param.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace
{
// Every member of the family, by the text after "Filter" in its type name.
const char* const kMembers[] = {
    "LP12", "LP24", "LP6", "EQ", "Ladder", "MS12", "StateVariable", "HP12",
    "HP6", "BP6", "Comb", "Gain", "Send", "Damping", "Downmix", "EnvFollower",
    "FreqShifter", "Limiter", "LoFi", "Matrix", "ModWaveform", "MultiMode", "PhaseMod", "Shaper",
    "Shelf", "AnalogOsc", "FMOsc", "SampleOsc", "SineOsc", "SuperOsc", "Timestretch", "WavetableOsc"};

// Rows 0 to 2 are shared by every filter (Bypass and ModRoutings among them, checked below); each
// member's own rows begin at 3, so every loop that judges member rows starts here.
constexpr int kFirstMemberRow = 3;

// Wraps the family factory in a unique_ptr so each test owns and frees its module; a null from the
// factory for an unknown name becomes an empty pointer, which the tests compare with nullptr.
std::unique_ptr<Module> makeFilter(const char* member)
{
    return std::unique_ptr<Module>(createFilter(member, nullptr));
}

// The modulation destinations of a filter in parameter-block order: every normalized row and every
// row flagged as a destination, by name; a multiplicative one is marked with '*'.
std::string destinations(const Module& filter)
{
    // Names are joined by '|' with no leading or trailing separator; a filter with no destinations
    // yields the empty string, as "Downmix" expects below.
    std::string out;
    const Param* table = filter.getParameterList();
    for (int row = kFirstMemberRow; row < filter.getNumParameters(); ++row)
    {
        const Param& p = table[row];
        // A row counts when it is Normalized or carries kModDest, so an Integer or Real row joins
        // only by its flag, as EnvFollower's "Dest" and FMOsc's "Op2 Ratio" do in the table of
        // rows below.
        if (p.type != Param::Normalized && (p.flags & Param::kModDest) == 0)
            continue;
        // The separator goes before every name but the first: Cutoff then Resonance gives
        // "Cutoff|Resonance".
        if (!out.empty())
            out += '|';
        out += p.name;
        // The marker follows the name, so a "Level" row flagged kModDestSpecial reads "Level*".
        if ((p.flags & Param::kModDestSpecial) != 0)
            out += '*';
    }
    return out;
}
} // namespace

TEST(FilterTables, EveryMemberHasAWellFormedTable)
{
    for (const char* member : kMembers)
    {
        SCOPED_TRACE(member);
        std::unique_ptr<Module> filter = makeFilter(member);
        ASSERT_NE(filter, nullptr);
        ASSERT_NE(dynamic_cast<Filter*>(filter.get()), nullptr);
        // The factory key and the type name must agree: asking for "LP12" must give a module whose
        // type name is "FilterLP12".
        EXPECT_EQ(std::string(filter->getTypeName()), std::string("Filter") + member);

        const Param* table = filter->getParameterList();
        const int rows = filter->getNumParameters();
        // There must be at least one member row beyond the three shared ones.
        ASSERT_GT(rows, kFirstMemberRow);
        EXPECT_STREQ(table[Filter::kBypass].name, "Bypass");
        EXPECT_EQ(table[Filter::kBypass].type, Param::Integer);
        EXPECT_STREQ(table[Filter::kBypass].options, "Off|On");
        EXPECT_STREQ(table[Filter::kModRoutings].name, "ModRoutings");
        EXPECT_TRUE(table[Filter::kModRoutings].isModuleList());

        std::set<std::string> names;
        for (int row = 0; row < rows; ++row)
        {
            const Param& p = table[row];
            SCOPED_TRACE(p.name);
            // set::insert reports false in .second for a name already seen, so a repeated row name
            // fails here, the shared rows included.
            EXPECT_TRUE(names.insert(p.name).second) << "duplicate row name";
            // The shared rows were checked above by name and type; the range and type rules below
            // apply to member rows only.
            if (row < kFirstMemberRow)
                continue;
            EXPECT_FALSE(p.isStructural());
            switch (p.type)
            {
            // The default of a Normalized row is a position from 0 to 1, while min and max give
            // the range it maps onto; equal min and max would map every position to one value.
            case Param::Normalized:
                EXPECT_GE(p.def, 0.0);
                EXPECT_LE(p.def, 1.0);
                EXPECT_NE(p.min, p.max);
                break;
            // Real and Integer rows hold the value itself, so the default must lie between min and
            // max inclusive.
            case Param::Real:
            case Param::Integer:
                EXPECT_LE(p.min, p.def);
                EXPECT_LE(p.def, p.max);
                break;
            default:
                // Any other type, such as a String row or a module list, fails here.
                ADD_FAILURE() << "a filter row holds numbers only";
            }
            // A list of several options covers the whole range; a single option only names the
            // lowest value ("-", "Off", "Linear", "As Played").
            const int options = p.optionCount();
            // For example, Ladder "Mode" lists six options over 0..5, and 5 - 0 + 1 = 6; MultiMode
            // "Peak Limit" has the single option "Off" over 0..18 and is not held to the count.
            if (options > 1)
            {
                EXPECT_EQ(options, static_cast<int>(p.max - p.min) + 1);
            }
            if (p.display == Param::kDisplaySwitch)
            {
                EXPECT_STREQ(p.options, "Off|On");
            }
        }
    }
}

TEST(FilterTables, UnknownMembersAreNotCreated)
{
    // Matching is exact and case-sensitive, so lowercase, a trailing space, a partial name, the
    // bare prefix, a prefixed name, a type outside the family and the empty string are all
    // refused.
    const char* const unknown[] = {"", "lp12", "LP12 ", "LP", "Filter", "FilterLP12", "Reverb"};
    for (const char* member : unknown)
    {
        SCOPED_TRACE(member);
        EXPECT_EQ(makeFilter(member), nullptr);
    }
    // A null name must give a null module.
    EXPECT_EQ(makeFilter(nullptr), nullptr);
}

TEST(FilterTables, ScratchMemoryIsRequestedByTheDelayAndStretchFilters)
{
    for (const char* member : kMembers)
    {
        SCOPED_TRACE(member);
        std::unique_ptr<Module> module = makeFilter(member);
        const Filter* filter = dynamic_cast<const Filter*>(module.get());
        ASSERT_NE(filter, nullptr);
        // Every other member asks for no scratch memory; Comb and PhaseMod ask for the same size.
        int expected = 0;
        if (std::strcmp(member, "Comb") == 0 || std::strcmp(member, "PhaseMod") == 0)
            expected = 51208;
        else if (std::strcmp(member, "Timestretch") == 0)
            expected = 69744;
        // Rig in FilterRig.h sizes a voice's scratch memory from this value and leaves it empty
        // when the value is zero.
        EXPECT_EQ(filter->getRequiredMemoryBufferBytes(), expected);
    }
}

TEST(FilterTables, RowsMatchTheirDefinitions)
{
    // Flags are compared with p.flags exactly, so a row carrying any flag not listed fails; kDest
    // | kMul gives both, as EnvFollower's "Dest" has.
    constexpr uint32_t kNone = 0;
    constexpr uint32_t kMul = Param::kModDestSpecial;
    constexpr uint32_t kDest = Param::kModDest;
    // One expected row. A nullptr unit or options means the table must hold null there too;
    // EXPECT_STREQ counts two nulls as equal and a null against text as unequal.
    struct Case
    {
        const char* member;
        int row;
        const char* name;
        Param::Type type;
        double min;
        double max;
        double def;
        int display;
        uint32_t flags;
        const char* unit;    // nullptr: no unit
        const char* options; // nullptr: no options
        int count;
    };
    const Case cases[] = {
        {"LP12", 3, "Cutoff", Param::Normalized, 20, 25000, 0.549, 12, kNone, "Hz", nullptr, 1},
        {"LP12", 4, "Resonance", Param::Normalized, 0, 100, 0, 22, kNone, "%", nullptr, 1},
        {"Ladder", 5, "Reso Low Cut", Param::Real, 0, 1000, 20, 21, kNone, "Hz", nullptr, 1},
        {"Ladder", 6, "Mode", Param::Integer, 0, 5, 5, 21, kNone, nullptr, "HP|BP|LP6|LP12|LP18|LP24", 1},
        {"StateVariable", 5, "Low/High", Param::Normalized, -100, 100, 0, 22, kNone, "%", nullptr, 1},
        {"StateVariable", 6, "Notch/Peak", Param::Normalized, 0, 100, 1, 22, kNone, "%", nullptr, 1},
        {"MultiMode", 6, "Peak Limit", Param::Integer, 0, 18, 0, 21, kNone, "dB", "Off", 1},
        {"MS12", 5, "Mode", Param::Integer, 0, 1, 0, 21, kNone, nullptr, "LP|HP", 1},
        {"Damping", 4, "Damping", Param::Normalized, 0, 24, 0.5, 22, kNone, "dB/oct", nullptr, 1},
        {"Shelf", 3, "Freq", Param::Normalized, 40, 16000, 0.5, 12, kNone, "Hz", nullptr, 1},
        {"EQ", 4, "Width", Param::Normalized, 0.333, 3, 0.5, 5, kNone, "oct", nullptr, 1},
        {"Gain", 3, "Level", Param::Normalized, -100, 12.04, 0.629961, 6, kMul, "dB", nullptr, 1},
        {"Send", 3, "Output", Param::Integer, -999, 999, 0, 8, kNone, nullptr, nullptr, 1},
        {"Send", 5, "Scaling", Param::Integer, 0, 2, 2, 21, kNone, nullptr, "None|Volume|Volume+Pan", 1},
        {"Downmix", 5, "Ch1 L", Param::Real, -100, 100, 100, 21, kNone, "%", nullptr, 1},
        {"Downmix", 6, "Ch1 R", Param::Real, -100, 100, 0, 21, kNone, "%", nullptr, 1},
        {"Downmix", 8, "Ch2 R", Param::Real, -100, 100, 100, 21, kNone, "%", nullptr, 1},
        {"Downmix", 21, "To Bus", Param::Integer, 0, 999, 0, 21, kNone, nullptr, "-", 1},
        {"EnvFollower", 3, "Attack", Param::Normalized, 0.01, 1, 0.5, 11, kNone, "s", nullptr, 1},
        {"EnvFollower", 7, "Dest", Param::Integer, 0, 3, 0, 21, kDest | kMul, nullptr,
         "Event Param 0|Event Param 1|Event Param 2|Event Param 3", 1},
        {"EnvFollower", 8, "Output CC", Param::Integer, 0, 127, 0, 21, kNone, nullptr, "-", 1},
        {"FreqShifter", 4, "Range", Param::Normalized, 0.05, 5000, 0.6, 12, kNone, "Hz", nullptr, 1},
        {"FreqShifter", 8, "Mix", Param::Normalized, 0, 100, 1, 22, kMul, "%", nullptr, 1},
        {"LoFi", 6, "Bit Depth", Param::Normalized, 2, 16, 1, 22, kNone, nullptr, nullptr, 1},
        {"Matrix", 3, "Mode", Param::Integer, 0, 4, 0, 21, kNone, nullptr, "Mix|Pan|M-S|L+R|L-R", 1},
        {"Comb", 3, "Tune", Param::Normalized, 30, 10000, 0.372812, 12, kNone, "Hz", nullptr, 1},
        {"PhaseMod", 8, "Mix", Param::Normalized, -100, 100, 1, 5, kNone, "%", nullptr, 1},
        {"PhaseMod", 9, "Mix Mode", Param::Integer, 0, 1, 1, 21, kNone, nullptr, "Pre|Post", 1},
        {"Shaper", 4, "Curve", Param::Real, -1, 1, 0, 18, kNone, nullptr, nullptr, 101},
        {"ModWaveform", 4, "Key", Param::Integer, -1, 127, -1, 21, kNone, nullptr, "As Played", 1},
        {"ModWaveform", 8, "Speed", Param::Normalized, 0, 400, 0.5, 5, kMul, "%", nullptr, 1},
        {"SampleOsc", 10, "Grain Size", Param::Normalized, 0.1, 1000, 0.75, 11, kNone, "ms", nullptr, 1},
        {"SampleOsc", 13, "Random Pitch", Param::Normalized, 0, 12, 0, 5, kNone, "semi", nullptr, 1},
        {"Timestretch", 6, "Smoothing", Param::Real, 0, 100, 25, 21, kNone, "%", nullptr, 1},
        {"Timestretch", 10, "End Damping", Param::Normalized, 20, 25000, 1, 12, kNone, "Hz", nullptr, 1},
        {"SineOsc", 3, "Tune", Param::Normalized, 2, 20000, 0.529163, 12, kNone, "Hz", nullptr, 1},
        {"SineOsc", 6, "Ring Mod", Param::Integer, 0, 2, 0, 21, kNone, nullptr, "Off|On|Hard", 1},
        {"AnalogOsc", 7, "Min Width", Param::Real, 0, 10, 1, 22, kNone, "%", nullptr, 1},
        {"AnalogOsc", 12, "Phase Mode", Param::Integer, 0, 2, 2, 21, kNone, nullptr, "Reset|Free|Random", 1},
        {"FMOsc", 4, "HF Damping", Param::Integer, 24, 108, 72, 10, kNone, nullptr, nullptr, 1},
        {"FMOsc", 5, "Wavetable", Param::Integer, -1, 999, -1, 21, kNone, nullptr, "-", 1},
        {"FMOsc", 8, "Op1 Level", Param::Normalized, -100, 9.54, 0.6935, 6, kMul, "dB", nullptr, 1},
        {"FMOsc", 10, "Op2 Ratio", Param::Real, 0, 32, 1, 23, kDest, nullptr, nullptr, 1},
        {"FMOsc", 24, "Op4 Dest", Param::Integer, 0, 3, 3, 21, kNone, nullptr, "Out|Op1|Op2|Op3", 1},
        {"SuperOsc", 3, "Oscillators", Param::Integer, 1, 7, 4, 21, kNone, nullptr, nullptr, 1},
        {"WavetableOsc", 6, "Index", Param::Integer, 0, 9999, 0, 21, kNone, nullptr, nullptr, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " / " + c.name);
        std::unique_ptr<Module> filter = makeFilter(c.member);
        ASSERT_NE(filter, nullptr);
        // The row index is checked before the table is read, so a case naming a row past the end
        // fails here.
        ASSERT_LT(c.row, filter->getNumParameters());
        const Param& p = filter->getParameterList()[c.row];
        EXPECT_STREQ(p.name, c.name);
        EXPECT_EQ(p.type, c.type);
        // EXPECT_DOUBLE_EQ allows a difference of a few ulps, so decimal literals such as 0.549 or
        // 12.04 match the table's doubles.
        EXPECT_DOUBLE_EQ(p.min, c.min);
        EXPECT_DOUBLE_EQ(p.max, c.max);
        EXPECT_DOUBLE_EQ(p.def, c.def);
        EXPECT_EQ(p.display, c.display);
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.count, c.count);
        EXPECT_STREQ(p.unit, c.unit);
        EXPECT_STREQ(p.options, c.options);
        // The storage starts at the default (every element of an array).
        if (c.count == 1)
        {
            // Only scalar rows are read back. The default is cast to int for Integer rows before
            // the comparison, so FMOsc "Wavetable" must read -1 and Ladder "Mode" must read 5.
            EXPECT_DOUBLE_EQ(filter->getNumber(c.row), c.type == Param::Integer ? static_cast<int>(c.def) : c.def);
        }
    }
}

// The parameter block of a filter holds one slot per destination in row order, so both the set and
// the order of the destinations matter.
TEST(FilterTables, ModulationDestinationsFollowTheAlgorithms)
{
    struct Case
    {
        const char* member;
        const char* destinations;
    };
    const Case cases[] = {
        {"LP12", "Cutoff|Resonance"},
        {"LP24", "Cutoff|Resonance"},
        {"LP6", "Cutoff"},
        {"EQ", "Freq|Width|Gain"},
        {"Ladder", "Cutoff|Resonance"},
        {"MS12", "Cutoff|Resonance|Tweak"},
        {"StateVariable", "Cutoff|Resonance|Low/High|Notch/Peak"},
        {"HP12", "Cutoff|Resonance"},
        {"HP6", "Cutoff"},
        {"BP6", "Cutoff|Resonance"},
        {"Comb", "Tune|Feedback|Damping|Mix"},
        {"Gain", "Level*"},
        {"Send", "Send Level"},
        {"Damping", "Cutoff|Damping"},
        {"Downmix", ""},
        {"EnvFollower", "Attack|Release|Dest*"},
        {"FreqShifter", "Range|Depth|Feedback|Mix*"},
        {"Limiter", "Attack|Release"},
        {"LoFi", "Sample Rate|Jitter|Bit Depth|Bit Bias|Slew Rate"},
        {"Matrix", "Left|Right"},
        {"ModWaveform", "Start Pos|Speed*"},
        {"MultiMode", "Cutoff|Resonance"},
        {"PhaseMod", "Tune|Feedback|Damping|Mix"},
        {"Shaper", "Drive"},
        {"Shelf", "Freq|Low Gain|High Gain"},
        {"AnalogOsc", "Tune|Saw*|Pulse*|Pulse Width|Triangle*|Sub*|Noise*"},
        {"FMOsc", "Tune|Op1 Level*|Op2 Ratio|Op2 Level*|Op3 Ratio|Op3 Level*|Op4 Ratio|Op4 Level*"},
        {"SampleOsc", "Tune|Sample Pos|Mix|Grain Size|Sample Speed|Random Pitch"},
        {"SineOsc", "Tune|Mix"},
        {"SuperOsc", "Tune|Detune|Mix*|Sub*"},
        {"Timestretch", "Speed|Formant Shift|End Decay|End Damping"},
        {"WavetableOsc", "Tune|Wave|Mix*"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.member);
        std::unique_ptr<Module> filter = makeFilter(c.member);
        ASSERT_NE(filter, nullptr);
        std::string found = destinations(*filter);
        EXPECT_EQ(found, c.destinations);
        // A routing lists its owner's destinations in at most 127 characters.
        std::string plain;
        for (char ch : found)
            if (ch != '*')
                plain += ch;
        EXPECT_LE(plain.size(), 127u);
    }
}

TEST(FilterTables, NewShaperPassesTheSignalUnchanged)
{
    // A new shaper's 101-point curve must be a straight line from -1 to 1: point i holds -1 +
    // i/50, so point 25 reads -0.5 and point 50 reads 0.
    std::unique_ptr<Module> shaper = makeFilter("Shaper");
    ASSERT_NE(shaper, nullptr);
    // The row is looked up by name, not by number (it is 4 in the row table above); a negative
    // result fails the test.
    const int row = Param::find(shaper->getParameterList(), "Curve");
    ASSERT_GE(row, 0);
    ASSERT_EQ(shaper->getCount(row), 101);
    const double points[][2] = {{0, -1.0}, {25, -0.5}, {50, 0.0}, {75, 0.5}, {100, 1.0}};
    for (const auto& point : points)
        EXPECT_NEAR(shaper->getReal(row, static_cast<int>(point[0])), point[1], 1e-12) << "point " << point[0];
}

// Wavetable "Waves": element 0 is H, element 1 is W, then W spectra of H packed elements.
namespace
{
// Four harmonics per spectrum and three spectra give 2 + 3 * 4 = 14 list elements once shaped.
constexpr int kH = 4;
constexpr int kW = 3;
constexpr int kShapedSize = 2 + kW * kH;
} // namespace

TEST(WavetableWaves, WritingTheWaveCountShapesTheList)
{
    // A Wavetable with no parent starts with an empty list, no spectra and no raw data.
    Wavetable table(nullptr);
    EXPECT_STREQ(table.getTypeName(), "Wavetable");
    EXPECT_EQ(table.getCount(Wavetable::kWaves), 0);
    EXPECT_EQ(table.getNumSpectra(), 0);
    EXPECT_EQ(table.getRawData(), nullptr);

    // Writing H into element 0 and then W into element 1 shapes the list to 14 elements, and every
    // spectrum element from 2 to 13 reads zero.
    table.setInt(Wavetable::kWaves, kH, 0);
    table.setInt(Wavetable::kWaves, kW, 1);
    ASSERT_EQ(table.getCount(Wavetable::kWaves), kShapedSize);
    EXPECT_EQ(table.getNumHarmonics(), kH);
    EXPECT_EQ(table.getNumSpectra(), kW);
    ASSERT_NE(table.getRawData(), nullptr);
    for (int i = 2; i < kShapedSize; ++i)
        EXPECT_EQ(table.getInt(Wavetable::kWaves, i), 0) << "element " << i;

    // Data lands inside the shape; beyond it, it is ignored.
    table.setInt(Wavetable::kWaves, 1234, kShapedSize - 1);
    // Element 14 lies one past the shape, so this write is dropped and the list does not grow.
    table.setInt(Wavetable::kWaves, 99, kShapedSize);
    EXPECT_EQ(table.getCount(Wavetable::kWaves), kShapedSize);
    // Raw data begins after the two header elements, so raw index kW * kH - 1 = 11 is list element
    // 13, the one written just above.
    EXPECT_EQ(table.getRawData()[kW * kH - 1], 1234);

    // Shrinking and growing again brings back zeros, not the old data.
    table.setInt(Wavetable::kWaves, 1, 1);
    // W = 1 leaves 2 + 4 = 6 elements; growing back to three spectra refills with zeros, so
    // element 13 no longer holds 1234.
    EXPECT_EQ(table.getCount(Wavetable::kWaves), 2 + kH);
    table.setInt(Wavetable::kWaves, kW, 1);
    ASSERT_EQ(table.getCount(Wavetable::kWaves), kShapedSize);
    EXPECT_EQ(table.getInt(Wavetable::kWaves, kShapedSize - 1), 0);
}

TEST(WavetableWaves, AbsurdSizesAreRefused)
{
    struct Case
    {
        const char* what;
        int element;
        int value;
    };
    // Each case writes one bad header value into a valid 4 x 3 table; the write must print
    // "Wavetable: refused" and leave the count, harmonics and spectra as they were.
    const Case cases[] = {
        {"negative wave count", 1, -1},
        {"most negative wave count", 1, INT32_MIN},
        {"wave count beyond any list", 1, INT32_MAX},
        {"wave count just past the limit", 1, (ValueList::kMaxElements - 2) / kH + 1},
        {"negative harmonic count", 0, -5},
        {"harmonic count beyond any list", 0, INT32_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Wavetable table(nullptr);
        table.setInt(Wavetable::kWaves, kH, 0);
        table.setInt(Wavetable::kWaves, kW, 1);
        // printed holds the text written while the refused value is set, so the check below reads
        // only this case's message.
        CapturedText printed;
        table.setInt(Wavetable::kWaves, c.value, c.element);
        EXPECT_TRUE(printed.contains("Wavetable: refused")) << printed.text();
        EXPECT_EQ(table.getCount(Wavetable::kWaves), kShapedSize);
        EXPECT_EQ(table.getNumHarmonics(), kH);
        EXPECT_EQ(table.getNumSpectra(), kW);
    }

    // The largest shape that fits is accepted.
    Wavetable table(nullptr);
    table.setInt(Wavetable::kWaves, kH, 0);
    // The same bound as the refused case above, minus one, so the list fills to at most
    // kMaxElements and is accepted.
    const int largest = (ValueList::kMaxElements - 2) / kH;
    table.setInt(Wavetable::kWaves, largest, 1);
    EXPECT_EQ(table.getNumSpectra(), largest);
    EXPECT_EQ(table.getCount(Wavetable::kWaves), 2 + largest * kH);
}

TEST(WavetableWaves, ComponentsPackCosineLowAndSineHigh)
{
    // The pairs cover zero, both 16-bit extremes and mixed signs, so each half must come back with
    // its sign from the packed value.
    const int pairs[][2] = {{0, 0}, {32767, 0}, {0, 32767}, {-1, 1}, {-32768, -32768}, {1234, -4321}};
    for (const auto& pair : pairs)
    {
        const int32_t packed = Wavetable::packComponent(pair[0], pair[1]);
        EXPECT_EQ(Wavetable::cosinePart(packed), pair[0]);
        EXPECT_EQ(Wavetable::sinePart(packed), pair[1]);
    }
    // The cosine sits in the low 16 bits and the sine in the high bits: cosine 32767 alone packs
    // to 32767, and sine 1 alone packs to 0x10000, that is 65536.
    EXPECT_EQ(Wavetable::packComponent(32767, 0), 32767);
    EXPECT_EQ(Wavetable::packComponent(0, 1), 0x10000);
}

TEST(WavetableWaves, DefaultTableHoldsSawSquareTriangleAndSine)
{
    Wavetable table(nullptr);
    // Four spectra of 32 harmonics lie one after another in the raw data, so spectrum k starts at
    // data + 32 * k.
    table.setDefaultSpectra();
    ASSERT_EQ(table.getNumHarmonics(), 32);
    ASSERT_EQ(table.getNumSpectra(), 4);
    const int32_t* data = table.getRawData();
    ASSERT_NE(data, nullptr);
    const int32_t* saw = data;
    const int32_t* square = data + 32;
    const int32_t* triangle = data + 64;
    const int32_t* sine = data + 96;

    // The value at harmonic 1 is the reference that the higher harmonics of each spectrum are
    // scaled from; triangle and sine share one.
    EXPECT_EQ(Wavetable::cosinePart(saw[0]), 10457);
    EXPECT_EQ(Wavetable::cosinePart(square[0]), 20865);
    EXPECT_EQ(Wavetable::cosinePart(triangle[0]), 13317);
    EXPECT_EQ(Wavetable::cosinePart(sine[0]), 13317);
    // Harmonic h sits at index h - 1. Saw has every harmonic at its reference over h with no sine
    // part, so h = 3 gives 10457 / 3, about 3485.7, which must be within 0.5 of the stored
    // integer.
    for (int h = 1; h <= 32; ++h)
    {
        SCOPED_TRACE(h);
        const int i = h - 1;
        EXPECT_EQ(Wavetable::sinePart(saw[i]), 0);
        EXPECT_NEAR(Wavetable::cosinePart(saw[i]), 10457.0 / h, 0.5);
        if (h % 2 == 0)
        {
            // Even harmonics of the square and the triangle are zero in both packed parts.
            EXPECT_EQ(square[i], 0);
            EXPECT_EQ(triangle[i], 0);
        }
        else
        {
            EXPECT_NEAR(Wavetable::cosinePart(square[i]), 20865.0 / h, 0.5);
            // Over odd harmonics the triangle alternates in sign, positive at h = 1, 5, 9 and
            // negative at h = 3, 7, and falls as 1/h², so h = 3 gives -13317 / 9, about -1479.7.
            const double sign = (h % 4 == 1) ? 1.0 : -1.0;
            EXPECT_NEAR(Wavetable::cosinePart(triangle[i]), sign * 13317.0 / (h * h), 0.5);
        }
        // The sine spectrum holds harmonic 1 alone; every higher element is zero.
        if (h > 1)
        {
            EXPECT_EQ(sine[i], 0);
        }
    }
}

// Modulation sources, routings and trigger conditions built directly, without a group: each source
// type and condition kind on its own, and routings under a source, a stand-in filter and no owner.

#include "filters/Filter.h"
#include "modulation/Condition.h"
#include "modulation/ConditionAlternate.h"
#include "modulation/ConditionController.h"
#include "modulation/ConditionKeyswitch.h"
#include "modulation/ConditionRandom.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "modulation/ModSourceADSR.h"
#include "modulation/ModSourceCustom.h"
#include "modulation/ModSourceLFO.h"
#include "modulation/ModSourceStepSeq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
const char* const kGroupDestinations = "Volume|Pan|Tune|Sample Start|Custom";
const char* const kCustomInputs = "Intensity|Rate|Level 1|Time 1|Level 2|Time 2|Level 3|Time 3|Level 4|Time 4";

// Joins the names of the module's table rows with '|' in table order, so one string comparison
// checks both the names and their order; a table with no rows gives an empty string.
std::string rowNames(const Module& module)
{
    std::string names;
    for (int row = 0; row < module.getNumParameters(); ++row)
    {
        if (row > 0)
            names += '|';
        names += module.getParameterList()[row].name;
    }
    return names;
}

// Looks up a row by name. A missing name records a non-fatal failure and falls back to row 0, so
// the caller still gets a valid reference and its later field checks fail instead of indexing at
// -1.
const Param& rowOf(const Module& module, const char* name)
{
    int row = Param::find(module.getParameterList(), name);
    EXPECT_GE(row, 0) << name;
    return module.getParameterList()[row < 0 ? 0 : row];
}

// Maps a null C string to "(none)", so that null units and options compare as std::string values
// and show up readably in failure messages.
std::string text(const char* s)
{
    return s != nullptr ? s : "(none)";
}

// Returns the option text of the routing's own Dest row, which is the '|'-separated list of
// destinations the routing currently offers.
std::string destOptions(const ModRouting& routing)
{
    return text(routing.getParameterList()[ModRouting::kDest].options);
}

// Fetches the Depth row from the routing's own table on each call, because changing the
// destination rewrites this row's unit and max.
const Param& depthRow(const ModRouting& routing)
{
    return routing.getParameterList()[ModRouting::kDepth];
}

// Creates a source by member name with a null parent and takes ownership. An unknown name comes
// back as an empty pointer.
std::unique_ptr<Module> makeSource(const char* member)
{
    return std::unique_ptr<Module>(createModSource(member, nullptr));
}

// A filter with every kind of row a routing has to sort: modulatable (normalized, flagged) and not
// (switch, enumeration, plain real), a multiplying row, and the two pitch rows.
constexpr Param kPitchFilterRows[] = {
    QE_FILTER_COMMON_ROWS("FilterTestPitch"),
    paramFrequency("Cutoff", "Hz", 20, 0.549, 25000),
    paramPercent("Resonance", 0),
    paramChoice("Mode", "LP|HP", 0),
    paramReal("Tune", "semi", -36, 0, 36, Param::kDisplayLinear2, Param::kModDest),
    paramReal("Drive", nullptr, 0, 0, 10, Param::kDisplayLinear2),
    paramReal("Mix", "%", 0, 1, 1, Param::kDisplayLinear2, Param::kModDest | Param::kModDestSpecial),
    paramEnd()};

// Rows named like pitch rows but with other ranges: they are plain percentages.
constexpr Param kOtherRangeFilterRows[] = {
    QE_FILTER_COMMON_ROWS("FilterTestOther"),
    paramFrequency("Cutoff", "Hz", 20, 0.5, 16000),
    paramReal("Tune", "semi", -24, 0, 24, Param::kDisplayLinear2, Param::kModDest),
    paramEnd()};

// Twenty normalized rows of 19 characters each: only six fit into a destination list.
#define QE_LONG_ROW(n) paramRow("Long Destination " #n, Param::Normalized, 0, 0, 1)
// Each name is 19 characters. Six names joined by '|' take 6*19+5 = 119 characters, and a seventh
// would bring the total to 139, so only six fit within 127.
constexpr Param kLongNamesFilterRows[] = {
    QE_FILTER_COMMON_ROWS("FilterTestLong"),
    QE_LONG_ROW(01), QE_LONG_ROW(02), QE_LONG_ROW(03), QE_LONG_ROW(04), QE_LONG_ROW(05),
    QE_LONG_ROW(06), QE_LONG_ROW(07), QE_LONG_ROW(08), QE_LONG_ROW(09), QE_LONG_ROW(10),
    QE_LONG_ROW(11), QE_LONG_ROW(12), QE_LONG_ROW(13), QE_LONG_ROW(14), QE_LONG_ROW(15),
    QE_LONG_ROW(16), QE_LONG_ROW(17), QE_LONG_ROW(18), QE_LONG_ROW(19), QE_LONG_ROW(20),
    paramEnd()};
#undef QE_LONG_ROW

// The filter's rows are chosen per test. It is built with a null parent, and the given table is
// passed to initParams.
class TestFilter : public Filter
{
public:
    explicit TestFilter(const Param* rows) : Filter(nullptr) { initParams(rows, nullptr, true); }
};

// A module that only says it is a group.
constexpr Param kGroupLikeRows[] = {paramModuleName("Group"), paramString("Name"), paramEnd()};

// Its table has only a "Group" module row and a Name string. A routing that gets it as owner
// reports Owner::Group and offers the same destinations as a routing with no owner.
class GroupLike : public Module
{
public:
    GroupLike() : Module(nullptr) { initParams(kGroupLikeRows, nullptr, true); }
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Modulation sources

TEST(ModSourceTables, EveryMemberIsCreatedWithItsRowsInOrder)
{
    // The fields are the member name given to createModSource, the expected type name, the
    // expected '|'-joined row names, and the expected getInputNames text.
    struct Case
    {
        const char* member;
        const char* typeName;
        const char* rows;
        const char* inputs;
    };
    const Case cases[] = {
        {"ADSR", "ModSourceADSR",
         "Module|Name|ModRoutings|Attack|Attack Curve|Hold|Decay|Decay Curve|Sustain|Release", "Intensity|Rate"},
        {"Custom", "ModSourceCustom", "Module|Name|ModRoutings|Sync|Curve", kCustomInputs},
        {"LFO", "ModSourceLFO", "Module|Name|ModRoutings|Wave|Rate|Sync|Retrigger|Start Phase|Unipolar", "Intensity"},
        {"StepSeq", "ModSourceStepSeq", "Module|Name|ModRoutings|Rate|Steps|Sequence|Retrigger", "Intensity"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.member);
        std::unique_ptr<Module> module = makeSource(c.member);
        ASSERT_NE(module, nullptr);
        // The factory returns a plain Module, so the cast confirms the object is a ModSource
        // before getInputNames is called on it.
        auto* source = dynamic_cast<ModSource*>(module.get());
        ASSERT_NE(source, nullptr);
        EXPECT_STREQ(module->getTypeName(), c.typeName);
        EXPECT_EQ(rowNames(*module), c.rows);
        const Param* table = module->getParameterList();
        EXPECT_EQ(table[ModSource::kName].type, Param::String);
        // A new source has no name string: the value is null, not an empty string.
        EXPECT_EQ(module->getString(ModSource::kName), nullptr);
        EXPECT_TRUE(table[ModSource::kModRoutings].isModuleList());
        EXPECT_EQ(module->getCount(ModSource::kModRoutings), 0);
        EXPECT_STREQ(source->getInputNames(), c.inputs);
    }
}

// Names must match exactly. Lower case ("lfo"), an extra suffix ("LFO2"), a prefix ("ADS") and the
// empty string all fail, and a null member name also yields null.
TEST(ModSourceTables, UnknownMembersAreRejected)
{
    for (const char* member : {"", "lfo", "LFO2", "Envelope", "ADS"})
    {
        SCOPED_TRACE(member);
        EXPECT_EQ(makeSource(member), nullptr);
    }
    EXPECT_EQ(createModSource(nullptr, nullptr), nullptr);
}

TEST(ModSourceTables, RowsCarryTheirRangesDefaultsAndDisplays)
{
    // For each row, min, def and max are compared as stored. Def is not required to lie between
    // min and max: LFO Rate has def 0 below its min of 0.01. A count above 1 marks a row with
    // several elements, as with Sequence (32) and Curve (54).
    struct Case
    {
        const char* member;
        const char* row;
        Param::Type type;
        double min;
        double def;
        double max;
        int display;
        const char* unit;    // nullptr: no unit
        const char* options; // nullptr: no options
        int count;
    };
    const Case cases[] = {
        {"LFO", "Wave", Param::Integer, 0, 0, 7, Param::kDisplayLinear0, nullptr,
         "Sine|Triangle|Square|Saw|Random|Drift|Saw Up|Saw Exp", 1},
        {"LFO", "Rate", Param::Normalized, 0.01, 0, 100, Param::kDisplayFrequency, "Hz", nullptr, 1},
        {"LFO", "Sync", Param::Integer, 0, 0, 1, Param::kDisplayLinear0, nullptr, "Hz|beats", 1},
        {"LFO", "Retrigger", Param::Integer, 0, 1, 1, Param::kDisplaySwitch, nullptr, "Off|On", 1},
        {"LFO", "Start Phase", Param::Real, 0, 0, 360, Param::kDisplayLinear0, "deg", nullptr, 1},
        {"LFO", "Unipolar", Param::Integer, 0, 0, 1, Param::kDisplaySwitch, nullptr, "Off|On", 1},
        {"ADSR", "Attack", Param::Normalized, 0.01, 0, 16, Param::kDisplayTime, "s", nullptr, 1},
        {"ADSR", "Attack Curve", Param::Real, -100, 0, 100, Param::kDisplayLinear0, "%", nullptr, 1},
        {"ADSR", "Hold", Param::Normalized, 0.01, 0, 16, Param::kDisplayTime, "s", nullptr, 1},
        {"ADSR", "Decay", Param::Normalized, 0.01, 0.5, 16, Param::kDisplayTime, "s", nullptr, 1},
        {"ADSR", "Decay Curve", Param::Real, -100, 50, 100, Param::kDisplayLinear0, "%", nullptr, 1},
        {"ADSR", "Sustain", Param::Normalized, -100, 0, 0, Param::kDisplayVolume, "dB", nullptr, 1},
        {"ADSR", "Release", Param::Normalized, 0.01, 0.25, 16, Param::kDisplayTime, "s", nullptr, 1},
        {"StepSeq", "Rate", Param::Normalized, 0.125, 0.25, 32, Param::kDisplayFrequency, "beats", nullptr, 1},
        {"StepSeq", "Steps", Param::Integer, 1, 16, 32, Param::kDisplayLinear0, nullptr, nullptr, 1},
        {"StepSeq", "Sequence", Param::Real, -12, 0, 12, Param::kDisplayLinear2, nullptr, nullptr, 32},
        {"StepSeq", "Retrigger", Param::Integer, 0, 1, 1, Param::kDisplaySwitch, nullptr, "Off|On", 1},
        {"Custom", "Sync", Param::Integer, 0, 0, 1, Param::kDisplayLinear0, nullptr, "sec|beats", 1},
        {"Custom", "Curve", Param::Real, -1, 0, 1, Param::kDisplayCurve, nullptr, nullptr, 54},
    };
    // Each case creates a fresh source, finds the row by name, compares every field, and then
    // reads every element of that row.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " " + c.row);
        std::unique_ptr<Module> module = makeSource(c.member);
        ASSERT_NE(module, nullptr);
        int row = Param::find(module->getParameterList(), c.row);
        ASSERT_GE(row, 0);
        const Param& p = module->getParameterList()[row];
        EXPECT_EQ(p.type, c.type);
        EXPECT_DOUBLE_EQ(p.min, c.min);
        EXPECT_DOUBLE_EQ(p.def, c.def);
        EXPECT_DOUBLE_EQ(p.max, c.max);
        EXPECT_EQ(p.display, c.display);
        EXPECT_EQ(text(p.unit), text(c.unit));
        EXPECT_EQ(text(p.options), text(c.options));
        EXPECT_EQ(p.count, c.count);
        // Every element starts at the default.
        ASSERT_EQ(module->getCount(row), c.count);
        // The count assertion just above stops this loop from reading elements that do not exist.
        for (int i = 0; i < c.count; ++i)
            EXPECT_DOUBLE_EQ(module->getNumber(row, i), c.def) << "element " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Routings

TEST(ModRoutingTable, DefaultsWithoutOwner)
{
    // A routing with no owner behaves like one owned by a group. It reports Owner::Group and lists
    // the five voice destinations.
    ModRouting routing(nullptr);
    EXPECT_STREQ(routing.getTypeName(), "ModRouting");
    EXPECT_EQ(rowNames(routing),
              "Module|Active|Source|CC|Invert|Depth|Smooth|Dest|Curve Active|Curve|Use MIDI Channel|Custom Dest");
    EXPECT_EQ(routing.getOwnerKind(), ModRouting::Owner::Group);

    EXPECT_EQ(routing.getInt(ModRouting::kActive), 1);
    // Source 18 is the default. Its option text is checked below to be "Mod 1".
    EXPECT_EQ(routing.getInt(ModRouting::kSource), 18);
    EXPECT_EQ(routing.getInt(ModRouting::kCC), 1);
    EXPECT_EQ(routing.getInt(ModRouting::kInvert), 0);
    EXPECT_DOUBLE_EQ(routing.getReal(ModRouting::kDepth), 0.5);
    EXPECT_DOUBLE_EQ(routing.getReal(ModRouting::kSmooth), 0);
    EXPECT_EQ(routing.getInt(ModRouting::kDest), ModRouting::DestVolume);
    EXPECT_EQ(routing.getInt(ModRouting::kCustomDest), 0);
    EXPECT_EQ(routing.getCount(ModRouting::kCurve), ModRouting::kCurvePoints);

    const Param* table = routing.getParameterList();
    int length = 0;
    // The option comes back as a pointer plus a length rather than a terminated string, because
    // every option sits inside one '|'-separated text. The result is therefore built with an
    // explicit size.
    const char* option = table[ModRouting::kSource].intToValueString(18, length);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(std::string(option, static_cast<size_t>(length)), "Mod 1");
    // The source list names two more sources than the range lets a routing pick.
    EXPECT_DOUBLE_EQ(table[ModRouting::kSource].max, 34);
    // There are 36 options, so the indices run from 0 to 35, while max stops at 34. Index 35 still
    // converts to "Mod 18", so converting an index to text goes by the option list, not by the
    // range.
    EXPECT_EQ(table[ModRouting::kSource].optionCount(), 36);
    option = table[ModRouting::kSource].intToValueString(35, length);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(std::string(option, static_cast<size_t>(length)), "Mod 18");

    // There are five group destinations, so Dest max is 4, one less than the option count.
    EXPECT_EQ(destOptions(routing), kGroupDestinations);
    EXPECT_DOUBLE_EQ(table[ModRouting::kDest].max, 4);
    // With Volume as destination, Depth is a Normalized row with a squared display and a 0..100 %
    // range.
    EXPECT_EQ(table[ModRouting::kDepth].type, Param::Normalized);
    EXPECT_EQ(table[ModRouting::kDepth].display, Param::kDisplaySquared);
    EXPECT_EQ(text(table[ModRouting::kDepth].unit), "%");
    EXPECT_DOUBLE_EQ(table[ModRouting::kDepth].max, 100);
    EXPECT_EQ(table[ModRouting::kSmooth].display, Param::kDisplayTime);

    // Depth 0.5 gives a quarter; "Volume" multiplies.
    EXPECT_DOUBLE_EQ(routing.getAmount(), 0.25);
    EXPECT_TRUE(routing.isMultiplicative());
    // For a positive amount, the multiply offset is 1 - amount: 1 - 0.25 = 0.75.
    EXPECT_DOUBLE_EQ(routing.getMultiplyOffset(), 0.75);
}

TEST(ModRoutingTable, GroupOwnerOffersTheVoiceDestinations)
{
    // GroupLike has nothing but its table, so the owner kind must be decided from that table
    // alone. Group destinations are not source inputs, so the input count is 0.
    GroupLike group;
    ModRouting routing(&group);
    EXPECT_EQ(routing.getOwnerKind(), ModRouting::Owner::Group);
    EXPECT_EQ(destOptions(routing), kGroupDestinations);
    EXPECT_EQ(routing.getNumSourceInputs(), 0);
}

TEST(ModRoutingTable, SourceOwnerListsInputsThenModulatableRows)
{
    // The options field is the full destination text. The inputs field is the number of leading
    // options that are the source's inputs rather than its rows. For ADSR, Intensity and Rate are
    // inputs; then come the Normalized rows Attack, Hold, Decay, Sustain and Release, while the
    // two Real curve rows are left out. The Custom source has no Normalized row, so its list is
    // its ten inputs alone.
    struct Case
    {
        const char* member;
        const char* options;
        int inputs;
    };
    const Case cases[] = {
        {"LFO", "Intensity|Rate", 1},
        {"ADSR", "Intensity|Rate|Attack|Hold|Decay|Sustain|Release", 2},
        {"StepSeq", "Intensity|Rate", 1},
        {"Custom", kCustomInputs, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.member);
        std::unique_ptr<Module> owner = makeSource(c.member);
        ASSERT_NE(owner, nullptr);
        ModRouting routing(owner.get());
        EXPECT_EQ(routing.getOwnerKind(), ModRouting::Owner::Source);
        EXPECT_EQ(destOptions(routing), c.options);
        EXPECT_EQ(routing.getNumSourceInputs(), c.inputs);
        const Param& dest = routing.getParameterList()[ModRouting::kDest];
        // Dest max is kept at the last option index for every owner, so every listed destination
        // can be selected.
        EXPECT_DOUBLE_EQ(dest.max, dest.optionCount() - 1);
        // Inputs have no row behind them; the rows after them are the owner's own.
        EXPECT_EQ(routing.destinationRowOf(0), -1);
        // Every option from index inputs onward maps back to an owner row with the same name. For
        // example, ADSR option 4, "Decay", maps to the ADSR's own Decay row.
        for (int d = c.inputs; d < dest.optionCount(); ++d)
        {
            int length = 0;
            const char* name = dest.intToValueString(d, length);
            int row = routing.destinationRowOf(d);
            ASSERT_GE(row, 0) << "dest " << d;
            EXPECT_EQ(std::string(owner->getParameterList()[row].name), std::string(name, static_cast<size_t>(length)));
        }
    }
}

// Names are resolved by each routing's own Dest row. Under ADSR the options are Intensity 0, Rate
// 1, Attack 2, Hold 3, Decay 4, so "Decay" reads as 4 and "Rate" as the input at index 1. The same
// text would give other numbers under a group.
TEST(ModRoutingTable, DestinationNamesAreReadThroughTheRoutingsOwnTable)
{
    std::unique_ptr<Module> adsr = makeSource("ADSR");
    ModRouting underSource(adsr.get());
    ModRouting underGroup(nullptr);
    const Param& sourceDest = underSource.getParameterList()[ModRouting::kDest];
    const Param& groupDest = underGroup.getParameterList()[ModRouting::kDest];
    EXPECT_DOUBLE_EQ(sourceDest.stringToValue("Decay"), 4);
    EXPECT_DOUBLE_EQ(sourceDest.stringToValue("Rate"), 1);
    EXPECT_DOUBLE_EQ(groupDest.stringToValue("Tune"), ModRouting::DestTune);
    // The two routings do not share their tables.
    EXPECT_NE(underSource.getParameterList(), underGroup.getParameterList());
}

// Cutoff and Resonance are listed, and so are the Real rows flagged kModDest (Tune and Mix). The
// choice row Mode and the unflagged Real row Drive are skipped, and the common filter rows add no
// names here. Four options give Dest max 3.
TEST(ModRoutingTable, FilterOwnerListsItsModulatableRows)
{
    TestFilter filter(kPitchFilterRows);
    ModRouting routing(&filter);
    EXPECT_EQ(routing.getOwnerKind(), ModRouting::Owner::Filter);
    EXPECT_EQ(destOptions(routing), "Cutoff|Resonance|Tune|Mix");
    EXPECT_EQ(routing.getNumSourceInputs(), 0);
    EXPECT_DOUBLE_EQ(routing.getParameterList()[ModRouting::kDest].max, 3);
}

TEST(ModRoutingTable, DepthDisplayAndKindFollowTheDestination)
{
    // A null filterRows means a routing with no owner. The unit and max fields are the Depth row's
    // expected values after the destination is selected, and the two flags give the expected pitch
    // and multiplicative states. Filter Cutoff spans 20..25000 Hz, which is log2(1250) ≈ 10.29
    // octaves. A 20..16000 Hz Cutoff, or a Tune of ±24, is instead treated as a plain percentage.
    struct Case
    {
        const char* label;
        const Param* filterRows; // nullptr: a routing without owner (group destinations)
        int dest;
        const char* unit;
        double max;
        bool pitch;
        bool multiplicative;
    };
    const Case cases[] = {
        {"group Volume", nullptr, ModRouting::DestVolume, "%", 100, false, true},
        {"group Pan", nullptr, ModRouting::DestPan, "%", 100, false, false},
        {"group Tune", nullptr, ModRouting::DestTune, "semi", 12, true, false},
        {"group Sample Start", nullptr, ModRouting::DestSampleStart, "%", 100, false, false},
        {"filter Cutoff", kPitchFilterRows, 0, "oct", 10.29, true, false},
        {"filter Resonance", kPitchFilterRows, 1, "%", 100, false, false},
        {"filter Tune", kPitchFilterRows, 2, "semi", 12, true, false},
        {"filter Mix", kPitchFilterRows, 3, "%", 100, false, true},
        {"Cutoff up to 16 kHz", kOtherRangeFilterRows, 0, "%", 100, false, false},
        {"Tune up to 24", kOtherRangeFilterRows, 1, "%", 100, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::unique_ptr<TestFilter> filter;
        if (c.filterRows != nullptr)
            filter = std::make_unique<TestFilter>(c.filterRows);
        // With no filter rows, the pointer is null, so the routing has no owner and offers the
        // group destinations.
        ModRouting routing(filter.get());
        // Start from another destination so the change itself has to rewrite the display.
        routing.setInt(ModRouting::kDest, c.dest == 2 ? 1 : 2);
        // Dest 2 is Tune in the group list and also in the filter list. The preceding write picks
        // 1 in that case and 2 otherwise, so this write always changes the value.
        routing.setInt(ModRouting::kDest, c.dest);
        EXPECT_EQ(text(depthRow(routing).unit), c.unit);
        EXPECT_DOUBLE_EQ(depthRow(routing).max, c.max);
        EXPECT_EQ(routing.isPitchDestination(), c.pitch);
        EXPECT_EQ(routing.isMultiplicative(), c.multiplicative);
        // Depth text is read against the rewritten range: the top of the range is full depth.
        EXPECT_NEAR(depthRow(routing).stringToValue(std::to_string(c.max).c_str()), 1.0, 1e-9);
    }
}

// The destination text takes whole names only, stopping before the seventh, which would push it to
// 139 characters. Dest max becomes 5, and index 6 maps to no row.
TEST(ModRoutingTable, DestinationTextStopsAtAWholeNameWithin127Characters)
{
    TestFilter filter(kLongNamesFilterRows);
    ModRouting routing(&filter);
    std::string options = destOptions(routing);
    EXPECT_LE(options.size(), ModRouting::kMaxDestText);
    EXPECT_EQ(options, "Long Destination 01|Long Destination 02|Long Destination 03|Long Destination 04|"
                       "Long Destination 05|Long Destination 06");
    EXPECT_DOUBLE_EQ(routing.getParameterList()[ModRouting::kDest].max, 5);
    EXPECT_EQ(routing.destinationRowOf(5), Param::find(filter.getParameterList(), "Long Destination 06"));
    EXPECT_EQ(routing.destinationRowOf(6), -1);
}

TEST(ModRoutingTable, AmountFollowsActiveInvertAndDepth)
{
    // Amount is depth squared, made negative by invert and set to zero when the routing is
    // inactive: 0.5 gives 0.25, 0.1 gives 0.01, and inverted 1.0 gives -1. The multiply offset is
    // 1 - amount when the amount is positive, and 1 otherwise.
    struct Case
    {
        int active;
        int invert;
        double depth;
        double amount;
        double multiplyOffset;
    };
    const Case cases[] = {
        {1, 0, 0.5, 0.25, 0.75},
        {1, 0, 1.0, 1.0, 0.0},
        {1, 0, 0.0, 0.0, 1.0},
        {1, 1, 0.5, -0.25, 1.0},
        {1, 1, 1.0, -1.0, 1.0},
        {0, 0, 0.5, 0.0, 1.0},
        {0, 1, 0.8, 0.0, 1.0},
        {1, 0, 0.1, 0.01, 0.99},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "active " << c.active << " invert " << c.invert << " depth " << c.depth);
        // One routing is reused for all three orders. Before each pass, Active and Invert are set
        // to the opposite of their targets and Depth to 0.3, so every final write really changes a
        // value.
        ModRouting routing(nullptr);
        // Each of the three rows is written last once, so each must trigger the recalculation.
        for (int last : {ModRouting::kActive, ModRouting::kInvert, ModRouting::kDepth})
        {
            SCOPED_TRACE(testing::Message() << "last row " << last);
            // For example, when last is kDepth, Active and Invert are written with their targets
            // first and Depth comes after. The amount and offset must be right whichever of the
            // three rows is written last.
            routing.setInt(ModRouting::kActive, 1 - c.active);
            routing.setInt(ModRouting::kInvert, 1 - c.invert);
            routing.setReal(ModRouting::kDepth, 0.3);
            if (last != ModRouting::kActive)
                routing.setInt(ModRouting::kActive, c.active);
            if (last != ModRouting::kInvert)
                routing.setInt(ModRouting::kInvert, c.invert);
            if (last != ModRouting::kDepth)
                routing.setReal(ModRouting::kDepth, c.depth);
            if (last == ModRouting::kActive)
                routing.setInt(ModRouting::kActive, c.active);
            else if (last == ModRouting::kInvert)
                routing.setInt(ModRouting::kInvert, c.invert);
            else
                routing.setReal(ModRouting::kDepth, c.depth);
            EXPECT_DOUBLE_EQ(routing.getAmount(), c.amount);
            EXPECT_DOUBLE_EQ(routing.getMultiplyOffset(), c.multiplyOffset);
        }
    }
}

TEST(ModRoutingTable, CustomDestSwitchesDestToCustom)
{
    // This combines the kCustomDestSourceInput flag, the source number shifted up by 8, and the
    // input number in the low bits.
    const int sourceInput = ModRouting::kCustomDestSourceInput | (2 << 8) | 1; // input 1 of source 2
    struct Case
    {
        int customDest;
        int dest;
        bool multiplicative;
    };
    // A custom dest of 0 leaves Dest on Tune. A source-input value moves Dest to DestCustom, and
    // adding kCustomDestMultiply also makes the routing multiplicative.
    const Case cases[] = {
        {0, ModRouting::DestTune, false},
        {sourceInput, ModRouting::DestCustom, false},
        {sourceInput | ModRouting::kCustomDestMultiply, ModRouting::DestCustom, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.customDest);
        ModRouting routing(nullptr);
        routing.setInt(ModRouting::kDest, ModRouting::DestTune);
        // Tune must have set the unit to "semi" first; otherwise the later check for "%" would
        // prove nothing.
        ASSERT_EQ(text(depthRow(routing).unit), "semi");
        routing.setInt(ModRouting::kCustomDest, c.customDest);
        EXPECT_EQ(routing.getInt(ModRouting::kDest), c.dest);
        EXPECT_EQ(routing.isMultiplicative(), c.multiplicative);
        // Leaving "Tune" gives the depth its percentage back.
        EXPECT_EQ(text(depthRow(routing).unit), c.dest == ModRouting::DestTune ? "semi" : "%");
    }
}

TEST(ModRoutingTable, RoutingsLiveInTheirSourcesList)
{
    std::unique_ptr<Module> custom = makeSource("Custom");
    // The routing is built with the Custom source as owner and allocated with new. The test never
    // deletes it, because it is handed to the source's list.
    auto* routing = new ModRouting(custom.get());
    Module* child = routing;
    // The routing is wrapped as a single Module* element at index 0 and written into the
    // ModRoutings row, after acceptsChild has confirmed that this row takes it.
    ParamValue append = ParamValue::element(&child, 0);
    ASSERT_TRUE(custom->acceptsChild(ModSource::kModRoutings, routing));
    custom->setParameter(ModSource::kModRoutings, append);
    ASSERT_EQ(custom->getCount(ModSource::kModRoutings), 1);
    EXPECT_EQ(custom->getChild(ModSource::kModRoutings, 0), routing);
    // Because its owner is the Custom source, which has no Normalized rows, the routing's
    // destinations are exactly the ten inputs.
    EXPECT_EQ(destOptions(*routing), kCustomInputs);
    // Destroying the source destroys the routing with its own table.
    custom.reset();
}

// ---------------------------------------------------------------------------------------------
// Conditions

namespace
{
// createCondition returns a Module. The cast must succeed exactly when creation did, so an object
// that is not a Condition is reported here rather than showing up later as a null pointer.
std::unique_ptr<Condition> makeCondition(const char* member)
{
    Module* module = createCondition(member, nullptr);
    auto* condition = dynamic_cast<Condition*>(module);
    EXPECT_EQ(module == nullptr, condition == nullptr) << member;
    return std::unique_ptr<Condition>(condition);
}

// Counts the requests to recalculate the instrument's condition ranges.
template <typename Base>
class Counting : public Base
{
public:
    // The base is constructed with a null parent, so the test can build any condition type without
    // an instrument.
    Counting() : Base(nullptr) {}
    int rangeRequests = 0;

protected:
    // Only the count is kept: the base notification is not called, so no instrument has to exist.
    void notifyRangesChanged() override { ++rangeRequests; }
};
} // namespace

TEST(ConditionTables, MemberIsChosenByTheFirstLetter)
{
    // Only the first letter decides: "Axyz" gives Alternate, "C" gives Controller and "Kx" gives
    // Keyswitch. "X", "Bogus" and the empty string give null, and so does a null name.
    struct Case
    {
        const char* member;
        const char* typeName; // nullptr: no condition
    };
    const Case cases[] = {
        {"Alternate", "ConditionAlternate"}, {"Axyz", "ConditionAlternate"},
        {"Controller", "ConditionController"}, {"C", "ConditionController"},
        {"Keyswitch", "ConditionKeyswitch"}, {"Kx", "ConditionKeyswitch"},
        {"Random", "ConditionRandom"}, {"R", "ConditionRandom"},
        {"X", nullptr}, {"", nullptr}, {"Bogus", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.member);
        std::unique_ptr<Condition> condition = makeCondition(c.member);
        if (c.typeName == nullptr)
        {
            EXPECT_EQ(condition, nullptr);
            continue;
        }
        ASSERT_NE(condition, nullptr);
        EXPECT_STREQ(condition->getTypeName(), c.typeName);
    }
    EXPECT_EQ(createCondition(nullptr, nullptr), nullptr);
}

TEST(ConditionTables, RowsAndInitialState)
{
    // For a Controller, kind equals the CC number (default 1), and low and high follow From and To
    // (64..127). Keyswitch starts at 36..36, Alternate at its Position 1..1, and Random at 0..0.
    // Every kind starts with next set to And.
    struct Case
    {
        const char* member;
        const char* rows;
        int kind;
        int low;
        int high;
    };
    const Case cases[] = {
        {"Controller", "Module|CC|From|To|Next Condition", 1, 64, 127},
        {"Keyswitch", "Module|From|To|Next Condition", Condition::kKeyswitch, 36, 36},
        {"Alternate", "Module|Position|Next Condition", Condition::kAlternate, 1, 1},
        {"Random", "Module|Next Condition", Condition::kRandom, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.member);
        std::unique_ptr<Condition> condition = makeCondition(c.member);
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(rowNames(*condition), c.rows);
        // These fields are checked right after construction, so the constructor must already have
        // copied the row defaults into kind and the range, before any write.
        EXPECT_EQ(condition->kind, c.kind);
        EXPECT_EQ(condition->rangeLow, c.low);
        EXPECT_EQ(condition->rangeHigh, c.high);
        EXPECT_EQ(condition->next, Condition::And);
        const Param& next = rowOf(*condition, "Next Condition");
        EXPECT_EQ(next.type, Param::Integer);
        EXPECT_EQ(text(next.options), "And|Or|And Not");
        EXPECT_DOUBLE_EQ(next.max, 2);
    }
}

// Every row checked here is Integer. The two Keyswitch rows display as notes, and the Alternate
// Position runs up to 999.
TEST(ConditionTables, RowRanges)
{
    struct Case
    {
        const char* member;
        const char* row;
        double min;
        double def;
        double max;
        int display;
    };
    const Case cases[] = {
        {"Controller", "CC", 0, 1, 127, Param::kDisplayLinear0},
        {"Controller", "From", 0, 64, 127, Param::kDisplayLinear0},
        {"Controller", "To", 0, 127, 127, Param::kDisplayLinear0},
        {"Keyswitch", "From", 0, 36, 127, Param::kDisplayNote},
        {"Keyswitch", "To", 0, 36, 127, Param::kDisplayNote},
        {"Alternate", "Position", 0, 1, 999, Param::kDisplayLinear0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " " + c.row);
        std::unique_ptr<Condition> condition = makeCondition(c.member);
        ASSERT_NE(condition, nullptr);
        const Param& p = rowOf(*condition, c.row);
        EXPECT_EQ(p.type, Param::Integer);
        EXPECT_DOUBLE_EQ(p.min, c.min);
        EXPECT_DOUBLE_EQ(p.def, c.def);
        EXPECT_DOUBLE_EQ(p.max, c.max);
        EXPECT_EQ(p.display, c.display);
    }
    // Keyswitch rows read note names.
    std::unique_ptr<Condition> keyswitch = makeCondition("Keyswitch");
    // Keyswitch rows parse note names, so "C1" reads as 36, the same value as the From default.
    EXPECT_DOUBLE_EQ(rowOf(*keyswitch, "From").stringToValue("C1"), 36);
}

TEST(ConditionTables, WritesKeepKindAndRangeInStep)
{
    struct Case
    {
        const char* member;
        const char* row;
        int value;
        int kind;
        int low;
        int high;
    };
    // Writing CC sets the Controller's kind to that number, 0 included, and leaves the range
    // alone. From and To each move only their own bound. Alternate Position sets both bounds to
    // the written value, so 3 gives 3..3.
    const Case cases[] = {
        {"Controller", "CC", 7, 7, 64, 127},
        {"Controller", "CC", 0, 0, 64, 127},
        {"Controller", "From", 10, 1, 10, 127},
        {"Controller", "To", 90, 1, 64, 90},
        {"Keyswitch", "From", 24, Condition::kKeyswitch, 24, 36},
        {"Keyswitch", "To", 47, Condition::kKeyswitch, 36, 47},
        {"Alternate", "Position", 3, Condition::kAlternate, 3, 3},
        {"Alternate", "Position", 0, Condition::kAlternate, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.member << " " << c.row << " " << c.value);
        std::unique_ptr<Condition> condition = makeCondition(c.member);
        ASSERT_NE(condition, nullptr);
        condition->setInt(Param::find(condition->getParameterList(), c.row), c.value);
        EXPECT_EQ(condition->kind, c.kind);
        EXPECT_EQ(condition->rangeLow, c.low);
        EXPECT_EQ(condition->rangeHigh, c.high);
    }
}

TEST(ConditionTables, RandomConditionTestsItsSequenceNumber)
{
    std::unique_ptr<Condition> random = makeCondition("Random");
    // The instrument numbers random conditions; a later write keeps the range a single value.
    random->rangeLow = 2;
    random->rangeHigh = 5;
    random->setInt(ConditionRandom::kNextCondition, Condition::Or);
    EXPECT_EQ(random->kind, Condition::kRandom);
    EXPECT_EQ(random->rangeLow, 2);
    EXPECT_EQ(random->rangeHigh, 2);
    EXPECT_EQ(random->next, Condition::Or);
}

// Each option text is parsed by the Next Condition row of the condition in question and written
// with setNumber. Both the next field and the row's integer value must then equal And 0, Or 1 or
// And Not 2, for all four kinds.
TEST(ConditionTables, NextConditionIsReadFromItsOptionNames)
{
    struct Case
    {
        const char* text;
        int next;
    };
    const Case cases[] = {{"And", Condition::And}, {"Or", Condition::Or}, {"And Not", Condition::AndNot}};
    for (const char* member : {"Controller", "Keyswitch", "Alternate", "Random"})
    {
        std::unique_ptr<Condition> condition = makeCondition(member);
        ASSERT_NE(condition, nullptr);
        int row = Param::find(condition->getParameterList(), "Next Condition");
        ASSERT_GE(row, 0);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(member) + " " + c.text);
            double value = condition->getParameterList()[row].stringToValue(c.text);
            condition->setNumber(row, value);
            EXPECT_EQ(condition->next, c.next);
            EXPECT_EQ(condition->getInt(row), c.next);
        }
    }
}

TEST(ConditionTables, OnlyNonControllerConditionsAskForNewRanges)
{
    // The Controller's writes to From and CC make no request. For the other kinds, each write
    // shown here makes exactly one, including a write to Next Condition, which is why the
    // Keyswitch count reaches 2.
    Counting<ConditionController> controller;
    controller.setInt(ConditionController::kFrom, 20);
    controller.setInt(ConditionController::kCC, 11);
    EXPECT_EQ(controller.rangeRequests, 0);

    Counting<ConditionKeyswitch> keyswitch;
    keyswitch.setInt(ConditionKeyswitch::kFrom, 24);
    keyswitch.setInt(ConditionKeyswitch::kNextCondition, Condition::Or);
    EXPECT_EQ(keyswitch.rangeRequests, 2);

    Counting<ConditionAlternate> alternate;
    alternate.setInt(ConditionAlternate::kPosition, 4);
    EXPECT_EQ(alternate.rangeRequests, 1);

    Counting<ConditionRandom> random;
    random.setInt(ConditionRandom::kNextCondition, Condition::AndNot);
    EXPECT_EQ(random.rangeRequests, 1);
}

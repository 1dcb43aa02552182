// The three name tables of the script language: built-in functions, named constants and built-in
// variables. The tests look names up the way the compiler does and read back what the tables hold.

#include "scripting/Builtin.h"
#include "scripting/BuiltinVariables.h"
#include "scripting/Constants.h"
#include "scripting/Program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Walks each table from the outside, as a caller would, and checks its shape, its lookups and a
// sample of its entries. Built-in functions are checked for order, for signature form, for alias
// entries sharing one function, for the '_' and '$' prefixes and for length-limited lookup. Named
// constants are checked for exact values, exact-match lookup and the prefix families that are
// taken as zero. Built-in variables are checked for unique names, fixed indices, array sizes and
// what clear() restores. In this first test, a strict strcmp below zero catches duplicate names as
// well as names out of order.
TEST(BuiltinTable, NamesAreUniqueAndInByteOrder)
{
    const Builtin* table = Builtins::table();
    for (int i = 1; i < Builtins::count(); ++i)
        EXPECT_LT(std::strcmp(table[i - 1].name, table[i].name), 0) << table[i - 1].name << " / " << table[i].name;
}

TEST(BuiltinTable, EveryEntryIsFoundByItsOwnName)
{
    const Builtin* table = Builtins::table();
    for (int i = 0; i < Builtins::count(); ++i)
    {
        // find must return the entry's own address, not just an equal-looking one, so the pointer
        // identity proves lookup lands on this row.
        EXPECT_EQ(Builtins::find(table[i].name), &table[i]) << table[i].name;
        ASSERT_NE(table[i].function, nullptr) << table[i].name;
        // The first signature character is the result kind, and only '-', 'i' or 's' may appear
        // there.
        EXPECT_NE(std::strchr("-is", table[i].signature[0]), nullptr) << table[i].name;
        // strspn equals the tail's length only when every remaining character is one of "isva"; a
        // signature with no arguments, such as "i" or "-", has an empty tail and passes.
        EXPECT_EQ(std::strspn(table[i].signature + 1, "isva"), std::strlen(table[i].signature + 1)) << table[i].name;
    }
}

TEST(BuiltinTable, Signatures)
{
    struct SignatureCase
    {
        const char* name;
        const char* signature;
        int32_t inlineCode;
    };
    // Each row pins the whole signature string and the inline opcode; inlineCode is 0 for entries
    // called as functions and an OP_ value for those like abs or inc.
    const SignatureCase cases[] = {
        {"play_note", "iiiii", 0},
        {"new_note", "iiiii", 0},
        {"abs", "ii", OP_ABS},
        {"inc", "-v", OP_INC},
        {"dec", "-v", OP_DEC},
        {"sh_left", "iii", OP_SHL},
        {"sh_right", "iii", OP_SHR},
        {"random", "iii", 0},
        {"array_sort", "-vi", 0},
        {"identify_chord_and_bass", "ivvv", 0},
        {"get_module_param", "iiiiiv", 0},
        {"set_mod_dest", "-iiiii", 0},
        {"attach_level_meter", "-viiii", 0},
        {"pgs_get_str_key_val", "sv", 0},
        {"message", "-s", 0},
        {"group_name", "si", 0},
        {"ENGINE_UPTIME", "i", 0},
        {"ignore_controller", "-", 0},
        {"mf_get_next_at", "iii", 0},
        {"mf_get_name", "si", 0},
        {"prop_squared", "-viiii", 0},
        {"ui_label", "-vii", 0},
        {"set_control_par_str", "-iis", 0},
        {"get_control_par_str", "sii", 0},
        {"get_engine_par_disp", "iiiii", 0},
        {"set_menu_item_str", "-vis", 0},
    };
    for (const SignatureCase& c : cases)
    {
        const Builtin* builtin = Builtins::find(c.name);
        ASSERT_NE(builtin, nullptr) << c.name;
        EXPECT_STREQ(builtin->signature, c.signature) << c.name;
        EXPECT_EQ(builtin->inlineCode, c.inlineCode) << c.name;
    }
}

// Each pair names two distinct table rows, so both spellings show up in the table, yet they must
// share one function pointer and one signature.
TEST(BuiltinTable, SecondNamesShareTheFunction)
{
    const char* pairs[][2] = {
        {"play_note", "new_note"},       {"note_off", "release_note"},   {"array_find", "search"},
        {"array_sort", "sort"},          {"array_length", "num_elements"}, {"message", "print"},
        {"event_status", "voices_playing"}, {"wait", "delay"},           {"ENGINE_UPTIME", "TIME_MSEC"},
    };
    for (const auto& pair : pairs)
    {
        const Builtin* first = Builtins::find(pair[0]);
        const Builtin* second = Builtins::find(pair[1]);
        ASSERT_NE(first, nullptr) << pair[0];
        ASSERT_NE(second, nullptr) << pair[1];
        EXPECT_NE(first, second);
        EXPECT_EQ(first->function, second->function) << pair[0];
        EXPECT_STREQ(first->signature, second->signature) << pair[0];
    }
}

// Without a length, the lookup reads to the terminator; one leading '_' is allowed before any
// name, while '$' is allowed only before an upper-case letter.
TEST(BuiltinTable, LookupPrefixRules)
{
    struct LookupCase
    {
        const char* written;
        int length; // -1: up to the terminator
        const char* found; // nullptr: not a built-in
    };
    // With a length, only that many characters are matched: "fade_out_after" with 8 is read as
    // "fade_out", and "array_sort(x)" with 10 stops before the parenthesis.
    const LookupCase cases[] = {
        {"abs", -1, "abs"},
        {"_play_note", -1, "play_note"},
        {"$ENGINE_UPTIME", -1, "ENGINE_UPTIME"},
        {"_KSP_TIMER", -1, "KSP_TIMER"},
        {"$abs", -1, nullptr},          // '$' only before an upper-case letter
        {"$_abs", -1, nullptr},
        {"__abs", -1, nullptr},         // one '_' at most
        {"$", -1, nullptr},
        {"_", -1, nullptr},
        {"", -1, nullptr},
        {"ABS", -1, nullptr},           // exact case
        {"ab", -1, nullptr},
        {"abss", -1, nullptr},
        {"sort", -1, "sort"},
        {"sorted", 4, "sort"},          // a length shorter than the text
        {"array_sort(x)", 10, "array_sort"},
        {"fade_out_after", 8, "fade_out"},
        {"zone_slice_start", -1, "zone_slice_start"},
        {"BAR_POS_PPQ", -1, "BAR_POS_PPQ"},
    };
    for (const LookupCase& c : cases)
    {
        const Builtin* builtin = Builtins::find(c.written, c.length);
        if (c.found == nullptr)
            EXPECT_EQ(builtin, nullptr) << c.written;
        else
        {
            ASSERT_NE(builtin, nullptr) << c.written;
            EXPECT_STREQ(builtin->name, c.found) << c.written;
        }
    }
}

// The check runs both ways over the whole table, so isControlDeclaration must be true for exactly
// these 23 names and false for every other entry.
TEST(BuiltinTable, ControlDeclarations)
{
    const char* declarations[] = {
        "ui_button", "ui_file_selector", "ui_display", "ui_knob", "ui_label", "ui_level_meter", "ui_menu",
        "ui_slider", "ui_switch", "ui_table", "ui_text_edit", "ui_value_edit", "ui_waveform", "prop_array",
        "prop_boolean", "prop_decibels", "prop_exp", "prop_linear", "prop_squared", "prop_meter",
        "prop_stepped", "prop_text", "prop_waveform",
    };
    std::set<std::string> expected(std::begin(declarations), std::end(declarations));
    const Builtin* table = Builtins::table();
    for (int i = 0; i < Builtins::count(); ++i)
        EXPECT_EQ(Builtins::isControlDeclaration(&table[i]), expected.count(table[i].name) == 1) << table[i].name;
    // A misspelt name in the list would otherwise match nothing and pass unnoticed, so each listed
    // name must exist.
    for (const std::string& name : expected)
        EXPECT_NE(Builtins::find(name.c_str()), nullptr) << name;
    // A null entry is answered with false rather than dereferenced.
    EXPECT_FALSE(Builtins::isControlDeclaration(nullptr));
}

TEST(ScriptConstants, NamesAreUniqueAndInByteOrder)
{
    const ScriptConstants::Constant* table = ScriptConstants::table();
    for (int i = 1; i < ScriptConstants::count(); ++i)
        EXPECT_LT(std::strcmp(table[i - 1].name, table[i].name), 0) << table[i - 1].name << " / " << table[i].name;
    for (int i = 0; i < ScriptConstants::count(); ++i)
    {
        // 12345 is a marker: find must overwrite it with the table's value.
        int32_t value = 12345;
        EXPECT_TRUE(ScriptConstants::find(table[i].name, -1, value)) << table[i].name;
        EXPECT_EQ(value, table[i].value) << table[i].name;
    }
}

TEST(ScriptConstants, Values)
{
    struct ValueCase
    {
        const char* name;
        int32_t value;
    };
    // MARK_n is a single bit, 1 shifted left by n-1: MARK_1 is 1, MARK_3 is 4 and MARK_28 is 2^27
    // = 134217728; TAG_16 likewise is 2^15 = 32768.
    const ValueCase cases[] = {
        {"ALL_GROUPS", -1},
        {"EVENT_PAR_0", 1},
        {"EVENT_PAR_MIDI_CHANNEL", 11},
        {"EVENT_PAR_ZONE_ID", 20},
        {"EVENT_PARAM_7", 8},
        {"EVENT_PARAM_KEY", 12},
        {"MARK_1", 1},
        {"MARK_3", 4},
        {"MARK_28", 134217728},
        {"TAG_16", 32768},
        {"CC_FIRST_CV", 133},
        {"MIDI_COMMAND_PITCH_BEND", 224},
        {"NI_CB_TYPE_UI_CONTROL", 11},
        {"NI_CB_TYPE_ASYNC_OUT", -1},
        {"M_INST", -1},
        {"M_VGROUP", 4194304},
        {"KEY_COLOR_INACTIVE", 17},
        {"KEY_IS_CONTROL", 32},
        {"PROP_SCALING_DB", -1},
        {"CONTROL_PAR_ZERO_LINE_COLOR", 0},
        {"HIDE_WHOLE_CONTROL", 255},
        {"SET_BY_REMOTE_AUTO", 32},
        {"PERSIST_PATCH", 2},
        {"VALUE_EDIT_MODE_NOTE_NAMES", 0},
    };
    for (const ValueCase& c : cases)
    {
        int32_t value = 12345;
        ASSERT_TRUE(ScriptConstants::find(c.name, -1, value)) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(ScriptConstants, LookupIsExact)
{
    // Out-of-range numbers, wrong case, a missing or extra suffix, a '$' prefix and the empty name
    // all fail, and a failed lookup leaves value as it was.
    const char* missing[] = {"MARK_0", "MARK_29", "TAG_17", "EVENT_PARAM_8", "mark_1", "MARK", "MARK_1_", "$MARK_1", ""};
    for (const char* name : missing)
    {
        int32_t value = 12345;
        EXPECT_FALSE(ScriptConstants::find(name, -1, value)) << name;
        EXPECT_EQ(value, 12345) << name;
    }
    int32_t value = 0;
    // A length of 7 reads only "MARK_12", which gives 1 << 11 = 2048 despite the trailing text.
    EXPECT_TRUE(ScriptConstants::find("MARK_12xyz", 7, value));
    EXPECT_EQ(value, 2048);
}

TEST(ScriptConstants, PrefixFamiliesAreAcceptedAsZero)
{
    struct PrefixCase
    {
        const char* name;
        bool accepted;
    };
    // A name is accepted when it starts with a family prefix, even when it is the bare prefix
    // "ENGINE_PAR_"; a shorter stem, lower case or a prefix in mid-name is refused.
    const PrefixCase cases[] = {
        {"ENGINE_PAR_CUTOFF", true},      {"EFFECT_TYPE_DELAY", true},  {"ENV_TYPE_AHDSR", true},
        {"FILTER_TYPE_LP4POLE", true},    {"INTMOD_TYPE_LFO", true},     {"LFO_TYPE_SINE", true},
        {"START_CRITERIA_NONE", true},    {"ENGINE_PAR_", true},         {"ENGINE_PA", false},
        {"FOO_BAR", false},               {"engine_par_cutoff", false},  {"MY_ENGINE_PAR_X", false},
    };
    for (const PrefixCase& c : cases)
        EXPECT_EQ(ScriptConstants::isZeroFamily(c.name), c.accepted) << c.name;
    // A length of 6 leaves only "ENGINE", which is no longer a family prefix.
    EXPECT_FALSE(ScriptConstants::isZeroFamily("ENGINE_PAR_CUTOFF", 6));
}

TEST(BuiltinVariables, EveryNameIsUnique)
{
    BuiltinVariables variables;
    std::set<std::string> names;
    // Primary names and second names go into one set, so a second name colliding with any other
    // name also fails.
    for (int i = 0; i < BuiltinVariables::kCount; ++i)
    {
        EXPECT_TRUE(names.insert(variables[i].name).second) << variables[i].name;
        if (const char* second = BuiltinVariables::secondName(i))
        {
            EXPECT_TRUE(names.insert(second).second) << second;
        }
        EXPECT_TRUE(variables[i].builtin) << variables[i].name;
        EXPECT_FALSE(variables[i].isString()) << variables[i].name;
    }
}

TEST(BuiltinVariables, NamesIndicesAndSizes)
{
    struct VariableCase
    {
        const char* name;
        int index;
        bool isArray;
        int elements;
    };
    // Second names resolve to the same slot as their primary name: EVENT_NOTE and EVENT_KEY both
    // give index 15. Array sizes are fixed, such as 197 for CC and 12 for KEY_DOWN_OCT, and
    // GROUPS_AFFECTED counts as an array even with one element.
    const VariableCase cases[] = {
        {"BUS_CONNECTED", BuiltinVariables::kBusConnected, false, 1},
        {"CC", BuiltinVariables::kCC, true, 197},
        {"CC_TOUCHED", BuiltinVariables::kCCTouched, true, 197},
        {"EVENT_CC", BuiltinVariables::kCCNum, false, 1},
        {"BAR_USEC", BuiltinVariables::kDurationBar, false, 1},
        {"BEAT_USEC", BuiltinVariables::kDurationQuarter, false, 1},
        {"EVENT_CHAN", BuiltinVariables::kMidiChannel, false, 1},
        {"EVENT_NOTE", 15, false, 1},
        {"EVENT_KEY", 15, false, 1},
        {"EVENT_VEL", BuiltinVariables::kEventVelocity, false, 1},
        {"GROUPS_AFFECTED", BuiltinVariables::kGroupsAffected, true, 1},
        {"KEY_DOWN", BuiltinVariables::kKeyDown, true, 128},
        {"KEY_DOWN_OCT", BuiltinVariables::kKeyDownOct, true, 12},
        {"CALLBACK_ID", BuiltinVariables::kCallbackId, false, 1},
        {"SONG_PLAYING", BuiltinVariables::kTransportRunning, false, 1},
        {"NOTE_DURATION", BuiltinVariables::kNoteDuration, true, 128},
        {"EVENT_HELD", BuiltinVariables::kNoteHeld, false, 1},
        {"POLY ID", 33, false, 1},
        {"POLY_AT", BuiltinVariables::kPolyAt, true, 128},
        {"POLY_AT_KEY", BuiltinVariables::kPolyAtNum, false, 1},
        {"RPN_VALUE", BuiltinVariables::kRpnValue, false, 1},
        {"TIME_SIG_DEN", BuiltinVariables::kSignatureDenom, false, 1},
        {"SIGNATURE_NUM", 39, false, 1},
    };
    BuiltinVariables variables;
    for (const VariableCase& c : cases)
    {
        Variable* variable = variables.find(c.name);
        // The comparison is against the slot's address, so find must return the table's own
        // Variable and not a copy.
        ASSERT_EQ(variable, &variables[c.index]) << c.name;
        EXPECT_EQ(variable->isArray(), c.isArray) << c.name;
        EXPECT_EQ(variable->count, c.elements) << c.name;
    }
}

TEST(BuiltinVariables, LookupIsExact)
{
    BuiltinVariables variables;
    // "POLY ID" is stored with a space, so "POLY_ID" and "POLYID" miss; a trailing space, a '$'
    // prefix, lower case and a truncated name miss as well.
    const char* missing[] = {"POLY_ID", "POLYID", "$EVENT_NOTE", "event_note", "EVENT_NOT", "CC_", "", "NUM_GROUPS "};
    for (const char* name : missing)
        EXPECT_EQ(variables.find(name), nullptr) << "'" << name << "'";
    // A length of 6 reads "CC_NUM", which finds the EVENT_CC slot under its other name, and a
    // length of 2 on "CCX" reads just "CC".
    EXPECT_EQ(variables.find("CC_NUMBER", 6), &variables[BuiltinVariables::kCCNum]);
    EXPECT_EQ(variables.find("CCX", 2), &variables[BuiltinVariables::kCC]);
}

TEST(BuiltinVariables, PolyIdStartsAtTheSpareSlotAndArraysAreWritable)
{
    BuiltinVariables variables;
    // The poly id holds kPolyIdInInit from construction, before any clear.
    EXPECT_EQ(variables[BuiltinVariables::kPolyId].intAt(0), ScriptConfig::kPolyIdInInit);
    // Index 196 is the last of CC's 197 elements, so a non-null slot shows the full range is
    // writable.
    int32_t* last = variables[BuiltinVariables::kCC].intSlot(196);
    ASSERT_NE(last, nullptr);
    *last = 5;
    // clear() must zero array contents yet set the poly id back to kPolyIdInInit rather than to 0.
    variables.clear();
    EXPECT_EQ(variables[BuiltinVariables::kCC].intAt(196), 0);
    EXPECT_EQ(variables[BuiltinVariables::kPolyId].intAt(0), ScriptConfig::kPolyIdInInit);
}
} // namespace

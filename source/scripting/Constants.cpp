/*
 * Maps the script language's constant names to 32-bit values. A fixed table, kept in byte order
 * and checked at compile time, serves exact lookups through SortedNames::find. A short list of
 * name prefixes lets isZeroFamily accept whole families of names that are absent from the table.
 * Both lookups take a name with an explicit length, or -1 for a terminated string, so the
 * tokenizer can pass a slice of its source text without copying it. Nothing here changes after
 * static initialization, so the functions may be called in any order.
 */
#include "scripting/Constants.h"

#include "scripting/ScriptConfig.h"
#include "scripting/SortedNames.h"

#include <cstring>

namespace
{
using ScriptConstants::Constant;

// Sorted by name in byte order. Many entries only let scripts written for a larger host compile:
// they are 0 and nothing in this engine reacts to them.
constexpr Constant kConstants[] = {
    {"ALL_EVENTS", 0},
    {"ALL_GROUPS", -1},
    {"CC_AFTERTOUCH", 129},
    {"CC_FIRST_CV", 133},
    {"CC_PITCHBEND", 128},
    {"CONTROL_PAR_ALLOW_AUTOMATION", 0},
    {"CONTROL_PAR_AUTOMATION_NAME", 1},
    {"CONTROL_PAR_BAR_COLOR", 0},
    {"CONTROL_PAR_BASEPATH", 0},
    {"CONTROL_PAR_BG_COLOR", 0},
    {"CONTROL_PAR_COLUMN_WIDTH", 0},
    {"CONTROL_PAR_DEFAULT_VALUE", 3},
    {"CONTROL_PAR_DND_BEHAVIOUR", 0},
    {"CONTROL_PAR_FILEPATH", 0},
    {"CONTROL_PAR_FILE_TYPE", 0},
    {"CONTROL_PAR_FONT_TYPE", 0},
    {"CONTROL_PAR_GRID_HEIGHT", 4},
    {"CONTROL_PAR_GRID_WIDTH", 5},
    {"CONTROL_PAR_GRID_X", 6},
    {"CONTROL_PAR_GRID_Y", 7},
    {"CONTROL_PAR_HEIGHT", 9},
    {"CONTROL_PAR_HELP", 10},
    {"CONTROL_PAR_HIDE", 11},
    {"CONTROL_PAR_KEY_ALT", 0},
    {"CONTROL_PAR_KEY_CONTROL", 0},
    {"CONTROL_PAR_KEY_SHIFT", 0},
    {"CONTROL_PAR_LABEL", 0},
    {"CONTROL_PAR_MAX_VALUE", 12},
    {"CONTROL_PAR_MIN_VALUE", 14},
    {"CONTROL_PAR_MOUSE_BEHAVIOUR", 15},
    {"CONTROL_PAR_NONE", 0},
    {"CONTROL_PAR_NUM_ITEMS", 0},
    {"CONTROL_PAR_OFF_COLOR", 0},
    {"CONTROL_PAR_ON_COLOR", 0},
    {"CONTROL_PAR_OVERLOAD_COLOR", 0},
    {"CONTROL_PAR_PEAK_COLOR", 0},
    {"CONTROL_PAR_PICTURE", 0},
    {"CONTROL_PAR_PICTURE_STATE", 0},
    {"CONTROL_PAR_POS_X", 16},
    {"CONTROL_PAR_POS_Y", 17},
    {"CONTROL_PAR_SELECTED_ITEM_IDX", 0},
    {"CONTROL_PAR_SHOW_ARROWS", 0},
    {"CONTROL_PAR_TEXT", 19},
    {"CONTROL_PAR_TEXTLINE", 0},
    {"CONTROL_PAR_TEXTPOS_Y", 0},
    {"CONTROL_PAR_TEXT_ALIGNMENT", 0},
    {"CONTROL_PAR_UNIT", 21},
    {"CONTROL_PAR_VALUE", 22},
    {"CONTROL_PAR_VERTICAL", 23},
    {"CONTROL_PAR_WIDTH", 24},
    {"CONTROL_PAR_ZERO_LINE_COLOR", 0},
    {"EVENT_PARAM_0", 1},
    {"EVENT_PARAM_1", 2},
    {"EVENT_PARAM_2", 3},
    {"EVENT_PARAM_3", 4},
    {"EVENT_PARAM_4", 5},
    {"EVENT_PARAM_5", 6},
    {"EVENT_PARAM_6", 7},
    {"EVENT_PARAM_7", 8},
    {"EVENT_PARAM_ALT_MAPPING", 10},
    {"EVENT_PARAM_KEY", 12},
    {"EVENT_PARAM_PAN", 13},
    {"EVENT_PARAM_START_POS", 15},
    {"EVENT_PARAM_TUNE", 17},
    {"EVENT_PARAM_VEL", 18},
    {"EVENT_PARAM_VOL", 19},
    {"EVENT_PAR_0", 1},
    {"EVENT_PAR_1", 2},
    {"EVENT_PAR_2", 3},
    {"EVENT_PAR_3", 4},
    {"EVENT_PAR_4", 5},
    {"EVENT_PAR_5", 6},
    {"EVENT_PAR_6", 7},
    {"EVENT_PAR_7", 8},
    {"EVENT_PAR_ALLOW_GROUP", 9},
    {"EVENT_PAR_ALT_MAPPING", 10},
    {"EVENT_PAR_CHAN", 11},
    {"EVENT_PAR_MIDI_CHANNEL", 11},
    {"EVENT_PAR_NOTE", 12},
    {"EVENT_PAR_PAN", 13},
    {"EVENT_PAR_PLAY_POS", 14},
    {"EVENT_PAR_SOURCE", 16},
    {"EVENT_PAR_START_POS", 15},
    {"EVENT_PAR_TUNE", 17},
    {"EVENT_PAR_VELOCITY", 18},
    {"EVENT_PAR_VOLUME", 19},
    {"EVENT_PAR_ZONE_ID", 20},
    {"EVENT_STATUS_INACTIVE", 0},
    {"EVENT_STATUS_NOTE_QUEUE", 1},
    {"FIRST_GROUP_MOD_SOURCE", 18},
    {"GET_FOLDER_FACTORY_DIR", 0},
    {"GET_FOLDER_INSTALL_DIR", 0},
    {"GET_FOLDER_LIBRARY_DIR", 0},
    {"GET_FOLDER_PATCH_DIR", 0},
    {"HIDE_PART_BG", 8},
    {"HIDE_PART_MOD_LIGHT", 4},
    {"HIDE_PART_NOTHING", 0},
    {"HIDE_PART_TITLE", 2},
    {"HIDE_PART_VALUE", 1},
    {"HIDE_WHOLE_CONTROL", 255},
    {"INST_ICON_ID", 0},
    {"INST_WALLPAPER_ID", 0},
    {"KEY_COLOR_BLACK", 17},
    {"KEY_COLOR_BLUE", 10},
    {"KEY_COLOR_CYAN", 9},
    {"KEY_COLOR_DEFAULT", 16},
    {"KEY_COLOR_FUCHSIA", 15},
    {"KEY_COLOR_GREEN", 6},
    {"KEY_COLOR_INACTIVE", 17},
    {"KEY_COLOR_LIGHT_ORANGE", 2},
    {"KEY_COLOR_LIME", 5},
    {"KEY_COLOR_MAGENTA", 14},
    {"KEY_COLOR_MINT", 7},
    {"KEY_COLOR_NONE", 16},
    {"KEY_COLOR_ORANGE", 1},
    {"KEY_COLOR_PLUM", 11},
    {"KEY_COLOR_PURPLE", 13},
    {"KEY_COLOR_RED", 0},
    {"KEY_COLOR_TURQUOISE", 8},
    {"KEY_COLOR_VIOLET", 12},
    {"KEY_COLOR_WARM_YELLOW", 3},
    {"KEY_COLOR_WHITE", 16},
    {"KEY_COLOR_YELLOW", 4},
    {"KEY_IS_CONTROL", 32},
    {"KNOB_UNIT_DB", 1},
    {"KNOB_UNIT_HZ", 2},
    {"KNOB_UNIT_MS", 4},
    {"KNOB_UNIT_NONE", 0},
    {"KNOB_UNIT_OCT", 5},
    {"KNOB_UNIT_PERCENT", 3},
    {"KNOB_UNIT_ST", 6},
    {"MARK_1", 1},
    {"MARK_10", 512},
    {"MARK_11", 1024},
    {"MARK_12", 2048},
    {"MARK_13", 4096},
    {"MARK_14", 8192},
    {"MARK_15", 16384},
    {"MARK_16", 32768},
    {"MARK_17", 65536},
    {"MARK_18", 131072},
    {"MARK_19", 262144},
    {"MARK_2", 2},
    {"MARK_20", 524288},
    {"MARK_21", 1048576},
    {"MARK_22", 2097152},
    {"MARK_23", 4194304},
    {"MARK_24", 8388608},
    {"MARK_25", 16777216},
    {"MARK_26", 33554432},
    {"MARK_27", 67108864},
    {"MARK_28", 134217728},
    {"MARK_3", 4},
    {"MARK_4", 8},
    {"MARK_5", 16},
    {"MARK_6", 32},
    {"MARK_7", 64},
    {"MARK_8", 128},
    {"MARK_9", 256},
    {"MIDI_COMMAND_CC", 176},
    {"MIDI_COMMAND_MONO_AT", 208},
    {"MIDI_COMMAND_NOTE_OFF", 128},
    {"MIDI_COMMAND_NOTE_ON", 144},
    {"MIDI_COMMAND_NRPN", 176},
    {"MIDI_COMMAND_PITCH_BEND", 224},
    {"MIDI_COMMAND_POLY_AT", 160},
    {"MIDI_COMMAND_PROGRAM_CHANGE", 192},
    {"MIDI_COMMAND_RPN", 176},
    {"MOD_TARGET_INVERT_SOURCE", 0},
    {"M_BUS", 1048576},
    {"M_COND", 1024},
    {"M_EFFECT", 0},
    {"M_FILTER", 0},
    {"M_GROUP", 0},
    {"M_INST", -1},
    {"M_MAPPING", 2097152},
    {"M_MOD", 0},
    {"M_MOD_SRC", 2048},
    {"M_VGROUP", 4194304},
    {"M_ZONE", 4096},
    {"NI_ASYNC_EXIT_STATUS", 0},
    {"NI_ASYNC_ID", 0},
    {"NI_BUS_OFFSET", 100000},
    {"NI_CB_TYPE_ASYNC_OUT", -1},
    {"NI_CB_TYPE_CONTROLLER", CB_CONTROLLER},
    {"NI_CB_TYPE_INIT", CB_INIT},
    {"NI_CB_TYPE_LISTENER", CB_LISTENER},
    {"NI_CB_TYPE_NOTE", CB_NOTE},
    {"NI_CB_TYPE_NRPN", CB_NRPN},
    {"NI_CB_TYPE_PGS", CB_PGS_CHANGED},
    {"NI_CB_TYPE_POLY_AT", CB_POLY_AT},
    {"NI_CB_TYPE_RELEASE", CB_RELEASE},
    {"NI_CB_TYPE_RPN", CB_RPN},
    {"NI_CB_TYPE_UI_CONTROL", CB_UI_CONTROL},
    {"NI_CB_TYPE_UI_UPDATE", -1},
    {"NI_FILE_TYPE_ARRAY", 0},
    {"NI_FILE_TYPE_AUDIO", 0},
    {"NI_FILE_TYPE_MIDI", 0},
    {"NI_SIGNAL_TIMER_BEAT", 2},
    {"NI_SIGNAL_TIMER_MS", 3},
    {"NI_SIGNAL_TRANSP_START", 1},
    {"NI_SIGNAL_TRANSP_STOP", 0},
    {"NO_SYS_SCRIPT_GROUP_START", 0},
    {"NO_SYS_SCRIPT_PEDAL", 0},
    {"NO_SYS_SCRIPT_RLS_TRIG", 0},
    {"PERSIST_NONE", 0},
    {"PERSIST_PATCH", 2},
    {"PERSIST_SONG", 1},
    {"PH_CONDITION", 100000},
    {"PH_MOD_ROUTING", 100000},
    {"PH_MOD_SRC", 100000},
    {"PH_ZONE", 100000},
    {"PROP_DEFAULT", 3},
    {"PROP_GROUP", 8},
    {"PROP_MAX", 12},
    {"PROP_METER_HISTORY", 13},
    {"PROP_MIDI_CC", 2},
    {"PROP_MIN", 14},
    {"PROP_NAME", 19},
    {"PROP_REMOTE_ID", 20},
    {"PROP_SCALING_DB", -1},
    {"PROP_SET_BY", 18},
    {"PROP_UNITS", 21},
    {"REF_GROUP_IDX", 0},
    {"RPN_ADDRESS", 0},
    {"RPN_VALUE", 0},
    {"SET_BY_GUI", 1},
    {"SET_BY_HOST", 2},
    {"SET_BY_PATCH", 4},
    {"SET_BY_REMOTE_AUTO", 32},
    {"SET_BY_SCRIPT", 8},
    {"SET_BY_SONG", 16},
    {"TAG_1", 1},
    {"TAG_10", 512},
    {"TAG_11", 1024},
    {"TAG_12", 2048},
    {"TAG_13", 4096},
    {"TAG_14", 8192},
    {"TAG_15", 16384},
    {"TAG_16", 32768},
    {"TAG_2", 2},
    {"TAG_3", 4},
    {"TAG_4", 8},
    {"TAG_5", 16},
    {"TAG_6", 32},
    {"TAG_7", 64},
    {"TAG_8", 128},
    {"TAG_9", 256},
    {"UI_WAVEFORM_TABLE_IS_BIPOLAR", 0},
    {"UI_WAVEFORM_USE_MIDI_DRAG", 0},
    {"UI_WAVEFORM_USE_SLICES", 0},
    {"UI_WAVEFORM_USE_TABLE", 0},
    {"UI_WF_PROP_FLAGS", 0},
    {"UI_WF_PROP_MIDI_DRAG_START_NOTE", 0},
    {"UI_WF_PROP_PLAY_CURSOR", 0},
    {"UI_WF_PROP_TABLE_IDX_HIGHLIGHT", 0},
    {"UI_WF_PROP_TABLE_VAL", 0},
    {"VALUE_EDIT_MODE_NOTE_NAMES", 0},
    {"VCC_MONO_AT", 129},
    {"VCC_PITCH_BEND", 128},
};

// Derived from the array's size, so adding or removing a row updates count() with no other edit.
constexpr int kCount = static_cast<int>(sizeof(kConstants) / sizeof(kConstants[0]));

// Lookup is a binary search, so the order is checked where the table is written.
static_assert(SortedNames::strictlySorted(kConstants), "constant names must be unique and in byte order");

// Matched only against the start of a name, so any name beginning with one of these belongs to its
// family. For example, "LFO_TYPE_SINE" (length 13) matches "LFO_TYPE_" (n = 9). The bare prefix
// "LFO_TYPE_" of length 9 matches as well.
const char* const kZeroPrefixes[] = {
    "EFFECT_TYPE_", "ENGINE_PAR_", "ENV_TYPE_", "FILTER_TYPE_", "INTMOD_TYPE_", "LFO_TYPE_", "START_CRITERIA_",
};

// Resolves the length convention used by both lookups. Any negative length means the name is
// measured up to its terminator. A non-negative length is taken as it is, so the name need not end
// there.
int lengthOf(const char* name, int length)
{
    // For example, ("EVENT_PAR_NOTE", -1) gives 14, while ("EVENT_PAR_NOTE", 9) keeps only
    // "EVENT_PAR".
    return length < 0 ? static_cast<int>(std::strlen(name)) : length;
}
} // namespace

namespace ScriptConstants
{
// Hands out the sorted array itself rather than a copy; callers pair it with count() and must stay
// within that many entries.
const Constant* table()
{
    return kConstants;
}

int count()
{
    return kCount;
}

// Writes `value` only on a hit, so a caller can preset a default and ignore the result.
bool find(const char* name, int length, int32_t& value)
{
    // Checked before lengthOf, whose strlen would otherwise read through a null pointer when
    // length is -1.
    if (name == nullptr)
        return false;
    length = lengthOf(name, length);
    // Only the first `length` bytes take part in the search. For example, "KNOB_UNIT_DBX" with
    // length 12 is looked up as "KNOB_UNIT_DB" and yields 1.
    const Constant* entry = SortedNames::find(kConstants, name, length);
    if (entry == nullptr)
        return false;
    value = entry->value;
    return true;
}

// Looks only at the prefixes and never at the table, so the caller decides whether a name that
// fits a family but also has a table entry is resolved by find first.
bool isZeroFamily(const char* name, int length)
{
    if (name == nullptr)
        return false;
    // From here on `length` bounds every comparison, so an unterminated slice is never read past
    // its end.
    length = lengthOf(name, length);
    for (const char* prefix : kZeroPrefixes)
    {
        // Measured on every call; the prefixes are short and few, so the loop stays cheap.
        int n = static_cast<int>(std::strlen(prefix));
        // The length test keeps a name shorter than the prefix from matching. For example, "ENV_"
        // (length 4) is skipped against "ENV_TYPE_" (n = 9) before strncmp can look beyond the
        // slice.
        if (length >= n && std::strncmp(name, prefix, static_cast<size_t>(n)) == 0)
            return true;
    }
    // Reached when no prefix fits, which includes every empty name of length 0.
    return false;
}
} // namespace ScriptConstants

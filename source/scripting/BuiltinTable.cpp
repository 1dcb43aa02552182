/*
 * Defines the fixed table of built-in functions that scripts can call, and the lookups the
 * compiler runs on it. Each entry pairs a name with a letter string, an OP_ constant or 0, and the
 * BuiltinFunctions routine that runs it. Several names point at one routine, and many names only
 * take their arguments and point at noEffect. Because find passes the table to SortedNames::find,
 * its entries must stay unique and in byte order, which a static_assert checks when this file
 * compiles. isControlDeclaration marks the entries named in kDeclarations, using flags it builds
 * on its first call.
 */
#include "scripting/Builtin.h"

#include "scripting/BuiltinFunctions.h"
#include "scripting/Program.h"
#include "scripting/SortedNames.h"

#include <array>
#include <cstring>
#include <functional>

using namespace BuiltinFunctions;

namespace
{
// Every built-in, sorted by name in byte order (upper-case names first). Second names of a built-in
// are entries of their own that share its function.
constexpr Builtin kTable[] = {
    {"BAR_POS_PPQ", "i", 0, barPosPpq},
    {"BAR_POS_USEC", "i", 0, distanceBarStart},
    {"DISTANCE_BAR_START", "i", 0, distanceBarStart},
    {"ENGINE_UPTIME", "i", 0, engineUptime},
    {"KSP_TIMER", "i", 0, kspTimer},
    {"NI_SONG_POSITION", "i", 0, songPosition},
    {"RESET_CONDITION", "-i", 0, noEffect},
    {"SET_CONDITION", "-i", 0, noEffect},
    {"SONG_POS_PPQ", "i", 0, songPosition},
    {"TIME_MSEC", "i", 0, engineUptime},
    {"abs", "ii", OP_ABS, absolute},
    {"add_menu_item", "-vsi", 0, addMenuItem},
    {"add_step", "-vs", 0, addStep},
    {"add_text_line", "-vs", 0, addTextLine},
    {"allow_group", "-i", 0, allowGroup},
    {"array_copy", "-aa", 0, arrayCopy},
    {"array_equal", "iaa", 0, arrayEqual},
    {"array_find", "iai", 0, arrayFind},
    {"array_length", "iv", 0, arrayLength},
    {"array_sort", "-vi", 0, arraySort},
    {"attach_level_meter", "-viiii", 0, attachLevelMeter},
    {"attach_meter", "-vii", 0, attachMeter},
    {"attach_waveform", "-vi", 0, attachWaveform},
    {"attach_zone", "-vii", 0, attachZone},
    {"by_marks", "ii", 0, byMarks},
    {"change_listener_par", "-ii", 0, noEffect},
    {"change_note", "-ii", 0, changeNote},
    {"change_pan", "-iii", 0, changePan},
    {"change_tune", "-iii", 0, changeTune},
    {"change_velo", "-ii", 0, changeVelo},
    {"change_vol", "-iii", 0, changeVol},
    {"dec", "-v", OP_DEC, decrement},
    {"delay", "-i", 0, wait},
    {"delay_ppq", "-i", 0, waitTicks},
    {"delete_event_mark", "-ii", 0, deleteEventMark},
    {"disallow_group", "-i", 0, disallowGroup},
    {"dont_use_machine_mode", "-i", 0, noEffect},
    {"end_delay", "-ii", 0, stopWait},
    {"event_status", "ii", 0, eventStatus},
    {"fade_in", "-ii", 0, fadeIn},
    {"fade_out", "-iii", 0, fadeOut},
    {"fade_out_after", "-iii", 0, fadeOutAfter},
    {"find_group", "is", 0, findGroup},
    {"find_mapping", "is", 0, findMapping},
    {"find_zone", "is", 0, findZone},
    {"get_control_arr", "iiii", 0, noEffect},
    {"get_control_par", "iii", 0, getControlPar},
    {"get_control_par_str", "sii", 0, noEffect},
    {"get_engine_par", "iiiii", 0, noEffect},
    {"get_engine_par_disp", "iiiii", 0, noEffect},
    {"get_event_ids", "iv", 0, getEventIds},
    {"get_event_par", "iii", 0, getEventPar},
    {"get_event_par_arr", "iiii", 0, getEventParArr},
    {"get_event_param", "iii", 0, getEventPar},
    {"get_menu_item_str", "iii", 0, noEffect},
    {"get_menu_item_value", "iii", 0, noEffect},
    {"get_menu_item_visibility", "iii", 0, noEffect},
    {"get_module_param", "iiiiiv", 0, getModuleParam},
    {"get_num_zones", "ii", 0, getNumZones},
    {"get_prop_param", "iii", 0, getControlPar},
    {"get_purge_state", "ii", 0, getPurgeState},
    {"get_sample_length", "ii", 0, getSampleLength},
    {"get_slice_length", "iii", 0, getSliceLength},
    {"get_ui_id", "iv", 0, getUiId},
    {"group_name", "si", 0, groupName},
    {"group_off", "-ii", 0, groupOff},
    {"group_on", "-ii", 0, groupOn},
    {"hide_part", "-vi", 0, hidePart},
    {"identify_chord", "ivv", 0, identifyChord},
    {"identify_chord_and_bass", "ivvv", 0, identifyChordAndBass},
    {"identify_interval", "ivv", 0, identifyInterval},
    {"ignore_controller", "-", 0, ignoreController},
    {"ignore_event", "-i", 0, ignoreEvent},
    {"in_range", "iiii", 0, inRange},
    {"inc", "-v", OP_INC, increment},
    {"load_array", "-vi", 0, loadArray},
    {"load_midi_file", "ii", 0, loadMidiFile},
    {"lsb", "ii", 0, lsb},
    {"make_perfview", "-", 0, makePerfview},
    {"make_persistent", "-v", 0, noEffect},
    {"message", "-s", 0, message},
    {"mf_get_bar_ticks", "i", 0, mfGetBarTicks},
    {"mf_get_byte_one", "i", 0, mfGetByteOne},
    {"mf_get_byte_two", "i", 0, mfGetByteTwo},
    {"mf_get_channel", "i", 0, mfGetChannel},
    {"mf_get_command", "i", 0, mfGetCommand},
    {"mf_get_event", "iii", 0, mfGetEvent},
    {"mf_get_first", "ii", 0, mfGetFirst},
    {"mf_get_index", "i", 0, mfGetIndex},
    {"mf_get_last", "ii", 0, mfGetLast},
    {"mf_get_length", "i", 0, mfGetLength},
    {"mf_get_name", "si", 0, mfGetName},
    {"mf_get_next", "ii", 0, mfGetNext},
    {"mf_get_next_at", "iii", 0, mfGetNextAt},
    {"mf_get_num_events", "ii", 0, mfGetNumEvents},
    {"mf_get_num_tracks", "i", 0, mfGetNumTracks},
    {"mf_get_pos", "i", 0, mfGetPos},
    {"mf_get_prev", "ii", 0, mfGetPrev},
    {"mf_get_prev_at", "iii", 0, mfGetPrevAt},
    {"mf_get_track_idx", "i", 0, mfGetTrackIdx},
    {"move_control", "-vii", 0, noEffect},
    {"move_control_px", "-vii", 0, noEffect},
    {"ms_to_ticks", "ii", 0, msToTicks},
    {"msb", "ii", 0, msb},
    {"new_note", "iiiii", 0, playNote},
    {"note_off", "-i", 0, noteOff},
    {"num_elements", "iv", 0, arrayLength},
    {"num_slices_zone", "ii", 0, numSlicesZone},
    {"output_channel_name", "si", 0, outputChannelName},
    {"pgs_create_key", "-vi", 0, noEffect},
    {"pgs_create_str_key", "-v", 0, noEffect},
    {"pgs_get_key_val", "ivi", 0, pgsGetKeyVal},
    {"pgs_get_str_key_val", "sv", 0, pgsGetStrKeyVal},
    {"pgs_key_exists", "iv", 0, keyExists},
    {"pgs_set_key_val", "-vii", 0, pgsSetKeyVal},
    {"pgs_set_str_key_val", "-vs", 0, pgsSetStrKeyVal},
    {"pgs_str_key_exists", "iv", 0, keyExists},
    {"play_note", "iiiii", 0, playNote},
    {"ppq_to_usec", "ii", 0, ticksToMs},
    {"print", "-s", 0, message},
    {"print_active_events", "-", 0, printActiveEvents},
    {"prop_array", "-viii", 0, uiTable},
    {"prop_boolean", "-v", 0, uiSwitch},
    {"prop_decibels", "-vii", 0, propDecibels},
    {"prop_exp", "-viii", 0, propExp},
    {"prop_linear", "-viii", 0, uiKnob},
    {"prop_meter", "-v", 0, uiLevelMeter},
    {"prop_squared", "-viiii", 0, propSquared},
    {"prop_stepped", "-v", 0, uiMenu},
    {"prop_text", "-v", 0, uiTextEdit},
    {"prop_waveform", "-vi", 0, propWaveform},
    {"purge_group", "-ii", 0, purgeGroup},
    {"random", "iii", 0, randomInRange},
    {"read_persistent_var", "-v", 0, readPersistentVar},
    {"release_note", "-i", 0, noteOff},
    {"reset_ksp_timer", "-", 0, resetKspTimer},
    {"save_array", "-vi", 0, saveArray},
    {"search", "iai", 0, arrayFind},
    {"set_bar_start", "-i", 0, setBarStart},
    {"set_control_arr", "-iiii", 0, noEffect},
    {"set_control_help", "-vs", 0, setControlHelp},
    {"set_control_par", "-iii", 0, setControlPar},
    {"set_control_par_str", "-iis", 0, setControlParStr},
    {"set_controller", "-ii", 0, setController},
    {"set_controller_hd", "-iiii", 0, setControllerHd},
    {"set_engine_par", "-iiiii", 0, setEngineParam},
    {"set_event_mark", "-ii", 0, setEventMark},
    {"set_event_par", "-iii", 0, setEventPar},
    {"set_event_par_arr", "-iiii", 0, setEventParArr},
    {"set_event_param", "-iii", 0, setEventPar},
    {"set_fade_in", "-ii", 0, fadeIn},
    {"set_fade_out", "-iii", 0, fadeOut},
    {"set_key", "-ii", 0, changeNote},
    {"set_key_color", "-ii", 0, setKeyColor},
    {"set_key_display", "-iii", 0, setKeyDisplay},
    {"set_key_name", "-is", 0, setKeyName},
    {"set_key_selected", "-ii", 0, setKeySelected},
    {"set_knob_defval", "-vi", 0, setKnobDefval},
    {"set_knob_label", "-vs", 0, noEffect},
    {"set_knob_unit", "-vi", 0, setKnobUnit},
    {"set_listener", "-ii", 0, noEffect},
    {"set_menu_item_str", "-vis", 0, noEffect},
    {"set_menu_item_value", "-vii", 0, noEffect},
    {"set_menu_item_visibility", "-vii", 0, noEffect},
    {"set_mod_dest", "-iiiii", 0, setModDest},
    {"set_module_param", "-iiiii", 0, setModuleParam},
    {"set_nrpn", "-ii", 0, setNrpn},
    {"set_pan", "-iii", 0, changePan},
    {"set_prop_param", "-iii", 0, setControlPar},
    {"set_rpn", "-ii", 0, setRpn},
    {"set_script_title", "-s", 0, noEffect},
    {"set_skin_offset", "-i", 0, noEffect},
    {"set_table_steps_shown", "-vi", 0, noEffect},
    {"set_text", "-vs", 0, setText},
    {"set_tune", "-iii", 0, changeTune},
    {"set_ui_height", "-i", 0, noEffect},
    {"set_ui_height_px", "-i", 0, noEffect},
    {"set_vel", "-ii", 0, changeVelo},
    {"set_vol", "-iii", 0, changeVol},
    {"set_waveform", "-viii", 0, setWaveform},
    {"sh_left", "iii", OP_SHL, shiftLeft},
    {"sh_right", "iii", OP_SHR, shiftRight},
    {"sort", "-vi", 0, arraySort},
    {"still_playing", "ii", 0, eventStatus},
    {"stop_wait", "-ii", 0, stopWait},
    {"tag_event", "-ii", 0, setEventMark},
    {"tagged_events", "ii", 0, byMarks},
    {"ticks_to_ms", "ii", 0, ticksToMs},
    {"ui_button", "-v", 0, uiButton},
    {"ui_display", "-viii", 0, uiDisplay},
    {"ui_file_selector", "-v", 0, uiButton},
    {"ui_knob", "-viii", 0, uiKnob},
    {"ui_label", "-vii", 0, uiLabel},
    {"ui_level_meter", "-v", 0, uiLevelMeter},
    {"ui_menu", "-v", 0, uiMenu},
    {"ui_slider", "-vii", 0, uiSlider},
    {"ui_switch", "-v", 0, uiSwitch},
    {"ui_table", "-viii", 0, uiTable},
    {"ui_text_edit", "-v", 0, uiTextEdit},
    {"ui_value_edit", "-viii", 0, uiValueEdit},
    {"ui_waveform", "-vii", 0, uiWaveform},
    {"untag_event", "-ii", 0, deleteEventMark},
    {"usec_to_ppq", "ii", 0, msToTicks},
    {"voices_playing", "ii", 0, eventStatus},
    {"wait", "-i", 0, wait},
    {"wait_ticks", "-i", 0, waitTicks},
    {"will_never_terminate", "-i", 0, noEffect},
    {"zone_slice_length", "iii", 0, zoneSliceLength},
    {"zone_slice_start", "iii", 0, zoneSliceStart},
};

// Number of entries, taken from the array itself so that adding or removing a row needs no other
// edit; it sizes the flag array in isControlDeclaration and bounds the pointer range test there.
constexpr int kCount = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));

// Lookup is a binary search, so the order is checked where the table is written.
static_assert(SortedNames::strictlySorted(kTable), "built-in names must be unique and in byte order");

// The built-ins that declare a control: a script may write them without "declare".
const char* const kDeclarations[] = {
    "prop_array", "prop_boolean", "prop_decibels", "prop_exp", "prop_linear", "prop_meter",
    "prop_squared", "prop_stepped", "prop_text", "prop_waveform", "ui_button", "ui_display",
    "ui_file_selector", "ui_knob", "ui_label", "ui_level_meter", "ui_menu", "ui_slider", "ui_switch",
    "ui_table", "ui_text_edit", "ui_value_edit", "ui_waveform",
};
} // namespace

namespace Builtins
{
// kTable has static storage, so the pointer stays valid for the whole run; with count() it lets a
// caller walk every entry in name order, and find returns pointers into this same array.
const Builtin* table()
{
    return kTable;
}

int count()
{
    return kCount;
}

// Looks a built-in up by the bytes name[0..length), after removing at most one prefix character; a
// null name or a name left empty gives nullptr without searching.
const Builtin* find(const char* name, int length)
{
    if (name == nullptr)
        return nullptr;
    // Any negative length, not only -1, makes the name run to its terminator.
    if (length < 0)
        length = static_cast<int>(std::strlen(name));
    // "$NAME" reaches the upper-case built-ins that read like variables; "_name" is an older spelling.
    if (length >= 2 && name[0] == '$' && name[1] >= 'A' && name[1] <= 'Z')
    {
        // E.g. "$KSP_TIMER" with length 10 becomes "KSP_TIMER" with length 9. A '$' before
        // anything but an upper-case letter stays, so "$abs" is searched as it stands and matches
        // nothing, since no entry starts with '$'.
        ++name;
        --length;
    }
    else if (length >= 1 && name[0] == '_')
    {
        // Only one underscore goes: "_abs" finds abs, while "__abs" is searched as "_abs", which
        // is not in the table.
        ++name;
        --length;
    }
    // A lone "_" ends up here with length 0, so the search never runs on an empty name.
    if (length == 0)
        return nullptr;

    // A binary search, correct only because the static_assert above holds kTable in strict byte
    // order.
    return SortedNames::find(kTable, name, length);
}

// Tells whether a built-in declares a control. A pointer into kTable is answered from a flag array
// indexed by its position; any other non-null Builtin is matched by comparing its name with each
// entry of kDeclarations.
bool isControlDeclaration(const Builtin* builtin)
{
    // Which entries of the table declare a control, worked out once: the compiler asks for every call.
    static const std::array<bool, kCount> declares = [] {
        // Value-initialised, so every flag starts false and only an exact name match turns one on.
        std::array<bool, kCount> flags{};
        // Every table entry is compared with every declaration name; as a function-local static
        // this runs once, on the first call, and C++ initialises it only once even when first
        // calls overlap.
        for (int i = 0; i < kCount; ++i)
            for (const char* declaration : kDeclarations)
                flags[static_cast<size_t>(i)] = flags[static_cast<size_t>(i)] || std::strcmp(kTable[i].name, declaration) == 0;
        return flags;
    }();
    if (builtin == nullptr)
        return false;
    // std::less gives a total order over all pointers, so the range test is defined even when
    // builtin points outside kTable, where a plain < would not be.
    const std::less<const Builtin*> before;
    // E.g. builtin == kTable + 3 passes both tests and reads declares[3]; kTable + kCount, one
    // past the end, fails the second test.
    if (!before(builtin, kTable) && before(builtin, kTable + kCount))
        return declares[static_cast<size_t>(builtin - kTable)];
    // Fallback for a Builtin outside the table: the same name comparison the flags were built
    // from, so both paths agree for equal names.
    for (const char* declaration : kDeclarations)
        if (std::strcmp(builtin->name, declaration) == 0)
            return true;
    return false;
}
} // namespace Builtins

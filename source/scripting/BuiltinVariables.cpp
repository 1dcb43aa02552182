/*
 * Builds the per-instrument block of built-in variables from kDefinitions and resolves script
 * names to its records. The rows of kDefinitions must sit in the order of the index constants,
 * since the constructor copies row i into variables[i] and find returns the record of the matching
 * row. clear must leave "POLY ID" at the same starting value the constructor gives it.
 */
#include "scripting/BuiltinVariables.h"

#include <cstring>

namespace
{
struct Definition
{
    const char* name;
    const char* secondName; // nullptr for none
    // GROUPS_AFFECTED and GROUPS_SELECTED use 1, which makes them one-element arrays rather than
    // plain integers.
    int32_t size;           // 0 for an integer, else the elements of an integer array
};

// In index order. "POLY ID" holds a blank so that no script can name it; the compiler refers to it
// when it indexes polyphonic variables.
const Definition kDefinitions[BuiltinVariables::kCount] = {
    {"BUS_CONNECTED", nullptr, 0},
    {"BUS_INDEX", nullptr, 0},
    {"CC", nullptr, BuiltinVariables::kControllerSlots},
    {"CC_NUM", "EVENT_CC", 0},
    {"CC_TOUCHED", nullptr, BuiltinVariables::kControllerSlots},
    {"CURRENT_SCRIPT_SLOT", nullptr, 0},
    {"DURATION_BAR", "BAR_USEC", 0},
    {"DURATION_EIGHTH", nullptr, 0},
    {"DURATION_EIGHTH_TRIPLET", nullptr, 0},
    {"DURATION_QUARTER", "BEAT_USEC", 0},
    {"DURATION_QUARTER_TRIPLET", nullptr, 0},
    {"DURATION_SIXTEENTH", nullptr, 0},
    {"DURATION_SIXTEENTH_TRIPLET", nullptr, 0},
    {"MIDI_CHANNEL", "EVENT_CHAN", 0},
    {"EVENT_ID", nullptr, 0},
    {"EVENT_NOTE", "EVENT_KEY", 0},
    {"EVENT_RELEASE_VEL", nullptr, 0},
    {"EVENT_VELOCITY", "EVENT_VEL", 0},
    {"GROUPS_AFFECTED", nullptr, 1},
    {"GROUPS_SELECTED", nullptr, 1},
    {"KEY_DOWN", nullptr, BuiltinVariables::kKeys},
    {"KEY_DOWN_OCT", nullptr, BuiltinVariables::kPitchClasses},
    {"NI_CALLBACK_ID", "CALLBACK_ID", 0},
    {"NI_CALLBACK_TYPE", nullptr, 0},
    {"NI_SIGNAL_TYPE", nullptr, 0},
    {"NI_TRANSPORT_RUNNING", "SONG_PLAYING", 0},
    {"NOTE_DURATION", nullptr, BuiltinVariables::kKeys},
    {"NOTE_HELD", "EVENT_HELD", 0},
    {"NUM_GROUPS", nullptr, 0},
    {"NUM_OUTPUT_CHANNELS", nullptr, 0},
    {"NUM_ZONES", nullptr, 0},
    {"PLAYED_VOICES_INST", nullptr, 0},
    {"PLAYED_VOICES_TOTAL", nullptr, 0},
    {"POLY ID", nullptr, 0},
    {"POLY_AT", nullptr, BuiltinVariables::kKeys},
    {"POLY_AT_NUM", "POLY_AT_KEY", 0},
    {"RPN_ADDRESS", nullptr, 0},
    {"RPN_VALUE", nullptr, 0},
    {"SIGNATURE_DENOM", "TIME_SIG_DEN", 0},
    {"SIGNATURE_NUM", "TIME_SIG_NUM", 0},
};

// Exact match on the first length bytes: "CC" with length 2 matches "CC" but not "CC_NUM", because
// candidate[2] is '_'. A shorter candidate fails inside strncmp before candidate[length] is read,
// and a null second name never matches.
bool sameName(const char* name, int length, const char* candidate)
{
    return candidate != nullptr && std::strncmp(name, candidate, static_cast<size_t>(length)) == 0 &&
           candidate[length] == 0;
}
} // namespace

BuiltinVariables::BuiltinVariables()
{
    for (int i = 0; i < kCount; ++i)
    {
        const Definition& definition = kDefinitions[i];
        Variable& variable = variables[i];
        variable.name = definition.name;
        variable.builtin = true;
        variable.kind = definition.size > 0 ? Variable::IntegerArray : Variable::Integer;
        // A plain integer still gets one slot of storage.
        variable.allocate(definition.size > 0 ? definition.size : 1);
    }
    variables[kPolyId].inlineValue = ScriptConfig::kPolyIdInInit;
}

Variable* BuiltinVariables::find(const char* name, int length)
{
    if (name == nullptr)
        return nullptr;
    if (length < 0)
        length = static_cast<int>(std::strlen(name));
    // An empty name returns early; otherwise the first row whose first or second name matches
    // wins.
    if (length == 0)
        return nullptr;
    // Runs at compile time only: a scan of 40 records is cheap enough.
    for (int i = 0; i < kCount; ++i)
        if (sameName(name, length, kDefinitions[i].name) || sameName(name, length, kDefinitions[i].secondName))
            return &variables[i];
    return nullptr;
}

const char* BuiltinVariables::secondName(int index)
{
    // An out-of-range index gives nullptr rather than reading past kDefinitions.
    return index >= 0 && index < kCount ? kDefinitions[index].secondName : nullptr;
}

void BuiltinVariables::clear()
{
    for (Variable& variable : variables)
        variable.clear();
    // Runs after the loop, which zeroes this record along with all the others.
    variables[kPolyId].inlineValue = ScriptConfig::kPolyIdInInit;
}

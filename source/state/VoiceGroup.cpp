/*
 * Declares the rows of a voice group, from its name and voice limits to stealing order, exclusive
 * group and fade time, and builds the group's parameters from them. A compile-time check ties each
 * row constant in the class to its row's name in the table.
 */
#include "state/VoiceGroup.h"

namespace
{
// Row order here fixes each row's index; the constants in VoiceGroup must change with any
// insertion or reordering.
constexpr Param kVoiceGroupTable[] = {
    paramModuleName("VoiceGroup"),
    paramString("Name"),
    paramInteger("Max Voices", 1, 32, 999, nullptr, Param::kDisplayLinear0, nullptr, Param::kStructural),
    paramInteger("Per-Key Voices", 0, 0, 999, "-"),
    paramInteger("Voices", 0, 0, 999, nullptr, Param::kDisplayCounter),
    paramChoice("Voice Stealing", "Oldest|Newest|Highest|Lowest|Quietest", 0),
    paramSwitch("Prefer Released", 1),
    paramInteger("Exclusive Group", 0, 0, 999, "-"),
    paramInteger("Fade Time", 0, 10, 10000, nullptr, Param::kDisplayLinear0, "ms"),
    paramEnd(),
};

// Matching starts at index 1 because row 0 is the paramModuleName entry.
static_assert(rowsMatch(kVoiceGroupTable, 1, {{VoiceGroup::kName, "Name"},
                                              {VoiceGroup::kMaxVoices, "Max Voices"},
                                              {VoiceGroup::kPerKeyVoices, "Per-Key Voices"},
                                              {VoiceGroup::kVoices, "Voices"},
                                              {VoiceGroup::kVoiceStealing, "Voice Stealing"},
                                              {VoiceGroup::kPreferReleased, "Prefer Released"},
                                              {VoiceGroup::kExclusiveGroup, "Exclusive Group"},
                                              {VoiceGroup::kFadeTime, "Fade Time"}}),
              "the row constants must name the rows in table order");
} // namespace

VoiceGroup::VoiceGroup(Module* parent) : Module(parent)
{
    initParams(kVoiceGroupTable, nullptr, true);
}

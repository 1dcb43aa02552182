#include "state/VoiceGroup.h"

namespace
{
const Param kVoiceGroupTable[] = {
    paramModuleName("VoiceGroup"),
    paramString("Name"),
    paramRow("Max Voices", Param::Integer, 1, 32, 999, Param::kDisplayLinear0, nullptr, nullptr, Param::kStructural),
    paramRow("Per-Key Voices", Param::Integer, 0, 0, 999, Param::kDisplayLinear0, nullptr, "-"),
    paramRow("Voices", Param::Integer, 0, 0, 999, Param::kDisplayCounter),
    paramEnum("Voice Stealing", "Oldest|Newest|Highest|Lowest|Quietest", 0, 0, 4),
    paramSwitch("Prefer Released", 1),
    paramRow("Exclusive Group", Param::Integer, 0, 0, 999, Param::kDisplayLinear0, nullptr, "-"),
    paramRow("Fade Time", Param::Integer, 0, 10, 10000, Param::kDisplayLinear0, "ms"),
    paramEnd(),
};
} // namespace

VoiceGroup::VoiceGroup(Module* parent) : Module(parent)
{
    initParams(kVoiceGroupTable, nullptr, true);
}

#include "Group.h"

#include "../filters/Filter.h"
#include "../modulation/Condition.h"
#include "../modulation/ModRouting.h"
#include "../modulation/ModSource.h"
#include "Zone.h"

namespace
{
const Param kGroupTable[] = {
    paramModuleName("Group"),
    paramString("Name"),
    paramSwitch("Active", 1),
    paramRow("Volume", Param::Normalized, -100, 0.5, 12.04, Param::kDisplayVolume, "dB"),
    paramRow("Pan", Param::Normalized, -100, 0.5, 100, Param::kDisplayPan),
    paramRow("Tune", Param::Real, -36, 0, 36, Param::kDisplayLinear2, "semi"),
    paramRow("Tracking", Param::Real, -200, 100, 200, Param::kDisplayLinear0, "%"),
    paramRow("Output", Param::Integer, -999, 0, 999, Param::kDisplayOutput),
    paramRow("Voice Group", Param::Integer, 0, 0, 999, Param::kDisplayVoiceGroup, nullptr, "-"),
    paramRow("Voices", Param::Integer, 0, 0, 999, Param::kDisplayCounter),
    paramEnum("Quality", "Eco|Mid|High|Lagrange|Hermite|Sinc 8|Vintage", 0, 3, 6),
    paramSwitch("Release Trigger"),
    paramRow("Release Timer", Param::Real, 0, 0, 999, Param::kDisplayLinear2, "s"),
    paramRow("Sample Start", Param::Normalized, 0, 0, 100, Param::kDisplayLinear1, "%"),
    paramEnum("Loop Follows Start", "Off|On|Quantized|Quant+Phase", 0, 0, 3),
    paramRow("Mapping Shift", Param::Integer, -128, 0, 128, Param::kDisplayLinear0),
    paramRow("Alternate Mapping", Param::Integer, 0, 0, 9999, Param::kDisplayLinear0, nullptr, "-"),
    paramSwitch("De-glitch Start"),
    paramModuleList("Conditions"),
    paramModuleList("ModSources"),
    paramModuleList("ModRoutings"),
    paramModuleList("Filters"),
    paramModuleList("Zones"),
    paramEnd(),
};
} // namespace

Group::Group(Module* parent) : Mapping(parent, kZones)
{
    initParams(kGroupTable, nullptr, true);
}

bool Group::acceptsChild(int index, const Module* child) const
{
    switch (index)
    {
    case kConditions:
        return dynamic_cast<const Condition*>(child) != nullptr;
    case kModSources:
        return dynamic_cast<const ModSource*>(child) != nullptr;
    case kModRoutings:
        return dynamic_cast<const ModRouting*>(child) != nullptr;
    case kFilters:
        return dynamic_cast<const Filter*>(child) != nullptr && getCount(kFilters) < kMaxFilters;
    case kZones:
        return dynamic_cast<const Zone*>(child) != nullptr;
    default:
        return false;
    }
}

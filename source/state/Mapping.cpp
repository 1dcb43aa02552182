#include "Mapping.h"

#include "Zone.h"

namespace
{
const Param kMappingTable[] = {
    paramModuleName("Mapping"),
    paramString("Name"),
    paramSwitch("Active", 1),
    paramModuleList("Zones"),
    paramEnd(),
};
} // namespace

Mapping::Mapping(Module* parent) : Module(parent), zonesIndex(kZones)
{
    initParams(kMappingTable, nullptr, true);
}

Mapping::Mapping(Module* parent, int zonesRowIndex) : Module(parent), zonesIndex(zonesRowIndex) {}

Zone* Mapping::getZone(int index) const
{
    return static_cast<Zone*>(getChild(zonesIndex, index));
}

bool Mapping::acceptsChild(int index, const Module* child) const
{
    return index == zonesIndex && dynamic_cast<const Zone*>(child) != nullptr;
}

void Mapping::setParameter(int index, ParamValue& value)
{
    Module::setParameter(index, value);
    if (index == zonesIndex)
        lookupDirty = true; // the zone lookup is rebuilt from the new list
}

#include "state/Mapping.h"

#include "state/Context.h"
#include "state/Zone.h"

#include <algorithm>

namespace
{
constexpr Param kMappingTable[] = {
    paramModuleName("Mapping"),
    paramString("Name"),
    paramSwitch("Active", 1),
    paramModuleList("Zones"),
    paramEnd(),
};

static_assert(rowsMatch(kMappingTable, 1, {{Mapping::kName, "Name"}, {Mapping::kActive, "Active"},
                                           {Mapping::kZones, "Zones"}}),
              "the row constants must name the rows in table order");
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
    {
        // Adding or removing zones rebuilds the lookup at once (or marks it for the first build).
        lookupDirty = true;
        zoneLookupRecalc();
    }
}

void Mapping::zoneLookupRecalc()
{
    if (context == nullptr)
    {
        lookupDirty = true;
        return;
    }
    buildLookup();
}

void Mapping::buildLookup()
{
    // Bucket the zones by low key, each bucket sorted by low velocity (a zone goes before the first one
    // whose low velocity is equal or higher), then chain the buckets in key order.
    Zone* buckets[128] = {};
    const int count = getNumZones();
    for (int i = 0; i < count; ++i)
    {
        Zone* zone = getZone(i);
        if (zone == nullptr)
            continue;
        int low = std::clamp(zone->lowKey(), 0, 127);
        Zone** link = &buckets[low];
        while (*link != nullptr && (*link)->lowVel() < zone->lowVel())
            link = &(*link)->next;
        zone->next = *link;
        *link = zone;
    }
    Zone* head = nullptr;
    Zone** tail = &head;
    for (int key = 0; key < 128; ++key)
    {
        if (buckets[key] == nullptr)
            continue;
        *tail = buckets[key];
        while (*tail != nullptr)
            tail = &(*tail)->next;
    }
    // Each key's entry names the first zone in chain order whose range reaches it.
    int k = 0;
    for (Zone* zone = head; zone != nullptr; zone = zone->next)
    {
        int low = std::clamp(zone->lowKey(), 0, 128);
        int high = std::clamp(zone->highKey(), -1, 127);
        while (k < low && k < 128)
            lookup[k++] = nullptr;
        for (int key = std::max(k, low); key <= high; ++key)
            lookup[key] = zone;
        k = std::max(k, high + 1);
    }
    while (k < 128)
        lookup[k++] = nullptr;
    lookupDirty = false;
    lookupBuilt = true;
}

Zone* Mapping::findZone(int key, int velocity)
{
    if (key < 0 || key > 127)
        return nullptr;
    if (!lookupBuilt || lookupDirty)
        buildLookup();
    for (Zone* zone = lookup[key]; zone != nullptr; zone = zone->next)
    {
        if (velocity + 256 * key < zone->lowVel() + 256 * zone->lowKey())
            return nullptr;
        if (zone->lowKey() <= key && key <= zone->highKey() && zone->lowVel() <= velocity && velocity <= zone->highVel())
            return zone;
    }
    return nullptr;
}

#pragma once

#include "state/Module.h"

struct Context;
class Zone;

// A set of zones with a per-key lookup. A Group is a mapping that also plays.
class Mapping : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kActive = 2;
    static constexpr int kZones = 3;

    explicit Mapping(Module* parent);

    void setParameter(int index, ParamValue& value) override;
    bool acceptsChild(int index, const Module* child) const override;

    // Index of the "Zones" row in this type's table.
    int zonesRow() const { return zonesIndex; }
    int getNumZones() const { return getCount(zonesIndex); }
    Zone* getZone(int index) const;
    bool isActive() const { return getInt(kActive) != 0; }

    void setContext(Context* newContext) { context = newContext; }
    Context* getContext() const { return context; }
    bool isLookupDirty() const { return lookupDirty; }
    void markLookupDirty() { lookupDirty = true; }

    // Rebuilds the per-key lookup into the chain of zones (only marks it dirty without a context).
    void zoneLookupRecalc();
    // The first zone whose key and velocity ranges hold key and velocity, or nullptr; builds the
    // lookup when it is missing. Keys above 127 find nothing.
    Zone* findZone(int key, int velocity);
    // Head of the zone chain from the key's lookup entry (nullptr when none); the chain holds every
    // candidate for the key in order.
    Zone* lookupEntry(int key) const { return key >= 0 && key < 128 ? lookup[key] : nullptr; }
    bool hasLookup() const { return lookupBuilt; }

protected:
    void buildLookup();
    // For groups: a mapping with its own table.
    Mapping(Module* parent, int zonesRowIndex);

    int zonesIndex;
    Context* context = nullptr;
    bool lookupDirty = true;
    bool lookupBuilt = false;
    Zone* lookup[128] = {};
};

#pragma once

#include "Module.h"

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

protected:
    // For groups: a mapping with its own table.
    Mapping(Module* parent, int zonesRowIndex);

    int zonesIndex;
    Context* context = nullptr;
    bool lookupDirty = true;
};

#pragma once

#include "../state/Module.h"

// Base of the modulation sources of a group (LFO, envelope, step sequencer, custom curve). Rows 0..2
// are "Module", "Name" and "ModRoutings" (routings that modulate the source's own inputs); the type's
// rows follow.
class ModSource : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kModRoutings = 2;

    explicit ModSource(Module* parent);

    bool acceptsChild(int index, const Module* child) const override;

    // Names of the source's own modulation inputs, joined by '|' ("Intensity|Rate" ...).
    virtual const char* getInputNames() const { return "Intensity"; }
};

#define QE_MODSOURCE_COMMON_ROWS(typeName) paramModuleName(typeName), paramString("Name"), paramModuleList("ModRoutings")

// Creates the member of the modulation source family named by the text after "ModSource", or nullptr.
Module* createModSource(const char* member, Module* parent);

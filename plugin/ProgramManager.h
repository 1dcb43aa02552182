#pragma once

#include "ProgramManagerBase.h"

// The presets of RH-FUNX: a new instance starts with the factory preset "Preemotive" of category
// "Presets" when it is installed, else with every parameter at its initial value.
class ProgramManager : public ProgramManagerBase
{
public:
    static constexpr const char* kInitialBank = "Factory";
    static constexpr const char* kInitialCategory = "Presets";
    static constexpr const char* kInitialName = "Preemotive";

    using ProgramManagerBase::ProgramManagerBase;

    // Loads the initial preset the first time it is called; later calls do nothing.
    void restoreInitPatch() override;
    // The categories of the factory bank in ascending order, without the empty one.
    juce::StringArray getCategorieNames() const;
    bool wasInitialPatchLoaded() const { return initialPatchLoaded; }

private:
    bool initialPatchLoaded = false;
};

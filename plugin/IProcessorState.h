#pragma once

#include <juce_core/juce_core.h>

// What the parameters and the preset manager ask of the processor that holds them: a parameter's
// index by its key, and the state a preset saves and restores. The processor implements it, so the
// parameter and preset classes need not know the processor (which knows them).
class IProcessorState
{
public:
    virtual ~IProcessorState() = default;

    // The index of the parameter with this key, or -1.
    virtual int getParameterIndex(const juce::String& key) const = 0;
    virtual juce::DynamicObject::Ptr collectStateInformation(bool fullState, bool forPreset) = 0;
    virtual void processStateInformation(const juce::DynamicObject* state, bool fullState) = 0;
    // Every parameter to its initial value.
    virtual void reinitializeAllParameters() = 0;
};

#pragma once

#include <juce_core/juce_core.h>

class PluginProcessorBase;

namespace Presets
{
// One preset. (In a namespace of its own: the engine core has a script `Program` of its own, and
// one program may hold only one class of a name.)
struct Program
{
    juce::String name;
    juce::String bank;
    juce::String category;
    juce::String author;
    juce::File file;
    bool favourite = false;
};
} // namespace Presets

// Told what the program manager did. Every operation has an empty default.
class IProgramListener
{
public:
    virtual ~IProgramListener() = default;
    virtual void programRestored() {}
    virtual void programWillBeSaved() {}
    virtual void programSaved() {}
    virtual void programChangeTriggered(int /*programNumber*/) {}
    virtual void programEditedChanged(bool /*edited*/) {}
};

// What the processor asks of the preset manager: the current preset's identity, the edited flag,
// the initial patch and program changes. The preset folders, files, favourites and the program-change
// list belong to the product's manager built on this class.
class ProgramManagerBase
{
public:
    explicit ProgramManagerBase(PluginProcessorBase* processor_) : processor(processor_) {}
    virtual ~ProgramManagerBase() = default;

    virtual void initialize() {}
    virtual void restoreInitPatch() {}
    virtual void handleProgramRestored()
    {
        for (auto* listener : listeners)
            listener->programRestored();
    }
    virtual bool requiresToStoreCategoryInPreset() { return true; }
    virtual void setCurrentProgram(const juce::String& bank, const juce::String& category, const juce::String& name)
    {
        (void)bank;
        (void)category;
        unknownProgramName = name;
    }
    virtual void triggerProgramChange(int programNumber)
    {
        for (auto* listener : listeners)
            listener->programChangeTriggered(programNumber);
    }

    Presets::Program* getCurrentProgram() const { return currentProgram; }
    const juce::String& getUnknownProgramName() const { return unknownProgramName; }
    bool isProgramEdited() const { return edited; }
    void setProgramEdited(bool on)
    {
        if (edited == on)
            return;
        edited = on;
        for (auto* listener : listeners)
            listener->programEditedChanged(on);
    }
    void addProgramListener(IProgramListener* listener) { listeners.addIfNotAlreadyThere(listener); }
    void removeProgramListener(IProgramListener* listener) { listeners.removeFirstMatchingValue(listener); }

protected:
    Presets::Program* currentProgram = nullptr;
    PluginProcessorBase* processor;
    bool edited = false;
    juce::String unknownProgramName;
    juce::Array<IProgramListener*> listeners;
};

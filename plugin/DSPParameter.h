#pragma once

#include "IProcessorState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <limits>
#include <vector>

namespace QuarnEngine
{
class QEParameter;
}

// One plug-in parameter: a normalised value 0..1 with a real-unit range, step names and persistence
// flags (bit 0 visible to the host, bit 1 saved in the host state, bit 2 saved in presets and marks
// the preset edited). Its key is its stable host identifier (the VST3 parameter ID is made from it,
// the LV2 parameter URI ends in it), so hosts tell the parameters apart and find them again when
// content adds controls. Stepped parameters say so (step count, step names, switches as toggles), so
// hosts show menus and switches. setValue may run on the audio thread (host automation, learned
// controllers): it neither allocates nor locks; the value-changed callback it runs must not either.
//
// setValue is the host's way in. The plug-in's own writes (learned controllers, states, presets, the
// editor) use setOwnValue. When the plug-in tells the host a value it changed itself, a host may hand
// that value back a block or more later; by then the plug-in may have moved on (a controller sweeping),
// so a host write equal to the last value told, while a newer value of the plug-in's own is still to
// be told, is that echo and is passed over.
class DSPParameter : public juce::AudioProcessorParameterWithID
{
public:
    static constexpr int kNoEngineIndex = -4711;
    static constexpr int kContinuousSteps = 0x7FFFFFFF;

    DSPParameter(IProcessorState* processor, const juce::String& key, std::function<void(DSPParameter*)> valueChanged);

    float getValue() const override;
    void setValue(float newValue) override;
    // The plug-in's own writes: never taken for an echo of the host's.
    void setOwnValue(float newValue);
    void setOwnValueNotifyingHost(float newValue)
    {
        setOwnValue(newValue);
        sendValueChangedMessageToListeners(newValue);
    }
    // Message thread: the value the host has just been told (the plug-in's current value from now on).
    void markReported(float value);
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName(int maximumLength) const override { return name.substring(0, maximumLength); }
    juce::String getLabel() const override { return label; }
    int getNumSteps() const override { return resolution >= 1 && resolution <= 999 ? resolution : kContinuousSteps; }
    bool isDiscrete() const override { return resolution >= 2 && resolution <= 999; }
    bool isBoolean() const override { return resolution == 2; }
    juce::StringArray getAllValueStrings() const override;
    juce::String getText(float value, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override { return automatable; }
    virtual juce::String getText(float value) const;
    virtual juce::String getPersistentStepName(int step) const;

    const juce::String& getKey() const { return key; }
    const juce::String& getName() const { return name; }
    const juce::String& getUnit() const { return label; }
    float getMinValue() const { return minValue; }
    float getMaxValue() const { return maxValue; }
    int getResolution() const { return resolution; }
    float getInitValue() const { return initValue; }
    const std::vector<juce::String>& getStepNames() const { return stepNames; }
    int getDefaultCC() const { return defaultCC; }
    bool isInverted() const { return inverted; }
    int getPersistence() const { return persistence; }
    int getEngineIndex() const { return engineIndex; }
    juce::String getText() const { return getText(getValue()); }
    float currentUIValue() const;
    float calculateDSPValue(float realValue) const;
    int getParamIndexFromAllSources() const;
    // The engine parameter this parameter presents, or nullptr.
    virtual QuarnEngine::QEParameter* getEngineParameter() const { return nullptr; }
    // The value last set (getValue of an engine parameter reads the engine instead).
    float getCurrentValue() const { return currentValue.load(std::memory_order_relaxed); }
    // Takes the engine's value as the current value without running the callback (change set).
    void storeCurrentValue(float v) { currentValue.store(v, std::memory_order_relaxed); }

    const juce::String key;
    juce::String name;
    juce::String label;
    int engineIndex = kNoEngineIndex;
    std::vector<juce::String> stepNames;
    float minValue = 0;
    float maxValue = 1;
    int resolution = 0;
    float initValue = 0;
    float defaultValue = 0;
    int defaultCC = -1;
    int persistence = 7;
    bool automatable = true;
    bool inverted = false;

protected:
    std::atomic<float> currentValue{0};
    // The last value of the plug-in's own told to the host; NaN before any.
    std::atomic<float> reportedValue{std::numeric_limits<float>::quiet_NaN()};
    IProcessorState* processor;
    std::function<void(DSPParameter*)> valueChanged;
};

// Counts a thread inside an engine for the length of a call. The processor destroys an engine it has
// swapped out only once it has seen no call running: every call that may still have found the old
// engine has ended by then. Any thread; never blocks.
class EngineUse
{
public:
    explicit EngineUse(std::atomic<int>* users_) : users(users_)
    {
        if (users != nullptr)
            users->fetch_add(1);
    }
    ~EngineUse()
    {
        if (users != nullptr)
            users->fetch_sub(1);
    }
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;

private:
    std::atomic<int>* users;
};

// A plug-in parameter that presents an engine parameter (not owned). The processor may hand it the
// parameter of another engine when the content changes (message thread); its reads of the engine are
// counted in the processor's engine users.
class DSPParameterQE : public DSPParameter
{
public:
    using DSPParameter::DSPParameter;

    void setEngineParameter(QuarnEngine::QEParameter* parameter) { engineParameter.store(parameter); }
    QuarnEngine::QEParameter* getEngineParameter() const override { return engineParameter.load(); }
    void setEngineUsers(std::atomic<int>* users) { engineUsers = users; }

    float getValue() const override;
    using DSPParameter::getText;
    juce::String getText(float value) const override;
    juce::String getPersistentStepName(int step) const override;

private:
    std::atomic<QuarnEngine::QEParameter*> engineParameter{nullptr};
    std::atomic<int>* engineUsers = nullptr;
};

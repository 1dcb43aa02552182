#pragma once

#include "JSControlBase.h"
#include "UITypes.h"
#include "ValueListeners.h"

// An on/off button bound to a parameter (on when the normalised value is at least 0.5), drawn from
// on/off images or a two-frame sprite; it may switch a UI-state group. Without a parameter it keeps
// its state across editor openings.
class JSToggle : public juce::ToggleButton, public JSControlBase
{
public:
    JSToggle(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSToggle() override;

    bool propertiesSane() override;
    void applyProperties() override;
    void update(float realValue) override;
    void reLookupImages() override;
    void triggerUIStateChanges() override { triggerStatesFor(getToggleState()); }
    juce::var getValueToPersist() override { return getToggleState(); }
    void setPersistedValue(const juce::var& value) override;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress&) override { return false; }

protected:
    virtual void lookUpImages();

    std::unique_ptr<JSToggleListener> listener;
    EnhancedImage* on = nullptr;
    EnhancedImage* off = nullptr;
    EnhancedImage* onPressed = nullptr;
    EnhancedImage* offPressed = nullptr;
    EnhancedImage* sprite = nullptr;
    bool pressIgnored = false;
};

// A toggle drawn from a four-frame sprite: off, on while held, on, off while held.
class JSRoduvazToggle : public JSToggle
{
public:
    using JSToggle::JSToggle;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    // The frame the sprite shows for a state.
    static int frameFor(bool on, bool down) { return on ? (down ? 1 : 2) : (down ? 3 : 0); }
};

// A toggle whose look is a sequence of frames, stepped by a timer while it is on (and, when
// bi-directional, backwards while it is off).
class JSAnimatedButton : public JSToggle, private juce::Timer
{
public:
    JSAnimatedButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSAnimatedButton() override;

    bool propertiesSane() override;
    void applyProperties() override;
    void update(float realValue) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void buttonStateChanged() override;
    int getFrameIndex() const { return index; }
    // One animation step (the timer's).
    void step();

private:
    void lookUpImages() override;
    void timerCallback() override { step(); }
    void turnedOff();

    std::vector<EnhancedImage*> frameImages;
    EnhancedImage* frameSprite = nullptr;
    int spriteFrames = 0;
    int index = 0;
    int steps = 0;
    int repeatFrom = 0;
    int delayMs = 20;
    bool loop = true;
    bool biDirectional = false;
    juce::String stopBehaviour;
    int stopIndex = 0;
    int slowStopBegin = 0;
    int slowStopEnd = 0;
    bool wasOn = false;
};

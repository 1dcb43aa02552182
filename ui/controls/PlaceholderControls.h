#pragma once

#include "JSControlBase.h"

#include "ProgramManagerBase.h"

// Controls whose behaviour comes with later work: the phrase keyboard, the preset browser and the
// update notice. Each already holds its place in the window (bounds, component id, UI-state group)
// and what the editor asks of it.

// The phrase keyboard's place: draws the keys' resting artwork, the selected phrase and the last
// one-shot key; playing with the mouse comes with the keyboard itself.
class RoduvazKeyboard : public juce::Component, public JSControlBase
{
public:
    RoduvazKeyboard(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return true; }
    void applyProperties() override;
    void reLookupImages() override { repaint(); }
    void update(float realValue) override;
    void checkSoloStates() {}
    int getLowKey() const { return lowKey; }
    void paint(juce::Graphics& g) override;

    // x of key artwork for a key, or -1 for keys that are not drawn.
    static int keyX(int key);
    static bool isBlack(int key);

private:
    int lowKey = 36;
    int highKey = 96;
    int selectedPhrase = -1;
};

// The preset browser's place: names the current preset (marked when edited).
class PatchLoaderComponent : public juce::Label, public JSControlBase, public IProgramListener
{
public:
    PatchLoaderComponent(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~PatchLoaderComponent() override;

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void afterAddHook() override { updateText(); }
    void updateText();
    void programRestored() override { updateText(); }
    void programSaved() override { updateText(); }
    void programEditedChanged(bool) override { updateText(); }

private:
    ProgramManagerBase* programManager = nullptr;
};

// The update notice's button: inert until the update check exists (shows "no update").
class JSCheckUpdateButton : public juce::Button, public JSControlBase
{
public:
    JSCheckUpdateButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

// The update overlay's place in its UI-state group.
class JSUpdateOverlay : public juce::Component, public JSControlBase
{
public:
    JSUpdateOverlay(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return true; }
    void applyProperties() override;
};

#pragma once

#include "JSControlBase.h"

// A text label that can also act as a button (an "action", or a "ui_state_trigger" switched when
// released over it), with normal, hover and pressed colour sets, rounded corners, a frame, a
// background image and a drop shadow.
class JSLabel : public juce::Label, public JSControlBase
{
public:
    JSLabel(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void reLookupImages() override;

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    // The label's "$VERSION", "$NAME", "$BIT", "$BUILD" and "$OS" replaced.
    static juce::String escapeVariables(const juce::String& text);

    struct ColourSet
    {
        juce::Colour border, background, text;
    };

private:
    ColourSet readSet(const juce::var& object) const;

    ColourSet normal, pressed, hover;
    int cornerRadius = 0;
    int frameWidth = 0;
    EnhancedImage* backgroundImage = nullptr;
    bool hovering = false;
    bool pressing = false;
    std::unique_ptr<juce::DropShadower> shadower;
};

// Shows its parameter's text and unit.
class JSValueDisplay : public juce::Label, public JSControlBase
{
public:
    JSValueDisplay(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool isTextual() const override { return true; }
    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void update(const juce::String& text) override;
};

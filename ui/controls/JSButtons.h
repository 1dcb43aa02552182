#pragma once

#include "JSControlBase.h"

// A button drawn from images whose click does nothing by itself: it exists for its "action".
class JSImageButton : public juce::Button, public JSControlBase
{
public:
    JSImageButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override;
    void applyProperties() override;
    void reLookupImages() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // The sprite frame of a button: 2 held down, 1 under the mouse, else 0; at most frames - 1.
    static int spriteFrameFor(bool highlighted, bool down, int frames);

private:
    void lookUpImages();

    EnhancedImage* image = nullptr;
    EnhancedImage* pressed = nullptr;
    EnhancedImage* hovered = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;
};

// A text or image button that switches a UI-state group to the first state of its "ui_state_trigger".
class JSButtonStateTrigger : public juce::TextButton, public JSControlBase
{
public:
    JSButtonStateTrigger(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override;
    void applyProperties() override;
    void reLookupImages() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void clicked() override;

private:
    void lookUpImages();

    EnhancedImage* image = nullptr;
    EnhancedImage* pressed = nullptr;
    EnhancedImage* hovered = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;
    int borderSize = 0;
    juce::Font font;
    juce::Colour textColour{juce::Colours::black};
    juce::Colour textColourPressed{juce::Colours::black};
    bool withoutBackground = false;
    juce::Justification justification{juce::Justification::centred};
};

// A text button with rounded corners whose click does nothing by itself (it has an "action").
class JSRCTextButton : public juce::TextButton, public JSControlBase
{
public:
    JSRCTextButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void reLookupImages() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    void lookUpImages();

    float cornerSize = 4.0f;
    int outline = 0;
    juce::Font font;
    juce::Colour button{0xFF31313A}, buttonPressed{0xFF23232C}, text{0xFFB4B4B7}, textPressed{0xFFFFFFFF},
        outlineColour{0xFFB4B4B7}, outlinePressed{0xFFFFFFFF};
    EnhancedImage* image = nullptr;
    EnhancedImage* imagePressed = nullptr;
};

// A text button with rounded corners, an optional border and image; made by other components (not a
// script type). Corner size -1 means half the height.
class JSRoundedCornersTextButton : public juce::TextButton
{
public:
    JSRoundedCornersTextButton(const juce::String& name, const juce::String& text, juce::Colour fill, juce::Colour fillPressed,
                               juce::Colour textColour, float cornerSize, juce::Colour textPressed, juce::Colour border,
                               juce::Colour borderPressed, int borderWidth, bool verticalLayout);

    void setFont(const juce::Font& f) { font = f; }
    void setImages(const juce::Image& normal, const juce::Image& pressed, bool doubleResolution);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Colour fill, fillPressed, textColour, textPressed, border, borderPressed;
    float cornerSize;
    int borderWidth;
    bool vertical;
    juce::Font font;
    juce::Image image, imagePressed;
    bool imageDoubleResolution = false;
};

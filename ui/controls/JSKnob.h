#pragma once

#include "JSControlBase.h"
#include "UITypes.h"
#include "ValueListeners.h"

// A rotary control bound to a parameter: dragged vertically, drawn from a sprite or a numbered image
// sequence, optionally easing towards a new value over a few ticks ("sprite_smoothdraw_factor").
class JSKnob : public juce::Slider, public JSControlBase, public ITimerCallback
{
public:
    JSKnob(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSKnob() override;

    bool propertiesSane() override;
    void applyProperties() override;
    void update(float realValue) override;
    void reLookupImages() override;
    void uiTimerCallback() override;

    void paint(juce::Graphics& g) override;
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;

    // The value the frames are drawn from: mirrored within the range when inverted.
    double drawnDomainValue() const;
    int getNumFrames() const { return frames; }
    // The frame the next paint shows, without moving the eased value (tests).
    int currentFrame() const;
    float getSmoothingFactor() const { return smoothing; }

protected:
    // The frame painting a subclass may replace (the value display paints text instead).
    virtual void paintFace(juce::Graphics& g);
    void lookUpImages();

    std::unique_ptr<JSSliderListener> listener;
    EnhancedImage* sprite = nullptr;
    std::vector<EnhancedImage*> sequence;
    int frames = 0;
    float smoothing = 1.0f;
    bool mouseEnabled = true;
    double hitRadius = 0;
    bool inverted = false;
    bool jumping = true;
    double lastDrawn = 0;
    // A press that opened a menu or reset the value is not a drag.
    bool pressIgnored = false;
};

// A knob that paints its value as text.
class JSDraggableValueDisplay : public JSKnob
{
public:
    using JSKnob::JSKnob;

protected:
    void paintFace(juce::Graphics& g) override;
};

// A knob that springs back to 0 when released (the parameter receives 0).
class JSPSButton : public JSKnob
{
public:
    JSPSButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    void paintFace(juce::Graphics& g) override;
};

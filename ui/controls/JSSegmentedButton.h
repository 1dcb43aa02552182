#pragma once

#include "JSControlBase.h"
#include "ValueListeners.h"

// A row (or column) of segments of which one is lit: the parameter's value picks the segment, a click
// on a segment sends its number.
class JSSegmentedButton : public juce::Button, public JSControlBase
{
public:
    JSSegmentedButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSSegmentedButton() override;

    bool propertiesSane() override { return true; }
    void applyProperties() override;
    void update(float realValue) override;
    void reLookupImages() override;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    int getState() const { return state; }
    int getSegments() const { return segments; }
    // The segment a point of the control chooses, or -1 for none.
    virtual int segmentAt(juce::Point<int> p) const;

protected:
    virtual void lookUpImages();

    std::unique_ptr<JSSegmentedButtonListener> listener;
    EnhancedImage* onImage = nullptr;
    EnhancedImage* offImage = nullptr;
    int segments = 1;
    int state = 0;
    bool horizontal = true;
    bool invertedSegments = false;
};

// A segmented button laid out as a grid of 3 columns by 2 rows; cells above the parameter's maximum
// ignore clicks. Drawn from "Kit Selector.png" (maximum 4) or "Mix Selector.png": one frame per cell.
// With a "font" each cell also shows its step name of the parameter (the kits of the content that
// plays), upper case, dark on the lit cell.
class JSMultiSegmentedButton : public JSSegmentedButton
{
public:
    using JSSegmentedButton::JSSegmentedButton;

    void applyProperties() override;
    void update(float realValue) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    int segmentAt(juce::Point<int> p) const override;

protected:
    void lookUpImages() override;
    int maximum() const;

    EnhancedImage* frames = nullptr;
    bool showsNames = false;
    juce::Font nameFont;
};

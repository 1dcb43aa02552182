#pragma once

#include "JSControlBase.h"
#include "ValueListeners.h"

// A linear slider bound to a parameter: drawn from a sprite, or a handle image over the background,
// or as JUCE's slider. It can snap back to a value when released ("val_snap_on_mouseUp").
class JSSlider : public juce::Slider, public JSControlBase
{
public:
    JSSlider(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSSlider() override;

    bool propertiesSane() override;
    void applyProperties() override;
    void update(float realValue) override;
    void reLookupImages() override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;

    bool isInvertedSlider() const { return inverted; }
    int getNumFrames() const { return frames; }
    int currentFrame() const;
    // Where the handle image's top is drawn (tests).
    int handleY() const;

private:
    // The slider's own look: its track length and start along the axis can be given.
    class Look : public juce::LookAndFeel_V4
    {
    public:
        explicit Look(JSSlider& owner_);
        juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    private:
        JSSlider& owner;
    };

    void lookUpImages();
    double handleProportion(double usual) const;

    Look look{*this};
    std::unique_ptr<JSSliderListener> listener;
    EnhancedImage* sprite = nullptr;
    EnhancedImage* handle = nullptr;
    int frames = 0;
    int handleOffset = 0;
    int sliderSize = -1;
    int sliderOffset = -1;
    bool inverted = false;
    bool altClickEnabled = true;
    bool hasSnap = false;
    double snapValue = 0;
    bool pressIgnored = false;
};

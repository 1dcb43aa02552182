#pragma once

#include "JSControlBase.h"
#include "UITypes.h"

// A still image.
class JSImage : public juce::ImageComponent, public JSControlBase
{
public:
    JSImage(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override;
    void applyProperties() override;
    void reLookupImages() override;
    void paint(juce::Graphics& g) override;

private:
    EnhancedImage* image = nullptr;
};

// Shows one of n images, chosen by its parameter's value.
class JSImageJukebox : public juce::Component, public JSControlBase
{
public:
    JSImageJukebox(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override;
    void applyProperties() override;
    void reLookupImages() override;
    void update(float realValue) override;
    void paint(juce::Graphics& g) override;

    int getNumImages() const;
    int getIndex() const { return index; }
    // -1 shows nothing.
    void showImage(int newIndex);

protected:
    void lookUpImages();

    std::vector<EnhancedImage*> images;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 0;
    int index = 0;
};

// A level meter drawn as an image jukebox: the level rises and falls with ramp factors and speed
// limits, holds its peak, and can show the peak on another jukebox.
class JSMeter : public JSImageJukebox, public ITimerCallback
{
public:
    JSMeter(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    void applyProperties() override;
    void afterAddHook() override;
    void update(float realValue) override;
    void uiTimerCallback() override;

    double getLevel() const { return level; }
    int getChannel() const { return channel; }

private:
    double rampUp = 1, rampDown = 1;
    double maxUp = 1e9, maxDown = 1e9;
    double holdMs = 0, peakHoldMs = 0;
    int channel = 0;
    bool convertDb = false;
    bool started = false;
    double level = 0;
    int holdCounter = 0;
    int peakFrame = -1;
    int peakCounter = 0;
    JSImageJukebox* peakView = nullptr;
};

#pragma once

#include "JSControlBase.h"

// The listeners that carry a user change of a control's component to its parameter (callUpdate),
// one kind per kind of component. Controls whose description says "no_default_listener" have none.
class JSSliderListener : public juce::Slider::Listener
{
public:
    explicit JSSliderListener(JSControlBase& control_) : control(control_) {}
    void sliderValueChanged(juce::Slider* slider) override { control.callUpdate(static_cast<float>(slider->getValue())); }

private:
    JSControlBase& control;
};

class JSToggleListener : public juce::Button::Listener
{
public:
    explicit JSToggleListener(JSControlBase& control_) : control(control_) {}
    void buttonClicked(juce::Button* button) override { control.callUpdate(button->getToggleState() ? 1.0f : 0.0f); }

private:
    JSControlBase& control;
};

class JSComboBoxListener : public juce::ComboBox::Listener
{
public:
    explicit JSComboBoxListener(JSControlBase& control_) : control(control_) {}
    void comboBoxChanged(juce::ComboBox* box) override
    {
        if (box->getSelectedId() > 0)
            control.callUpdate(static_cast<float>(box->getSelectedId() - 1));
    }

private:
    JSControlBase& control;
};

// Segmented buttons, previous/next buttons: the control tells which value a click chose.
class JSValueButtonListener : public juce::Button::Listener
{
public:
    JSValueButtonListener(JSControlBase& control_, std::function<float()> chosenValue_)
        : control(control_), chosenValue(std::move(chosenValue_))
    {
    }
    void buttonClicked(juce::Button*) override { control.callUpdate(chosenValue()); }

private:
    JSControlBase& control;
    std::function<float()> chosenValue;
};
using JSSegmentedButtonListener = JSValueButtonListener;
using JSNextPrevButtonListener = JSValueButtonListener;

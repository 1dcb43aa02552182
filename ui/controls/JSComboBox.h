/*
 * Declares a parameter-bound combo box, the look-and-feel for the script's combo boxes, and the
 * previous/next stepping button. The box and the button both take their parameter and description
 * through JSControlBase.
 */
#pragma once

#include "JSControlBase.h"
#include "ValueListeners.h"

// A combo box whose items are the parameter's step names (ids from 1) and/or the script's "items".
class JSComboBox : public juce::ComboBox, public JSControlBase
{
public:
    JSComboBox(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSComboBox() override;

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void update(float realValue) override;
    void showPopup() override;
    void mouseDown(const juce::MouseEvent& e) override;

    // The popup menu the box shows (tests look at it).
    juce::PopupMenu createPopupMenu();
    bool isMultiColumn() const { return multiColumn; }

private:
    // Forwards the box's changes to the editor's action listener; it is registered whatever the
    // "no_default_listener" setting.
    class ActionRelay : public juce::ComboBox::Listener
    {
    public:
        explicit ActionRelay(JSComboBox& owner_) : owner(owner_) {}
        void comboBoxChanged(juce::ComboBox*) override;

    private:
        JSComboBox& owner;
    };

    // Null when the description sets "no_default_listener".
    std::unique_ptr<JSComboBoxListener> listener;
    // Holds only a reference to the box, which is taken in the member initializer.
    ActionRelay actionRelay{*this};
    bool multiColumn = false;
    // The shared slot points at this box until the destructor clears it; async popup callbacks
    // keep only a weak pointer to it.
    std::shared_ptr<JSComboBox*> alive;
};

// The look of the script's combo boxes ("combobox_style", "simple_combobox_style").
class JSComboBoxLaF : public juce::LookAndFeel_V2
{
public:
    JSComboBoxLaF(PluginEditorBase* pluginEditor, bool simple);

    juce::Font getComboBoxFont(juce::ComboBox&) override { return font; }
    juce::Font getPopupMenuFont() override { return font; }
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox& box) override;
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;

private:
    PluginEditorBase* pluginEditor;
    bool simple;
    juce::Font font;
    juce::Justification justification;
    juce::Colour boxColour;
    // True only in the non-simple style; it decides the arrow image and the label's right border.
    bool arrow;
};

// Steps its parameter's value down ("previous_button") or up ("next_button") by one step, wrapping
// around at the ends of the range.
class JSNextPrevButton : public juce::TextButton, public JSControlBase
{
public:
    JSNextPrevButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter, bool forward);
    ~JSNextPrevButton() override;

    bool propertiesSane() override;
    void applyProperties() override;
    // The stored value is the base for nextValue, so each later click steps from the last value
    // passed to update.
    void update(float realValue) override { value = realValue; }
    void reLookupImages() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void mouseDown(const juce::MouseEvent& e) override;

    // The value a click sends.
    float nextValue() const;
    float getStep() const { return step; }

private:
    void lookUpImages();

    std::unique_ptr<JSNextPrevButtonListener> listener;
    bool forward;
    float value = 0;
    float minimum = 0;
    float maximum = 0;
    // The amount a click moves the value: the range divided by one less than the resolution, or a
    // hundredth of the range; 1 when neither gives a positive step.
    float step = 1;
    EnhancedImage* image = nullptr;
    EnhancedImage* pressedImage = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;
};

#pragma once

#include "JSControlBase.h"

// A text editor without parameter; the editor reads and clears its text by component id. Escape and
// Return are left to the editor.
class JSTextBox : public juce::TextEditor, public JSControlBase
{
public:
    JSTextBox(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    bool keyPressed(const juce::KeyPress& key) override;
};

// A one-line number entry for its parameter: typed characters are filtered, Return sends the number
// (held to the parameter's range).
class JSValueInput : public juce::TextEditor, public JSControlBase, private juce::TextEditor::Listener
{
public:
    JSValueInput(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSValueInput() override;

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void update(float realValue) override;
    bool isFloat() const { return floatInput; }

    // Whether inserting `text` into `current` is allowed.
    bool admits(const juce::String& current, const juce::String& text) const;
    // Return: the text as a number, held to the range, sent to the parameter.
    void commit();

private:
    class Filter : public juce::TextEditor::InputFilter
    {
    public:
        explicit Filter(JSValueInput& owner_) : owner(owner_) {}
        juce::String filterNewText(juce::TextEditor& pluginEditor, const juce::String& newInput) override;

    private:
        JSValueInput& owner;
    };

    void textEditorReturnKeyPressed(juce::TextEditor&) override { commit(); }
    int maximumLength() const;

    bool floatInput = false;
    bool negativeAllowed = false;
};

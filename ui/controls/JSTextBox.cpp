/*
 * Implements two text-editor controls: a free text box styled from its description, and a numeric
 * entry bound to a parameter. The numeric entry passes each insertion through Filter. Filter
 * rebuilds the text as it would be without the replaced selection and asks admits. Return calls
 * commit, which parses the text, clamps it, sends it and redisplays it through update.
 */
#include "JSTextBox.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"

#include <cmath>

// ---- Text box ---------------------------------------------------------------------------------------------

JSTextBox::JSTextBox(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // keyPressed also returns false for these keys, so they reach the parent.
    setEscapeAndReturnKeysConsumed(false);
}

void JSTextBox::applyProperties()
{
    // The key's presence alone turns on multi-line with word wrap, whatever its value.
    if (has("shouldBeMultiLine"))
        setMultiLine(true, true);
    juce::Font font = getFont();
    if (has("font") && pluginEditor != nullptr)
        if (juce::Font* named = pluginEditor->lookupFont(textProp("font")))
            font = *named;
    // A size without "font" resizes the editor's current font.
    if (has("font_size"))
        font = font.withHeight(static_cast<float>(doubleProp("font_size", 14)));
    setFont(font);
    if (has("textColor"))
    {
        setColour(juce::TextEditor::textColourId, colourFromHex(textProp("textColor")));
        // The caret takes the text colour.
        setColour(juce::CaretComponent::caretColourId, colourFromHex(textProp("textColor")));
    }
    auto colour = [this](const char* key, int id) {
        if (has(key))
            setColour(id, colourFromHex(textProp(key)));
    };
    colour("outlineColor", juce::TextEditor::outlineColourId);
    colour("focusedOutlineColor", juce::TextEditor::focusedOutlineColourId);
    colour("highlightColor", juce::TextEditor::highlightColourId);
    colour("highlightedTextColor", juce::TextEditor::highlightedTextColourId);
    colour("backgroundColor", juce::TextEditor::backgroundColourId);
    const juce::var border = prop("border");
    // Accepts one number for all sides, or an array of four read as top, left, bottom, right; any
    // other shape is ignored.
    if (isNumber(border))
        setBorder(juce::BorderSize<int>(static_cast<int>(border)));
    else if (const juce::Array<juce::var>* sides = border.getArray())
        if (sides->size() == 4)
            setBorder(juce::BorderSize<int>(static_cast<int>((*sides)[0]), static_cast<int>((*sides)[1]), static_cast<int>((*sides)[2]),
                                            static_cast<int>((*sides)[3])));
    // Set without notifying listeners.
    setText(textProp("text"), false);
    setBounds(boundsFromDescription());
}

bool JSTextBox::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey)
        return false;
    return juce::TextEditor::keyPressed(key);
}

// ---- Value input ------------------------------------------------------------------------------------------

JSValueInput::JSValueInput(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    setMultiLine(false);
    setInputFilter(new Filter(*this), true);
    if (!boolProp("no_default_listener"))
        addListener(this);
    if (parameter != nullptr)
    {
        // Decides whether a minus sign may be typed.
        negativeAllowed = static_cast<int>(parameter->getMinValue()) < 0 || parameter->getMinValue() < 0;
        // The box starts out showing the parameter's initial value as text.
        setText(parameter->getText(parameter->calculateDSPValue(parameter->getInitValue())), false);
    }
}

JSValueInput::~JSValueInput()
{
    removeListener(this);
}

void JSValueInput::applyProperties()
{
    // Any value other than "float" means integer entry.
    floatInput = textProp("value_type", "integer") == "float";
    setBounds(boundsFromDescription());
}

int JSValueInput::maximumLength() const
{
    if (parameter == nullptr)
        return 32;
    // Counts the integer parts of min and max, sign included: a range of -100 to 50 gives 4
    // characters, or 11 in float mode.
    const int digits = juce::jmax(juce::String(static_cast<int>(parameter->getMinValue())).length(),
                                  juce::String(static_cast<int>(parameter->getMaxValue())).length());
    // A number with decimals needs room for the point and a few digits after it.
    return floatInput ? digits + 7 : digits;
}

bool JSValueInput::admits(const juce::String& current, const juce::String& text) const
{
    juce::String allowed = floatInput ? ".0123456789" : "0123456789";
    if (negativeAllowed)
        allowed = "-" + allowed;
    // An empty insertion, as from a deletion, is always allowed.
    if (text.isEmpty())
        return true;
    if (!allowed.contains(text))
        return false;
    if (current.length() >= maximumLength())
        return false;
    // A minus goes only into an otherwise empty text, and at most one decimal point is allowed.
    if (text.contains("-") && current.isNotEmpty())
        return false;
    if (text.contains(".") && current.contains("."))
        return false;
    return true;
}

juce::String JSValueInput::Filter::filterNewText(juce::TextEditor& pluginEditor, const juce::String& newInput)
{
    // The text without the selection the input replaces.
    const juce::Range<int> selection = pluginEditor.getHighlightedRegion();
    const juce::String text = pluginEditor.getText();
    // Selecting "." and typing "." passes, because the selected point is not counted.
    const juce::String current = text.substring(0, selection.getStart()) + text.substring(selection.getEnd());
    // A minus may only be inserted at the start.
    if (newInput.contains("-") && selection.getStart() != 0)
        return {};
    // A refused insertion becomes an empty string, so nothing is inserted.
    return owner.admits(current, newInput) ? newInput : juce::String();
}

void JSValueInput::commit()
{
    const juce::String text = getText().trim();
    // Text with no digit, such as "-" or ".", changes nothing, but focus is still dropped.
    if (parameter != nullptr && text.isNotEmpty() && text != "-" && text != "." && text.containsAnyOf("0123456789"))
    {
        const double number = text.getDoubleValue();
        // Guards against digit strings too long to fit in a double.
        if (std::isfinite(number))
        {
            // With a range of 0 to 100, "250" sends 100, and update then shows the clamped value.
            const float value = juce::jlimit(parameter->getMinValue(), parameter->getMaxValue(), static_cast<float>(number));
            callUpdate(value);
            update(value);
        }
    }
    unfocusAllComponents();
}

void JSValueInput::update(float realValue)
{
    // Integer mode rounds, so 2.6 shows as "3"; float mode shows up to six decimals.
    setText(floatInput ? juce::String(realValue, 6) : juce::String(juce::roundToInt(realValue)), false);
}

/*
 * Labels are built from their description: text with optional variable substitution, normal, hover
 * and pressed colour sets chosen at paint time, and optional background image, border, font and
 * drop shadow. Mouse enter, exit, down and up only set flags and repaint, and paint picks the
 * colours from those flags. A label that is a state trigger changes the editor's UI state on a
 * release inside it. The value display shows its parameter's text with the unit appended.
 */
#include "JSLabel.h"

#include "PluginEditorBase.h"
#include "UIConfig.h"

#include "DSPParameter.h"

namespace
{
juce::Justification justificationOf(const juce::String& align, bool& known)
{
    known = true;
    if (align == "left")
        return juce::Justification::left;
    if (align == "right")
        return juce::Justification::right;
    if (align == "center")
        return juce::Justification::horizontallyCentred;
    if (align == "justified")
        return juce::Justification::horizontallyJustified;
    // An unknown name reports known false and returns an empty justification.
    known = false;
    return juce::Justification(0);
}
} // namespace

JSLabel::JSLabel(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    setJustificationType(juce::Justification::centred);
    setBorderSize(juce::BorderSize<int>(0));
    setEditable(false, false, false);
}

juce::String JSLabel::escapeVariables(const juce::String& text)
{
    // Every variable except $BIT is matched without regard to case.
    juce::String result = text.replace("$VERSION", UIConfig::kVersion, true)
                              .replace("$NAME", UIConfig::kProductName, true)
                              .replace("$BIT", "64", false)
                              .replace("$BUILD", UIConfig::kBuild, true)
                              .replace("$OS", "M", true);
    return result;
}

JSLabel::ColourSet JSLabel::readSet(const juce::var& object) const
{
    // Colours missing from the object stay transparent.
    ColourSet set{juce::Colours::transparentBlack, juce::Colours::transparentBlack, juce::Colours::transparentBlack};
    if (auto* o = object.getDynamicObject())
    {
        if (o->hasProperty("borderColor"))
            set.border = colourFromHex(o->getProperty("borderColor").toString());
        if (o->hasProperty("backgroundColor"))
            set.background = colourFromHex(o->getProperty("backgroundColor").toString());
        if (o->hasProperty("textColor"))
            set.text = colourFromHex(o->getProperty("textColor").toString());
    }
    return set;
}

void JSLabel::applyProperties()
{
    const bool escape = boolProp("escapeVariables");
    const juce::String text = textProp("text");
    setText(escape ? escapeVariables(text) : text, juce::dontSendNotification);
    cornerRadius = intProp("cornerRadius", 0);
    // The normal set is read from the description's own keys; the pressed and hover sets fall back
    // to it.
    normal = readSet(juce::var(description.get()));
    pressed = has("pressedColors") ? readSet(prop("pressedColors")) : normal;
    hover = has("hoverColors") ? readSet(prop("hoverColors")) : normal;
    if (has("backgroundImage") && pluginEditor != nullptr)
    {
        backgroundImage = pluginEditor->lookupImage(textProp("backgroundImage"));
        pluginEditor->registerRetinaEnabledControl(this);
    }
    if (has("textAlign"))
    {
        bool known = false;
        const juce::Justification j = justificationOf(textProp("textAlign"), known);
        // An unknown alignment clears the justification rather than keeping the centred default.
        setJustificationType(known ? j : juce::Justification(0));
    }
    if (has("font") || has("font_size"))
    {
        juce::Font* named = pluginEditor != nullptr && has("font") ? pluginEditor->lookupFont(textProp("font")) : nullptr;
        juce::Font font = named != nullptr ? *named : getFont();
        if (has("font_size"))
            font = font.withHeight(static_cast<float>(doubleProp("font_size", 14)));
        setFont(font);
    }
    const juce::var border = prop("border");
    if (isNumber(border))
    {
        frameWidth = juce::jmax(0, static_cast<int>(border));
        // Only a numeric border sets frameWidth, which paint uses to draw the frame; an array sets
        // the insets alone.
        setBorderSize(juce::BorderSize<int>(frameWidth));
    }
    else if (const juce::Array<juce::var>* sides = border.getArray())
    {
        if (sides->size() == 4)
            setBorderSize(juce::BorderSize<int>(static_cast<int>((*sides)[0]), static_cast<int>((*sides)[1]),
                                                static_cast<int>((*sides)[2]), static_cast<int>((*sides)[3])));
    }
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    setBounds(boundsFromDescription());
    if (has("shadowRadius") && (has("shadowAlpha") || has("shadowColor")))
    {
        // A shadow needs a radius plus an alpha or a colour; an explicit colour wins over the
        // alpha.
        juce::Colour colour = has("shadowColor") ? colourFromHex(textProp("shadowColor"))
                                                 : juce::Colours::black.withAlpha(static_cast<float>(doubleProp("shadowAlpha", 0.5)));
        juce::Point<int> offset;
        // An offset is taken only from a two-element array, otherwise it is (0, 0).
        if (const juce::Array<juce::var>* o = prop("shadowOffset").getArray())
            if (o->size() == 2)
                offset = {static_cast<int>((*o)[0]), static_cast<int>((*o)[1])};
        shadower = std::make_unique<juce::DropShadower>(juce::DropShadow(colour, intProp("shadowRadius", 4), offset));
        shadower->setOwner(this);
    }
    // The pointing-hand cursor marks labels that act on a click.
    setMouseCursor(getAction() != nullptr || isStateTrigger() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void JSLabel::reLookupImages()
{
    if (pluginEditor != nullptr && has("backgroundImage"))
        backgroundImage = pluginEditor->lookupImage(textProp("backgroundImage"));
    repaint();
}

void JSLabel::paint(juce::Graphics& g)
{
    // The pressed colours show only while the mouse is both down and over the label; dragging off
    // shows the normal set.
    const ColourSet& set = pressing && hovering ? pressed : (hovering ? hover : normal);
    setColour(juce::Label::textColourId, set.text);
    // With rounded corners the label's own background is cleared so that the rounded fill below
    // shows.
    setColour(juce::Label::backgroundColourId, cornerRadius != 0 ? juce::Colours::transparentBlack : set.background);
    setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    if (backgroundImage != nullptr)
    {
        g.drawImage(backgroundImage->image, getLocalBounds().toFloat());
        // A background image replaces all other painting, text included.
        return;
    }
    const juce::Rectangle<float> area = getLocalBounds().toFloat();
    if (cornerRadius >= 1)
    {
        g.setColour(set.background);
        g.fillRoundedRectangle(area, static_cast<float>(cornerRadius));
    }
    if (frameWidth > 0)
    {
        const float w = static_cast<float>(frameWidth);
        g.setColour(set.border);
        // The frame is inset by half its width so the whole stroke stays inside the bounds.
        g.drawRoundedRectangle(w / 2, w / 2, area.getWidth() - w, area.getHeight() - w, static_cast<float>(cornerRadius), w);
    }
    juce::Label::paint(g);
}

void JSLabel::mouseEnter(const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void JSLabel::mouseExit(const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void JSLabel::mouseDown(const juce::MouseEvent&)
{
    pressing = true;
    repaint();
}

void JSLabel::mouseUp(const juce::MouseEvent& e)
{
    pressing = false;
    repaint();
    // The state changes only on a release inside the label, and it goes to the first of the
    // trigger states.
    if (isStateTrigger() && hovering && getLocalBounds().contains(e.getPosition()) && pluginEditor != nullptr)
        pluginEditor->changeUIState(triggerGroup, triggerStates[0]);
}

// ---- Value display -----------------------------------------------------------------------------------------

JSValueDisplay::JSValueDisplay(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    if (parameter != nullptr)
        update(parameter->getText());
}

void JSValueDisplay::applyProperties()
{
    if (has("font") || has("font_size"))
    {
        juce::Font* named = pluginEditor != nullptr && has("font") ? pluginEditor->lookupFont(textProp("font")) : nullptr;
        juce::Font font = named != nullptr ? *named : getFont();
        if (has("font_size"))
            font = font.withHeight(static_cast<float>(doubleProp("font_size", 14)));
        setFont(font);
    }
    if (has("textColor"))
        setColour(juce::Label::textColourId, colourFromHex(textProp("textColor")));
    if (textProp("textAlign") == "center")
        setJustificationType(juce::Justification::centred);
    setBounds(boundsFromDescription());
}

void JSValueDisplay::update(const juce::String& text)
{
    const juce::String unit = parameter != nullptr ? parameter->getUnit() : juce::String();
    // A unit is joined with a space: "3.5" with unit "dB" shows "3.5 dB".
    setText(unit.isNotEmpty() ? text + " " + unit : text, juce::dontSendNotification);
}

/*
 * Provides simple display controls: a phrase keyboard, a preset-name label, an update button and
 * an update overlay. RoduvazKeyboard gets the phrase from its parameter through update and draws
 * fixed key artwork at x positions from an octave table. The selected phrase key and the
 * processor's last one-shot key are shown pressed, with a focus overlay and a lit lamp. Only keys
 * 36 to 51 and 60 to 83 are drawn. The label shows the current program name and sets whether the
 * save button is enabled. The update button stays disabled and draws a down-arrow in a circle, and
 * the overlay only takes its bounds.
 */
#include "PlaceholderControls.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"
#include "RoduvazAudioProcessor.h"

namespace
{
// Offsets of each pitch class within one octave of key art; keyX adds the start of each range.
constexpr int kKeyArtX[12] = {0, 24, 48, 72, 96, 120, 144, 168, 192, 216, 240, 264};
// Offsets of the focus overlay for each pitch class, relative to the start of the octave.
constexpr int kFocusX[12] = {0, 24, 40, 72, 80, 120, 144, 160, 192, 204, 240, 248};
const char* const kFocusImage[12] = {"C3 Fokused.png", "# Drum Fokued.png", "D Fokused.png", "# Drum Fokued.png", "H Fokused.png",
                                     "F Fokused.png",  "# Drum Fokued.png", "G Fokused.png", "# Drum Fokued.png", "A Fokused.png",
                                     "# Drum Fokued.png", "H Fokused.png"};
} // namespace

// ---- Phrase keyboard ----------------------------------------------------------------------------------------

RoduvazKeyboard::RoduvazKeyboard(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // The keyboard only displays state; mouse clicks pass through it.
    setInterceptsMouseClicks(false, false);
    // Seeds the selection from the parameter so that the first paint is right.
    if (parameter != nullptr)
        update(parameter->currentUIValue());
}

void RoduvazKeyboard::applyProperties()
{
    // lowKey sets where phrase 0 lands: the selected key is lowKey + 24 + phrase.
    lowKey = intProp("low_key", 36);
    highKey = intProp("high_key", 96);
    // Without full placement and size properties, the x and y properties are used with a fixed
    // 512x64 size.
    if (hasPlacementProperties() && hasDimensionProperties())
        setBounds(boundsFromDescription());
    else
        setBounds(intProp("x"), intProp("y"), 512, 64);
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
}

void RoduvazKeyboard::update(float realValue)
{
    // A negative value means that no phrase is selected.
    int selected = -1;
    if (realValue >= 0)
    {
        // Rounds to the nearest integer; values above 23 fold into 24..34, so 35 gives 24, 36
        // gives 25 and 47 gives 25.
        int r = static_cast<int>(realValue + 0.5f);
        if (r > 23)
            r = (r - 24) % 11 + 24;
        selected = r;
    }
    // Repaints only when the selection actually changes.
    if (selected != selectedPhrase)
    {
        selectedPhrase = selected;
        repaint();
    }
}

bool RoduvazKeyboard::isBlack(int key)
{
    // Pitch classes 1, 3, 6, 8 and 10 are treated as black keys.
    const int pc = key % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

int RoduvazKeyboard::keyX(int key)
{
    // Keys 36 to 47 and 60 to 83 are full octaves and 48 to 51 are four extra keys; any other key
    // returns -1 and is skipped. Key 62, for example, is 426 + kKeyArtX[2] = 474.
    if (key >= 36 && key <= 47)
        return kKeyArtX[key - 36];
    if (key >= 48 && key <= 51)
        return 288 + kKeyArtX[key - 48];
    if (key >= 60 && key <= 71)
        return 426 + kKeyArtX[key - 60];
    if (key >= 72 && key <= 83)
        return 714 + kKeyArtX[key - 72];
    return -1;
}

void RoduvazKeyboard::paint(juce::Graphics& g)
{
    if (pluginEditor == nullptr)
        return;
    // The artwork is looked up on every paint; a missing image is simply not drawn, while the lamp
    // still is.
    EnhancedImage* light = pluginEditor->lookupImage("Key Light Normal.png");
    EnhancedImage* dark = pluginEditor->lookupImage("Key Dark Normal.png");
    EnhancedImage* lightDown = pluginEditor->lookupImage("Key Light Pressed.png");
    EnhancedImage* darkDown = pluginEditor->lookupImage("Key Dark Pressed.png");
    // The last one-shot key is read only when the processor is a RoduvazAudioProcessor; otherwise
    // no one-shot key is lit.
    auto* product = dynamic_cast<RoduvazAudioProcessor*>(pluginEditor->getProcessorBase());
    const int lastOneShot = product != nullptr ? product->getLastOneShotKeyPressed() : -1;
    // With lowKey 36 and phrase 2, key 62 is selected.
    const int selectedKey = selectedPhrase >= 0 ? lowKey + 24 + selectedPhrase : -1;

    // Draws the lamp strip at the top of a key: an outer rectangle, a dark inset, then the light,
    // which is green when lit; black keys get fainter outer alphas.
    auto lamp = [&g](int x, bool black, bool lit) {
        const juce::Colour green(38, 222, 129);
        g.setColour(lit ? green.withAlpha(static_cast<juce::uint8>(black ? 40 : 81)) : juce::Colours::white.withAlpha(static_cast<juce::uint8>(black ? 10 : 102)));
        g.fillRect(x + 3, 2, 18, 6);
        g.setColour(juce::Colour(49, 46, 41));
        g.fillRect(x + 4, 3, 16, 4);
        g.setColour(lit ? green : juce::Colour(67, 65, 61));
        g.fillRect(x + 5, 4, 14, 2);
    };
    for (int key = 36; key <= 83; ++key)
    {
        const int x = keyX(key);
        if (x < 0)
            continue;
        const bool black = isBlack(key);
        // The phrase key and the last one-shot key both get the pressed art and a lit lamp.
        const bool selected = key == selectedKey || key == lastOneShot;
        EnhancedImage* art = black ? (selected ? darkDown : dark) : (selected ? lightDown : light);
        if (art != nullptr)
            g.drawImage(art->image, juce::Rectangle<float>(static_cast<float>(x), 0, static_cast<float>(JSControlBase::logicalWidth(art)),
                                                           static_cast<float>(JSControlBase::logicalHeight(art))));
        if (selected)
        {
            const int pc = key % 12;
            // Keys 36 and 48 have their own focus images; every other key uses the name for its
            // pitch class.
            const juce::String focusName = key == 36 ? "C1 Fokused.png" : (key == 48 ? "C2 Fokused.png" : juce::String(kFocusImage[pc]));
            if (EnhancedImage* focus = pluginEditor->lookupImage(focusName))
            {
                // base is the start of the octave, so the overlay lands at its own table offset,
                // 31 down from the top.
                const int base = x - kKeyArtX[pc];
                g.drawImage(focus->image,
                            juce::Rectangle<float>(static_cast<float>(base + kFocusX[pc]), 31, static_cast<float>(JSControlBase::logicalWidth(focus)),
                                                   static_cast<float>(JSControlBase::logicalHeight(focus))));
            }
        }
        // The lamp is drawn last, so it sits over the key art.
        lamp(x, black, selected);
    }
}

// ---- Preset browser -----------------------------------------------------------------------------------------

PatchLoaderComponent::PatchLoaderComponent(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // Sets the default text colour, which applyProperties may replace.
    setColour(juce::Label::textColourId, juce::Colour(0xFFFF6100));
    // Registers as a listener only when a program manager exists; the destructor removes it.
    programManager = pluginEditor != nullptr ? pluginEditor->getProgramManager() : nullptr;
    if (programManager != nullptr)
        programManager->addProgramListener(this);
}

PatchLoaderComponent::~PatchLoaderComponent()
{
    if (programManager != nullptr)
        programManager->removeProgramListener(this);
}

void PatchLoaderComponent::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    if (has("font") && pluginEditor != nullptr)
        if (juce::Font* font = pluginEditor->lookupFont(textProp("font")))
            setFont(font->withHeight(static_cast<float>(doubleProp("font_size", 16))));
    const juce::String align = textProp("textAlign");
    setJustificationType(align == "left" ? juce::Justification::centredLeft
                                         : (align == "right" ? juce::Justification::centredRight : juce::Justification::centred));
    if (has("textColor"))
        setColour(juce::Label::textColourId, colourFromHex(textProp("textColor")));
    setBounds(boundsFromDescription());
    // The text is set as soon as the properties are applied.
    updateText();
}

void PatchLoaderComponent::updateText()
{
    juce::String text = "Select a Preset";
    if (programManager == nullptr)
    {
        setText(text, juce::dontSendNotification);
        return;
    }
    // The current program's name beats the unknown-program name, which beats the default text.
    if (programManager->getUnknownProgramName().isNotEmpty())
        text = programManager->getUnknownProgramName();
    const ProgramManagerBase::Program* current = programManager->getCurrentProgram();
    // Names of 31 or more characters keep 30 and get "...".
    if (current != nullptr)
        text = current->name.length() >= 31 ? current->name.substring(0, 30) + "..." : current->name;
    juce::Component* save = pluginEditor != nullptr ? pluginEditor->findChildWithIDRecursive("savebutton") : nullptr;
    // An edited program enables save and gets " *"; otherwise save is enabled only when the
    // program cannot be overwritten.
    if (programManager->isProgramEdited())
    {
        if (save != nullptr)
            save->setEnabled(true);
        text << " *";
    }
    else if (save != nullptr)
    {
        save->setEnabled(!programManager->currentProgramCanBeOverwritten());
    }
    setText(text, juce::dontSendNotification);
}

// ---- Update notice ------------------------------------------------------------------------------------------

JSCheckUpdateButton::JSCheckUpdateButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : juce::Button({}), JSControlBase(editor_, description_, parameter_)
{
    // The button never takes keyboard focus.
    setWantsKeyboardFocus(false);
}

void JSCheckUpdateButton::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    setBounds(boundsFromDescription());
    // No update is known: the button rests disabled.
    setEnabled(false);
}

void JSCheckUpdateButton::paintButton(juce::Graphics& g, bool, bool)
{
    // The icon is inset 3 pixels. The shaft runs from 25% to 72% of the height, and the arms reach
    // 18% of the width either side at 55%.
    const juce::Rectangle<float> area = getLocalBounds().toFloat().reduced(3.0f);
    g.setColour(juce::Colour(0xFF3A3A44));
    g.drawEllipse(area, 1.5f);
    juce::Path arrow;
    const float cx = area.getCentreX();
    arrow.startNewSubPath(cx, area.getY() + area.getHeight() * 0.25f);
    arrow.lineTo(cx, area.getY() + area.getHeight() * 0.72f);
    arrow.startNewSubPath(cx - area.getWidth() * 0.18f, area.getY() + area.getHeight() * 0.55f);
    arrow.lineTo(cx, area.getY() + area.getHeight() * 0.72f);
    arrow.lineTo(cx + area.getWidth() * 0.18f, area.getY() + area.getHeight() * 0.55f);
    // The 1.5-pixel stroke has rounded ends and curved joins.
    g.strokePath(arrow, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

JSUpdateOverlay::JSUpdateOverlay(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // The overlay lets every click through to the controls beneath it.
    setInterceptsMouseClicks(false, false);
}

void JSUpdateOverlay::applyProperties()
{
    // Only the bounds from the description are applied.
    setBounds(boundsFromDescription());
}

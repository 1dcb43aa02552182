/*
 * Implements the script-described buttons and one plain rounded button. Three kinds are built from
 * a JSControlBase description: an image button, a UI-state trigger and a rounded text button. The
 * fourth, a rounded-corner text button, is set up through its constructor arguments. Each
 * described kind follows the same cycle: applyProperties reads the description, looks images up
 * through the plugin editor, registers with the editor and sets bounds, and reLookupImages repeats
 * only the image lookup and repaints. Painting prefers a sprite sheet, then single images, and
 * finally text or the stock TextButton look.
 */
#include "JSButtons.h"

#include "PluginEditorBase.h"
#include "UINames.h"

// ---- Image button -----------------------------------------------------------------------------------------

JSImageButton::JSImageButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : juce::Button({}), JSControlBase(editor_, description_, parameter_)
{
    // A click does not take keyboard focus from other components.
    setWantsKeyboardFocus(false);
}

bool JSImageButton::propertiesSane()
{
    // Sane when the button is placed and either sized by the description or by its image, and
    // names at least one image source: a single image file or an "images" object.
    return hasPlacementProperties() && (boolProp("image_defines_control_size") || hasDimensionProperties())
           && (has("file_name_image") || has("images"));
}

void JSImageButton::lookUpImages()
{
    // All four pointers are cleared first, so a lookup that finds nothing leaves no pointer from
    // an earlier lookup; with no editor the button stays without images.
    image = pressed = hovered = sprite = nullptr;
    if (pluginEditor == nullptr)
        return;
    image = pluginEditor->lookupImage(textProp("file_name_image"));
    // Pressed and hovered fall back to the main image when they are not named, so paintButton
    // draws the main image for any state that has no image of its own.
    pressed = has("file_name_image_pressed") ? pluginEditor->lookupImage(textProp("file_name_image_pressed")) : image;
    hovered = has("file_name_image_hovered") ? pluginEditor->lookupImage(textProp("file_name_image_hovered")) : image;
    if (juce::DynamicObject* images = imagesObject())
    {
        sprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
        const juce::var n = images->getProperty("sprite_frames");
        // A missing or non-numeric "sprite_frames" gives 1, and a number below 1 is raised to 1 (0
        // or -3 both give 1), so frames - 1 is never negative later.
        spriteFrames = isNumber(n) ? juce::jmax(1, static_cast<int>(n)) : 1;
    }
}

void JSImageButton::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    if (has("text"))
        setButtonText(textProp("text"));
    // Images are looked up before the bounds are computed, because the image-defined size below
    // reads the main image.
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    juce::Rectangle<int> bounds = boundsFromDescription();
    // With "image_defines_control_size", the main image's logical size replaces the description's
    // width and height; if that image is missing, the description's bounds stay.
    if (boolProp("image_defines_control_size") && image != nullptr)
        bounds.setSize(logicalWidth(image), logicalHeight(image));
    setBounds(bounds);
}

void JSImageButton::reLookupImages()
{
    lookUpImages();
    repaint();
}

int JSImageButton::spriteFrameFor(bool highlighted, bool down, int frames)
{
    // Picks 2 when held down, 1 when hovered and 0 otherwise, then clamps to the frames available.
    // For example, down with 3 frames gives 2, down with 2 frames gives 1, and hovered with 1
    // frame gives 0. The outer jmax keeps the result at 0 when frames is 0 or less.
    return juce::jmax(0, juce::jmin(down ? 2 : (highlighted ? 1 : 0), frames - 1));
}

void JSImageButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // A sprite takes precedence over the single images.
    if (sprite != nullptr)
    {
        drawSpriteFrame(g, sprite, spriteFrameFor(highlighted, down, spriteFrames), spriteFrames, getLocalBounds().toFloat());
        return;
    }
    drawCentred(g, down ? pressed : (highlighted ? hovered : image), getLocalBounds());
}

// ---- State trigger button ---------------------------------------------------------------------------------

JSButtonStateTrigger::JSButtonStateTrigger(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    setWantsKeyboardFocus(false);
}

bool JSButtonStateTrigger::propertiesSane()
{
    // The "ui_state_trigger" object must carry both "group_name" and "states", besides placement
    // and dimensions.
    auto* trigger = prop("ui_state_trigger").getDynamicObject();
    return trigger != nullptr && trigger->hasProperty("group_name") && trigger->hasProperty("states") && hasPlacementProperties()
           && hasDimensionProperties();
}

void JSButtonStateTrigger::lookUpImages()
{
    // Unlike JSImageButton, pressed and hovered stay null unless they are named; paintButton then
    // falls back to the main image for each state.
    image = pressed = hovered = sprite = nullptr;
    if (pluginEditor == nullptr)
        return;
    if (has("file_name_image"))
        image = pluginEditor->lookupImage(textProp("file_name_image"));
    if (has("file_name_image_pressed"))
        pressed = pluginEditor->lookupImage(textProp("file_name_image_pressed"));
    if (has("file_name_image_hovered"))
        hovered = pluginEditor->lookupImage(textProp("file_name_image_hovered"));
    if (juce::DynamicObject* images = imagesObject())
    {
        sprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
        const juce::var n = images->getProperty("sprite_frames");
        spriteFrames = isNumber(n) ? juce::jmax(1, static_cast<int>(n)) : 1;
    }
}

void JSButtonStateTrigger::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    // The text is always set, so a description without "text" gives an empty caption.
    setButtonText(textProp("text"));
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    borderSize = intProp("border_size", 0);
    // A font is looked up only when there is an editor and a "font" entry; an unknown name falls
    // back to the default Font.
    juce::Font* named = pluginEditor != nullptr && has("font") ? pluginEditor->lookupFont(textProp("font")) : nullptr;
    font = named != nullptr ? *named : juce::Font();
    if (has("font_size"))
        font = font.withHeight(static_cast<float>(doubleProp("font_size", 14)));
    textColour = has("textColor") ? colourFromHex(textProp("textColor")) : juce::Colours::black;
    // The pressed text colour defaults to the normal one, which itself defaults to black.
    textColourPressed = has("textColorPressed") ? colourFromHex(textProp("textColorPressed")) : textColour;
    withoutBackground = boolProp("button_without_background");
    // Only "left" changes the alignment; any other value, or none, centres the text.
    justification = textProp("text_justification") == "left" ? juce::Justification::centredLeft : juce::Justification::centred;
    juce::Rectangle<int> bounds = boundsFromDescription();
    if (boolProp("image_defines_control_size") && image != nullptr)
        bounds.setSize(logicalWidth(image), logicalHeight(image));
    setBounds(bounds);
}

void JSButtonStateTrigger::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSButtonStateTrigger::clicked()
{
    // Switches the group to the first listed state with the flag true; nothing happens without an
    // editor, a group name or any state.
    if (pluginEditor != nullptr && triggerGroup.isNotEmpty() && !triggerStates.isEmpty())
        pluginEditor->getUIStateChangeCallback()(triggerGroup, triggerStates[0], true);
}

void JSButtonStateTrigger::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (sprite != nullptr)
    {
        drawSpriteFrame(g, sprite, JSImageButton::spriteFrameFor(highlighted, down, spriteFrames), spriteFrames, getLocalBounds().toFloat());
        return;
    }
    // Uses the pressed image while held down, the hovered image while hovered but not down, and
    // the main image otherwise. Each choice applies only when that image exists, and the main
    // image may be null.
    EnhancedImage* shown = down && pressed != nullptr ? pressed : (highlighted && !down && hovered != nullptr ? hovered : image);
    if (shown != nullptr)
    {
        drawCentred(g, shown, getLocalBounds());
        if (borderSize > 0)
            g.drawRect(getLocalBounds(), borderSize);
        g.setColour(textColour);
        g.setFont(font);
        g.drawFittedText(getButtonText(), getLocalBounds(), justification, 1);
        return;
    }
    // Without an image, "button_without_background" draws only the text, in the pressed colour
    // while down; otherwise the stock TextButton look is used.
    if (withoutBackground)
    {
        g.setColour(down ? textColourPressed : textColour);
        g.setFont(font);
        g.drawFittedText(getButtonText(), getLocalBounds(), justification, 1);
        return;
    }
    juce::TextButton::paintButton(g, highlighted, down);
}

// ---- Rounded text button ----------------------------------------------------------------------------------

JSRCTextButton::JSRCTextButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    setWantsKeyboardFocus(false);
}

void JSRCTextButton::lookUpImages()
{
    image = imagePressed = nullptr;
    // This button reads "filename" and "filename_pressed" from its images object; the pressed
    // image stays null when it is not named.
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr || pluginEditor == nullptr)
        return;
    image = pluginEditor->lookupImage(images->getProperty("filename").toString());
    imagePressed = images->hasProperty("filename_pressed") ? pluginEditor->lookupImage(images->getProperty("filename_pressed").toString()) : nullptr;
}

void JSRCTextButton::applyProperties()
{
    cornerSize = static_cast<float>(doubleProp("corner_size", 4.0));
    outline = intProp("outline_thickness", 0);
    setButtonText(textProp("text"));
    juce::Font* named = pluginEditor != nullptr && has("font") ? pluginEditor->lookupFont(textProp("font")) : nullptr;
    font = named != nullptr ? *named : juce::Font();
    if (has("font_size"))
        font = font.withHeight(static_cast<float>(doubleProp("font_size", 14)));
    if (boolProp("font_bold"))
        font = font.boldened();
    // Each colour key overrides its member only when present; missing keys keep the defaults
    // declared in the class.
    if (auto* colours = prop("colours").getDynamicObject())
    {
        auto colour = [&](const char* key, juce::Colour& target) {
            if (colours->hasProperty(key))
                target = colourFromHex(colours->getProperty(key).toString());
        };
        colour("button", button);
        colour("button_pressed", buttonPressed);
        colour("text", text);
        colour("text_pressed", textPressed);
        colour("outline", outlineColour);
        colour("outline_pressed", outlinePressed);
    }
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    setBounds(boundsFromDescription());
}

void JSRCTextButton::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSRCTextButton::paintButton(juce::Graphics& g, bool, bool down)
{
    const juce::Rectangle<float> area = getLocalBounds().toFloat();
    // The outline is stroked on a rectangle inset by half its thickness, so the stroke stays
    // inside the bounds. For example, an outline of 2 insets by 1 and covers the outer 2 pixels.
    // The fill is then inset by the full thickness to sit inside that stroke.
    if (outline >= 1)
    {
        g.setColour(down ? outlinePressed : outlineColour);
        g.drawRoundedRectangle(area.reduced(outline * 0.5f), cornerSize, static_cast<float>(outline));
    }
    g.setColour(down ? buttonPressed : button);
    g.fillRoundedRectangle(area.reduced(static_cast<float>(outline)), cornerSize);
    // An image replaces the caption entirely; the text is drawn only when no image applies.
    if (EnhancedImage* shown = down && imagePressed != nullptr ? imagePressed : image)
    {
        drawCentred(g, shown, getLocalBounds());
        return;
    }
    g.setColour(down ? textPressed : text);
    g.setFont(font);
    // The caption is kept 4 pixels from each side.
    g.drawFittedText(getButtonText(), getLocalBounds().reduced(4, 0), juce::Justification::centred, 1);
}

// ---- Rounded-corner text button ---------------------------------------------------------------------------

JSRoundedCornersTextButton::JSRoundedCornersTextButton(const juce::String& name, const juce::String& text, juce::Colour fill_,
                                                       juce::Colour fillPressed_, juce::Colour textColour_, float cornerSize_,
                                                       juce::Colour textPressed_, juce::Colour border_, juce::Colour borderPressed_,
                                                       int borderWidth_, bool verticalLayout)
    : juce::TextButton(name),
      fill(fill_),
      fillPressed(fillPressed_),
      textColour(textColour_),
      textPressed(textPressed_),
      border(border_),
      borderPressed(borderPressed_),
      cornerSize(cornerSize_),
      borderWidth(borderWidth_),
      vertical(verticalLayout)
{
    setButtonText(text);
}

void JSRoundedCornersTextButton::setImages(const juce::Image& normal, const juce::Image& pressed, bool doubleResolution)
{
    image = normal;
    imagePressed = pressed;
    // The images are stored by value; the repaint shows them at once.
    imageDoubleResolution = doubleResolution;
    repaint();
}

void JSRoundedCornersTextButton::paintButton(juce::Graphics& g, bool, bool down)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // A negative corner size makes a pill shape: for example, a height of 30 gives a radius of 15.
    const float corner = cornerSize < 0 ? h / 2.0f : cornerSize;
    const juce::Colour fillNow = down ? fillPressed : fill;
    // Taken together, these tests skip the fill only when both fill colours have an ARGB value of
    // exactly 0.
    if (!fill.isTransparent() || !fillPressed.isTransparent() || fill.getARGB() != 0 || fillPressed.getARGB() != 0)
    {
        g.setColour(fillNow);
        g.fillRoundedRectangle(0, 0, w, h, corner);
    }
    if (borderWidth > 0 && (border.getARGB() != 0 || borderPressed.getARGB() != 0))
    {
        const float bw = static_cast<float>(borderWidth);
        g.setColour(down ? borderPressed : border);
        // The border rectangle is inset by the border width, and a negative corner size uses half
        // the inner height. For example, with h 30 and bw 2 the rectangle starts at (2, 2), is 26
        // high and has a radius of 13.
        g.drawRoundedRectangle(bw, bw, w - 2 * bw, h - 2 * bw, cornerSize < 0 ? (h - 2 * bw) / 2.0f : cornerSize, bw);
    }
    float textX = 0;
    float iw = 0, ih = 0;
    const juce::Image& shown = down && imagePressed.isValid() ? imagePressed : image;
    float ix = 0, iy = 0;
    if (shown.isValid())
    {
        // A double-resolution image is drawn at half its pixel size, so a 40×40 image covers
        // 20×20.
        const float scale = imageDoubleResolution ? 0.5f : 1.0f;
        iw = shown.getWidth() * scale;
        ih = shown.getHeight() * scale;
        // In the horizontal layout, the image's left edge sits half the height in from the left
        // and the image is centred vertically. In the vertical layout, it is centred horizontally,
        // with its top at half the gap above a centred image: for example, h 80 and ih 20 give iy
        // (40 - 10) / 2 = 15.
        ix = vertical ? w / 2 - iw / 2 : h / 2;
        iy = vertical ? (h / 2 - ih / 2) / 2 : h / 2 - ih / 2;
        g.drawImage(shown, juce::Rectangle<float>(ix, iy, iw, ih));
        // With an image, the text starts 8 pixels right of it.
        textX = ix + iw + 8;
    }
    g.setColour(down ? textPressed : textColour);
    g.setFont(font);
    // In the vertical layout, the text goes in a 20-pixel row 5 pixels below the image. In the
    // horizontal layout, it is left-aligned from textX. With no image, it is centred in the whole
    // button.
    if (vertical && shown.isValid())
        g.drawFittedText(getButtonText(), 0, static_cast<int>(iy + ih + 5), getWidth(), 20, juce::Justification::centred, 1);
    else if (shown.isValid())
        g.drawFittedText(getButtonText(), static_cast<int>(textX), 0, getWidth() - static_cast<int>(textX), getHeight(),
                         juce::Justification::centredLeft, 1);
    else
        g.drawFittedText(getButtonText(), getLocalBounds(), juce::Justification::centred, 1);
}

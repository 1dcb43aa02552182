/*
 * Implements image-drawn on/off buttons that are built from a description object. The constructor
 * takes its starting state from the parameter and may attach a listener. applyProperties reads the
 * radio group, the initial value, the images and the size, and paintButton picks an image from the
 * toggle state and whether the button is pressed. JSRoduvazToggle draws one of four sprite frames.
 * JSAnimatedButton instead gathers a frame list or a multi-frame sprite, and a timer steps through
 * it while the button is on. Painting depends on lookUpImages having run from applyProperties, and
 * reLookupImages refreshes the image pointers and repaints.
 */
#include "JSToggle.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"

JSToggle::JSToggle(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // The button toggles on press rather than on release; mouseDown below decides whether a press
    // reaches the base class at all.
    setTriggeredOnMouseDown(true);
    setWantsKeyboardFocus(false);
    // Clicking flips the state itself; any attached listener then sees the change.
    setClickingTogglesState(true);
    // A parameter value of 0.5 or more starts the button on, and dontSendNotification keeps this
    // initial sync from notifying listeners.
    if (parameter != nullptr)
        setToggleState(parameter->getValue() >= 0.5f, juce::dontSendNotification);
    // With no_default_listener set, no JSToggleListener is attached, and the destructor then has
    // nothing to remove.
    if (!boolProp("no_default_listener"))
    {
        listener = std::make_unique<JSToggleListener>(*this);
        addListener(listener.get());
    }
}

JSToggle::~JSToggle()
{
    // Removes only a listener that the constructor added.
    if (listener != nullptr)
        removeListener(listener.get());
}

bool JSToggle::propertiesSane()
{
    // Placement is always required; the size may come from explicit dimensions or, with
    // image_defines_control_size, from the images.
    return hasPlacementProperties() && (boolProp("image_defines_control_size") || hasDimensionProperties());
}

void JSToggle::lookUpImages()
{
    // Every pointer is cleared first, so a removed image key or a missing images object leaves no
    // stale image from an earlier lookup.
    on = off = onPressed = offPressed = sprite = nullptr;
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr || pluginEditor == nullptr)
        return;
    // A missing key yields null without a lookup; lookupImage may still return null for a name it
    // doesn't know.
    auto image = [&](const char* key) -> EnhancedImage* {
        return images->hasProperty(key) ? pluginEditor->lookupImage(images->getProperty(key).toString()) : nullptr;
    };
    on = image("file_name_on");
    off = image("file_name_off");
    onPressed = image("file_name_on_pressed");
    offPressed = image("file_name_off_pressed");
    sprite = image("file_name_sprite");
}

void JSToggle::applyProperties()
{
    // The radio_group id goes straight to JUCE radio grouping, so toggles that share it switch
    // each other off.
    if (has("radio_group"))
        setRadioGroupId(intProp("radio_group"));
    // initial_value applies only when there is no parameter, because the constructor already
    // synced a bound button; only exactly 1 turns it on.
    if (has("initial_value") && parameter == nullptr)
        setToggleState(intProp("initial_value") == 1, juce::dontSendNotification);
    lookUpImages();
    // Only toggles that have an images object are registered as retina-enabled controls.
    if (imagesObject() != nullptr && pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    juce::Rectangle<int> bounds = boundsFromDescription();
    // The sprite holds two frames stacked vertically, so its height is halved: a 100x80 sprite
    // gives a 100x40 control. Otherwise the on image, or the off image when there is no on image,
    // sets the size; with no image the description's bounds stay.
    if (boolProp("image_defines_control_size"))
    {
        if (sprite != nullptr)
            bounds.setSize(logicalWidth(sprite), logicalHeight(sprite) / 2);
        else if (EnhancedImage* image = on != nullptr ? on : off)
            bounds.setSize(logicalWidth(image), logicalHeight(image));
    }
    setBounds(bounds);
}

void JSToggle::reLookupImages()
{
    lookUpImages();
    repaint();
}

// Parameter changes use the same 0.5 threshold as the constructor, without notification, and then
// the UI-state group is switched to match.
void JSToggle::update(float realValue)
{
    setToggleState(realValue >= 0.5f, juce::dontSendNotification);
    triggerUIStateChanges();
}

void JSToggle::setPersistedValue(const juce::var& value)
{
    // Only a bool persisted value is accepted; any other value leaves the state unchanged.
    if (value.isBool())
        setToggleState(static_cast<bool>(value), juce::dontSendNotification);
}

void JSToggle::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool state = getToggleState();
    // Separate on/off images take precedence over a sprite, and a missing image for the current
    // state is passed to drawCentred as null.
    if (on != nullptr || off != nullptr)
    {
        EnhancedImage* image = state ? on : off;
        // While the button is held, the pressed variant of the current state is drawn, falling
        // back to the plain image when none is given.
        if (down)
            image = state ? (onPressed != nullptr ? onPressed : on) : (offPressed != nullptr ? offPressed : off);
        drawCentred(g, image, getLocalBounds());
        return;
    }
    if (sprite != nullptr)
    {
        // Of the two frames, frame 0 shows on and frame 1 shows off.
        drawSpriteFrame(g, sprite, state ? 0 : 1, 2, getLocalBounds().toFloat());
        return;
    }
    // With no images at all, the default JUCE toggle look is drawn.
    juce::ToggleButton::paintButton(g, highlighted, down);
}

void JSToggle::mouseDown(const juce::MouseEvent& e)
{
    // The press is marked as swallowed until it is handed to the base class; mouseUp reads this
    // flag to skip the matching release.
    pressIgnored = true;
    // A popup-menu click opens the context menu instead of toggling.
    if (e.mods.isPopupMenu())
    {
        triggerContextMenu(e);
        return;
    }
    // An alt-click resets the parameter to its default instead of toggling.
    if (e.mods.isAltDown())
    {
        resetToParamDefaultValue();
        return;
    }
    pressIgnored = false;
    juce::ToggleButton::mouseDown(e);
}

void JSToggle::mouseUp(const juce::MouseEvent& e)
{
    // A release whose press was swallowed never reaches the base class, so the base never sees an
    // unmatched mouseUp; the flag is then cleared for the next press.
    if (!pressIgnored)
        juce::ToggleButton::mouseUp(e);
    pressIgnored = false;
}

// ---- Four-state toggle ---------------------------------------------------------------------------------

void JSRoduvazToggle::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // Without a sprite, the ordinary on/off images or the default drawing are used.
    if (sprite == nullptr)
    {
        JSToggle::paintButton(g, highlighted, down);
        return;
    }
    // frameFor maps the state and the press to one of four frames: off 0, on held 1, on 2, off
    // held 3.
    drawSpriteFrame(g, sprite, frameFor(getToggleState(), down), 4, getLocalBounds().toFloat());
}

// ---- Animated button -----------------------------------------------------------------------------------

JSAnimatedButton::JSAnimatedButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSToggle(editor_, description_, parameter_)
{
}

JSAnimatedButton::~JSAnimatedButton()
{
    // The timer is stopped before the members are destroyed, so no step can run on a
    // half-destroyed button.
    stopTimer();
}

bool JSAnimatedButton::propertiesSane()
{
    // Besides placement and size, a frame source is needed: a non-empty file_names array, an
    // images object, or an explicit num_animation_steps.
    const juce::Array<juce::var>* names = prop("file_names").getArray();
    return hasPlacementProperties() && (boolProp("image_defines_control_size") || hasDimensionProperties())
           && ((names != nullptr && !names->isEmpty()) || has("images") || has("num_animation_steps"));
}

void JSAnimatedButton::lookUpImages()
{
    // All frame state is reset, so a relookup rebuilds the frame list instead of appending to it.
    frameImages.clear();
    frameSprite = nullptr;
    spriteFrames = 0;
    if (pluginEditor == nullptr)
        return;
    // file_names entries come first, in array order; unknown names are still pushed as null, which
    // keeps the indices aligned.
    if (const juce::Array<juce::var>* names = prop("file_names").getArray())
        for (const juce::var& name : *names)
            frameImages.push_back(pluginEditor->lookupImage(name.toString()));
    if (juce::DynamicObject* images = imagesObject())
    {
        const juce::var n = images->getProperty("sprite_frames");
        // sprite_frames gives the frame count for both a sprite and numbered files; negative or
        // non-numeric values count as 0.
        const int count = isNumber(n) ? juce::jmax(0, static_cast<int>(n)) : 0;
        // A sprite wins over numbered files; paintButton prefers the sprite whenever it has
        // frames, even if file_names filled frameImages.
        if (images->hasProperty("file_name_sprite"))
        {
            frameSprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
            spriteFrames = count;
        }
        else if (images->hasProperty("file_name_initial"))
        {
            const juce::var d = images->getProperty("number_of_index_digits");
            // The digit count is clamped to 1..9 and defaults to 5. With file_name_initial "x", 3
            // digits and extension "png", frame 7 is looked up as "x007.png".
            const int digits = isNumber(d) ? juce::jlimit(1, 9, static_cast<int>(d)) : 5;
            for (int k = 0; k < count; ++k)
                frameImages.push_back(pluginEditor->lookupImage(images->getProperty("file_name_initial").toString()
                                                          + juce::String(k).paddedLeft('0', digits) + "."
                                                          + images->getProperty("file_extension").toString()));
        }
    }
}

void JSAnimatedButton::applyProperties()
{
    lookUpImages();
    // The delay is at least 1 ms and defaults to 20.
    delayMs = juce::jmax(1, intProp("animation_delay_ms", 20));
    // The frame count the images provide becomes the default step count; num_animation_steps may
    // override it and is clamped to at least 0.
    const int available = frameSprite != nullptr ? spriteFrames : static_cast<int>(frameImages.size());
    steps = juce::jmax(0, intProp("num_animation_steps", available));
    biDirectional = textProp("animate_type") == "bi_directional";
    loop = boolProp("loop", true);
    // Stop settings are read only when an images object exists; otherwise the earlier values
    // (initially 0 and empty) stay.
    if (juce::DynamicObject* images = imagesObject())
    {
        stopBehaviour = images->getProperty("stop_animation_behaviour").toString();
        auto number = [&](const char* key, int fallback) {
            const juce::var v = images->getProperty(key);
            return isNumber(v) ? static_cast<int>(v) : fallback;
        };
        stopIndex = number("stop_animation_image_index", 0);
        slowStopBegin = number("slowstop_animation_image_beginning", 0);
        slowStopEnd = number("slowstop_animation_image_end", 0);
        repeatFrom = number("repeat_from_index", 0);
    }
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    juce::Rectangle<int> bounds = boundsFromDescription();
    if (boolProp("image_defines_control_size"))
    {
        // Sprite frames are stacked vertically: 4 frames in a 60x240 sprite give a 60x60 control.
        if (frameSprite != nullptr && spriteFrames > 0)
            bounds.setSize(logicalWidth(frameSprite), logicalHeight(frameSprite) / spriteFrames);
        else if (!frameImages.empty() && frameImages.front() != nullptr)
            bounds.setSize(logicalWidth(frameImages.front()), logicalHeight(frameImages.front()));
    }
    setBounds(bounds);
    // wasOn records the starting state so that the first on-to-off change can be detected.
    wasOn = getToggleState();
    // With zero steps the timer never starts, and step would return at once anyway.
    if (steps > 0)
        startTimer(delayMs);
}

void JSAnimatedButton::turnedOff()
{
    // Turning off jumps the frame: "index" jumps to stop_animation_image_index and "slowstop" to
    // the start of the slow-stop run; any other value leaves the frame where it is.
    if (stopBehaviour == "index")
        index = stopIndex;
    else if (stopBehaviour == "slowstop")
        index = slowStopBegin;
}

void JSAnimatedButton::buttonStateChanged()
{
    // The base runs first; then the state is compared with wasOn so that only an on-to-off change
    // calls turnedOff.
    JSToggle::buttonStateChanged();
    const bool state = getToggleState();
    if (wasOn && !state)
        turnedOff();
    wasOn = state;
}

// The on-to-off check is done here with the same effect as in buttonStateChanged, then the button
// repaints; unlike JSToggle::update, no UI-state group is triggered.
void JSAnimatedButton::update(float realValue)
{
    setToggleState(realValue >= 0.5f, juce::dontSendNotification);
    if (!getToggleState() && wasOn)
        turnedOff();
    wasOn = getToggleState();
    repaint();
}

void JSAnimatedButton::step()
{
    if (steps <= 0)
        return;
    const bool state = getToggleState();
    // While on, the frames advance; while off, they run backwards only when the animation is
    // bi-directional.
    if (state || biDirectional)
    {
        index += state ? 1 : -1;
        // Past either end, looping wraps: below 0 goes to the last frame, and past the end goes to
        // repeat_from_index clamped into range (steps 10, repeatFrom 4: after frame 9 comes 4).
        // Without looping, the index holds at the nearest end.
        if (index < 0)
            index = loop ? steps - 1 : 0;
        else if (index >= steps)
            index = loop ? juce::jlimit(0, steps - 1, repeatFrom) : steps - 1;
    }
    else if (stopBehaviour == "slowstop")
    {
        // When off and not bi-directional, slowstop counts down one frame per tick and then stays
        // at the end: from 7 with end 3 it shows 6, 5, 4, 3, 3.
        index = index > slowStopEnd ? index - 1 : slowStopEnd;
    }
    repaint();
}

void JSAnimatedButton::paintButton(juce::Graphics& g, bool, bool)
{
    // Each sprite frame is drawn centred at its logical size, whatever the control bounds are.
    if (frameSprite != nullptr && spriteFrames > 0)
    {
        const int h = logicalHeight(frameSprite) / spriteFrames;
        const juce::Rectangle<int> area = getLocalBounds().withSizeKeepingCentre(logicalWidth(frameSprite), h);
        drawSpriteFrame(g, frameSprite, index, spriteFrames, area.toFloat());
        return;
    }
    // The index is clamped into the list, so when the steps outnumber the images the last image
    // repeats; a null entry is passed on to drawCentred.
    if (!frameImages.empty())
        drawCentred(g, frameImages[static_cast<size_t>(juce::jlimit(0, static_cast<int>(frameImages.size()) - 1, index))], getLocalBounds());
}

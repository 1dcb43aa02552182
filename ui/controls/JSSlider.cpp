/*
 * Implements a linear parameter slider drawn from a sprite strip, else from a handle image, else
 * by JUCE. The constructor sets the parameter range and the vertical defaults. applyProperties
 * then reads direction, track layout, snapping, inversion and images, and sizes the component.
 * Inversion is applied in matching places: currentFrame mirrors the value, and handleProportion
 * flips proportions in both mapping overrides, so the drag position and the drawn handle agree. A
 * press that opens the context menu or resets by Alt-click is marked ignored, so the drag and
 * release that follow skip the base slider.
 */
#include "JSSlider.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"

JSSlider::JSSlider(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    setLookAndFeel(&look);
    setSliderStyle(juce::Slider::LinearVertical);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // Stays off until applyProperties reads "mouse_wheel_enabled".
    setScrollWheelEnabled(false);
    applyParameterRange(*this, parameter, false);
    // Default from the parameter; an "inverted" property in the description replaces it later.
    inverted = parameter != nullptr && parameter->isInverted();
    if (!boolProp("no_default_listener"))
    {
        listener = std::make_unique<JSSliderListener>(*this);
        addListener(listener.get());
    }
}

JSSlider::~JSSlider()
{
    if (listener != nullptr)
        removeListener(listener.get());
    // Cleared before look, a member, is destroyed.
    setLookAndFeel(nullptr);
}

bool JSSlider::propertiesSane()
{
    return has("param_identifier") && hasPlacementProperties() && (hasDimensionProperties() || has("images"));
}

void JSSlider::lookUpImages()
{
    sprite = handle = nullptr;
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr || pluginEditor == nullptr)
        return;
    // When both are present, the sprite takes priority over the handle.
    if (images->hasProperty("file_name_sprite"))
    {
        sprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
        const juce::var n = images->getProperty("sprite_frames");
        // A missing, non-numeric or negative count gives 0, which turns off sprite drawing and
        // sprite sizing.
        frames = isNumber(n) ? juce::jmax(0, static_cast<int>(n)) : 0;
    }
    else if (images->hasProperty("file_name_handle"))
    {
        handle = pluginEditor->lookupImage(images->getProperty("file_name_handle").toString());
        const juce::var o = images->getProperty("handle_y_offset");
        handleOffset = isNumber(o) ? static_cast<int>(o) : 0;
    }
}

void JSSlider::applyProperties()
{
    setSliderStyle(textProp("direction", "vertical").equalsIgnoreCase("horizontal") ? juce::Slider::LinearHorizontal
                                                                                    : juce::Slider::LinearVertical);
    // -1 means unset; Look changes the track only for a size above 0 or an offset of 0 or more.
    sliderSize = intProp("slider_size", -1);
    sliderOffset = intProp("slider_offset", -1);
    altClickEnabled = boolProp("alt_click_enabled", true);
    if (has("val_snap_on_mouseUp") && isNumber(prop("val_snap_on_mouseUp")))
    {
        hasSnap = true;
        // Clamped to the range set in the constructor.
        snapValue = juce::jlimit(getMinimum(), getMaximum(), doubleProp("val_snap_on_mouseUp"));
    }
    if (has("inverted"))
        inverted = boolProp("inverted", inverted);
    setScrollWheelEnabled(boolProp("mouse_wheel_enabled", false));
    const int sensitivity = intProp("sensitivity", 0);
    if (sensitivity > 0)
        setMouseDragSensitivity(sensitivity);
    lookUpImages();
    if (imagesObject() != nullptr && pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    juce::Rectangle<int> bounds = boundsFromDescription();
    if (sprite != nullptr && frames > 0)
        bounds.setSize(logicalWidth(sprite), logicalHeight(sprite) / frames);
    setBounds(bounds);
    if (has("snaps_to_mouse_position"))
    {
        const bool snaps = boolProp("snaps_to_mouse_position");
        setSliderSnapsToMousePosition(snaps);
        if (!snaps)
            setMouseDragSensitivity(juce::jmax(1, getHeight()));
    }
}

void JSSlider::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSSlider::update(float realValue)
{
    // No notification, so a value coming from the parameter does not echo back through the
    // listener.
    setValue(realValue, juce::dontSendNotification);
    repaint();
}

int JSSlider::currentFrame() const
{
    const double v = getValue();
    // With inversion, the value is mirrored within the range before a frame is picked.
    return frameIndex(inverted ? mirrored(v, getMinimum(), getMaximum()) : v, getMinimum(), getMaximum(), frames);
}

int JSSlider::handleY() const
{
    // The handle follows this slider's own parameter value.
    double p = getMaximum() > getMinimum() ? (getValue() - getMinimum()) / (getMaximum() - getMinimum()) : 0.0;
    if (inverted)
        p = 1.0 - p;
    const int t = getHeight() - logicalHeight(handle);
    // t is the handle's travel, with the top at t for the minimum and at 0 for the maximum. Height
    // 200, handle 20 and p 0.25 give 180-45 = 135; an empty range puts the handle at the bottom.
    return t - static_cast<int>(t * p);
}

void JSSlider::paint(juce::Graphics& g)
{
    if (sprite != nullptr && frames > 0)
    {
        drawSpriteFrame(g, sprite, currentFrame(), frames, getLocalBounds().toFloat());
        return;
    }
    if (handle != nullptr)
    {
        const int hw = logicalWidth(handle);
        const int hh = logicalHeight(handle);
        // Centred horizontally using integer halves.
        g.drawImage(handle->image, juce::Rectangle<float>(static_cast<float>(getWidth() / 2 - hw / 2), static_cast<float>(handleY()),
                                                          static_cast<float>(hw), static_cast<float>(hh)));
        return;
    }
    juce::Slider::paint(g);
}

double JSSlider::handleProportion(double usual) const
{
    return inverted ? 1.0 - usual : usual;
}

double JSSlider::proportionOfLengthToValue(double proportion)
{
    double x = proportion;
    if (handle != nullptr && getHeight() > 0)
    {
        const double h = getHeight();
        const double H = handle->image.getHeight();
        // Rescales the mouse proportion for the handle's height and offset, clamped to 0 to 1.
        // With h 200, H 20 and offset 0, 0.5 becomes 0.5*219/200-20/400 = 0.4975.
        x = juce::jlimit(0.0, 1.0, x * (h + H - 1) / h - (H + 2 * handleOffset) / (2 * h));
    }
    return juce::Slider::proportionOfLengthToValue(handleProportion(x));
}

double JSSlider::valueToProportionOfLength(double value)
{
    const double q = handleProportion(juce::Slider::valueToProportionOfLength(value));
    if (handle != nullptr && getHeight() > 0)
    {
        const double h = getHeight();
        const double H = handle->image.getHeight();
        return h * (q + (2 * handleOffset + H) / (2 * h)) / (h + H - 1);
    }
    return q;
}

void JSSlider::mouseDown(const juce::MouseEvent& e)
{
    // Set first, so both early returns leave the next drag and release ignored.
    pressIgnored = true;
    if (e.mods.isPopupMenu())
    {
        triggerContextMenu(e);
        return;
    }
    if (e.mods.isAltDown() && altClickEnabled)
    {
        resetToParamDefaultValue();
        return;
    }
    pressIgnored = false;
    handleUserGrabsControl();
    juce::Slider::mouseDown(e);
}

void JSSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!pressIgnored)
        juce::Slider::mouseDrag(e);
}

void JSSlider::mouseUp(const juce::MouseEvent& e)
{
    // Snaps on every release, ignored ones included, with an asynchronous notification.
    if (hasSnap)
        setValue(snapValue, juce::sendNotificationAsync);
    if (!pressIgnored)
        juce::Slider::mouseUp(e);
    handleUserReleasesControl();
    // Reset here so the next press starts unmarked.
    pressIgnored = false;
}

void JSSlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (altClickEnabled && !e.mods.isPopupMenu())
        resetToParamDefaultValue();
}

JSSlider::Look::Look(JSSlider& owner_) : owner(owner_)
{
    // Sliders drawn without images take the panel's colours.
    setColour(juce::Slider::thumbColourId, juce::Colour(0xFFFF7A1A));
    setColour(juce::Slider::trackColourId, juce::Colour(0xFFFF7A1A).withAlpha(0.55f));
    setColour(juce::Slider::backgroundColourId, juce::Colour(0xFF2E2E38));
}

juce::Slider::SliderLayout JSSlider::Look::getSliderLayout(juce::Slider& slider)
{
    juce::Slider::SliderLayout layout = juce::LookAndFeel_V4::getSliderLayout(slider);
    // Only the track's position and length along the slider's axis change. A horizontal slider
    // with offset 10 and size 100 gets x 10 and width 100, with y and height kept.
    if (owner.sliderSize > 0 || owner.sliderOffset >= 0)
    {
        juce::Rectangle<int>& track = layout.sliderBounds;
        if (slider.isHorizontal())
        {
            if (owner.sliderOffset >= 0)
                track.setX(owner.sliderOffset);
            if (owner.sliderSize > 0)
                track.setWidth(owner.sliderSize);
        }
        else
        {
            if (owner.sliderOffset >= 0)
                track.setY(owner.sliderOffset);
            if (owner.sliderSize > 0)
                track.setHeight(owner.sliderSize);
        }
    }
    return layout;
}

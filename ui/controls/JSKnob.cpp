/*
 * A rotary slider draws its face from a sprite frame or from an image in a numbered sequence,
 * chosen by its value. Without frames it falls back to the slider's own paint. Inversion mirrors
 * both the drawn value and the drag mapping. paintFace eases lastDrawn towards the value, and with
 * a smoothing factor below 1 the UI tick keeps repainting until the drawn value catches up. A
 * press that opens the context menu or resets the value sets pressIgnored, which stops the slider
 * from seeing the drag and the release. Subclasses replace paintFace to draw text or a bar.
 */
#include "JSKnob.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"

#include <cmath>

JSKnob::JSKnob(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    setScrollWheelEnabled(false);
    applyParameterRange(*this, parameter, true);
    inverted = parameter != nullptr && parameter->isInverted();
    // Unless no_default_listener is set, a JSSliderListener is attached; the destructor removes it
    // again.
    if (!boolProp("no_default_listener"))
    {
        listener = std::make_unique<JSSliderListener>(*this);
        addListener(listener.get());
    }
}

JSKnob::~JSKnob()
{
    if (listener != nullptr)
        removeListener(listener.get());
}

bool JSKnob::propertiesSane()
{
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr)
        return JSControlBase::propertiesSane();
    // A knob with an images object needs a sprite or a complete sequence name, plus a frame count
    // from sprite_frames or a non-zero parameter interval.
    const bool hasSprite = images->hasProperty("file_name_sprite");
    const bool hasSequence = images->hasProperty("file_name_initial") && images->hasProperty("file_extension");
    if (!hasSprite && !hasSequence)
        return false;
    if (!images->hasProperty("sprite_frames") && parameterInterval(parameter, true) == 0)
        return false;
    return hasPlacementProperties();
}

void JSKnob::lookUpImages()
{
    sprite = nullptr;
    sequence.clear();
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr || pluginEditor == nullptr)
        return;
    const juce::var frameCount = images->getProperty("sprite_frames");
    frames = isNumber(frameCount) ? juce::jmax(0, static_cast<int>(frameCount)) : 0;
    // Without a usable sprite_frames the parameter's resolution gives the frame count, when it is
    // at least 2.
    if (frames == 0 && parameter != nullptr && parameter->getResolution() >= 2)
        frames = parameter->getResolution();
    if (images->hasProperty("file_name_sprite"))
    {
        sprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
        // A sprite stops the lookup here, so the sequence stays empty.
        return;
    }
    const juce::String initial = images->getProperty("file_name_initial").toString();
    const juce::String extension = images->getProperty("file_extension").toString();
    const juce::var digitsValue = images->getProperty("number_of_index_digits");
    const int digits = isNumber(digitsValue) ? juce::jlimit(1, 9, static_cast<int>(digitsValue)) : 5;
    for (int k = 0; k < frames; ++k)
        sequence.push_back(pluginEditor->lookupImage(initial + juce::String(k).paddedLeft('0', digits) + "." + extension));
}

void JSKnob::applyProperties()
{
    mouseEnabled = boolProp("mouse_action_enabled", true);
    setInterceptsMouseClicks(mouseEnabled, mouseEnabled);
    // The mouse wheel works only when mouse actions are enabled and mouse_wheel_enabled is set.
    setScrollWheelEnabled(mouseEnabled && boolProp("mouse_wheel_enabled", false));
    const int sensitivity = intProp("sensitivity", 0);
    if (sensitivity > 0)
        setMouseDragSensitivity(sensitivity);
    hitRadius = doubleProp("hit_radius", 0);
    if (juce::DynamicObject* images = imagesObject())
    {
        const juce::var factor = images->getProperty("sprite_smoothdraw_factor");
        smoothing = isNumber(factor) ? static_cast<float>(static_cast<double>(factor)) : 1.0f;
        // The factor is kept in (0, 1]: 1 or above, or not finite, turns easing off; 0 or below
        // becomes 0.01 so the face still moves.
        if (!std::isfinite(smoothing) || smoothing > 1.0f)
            smoothing = 1.0f;
        if (smoothing < 1.0f)
        {
            if (smoothing <= 0.0f)
                smoothing = 0.01f;
            // The tick is needed only for easing; it keeps repainting while the drawn value lags.
            registerTicking(this);
        }
        lookUpImages();
        if (pluginEditor != nullptr)
            pluginEditor->registerRetinaEnabledControl(this);
        int w = 0, h = 0;
        if (sprite != nullptr && frames > 0)
        {
            w = logicalWidth(sprite);
            h = logicalHeight(sprite) / frames;
        }
        else if (!sequence.empty() && sequence.front() != nullptr)
        {
            w = logicalWidth(sequence.front());
            h = logicalHeight(sequence.front());
        }
        // The size comes from the images; position comes from x and y; without any image the knob
        // is 0x0.
        setBounds(intProp("x"), intProp("y"), w, h);
    }
    else
    {
        setBounds(boundsFromDescription());
    }
}

void JSKnob::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSKnob::update(float realValue)
{
    // dontSendNotification keeps an update coming from the parameter from reaching the slider's
    // listeners.
    setValue(realValue, juce::dontSendNotification);
    repaint();
}

double JSKnob::drawnDomainValue() const
{
    const double v = getValue();
    return inverted ? mirrored(v, getMinimum(), getMaximum()) : v;
}

int JSKnob::currentFrame() const
{
    // Unlike paintFace, this uses the current value and leaves lastDrawn alone.
    return frameIndex(drawnDomainValue(), getMinimum(), getMaximum(), sprite != nullptr ? frames : static_cast<int>(sequence.size()));
}

void JSKnob::uiTimerCallback()
{
    if (lastDrawn != drawnDomainValue())
        repaint();
}

void JSKnob::paint(juce::Graphics& g)
{
    paintFace(g);
}

void JSKnob::paintFace(juce::Graphics& g)
{
    const int n = sprite != nullptr ? frames : static_cast<int>(sequence.size());
    if (n == 0)
    {
        juce::Slider::paint(g);
        return;
    }
    // The eased value moves towards the current one by the smoothing factor; within one frame step it
    // snaps. Distances are measured as parts of the range.
    const double minimum = getMinimum();
    const double maximum = getMaximum();
    const double range = std::abs(maximum - minimum) > 0 ? std::abs(maximum - minimum) : 1.0;
    const double oneFrame = 1.0 / n;
    const double c = drawnDomainValue();
    double d = c;
    // Example: range 0..1 with 10 frames, lastDrawn 0.2, value 0.8 and smoothing 0.5 give min(0.8,
    // 0.2 + 0.65*0.5) = 0.525; the 5% overshoot e lets it reach the value rather than only
    // approach it. jumping starts true, so the first paint shows the value directly.
    if (!jumping && std::abs(c - lastDrawn) / range >= oneFrame)
    {
        const double e = 0.05 * range;
        if (c > lastDrawn)
            d = std::min(c, lastDrawn + (c + e - lastDrawn) * smoothing);
        else
            d = std::max(c, lastDrawn + (c - e - lastDrawn) * smoothing);
    }
    lastDrawn = d;
    jumping = false;
    const int frame = frameIndex(d, minimum, maximum, n);
    if (sprite != nullptr)
        drawSpriteFrame(g, sprite, frame, frames, getLocalBounds().toFloat());
    else if (EnhancedImage* image = sequence[static_cast<size_t>(frame)])
        g.drawImage(image->image, getLocalBounds().toFloat());
}

bool JSKnob::hitTest(int x, int y)
{
    // A hit_radius of 0 keeps the slider's own hit test.
    if (hitRadius == 0)
        return juce::Slider::hitTest(x, y);
    const int c = getWidth() / 2;
    const int r = static_cast<int>(c - hitRadius);
    // The circle is centred at half the width on both axes, with radius half the width minus
    // hit_radius: a 64-wide knob with hit_radius 4 takes points less than 28 px from (32, 32).
    return (x - c) * (x - c) + (y - c) * (y - c) < r * r;
}

void JSKnob::mouseDown(const juce::MouseEvent& e)
{
    // This is set before the early returns, so an ignored press keeps the drag and release away
    // from the slider.
    pressIgnored = true;
    if (!mouseEnabled)
        return;
    if (e.mods.isPopupMenu())
    {
        triggerContextMenu(e);
        return;
    }
    if (e.mods.isAltDown())
    {
        resetToParamDefaultValue();
        return;
    }
    pressIgnored = false;
    // The grab is announced before the slider handles the press; mouseUp announces the release
    // even for ignored presses.
    handleUserGrabsControl();
    juce::Slider::mouseDown(e);
}

void JSKnob::mouseDrag(const juce::MouseEvent& e)
{
    if (!pressIgnored)
        juce::Slider::mouseDrag(e);
}

void JSKnob::mouseUp(const juce::MouseEvent& e)
{
    if (!pressIgnored)
        juce::Slider::mouseUp(e);
    handleUserReleasesControl();
    pressIgnored = false;
}

void JSKnob::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Many Linux window managers take Alt-drags for themselves: a double-click resets too.
    if (mouseEnabled && !e.mods.isPopupMenu())
        resetToParamDefaultValue();
}

double JSKnob::proportionOfLengthToValue(double proportion)
{
    // Both overrides flip the proportion, so they stay inverses of each other, and dragging runs
    // the other way when inverted.
    return juce::Slider::proportionOfLengthToValue(inverted ? 1.0 - proportion : proportion);
}

double JSKnob::valueToProportionOfLength(double value)
{
    const double p = juce::Slider::valueToProportionOfLength(value);
    return inverted ? 1.0 - p : p;
}

// ---- Value display and spring button --------------------------------------------------------------------

void JSDraggableValueDisplay::paintFace(juce::Graphics& g)
{
    juce::Font font;
    // The font is one unit shorter than the default height, and bold.
    font = juce::Font(font.getHeight() - 1.0f, juce::Font::bold);
    g.setFont(font);
    g.setColour(juce::Colour::fromRGB(84, 73, 73));
    g.drawText(juce::String(getValue()), getLocalBounds(), juce::Justification::centred, false);
}

JSPSButton::JSPSButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSKnob(editor_, description_, parameter_)
{
    // The same colour is used for the bar drawn below, so the slider's own thumb matches it.
    setColour(juce::Slider::thumbColourId, juce::Colour(0xFFFFCC00));
}

void JSPSButton::mouseUp(const juce::MouseEvent& e)
{
    JSKnob::mouseUp(e);
    // The spring back to 0 runs after the base release; listeners get the change asynchronously.
    setValue(0.0, juce::sendNotificationAsync);
}

void JSPSButton::paintFace(juce::Graphics& g)
{
    if (sprite != nullptr || !sequence.empty())
    {
        JSKnob::paintFace(g);
        return;
    }
    g.setColour(juce::Colour(0xFFFFCC00));
    g.drawRect(getLocalBounds(), 1);
    const double maximum = getMaximum();
    // The bar height is height * value / maximum: height 100, maximum 10 and value 5 give 50; a
    // maximum of 0 draws no bar, and the clamp keeps the bar inside the control.
    const int bar = maximum != 0 ? static_cast<int>(getHeight() / 100.0 * getValue() * (100.0 / maximum)) : 0;
    const int h = juce::jlimit(0, getHeight(), bar);
    g.fillRect(0, getHeight() - h, getWidth(), h);
}

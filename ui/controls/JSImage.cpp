/*
 * Three script controls draw images that the plugin editor looks up: a still image, a jukebox that
 * shows one image from a list or one frame of a sprite, and a meter that drives a jukebox from a
 * smoothed level. Each control reads its description in applyProperties, and reLookupImages
 * repeats only the lookup and then repaints. The jukebox's index chooses what paint draws, and -1
 * draws nothing. The meter gets update calls, or with auto_update it polls its engine parameter on
 * the UI tick. It can also drive a second jukebox, found by ID once the meter has a parent, that
 * marks the peak.
 */
#include "JSImage.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"
#include "QEParameter.h"

#include <cmath>

// ---- Image ------------------------------------------------------------------------------------------------

JSImage::JSImage(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
}

bool JSImage::propertiesSane()
{
    // Sane needs a placement, a size from the description or the image, and a file_name.
    return hasPlacementProperties() && (boolProp("image_defines_control_size") || hasDimensionProperties()) && has("file_name");
}

void JSImage::applyProperties()
{
    // The lookup may yield null, and paint then draws nothing.
    image = pluginEditor != nullptr ? pluginEditor->lookupImage(textProp("file_name")) : nullptr;
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    const bool intercepts = boolProp("intercepts_mouse_clicks", false);
    // The same flag covers clicks on the control and on its children.
    setInterceptsMouseClicks(intercepts, intercepts);
    // Example: a 200x100 image with scale 2 gives 100x50 bounds; jmax(1, …) stops a scale below
    // 0.5 from rounding to a zero divisor.
    juce::Rectangle<int> bounds = boundsFromDescription();
    // The pixel size of the plain image: the layout is the same at either display resolution.
    if (boolProp("image_defines_control_size") && image != nullptr)
        bounds.setSize(image->image.getWidth() / juce::jmax(1, juce::roundToInt(image->scale)),
                       image->image.getHeight() / juce::jmax(1, juce::roundToInt(image->scale)));
    setBounds(bounds);
}

void JSImage::reLookupImages()
{
    image = pluginEditor != nullptr ? pluginEditor->lookupImage(textProp("file_name")) : nullptr;
    repaint();
}

void JSImage::paint(juce::Graphics& g)
{
    if (image != nullptr)
    {
        // The image is stretched to the local bounds, which need not match its pixel size, so
        // high-quality resampling is used.
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(image->image, getLocalBounds().toFloat());
    }
}

// ---- Jukebox ----------------------------------------------------------------------------------------------

JSImageJukebox::JSImageJukebox(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // A jukebox never takes mouse clicks; it only displays.
    setInterceptsMouseClicks(false, false);
}

bool JSImageJukebox::propertiesSane()
{
    const juce::Array<juce::var>* names = prop("file_names").getArray();
    // Either a non-empty file_names array or an images object gives the jukebox something to show.
    return hasPlacementProperties() && (boolProp("image_defines_control_size") || hasDimensionProperties())
           && ((names != nullptr && !names->isEmpty()) || has("images"));
}

void JSImageJukebox::lookUpImages()
{
    // All three are reset first so nothing from an earlier lookup survives, including when there
    // is no editor.
    images.clear();
    sprite = nullptr;
    spriteFrames = 0;
    if (pluginEditor == nullptr)
        return;
    // Listed file names come first; a numbered sequence from the images object is appended after
    // them.
    if (const juce::Array<juce::var>* names = prop("file_names").getArray())
        for (const juce::var& name : *names)
            images.push_back(pluginEditor->lookupImage(name.toString()));
    if (juce::DynamicObject* set = imagesObject())
    {
        const juce::var n = set->getProperty("sprite_frames");
        // A missing, non-numeric or negative sprite_frames gives 0 frames.
        const int count = isNumber(n) ? juce::jmax(0, static_cast<int>(n)) : 0;
        if (set->hasProperty("file_name_sprite"))
        {
            // A sprite takes precedence over the listed images in getNumImages and paint, even
            // when file_names also loaded images.
            sprite = pluginEditor->lookupImage(set->getProperty("file_name_sprite").toString());
            spriteFrames = count;
        }
        else if (set->hasProperty("file_name_initial"))
        {
            const juce::var d = set->getProperty("number_of_index_digits");
            const int digits = isNumber(d) ? juce::jlimit(1, 9, static_cast<int>(d)) : 5;
            for (int k = 0; k < count; ++k)
                images.push_back(pluginEditor->lookupImage(set->getProperty("file_name_initial").toString() + juce::String(k).paddedLeft('0', digits)
                                                     + "." + set->getProperty("file_extension").toString()));
        }
    }
}

int JSImageJukebox::getNumImages() const
{
    // With a sprite the count is its frame count, not the size of images.
    return sprite != nullptr ? spriteFrames : static_cast<int>(images.size());
}

void JSImageJukebox::applyProperties()
{
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    // Example: with 4 images and active_image 7 the index is 3; with no images both bounds are -1,
    // so nothing is drawn.
    index = juce::jlimit(-1, juce::jmax(-1, getNumImages() - 1), intProp("active_image", 0));
    juce::Rectangle<int> bounds = boundsFromDescription();
    if (boolProp("image_defines_control_size"))
    {
        // The frames are stacked vertically: a sprite 64 wide and 640 high with 10 frames gives a
        // 64x64 control.
        if (sprite != nullptr && spriteFrames > 0)
            bounds.setSize(logicalWidth(sprite), logicalHeight(sprite) / spriteFrames);
        else if (!images.empty() && images.front() != nullptr)
            bounds.setSize(logicalWidth(images.front()), logicalHeight(images.front()));
    }
    setBounds(bounds);
}

void JSImageJukebox::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSImageJukebox::showImage(int newIndex)
{
    // Out-of-range indices are clamped, so the index stays within -1..n-1; repaint happens only on
    // a real change.
    newIndex = juce::jlimit(-1, getNumImages() - 1, newIndex);
    if (newIndex != index)
    {
        index = newIndex;
        repaint();
    }
}

void JSImageJukebox::update(float realValue)
{
    const int n = getNumImages();
    if (parameter == nullptr || n < 1)
        return;
    const float v = juce::jlimit(0.0f, 1.0f, parameter->calculateDSPValue(realValue));
    // The value is rounded to the nearest image: v 0.5 with 5 images gives 0.5*4+0.5 = 2.5, which
    // is image 2; inversion maps k to n-1-k.
    const int k = static_cast<int>(v * (n - 1) + 0.5f);
    showImage(parameter->isInverted() ? n - 1 - k : k);
}

void JSImageJukebox::paint(juce::Graphics& g)
{
    if (index < 0)
        return;
    // A sprite index is drawn as a frame; a listed image is drawn only if the index lies within
    // the vector and the entry is not null.
    if (sprite != nullptr)
        drawSpriteFrame(g, sprite, index, spriteFrames, getLocalBounds().toFloat());
    else if (index < static_cast<int>(images.size()) && images[static_cast<size_t>(index)] != nullptr)
        g.drawImage(images[static_cast<size_t>(index)]->image, getLocalBounds().toFloat());
}

// ---- Meter ------------------------------------------------------------------------------------------------

JSMeter::JSMeter(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSImageJukebox(editor_, description_, parameter_)
{
}

void JSMeter::applyProperties()
{
    JSImageJukebox::applyProperties();
    // Factors of 1 move the level straight to each new value; the speed limits default high enough
    // not to bind, and the holds default to none.
    rampUp = doubleProp("ramp_up_factor", 1);
    rampDown = doubleProp("ramp_down_factor", 1);
    maxUp = doubleProp("max_ramp_up_speed", 1e9);
    maxDown = doubleProp("max_ramp_down_speed", 1e9);
    holdMs = doubleProp("hold", 0);
    peakHoldMs = doubleProp("peak_hold", 0);
    const juce::var c = prop("channel");
    // A numeric channel is used as given (at least 0); otherwise "right" in any case selects 1 and
    // anything else selects 0.
    if (isNumber(c))
        channel = juce::jmax(0, static_cast<int>(c));
    else
        channel = c.toString().equalsIgnoreCase("right") ? 1 : 0;
    convertDb = boolProp("convertDb");
    // Only with auto_update does the meter poll its parameter on the UI tick.
    if (boolProp("auto_update"))
        registerTicking(this);
}

void JSMeter::afterAddHook()
{
    const juce::String id = textProp("peak_view_id");
    // The peak view is looked up here because the meter needs a parent to search; a sibling that
    // is not a jukebox yields null and turns peak display off.
    if (id.isNotEmpty() && getParentComponent() != nullptr)
        peakView = dynamic_cast<JSImageJukebox*>(getParentComponent()->findChildWithID(id));
}

void JSMeter::uiTimerCallback()
{
    // Only engine-backed parameters can be polled; any other parameter leaves the meter unchanged.
    auto* engineParameter = dynamic_cast<DSPParameterQE*>(parameter);
    if (engineParameter == nullptr || engineParameter->getEngineParameter() == nullptr)
        return;
    const float element = engineParameter->getEngineParameter()->getValueElement(channel);
    // kNoElement means the channel has no value yet, so the last level is kept.
    if (element == QuarnEngine::QEParameter::kNoElement)
        return;
    // The element is normalised; update() takes real units.
    update(parameter->getMinValue() + (parameter->getMaxValue() - parameter->getMinValue()) * element);
}

void JSMeter::update(float realValue)
{
    const int n = getNumImages();
    if (parameter == nullptr || n < 1)
        return;
    double v = juce::jlimit(0.0f, 1.0f, parameter->calculateDSPValue(realValue));
    if (parameter->isInverted())
        v = 1.0 - v;
    if (convertDb)
        v = (std::log(v + 0.001) + 6.0) / 6.0;
    // A NaN or infinite value from the parameter is treated as silence.
    if (!std::isfinite(v))
        v = 0;
    if (!started)
    {
        // The first value is taken as it is, so the meter does not ramp up from 0 on start.
        level = v;
        started = true;
    }
    else if (v >= level)
    {
        // Rising moves a share rampUp of the gap, but by at most maxUp: from 0.2 towards 0.8 with
        // rampUp 0.5 gives 0.5, and with maxUp 0.1 it gives 0.3.
        level = std::min(level + maxUp, level + (v - level) * rampUp);
        holdCounter = 0;
    }
    else if (holdCounter * 20 >= holdMs)
    {
        // Each call counts as 20 ms; with hold 100 the level stays for 5 calls, then falls by the
        // smaller of the ramped drop and maxDown; the counter is not reset while falling, so the
        // fall continues.
        level = std::max(level - maxDown, level + (v - level) * rampDown);
    }
    else
    {
        ++holdCounter;
    }
    level = juce::jlimit(0.0, 1.0, level);
    const int frame = juce::jlimit(0, n - 1, static_cast<int>(level * (n - 1) + 0.5));
    // This is compared before showImage moves the index.
    const bool rising = frame > index;
    showImage(frame);
    if (peakView == nullptr)
        return;
    // Any rise that reaches the stored peak frame sets a new peak (peakFrame starts at -1); the
    // peak view is hidden while the meter itself shows that frame.
    if (rising && frame >= peakFrame)
    {
        peakFrame = frame;
        peakCounter = 0;
        peakView->showImage(-1);
    }
    else if (peakFrame >= 0)
    {
        // Once the meter falls below it, the peak frame is shown for peak_hold at 20 ms per call,
        // then hidden and forgotten.
        if (peakCounter * 20 >= peakHoldMs)
        {
            peakView->showImage(-1);
            peakFrame = -1;
        }
        else
        {
            peakView->showImage(peakFrame);
            ++peakCounter;
        }
    }
}

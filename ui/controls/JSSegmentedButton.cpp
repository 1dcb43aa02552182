/*
 * Implements a one-of-N segmented button and a grid variant with three columns and two rows, both
 * driven by a parameter. update rounds the parameter value to a segment index. A release over a
 * segment stores that index and then lets juce::Button fire its click, and the default listener
 * reads the index through its lambda. Images and bounds are set only in applyProperties, or in
 * reLookupImages for images, and painting draws nothing while they are missing. The grid variant
 * replaces the image slicing with one sprite frame per cell and can add each cell's step name on
 * top.
 */
#include "JSSegmentedButton.h"

#include "PluginEditorBase.h"

#include "DSPParameter.h"

JSSegmentedButton::JSSegmentedButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : juce::Button({}), JSControlBase(editor_, description_, parameter_)
{
    setWantsKeyboardFocus(false);
    if (parameter != nullptr)
    {
        // A continuous parameter gets one segment. A stepped one with, for example, 3 steps gets
        // 3, and jmax keeps the count at least 1.
        segments = juce::jmax(1, parameter->getNumSteps() == DSPParameter::kContinuousSteps ? 1 : parameter->getNumSteps());
        // Rounds to the nearest segment: a UI value of 1.6 becomes state 2.
        state = static_cast<int>(parameter->currentUIValue() + 0.5f);
    }
    if (!boolProp("no_default_listener"))
    {
        // The lambda returns state at the moment it is called, so mouseUp must store the new
        // segment before the base class fires the click.
        listener = std::make_unique<JSSegmentedButtonListener>(*this, [this] { return static_cast<float>(state); });
        addListener(listener.get());
    }
}

JSSegmentedButton::~JSSegmentedButton()
{
    // Detached here because the listener object is destroyed with the members after this body
    // runs.
    if (listener != nullptr)
        removeListener(listener.get());
}

void JSSegmentedButton::lookUpImages()
{
    // Cleared first, so a missing "images" object or editor leaves both images null and
    // paintButton draws nothing.
    onImage = offImage = nullptr;
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr || pluginEditor == nullptr)
        return;
    onImage = pluginEditor->lookupImage(images->getProperty("on").toString());
    offImage = pluginEditor->lookupImage(images->getProperty("off").toString());
}

void JSSegmentedButton::applyProperties()
{
    // Overrides the count taken from the parameter, still held to at least 1.
    if (has("segments"))
        segments = juce::jmax(1, intProp("segments", segments));
    horizontal = boolProp("horizontal", true);
    invertedSegments = boolProp("inverted", false);
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    juce::Rectangle<int> bounds = boundsFromDescription();
    // Only the size is replaced; the position still comes from the description.
    if (boolProp("image_defines_control_size") && offImage != nullptr)
        bounds.setSize(logicalWidth(offImage), logicalHeight(offImage));
    setBounds(bounds);
}

void JSSegmentedButton::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSSegmentedButton::update(float realValue)
{
    // Not clamped: an out-of-range state makes paintButton draw nothing.
    state = static_cast<int>(realValue + 0.5f);
    repaint();
}

int JSSegmentedButton::segmentAt(juce::Point<int> p) const
{
    if (!getLocalBounds().contains(p) || segments < 1)
        return -1;
    // Proportional along the axis: width 300 with 3 segments and x = 150 gives 150*3/300 = 1. With
    // inversion the count runs from the far end, so 0 becomes segments-1.
    int segment = horizontal ? p.x * segments / juce::jmax(1, getWidth()) : p.y * segments / juce::jmax(1, getHeight());
    segment = juce::jlimit(0, segments - 1, segment);
    return invertedSegments ? segments - 1 - segment : segment;
}

void JSSegmentedButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (state < 0 || state >= segments || onImage == nullptr || offImage == nullptr)
        return;
    const int length = horizontal ? getWidth() : getHeight();
    // Integer division: length 100 with 3 segments gives s = 33, and the remainder falls into the
    // last off slice.
    const int s = length / segments;
    const int start = invertedSegments ? s * (segments - state - 1) : s * state;
    // Copies the matching proportional strip of the image. A 600-pixel-wide image on a 300-wide
    // control gives sx = 2, so a slice at 100 of size 100 reads image x from 200 to 400.
    auto part = [&](EnhancedImage* image, int from, int size) {
        if (size <= 0)
            return;
        const float sx = static_cast<float>(image->image.getWidth()) / juce::jmax(1, getWidth());
        const float sy = static_cast<float>(image->image.getHeight()) / juce::jmax(1, getHeight());
        if (horizontal)
            g.drawImage(image->image, from, 0, size, getHeight(), juce::roundToInt(from * sx), 0, juce::roundToInt(size * sx),
                        image->image.getHeight());
        else
            g.drawImage(image->image, 0, from, getWidth(), size, 0, juce::roundToInt(from * sy), image->image.getWidth(),
                        juce::roundToInt(size * sy));
    };
    // Three strips: off before the lit segment, on for it, and off after it. Empty strips are
    // skipped by the size check.
    part(offImage, 0, start);
    part(onImage, start, s);
    part(offImage, start + s, length - start - s);
}

void JSSegmentedButton::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        // No button press is started, so the matching mouseUp must ignore this release.
        triggerContextMenu(e);
        return;
    }
    juce::Button::mouseDown(e);
}

void JSSegmentedButton::mouseUp(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    const int segment = segmentAt(e.getPosition());
    if (segment < 0)
    {
        // Not a choice: the press ends without a click.
        setState(juce::Button::buttonNormal);
        return;
    }
    // Set before the base mouseUp so the click notification sees the new segment.
    state = segment;
    repaint();
    juce::Button::mouseUp(e);
}

// ---- Multi-segmented button ----------------------------------------------------------------------------

int JSMultiSegmentedButton::maximum() const
{
    // Without a parameter all six cells, 0 to 5, are usable.
    return parameter != nullptr ? static_cast<int>(parameter->getMaxValue()) : 5;
}

void JSMultiSegmentedButton::lookUpImages()
{
    frames = pluginEditor != nullptr ? pluginEditor->lookupImage(maximum() == 4 ? "Kit Selector.png" : "Mix Selector.png") : nullptr;
}

void JSMultiSegmentedButton::applyProperties()
{
    lookUpImages();
    // showsNames is true only when "font" names a font the editor finds; otherwise painting stops
    // after the frame.
    juce::Font* font = has("font") && pluginEditor != nullptr ? pluginEditor->lookupFont(textProp("font")) : nullptr;
    showsNames = font != nullptr;
    if (showsNames)
        nameFont = font->withHeight(static_cast<float>(doubleProp("font_size", 14))).withExtraKerningFactor(0.02f);
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    setBounds(boundsFromDescription());
}

void JSMultiSegmentedButton::update(float realValue)
{
    // Clamped only from above: 7.2 with maximum 5 gives 5.
    state = juce::jmin(maximum(), static_cast<int>(realValue + 0.5f));
    repaint();
}

int JSMultiSegmentedButton::segmentAt(juce::Point<int> p) const
{
    if (!getLocalBounds().contains(p))
        return -1;
    // Row is y*2/height, column is x*3/width, and cell = row*3+column. On a 300x100 control, (250,
    // 80) gives cell 5, which returns -1 when the maximum is 4.
    const int cell = (p.y * 2 / juce::jmax(1, getHeight())) * 3 + p.x * 3 / juce::jmax(1, getWidth());
    return cell <= maximum() ? cell : -1;
}

void JSMultiSegmentedButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (frames == nullptr)
        return;
    const int count = maximum() + 1;
    const int w = logicalWidth(frames);
    // Frames are stacked vertically, one per state: maximum 4 and a 500-high image give frames 100
    // high. Each frame is drawn at its logical size from the top-left.
    const int h = count > 0 ? logicalHeight(frames) / count : 0;
    if (h > 0)
        drawSpriteFrame(g, frames, state, count, juce::Rectangle<float>(0, 0, static_cast<float>(w), static_cast<float>(h)));
    if (!showsNames || parameter == nullptr)
        return;
    // The names sit in the upper part of each cell, above the artwork's "KIT n".
    const std::vector<juce::String>& names = parameter->getStepNames();
    const float cellWidth = static_cast<float>(getWidth()) / 3.0f, cellHeight = static_cast<float>(getHeight()) / 2.0f;
    g.setFont(nameFont);
    // Bounded by the cell count, the names available and the six grid cells.
    for (int cell = 0; cell < count && cell < static_cast<int>(names.size()) && cell < 6; ++cell)
    {
        const juce::Rectangle<float> r((cell % 3) * cellWidth, static_cast<float>(cell / 3) * cellHeight, cellWidth, cellHeight);
        g.setColour(cell == state ? juce::Colour(0xFF1A1208) : juce::Colour(0xFFE6E6EA));
        // The band starts 18% down the cell and is 42% of its height, inset 6 pixels each side.
        // Text may take two lines and is squeezed to 0.7 width before being cut.
        g.drawFittedText(names[static_cast<size_t>(cell)].toUpperCase(),
                         r.withTrimmedTop(cellHeight * 0.18f).withHeight(cellHeight * 0.42f).reduced(6.0f, 0.0f).toNearestInt(),
                         juce::Justification::centred, 2, 0.7f);
    }
}

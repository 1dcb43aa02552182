/*
 * Implements a parameter-bound combo box, its look-and-feel and previous/next stepping buttons.
 * JSComboBox takes its items from the parameter's step names and then from the script's "items".
 * It follows the parameter through update, shows its own popup asynchronously, and reports every
 * change to the editor's action listener through ActionRelay. JSComboBoxLaF draws the box, the
 * arrow and the popup items in a plain and a "simple" variant. JSNextPrevButton derives a step
 * from the parameter's range and resolution and computes the value a click sends, wrapping at the
 * ends; it relies on update to know the current value.
 */
#include "JSComboBox.h"

#include "PluginEditorBase.h"
#include "UIConfig.h"

#include "DSPParameter.h"
#include "PlatformPaths.h"

JSComboBox::JSComboBox(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_), alive(std::make_shared<JSComboBox*>(this))
{
    setWantsKeyboardFocus(false);
    if (parameter != nullptr)
    {
        // Item ids start at 1, because id 0 means "no selection" for a juce::ComboBox.
        int id = 1;
        for (const juce::String& name : parameter->getStepNames())
            addItem(name, id++);
        // The 0-based value becomes a 1-based id, with 0.5 added so truncation rounds. For
        // example, a value of 2.0 gives 3.5, then 3 (the third item), and 1.98 gives 3.48, then 3.
        setSelectedId(static_cast<int>(parameter->currentUIValue() + 1.5f), juce::dontSendNotification);
    }
    // The default listener is only created without "no_default_listener"; the action relay is
    // added in every case.
    if (!boolProp("no_default_listener"))
    {
        listener = std::make_unique<JSComboBoxListener>(*this);
        addListener(listener.get());
    }
    addListener(&actionRelay);
}

JSComboBox::~JSComboBox()
{
    *alive = nullptr;
    removeListener(&actionRelay);
    if (listener != nullptr)
        removeListener(listener.get());
}

void JSComboBox::applyProperties()
{
    if (const juce::Array<juce::var>* items = prop("items").getArray())
    {
        // Script items follow the step names with continuing ids. For example, after three step
        // names the first script item gets id 4.
        int id = getNumItems() + 1;
        for (const juce::var& item : *items)
            addItem(item.toString(), id++);
    }
    multiColumn = has("multi_column");
    setBounds(boundsFromDescription());
}

void JSComboBox::update(float realValue)
{
    setSelectedId(static_cast<int>(realValue + 1.5f), juce::dontSendNotification);
}

juce::PopupMenu JSComboBox::createPopupMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    for (int i = 0; i < getNumItems(); ++i)
        menu.addItem(getItemId(i), getItemText(i), isItemEnabled(getItemId(i)), getItemId(i) == getSelectedId());
    return menu;
}

void JSComboBox::showPopup()
{
    // Without a display, or with no primary display, the popup is not shown at all.
    if (!PlatformPaths::hasDisplay() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent(this)
                       .withMinimumWidth(getWidth())
                       .withStandardItemHeight(getHeight())
                       .withItemThatMustBeVisible(getSelectedId());
    // Without "multi_column", the menu is forced to a single column.
    if (!multiColumn)
        options = options.withMaximumNumColumns(1);
    std::weak_ptr<JSComboBox*> weak = alive;
    createPopupMenu().showMenuAsync(options, [weak](int chosen) {
        auto box = weak.lock();
        // The selection changes only if the box still exists and an item was chosen; 0 means the
        // menu was dismissed. The async notification reaches the listeners later.
        if (box != nullptr && *box != nullptr && chosen != 0)
            (*box)->setSelectedId(chosen, juce::sendNotificationAsync);
    });
}

void JSComboBox::mouseDown(const juce::MouseEvent& e)
{
    // A popup-menu click, such as a right-click, opens the control's context menu instead of the
    // list.
    if (e.mods.isPopupMenu())
    {
        triggerContextMenu(e);
        return;
    }
    juce::ComboBox::mouseDown(e);
}

void JSComboBox::ActionRelay::comboBoxChanged(juce::ComboBox*)
{
    // Every change is forwarded to the editor's action listener, with the owning box as the
    // source.
    if (owner.pluginEditor != nullptr)
        owner.pluginEditor->getActionListener().comboBoxChanged(&owner);
}

// ---- Look -------------------------------------------------------------------------------------------------

JSComboBoxLaF::JSComboBoxLaF(PluginEditorBase* editor_, bool simple_)
    : pluginEditor(editor_),
      simple(simple_),
      justification(simple_ ? juce::Justification::centredRight : juce::Justification::centred),
      boxColour(simple_ ? juce::Colour(0x00282831) : juce::Colour(0xFF282831)),
      arrow(!simple_)
{
    juce::Font* regular = pluginEditor != nullptr ? pluginEditor->lookupFont(juce::String(UIConfig::kFontFamily) + "-Regular.otf") : nullptr;
    // The regular family font at 16 points is used when the editor has it; otherwise a default
    // 16-point font.
    font = regular != nullptr ? regular->withHeight(16.0f) : juce::Font(16.0f);
    const juce::Colour text = simple ? juce::Colour(0xFF43413D) : juce::Colour(0xFFB4B4B7);
    setColour(juce::ComboBox::textColourId, text);
    // The box's fill and outline use one colour; in the simple style, its alpha is 0, so the box
    // is invisible.
    setColour(juce::ComboBox::backgroundColourId, boxColour);
    setColour(juce::ComboBox::outlineColourId, boxColour);
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFF282831));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFB4B4B7));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFFA1A0A5));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFF312E39));
}

juce::Label* JSComboBoxLaF::createComboBoxTextBox(juce::ComboBox& box)
{
    juce::Label* label = juce::LookAndFeel_V2::createComboBoxTextBox(box);
    label->setJustificationType(justification);
    return label;
}

void JSComboBoxLaF::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(0, 0, box.getWidth(), box.getHeight());
    // The right border leaves 26 pixels for the arrow, which is drawn from width - 23; without an
    // arrow, both sides get 10.
    label.setBorderSize(juce::BorderSize<int>(4, 10, 7, arrow ? 26 : 10));
    label.setFont(font);
    label.setJustificationType(justification);
}

void JSComboBoxLaF::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    // The box is inset by 1 pixel so that the 2-pixel outline stays inside the component.
    const juce::Rectangle<float> box(1.0f, 1.0f, static_cast<float>(width - 2), static_cast<float>(height - 2));
    g.setColour(boxColour);
    g.fillRoundedRectangle(box, 3.0f);
    g.drawRoundedRectangle(box, 3.0f, 2.0f);
    if (!arrow || pluginEditor == nullptr)
        return;
    if (EnhancedImage* image = pluginEditor->lookupImage("Icon Arrow Down.png"))
    {
        // The image's pixel size is divided by its scale to get its logical size. It is drawn 23
        // pixels from the right edge, centred vertically and moved 2 pixels down.
        const float w = image->image.getWidth() / image->scale;
        const float h = image->image.getHeight() / image->scale;
        g.drawImage(image->image, juce::Rectangle<float>(static_cast<float>(width - 23), (height - h) / 2.0f + 2.0f, w, h));
    }
}

void JSComboBoxLaF::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(juce::Colour(0xFF31313A));
}

void JSComboBoxLaF::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                      bool isHighlighted, bool isTicked, bool, const juce::String& text, const juce::String&,
                                      const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        g.setColour(juce::Colour(0xFF282831));
        // A separator is a 1-pixel line with 8 pixels left clear at each end.
        g.fillRect(area.withSizeKeepingCentre(area.getWidth() - 16, 1));
        return;
    }
    // The highlight is filled only for active items; inactive text is grey.
    if (isHighlighted && isActive)
    {
        g.setColour(juce::Colour(0xFFA1A0A5));
        g.fillRect(area);
    }
    g.setColour(isHighlighted && isActive ? juce::Colour(0xFF312E39) : (isActive ? juce::Colour(0xFFB4B4B7) : juce::Colour(0xFF666666)));
    if (isTicked)
    {
        // A ticked item gets a 6-pixel dot 8 pixels from the left, centred on the row, and its
        // text colour is replaced by the tick colours.
        g.setColour(isHighlighted ? juce::Colour(0xFF312E39) : juce::Colour(0xFFFF7A1A));
        g.fillEllipse(juce::Rectangle<float>(8, area.getHeight() / 2.0f - 3, 6, 6).translated(0, static_cast<float>(area.getY())));
        g.setColour(isHighlighted ? juce::Colour(0xFF312E39) : juce::Colour(0xFFE6E6EA));
    }
    g.setFont(font);
    // The text starts 24 pixels in, leaving room for the tick dot.
    g.drawFittedText(text, area.withTrimmedLeft(24).withTrimmedRight(8), juce::Justification::centredLeft, 1);
}

// ---- Previous and next -------------------------------------------------------------------------------------

JSNextPrevButton::JSNextPrevButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_, bool forward_)
    : JSControlBase(editor_, description_, parameter_), forward(forward_)
{
    setWantsKeyboardFocus(false);
    setButtonText(forward ? ">" : "<");
    if (parameter != nullptr)
    {
        minimum = parameter->getMinValue();
        maximum = parameter->getMaxValue();
        value = parameter->currentUIValue();
        const int r = parameter->getResolution();
        // A continuous parameter (or a single step) has no step of its own: a hundredth of the range.
        step = r >= 2 ? (maximum - minimum) / static_cast<float>(r - 1) : (maximum - minimum) / 100.0f;
        // This also catches a zero range and NaN, which fail the comparison and get a step of 1.
        if (!(step > 0))
            step = 1;
    }
    if (!boolProp("no_default_listener"))
    {
        // The default listener is given a function rather than a value, so it gets the next value
        // at the moment it calls.
        listener = std::make_unique<JSNextPrevButtonListener>(*this, [this] { return nextValue(); });
        addListener(listener.get());
    }
}

JSNextPrevButton::~JSNextPrevButton()
{
    if (listener != nullptr)
        removeListener(listener.get());
}

float JSNextPrevButton::nextValue() const
{
    if (forward)
    {
        const float next = value + step;
        // A next value beyond the maximum, by more than a thousandth of a step, wraps to the
        // minimum; within that tolerance it is clamped to the maximum. For example, with a range
        // of 0 to 10 and a step of 1, 10 wraps to 0 and 9.0005 gives 10. Going backward mirrors
        // this at the minimum.
        return next > maximum + step * 0.001f ? minimum : juce::jmin(next, maximum);
    }
    const float previous = value - step;
    return previous < minimum - step * 0.001f ? maximum : juce::jmax(previous, minimum);
}

bool JSNextPrevButton::propertiesSane()
{
    return hasPlacementProperties() && (boolProp("image_defines_control_size") || hasDimensionProperties());
}

void JSNextPrevButton::lookUpImages()
{
    image = pressedImage = sprite = nullptr;
    if (pluginEditor == nullptr)
        return;
    if (has("file_name_image"))
        image = pluginEditor->lookupImage(textProp("file_name_image"));
    if (has("file_name_image_pressed"))
        pressedImage = pluginEditor->lookupImage(textProp("file_name_image_pressed"));
    if (juce::DynamicObject* images = imagesObject())
    {
        sprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
        const juce::var n = images->getProperty("sprite_frames");
        spriteFrames = isNumber(n) ? juce::jmax(1, static_cast<int>(n)) : 1;
    }
}

void JSNextPrevButton::applyProperties()
{
    if (has("text"))
        setButtonText(textProp("text"));
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    juce::Rectangle<int> bounds = boundsFromDescription();
    if (boolProp("image_defines_control_size") && image != nullptr)
        bounds.setSize(logicalWidth(image), logicalHeight(image));
    setBounds(bounds);
}

void JSNextPrevButton::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSNextPrevButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (sprite != nullptr)
    {
        // The frame is 2 when down, 1 when hovered and 0 otherwise, capped at spriteFrames - 1.
        // Since lookUpImages keeps spriteFrames at 1 or more, the result is never negative.
        drawSpriteFrame(g, sprite, juce::jmin(down ? 2 : (highlighted ? 1 : 0), spriteFrames - 1), spriteFrames, getLocalBounds().toFloat());
        return;
    }
    // A single image replaces the text look, and the pressed image is used only if it exists.
    if (image != nullptr)
    {
        drawCentred(g, down && pressedImage != nullptr ? pressedImage : image, getLocalBounds());
        return;
    }
    juce::TextButton::paintButton(g, highlighted, down);
}

void JSNextPrevButton::mouseDown(const juce::MouseEvent& e)
{
    // A popup-menu click opens the context menu instead of pressing the button.
    if (e.mods.isPopupMenu())
    {
        triggerContextMenu(e);
        return;
    }
    juce::TextButton::mouseDown(e);
}

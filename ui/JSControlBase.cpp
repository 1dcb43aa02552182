/*
 * Implements the shared base of script-created controls and the mouse listener that runs their
 * named actions. A factory create function constructs the control and then calls setup(), which
 * caches the component pointer and applies the description only when it has placement, size and a
 * binding key. User interaction goes through handleUserGrabsControl and handleUserReleasesControl,
 * which bracket parameter changes in a single host change gesture tracked by gestureOpen.
 * callUpdate reports new values to the editor. The destructor closes an open gesture and undoes
 * the editor registrations. JSActionListener keeps raw pointers to registered controls and looks
 * each clicked control's action name up in its mouse-down or mouse-up table.
 */
#include "JSControlBase.h"

#include "PluginEditorBase.h"
#include "UINames.h"

#include "DSPParameter.h"
#include "PluginProcessorBase.h"

#include <cmath>

JSControlBase::JSControlBase(PluginEditorBase* editor_, juce::DynamicObject::Ptr description_, DSPParameter* parameter_)
    : pluginEditor(editor_), description(std::move(description_)), parameter(parameter_)
{
    // The trigger is read in the constructor, so it is known even when setup() later finds the
    // description not sane and skips applyProperties.
    if (auto* trigger = prop("ui_state_trigger").getDynamicObject())
        setupStateTriggers(juce::var(trigger));
}

JSControlBase::~JSControlBase()
{
    // Closes a gesture that is still open, for example when the control is destroyed during a
    // drag, so that every beginChangeGesture gets its endChangeGesture.
    if (gestureOpen && parameter != nullptr)
        parameter->endChangeGesture();
    if (pluginEditor != nullptr)
    {
        // Removes this control from the editor's action listener and control lists so that they
        // keep no pointer to it.
        pluginEditor->getActionListener().unregisterControl(this);
        pluginEditor->unregisterRetinaEnabledControl(this);
        if (ticking != nullptr)
            pluginEditor->unregisterAllwaysUpdateUIControl(ticking);
    }
    // Uses the cached self because the base destructor can no longer cast to the component. The
    // component's look-and-feel is cleared before the ownLookAndFeel member deletes the object.
    if (self != nullptr && ownLookAndFeel != nullptr)
        self->setLookAndFeel(nullptr);
}

void JSControlBase::registerTicking(ITimerCallback* ticker)
{
    // Kept so the destructor can unregister the same ticker.
    ticking = ticker;
    if (pluginEditor != nullptr)
        pluginEditor->registerAllwaysUpdateUIControl(ticker);
}

void JSControlBase::setup()
{
    // Cached here, after construction is complete, because asComponent's cast no longer works once
    // the base destructor runs.
    self = dynamic_cast<juce::Component*>(this);
    if (propertiesSane())
        applyProperties();
}

bool JSControlBase::propertiesSane()
{
    // Checks only that keys are present, not their values. It needs x, y, width, height and at
    // least one of the three binding keys. For example, {x:0, y:0, width:10, height:10} with no
    // binding key fails.
    return hasPlacementProperties() && hasDimensionProperties()
           && (has("param_identifier") || has("ui_state_trigger") || has("no_default_listener"));
}

bool JSControlBase::paramInfoEnabled()
{
    // Combines the editor-wide switch with the per-control opt-out "param_info_disabled".
    return pluginEditor != nullptr && pluginEditor->paramInfoEnabled() && !boolProp("param_info_disabled");
}

void JSControlBase::setupStateTriggers(const juce::var& trigger)
{
    // Clears both fields first, so a repeated call replaces the earlier trigger instead of adding
    // to it.
    triggerGroup.clear();
    triggerStates.clear();
    if (auto* object = trigger.getDynamicObject())
    {
        triggerGroup = object->getProperty("group_name").toString().trim();
        if (const juce::Array<juce::var>* states = object->getProperty("states").getArray())
            for (const juce::var& state : *states)
            {
                // State names are normalised by UINames::stateName, and any name that normalises
                // to empty is dropped.
                const juce::String name = UINames::stateName(state.toString());
                if (name.isNotEmpty())
                    triggerStates.add(name);
            }
    }
    // The trigger is active only with a non-empty group name and at least one state.
    stateTrigger = triggerGroup.isNotEmpty() && !triggerStates.isEmpty();
}

void JSControlBase::triggerStatesFor(bool on)
{
    if (!stateTrigger || pluginEditor == nullptr)
        return;
    juce::String state;
    // Off selects state 0. On selects state 1, or state 0 when there is only one state. With
    // states [a, b, c], off sends a, on sends b, and c is never sent.
    if (on && triggerStates.size() == 1)
        state = triggerStates[0];
    else
        state = triggerStates[juce::jmin(on ? 1 : 0, triggerStates.size() - 1)];
    pluginEditor->getUIStateChangeCallback()(triggerGroup, state, true);
}

void JSControlBase::addLookAndFeel(juce::LookAndFeel* lookAndFeel)
{
    // Takes ownership; reset deletes any look-and-feel the control held before.
    ownLookAndFeel.reset(lookAndFeel);
    if (auto* component = asComponent())
        component->setLookAndFeel(lookAndFeel);
}

// ---- Parameter ---------------------------------------------------------------------------------------------

int JSControlBase::getParamIndex() const
{
    return parameter != nullptr ? parameter->getParamIndexFromAllSources() : -1;
}

void JSControlBase::resetToParamDefaultValue()
{
    if (parameter == nullptr)
        return;
    // Opens a gesture only when none is already open from a drag, so a reset during a drag stays
    // inside that gesture instead of nesting a second one.
    const bool openedHere = !gestureOpen && parameter->isAutomatable();
    if (openedHere)
        parameter->beginChangeGesture();
    // Automatable parameters notify the host; others only store their value.
    if (parameter->isAutomatable())
        parameter->setOwnValueNotifyingHost(parameter->getDefaultValue());
    else
        parameter->setOwnValue(parameter->getDefaultValue());
    if (openedHere)
        parameter->endChangeGesture();
}

void JSControlBase::handleUserGrabsControl()
{
    // Without a parameter, an editor or automation there is neither a gesture nor an info label.
    if (parameter == nullptr || pluginEditor == nullptr || !parameter->isAutomatable())
        return;
    // Grabbing the control again before release does not begin a second gesture.
    if (!gestureOpen)
    {
        gestureOpen = true;
        parameter->beginChangeGesture();
    }
    if (paramInfoEnabled())
        pluginEditor->showParamInfoLabel(asComponent(), parameter,
                                   {intProp("param_info_label_offset_x"), intProp("param_info_label_offset_y")});
}

void JSControlBase::handleUserReleasesControl()
{
    // The gesture is closed only if one was opened, but the info label is hidden in every case.
    if (gestureOpen && parameter != nullptr)
    {
        gestureOpen = false;
        parameter->endChangeGesture();
    }
    if (pluginEditor != nullptr)
        pluginEditor->hideParamInfoLabel();
}

bool JSControlBase::triggerContextMenu(const juce::MouseEvent& event)
{
    // Only clicks that JUCE counts as popup-menu clicks ask the editor for a menu.
    if (!event.mods.isPopupMenu() || pluginEditor == nullptr)
        return false;
    return pluginEditor->showContextMenu(this);
}

void JSControlBase::callUpdate(float realValue)
{
    // The value is sent to the editor's callback together with the parameter index.
    // triggerUIStateChanges runs even when the control has no parameter.
    if (parameter != nullptr && pluginEditor != nullptr)
        pluginEditor->getValueUpdateCallback()(getParamIndex(), realValue);
    triggerUIStateChanges();
}

void JSControlBase::showCcAssignmentLabel()
{
    juce::Component* component = asComponent();
    // The label is placed in the parent's coordinates as a sibling of the control, so it needs a
    // parent.
    if (parameter == nullptr || !parameter->isAutomatable() || component == nullptr || component->getParentComponent() == nullptr)
        return;
    // The label is created once and reused. The control owns it, but it is shown inside the
    // parent.
    if (ccLabel == nullptr)
    {
        ccLabel = std::make_unique<juce::Label>();
        ccLabel->setFont(juce::Font(11.0f, juce::Font::bold));
        ccLabel->setBorderSize(juce::BorderSize<int>(1));
        ccLabel->setJustificationType(juce::Justification::centred);
        ccLabel->setInterceptsMouseClicks(false, false);
        component->getParentComponent()->addAndMakeVisible(*ccLabel);
    }
    const juce::Rectangle<int> b = component->getBounds();
    // Places a 20x14 label at the control's bottom-left corner, moved by the offsets and nudged
    // right by 1 px on controls wider than 21. For bounds (100, 50, 40, 30) and zero offsets it
    // lands at (101, 66).
    const int x = b.getX() + intProp("param_info_label_offset_x") + (b.getWidth() > 21 ? 1 : 0);
    const int y = b.getY() + intProp("param_info_label_offset_y") + juce::jmax(0, b.getHeight() - 14);
    ccLabel->setBounds(x, y, 20, 14);
    updateCcAssignment();
}

void JSControlBase::updateCcAssignment()
{
    if (ccLabel == nullptr || pluginEditor == nullptr)
        return;
    const int cc = pluginEditor->getProcessorBase()->getMidiLearnManager().getAssignedCC(getParamIndex());
    // A negative CC, meaning no assignment, shows "-".
    ccLabel->setText(cc >= 0 ? juce::String(cc) : juce::String("-"), juce::dontSendNotification);
}

// ---- Description -------------------------------------------------------------------------------------------

int JSControlBase::intProp(const char* key, int fallback) const
{
    const juce::var v = prop(key);
    // Text such as "12", bools and missing keys all give the fallback.
    return isNumber(v) ? static_cast<int>(v) : fallback;
}

double JSControlBase::doubleProp(const char* key, double fallback) const
{
    const juce::var v = prop(key);
    // NaN and infinite values also give the fallback.
    return isNumber(v) && std::isfinite(static_cast<double>(v)) ? static_cast<double>(v) : fallback;
}

bool JSControlBase::boolProp(const char* key, bool fallback) const
{
    const juce::var v = prop(key);
    // Accepts bools and numbers, where any nonzero number is true. A text such as "true" gives the
    // fallback.
    if (v.isBool())
        return static_cast<bool>(v);
    if (isNumber(v))
        return static_cast<double>(v) != 0;
    return fallback;
}

juce::String JSControlBase::textProp(const char* key, const juce::String& fallback) const
{
    const juce::var v = prop(key);
    // Only missing or undefined values give the fallback; numbers and empty texts are converted to
    // text.
    return v.isVoid() || v.isUndefined() ? fallback : v.toString();
}

juce::Rectangle<int> JSControlBase::boundsFromDescription() const
{
    // Each missing key becomes 0.
    return {intProp("x"), intProp("y"), intProp("width"), intProp("height")};
}

// ---- Helpers -----------------------------------------------------------------------------------------------

juce::Colour JSControlBase::colourFromHex(const juce::String& hex)
{
    // Strips surrounding whitespace, then every leading '#'.
    const juce::String text = hex.trim().trimCharactersAtStart("#");
    if (!text.containsOnly("0123456789abcdefABCDEF"))
        return juce::Colours::transparentBlack;
    // Six digits get alpha FF: "#336699" becomes 0xFF336699. Eight digits are read as ARGB, so
    // "80FF0000" is half-transparent red.
    if (text.length() == 6)
        return juce::Colour(static_cast<juce::uint32>(0xFF000000u | static_cast<juce::uint32>(text.getHexValue32())));
    if (text.length() == 8)
        return juce::Colour(static_cast<juce::uint32>(text.getHexValue32()));
    return juce::Colours::transparentBlack;
}

void JSControlBase::setHexColour(int colourId, const juce::String& hex)
{
    if (auto* component = asComponent())
        component->setColour(colourId, colourFromHex(hex));
}

int JSControlBase::frameIndex(double value, double minimum, double maximum, int n)
{
    // Returns 0 for n <= 1, an empty range or a non-finite value.
    if (n <= 1 || !(maximum != minimum) || !std::isfinite(value))
        return 0;
    // With n = 5 and range 0..1, a value of 0.625 gives position 2.5, which rounds to frame 2, and
    // 0.875 gives 3.5, which rounds to frame 4. nearbyint rounds ties to even under the default
    // rounding mode.
    const double position = (n - 1) * (value - minimum) / (maximum - minimum);
    // Catches NaN or infinity that comes from NaN bounds or overflow.
    if (!std::isfinite(position))
        return 0;
    const double frame = std::nearbyint(juce::jlimit(0.0, static_cast<double>(n - 1), position));
    return juce::jlimit(0, n - 1, static_cast<int>(frame));
}

double JSControlBase::parameterInterval(const DSPParameter* p, bool knobRule)
{
    if (p == nullptr)
        return 0;
    const int r = p->getResolution();
    // For range 0..10 with resolution 11 the step is 1; a resolution of 1 or 200000 gives 0.
    if (r < 2 || r > 199999 || (knobRule && p->getName().containsIgnoreCase("reserved")))
        return 0;
    return (static_cast<double>(p->getMaxValue()) - p->getMinValue()) / (r - 1);
}

void JSControlBase::applyParameterRange(juce::Slider& slider, const DSPParameter* p, bool knobRule)
{
    if (p == nullptr || !(p->getMaxValue() > p->getMinValue()))
        return;
    slider.setRange(p->getMinValue(), p->getMaxValue(), parameterInterval(p, knobRule));
    // dontSendNotification keeps the initial value from being reported as a user change.
    slider.setValue(p->currentUIValue(), juce::dontSendNotification);
}

int JSControlBase::logicalWidth(const EnhancedImage* image)
{
    // A scale below 1 counts as 1. A 200 px image with scale 2 is 100 logical pixels.
    return image != nullptr ? juce::roundToInt(image->image.getWidth() / juce::jmax(1.0f, image->scale)) : 0;
}

int JSControlBase::logicalHeight(const EnhancedImage* image)
{
    return image != nullptr ? juce::roundToInt(image->image.getHeight() / juce::jmax(1.0f, image->scale)) : 0;
}

void JSControlBase::drawSpriteFrame(juce::Graphics& g, const EnhancedImage* sprite, int frame, int frames, juce::Rectangle<float> area)
{
    if (sprite == nullptr || !sprite->image.isValid() || frames < 1)
        return;
    // Integer division drops leftover rows: a 300 px sprite with 4 frames has 75 px frames, and a
    // sprite with more frames than pixel rows draws nothing.
    const int frameHeight = sprite->image.getHeight() / frames;
    if (frameHeight < 1)
        return;
    // Out-of-range frame numbers show the first or last frame.
    frame = juce::jlimit(0, frames - 1, frame);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(sprite->image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, frame * frameHeight,
                sprite->image.getWidth(), frameHeight);
}

void JSControlBase::drawCentred(juce::Graphics& g, const EnhancedImage* image, juce::Rectangle<int> area)
{
    if (image == nullptr || !image->image.isValid())
        return;
    const int w = logicalWidth(image);
    const int h = logicalHeight(image);
    const juce::Rectangle<int> target = area.withSizeKeepingCentre(w, h);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image->image, target.toFloat());
}

// ---- Actions -----------------------------------------------------------------------------------------------

void JSActionListener::addAction(const juce::String& name, Action function, bool onMouseDown)
{
    (onMouseDown ? downActions : upActions)[name] = std::move(function);
}

bool JSActionListener::hasAction(const juce::String& name, bool onMouseDown) const
{
    // The same name may exist in both tables with different actions.
    const auto& table = onMouseDown ? downActions : upActions;
    return table.find(name) != table.end();
}

void JSActionListener::registerControl(JSControlBase* control)
{
    // Null and repeated registrations are ignored, so each mouse event is handled once per
    // control.
    if (control == nullptr || std::find(controls.begin(), controls.end(), control) != controls.end())
        return;
    controls.push_back(control);
    // With false, only events on the component itself arrive, not those on its children.
    if (juce::Component* component = control->asComponent())
        component->addMouseListener(this, false);
}

void JSActionListener::unregisterControl(JSControlBase* control)
{
    auto it = std::find(controls.begin(), controls.end(), control);
    if (it == controls.end())
        return;
    controls.erase(it);
    if (juce::Component* component = control->asComponent())
        component->removeMouseListener(this);
}

void JSActionListener::clearControls()
{
    // Iterates over a copy because unregisterControl erases from controls.
    const std::vector<JSControlBase*> all = controls;
    for (JSControlBase* control : all)
        unregisterControl(control);
}

JSControlBase* JSActionListener::controlOf(juce::Component* component) const
{
    // Linear search by the exact component that received the event.
    for (JSControlBase* control : controls)
        if (control->asComponent() == component)
            return control;
    return nullptr;
}

bool JSActionListener::inside(const juce::MouseEvent& event)
{
    const juce::Point<int> p = event.getPosition();
    // The first row and column do not count. For a width of 50, x from 1 to 49 counts, while 0 and
    // 50 do not.
    return p.x >= 1 && p.x < event.eventComponent->getWidth() && p.y >= 1 && p.y < event.eventComponent->getHeight();
}

void JSActionListener::run(const juce::String& name, JSControlBase* control, bool onMouseDown)
{
    const auto& table = onMouseDown ? downActions : upActions;
    auto it = table.find(name);
    // An unknown name or an empty function does nothing.
    if (it != table.end() && it->second)
        it->second(control, control != nullptr ? control->getAction() : nullptr);
}

void JSActionListener::comboBoxChanged(JSControlBase* control)
{
    if (control == nullptr || control->getAction() == nullptr)
        return;
    const juce::String name = control->getAction()->getProperty("name").toString();
    // A combo box has no separate press and release, so both tables run in order.
    run(name, control, true);
    run(name, control, false);
}

void JSActionListener::mouseDown(const juce::MouseEvent& event)
{
    JSControlBase* control = controlOf(event.eventComponent);
    // Popup-menu clicks are left to the context menu.
    if (control == nullptr || control->getAction() == nullptr || event.mods.isPopupMenu() || !inside(event))
        return;
    run(control->getAction()->getProperty("name").toString(), control, true);
}

void JSActionListener::mouseUp(const juce::MouseEvent& event)
{
    JSControlBase* control = controlOf(event.eventComponent);
    if (control == nullptr || control->getAction() == nullptr || event.mods.isPopupMenu() || !inside(event))
        return;
    run(control->getAction()->getProperty("name").toString(), control, false);
}

/*
 * Implements the update notification button and the overlay panel that drops from it. Once added
 * to the editor, the overlay finds the button by its component id, places itself beside it and
 * starts a check. The answer is posted back to the message thread and stored, then broadcast
 * through the overlay's own Updater. The overlay is that updater's listener: it sets the button's
 * state and switches its UI-state group to VISIBLE or HIDDEN. Showing or hiding the overlay sets
 * the button's state again, and both panel buttons close the overlay through the same UI-state
 * group.
 */
#include "UpdateNotice.h"

#include "OpenURLMouseListener.h"
#include "PluginEditorBase.h"
#include "UIConfig.h"

namespace
{
const juce::Colour kLight(0xFFB4B4B7);
const juce::Colour kPanel(0xFF31313A);
const juce::Colour kOutline(0xA3B4B4B7);
const juce::Colour kShade(0xCC000000);

// Falls back to a default-constructed font when there is no editor or the editor has no font of
// that name; the height is applied either way.
juce::Font fontOf(PluginEditorBase* editor, const char* name, float height)
{
    juce::Font* font = editor != nullptr ? editor->lookupFont(name) : nullptr;
    return (font != nullptr ? *font : juce::Font()).withHeight(height);
}

// The panel with its pointer up to the notification button.
juce::Path panelShape(float w, float h, float inset)
{
    // The rectangle starts 10 px down, leaving the top strip for the pointer. inset shrinks both
    // shapes, so with inset 3 the inner panel leaves a 3 px rim of the outer fill. For w = 322 the
    // pointer's tip sits at x = 292, y = 2 * inset.
    juce::Path p;
    p.addRoundedRectangle(inset, 10.0f + inset, w - 2 * inset, h - 10.0f - 2 * inset, 4.0f);
    p.addTriangle(w - 43.0f + inset, 10.0f + inset, w - 23.0f - inset, 10.0f + inset, w - 30.0f, inset * 2.0f);
    return p;
}
} // namespace

// ---- Notification button ------------------------------------------------------------------------------------

JSCheckUpdateButton::JSCheckUpdateButton(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : juce::Button({}), JSControlBase(editor_, description_, parameter_)
{
    // Disabled from the start, matching state 2; setUpdateButtonState enables it once an update is
    // known.
    setWantsKeyboardFocus(false);
    setEnabled(false);
}

void JSCheckUpdateButton::lookUpImages()
{
    // Every pointer is cleared first, so a re-lookup after the artwork changes drops images that
    // are no longer named instead of keeping old ones.
    active = activePressed = disabled = sprite = nullptr;
    juce::DynamicObject* images = imagesObject();
    if (images == nullptr || pluginEditor == nullptr)
        return;
    active = pluginEditor->lookupImage(images->getProperty("file_name_active").toString());
    activePressed = pluginEditor->lookupImage(images->getProperty("file_name_active_pressed").toString());
    disabled = pluginEditor->lookupImage(images->getProperty("file_name_disable").toString());
    sprite = pluginEditor->lookupImage(images->getProperty("file_name_sprite").toString());
    const juce::var n = images->getProperty("sprite_frames");
    // A missing or non-numeric frame count, or one below 1, becomes 1, so the frame clamp in
    // paintButton never goes below frame 0.
    spriteFrames = isNumber(n) ? juce::jmax(1, static_cast<int>(n)) : 1;
}

void JSCheckUpdateButton::applyProperties()
{
    if (has("identifier"))
        setComponentID(textProp("identifier"));
    lookUpImages();
    if (pluginEditor != nullptr)
        pluginEditor->registerRetinaEnabledControl(this);
    setBounds(boundsFromDescription());
    // Starts disabled (state 2) until the overlay learns of an update.
    setUpdateButtonState(2);
}

void JSCheckUpdateButton::reLookupImages()
{
    lookUpImages();
    repaint();
}

void JSCheckUpdateButton::setUpdateButtonState(int newState)
{
    // Out-of-range values are clamped, e.g. 5 becomes 2 and -1 becomes 0; only states 0 and 1
    // leave the button clickable.
    state = juce::jlimit(0, 2, newState);
    setEnabled(state != 2);
    repaint();
}

void JSCheckUpdateButton::clicked()
{
    // Sends the first state of the control's trigger group to the editor's UI-state callback;
    // nothing happens while no update is known or no trigger is configured.
    if (pluginEditor != nullptr && state != 2 && triggerGroup.isNotEmpty() && !triggerStates.isEmpty())
        pluginEditor->getUIStateChangeCallback()(triggerGroup, triggerStates[0], true);
}

void JSCheckUpdateButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (sprite != nullptr)
    {
        // Sprite frame order: frame 0 for no update, 1 while the overlay is shown, 2 while an
        // update waits. A sprite with too few frames shows its last one, e.g. a two-frame sprite
        // shows frame 1 for state 1.
        const int frame = state == 0 ? 1 : (state == 1 ? 2 : 0);
        drawSpriteFrame(g, sprite, juce::jmin(frame, spriteFrames - 1), spriteFrames, getLocalBounds().toFloat());
        return;
    }
    // Without a sprite, the three single images stand for states 0, 1 and 2; a missing one falls
    // through to the drawn ring.
    EnhancedImage* shown = state == 0 ? active : (state == 1 ? activePressed : disabled);
    if (shown != nullptr)
    {
        drawCentred(g, shown, getLocalBounds());
        return;
    }
    // Without artwork: a ring with an arrow, bright while an update waits.
    const juce::Rectangle<float> area = getLocalBounds().toFloat().reduced(3.0f);
    // Dim when there is no update, highlighted in states 0 and 1.
    g.setColour(state == 2 ? juce::Colour(0xFF3A3A44) : juce::Colour(0xFFFF7A1A));
    g.drawEllipse(area, 1.5f);
    juce::Path arrow;
    const float cx = area.getCentreX();
    // Two sub-paths: a shaft from a quarter to 72 % of the height, then a chevron whose tip meets
    // the shaft's lower end.
    arrow.startNewSubPath(cx, area.getY() + area.getHeight() * 0.25f);
    arrow.lineTo(cx, area.getY() + area.getHeight() * 0.72f);
    arrow.startNewSubPath(cx - area.getWidth() * 0.18f, area.getY() + area.getHeight() * 0.55f);
    arrow.lineTo(cx, area.getY() + area.getHeight() * 0.72f);
    arrow.lineTo(cx + area.getWidth() * 0.18f, area.getY() + area.getHeight() * 0.55f);
    g.strokePath(arrow, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// ---- NOT NOW ------------------------------------------------------------------------------------------------

void JSUpdateLaterStateTriggerListener::buttonClicked(juce::Button*)
{
    // Routes the NOT NOW click to the overlay, which holds all the state this needs.
    overlay.notNow();
}

// ---- Overlay ------------------------------------------------------------------------------------------------

JSUpdateOverlay::JSUpdateOverlay(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // Takes focus so that Escape and Return can close the overlay; paint grabs the focus once the
    // overlay is shown.
    setWantsKeyboardFocus(true);
    regular = fontOf(pluginEditor, "Inter-Regular.otf", 16.0f);
    bold = fontOf(pluginEditor, "Inter-Bold.otf", 24.0f);
    boldSmall = fontOf(pluginEditor, "Inter-Bold.otf", 16.0f);

    title.setText("Update Available", juce::dontSendNotification);
    title.setFont(bold);
    title.setJustificationType(juce::Justification::centred);
    title.setColour(juce::Label::textColourId, kLight);
    // Fixed layout in panel coordinates, matching the fixed kWidth × kHeight size that
    // applyProperties sets; the 2 px separator is a label drawn only by its background colour.
    title.setBounds(3, 20, 316, 40);
    separator.setColour(juce::Label::backgroundColourId, juce::Colour(0xFF23232C));
    separator.setBounds(3, 70, 316, 2);
    message.setText("There's a new version of " + juce::String(UIConfig::kProductName) + " available\nfor you to download.",
                    juce::dontSendNotification);
    message.setFont(regular);
    message.setJustificationType(juce::Justification::centred);
    message.setColour(juce::Label::textColourId, juce::Colour(0xFFA1A0A5));
    message.setBounds(3, 80, 316, 100);
    for (juce::Label* label : {&title, &separator, &message})
    {
        // Labels let clicks pass through to the overlay, so only the two buttons react to the
        // mouse.
        label->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*label);
    }

    download = std::make_unique<JSRoundedCornersTextButton>("download", "DOWNLOAD NOW", kLight, kLight.darker(0.2f), kPanel, 4.0f, kPanel,
                                                            kLight, kLight, 0, false);
    later = std::make_unique<JSRoundedCornersTextButton>("later", "NOT NOW", kPanel, kPanel.brighter(0.1f), kLight, 4.0f, juce::Colours::white,
                                                         kOutline, kLight, 2, false);
    download->setFont(boldSmall);
    later->setFont(boldSmall);
    download->setBounds(48, 192, 216, 32);
    later->setBounds(48, 240, 216, 34);
    // DOWNLOAD NOW calls back directly, while NOT NOW goes through laterListener, which the
    // destructor detaches again.
    download->onClick = [this] { downloadNow(); };
    later->addListener(&laterListener);
    addAndMakeVisible(*download);
    addAndMakeVisible(*later);

    // The check's answer crosses to the message thread through a safe pointer: a window closed
    // meanwhile receives nothing.
    juce::Component::SafePointer<JSUpdateOverlay> safe(this);
    // The callback runs on the check's thread. It only captures the safe pointer and the answer by
    // value, and all work on the overlay happens inside callAsync.
    check = std::make_unique<UpdateButtonListener>([safe](const UpdateAnswer& answer) {
        juce::MessageManager::callAsync([safe, answer] {
            if (auto* overlay = safe.getComponent())
                overlay->applyAnswer(answer);
        });
    });
    // The overlay listens to its own updater: the notifyListeners call in applyAnswer comes back
    // as updaterStatusChanged.
    updater.addUpdaterListener(this);
}

JSUpdateOverlay::~JSUpdateOverlay()
{
    // Cancels a request still waiting for the service and waits for the thread, which ends at once.
    check.reset();
    // Unregisters from the updater and from the NOT NOW button, whose listener object is a member
    // about to be destroyed.
    updater.removeUpdaterListener(this);
    later->removeListener(&laterListener);
}

void JSUpdateOverlay::applyProperties()
{
    // The group name comes from ui_state_group.name, trimmed; without it the default group name
    // stays.
    if (auto* group = prop("ui_state_group").getDynamicObject())
        if (group->hasProperty("name"))
            groupName = group->getProperty("name").toString().trim();
    // Only the position comes from the description: the size is always kWidth × kHeight, which the
    // constructor's fixed layout relies on.
    setBounds(boundsFromDescription().withSize(kWidth, kHeight));
}

void JSUpdateOverlay::afterAddHook()
{
    if (pluginEditor == nullptr)
        return;
    // Found by component id. Without the button, the overlay keeps its description position and
    // never starts a check.
    button = dynamic_cast<JSCheckUpdateButton*>(pluginEditor->findChildWithIDRecursive("check_update_button"));
    // Brought to the front without taking focus, so it covers the controls beneath it when shown.
    toFront(false);
    if (button != nullptr)
        setBounds(button->getX() - 279, 38, kWidth, kHeight);
    // Each opening asks afresh: an overlay left open by an earlier window is not shown again before
    // this window's answer.
    pluginEditor->getProcessorBase()->getUIStateStore().erase(groupName);
    const juce::String base = Updater::serviceBase();
    // The check runs only when a service address exists and the user allows checking; otherwise no
    // answer comes and the button stays disabled.
    if (button != nullptr && base.isNotEmpty() && Updater::userAllowsCheck())
        check->start(base);
}

void JSUpdateOverlay::applyAnswer(const UpdateAnswer& answer)
{
    ++answers;
    lastAnswer = answer;
    // A failed answer counts as no update, so a network error leaves the button disabled and the
    // pop-up closed.
    updateAvailable = !answer.failed && answer.updateAvailable;
    if (updateAvailable)
    {
        // Version and address are kept only from an answer that offers an update; a later answer
        // without one clears updateAvailable, which gates their use.
        latestServerVersion = answer.latestVersion;
        downloadURL = answer.downloadURL;
        // Whether the pop-up opens depends on the user's stored choice for this version, which
        // notNow writes.
        shouldDisplayPopup = Updater::userWantsToSeePopup(latestServerVersion);
    }
    else
    {
        shouldDisplayPopup = false;
    }
    // Broadcasts to the updater's listeners, this overlay among them, whose updaterStatusChanged
    // applies the answer to the button and the UI state.
    updater.notifyListeners();
}

void JSUpdateOverlay::updaterStatusChanged()
{
    // Nothing to set without the button or the editor, as when afterAddHook found no button.
    if (button == nullptr || pluginEditor == nullptr)
        return;
    if (!updateAvailable)
    {
        setUpdateButtonState(2);
        return;
    }
    // downloadNow opens downloadTarget, so the address takes effect only from here; until then the
    // target keeps its initial "#".
    downloadTarget = downloadURL;
    // Changing the UI state shows or hides the overlay, which runs visibilityChanged. The state
    // set next matches what that call chooses. It also covers the case where visibility does not
    // change and no visibilityChanged follows.
    pluginEditor->handleUIStateChange(groupName, shouldDisplayPopup ? "VISIBLE" : "HIDDEN", false);
    setUpdateButtonState(shouldDisplayPopup ? 0 : 1);
}

void JSUpdateOverlay::setUpdateButtonState(int state)
{
    if (button != nullptr)
        button->setUpdateButtonState(state);
}

void JSUpdateOverlay::visibilityChanged()
{
    if (isVisible())
    {
        // Shown: the button marks the open overlay. Focus cannot be taken before the overlay is on
        // screen, so paint takes it.
        setUpdateButtonState(0);
        focusOnNextPaint = true;
    }
    else
    {
        // Hidden: back to "update waits" or, with no update, disabled.
        setUpdateButtonState(updateAvailable ? 1 : 2);
    }
}

void JSUpdateOverlay::hide()
{
    // Closes through the overlay's UI-state group, the same group updaterStatusChanged opens it
    // through.
    if (pluginEditor != nullptr)
        pluginEditor->changeUIState(groupName, "HIDDEN");
}

bool JSUpdateOverlay::keyPressed(const juce::KeyPress& key)
{
    // Only Escape and Return are consumed, and only while visible; any other key returns false and
    // is offered elsewhere.
    if (isVisible() && (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey))
    {
        hide();
        return true;
    }
    return false;
}

void JSUpdateOverlay::downloadNow()
{
    // The address came from the network: only a plain https address is handed to the system (as one
    // argument of xdg-open, never through a shell).
    if (updateAvailable && Updater::isAcceptableDownloadURL(downloadTarget))
        OpenURLMouseListener::open(downloadTarget);
    // Closes the overlay even when the address was refused.
    hide();
}

void JSUpdateOverlay::notNow()
{
    // Set before hide; the visibilityChanged that hiding triggers then chooses again from
    // updateAvailable.
    setUpdateButtonState(1);
    hide();
    Updater::rememberNotNow(latestServerVersion);
}

void JSUpdateOverlay::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const juce::Path outer = panelShape(w, h, 0.0f);
    // The shadow follows the outer shape, pointer included; the outer fill then forms the rim and
    // the inset fill the panel.
    juce::DropShadow(kShade, 20, {0, 2}).drawForPath(g, outer);
    g.setColour(kShade);
    g.fillPath(outer);
    g.setColour(kPanel);
    g.fillPath(panelShape(w, h, 3.0f));
    if (focusOnNextPaint)
    {
        // Escape and Return reach the overlay once it is on screen.
        focusOnNextPaint = false;
        juce::Component::SafePointer<JSUpdateOverlay> safe(this);
        juce::MessageManager::callAsync([safe] {
            if (auto* overlay = safe.getComponent())
                if (overlay->isShowing())
                    overlay->grabKeyboardFocus();
        });
    }
}

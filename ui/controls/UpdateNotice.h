#pragma once

#include "JSButtons.h"
#include "JSControlBase.h"

#include "Updater.h"

#include <memory>

// The update notification button ("update_button"): 0 = the overlay is shown, 1 = an update waits,
// 2 = no update (disabled). A click shows the overlay (its "ui_state_trigger").
class JSCheckUpdateButton : public juce::Button, public JSControlBase
{
public:
    JSCheckUpdateButton(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);

    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }
    void applyProperties() override;
    void reLookupImages() override;
    void setUpdateButtonState(int state);
    int getUpdateButtonState() const { return state; }
    void clicked() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    void lookUpImages();

    int state = 2;
    EnhancedImage* active = nullptr;
    EnhancedImage* activePressed = nullptr;
    EnhancedImage* disabled = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;
};

class JSUpdateOverlay;

// "NOT NOW": the button shows a waiting update, the overlay closes and the dismissed build is
// remembered, so that only a newer one opens the pop-up again.
class JSUpdateLaterStateTriggerListener : public juce::Button::Listener
{
public:
    explicit JSUpdateLaterStateTriggerListener(JSUpdateOverlay& overlay_) : overlay(overlay_) {}
    void buttonClicked(juce::Button*) override;

private:
    JSUpdateOverlay& overlay;
};

// The update overlay ("update_overlay"): a panel under the notification button offering the download
// of a newer build. When the window opens, it asks the update service on the "update_thread"; the
// answer comes back to the message thread through a safe pointer (nothing happens when the window
// has closed meanwhile), and closing the window cancels a request that is still waiting.
class JSUpdateOverlay : public juce::Component, public JSControlBase, public IUpdaterListener
{
public:
    static constexpr int kWidth = 322;
    static constexpr int kHeight = 306;

    JSUpdateOverlay(PluginEditorBase* pluginEditor, juce::DynamicObject* description, DSPParameter* parameter);
    ~JSUpdateOverlay() override;

    bool propertiesSane() override { return true; }
    bool isTextual() const override { return false; }
    void applyProperties() override;
    // Finds the button, takes its place beside it and starts the check.
    void afterAddHook() override;
    void updaterStatusChanged() override;
    void visibilityChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;

    // What the check found (message thread).
    void applyAnswer(const UpdateAnswer& answer);
    void setUpdateButtonState(int state);
    // "DOWNLOAD NOW" and "NOT NOW".
    void downloadNow();
    void notNow();

    // ---- What tests look at ----------------------------------------------------------------------------
    bool getUpdateAvailable() const { return updateAvailable; }
    bool getShouldDisplayPopup() const { return shouldDisplayPopup; }
    const juce::String& getDownloadURL() const { return downloadURL; }
    int getLatestServerVersion() const { return latestServerVersion; }
    const juce::String& getDownloadTarget() const { return downloadTarget; }
    bool isChecking() const { return check != nullptr && check->isChecking(); }
    // Answers delivered so far (0 or 1).
    int getNumAnswers() const { return answers; }
    const UpdateAnswer& getLastAnswer() const { return lastAnswer; }
    JSCheckUpdateButton* getButton() const { return button; }
    juce::Button& getDownloadButton() { return *download; }
    juce::Button& getNotNowButton() { return *later; }
    const Updater& getUpdater() const { return updater; }

private:
    void hide();

    juce::String groupName{"UpdateOverlay"};
    JSCheckUpdateButton* button = nullptr;
    juce::Label title, separator, message;
    juce::Font regular, bold, boldSmall;
    std::unique_ptr<JSRoundedCornersTextButton> download, later;
    JSUpdateLaterStateTriggerListener laterListener{*this};
    juce::String downloadTarget{"#"};
    Updater updater;
    std::unique_ptr<UpdateButtonListener> check;
    bool updateAvailable = false;
    bool shouldDisplayPopup = false;
    juce::String downloadURL;
    int latestServerVersion = 0;
    bool focusOnNextPaint = false;
    int answers = 0;
    UpdateAnswer lastAnswer;
};

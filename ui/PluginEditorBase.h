#pragma once

#include "JSControlBase.h"
#include "UITypes.h"

#include "PluginProcessorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class JSKeyboard;

// The product-independent editor: builds its controls from the embedded UI scripts, binds them to the
// processor's parameters, follows the processor on a 50 ms tick, runs the UI-state groups that show
// and hide overlays, dispatches named actions, offers the MIDI-learn context menu and keeps its view
// state in the processor so that a reopened window looks the same.
class PluginEditorBase : public juce::AudioProcessorEditor, public juce::Timer, public IProgramListener
{
public:
    PluginEditorBase(PluginProcessorBase& processor, ProgramManagerBase* programManager);
    ~PluginEditorBase() override;

    // ---- For the controls ------------------------------------------------------------------------
    // The image of that file name (its double-resolution form on a double-resolution display), or null.
    EnhancedImage* lookupImage(const juce::String& name);
    // The font of that file name, or null.
    juce::Font* lookupFont(const juce::String& name);
    void registerAllwaysUpdateUIControl(ITimerCallback* control);
    void unregisterAllwaysUpdateUIControl(ITimerCallback* control);
    void registerRetinaEnabledControl(JSControlBase* control);
    void unregisterRetinaEnabledControl(JSControlBase* control);
    void registerAction(JSControlBase* control, juce::DynamicObject* action);
    std::function<void(int, float)> getValueUpdateCallback();
    std::function<void(const juce::String&, const juce::String&, bool)> getUIStateChangeCallback();
    KeyboardStateManager& getKeyboardStateManager(JSKeyboard* keyboard = nullptr);
    PluginProcessorBase* getProcessorBase() { return &processorBase; }
    ProgramManagerBase* getProgramManager() const { return programManager; }
    JSActionListener& getActionListener() { return actionListener; }
    bool isHighResolution() const { return highResolution; }

    // ---- UI states -------------------------------------------------------------------------------
    // state upper-cased; remembered in the processor.
    void changeUIState(const juce::String& group, const juce::String& state);
    void handleUIStateChange(const juce::String& group, const juce::String& state, bool remember);
    void setInitialUIStates();
    void recallUIState();
    // The state a group shows now ("" for an unknown group).
    juce::String getCurrentUIState(const juce::String& group) const;
    const UIStateGroups& getUIStateGroups() const { return uiStateGroups; }

    // ---- Virtual operations ----------------------------------------------------------------------
    virtual bool showContextMenu(JSControlBase* control);
    virtual void midiLearn(int parameterIndex, bool learn);
    virtual void showParamInfoLabel(juce::Component* component, DSPParameter* parameter, juce::Point<int> offset);
    virtual void updateParamInfoLabel(DSPParameter* parameter);
    virtual void hideParamInfoLabel();
    void programRestored() override {}
    virtual bool paramInfoEnabled() { return false; }
    virtual juce::Component* findChildWithIDRecursive(const juce::String& path);
    virtual void setupUI();
    virtual bool suppressDefaultUI() { return false; }
    virtual void setupParamInfoLabel();
    virtual bool needsScrolling(int height);
    virtual void applyProperties();
    virtual void setupScrolling(int height);
    virtual juce::Component* getMainControlContainer() { return this; }
    virtual void showCcAssignments() {}
    // Loads a preset the user chose (the preset browser); products may ask first.
    virtual void requestProgram(const ProgramManagerBase::Program* program);
    void timerCallback() override;
    virtual void retrieveAllImages(std::map<juce::String, EnhancedImage>& images) = 0;
    virtual void retrieveAllFonts(std::map<juce::String, juce::Font>& fonts) = 0;
    virtual void retrieveAllUIScripts(juce::StringArray& scripts) = 0;

    // The MIDI-learn menu of a control (empty when the control offers none).
    juce::PopupMenu createContextMenu(JSControlBase* control);
    // Builds every control again from the UI scripts, as a new window would (the processor's
    // parameters changed: other content). The values of unbound controls and the UI states are kept.
    virtual void rebuildControls();

    // ---- What tests and tools look at ------------------------------------------------------------
    const std::multimap<int, JSControlBase*>& getBoundControls() const { return boundControls; }
    const std::vector<JSControlBase*>& getUnboundControls() const { return unboundControls; }
    int getNumAlwaysUpdateControls() const { return static_cast<int>(alwaysUpdateControls.size()); }
    int getNumRetinaControls() const { return static_cast<int>(retinaControls.size()); }
    int getNumControls() const { return static_cast<int>(ownedControls.size()); }
    const juce::String& getUIScriptError() const { return scriptError; }
    const GlobalProperties& getGlobalProperties() const { return globalProperties; }
    juce::Label& getParamInfoLabel() { return paramInfoLabel; }
    // Switches the image set, as a display scale change does.
    void setHighResolution(bool on);

    void paint(juce::Graphics& g) override;

protected:
    // Controls bound to parameters by the parameter's index, unbound ones in script order.
    std::multimap<int, JSControlBase*> boundControls;
    std::vector<JSControlBase*> unboundControls;
    std::vector<ITimerCallback*> alwaysUpdateControls;
    std::vector<JSControlBase*> retinaControls;
    GlobalProperties globalProperties;
    UIStateGroups uiStateGroups;
    std::map<juce::String, EnhancedImage>* images = nullptr;
    std::map<juce::String, juce::Font> fonts;
    juce::StringArray uiScripts;
    juce::Label paramInfoLabel;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::Component> scrollContent;
    int hostMargin;
    JSActionListener actionListener;
    bool focusPending = true;
    bool highResolution = false;
    ProgramManagerBase* programManager;
    bool contextMenuEnabled = true;
    PluginProcessorBase& processorBase;
    juce::String scriptError;
    // The current state of each group.
    std::map<juce::String, juce::String> currentStates;
    // Owns every control component, in script order.
    std::vector<std::unique_ptr<juce::Component>> ownedControls;
    // Cleared when the editor goes: asynchronous calls posted earlier then do nothing.
    std::shared_ptr<PluginEditorBase*> alive;

private:
    void addControls(std::vector<jsUIControl>& controls);
    void discardControls();
    // Keeps the values of the unbound controls in the processor for the next controls.
    void persistUnboundValues();
};

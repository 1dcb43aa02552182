#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class DSPParameter;
class ITimerCallback;
class PluginEditorBase;
struct EnhancedImage;

// Every control a UI script creates is a JUCE component that also derives from JSControlBase. The base
// keeps the description object the script passed (for the control's whole life), the bound parameter,
// the action and UI-state trigger, and does what all controls share: the sanity test, the change
// gesture around a drag, the context menu, resetting to the default, colours from hex texts and the
// frame arithmetic of image-drawn controls.
class JSControlBase
{
public:
    JSControlBase(PluginEditorBase* pluginEditor, juce::DynamicObject::Ptr description, DSPParameter* parameter);
    virtual ~JSControlBase();

    JSControlBase(const JSControlBase&) = delete;
    JSControlBase& operator=(const JSControlBase&) = delete;

    // ---- Operations every control may override -------------------------------------------------
    // True for controls that show the parameter's text (the editor then calls update(String)).
    virtual bool isTextual() const { return false; }
    // Shows a new parameter value (real units) or text; never notifies back.
    virtual void update(float /*realValue*/) {}
    virtual void update(const juce::String& /*text*/) {}
    // Once, after every control was added to the editor.
    virtual void afterAddHook() {}
    // Looks the control's images up again (the display scale changed).
    virtual void reLookupImages() {}
    // After each user change.
    virtual void triggerUIStateChanges() {}
    virtual bool paramInfoEnabled();
    virtual void setHexColour(int colourId, const juce::String& hex);
    // For controls without a parameter: the value kept by the processor between editor openings.
    virtual juce::var getValueToPersist() { return {}; }
    virtual void setPersistedValue(const juce::var& /*value*/) {}
    virtual bool propertiesSane();
    virtual void applyProperties() {}

    // ---- Set-up ----------------------------------------------------------------------------------
    // applyProperties() when the description is sane; otherwise the control keeps its defaults.
    // Called by each control's create function, after construction.
    void setup();
    bool hasPlacementProperties() const { return has("x") && has("y"); }
    bool hasDimensionProperties() const { return has("width") && has("height"); }
    void setupStateTriggers(const juce::var& trigger);
    void setAction(juce::DynamicObject::Ptr newAction) { action = std::move(newAction); }
    juce::DynamicObject* getAction() const { return action.get(); }
    // The component takes the look-and-feel; the control owns it.
    void addLookAndFeel(juce::LookAndFeel* lookAndFeel);
    juce::LookAndFeel* getOwnLookAndFeel() const { return ownLookAndFeel.get(); }

    // ---- Parameter -------------------------------------------------------------------------------
    DSPParameter* getDspParam() const { return parameter; }
    // The parameter's index in the processor, or -1.
    int getParamIndex() const;
    void resetToParamDefaultValue();
    // Opens the change gesture (once) and shows the info label; the release closes it.
    void handleUserGrabsControl();
    void handleUserReleasesControl();
    bool isGestureOpen() const { return gestureOpen; }
    // Right-button press: asks the editor for the context menu; true when one was shown.
    bool triggerContextMenu(const juce::MouseEvent& event);
    // Reports a user change of the control's value (real units) to the parameter, then runs the
    // UI-state triggers.
    void callUpdate(float realValue);
    void showCcAssignmentLabel();
    void updateCcAssignment();

    // ---- Description -----------------------------------------------------------------------------
    juce::DynamicObject* getDescription() const { return description.get(); }
    bool has(const char* key) const { return description != nullptr && description->hasProperty(key); }
    juce::var prop(const char* key) const { return description != nullptr ? description->getProperty(key) : juce::var(); }
    int intProp(const char* key, int fallback = 0) const;
    double doubleProp(const char* key, double fallback = 0) const;
    bool boolProp(const char* key, bool fallback = false) const;
    juce::String textProp(const char* key, const juce::String& fallback = {}) const;
    // The "images" object, or nullptr.
    juce::DynamicObject* imagesObject() const { return prop("images").getDynamicObject(); }
    static bool isNumber(const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

    // ---- Helpers ---------------------------------------------------------------------------------
    // "RRGGBB" (opaque) or "AARRGGBB"; anything else is transparent black.
    static juce::Colour colourFromHex(const juce::String& hex);
    // The frame of n frames that a value shows: round((n - 1) * (v - min) / (max - min)), ties to
    // even, held to 0..n-1 (also for values outside the range and for an empty range).
    static int frameIndex(double value, double minimum, double maximum, int n);
    // The value a mirrored control draws: reflected within its range, so that the minimum shows the
    // last frame and the maximum the first.
    static double mirrored(double value, double minimum, double maximum) { return minimum + maximum - value; }
    // The step a slider or knob moves by on its parameter: (maximum - minimum) / (r - 1) for a
    // resolution r of 2 to 199,999, else 0 (continuous; a single step has no step at all). With
    // knobRule, a parameter whose name contains "reserved" is continuous too.
    static double parameterInterval(const DSPParameter* parameter, bool knobRule);
    // Sets a slider's range and value from its parameter (nothing for an empty range).
    static void applyParameterRange(juce::Slider& slider, const DSPParameter* parameter, bool knobRule);
    // An image's logical size (half the pixels of a double-resolution image).
    static int logicalWidth(const EnhancedImage* image);
    static int logicalHeight(const EnhancedImage* image);
    // Draws frame k of n of a sprite (frames stacked vertically) scaled into area.
    static void drawSpriteFrame(juce::Graphics& g, const EnhancedImage* sprite, int frame, int frames,
                                juce::Rectangle<float> area);
    // Draws an image at its logical size, centred in area.
    static void drawCentred(juce::Graphics& g, const EnhancedImage* image, juce::Rectangle<int> area);
    // The bounds from "x", "y", "width", "height".
    juce::Rectangle<int> boundsFromDescription() const;

    // The control's component (known from setup on; the base destructor cannot cast any more).
    juce::Component* asComponent() { return self != nullptr ? self : dynamic_cast<juce::Component*>(this); }
    // Registers the control's editor tick (always-update controls); undone by the destructor.
    void registerTicking(ITimerCallback* ticker);
    PluginEditorBase* getEditor() const { return pluginEditor; }

    // The group and states this control switches ("ui_state_trigger").
    bool isStateTrigger() const { return stateTrigger; }
    const juce::String& getTriggerGroup() const { return triggerGroup; }
    const juce::StringArray& getTriggerStates() const { return triggerStates; }
    // The UI-state switch after a user change of an on/off control.
    void triggerStatesFor(bool on);

protected:
    PluginEditorBase* pluginEditor;
    juce::DynamicObject::Ptr description;
    DSPParameter* parameter;
    juce::DynamicObject::Ptr action;
    juce::String triggerGroup;
    juce::StringArray triggerStates;
    bool stateTrigger = false;
    bool gestureOpen = false;
    std::unique_ptr<juce::LookAndFeel> ownLookAndFeel;
    std::unique_ptr<juce::Label> ccLabel;
    juce::Component* self = nullptr;
    ITimerCallback* ticking = nullptr;
};

// Runs the editor's named actions when action controls are clicked: one table for mouse-down and one
// for mouse-up. A release (or press) counts only inside the control, 1 <= x < width and
// 1 <= y < height.
class JSActionListener : public juce::MouseListener
{
public:
    using Action = std::function<void(JSControlBase*, juce::DynamicObject*)>;

    void addAction(const juce::String& name, Action function, bool onMouseDown);
    bool hasAction(const juce::String& name, bool onMouseDown) const;
    // The control's mouse events reach this listener from now on.
    void registerControl(JSControlBase* control);
    void unregisterControl(JSControlBase* control);
    void clearControls();
    int getNumRegisteredControls() const { return static_cast<int>(controls.size()); }
    // A combo box change runs the name's mouse-down and then its mouse-up action.
    void comboBoxChanged(JSControlBase* control);
    void run(const juce::String& name, JSControlBase* control, bool onMouseDown);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    JSControlBase* controlOf(juce::Component* component) const;
    static bool inside(const juce::MouseEvent& event);

    std::map<juce::String, Action> downActions;
    std::map<juce::String, Action> upActions;
    std::vector<JSControlBase*> controls;
};

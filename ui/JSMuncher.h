#pragma once

#include "UITypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class PluginEditorBase;

// The UI script runtime: runs a UI script once in JUCE's JavaScript interpreter, with one native
// object, "JSObject", whose functions describe the window:
//   JSObject.setProperties({...})                       window-wide properties (first value wins)
//   JSObject.addUIStateGroup({name, states: [...]})     a group of mutually exclusive view states
//   JSObject.addControl({type, x, y, ...})              one control
// The controls become components through the control factory; the results land in the three
// containers given to eatThis.
class JSMuncher
{
public:
    explicit JSMuncher(PluginEditorBase* editor);
    ~JSMuncher();

    // Runs scriptText. On an error (syntax, run-time, time limit) the result carries the interpreter's
    // message; the containers then hold what the script did before the error, which the caller
    // discards.
    juce::Result eatThis(const juce::String& scriptText, std::vector<jsUIControl>& controls, GlobalProperties& globalProperties,
                         UIStateGroups& uiStateGroups);

    void setTimeLimit(juce::RelativeTime limit);
    juce::RelativeTime getTimeLimit() const;

    // The native functions (public for the JSObject that calls them).
    void setProperties(const juce::var& object);
    void addUIStateGroup(const juce::var& object);
    void addControl(const juce::var& object);

private:
    PluginEditorBase* editor;
    std::unique_ptr<juce::JavascriptEngine> engine;
    std::vector<jsUIControl>* controls = nullptr;
    GlobalProperties* properties = nullptr;
    UIStateGroups* groups = nullptr;
};

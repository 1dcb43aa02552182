#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

// One control a UI script described: the key of its parameter ("" when none), the path of its parent
// component ("" when none) and the component itself (owned until the editor takes it).
struct jsUIControl
{
    juce::String paramKey;
    juce::String parentPath;
    std::unique_ptr<juce::Component> component;
};

// A named group of mutually exclusive view states; each state lists the components visible only in it.
// States are stored upper case with blanks as "_"; `order` keeps them as declared (the first is the
// group's initial state).
struct UIStateGroup
{
    std::map<juce::String, std::vector<juce::Component*>> states;
    juce::StringArray order;

    void addState(const juce::String& state)
    {
        if (!order.contains(state))
        {
            order.add(state);
            states[state];
        }
    }
};

using UIStateGroups = std::map<juce::String, UIStateGroup>;
using GlobalProperties = std::map<juce::String, juce::var>;

// A control whose tick runs on every editor tick (50 ms).
class ITimerCallback
{
public:
    virtual ~ITimerCallback() = default;
    virtual void uiTimerCallback() = 0;
};

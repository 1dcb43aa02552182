/*
 * Runs a UI script in a JUCE JavascriptEngine and turns its calls into UI data for the plug-in.
 * eatThis points the runtime at the caller's control list, global properties and state groups, and
 * registers a native "JSObject" whose three methods forward to setProperties, addUIStateGroup and
 * addControl. It then executes the script and clears those pointers, so calls made outside a run
 * return at once. addControl builds each component through ControlFactory; it binds the parameter,
 * group membership, action, id and style, then appends an owning entry to the list. A control
 * joins a group only if the script added that group before the control.
 */
#include "JSMuncher.h"

#include "ControlFactory.h"
#include "JSControlBase.h"
#include "PluginEditorBase.h"
#include "UIConfig.h"
#include "UINames.h"

#include "PluginProcessorBase.h"

// Calling this keeps ControlRegistry.cpp, and so every factory registration, linked into the
// binary.
void registerAllControlTypes();

namespace
{
// The native object a script sees as "JSObject". It calls back into the runtime that made it; the
// runtime outlives every script it runs.
class JSObject : public juce::DynamicObject
{
public:
    explicit JSObject(JSMuncher& muncher_) : muncher(muncher_)
    {
        // Each method captures this and forwards only a call whose first argument is an object.
        setMethod("setProperties", [this](const juce::var::NativeFunctionArgs& a) { return call(a, &JSMuncher::setProperties); });
        setMethod("addUIStateGroup", [this](const juce::var::NativeFunctionArgs& a) { return call(a, &JSMuncher::addUIStateGroup); });
        setMethod("addControl", [this](const juce::var::NativeFunctionArgs& a) { return call(a, &JSMuncher::addControl); });
    }

private:
    juce::var call(const juce::var::NativeFunctionArgs& args, void (JSMuncher::*function)(const juce::var&))
    {
        // Only an object as first argument does anything; further arguments are ignored.
        if (args.numArguments >= 1 && args.arguments[0].getDynamicObject() != nullptr)
            (muncher.*function)(args.arguments[0]);
        return juce::var::undefined();
    }

    JSMuncher& muncher;
};

juce::StringArray stateNamesOf(const juce::var& list)
{
    juce::StringArray names;
    if (const juce::Array<juce::var>* array = list.getArray())
        for (const juce::var& v : *array)
        {
            // Uses the same normalisation as control state triggers, dropping empty names.
            const juce::String name = UINames::stateName(v.toString());
            if (name.isNotEmpty())
                names.add(name);
        }
    return names;
}
} // namespace

JSMuncher::JSMuncher(PluginEditorBase* editor_) : editor(editor_), engine(std::make_unique<juce::JavascriptEngine>())
{
    registerAllControlTypes();
    // Scripts that run longer than the configured limit are stopped by the engine.
    engine->maximumExecutionTime = juce::RelativeTime::seconds(UIConfig::kScriptTimeLimitSeconds);
}

JSMuncher::~JSMuncher() = default;

void JSMuncher::setTimeLimit(juce::RelativeTime limit)
{
    engine->maximumExecutionTime = limit;
}

juce::RelativeTime JSMuncher::getTimeLimit() const
{
    return engine->maximumExecutionTime;
}

juce::Result JSMuncher::eatThis(const juce::String& scriptText, std::vector<jsUIControl>& controls_,
                                GlobalProperties& globalProperties, UIStateGroups& uiStateGroups)
{
    controls = &controls_;
    properties = &globalProperties;
    groups = &uiStateGroups;
    // A new JSObject is registered on every run.
    engine->registerNativeObject("JSObject", new JSObject(*this));
    juce::Result result = engine->execute(scriptText);
    // The pointers are cleared whether the script succeeded or failed.
    controls = nullptr;
    properties = nullptr;
    groups = nullptr;
    return result;
}

void JSMuncher::setProperties(const juce::var& object)
{
    if (properties == nullptr)
        return;
    for (const auto& entry : object.getDynamicObject()->getProperties())
    {
        // Names are lower-cased, and the first value for a name wins: later duplicates, including
        // entries already in the map, are ignored.
        const juce::String name = entry.name.toString().toLowerCase();
        if (properties->find(name) == properties->end())
            (*properties)[name] = entry.value;
    }
}

void JSMuncher::addUIStateGroup(const juce::var& object)
{
    if (groups == nullptr)
        return;
    juce::DynamicObject* description = object.getDynamicObject();
    const juce::String name = description->getProperty("name").toString();
    // A repeated group name is ignored and the first definition is kept.
    if (groups->find(name) != groups->end())
        return;
    UIStateGroup group;
    for (const juce::String& state : stateNamesOf(description->getProperty("states")))
        group.addState(state);
    (*groups)[name] = std::move(group);
}

void JSMuncher::addControl(const juce::var& object)
{
    if (controls == nullptr)
        return;
    juce::DynamicObject* description = object.getDynamicObject();

    // 1. The parameter, when the key names one.
    juce::String key;
    DSPParameter* parameter = nullptr;
    // The key is kept in the entry even when no parameter is found for it.
    if (description->hasProperty("param_identifier"))
    {
        key = description->getProperty("param_identifier").toString();
        PluginProcessorBase* processor = editor != nullptr ? editor->getProcessorBase() : nullptr;
        if (processor != nullptr)
            parameter = processor->getDSPParameter(processor->getParameterIndex(key));
    }

    // 2. The component by its type; an unknown type creates nothing.
    std::unique_ptr<juce::Component> component(
        ControlFactory::create(description->getProperty("type").toString().toLowerCase(), editor, description, parameter));
    if (component == nullptr)
        return;
    // Null when the component is not a JSControlBase; actions are then skipped and any style is
    // deleted.
    auto* control = dynamic_cast<JSControlBase*>(component.get());

    // 3. Membership of a UI-state group that exists.
    if (auto* membership = description->getProperty("ui_state_group").getDynamicObject())
    {
        // eatThis sets groups together with controls. An unknown group name is ignored; otherwise
        // each state is added if new, and the component is listed without being owned.
        auto group = groups->find(membership->getProperty("name").toString());
        if (group != groups->end())
            for (const juce::String& state : stateNamesOf(membership->getProperty("visible_in_states")))
            {
                group->second.addState(state);
                group->second.states[state].push_back(component.get());
            }
    }

    // 4. The parent path.
    juce::String parentPath;
    if (description->hasProperty("parent_component_id"))
        parentPath = description->getProperty("parent_component_id").toString();

    // 5. The action: a text names it, an object is used as it is.
    const juce::var actionValue = description->getProperty("action");
    juce::DynamicObject::Ptr action;
    // A text action is wrapped as an object {name: text}, so every action is an object with a
    // name.
    if (actionValue.isString())
    {
        action = new juce::DynamicObject();
        action->setProperty("name", actionValue);
    }
    else if (auto* actionObject = actionValue.getDynamicObject())
    {
        action = actionObject;
    }
    if (action != nullptr && control != nullptr)
    {
        control->setAction(action);
        if (editor != nullptr)
            editor->registerAction(control, action.get());
    }

    // 6. The component id.
    if (description->hasProperty("component_id"))
        component->setComponentID(description->getProperty("component_id").toString());

    // 7. The style.
    const juce::var style = description->getProperty("style");
    juce::LookAndFeel* lookAndFeel = nullptr;
    if (style.isString())
        lookAndFeel = StyleFactory::create(style.toString(), editor, nullptr);
    else if (auto* styleObject = style.getDynamicObject())
        lookAndFeel = StyleFactory::create(styleObject->getProperty("name").toString(), editor, styleObject);
    // The look-and-feel is deleted when there is no control to own it.
    if (lookAndFeel != nullptr)
    {
        if (control != nullptr)
            control->addLookAndFeel(lookAndFeel);
        else
            delete lookAndFeel;
    }

    // 8. The entry.
    controls->push_back({key, parentPath, std::move(component)});
}

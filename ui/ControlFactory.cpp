/*
 * Two name-keyed registries hold builder functions, one for control components and one for
 * look-and-feels. Registrar objects add entries when they are constructed, and create looks a name
 * up and calls its builder, returning null for unknown names. Every key passes through
 * UINames::typeName first, so registration and lookup agree on spelling. Each registry is a
 * function-local static, so it exists before the first registrar writes to it, whatever the order
 * of static initialisation.
 */
#include "ControlFactory.h"

#include "UINames.h"

std::unordered_map<std::string, ControlFactory::Create>& ControlFactory::registry()
{
    static std::unordered_map<std::string, Create> types;
    return types;
}

juce::Component* ControlFactory::create(const juce::String& type, PluginEditorBase* editor, juce::DynamicObject* description,
                                        DSPParameter* parameter)
{
    auto it = registry().find(UINames::typeName(type).toStdString());
    return it != registry().end() ? it->second(editor, description, parameter) : nullptr;
}

bool ControlFactory::isRegistered(const juce::String& type)
{
    return registry().count(UINames::typeName(type).toStdString()) > 0;
}

// The unordered map has no useful order, so the names are sorted, case-sensitively since
// sort(false) does not ignore case.
juce::StringArray ControlFactory::registeredTypes()
{
    juce::StringArray names;
    for (const auto& entry : registry())
        names.add(entry.first);
    names.sort(false);
    return names;
}

ControlFactory::Registrar::Registrar(const juce::String& type, Create function)
{
    // Registering the same normalised name again replaces the earlier builder.
    registry()[UINames::typeName(type).toStdString()] = std::move(function);
}

std::unordered_map<std::string, StyleFactory::Create>& StyleFactory::registry()
{
    static std::unordered_map<std::string, Create> styles;
    return styles;
}

juce::LookAndFeel* StyleFactory::create(const juce::String& name, PluginEditorBase* editor, juce::DynamicObject* description)
{
    auto it = registry().find(UINames::typeName(name).toStdString());
    return it != registry().end() ? it->second(editor, description) : nullptr;
}

bool StyleFactory::isRegistered(const juce::String& name)
{
    return registry().count(UINames::typeName(name).toStdString()) > 0;
}

StyleFactory::StyleRegistrar::StyleRegistrar(const juce::String& name, Create function)
{
    registry()[UINames::typeName(name).toStdString()] = std::move(function);
}

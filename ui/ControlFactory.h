#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_map>

class DSPParameter;
class PluginEditorBase;

// The control types a UI script can name, by normalised type name. Each control type registers its
// creation function with one static Registrar when the plug-in is loaded.
class ControlFactory
{
public:
    using Create = std::function<juce::Component*(PluginEditorBase*, juce::DynamicObject*, DSPParameter*)>;

    // The component, or nullptr for an unknown type.
    static juce::Component* create(const juce::String& type, PluginEditorBase* editor, juce::DynamicObject* description,
                                   DSPParameter* parameter);
    static bool isRegistered(const juce::String& type);
    static juce::StringArray registeredTypes();

    struct Registrar
    {
        Registrar(const juce::String& type, Create function);
    };

private:
    static std::unordered_map<std::string, Create>& registry();
};

// The visual styles a UI script can name ("combobox_style" ...), by normalised name.
class StyleFactory
{
public:
    using Create = std::function<juce::LookAndFeel*(PluginEditorBase*, juce::DynamicObject*)>;

    static juce::LookAndFeel* create(const juce::String& name, PluginEditorBase* editor, juce::DynamicObject* description);
    static bool isRegistered(const juce::String& name);

    struct StyleRegistrar
    {
        StyleRegistrar(const juce::String& name, Create function);
    };

private:
    static std::unordered_map<std::string, Create>& registry();
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Opens a link target when the component it listens to is released over. Only "https:" addresses, the
// "mailto:" address and local files are opened, through xdg-open with the target as one argument
// (never through a shell). Anything else is refused with a message, as is a target that the system
// cannot open ("Could not open ..." in a warning box).
class OpenURLMouseListener : public juce::MouseListener
{
public:
    explicit OpenURLMouseListener(juce::String target_ = {}) : target(std::move(target_)) {}

    void setTarget(const juce::String& newTarget) { target = newTarget; }
    const juce::String& getTarget() const { return target; }
    void mouseUp(const juce::MouseEvent& event) override;

    // Why a target is refused ("" when it may be opened).
    static juce::String whyRefused(const juce::String& target);
    // Opens the target; false (with the warning shown where there is a display) when refused or when
    // it could not be started.
    static bool open(const juce::String& target);
    // The program and its arguments that open a target (tests).
    static juce::StringArray commandFor(const juce::String& target);
    // Tests: starts the opening command instead of the system (null: the system again). Returns
    // whether it started.
    using Launcher = std::function<bool(const juce::StringArray& command)>;
    static void setLauncher(Launcher launcher);

private:
    juce::String target;
};

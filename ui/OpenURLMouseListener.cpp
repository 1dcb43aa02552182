/*
 * Checks a link target against a short allow-list and, when it passes, hands it to an external
 * opener as one argument, through either a launcher installed by tests or a child process. open
 * calls whyRefused first and stops with a warning on any problem; only then does it build the
 * command with commandFor. mouseUp calls open only for a non-popup release inside the listened
 * component. Each warning goes to stderr and also to an asynchronous message box when a display
 * and a primary screen exist.
 */
#include "OpenURLMouseListener.h"

#include "UIConfig.h"

#include "PlatformPaths.h"

namespace
{
void warn(const juce::String& message)
{
    std::fprintf(stderr, "%s\n", message.toRawUTF8());
    if (PlatformPaths::hasDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, UIConfig::kWindowTitle, message);
}

// A function-local static, so the launcher exists on first use; while it is empty, open starts a
// real child process.
OpenURLMouseListener::Launcher& launcher()
{
    static OpenURLMouseListener::Launcher function;
    return function;
}

bool hasControlCharacters(const juce::String& text)
{
    // Walks code points, not bytes, and flags C0 controls, DEL and C1 controls.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7F || (*p >= 0x80 && *p < 0xA0))
            return true;
    return false;
}
} // namespace

void OpenURLMouseListener::setLauncher(Launcher function)
{
    launcher() = std::move(function);
}

juce::String OpenURLMouseListener::whyRefused(const juce::String& target)
{
    if (target.isEmpty())
        return "No link target";
    // Characters a shell or a desktop launcher would read as syntax: the target stays one plain word.
    if (target.containsAnyOf("$`'\"\\;|&<>(){}") || hasControlCharacters(target))
        return "The link " + target + " contains characters that are not allowed";
    // An https target passes unless it holds a space; the checks below run only for targets that
    // are not https.
    if (target.startsWith("https://"))
        return target.containsChar(' ') ? "The link " + target + " contains characters that are not allowed" : juce::String();
    if (target == UIConfig::kSupportMail)
        return {};
    // Only a path that starts with a slash and that JUCE takes as absolute passes; relative paths
    // fall through to the refusal.
    if (target.startsWith("/") && juce::File::isAbsolutePath(target))
        return {};
    return "The link " + target + " is not an https: address";
}

juce::StringArray OpenURLMouseListener::commandFor(const juce::String& target)
{
    return {"xdg-open", target};
}

bool OpenURLMouseListener::open(const juce::String& target)
{
    const juce::String problem = whyRefused(target);
    if (problem.isNotEmpty())
    {
        warn(problem);
        return false;
    }
    juce::ChildProcess process;
    // An installed launcher takes precedence; otherwise xdg-open starts directly with the target
    // as its own argument.
    const bool started = launcher() ? launcher()(commandFor(target)) : process.start(commandFor(target), 0);
    if (!started)
    {
        warn("Could not open " + target);
        return false;
    }
    return true;
}

void OpenURLMouseListener::mouseUp(const juce::MouseEvent& event)
{
    // A right-click, or a release dragged outside the component's bounds, opens nothing.
    if (event.mods.isPopupMenu() || !event.eventComponent->getLocalBounds().contains(event.getPosition()))
        return;
    open(target);
}

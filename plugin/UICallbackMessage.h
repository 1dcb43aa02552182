#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

// Runs a function on the message thread: the message loop calls it later and then deletes the
// message. Posting allocates, so the audio thread never posts; it raises flags that a message-thread
// timer turns into calls of this kind.
class UICallbackMessage : public juce::CallbackMessage
{
public:
    explicit UICallbackMessage(std::function<void()> function_) : function(std::move(function_)) {}

    void messageCallback() override
    {
        if (function)
            function();
    }

    static void callOnMessageThread(std::function<void()> function)
    {
        (new UICallbackMessage(std::move(function)))->post();
    }

private:
    std::function<void()> function;
};

#pragma once

// Mouse gestures on the phrase keyboard, handed to the component as the window would hand them, and
// where each key lies: one-shot keys from x 0 (36-47) and 288 (48-51), phrase keys from 426 (60-71) and
// 714 (72-83), 24 pixels per key; the keyboard is 76 pixels high, its black keys 37.

#include <juce_gui_basics/juce_gui_basics.h>

namespace keyboardgestures
{
constexpr int kBlackHeight = 37;
constexpr int kKeyboardHeight = 76;

inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> at, juce::Point<int> downAt, juce::ModifierKeys mods)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                            &c, now, downAt.toFloat(), now, 1, at != downAt);
}

inline void press(juce::Component& c, juce::Point<int> at)
{
    c.mouseDown(mouseAt(c, at, at, juce::ModifierKeys::leftButtonModifier));
}

inline void drag(juce::Component& c, juce::Point<int> at, juce::Point<int> downAt)
{
    c.mouseDrag(mouseAt(c, at, downAt, juce::ModifierKeys::leftButtonModifier));
}

inline void release(juce::Component& c, juce::Point<int> at)
{
    c.mouseUp(mouseAt(c, at, at, juce::ModifierKeys()));
}

inline int keyLeft(int key)
{
    if (key >= 36 && key <= 47)
        return (key - 36) * 24;
    if (key >= 48 && key <= 51)
        return 288 + (key - 48) * 24;
    if (key >= 60 && key <= 71)
        return 426 + (key - 60) * 24;
    if (key >= 72 && key <= 83)
        return 714 + (key - 72) * 24;
    return -1;
}
} // namespace keyboardgestures

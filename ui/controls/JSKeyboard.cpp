/*
 * The script keyboard maps mouse positions to keys and velocities and writes note requests into
 * the editor's keyboard state. It repaints on the UI tick only when that state's change counter
 * moves. Every key from low_key to high_key gets an equal-width slot. A black key fills only the
 * top blackHeight of its slot, and a point below that belongs to the neighbouring key on the side
 * of the slot it falls in. Paint marks the mouse-held key and the keys held in the keyboard state
 * with a red dot.
 */
#include "JSKeyboard.h"

#include "PluginEditorBase.h"

#include "KeyboardStateManager.h"

#include <cmath>

namespace
{
// Each note request is a single atomic word, and relaxed stores are used to write it.
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

// ---- Script keyboard ----------------------------------------------------------------------------------------

JSKeyboard::JSKeyboard(PluginEditorBase* editor_, juce::DynamicObject* description_, DSPParameter* parameter_)
    : JSControlBase(editor_, description_, parameter_)
{
    // The keyboard never takes keyboard focus; it is played only with the mouse.
    setWantsKeyboardFocus(false);
    if (pluginEditor != nullptr)
    {
        keyState = &pluginEditor->getKeyboardStateManager(this);
        // Starting from the current counter means the first tick repaints only after a real
        // change.
        lastChangeCounter = keyState->getChangeCounter();
    }
    registerTicking(this);
}

JSKeyboard::~JSKeyboard()
{
    if (heldKey >= 0)
        releaseKey();
}

void JSKeyboard::applyProperties()
{
    // high_key is clamped to at least low_key, so there is always at least one key and the width
    // division below cannot divide by zero.
    lowKey = juce::jlimit(0, 127, intProp("low_key", 36));
    highKey = juce::jlimit(lowKey, 127, intProp("high_key", 96));
    if (hasPlacementProperties() && hasDimensionProperties())
        setBounds(boundsFromDescription());
    else
        setBounds(intProp("x"), intProp("y"), 512, 64);
    blackHeight = has("black_height") ? juce::jmax(1, intProp("black_height")) : juce::jmax(1, getHeight() * 2 / 3);
    // Example: 512 px over keys 36..96 (61 keys) gives slots about 8.39 px wide.
    keyWidth = static_cast<float>(getWidth()) / static_cast<float>(highKey - lowKey + 1);
}

void JSKeyboard::uiTimerCallback()
{
    if (keyState == nullptr)
        return;
    const int counter = keyState->getChangeCounter();
    if (counter != lastChangeCounter)
    {
        lastChangeCounter = counter;
        repaint();
    }
}

bool JSKeyboard::isBlackKey(int key)
{
    // Adding 12 before the second modulo keeps the pitch class in 0..11 for negative keys.
    const int pc = ((key % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

int JSKeyboard::keyAt(juce::Point<int> position) const
{
    if (position.x < 0 || position.x >= getWidth() || keyWidth <= 0)
        return -1;
    const float slot = static_cast<float>(position.x) / keyWidth;
    int key = lowKey + static_cast<int>(slot);
    if (isBlackKey(key) && position.y >= blackHeight)
        key += slot - std::floor(slot) < 0.5f ? -1 : 1;
    // A step past either end of the range yields no key.
    return key >= lowKey && key <= highKey ? key : -1;
}

int JSKeyboard::velocityAt(int key, int y) const
{
    if (y < 0)
        return 127;
    const int h = juce::jmax(1, isBlackKey(key) ? blackHeight : getHeight());
    // Example: h 64 and y 32 give 127 - 4032/64 = 64; near the bottom the clamp keeps the velocity
    // at least 1.
    return juce::jlimit(1, 127, 127 - y * 126 / h);
}

void JSKeyboard::holdKey(int key, int y)
{
    heldKey = key;
    if (keyState != nullptr)
        keyState->noteRequest.store(KeyboardStateManager::noteRequestOf(key, velocityAt(key, y)), relaxed);
    keyTaken(key);
    repaint();
}

void JSKeyboard::releaseKey()
{
    heldKey = -1;
    // A request of 0 asks for no key.
    if (keyState != nullptr)
        keyState->noteRequest.store(0, relaxed);
    repaint();
}

void JSKeyboard::mouseDown(const juce::MouseEvent& event)
{
    // A popup-menu click plays no note.
    if (event.mods.isPopupMenu())
        return;
    const juce::Point<int> at = event.getPosition();
    const int key = keyAt(at);
    if (key >= 0)
        holdKey(key, at.y);
}

void JSKeyboard::mouseDrag(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    const juce::Point<int> at = event.getPosition();
    const int key = keyAt(at);
    // Between keys (or off the keyboard) the key already held sounds on.
    if (key >= 0 && key != heldKey)
        holdKey(key, at.y);
}

void JSKeyboard::mouseUp(const juce::MouseEvent&)
{
    if (heldKey >= 0)
        releaseKey();
}

void JSKeyboard::paint(juce::Graphics& g)
{
    // The background is drawn white-ish first, so black keys only need to be overdrawn.
    g.fillAll(juce::Colour(0xFFFFFFF0));
    const int keys = highKey - lowKey + 1;
    for (int i = 0; i < keys; ++i)
        if (isBlackKey(lowKey + i))
        {
            g.setColour(juce::Colour(0xFF404040));
            // Black keys are drawn as full slot-width blocks from the top down to blackHeight.
            g.fillRect(juce::Rectangle<float>(static_cast<float>(i) * keyWidth, 0, keyWidth, static_cast<float>(blackHeight)));
        }
    auto mark = [&](int key) {
        if (key < lowKey || key > highKey)
            return;
        const float x = static_cast<float>(key - lowKey) * keyWidth;
        const float bottom = static_cast<float>(isBlackKey(key) ? blackHeight : getHeight());
        g.setColour(juce::Colour(0xFFFF4040));
        // The dot, one slot wide, sits at the bottom of the key's visible part.
        g.fillEllipse(x, bottom - keyWidth, keyWidth, keyWidth);
    };
    mark(heldKey);
    // Host-held keys are marked as well as the mouse key, so one key can be marked twice.
    if (keyState != nullptr)
        for (int i = 0; i < keyState->getHeldKeyCount(); ++i)
            mark(keyState->getHeldKey(i));
}

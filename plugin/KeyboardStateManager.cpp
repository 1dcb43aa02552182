/*
 * Keeps the held keys as an array of atomics plus a count, written only by the audio thread. add
 * appends a key unless it is already held or the array is full. remove moves the last entry into
 * the gap. Each change bumps changeCounter, so a reader can spot a new set of keys by comparing
 * counters.
 */
#include "KeyboardStateManager.h"

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

void KeyboardStateManager::reset()
{
    noteRequest.store(0, relaxed);
    noteSent.store(0, relaxed);
    pitchWheelRequest.store(0.0f, relaxed);
    pitchWheelSent.store(0.0f, relaxed);
    pitchWheelShown.store(0.0f, relaxed);
    modWheelRequest.store(0.0f, relaxed);
    modWheelSent.store(0.0f, relaxed);
    modWheelShown.store(0.0f, relaxed);
    lastAddedKey.store(-1, relaxed);
    changeCounter.store(0, relaxed);
    heldKeyCount.store(0, relaxed);
    for (auto& key : heldKeys)
        key.store(0, relaxed);
}

int KeyboardStateManager::getHeldKey(int i) const
{
    // An index outside the current count gives -1.
    return i >= 0 && i < getHeldKeyCount() ? heldKeys[i].load(relaxed) : -1;
}

bool KeyboardStateManager::isHeld(int key) const
{
    const int count = getHeldKeyCount();
    for (int i = 0; i < count; ++i)
        if (heldKeys[i].load(relaxed) == key)
            return true;
    return false;
}

void KeyboardStateManager::add(int key)
{
    // lastAddedKey is updated even when the key is already held or the list is full.
    lastAddedKey.store(key, relaxed);
    if (isHeld(key))
        return;
    const int count = getHeldKeyCount();
    if (count >= kMaxHeldKeys)
        return;
    heldKeys[count].store(key, relaxed);
    heldKeyCount.store(count + 1, relaxed);
    changeCounter.fetch_add(1, relaxed);
}

void KeyboardStateManager::remove(int key)
{
    const int count = getHeldKeyCount();
    for (int i = 0; i < count; ++i)
    {
        if (heldKeys[i].load(relaxed) != key)
            continue;
        // Order is not kept. For example, removing 60 from [60, 64, 67] leaves [67, 64].
        heldKeys[i].store(heldKeys[count - 1].load(relaxed), relaxed);
        heldKeyCount.store(count - 1, relaxed);
        changeCounter.fetch_add(1, relaxed);
        return;
    }
}

void KeyboardStateManager::removeAll()
{
    // Only the count is cleared. Old entries stay in the array but lie beyond the count, so
    // getHeldKey no longer returns them.
    heldKeyCount.store(0, relaxed);
    changeCounter.fetch_add(1, relaxed);
}

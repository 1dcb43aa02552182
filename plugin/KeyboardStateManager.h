#pragma once

#include <atomic>
#include <cstdint>

// The on-screen keyboard and wheels shared by the editor and the audio thread. Every field has one
// writer: the editor writes the requests; the audio thread writes the sent and shown values and the
// held keys. Fields are relaxed atomics: a missed intermediate value only delays a change to the next
// block or editor tick.
class KeyboardStateManager
{
public:
    static constexpr int kMaxHeldKeys = 129;

    KeyboardStateManager() { reset(); }

    void reset();

    // Audio thread: host notes held and released.
    void add(int key);
    void remove(int key);
    void removeAll();
    int getLastAddedKey() const { return lastAddedKey.load(std::memory_order_relaxed); }
    int getChangeCounter() const { return changeCounter.load(std::memory_order_relaxed); }
    int getHeldKeyCount() const { return heldKeyCount.load(std::memory_order_relaxed); }
    // Held key i, 0 <= i < getHeldKeyCount(); -1 outside.
    int getHeldKey(int i) const;
    bool isHeld(int key) const;

    // Key in bits 0-7, velocity in bits 8-15; 0 when no key is pressed.
    static int noteRequestOf(int key, int velocity) { return (key & 0xFF) | ((velocity & 0xFF) << 8); }

    std::atomic<int> noteRequest{0};
    std::atomic<int> noteSent{0};
    std::atomic<float> pitchWheelRequest{0.0f};
    std::atomic<float> pitchWheelSent{0.0f};
    std::atomic<float> pitchWheelShown{0.0f};
    std::atomic<float> modWheelRequest{0.0f};
    std::atomic<float> modWheelSent{0.0f};
    std::atomic<float> modWheelShown{0.0f};

private:
    std::atomic<int> lastAddedKey{-1};
    std::atomic<int> changeCounter{0};
    std::atomic<int> heldKeyCount{0};
    std::atomic<int> heldKeys[kMaxHeldKeys];
};

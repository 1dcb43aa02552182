#pragma once

#include <atomic>
#include <cstdint>

// What the on-screen keyboard shows: pressed and selected keys, per-key colours and names. The audio
// thread writes it; the editor polls the counters and reads the rest (plain bytes: a late or torn
// read only shows a stale colour for one frame).
struct KeyboardState
{
    static constexpr int kKeys = 128;
    static constexpr uint32_t kDefaultDisplay = 16; // KEY_COLOR_DEFAULT
    static constexpr uint32_t kIsControl = 32;      // KEY_IS_CONTROL

    std::atomic<uint32_t> changeCount{0};
    std::atomic<uint32_t> pressedChangeCount{0};
    uint8_t pressed[kKeys / 8] = {};
    std::atomic<uint32_t> selectionChangeCount{0};
    uint8_t selected[kKeys / 8] = {};
    std::atomic<uint32_t> displayChangeCount{0};
    uint32_t display[kKeys] = {};
    char names[kKeys][12] = {};

    KeyboardState() { reset(); }

    void reset()
    {
        for (int k = 0; k < kKeys; ++k)
        {
            display[k] = kDefaultDisplay;
            names[k][0] = 0;
        }
        for (int b = 0; b < kKeys / 8; ++b)
        {
            pressed[b] = 0;
            selected[b] = 0;
        }
        bump(changeCount);
    }

    void setPressed(int key, bool down)
    {
        if (key < 0 || key >= kKeys)
            return;
        uint8_t bit = static_cast<uint8_t>(1u << (key & 7));
        pressed[key >> 3] = down ? static_cast<uint8_t>(pressed[key >> 3] | bit) : static_cast<uint8_t>(pressed[key >> 3] & ~bit);
        bump(pressedChangeCount);
        bump(changeCount);
    }

    bool isPressed(int key) const { return key >= 0 && key < kKeys && (pressed[key >> 3] & (1u << (key & 7))) != 0; }
    bool isControlKey(int key) const { return key >= 0 && key < kKeys && (display[key] & kIsControl) != 0; }

    void allNotesOff()
    {
        for (int b = 0; b < kKeys / 8; ++b)
            pressed[b] = 0;
        bump(pressedChangeCount);
        bump(changeCount);
    }

    static void bump(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
};

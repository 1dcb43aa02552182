#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

// Texts handed from the audio thread to a thread that may print them: a fixed ring of fixed-size
// slots. The producer (the audio thread) neither allocates nor locks; consumers, which may be several
// threads that print, take turns under a mutex. A full ring drops the text.
class MessageQueue
{
public:
    static constexpr int kSlots = 256;
    static constexpr int kBytes = 192;

    // Producer side (audio thread). False when the ring is full.
    bool push(const char* text)
    {
        uint32_t w = writeIndex.load(std::memory_order_relaxed);
        uint32_t r = readIndex.load(std::memory_order_acquire);
        if (w - r >= static_cast<uint32_t>(kSlots))
            return false;
        char* slot = slots[w % kSlots];
        size_t n = strnlen(text, kBytes - 1);
        std::memcpy(slot, text, n);
        slot[n] = 0;
        writeIndex.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer side. Copies the oldest text to out (kBytes bytes) and returns true, or false when empty.
    bool pop(char* out)
    {
        std::lock_guard<std::mutex> guard(consumers);
        uint32_t r = readIndex.load(std::memory_order_relaxed);
        uint32_t w = writeIndex.load(std::memory_order_acquire);
        if (r == w)
            return false;
        std::memcpy(out, slots[r % kSlots], kBytes);
        readIndex.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    char slots[kSlots][kBytes] = {};
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::mutex consumers;
};

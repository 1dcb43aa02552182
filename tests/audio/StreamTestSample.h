#pragma once

#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "state/DebugText.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A sample whose frames are made up on request: 16-bit frame f, channel c holds (f * 7 + c) mod 32768,
// so any buffer can be checked against its range. Loads can be held at a gate, made to fail, and are
// recorded in order with the thread that ran them.
class MemorySample : public Sample
{
public:
    explicit MemorySample(const char* name, int frameCount, int channelCount = 2) : Sample(nullptr, name)
    {
        length = frameCount;
        channels = channelCount;
        format = kInt16;
        status = Loaded;
    }

    static int16_t valueAt(int frame, int channel) { return static_cast<int16_t>((frame * 7 + channel) % 32768); }

    bool loadSampleData(StreamBuffer* buffer) override
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            gateReached = true;
            reached.notify_all();
            opened.wait(lock, [this] { return gateOpen; });
            loads.push_back({buffer, std::this_thread::get_id()});
        }
        if (fail)
        {
            buffer->freeData();
            return false;
        }
        int frames = buffer->frames();
        if (frames <= 0 || buffer->firstFrame < 0 || buffer->endFrame > length)
        {
            buffer->freeData();
            return frames == 0;
        }
        if (!buffer->allocateData(static_cast<size_t>(frames) * static_cast<size_t>(bytesPerFrame())))
            return false;
        auto* out = static_cast<int16_t*>(buffer->data);
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                out[f * channels + c] = valueAt(buffer->firstFrame + f, c);
        return true;
    }

    struct Load
    {
        StreamBuffer* buffer;
        std::thread::id thread;
    };

    std::vector<Load> loadsSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loads;
    }
    void closeGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = false;
        gateReached = false;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        opened.notify_all();
    }
    // Waits until a load stands at the closed gate.
    bool waitAtGate()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return reached.wait_for(lock, std::chrono::seconds(30), [this] { return gateReached; });
    }

    std::atomic<bool> fail{false};

private:
    std::mutex mutex;
    std::condition_variable opened, reached;
    bool gateOpen = true;
    bool gateReached = false;
    std::vector<Load> loads;
};

// Collects the engine's debug text from any thread.
class ThreadSafeCapture
{
public:
    // Captures the engine's text with its streaming trace, which these tests read.
    ThreadSafeCapture() : traceWas(traceEnabled())
    {
        setTraceEnabled(true);
        setDebugTextSink(&append, this);
    }
    ~ThreadSafeCapture()
    {
        resetDebugTextSink();
        setTraceEnabled(traceWas);
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return captured;
    }
    bool hasLineStarting(const std::string& start)
    {
        std::string all = text();
        size_t at = 0;
        while (at < all.size())
        {
            if (all.compare(at, start.size(), start) == 0)
                return true;
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return false;
    }

private:
    static void append(void* self, const char* text)
    {
        auto* capture = static_cast<ThreadSafeCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex);
        capture->captured += text;
    }
    bool traceWas;
    std::mutex mutex;
    std::string captured;
};

// Polls a condition until it holds or a generous time has passed. Correctness never depends on
// the time: the limit only turns a hang into a failure.
inline bool eventually(const std::function<bool()>& condition, int seconds = 30)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline std::string pointerText(const void* p)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

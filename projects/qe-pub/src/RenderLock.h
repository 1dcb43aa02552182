#pragma once

#include "state/AudioRenderLock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace QuarnEngine
{
// One (re-entrant) mutex between structural writes (blocking, message thread) and the render calls (try only, audio
// thread; an offline render waits for it, so that a bounce never depends on when the message thread wrote).
class RenderLock : public AudioRenderLock
{
public:
    bool audioRenderLock_lock() override
    {
        mutex.lock();
        return true;
    }
    void audioRenderLock_unlock() override { mutex.unlock(); }
    // The audio thread's way in: never waits.
    bool tryLock() { return mutex.try_lock(); }
    // Offline rendering's way in: waits for a structural write to finish, at most `patience`. (Tries in
    // short steps rather than with a timed lock, which the thread sanitizer cannot follow.)
    bool lockWaiting(std::chrono::milliseconds patience)
    {
        // Nearly always free: the clock is read only when it is not.
        if (mutex.try_lock())
            return true;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!mutex.try_lock())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

private:
    std::recursive_mutex mutex;
};
} // namespace QuarnEngine

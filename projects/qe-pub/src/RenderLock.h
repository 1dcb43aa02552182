#pragma once

#include "state/AudioRenderLock.h"

#include <chrono>
#include <mutex>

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
    // Offline rendering's way in: waits for a structural write to finish, at most `patience`.
    bool lockWaiting(std::chrono::milliseconds patience) { return mutex.try_lock_for(patience); }

private:
    std::recursive_timed_mutex mutex;
};
} // namespace QuarnEngine

#pragma once

#include "state/AudioRenderLock.h"

#include <mutex>

namespace QuarnEngine
{
// One (re-entrant) mutex between structural writes (blocking, message thread) and the render calls (try only, audio
// thread).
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

private:
    std::recursive_mutex mutex;
};
} // namespace QuarnEngine

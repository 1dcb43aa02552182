#pragma once

// The lock between structural changes of the module tree (message thread, blocking) and rendering
// (audio thread, which only ever tries it and skips its work when it is held).
class AudioRenderLock
{
public:
    virtual ~AudioRenderLock() = default;
    virtual bool audioRenderLock_lock() = 0;
    virtual void audioRenderLock_unlock() = 0;
};

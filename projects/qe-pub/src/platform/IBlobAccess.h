#pragma once

namespace QuarnEngine
{
// Byte-range access to a content file. Reads may come from the message thread, the disk streaming
// thread and (offline) the render thread at once, so implementations must be safe for that.
class IBlobAccess
{
public:
    virtual ~IBlobAccess() = default;
    virtual bool readBlob(void* destination, unsigned long long offset, unsigned size) = 0;
};
} // namespace QuarnEngine

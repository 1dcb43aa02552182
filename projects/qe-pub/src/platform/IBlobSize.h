#pragma once

#include <cstdint>

namespace QuarnEngine
{
// Optional companion of IBlobAccess: a blob access that knows how many bytes its content file holds
// says so here, and the content manager checks the file's offsets and sizes against it. A blob access
// without it still works; the manager then finds the size by probing reads.
class IBlobSize
{
public:
    virtual ~IBlobSize() = default;
    virtual uint64_t blobSize() const = 0;
};
} // namespace QuarnEngine

#pragma once

#include "platform/IBlobAccess.h"
#include "platform/IBlobSize.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace QuarnEngine
{
// A content file held in memory: reads copy from the byte array (safe from several threads, since the
// bytes never change). A read that does not lie wholly inside the bytes fails.
class MemoryBlobAccess : public IBlobAccess, public IBlobSize
{
public:
    MemoryBlobAccess() = default;
    explicit MemoryBlobAccess(std::vector<uint8_t> bytes_) : bytes(std::move(bytes_)) {}

    bool readBlob(void* destination, unsigned long long offset, unsigned size) override
    {
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        if (size != 0)
            std::memcpy(destination, bytes.data() + offset, size);
        return true;
    }
    uint64_t blobSize() const override { return bytes.size(); }
    const std::vector<uint8_t>& data() const { return bytes; }

private:
    std::vector<uint8_t> bytes;
};
} // namespace QuarnEngine

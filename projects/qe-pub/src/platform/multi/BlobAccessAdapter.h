#pragma once

#include "platform/IBlobAccess.h"
#include "platform/multi/PlatformAdapter.h"

namespace QuarnEngine
{
// Forwards byte reads to the blob access delegate. Takes no lock.
class BlobAccessAdapter : public PlatformAdapter<IBlobAccess>
{
public:
    explicit BlobAccessAdapter(IBlobAccess* delegate) : PlatformAdapter(delegate) {}

    bool readFromBlob(void* destination, unsigned long long offset, unsigned size)
    {
        return getDelegate() != nullptr && getDelegate()->readBlob(destination, offset, size);
    }
};
} // namespace QuarnEngine

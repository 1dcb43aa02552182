/*
 * Each call is handed on unchanged when PlatformAdapter holds a delegate; with a null delegate,
 * counts come back 0, strings and lists come back empty, and the two bool calls return false. The
 * adapter owns nothing and takes no lock, so concurrency is left to the delegate.
 */
#pragma once

#include "platform/IContentManager.h"
#include "platform/multi/PlatformAdapter.h"

namespace QuarnEngine
{
// Forwards the engine's content questions to the content manager delegate. Without a delegate every
// answer is "nothing".
class ContentAdapter : public PlatformAdapter<IContentManager>
{
public:
    explicit ContentAdapter(IContentManager* delegate) : PlatformAdapter(delegate) {}

    int getNumSamples() { return getDelegate() != nullptr ? getDelegate()->getNumSamples() : 0; }
    std::string getContentSetUUID() { return getDelegate() != nullptr ? getDelegate()->getContentSetUUID() : std::string(); }
    std::vector<std::string> getInstrumentIdentifiers()
    {
        return getDelegate() != nullptr ? getDelegate()->getInstrumentIdentifiers() : std::vector<std::string>();
    }
    std::string getInstrumentState(const std::string& name)
    {
        return getDelegate() != nullptr ? getDelegate()->getInstrumentState(name) : std::string();
    }
    bool getSampleIndex(std::vector<BlobSampleIndex>& records)
    {
        // Without a delegate, records is left as the caller passed it.
        return getDelegate() != nullptr && getDelegate()->getSampleIndex(records);
    }
    bool readBlob(void* destination, unsigned long long offset, unsigned size)
    {
        return getDelegate() != nullptr && getDelegate()->readBlob(destination, offset, size);
    }
    std::string resolveSamplePath(std::string& path)
    {
        // Without a delegate, the path comes back as given rather than empty.
        return getDelegate() != nullptr ? getDelegate()->resolveSamplePath(path) : path;
    }
};
} // namespace QuarnEngine

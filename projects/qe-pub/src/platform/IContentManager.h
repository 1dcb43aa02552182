#pragma once

#include "platform/BlobSampleIndex.h"

#include <string>
#include <vector>

namespace QuarnEngine
{
class BlobAccessAdapter;

// Answers every question the engine asks about its content: which instruments exist, the description
// text of one of them, the sample index, raw byte reads, the content set's identifier and how user
// sample paths resolve. A host may supply its own implementation.
class IContentManager
{
public:
    virtual ~IContentManager() = default;
    virtual void setBlobAccessAdapter(BlobAccessAdapter* adapter) = 0;
    virtual int getNumSamples() = 0;
    virtual std::string getContentSetUUID() = 0;
    virtual std::vector<std::string> getInstrumentIdentifiers() = 0;
    virtual std::string getInstrumentState(const std::string& name) = 0;
    virtual bool getSampleIndex(std::vector<BlobSampleIndex>& records) = 0;
    virtual bool readBlob(void* destination, unsigned long long offset, unsigned size) = 0;
    virtual std::string resolveSamplePath(std::string& path) { return path; }
};
} // namespace QuarnEngine

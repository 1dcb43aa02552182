#pragma once

#include "platform/IBlobAccess.h"
#include "platform/IContentManager.h"

#include <string>
#include <utility>
#include <vector>

namespace QuarnEngine
{
// Content of one instrument given as its description text, without a content file: what the command
// line tools, benchmarks and tests load. Its samples can only be user sample files.
class SingleInstrumentContent : public IContentManager
{
public:
    SingleInstrumentContent(std::string name_, std::string text_) : name(std::move(name_)), text(std::move(text_)) {}
    void setBlobAccessAdapter(BlobAccessAdapter*) override {}
    int getNumSamples() override { return 0; }
    std::string getContentSetUUID() override { return "00000000-0000-0000-0000-000000000000"; }
    std::vector<std::string> getInstrumentIdentifiers() override { return {name}; }
    std::string getInstrumentState(const std::string& wanted) override { return wanted == name ? text : ""; }
    bool getSampleIndex(std::vector<BlobSampleIndex>& records) override
    {
        records.clear();
        return true;
    }
    bool readBlob(void*, unsigned long long, unsigned) override { return false; }

private:
    std::string name;
    std::string text;
};

// Blob access for content without a content file: every read fails.
class NoBlobAccess : public IBlobAccess
{
public:
    bool readBlob(void*, unsigned long long, unsigned) override { return false; }
};
} // namespace QuarnEngine

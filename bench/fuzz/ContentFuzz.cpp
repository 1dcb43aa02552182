// Fuzz target for the content file reader: the input is a whole content file (header, table of
// contents, data section). It is opened twice, through a blob access that tells its size and through
// one that does not (so that the size is probed), and every query is asked: the instrument list and
// each instrument's text, the sample index, the identifier and the table's facts.
// Invariants checked: both opens agree; every kept record's ranges lie inside the file; a damaged
// record is silent (no sizes, no length).

#include "ContentConfig.h"
#include "QEContentManager.h"
#include "platform/MemoryBlobAccess.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "state/DebugText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace QuarnEngine;

namespace
{
void quiet(void*, const char*) {}

class UnsizedBlob : public IBlobAccess
{
public:
    explicit UnsizedBlob(const std::vector<uint8_t>& bytes) : memory(bytes) {}
    bool readBlob(void* destination, unsigned long long offset, unsigned size) override
    {
        return memory.readBlob(destination, offset, size);
    }

private:
    MemoryBlobAccess memory;
};

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool inside(uint64_t offset, uint64_t size, uint64_t fileBytes)
{
    return offset <= fileBytes && size <= fileBytes - offset;
}

struct Answers
{
    bool valid = false;
    std::string uuid;
    std::vector<std::string> names;
    std::vector<std::string> texts;
    int samples = 0;
    bool indexRead = false;
    std::vector<BlobSampleIndex> records;
};

Answers ask(IBlobAccess& blob, uint64_t fileBytes)
{
    BlobAccessAdapter adapter(&blob);
    QEContentManager manager;
    manager.setBlobAccessAdapter(&adapter);
    Answers answers;
    answers.valid = manager.isValid();
    answers.uuid = manager.getContentSetUUID();
    answers.names = manager.getInstrumentIdentifiers();
    for (const std::string& name : answers.names)
    {
        answers.texts.push_back(manager.getInstrumentState(name));
        check(answers.texts.back().size() <= fileBytes, "an instrument text larger than the file");
    }
    check(manager.getInstrumentState("\x01no such instrument").empty(), "an unknown instrument has a text");
    answers.samples = manager.getNumSamples();
    answers.indexRead = manager.getSampleIndex(answers.records);
    check(!answers.valid || answers.indexRead, "a valid content without a readable index");
    check(!answers.indexRead || answers.records.size() == static_cast<size_t>(answers.samples),
          "record count differs from the sample count");
    for (const BlobSampleIndex& r : answers.records)
    {
        check(std::memchr(r.name, 0, sizeof r.name) != nullptr, "a name without its zero");
        check(r.channels >= 1 && r.channels <= ContentConfig::kMaxChannels, "channels out of range");
        if (r.startSize != 0)
            check(inside(r.startOffset, r.startSize, fileBytes), "start portion outside the file");
        if (r.dataSize != 0)
            check(inside(r.dataOffset, r.dataSize, fileBytes), "data outside the file");
        if (r.extraSize != 0)
            check(inside(r.extraOffset, r.extraSize, fileBytes), "extra data outside the file");
        if (r.compression == 0)
            check(static_cast<uint64_t>(r.startSize) + r.dataSize ==
                      static_cast<uint64_t>(r.lengthFrames) * r.channels * (std::abs(r.sampleFormat) / 8),
                  "plain sizes disagree with the length");
    }
    // The table's facts must be askable whatever the outcome.
    (void)manager.versionMajor();
    (void)manager.sampleStartsMsec();
    (void)manager.metadataPlainOffset();
    (void)manager.instruments();
    uint8_t byte;
    (void)manager.readBlob(&byte, manager.dataBase(), 1);
    return answers;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool silenced = [] {
        setDebugTextSink(&quiet, nullptr);
        return true;
    }();
    (void)silenced;

    std::vector<uint8_t> bytes(data, data + size);
    MemoryBlobAccess sized(bytes);
    UnsizedBlob unsized(bytes);
    Answers a = ask(sized, bytes.size());
    Answers b = ask(unsized, bytes.size());
    check(a.valid == b.valid && a.uuid == b.uuid && a.names == b.names && a.texts == b.texts &&
              a.samples == b.samples && a.indexRead == b.indexRead && a.records.size() == b.records.size(),
          "the sized and the probed open disagree");
    for (size_t i = 0; i < a.records.size(); ++i)
        check(std::memcmp(&a.records[i], &b.records[i], sizeof a.records[i]) == 0, "records differ between opens");
    return 0;
}

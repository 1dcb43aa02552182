#pragma once

#include "audio/Sample.h"
#include "platform/BlobSampleIndex.h"
#include "public/os/File.h"

#include <mutex>
#include <vector>


// The facade's sample: a content sample (its data in the content file, registered from the content's
// sample index) or a user sample file on disk. Names starting with '<' are file paths as they stand;
// names starting with '>' are user sample paths that the content manager resolves.
class StreamedSample : public Sample
{
public:
    StreamedSample(SamplePool* pool, const char* name, QuarnEngine::ContentAdapter* adapter);

    bool loadSampleData(StreamBuffer* buffer) override;
    bool isUserFile() const { return file.isOpen(); }

    // Takes format and position of a content sample from its record in the content's sample index
    // (number: its position there). Message thread, before any region of the sample is loaded.
    void registerContentSample(const QuarnEngine::BlobSampleIndex& record, int number);

    // The pool's sample factory for the facade (context: the ContentAdapter, may be null).
    static Sample* make(SamplePool* pool, const char* name, void* context);

private:
    bool loadFromFile(StreamBuffer* buffer, size_t bytes);
    bool loadPlainContent(StreamBuffer* buffer, size_t bytes);
    bool loadCompressedContent(StreamBuffer* buffer);
    bool readBlockIndex();
    void analyseWholeSample(const StreamBuffer* buffer);

    File file;
    uint64_t fileDataOffset = 0;
    // The overview and slice list are written by whoever reads the whole sample first.
    std::mutex analysisMutex;
    // The content codec's block index of a compressed content sample, read once from its start portion.
    std::mutex blockIndexMutex;
    std::vector<char> blockIndex;
    bool blockIndexRead = false;
};

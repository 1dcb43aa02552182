#pragma once

#include "audio/Sample.h"
#include "public/os/File.h"

#include <mutex>


// The facade's sample: a content sample (its data in the content file, registered from the content's
// sample index) or a user sample file on disk. Names starting with '<' are file paths as they stand;
// names starting with '>' are user sample paths that the content manager resolves.
class StreamedSample : public Sample
{
public:
    StreamedSample(SamplePool* pool, const char* name, QuarnEngine::ContentAdapter* adapter);

    bool loadSampleData(StreamBuffer* buffer) override;
    bool isUserFile() const { return file.isOpen(); }

    // The pool's sample factory for the facade (context: the ContentAdapter, may be null).
    static Sample* make(SamplePool* pool, const char* name, void* context);

private:
    bool loadFromFile(StreamBuffer* buffer, size_t bytes);
    void analyseWholeSample(const StreamBuffer* buffer);

    File file;
    uint64_t fileDataOffset = 0;
    // The overview and slice list are written by whoever reads the whole sample first.
    std::mutex analysisMutex;
};

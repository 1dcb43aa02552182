#pragma once

#include "platform/IContentManager.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace QuarnEngine
{
class BlobAccessAdapter;

// One instrument of the content: its name and where its description text lies (absolute offset).
struct InstrumentIndex
{
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Reads the content file through a blob access: the header and table of contents once (lazily, on the
// first query), instrument texts on demand and the sample index when asked. The file is untrusted:
// every offset and size it states is checked against the file's size before it is used, and damaged
// sample records are kept but made silent.
//
// Queries run on the message thread; readBlob may also run on the streaming and render threads (it
// only forwards to the blob access, which must be safe for that).
class QEContentManager : public IContentManager
{
public:
    // Sizes of a blob whose size cannot be found.
    static constexpr uint64_t kUnknownSize = ~0ull;

    QEContentManager() = default;

    // Sets the blob access; the content is read again on the next query.
    void setBlobAccessAdapter(BlobAccessAdapter* adapter) override;
    // The content file's size in bytes, for a blob access that cannot tell it (see IBlobSize).
    void setFileSize(uint64_t bytes);

    // Reads the header and the table of contents once a blob access is set; later calls return the
    // remembered outcome. False while no blob access is set or when the content is unusable.
    bool initialise();
    // Reads and checks the header and the table of contents. False (and the content empty) on failure,
    // with one line on the debug text channel saying why.
    bool analyseBlob();
    // Reads the table of contents from its JSON text into this manager; offsets become absolute by
    // adding the current data base. False (and the content empty) on failure. Never throws.
    bool interpretToc(const std::string& text);

    int getNumSamples() override;
    std::string getContentSetUUID() override;
    std::vector<std::string> getInstrumentIdentifiers() override;
    std::string getInstrumentState(const std::string& name) override;
    // The sample index with absolute offsets. Damaged records stay in the list with their sizes and
    // length zeroed; the first call that finds any prints one line saying how many.
    bool getSampleIndex(std::vector<BlobSampleIndex>& records) override;
    bool readBlob(void* destination, unsigned long long offset, unsigned size) override;

    // ---- read-only facts of the table of contents (each initialises first; zero or empty when the
    // content is unusable) ----
    bool isValid();
    uint8_t versionMajor();
    uint8_t versionMinor();
    uint8_t versionPatch();
    double sampleStartsMsec();
    std::vector<InstrumentIndex> instruments();
    uint64_t sampleIndexOffset();
    uint64_t sampleIndexSize();
    uint64_t metadataEncryptedOffset();
    uint64_t metadataEncryptedSize();
    uint64_t metadataPlainOffset();
    uint64_t metadataPlainSize();
    // Offset of the data section: 8 + the table's length.
    uint64_t dataBase();
    // The content file's size as found when it was opened (kUnknownSize when it could not be found).
    uint64_t fileSize();

    // True when text is 36 characters: hexadecimal digits in groups of 8-4-4-4-12 joined by '-'.
    static bool isValidUuid(const std::string& text);
    // Makes a record's offsets absolute (adding dataBase where the matching size is not 0) and checks
    // it against a file of fileBytes bytes (kUnknownSize: ranges are not checked). A damaged record
    // keeps its name but gets zero offsets, sizes and length (and a valid format), so that the sample
    // is silent. Returns false when the record was damaged. An overview that lies outside the file is
    // dropped alone (overviewDropped tells): the sample keeps its data.
    static bool prepareRecord(BlobSampleIndex& record, uint64_t dataBase, uint64_t fileBytes,
                              bool* overviewDropped = nullptr);

private:
    void clearContent();
    bool fail(const char* reason);
    uint64_t findFileSize();
    bool rangeInFile(uint64_t offset, uint64_t size) const;

    std::mutex initMutex; // guards initialisation (message thread)
    std::atomic<bool> initialised{false};
    BlobAccessAdapter* adapter = nullptr;
    uint64_t suppliedFileSize = kUnknownSize;
    bool damageReported = false;

    // The content as read from the table of contents.
    bool valid = false;
    std::string uuid;
    uint8_t major = 0, minor = 0, patch = 0;
    uint64_t base = 0;
    uint64_t fileBytes = kUnknownSize;
    std::vector<InstrumentIndex> instrumentList;
    double startsMsec = 0;
    uint64_t indexOffset = 0, indexSize = 0;
    uint64_t encryptedOffset = 0, encryptedSize = 0;
    uint64_t plainOffset = 0, plainSize = 0;
};
} // namespace QuarnEngine

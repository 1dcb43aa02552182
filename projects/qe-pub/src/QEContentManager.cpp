/*
 * Reads a content file through a blob access adapter: a header with a magic word and the
 * table-of-contents length, a JSON table of contents, then a data area whose offsets the table
 * gives counting from the end of the table. initialise runs analyseBlob once under a mutex, and
 * every getter calls it first, so setting a new adapter or file size makes the next getter analyse
 * again. analyseBlob finds the file size, checks the header, hands the text to interpretToc and
 * bounds-checks the sample index. getSampleIndex and getInstrumentState then read from the ranges
 * found, with prepareRecord vetting each sample record.
 */
#include "QEContentManager.h"

#include "ContentConfig.h"
#include "platform/IBlobSize.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "state/DebugText.h"
#include "user-samples/SampleInfo.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace QuarnEngine
{
namespace
{
using json = nlohmann::json;

// Offsets and sizes above this are refused, so that adding the data base or a size never overflows.
constexpr uint64_t kMaxFileNumber = 1ull << 62;

// Whether the text nests arrays and objects deeper than the limit (checked before parsing, so that no
// recursion anywhere can run deep on a hostile table).
bool nestedTooDeeply(const std::string& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text)
    {
        // Brackets inside a string do not count, and a backslash makes the next character literal
        // so an escaped quote does not end the string; example: {"a":"]\"["} reaches depth 1 only.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Example: [[1]] reaches depth 2, so it fails only when the limit is below 2.
            if (++depth > ContentConfig::kMaxTocDepth)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

// A JSON number that is a whole number from 0 to limit.
bool readWhole(const json& value, uint64_t limit, uint64_t& out)
{
    // nlohmann/json stores non-negative integers as unsigned and negative ones as signed, so both
    // branches are needed; a float counts only when whole, so 12.0 gives 12 while 12.5 or 1e300 is
    // refused.
    if (value.is_number_unsigned())
    {
        uint64_t n = value.get<uint64_t>();
        if (n > limit)
            return false;
        out = n;
        return true;
    }
    if (value.is_number_integer())
    {
        int64_t n = value.get<int64_t>();
        if (n < 0 || static_cast<uint64_t>(n) > limit)
            return false;
        out = static_cast<uint64_t>(n);
        return true;
    }
    if (value.is_number_float())
    {
        double n = value.get<double>();
        if (!std::isfinite(n) || n < 0 || n != std::floor(n) || n > static_cast<double>(limit))
            return false;
        out = static_cast<uint64_t>(n);
        return true;
    }
    return false;
}

// Reads object[key] as a whole number (offsets and sizes).
bool readMember(const json& object, const char* key, uint64_t limit, uint64_t& out)
{
    // A missing key and a value that is not a whole number in range both give false; out is
    // written only on success.
    auto it = object.find(key);
    return it != object.end() && readWhole(*it, limit, out);
}

// Reads an {"at_byte", "size_bytes"} object.
bool readRange(const json& object, uint64_t& offset, uint64_t& size)
{
    // Both keys must be present; offsets stay relative here and callers add the data base.
    return object.is_object() && readMember(object, "at_byte", kMaxFileNumber, offset) &&
           readMember(object, "size_bytes", kMaxFileNumber, size);
}

bool validFormat(int format)
{
    switch (format)
    {
    // Only these six codes pass; prepareRecord divides the absolute value by 8 for bytes per
    // sample, so 24 and -24 both mean 3 bytes.
    case 16: case 24: case 32: case -16: case -24: case -32:
        return true;
    default:
        return false;
    }
}

uint32_t readLittle32(const uint8_t* bytes)
{
    // Assembles the value in little-endian order whatever the machine, so bytes 01 00 00 00 give
    // 1.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
} // namespace

void QEContentManager::setBlobAccessAdapter(BlobAccessAdapter* blobAdapter)
{
    // Changing the source drops the cached analysis: the next getter analyses again with the new
    // adapter.
    std::lock_guard<std::mutex> hold(initMutex);
    adapter = blobAdapter;
    initialised.store(false, std::memory_order_release);
}

void QEContentManager::setFileSize(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(initMutex);
    // A supplied size takes precedence in findFileSize over asking the adapter or probing.
    suppliedFileSize = bytes;
    initialised.store(false, std::memory_order_release);
}

bool QEContentManager::initialise()
{
    // Fast path without the lock once analysed; the second check under the lock keeps two threads
    // from analysing together.
    if (initialised.load(std::memory_order_acquire))
        return valid;
    std::lock_guard<std::mutex> hold(initMutex);
    if (initialised.load(std::memory_order_relaxed))
        return valid;
    if (adapter == nullptr)
        return valid; // nothing to read yet (a table given to interpretToc stays visible)
    // The result is cached even when analysis fails, so a bad file is not read again until the
    // adapter or size is set anew.
    analyseBlob();
    initialised.store(true, std::memory_order_release);
    return valid;
}

void QEContentManager::clearContent()
{
    // base and fileBytes are left alone: analyseBlob sets them itself, and interpretToc needs base
    // to make offsets absolute.
    valid = false;
    uuid.clear();
    major = minor = patch = 0;
    instrumentList.clear();
    startsMsec = 0;
    indexOffset = indexSize = 0;
    encryptedOffset = encryptedSize = 0;
    plainOffset = plainSize = 0;
}

bool QEContentManager::fail(const char* reason)
{
    // Every failure also wipes what an earlier analysis found, so getters never mix old and new
    // content.
    clearContent();
    debugLine((std::string("Content file: ") + reason).c_str());
    return false;
}

uint64_t QEContentManager::findFileSize()
{
    if (suppliedFileSize != kUnknownSize)
        return suppliedFileSize;
    if (adapter == nullptr)
        return kUnknownSize;
    // A delegate that can tell its size is asked directly, avoiding the probe below.
    if (auto* sized = dynamic_cast<IBlobSize*>(adapter->getDelegate()))
        return sized->blobSize();

    // The blob access cannot tell: find the last readable byte. Readable positions double until one
    // fails, then a binary search between the last good and the first bad one (about 2 log2(size)
    // one-byte reads).
    auto readable = [this](uint64_t position) {
        uint8_t byte;
        return adapter->readFromBlob(&byte, position, 1);
    };
    // Example for a 5-byte file: reads at 1, 2 and 4 succeed and 8 fails; the search then tries 6
    // and 5, both fail, so good stays 4 and the size is 5.
    if (!readable(0))
        return 0;
    uint64_t good = 0;
    uint64_t bad = 1;
    while (readable(bad))
    {
        good = bad;
        // Doubling stops at kMaxFileNumber so bad cannot overflow.
        if (bad >= kMaxFileNumber)
            return kUnknownSize; // every read succeeds: the size cannot be found this way
        bad *= 2;
    }
    while (bad - good > 1)
    {
        uint64_t middle = good + (bad - good) / 2;
        if (readable(middle))
            good = middle;
        else
            bad = middle;
    }
    return good + 1;
}

bool QEContentManager::rangeInFile(uint64_t offset, uint64_t size) const
{
    // With an unknown size every range is accepted and only the reads themselves can fail.
    if (fileBytes == kUnknownSize)
        return true;
    // Written without offset + size so it cannot overflow: in a 100-byte file, offset 90 with size
    // 10 fits and size 11 does not.
    return offset <= fileBytes && size <= fileBytes - offset;
}

bool QEContentManager::analyseBlob()
{
    clearContent();
    // Reset before anything can fail, so a failed analysis never keeps the previous file's base or
    // size.
    base = 0;
    fileBytes = kUnknownSize;
    if (adapter == nullptr)
        return false;
    fileBytes = findFileSize();

    uint8_t header[ContentConfig::kHeaderBytes];
    if (!adapter->readFromBlob(header, 0, sizeof header))
        return fail("cannot be read");
    if (readLittle32(header) != ContentConfig::kMagic)
        return fail("not a content file");
    // The second header word is the table's length in bytes; the table starts right after the
    // header.
    const uint64_t tocBytes = readLittle32(header + 4);
    if (tocBytes > ContentConfig::kMaxTocBytes)
        return fail("the table of contents is too large");
    if (!rangeInFile(ContentConfig::kHeaderBytes, tocBytes))
        return fail("the table of contents is longer than the file");

    std::string text;
    try
    {
        // The allocation is guarded because tocBytes comes from the file; a failed allocation
        // becomes an ordinary failure.
        text.resize(static_cast<size_t>(tocBytes));
    }
    catch (...)
    {
        return fail("no memory for the table of contents");
    }
    // An empty table is not read and then fails in interpretToc as not a JSON object.
    if (tocBytes != 0 && !adapter->readFromBlob(&text[0], ContentConfig::kHeaderBytes, static_cast<unsigned>(tocBytes)))
        return fail("the table of contents cannot be read");
    // Every offset the table gives counts from here; example: a 300-byte table puts at_byte 0 at
    // kHeaderBytes + 300.
    base = ContentConfig::kHeaderBytes + tocBytes;

    // The table may be padded behind its closing brace.
    size_t end = text.find_last_of('}');
    // Example: a closing brace followed by padding keeps text only up to the brace; text with no
    // brace becomes empty and is refused as not an object.
    text.resize(end == std::string::npos ? 0 : end + 1);
    if (!interpretToc(text))
        return false;

    // Only whole records count; a trailing partial record is ignored here and in getSampleIndex.
    if (indexSize / ContentConfig::kSampleRecordBytes > ContentConfig::kMaxSampleRecords)
        return fail("the sample index has too many records");
    if (!rangeInFile(indexOffset, indexSize))
        return fail("the sample index lies outside the file");

    // Instruments outside the file are only counted and reported, not removed: getInstrumentState
    // checks each again and gives empty text for them.
    int outside = 0;
    for (const InstrumentIndex& instrument : instrumentList)
        if (instrument.size > ContentConfig::kMaxInstrumentBytes || !rangeInFile(instrument.offset, instrument.size))
            ++outside;
    if (outside != 0)
        debugPrintf("Content file: %d instrument text%s outside the file ignored\n", outside, outside == 1 ? "" : "s");
    return true;
}

bool QEContentManager::interpretToc(const std::string& text)
{
    // All keys are read into locals and members are set only after every check passes, so a
    // failure leaves the content cleared rather than half filled.
    clearContent();
    try
    {
        if (nestedTooDeeply(text))
            return fail("the table of contents is nested too deeply");
        // With exceptions off a syntax error yields a discarded value instead of throwing; the
        // catch below still covers type errors and allocation failure.
        json toc = json::parse(text, nullptr, false);
        if (toc.is_discarded() || !toc.is_object())
            return fail("the table of contents is not a JSON object");

        auto version = toc.find("version");
        uint64_t parts[3] = {};
        // Each version part must be a whole number from 0 to 255 so it fits the uint8_t members.
        if (version == toc.end() || !version->is_object() || !readMember(*version, "major", 255, parts[0]) ||
            !readMember(*version, "minor", 255, parts[1]) || !readMember(*version, "patch", 255, parts[2]))
            return fail("\"version\" is missing or wrong");

        auto id = toc.find("uuid");
        if (id == toc.end() || !id->is_string())
            return fail("\"uuid\" is missing or wrong");

        auto list = toc.find("instruments");
        if (list == toc.end() || !list->is_array())
            return fail("\"instruments\" is missing or wrong");
        std::vector<InstrumentIndex> found;
        found.reserve(list->size());
        for (const json& entry : *list)
        {
            InstrumentIndex instrument;
            // find is only called on objects; for any other entry end() stands for a missing name.
            auto name = entry.is_object() ? entry.find("name") : entry.end();
            if (!entry.is_object() || name == entry.end() || !name->is_string() ||
                !readRange(entry, instrument.offset, instrument.size))
                return fail("an entry of \"instruments\" is missing a key or has a wrong one");
            instrument.name = name->get<std::string>();
            // Instrument offsets become absolute at once; their sizes are checked against the file
            // only later, in analyseBlob and getInstrumentState.
            instrument.offset += base;
            found.push_back(std::move(instrument));
        }

        auto starts = toc.find("sample_starts_msec");
        // Any JSON number is accepted here, including negative and fractional values.
        if (starts == toc.end() || !starts->is_number())
            return fail("\"sample_starts_msec\" is missing or wrong");

        auto index = toc.find("sample_index");
        uint64_t indexAt = 0, indexBytes = 0;
        if (index == toc.end() || !readRange(*index, indexAt, indexBytes))
            return fail("\"sample_index\" is missing or wrong");

        uint64_t encryptedAt = 0, encryptedBytes = 0, plainAt = 0, plainBytes = 0;
        auto encrypted = toc.find("metadata_encrypted");
        // Both metadata ranges are optional, but a present one must be well formed; an absent one
        // keeps offset and size 0.
        if (encrypted != toc.end() && !readRange(*encrypted, encryptedAt, encryptedBytes))
            return fail("\"metadata_encrypted\" is wrong");
        auto plain = toc.find("metadata_plain");
        if (plain != toc.end() && !readRange(*plain, plainAt, plainBytes))
            return fail("\"metadata_plain\" is wrong");

        std::string identifier = id->get<std::string>();
        // The uuid must have the textual 8-4-4-4-12 hex form checked by isValidUuid.
        if (!isValidUuid(identifier))
            return fail("the uuid is malformed");
        if (parts[0] < static_cast<uint64_t>(ContentConfig::kMinVersionMajor) ||
            parts[1] < static_cast<uint64_t>(ContentConfig::kMinVersionMinor) ||
            parts[2] < static_cast<uint64_t>(ContentConfig::kMinVersionPatch))
        {
            std::string reason = "version " + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                                 std::to_string(parts[2]) + " is not supported";
            return fail(reason.c_str());
        }

        major = static_cast<uint8_t>(parts[0]);
        minor = static_cast<uint8_t>(parts[1]);
        patch = static_cast<uint8_t>(parts[2]);
        uuid = std::move(identifier);
        instrumentList = std::move(found);
        // An integer value converts to double too, since is_number covers integers.
        startsMsec = starts->get<double>();
        indexOffset = indexAt + base;
        indexSize = indexBytes;
        // An absent range keeps offset 0 rather than base, so 0 marks a missing section.
        encryptedOffset = encrypted != toc.end() ? encryptedAt + base : 0;
        encryptedSize = encryptedBytes;
        plainOffset = plain != toc.end() ? plainAt + base : 0;
        plainSize = plainBytes;
        valid = true;
        return true;
    }
    catch (...)
    {
        // Catches exceptions thrown by get<> or by allocation while reading the keys.
        return fail("the table of contents cannot be read");
    }
}

bool QEContentManager::isValidUuid(const std::string& text)
{
    // Accepts the textual 8-4-4-4-12 form: 36 characters, dashes at 8, 13, 18 and 23, hex digits
    // of either case elsewhere; braces or a missing dash are refused.
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dashPlace ? c != '-' : !hex)
            return false;
    }
    return true;
}

bool QEContentManager::prepareRecord(BlobSampleIndex& record, uint64_t dataBase, uint64_t fileBytes, bool* overviewDropped)
{
    // Whether a range of the record lies inside the file; makes its offset absolute.
    auto place = [&](uint64_t& offset, uint32_t size) {
        // An empty range is left as it is, offset included, and always counts as inside.
        if (size == 0)
            return true;
        // Offsets above kMaxFileNumber are refused before the base is added, so the sum cannot
        // wrap.
        if (offset > kMaxFileNumber)
            return false;
        offset += dataBase;
        return fileBytes == kUnknownSize || (offset <= fileBytes && size <= fileBytes - offset);
    };
    // place runs before damaged is read, so the data offset is made absolute even when the start
    // range already failed.
    bool damaged = !place(record.startOffset, record.startSize);
    damaged = !place(record.dataOffset, record.dataSize) || damaged;
    if (overviewDropped != nullptr)
        *overviewDropped = false;
    if (!place(record.extraOffset, record.extraSize))
    {
        // The overview is an extra: a sample whose overview cannot be read keeps its sound.
        record.extraOffset = 0;
        record.extraSize = 0;
        if (overviewDropped != nullptr)
            *overviewDropped = true;
    }

    const bool channelsValid = record.channels >= 1 && record.channels <= ContentConfig::kMaxChannels;
    const bool formatValid = validFormat(record.sampleFormat);
    const bool rateValid = std::isfinite(record.sampleRate) && record.sampleRate >= SampleFileInfo::kMinSampleRate &&
                           record.sampleRate <= SampleFileInfo::kMaxSampleRate;
    // The name must hold a zero byte somewhere in its array so it reads as a terminated string.
    const bool nameValid = std::memchr(record.name, 0, sizeof record.name) != nullptr;
    // compression takes only 0 and 1, and the length must fit in an int.
    if (!channelsValid || !formatValid || !rateValid || !nameValid || record.compression > 1 ||
        record.lengthFrames > static_cast<uint32_t>(INT_MAX))
        damaged = true;

    if (!damaged)
    {
        const uint64_t length = record.lengthFrames;
        if (record.compression == 0)
        {
            // Raw samples must fill start and data exactly: 2 channels of format 24 make 6 bytes
            // per frame, so 1000 frames need start plus data of 6000 bytes.
            uint64_t frameBytes = static_cast<uint64_t>(record.channels) *
                                  static_cast<uint64_t>(std::abs(static_cast<int>(record.sampleFormat)) / 8);
            if (static_cast<uint64_t>(record.startSize) + record.dataSize != length * frameBytes)
                damaged = true;
        }
        else
        {
            // The start portion holds the codec's block index: the block count, one offset per block
            // and the end offset. The codec takes 16- and 24-bit sources only.
            uint64_t blocks = (length + ContentConfig::kCodecBlockFrames - 1) / ContentConfig::kCodecBlockFrames;
            // The index needs blocks + 2 words of 4 bytes; example: a length of two and a half
            // blocks rounds up to 3 blocks and needs at least 20 bytes of start.
            if ((record.sampleFormat != 16 && record.sampleFormat != 24) || record.startSize < 4 * (blocks + 2))
                damaged = true;
        }
    }

    if (!damaged)
        return true;
    // A damaged record loses all ranges and its length; only fields that were out of range get
    // defaults, so every field is in range afterwards.
    record.startOffset = record.dataOffset = record.extraOffset = 0;
    record.startSize = record.dataSize = record.extraSize = 0;
    record.compression = 0;
    record.lengthFrames = 0;
    if (!channelsValid)
        record.channels = 1;
    if (!formatValid)
        record.sampleFormat = 16;
    if (!rateValid)
        record.sampleRate = 44100.0f;
    // Terminates the name in case it held no zero byte.
    record.name[sizeof record.name - 1] = 0;
    return false;
}

int QEContentManager::getNumSamples()
{
    // Counts whole records only; 0 when the content is not valid.
    return initialise() ? static_cast<int>(indexSize / ContentConfig::kSampleRecordBytes) : 0;
}

std::string QEContentManager::getContentSetUUID()
{
    return initialise() ? uuid : std::string();
}

std::vector<std::string> QEContentManager::getInstrumentIdentifiers()
{
    std::vector<std::string> names;
    if (!initialise())
        return names;
    for (const InstrumentIndex& instrument : instrumentList)
        names.push_back(instrument.name);
    return names;
}

std::string QEContentManager::getInstrumentState(const std::string& name)
{
    // The first instrument with the name wins; an unknown name, an oversized or outside range, or
    // a failed read all give empty text.
    if (!initialise() || adapter == nullptr)
        return std::string();
    for (const InstrumentIndex& instrument : instrumentList)
    {
        if (instrument.name != name)
            continue;
        if (instrument.size > ContentConfig::kMaxInstrumentBytes || !rangeInFile(instrument.offset, instrument.size))
            return std::string();
        std::string text;
        try
        {
            text.resize(static_cast<size_t>(instrument.size));
        }
        catch (...)
        {
            return std::string();
        }
        if (!text.empty() && !adapter->readFromBlob(&text[0], instrument.offset, static_cast<unsigned>(text.size())))
            return std::string();
        return text;
    }
    return std::string();
}

bool QEContentManager::getSampleIndex(std::vector<BlobSampleIndex>& records)
{
    records.clear();
    if (!initialise() || adapter == nullptr)
        return false;
    // Records are taken as they lie on disk: the engine runs on little-endian machines only.
    const uint64_t count = indexSize / ContentConfig::kSampleRecordBytes;
    if (count == 0)
        return true;
    try
    {
        // resize is guarded because the count comes from the file.
        records.resize(static_cast<size_t>(count));
    }
    catch (...)
    {
        records.clear();
        return false;
    }
    const uint64_t bytes = count * ContentConfig::kSampleRecordBytes;
    // One read covers the whole index; bytes counts whole records only, so a trailing partial
    // record is never read.
    if (!adapter->readFromBlob(records.data(), indexOffset, static_cast<unsigned>(bytes)))
    {
        records.clear();
        return false;
    }
    int damaged = 0, overviews = 0;
    // Records are fixed up in place, offsets made absolute and damaged ones zeroed; every record
    // stays in the vector, so positions match the file's index.
    for (BlobSampleIndex& record : records)
    {
        bool overviewDropped = false;
        if (!prepareRecord(record, base, fileBytes, &overviewDropped))
            ++damaged;
        else if (overviewDropped)
            ++overviews;
    }
    if (damaged != 0 || overviews != 0)
    {
        // The damage report is printed once per manager, by whichever call finds damage first; the
        // lock guards damageReported.
        std::lock_guard<std::mutex> hold(initMutex);
        if (!damageReported)
        {
            damageReported = true;
            if (damaged != 0)
                debugPrintf("Content file: %d damaged sample record%s ignored\n", damaged, damaged == 1 ? "" : "s");
            if (overviews != 0)
                debugPrintf("Content file: %d unreadable waveform overview%s left out\n", overviews, overviews == 1 ? "" : "s");
        }
    }
    return true;
}

bool QEContentManager::readBlob(void* destination, unsigned long long offset, unsigned size)
{
    // Reads go straight to the adapter, without analysing the file or checking ranges.
    return adapter != nullptr && adapter->readFromBlob(destination, offset, size);
}

bool QEContentManager::isValid()
{
    // Valid means the cached analysis succeeded; the analysis runs first if none is cached.
    return initialise();
}

uint8_t QEContentManager::versionMajor()
{
    return initialise() ? major : 0;
}

uint8_t QEContentManager::versionMinor()
{
    return initialise() ? minor : 0;
}

uint8_t QEContentManager::versionPatch()
{
    return initialise() ? patch : 0;
}

double QEContentManager::sampleStartsMsec()
{
    return initialise() ? startsMsec : 0.0;
}

std::vector<InstrumentIndex> QEContentManager::instruments()
{
    return initialise() ? instrumentList : std::vector<InstrumentIndex>();
}

uint64_t QEContentManager::sampleIndexOffset()
{
    return initialise() ? indexOffset : 0;
}

uint64_t QEContentManager::sampleIndexSize()
{
    return initialise() ? indexSize : 0;
}

uint64_t QEContentManager::metadataEncryptedOffset()
{
    return initialise() ? encryptedOffset : 0;
}

uint64_t QEContentManager::metadataEncryptedSize()
{
    return initialise() ? encryptedSize : 0;
}

uint64_t QEContentManager::metadataPlainOffset()
{
    return initialise() ? plainOffset : 0;
}

uint64_t QEContentManager::metadataPlainSize()
{
    return initialise() ? plainSize : 0;
}

uint64_t QEContentManager::dataBase()
{
    // Called for its side effect only: base is returned even when analysis failed after the
    // header, and is 0 when it failed before.
    initialise();
    return base;
}

uint64_t QEContentManager::fileSize()
{
    // After an analysis, kUnknownSize means no supplied size, no size from the delegate, and a
    // probe that never found an unreadable byte.
    initialise();
    return fileBytes;
}
} // namespace QuarnEngine

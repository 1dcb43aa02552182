// The content file reader and manager on files made by ContentFileWriter (see ContentFixture.h for the
// standard content: instruments "Kit A" and "Kit B"; samples 0 stereo 16-bit whole at its data offset,
// 1 mono 24-bit with a 30-byte start portion, 2 compressed with a 3-block index, 3 big-endian float
// with an overview), read back from disk or from memory, whole, edited, damaged and cut short.

#include "ContentFixture.h"
#include "TestSupport.h"

#include "ContentConfig.h"
#include "QEBlobFileReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

using namespace QuarnEngine;
using namespace ContentFixture;
using ordered_json = nlohmann::ordered_json;

namespace
{
// Records lie back to back in the sample index, so record n starts n * kRecordBytes after the
// index offset (see recordPosition).
constexpr uint64_t kRecordBytes = ContentConfig::kSampleRecordBytes;

// Bytes [first, first + count) of a plain sample's byte sequence, read as the streaming code does:
// what lies before the start portion size from the start portion, the rest from the data offset.
std::vector<uint8_t> readSampleBytes(QEContentManager& manager, const BlobSampleIndex& record, uint64_t first,
                                     uint64_t count)
{
    // Any failed read gives an empty vector, which then differs from every expected byte sequence.
    std::vector<uint8_t> out(static_cast<size_t>(count));
    uint64_t done = 0;
    // Worked example for the 24-bit mono sample with its 30-byte start portion. first = 27, count
    // = 9 reads 3 bytes at startOffset + 27. Then from = 27 + 3 - 30 = 0, so the remaining 6 bytes
    // come from dataOffset. When first is already at or past startSize, from is simply first -
    // startSize.
    if (first < record.startSize)
    {
        uint64_t part = std::min<uint64_t>(count, record.startSize - first);
        if (!manager.readBlob(out.data(), record.startOffset + first, static_cast<unsigned>(part)))
            return {};
        done = part;
    }
    if (done < count)
    {
        uint64_t from = first + done - record.startSize;
        if (!manager.readBlob(out.data() + done, record.dataOffset + from, static_cast<unsigned>(count - done)))
            return {};
    }
    return out;
}

std::vector<uint8_t> readAt(QEContentManager& manager, uint64_t offset, uint64_t size)
{
    std::vector<uint8_t> out(static_cast<size_t>(size));
    // An empty result on failure makes a refused read fail the comparison that follows.
    if (!manager.readBlob(out.data(), offset, static_cast<unsigned>(size)))
        return {};
    return out;
}

// Everything a rejected content answers: nothing.
void expectNothing(QEContentManager& manager, const std::string& row)
{
    EXPECT_FALSE(manager.isValid()) << row;
    EXPECT_TRUE(manager.getInstrumentIdentifiers().empty()) << row;
    EXPECT_EQ(manager.getNumSamples(), 0) << row;
    EXPECT_EQ(manager.getContentSetUUID(), "") << row;
    EXPECT_EQ(manager.getInstrumentState("Kit A"), "") << row;
    std::vector<BlobSampleIndex> records(3);
    // The vector starts with three entries, so the test sees that a refused content empties it
    // instead of leaving old records.
    EXPECT_FALSE(manager.getSampleIndex(records)) << row;
    EXPECT_TRUE(records.empty()) << row;
}

// The standard content's table as JSON and its data section, for editing.
struct Parts
{
    // Parsed as ordered_json, which keeps keys in insertion order, so an unedited dump lists them
    // as the writer did.
    ordered_json toc;
    // The data section, handed back to ContentFileWriter::assemble unchanged.
    std::vector<uint8_t> data;
};

Parts standardParts()
{
    std::string text, error;
    Parts parts;
    // build returns the table text and the data section separately, which lets rows edit the table
    // before the file is put together again.
    EXPECT_TRUE(standardWriter().build(text, parts.data, error)) << error;
    parts.toc = ordered_json::parse(text);
    return parts;
}

// Position of sample record n in the standard file.
uint64_t recordPosition(const std::vector<uint8_t>& bytes, int n)
{
    // The file is opened only to learn where the sample index begins.
    OpenContent content(bytes);
    return content.manager.sampleIndexOffset() + static_cast<uint64_t>(n) * kRecordBytes;
}

BlobSampleIndex recordAt(const std::vector<uint8_t>& bytes, uint64_t position)
{
    BlobSampleIndex record;
    // Records are copied byte for byte, so the file's record layout is BlobSampleIndex's memory
    // layout.
    std::memcpy(&record, bytes.data() + position, sizeof record);
    return record;
}

void putRecord(std::vector<uint8_t>& bytes, uint64_t position, const BlobSampleIndex& record)
{
    std::memcpy(bytes.data() + position, &record, sizeof record);
}

bool sameRecordFields(const BlobSampleIndex& a, const BlobSampleIndex& b)
{
    // memcmp compares every byte of the struct, padding included.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// ---- round trip ---------------------------------------------------------------------------------

TEST(ContentFile, WrittenFileReadsBackThroughTheFileReader)
{
    TempFolder folder("content");
    const std::string path = folder.file("kit.blob");
    std::string error;
    ASSERT_TRUE(standardWriter().write(path, error)) << error;

    // Reads through the file reader on disk, not through the in-memory blob the other tests use.
    auto reader = std::make_unique<QEBlobFileReader>();
    ASSERT_TRUE(reader->setPath(path));
    EXPECT_EQ(reader->fileSize(), std::filesystem::file_size(path));
    OpenContent content(std::move(reader));
    QEContentManager& manager = content.manager;

    ASSERT_TRUE(manager.isValid());
    // The standard content carries version 1.2.3.
    EXPECT_EQ(manager.versionMajor(), 1);
    EXPECT_EQ(manager.versionMinor(), 2);
    EXPECT_EQ(manager.versionPatch(), 3);
    EXPECT_EQ(manager.getContentSetUUID(), kUuid);
    EXPECT_DOUBLE_EQ(manager.sampleStartsMsec(), kStartsMsec);
    EXPECT_EQ(manager.fileSize(), std::filesystem::file_size(path));
    EXPECT_EQ(manager.getInstrumentIdentifiers(), (std::vector<std::string>{"Kit A", "Kit B"}));
    EXPECT_EQ(manager.getInstrumentState("Kit A"), kKitA);
    EXPECT_EQ(manager.getInstrumentState("Kit B"), kKitB);

    // The instrument index holds absolute offsets: the text lies exactly there.
    std::vector<InstrumentIndex> instruments = manager.instruments();
    ASSERT_EQ(instruments.size(), 2u);
    // The stored size counts the text alone, with no terminating zero.
    EXPECT_EQ(instruments[1].size, std::strlen(kKitB));
    std::vector<uint8_t> text = readAt(manager, instruments[1].offset, instruments[1].size);
    EXPECT_EQ(std::string(text.begin(), text.end()), kKitB);
    // Instrument offsets are absolute, so they lie at or after the data base instead of counting
    // from it.
    EXPECT_GE(instruments[0].offset, manager.dataBase());

    // The data base is the header plus the table: the table ends just before it with '}'.
    std::vector<uint8_t> header = readAt(manager, 0, 8);
    uint32_t tocBytes;
    // The table length is read in the host's byte order from bytes 4..7.
    std::memcpy(&tocBytes, header.data() + 4, 4);
    EXPECT_EQ(manager.dataBase(), 8u + tocBytes);
    // The byte just before the data base closes the table.
    EXPECT_EQ(readAt(manager, manager.dataBase() - 1, 1), std::vector<uint8_t>{'}'});

    // The metadata offsets and sizes point at the bytes the standard writer stored there.
    EXPECT_EQ(readAt(manager, manager.metadataEncryptedOffset(), manager.metadataEncryptedSize()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(readAt(manager, manager.metadataPlainOffset(), manager.metadataPlainSize()),
              (std::vector<uint8_t>{'m', 'e', 't', 'a'}));
}

TEST(ContentFile, SampleIndexRecordsHoldTheWrittenFormatsAndAbsoluteOffsets)
{
    OpenContent content(standardBytes());
    QEContentManager& manager = content.manager;
    ASSERT_EQ(manager.getNumSamples(), kSampleCount);
    std::vector<BlobSampleIndex> records;
    ASSERT_TRUE(manager.getSampleIndex(records));
    ASSERT_EQ(records.size(), static_cast<size_t>(kSampleCount));

    struct Row
    {
        int number;
        const char* name;
        float rate;
        int channels, format, length;
        uint32_t compression, startSize, dataSize, extraSize;
    };
    // Plain data sizes follow from the frames. Stereo 16-bit takes 4 bytes a frame. The mono
    // 24-bit sample's 3 bytes a frame are split into kMonoStartBytes of start portion and the
    // rest. The compressed sample's start portion is its block index, and only the float sample
    // has extra bytes: its 64-byte overview.
    const Row rows[] = {
        {kStereo16, "Kick/Stereo", 48000.0f, 2, 16, kStereoFrames, 0, 0, kStereoFrames * 4, 0},
        {kMono24Split, "Snare Mono", 44100.0f, 1, 24, kMonoFrames, 0, kMonoStartBytes, kMonoFrames * 3 - kMonoStartBytes, 0},
        {kCompressed, "Hat Packed", 44100.0f, 2, 24, kCompressedFrames, 1, 20, 310, 0},
        {kFloat, "Tom Float", 96000.0f, 1, -32, kFloatFrames, 0, 0, kFloatFrames * 4, 64},
    };
    for (const Row& row : rows)
    {
        const BlobSampleIndex& r = records[static_cast<size_t>(row.number)];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(r.name, row.name);
        EXPECT_EQ(r.sampleRate, row.rate);
        EXPECT_EQ(r.channels, row.channels);
        EXPECT_EQ(r.sampleFormat, row.format);
        EXPECT_EQ(r.lengthFrames, static_cast<uint32_t>(row.length));
        EXPECT_EQ(r.compression, row.compression);
        EXPECT_EQ(r.startSize, row.startSize);
        EXPECT_EQ(r.dataSize, row.dataSize);
        EXPECT_EQ(r.extraSize, row.extraSize);
        // Data offsets are absolute, and the data lies wholly inside the file.
        EXPECT_GE(r.dataOffset, manager.dataBase());
        EXPECT_LE(r.dataOffset + r.dataSize, manager.fileSize());
    }
    // The compressed sample's start portion holds exactly the fixture's block index.
    EXPECT_EQ(readAt(manager, records[kCompressed].startOffset, records[kCompressed].startSize), blockIndex());
    EXPECT_EQ(readAt(manager, records[kCompressed].dataOffset, 310), frameBytes(kCompressed, 310));
    // The float sample's extra bytes are the overview the fixture wrote.
    EXPECT_EQ(readAt(manager, records[kFloat].extraOffset, 64), frameBytes(99, 64));
}

TEST(ContentFile, FramesReadBackWithAndWithoutAStartPortion)
{
    OpenContent content(standardBytes());
    std::vector<BlobSampleIndex> records;
    ASSERT_TRUE(content.manager.getSampleIndex(records));

    // {sample, first frame, frames}: whole samples, ranges inside the start portion, ranges that span
    // the split and ranges behind it.
    struct Row
    {
        int number, first, frames;
    };
    // With 3 bytes a frame and a 30-byte start portion, frame 10 begins exactly at the split. {3,
    // 4} lies inside the start portion, {9, 2} spans bytes 27..32 across the split, {10, 5} starts
    // on it and {60, 40} lies behind it.
    const Row rows[] = {
        {kStereo16, 0, kStereoFrames}, {kStereo16, 123, 50},  {kStereo16, kStereoFrames - 1, 1},
        {kMono24Split, 0, kMonoFrames}, {kMono24Split, 0, 10}, {kMono24Split, 3, 4},
        {kMono24Split, 9, 2},           {kMono24Split, 10, 5}, {kMono24Split, 60, 40},
        {kFloat, 0, kFloatFrames},
    };
    for (const Row& row : rows)
    {
        const BlobSampleIndex& r = records[static_cast<size_t>(row.number)];
        // Bytes per frame are channels times |format| / 8: 2 * 16 / 8 = 4 for the stereo sample
        // and 1 * 24 / 8 = 3 for the mono one. The float format is negative, hence the abs.
        uint64_t frameBytesOf = static_cast<uint64_t>(r.channels) * static_cast<uint64_t>(std::abs(r.sampleFormat) / 8);
        std::vector<uint8_t> got = readSampleBytes(content.manager, r, row.first * frameBytesOf, row.frames * frameBytesOf);
        // The expected slice is cut from the fixture's whole byte sequence for that sample.
        std::vector<uint8_t> all = frameBytes(row.number, static_cast<size_t>(r.lengthFrames * frameBytesOf));
        std::vector<uint8_t> expected(all.begin() + static_cast<std::ptrdiff_t>(row.first * frameBytesOf),
                                      all.begin() + static_cast<std::ptrdiff_t>((row.first + row.frames) * frameBytesOf));
        EXPECT_EQ(got, expected) << "sample " << row.number << " frames " << row.first << "+" << row.frames;
    }
}

TEST(ContentFile, InstrumentLookupIsExact)
{
    OpenContent content(standardBytes());
    // Only exact names match. A different case, a trailing blank, a prefix or an empty name all
    // read as an empty text.
    const std::pair<const char*, const char*> rows[] = {
        {"Kit A", kKitA}, {"Kit B", kKitB}, {"kit a", ""}, {"Kit A ", ""}, {"Kit", ""}, {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(content.manager.getInstrumentState(row.first), row.second) << "'" << row.first << "'";
}

TEST(ContentFile, AnEmptyContentSetHasNoInstrumentsAndNoSamples)
{
    // A writer with a uuid and nothing else.
    ContentFileWriter writer;
    writer.setUuid(kUuid);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(writer.toBytes(bytes, error)) << error;
    OpenContent content(bytes);
    EXPECT_TRUE(content.manager.isValid());
    EXPECT_TRUE(content.manager.getInstrumentIdentifiers().empty());
    EXPECT_EQ(content.manager.getNumSamples(), 0);
    // Two stale entries beforehand show that success also clears the vector.
    std::vector<BlobSampleIndex> records(2);
    EXPECT_TRUE(content.manager.getSampleIndex(records));
    EXPECT_TRUE(records.empty());
    // Without metadata, the plain metadata size reads 0.
    EXPECT_EQ(content.manager.metadataPlainSize(), 0u);
}

// ---- acceptance ---------------------------------------------------------------------------------

TEST(ContentFile, AcceptanceOfHeaderAndTableOfContents)
{
    // One edit of the standard file: of its table as JSON, of the table's text, or of the file's bytes.
    struct Edit
    {
        // The three stages apply in this order, each only when set: first the table as JSON, then
        // its dumped text, then the assembled file's bytes.
        std::function<void(ordered_json&)> toc;
        std::function<void(std::string&)> text;
        std::function<void(std::vector<uint8_t>&)> file;
    };
    auto toc = [](std::function<void(ordered_json&)> change) { return Edit{change, {}, {}}; };
    auto text = [](std::function<void(std::string&)> change) { return Edit{{}, change, {}}; };
    auto file = [](std::function<void(std::vector<uint8_t>&)> change) { return Edit{{}, {}, change}; };
    // version, erase and set are shorthands for the most common table edits.
    auto version = [&](ordered_json major, ordered_json minor, ordered_json patch) {
        return toc([=](ordered_json& t) { t["version"] = {{"major", major}, {"minor", minor}, {"patch", patch}}; });
    };
    auto erase = [&](const char* key) { return toc([=](ordered_json& t) { t.erase(key); }); };
    auto set = [&](const char* key, ordered_json value) { return toc([=](ordered_json& t) { t[key] = value; }); };

    struct Row
    {
        const char* name;
        Edit edit;
        bool accepted;
    };
    // The rows bracket each rule. Blanks, zeros or other text after the closing brace are
    // accepted. Nesting of 40 levels passes while 100 does not. Versions run from 1.1.0 up to
    // 255.255.255, with each part within a byte. Whole real numbers count as integers while 1.5
    // does not. Both metadata blocks may be absent, but a present one needs its fields.
    const Row rows[] = {
        {"unchanged", toc([](ordered_json&) {}), true},
        {"first magic byte", file([](std::vector<uint8_t>& f) { f[0] = 0x68; }), false},
        {"last magic byte", file([](std::vector<uint8_t>& f) { f[3] = 0x63; }), false},
        {"magic byte-swapped", file([](std::vector<uint8_t>& f) { std::swap(f[0], f[3]); std::swap(f[1], f[2]); }), false},
        {"blanks after the brace", text([](std::string& t) { t += "  \n\t \r"; }), true},
        {"zero bytes after the brace", text([](std::string& t) { t += std::string(7, '\0'); }), true},
        {"blanks and zeros after the brace", text([](std::string& t) { t += std::string(" \0 \0\0\n", 6); }), true},
        {"other text after the brace is cut off", text([](std::string& t) { t += " trailing words"; }), true},
        {"table cut before its brace", text([](std::string& t) { t.pop_back(); }), false},
        {"empty table", text([](std::string& t) { t.clear(); }), false},
        {"not JSON", text([](std::string& t) { t = "{ version: 1 }"; }), false},
        {"a JSON array", text([](std::string& t) { t = "[" + t + "]"; }), false},
        {"zero byte inside the table", text([](std::string& t) { t[t.size() / 2] = '\0'; }), false},
        {"nested too deeply", set("extra", ordered_json::parse(std::string(100, '[') + std::string(100, ']'))), false},
        {"nested deeply but within the limit", set("extra", ordered_json::parse(std::string(40, '[') + std::string(40, ']'))), true},
        {"unknown keys are ignored", set("future", {{"a", 1}}), true},
        {"version 1.1.0", version(1, 1, 0), true},
        {"version 1.2.3", version(1, 2, 3), true},
        {"version 255.255.255", version(255, 255, 255), true},
        {"version 1.0.9", version(1, 0, 9), false},
        {"version 2.0.0", version(2, 0, 0), false},
        {"version 0.9.9", version(0, 9, 9), false},
        {"version 1.256.0", version(1, 256, 0), false},
        {"version -1.1.0", version(-1, 1, 0), false},
        {"version 1.1.5 with real numbers", version(1.0, 1.0, 5.0), true},
        {"version 1.1.5 with a fraction", version(1, 1.5, 5), false},
        {"version as text", set("version", "1.1.0"), false},
        {"version part as text", version("1", 1, 0), false},
        {"version without patch", toc([](ordered_json& t) { t["version"].erase("patch"); }), false},
        {"no version", erase("version"), false},
        {"no uuid", erase("uuid"), false},
        {"no instruments", erase("instruments"), false},
        {"no sample_starts_msec", erase("sample_starts_msec"), false},
        {"no sample_index", erase("sample_index"), false},
        {"no metadata blocks", toc([](ordered_json& t) { t.erase("metadata_plain"); t.erase("metadata_encrypted"); }), true},
        {"uuid as number", set("uuid", 12345), false},
        {"uuid malformed", set("uuid", "0123abcd-4567-89ef-ABCD-0123456789a-"), false},
        {"instruments as object", set("instruments", {{"name", "Kit A"}}), false},
        {"instrument name as number", toc([](ordered_json& t) { t["instruments"][1]["name"] = 7; }), false},
        {"instrument without size", toc([](ordered_json& t) { t["instruments"][0].erase("size_bytes"); }), false},
        {"instrument at_byte negative", toc([](ordered_json& t) { t["instruments"][0]["at_byte"] = -1; }), false},
        {"instrument at_byte as text", toc([](ordered_json& t) { t["instruments"][0]["at_byte"] = "0"; }), false},
        {"instrument entry as text", toc([](ordered_json& t) { t["instruments"][0] = "Kit A"; }), false},
        {"sample_starts_msec as text", set("sample_starts_msec", "250"), false},
        {"sample_starts_msec whole", set("sample_starts_msec", 250), true},
        {"sample_index as array", set("sample_index", ordered_json::array({0, 1216})), false},
        {"sample_index size as real", toc([](ordered_json& t) { t["sample_index"]["size_bytes"] = 1216.5; }), false},
        {"sample_index without at_byte", toc([](ordered_json& t) { t["sample_index"].erase("at_byte"); }), false},
        {"metadata_plain as number", set("metadata_plain", 4), false},
        {"metadata_encrypted without size", toc([](ordered_json& t) { t["metadata_encrypted"].erase("size_bytes"); }), false},
    };
    for (const Row& row : rows)
    {
        // Each row starts from a fresh copy of the standard content.
        Parts parts = standardParts();
        if (row.edit.toc)
            row.edit.toc(parts.toc);
        std::string tocText = parts.toc.dump();
        if (row.edit.text)
            row.edit.text(tocText);
        // assemble puts the header in front of the table text and the data section after it.
        std::vector<uint8_t> bytes = ContentFileWriter::assemble(tocText, parts.data);
        if (row.edit.file)
            row.edit.file(bytes);
        // Started before the content is opened, so the messages printed while the content is read
        // are caught.
        CapturedText printed;
        OpenContent content(bytes);
        if (row.accepted)
        {
            EXPECT_TRUE(content.manager.isValid()) << row.name << ": " << printed.text();
            EXPECT_EQ(content.manager.getContentSetUUID(), kUuid) << row.name;
            EXPECT_EQ(content.manager.getInstrumentState("Kit B"), kKitB) << row.name;
            EXPECT_EQ(content.manager.getNumSamples(), kSampleCount) << row.name;
            // An accepted file prints nothing at all.
            EXPECT_EQ(printed.text(), "") << row.name;
        }
        else
        {
            expectNothing(content.manager, row.name);
            // One line saying why, printed once although every query asked.
            EXPECT_EQ(std::count(printed.text().begin(), printed.text().end(), '\n'), 1) << row.name << ": " << printed.text();
            EXPECT_EQ(printed.text().rfind("Content file: ", 0), 0u) << row.name;
        }
    }
}

TEST(ContentFile, UuidFormIsEightFourFourFourTwelveHexDigits)
{
    const std::string good = "0123abcd-4567-89ef-ABCD-0123456789ab";
    EXPECT_TRUE(QEContentManager::isValidUuid(good));
    // A uuid of all zeros is well formed.
    EXPECT_TRUE(QEContentManager::isValidUuid("00000000-0000-0000-0000-000000000000"));
    // A '-' anywhere but at 9, 14, 19, 24 (counting from 1), or a digit in their place, is rejected.
    for (size_t i = 0; i < good.size(); ++i)
    {
        std::string moved = good;
        // Each character is changed in turn: a hyphen becomes 'a', anything else becomes '-'. For
        // i = 8 the hyphen at position 9 turns into 'a'; for i = 0 the leading '0' turns into '-'.
        moved[i] = good[i] == '-' ? 'a' : '-';
        EXPECT_FALSE(QEContentManager::isValidUuid(moved)) << "position " << i + 1 << ": " << moved;
    }
    const char* const bad[] = {
        "",
        "0123abcd-4567-89ef-ABCD-0123456789a",   // 35 characters
        "0123abcd-4567-89ef-ABCD-0123456789abc", // 37
        "0123abcd-4567-89ef-ABCD-0123456789ag",  // not hexadecimal
        "0123abcd 4567 89ef ABCD 0123456789ab",
        "{123abcd-4567-89ef-ABCD-0123456789a}",
        "0123abcd4-567-89ef-ABCD-0123456789ab",
    };
    for (const char* text : bad)
        EXPECT_FALSE(QEContentManager::isValidUuid(text)) << "'" << text << "'";
}

TEST(ContentFile, FailedOpenYieldsNothing)
{
    TempFolder folder("content-missing");
    QEBlobFileReader reader;
    // setPath refuses a path that does not exist, and it refuses a folder.
    EXPECT_FALSE(reader.setPath(folder.file("absent.blob")));
    EXPECT_FALSE(reader.setPath(folder.path.string())); // a folder is no content file
    uint8_t byte;
    EXPECT_FALSE(reader.readBlob(&byte, 0, 1));
    // After a failed open the reader reads nothing and reports size 0.
    EXPECT_EQ(reader.fileSize(), 0u);

    auto closed = std::make_unique<QEBlobFileReader>();
    // The reader handed to the manager has no file behind it.
    closed->setPath(folder.file("absent.blob"));
    CapturedText printed;
    OpenContent content(std::move(closed));
    expectNothing(content.manager, "no file");

    // Without any blob access the manager reads nothing and answers nothing.
    QEContentManager alone;
    // A default-constructed manager has no blob access at all.
    expectNothing(alone, "no blob access");
    EXPECT_FALSE(alone.readBlob(&byte, 0, 1));
}

TEST(ContentFile, FileReaderRefusesReadsOutsideTheFile)
{
    TempFolder folder("content-reader");
    const std::string path = folder.file("bytes.bin");
    std::vector<uint8_t> bytes = frameBytes(5, 1000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);
    QEBlobFileReader reader;
    ASSERT_TRUE(reader.setPath(path));
    std::vector<uint8_t> out(100);
    const struct
    {
        unsigned long long offset;
        unsigned size;
        bool ok;
    } rows[] = {{0, 100, true}, {900, 100, true}, {901, 100, false}, {1000, 0, true}, {1000, 1, false},
                {~0ull - 10, 20, false}, {~0ull, 0, false}};
    for (const auto& row : rows)
        EXPECT_EQ(reader.readBlob(out.data(), row.offset, row.size), row.ok) << row.offset << "+" << row.size;
}

TEST(ContentFile, FileReaderServesReadsFromSeveralThreadsAtOnce)
{
    TempFolder folder("content-threads");
    const std::string path = folder.file("bytes.bin");
    std::vector<uint8_t> bytes = frameBytes(6, 1 << 16);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1 << 16);
    QEBlobFileReader reader;
    ASSERT_TRUE(reader.setPath(path));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads share one reader, each making 500 reads of 509 bytes.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(509);
            for (int i = 0; i < 500; ++i)
            {
                // Offsets stay below 65536 - 509, so every read fits. Thread 1's first read, for
                // example, starts at 977, and thread 0's second read starts at 131.
                uint64_t offset = static_cast<uint64_t>((i * 131 + t * 977) % ((1 << 16) - 509));
                if (!reader.readBlob(out.data(), offset, 509) ||
                    std::memcmp(out.data(), bytes.data() + offset, 509) != 0)
                    wrong.fetch_add(1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- untrusted sizes ----------------------------------------------------------------------------

TEST(ContentFile, BlobAccessWithoutASizeIsProbed)
{
    std::vector<uint8_t> bytes = standardBytes();
    auto unsized = std::make_unique<UnsizedBlob>(bytes);
    // The raw pointer is kept before ownership moves, so the reads can be counted afterwards.
    UnsizedBlob* blob = unsized.get();
    OpenContent content(std::move(unsized));
    ASSERT_TRUE(content.manager.isValid());
    EXPECT_EQ(content.manager.fileSize(), bytes.size());
    EXPECT_LT(blob->reads.load(), 80); // a few dozen one-byte probes, not a scan

    OpenContent sized(bytes);
    std::vector<BlobSampleIndex> probed, known;
    // Records found with a probed size match, byte for byte, the records found with the size
    // known.
    ASSERT_TRUE(content.manager.getSampleIndex(probed));
    ASSERT_TRUE(sized.manager.getSampleIndex(known));
    ASSERT_EQ(probed.size(), known.size());
    for (size_t i = 0; i < known.size(); ++i)
        EXPECT_TRUE(sameRecordFields(probed[i], known[i])) << i;

    // A size given by the caller is taken as it stands.
    OpenContent told(std::make_unique<UnsizedBlob>(bytes));
    // setFileSize is taken even when it is 5 bytes more than the blob holds.
    told.manager.setFileSize(bytes.size() + 5);
    EXPECT_EQ(told.manager.fileSize(), bytes.size() + 5);
}

TEST(ContentFile, TruncatedFilesKeepWhatIsWhole)
{
    const std::vector<uint8_t> whole = standardBytes();
    OpenContent reference(whole);
    std::vector<BlobSampleIndex> records;
    ASSERT_TRUE(reference.manager.getSampleIndex(records));
    const uint64_t base = reference.manager.dataBase();
    const uint64_t index = reference.manager.sampleIndexOffset();
    // Kit B's text offset, used to cut the file inside the second instrument.
    const uint64_t kitB = reference.manager.instruments()[1].offset;

    // {cut length, opens, instruments readable, damaged records}
    struct Row
    {
        const char* name;
        uint64_t length;
        bool opens;
        int readableKits;
        int damaged;
    };
    // Cuts before the sample data leave nothing. Cuts in the data keep the file open and mark each
    // record whose bytes run past the cut. That is 4 when the first sample's data is cut, 1 when
    // the last sample's data is cut, and none when only the float sample's overview is cut.
    const Row rows[] = {
        {"inside the magic", 3, false, 0, 0},
        {"inside the length", 7, false, 0, 0},
        {"inside the table", base - 5, false, 0, 0},
        {"right after the table", base, false, 0, 0},
        {"inside the second instrument", kitB + 3, false, 0, 0}, // the index lies behind it
        {"inside the sample index", index + kRecordBytes + 5, false, 0, 0},
        {"inside the first sample's data", records[kStereo16].dataOffset + 11, true, 2, 4},
        {"inside the last sample's data", records[kFloat].dataOffset + 2, true, 2, 1},
        {"inside the last sample's overview", records[kFloat].extraOffset + 63, true, 2, 0},
    };
    // Each cut is tried once with the size known and once with it probed.
    for (bool probed : {false, true})
        for (const Row& row : rows)
        {
            std::string label = std::string(row.name) + (probed ? " (probed size)" : "");
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(row.length));
            CapturedText printed;
            std::unique_ptr<IBlobAccess> blob;
            if (probed)
                blob = std::make_unique<UnsizedBlob>(cut);
            else
                blob = std::make_unique<MemoryBlobAccess>(cut);
            OpenContent content(std::move(blob));
            if (!row.opens)
            {
                expectNothing(content.manager, label);
                continue;
            }
            int kits = 0;
            // A kit counts as readable when its text is not empty.
            for (const char* name : {"Kit A", "Kit B"})
                kits += content.manager.getInstrumentState(name).empty() ? 0 : 1;
            EXPECT_EQ(kits, row.readableKits) << label;
            std::vector<BlobSampleIndex> got;
            ASSERT_TRUE(content.manager.getSampleIndex(got)) << label;
            int damaged = 0;
            for (const BlobSampleIndex& r : got)
                damaged += r.lengthFrames == 0 ? 1 : 0;
            EXPECT_EQ(damaged, row.damaged) << label;
            // Either the damaged records are counted in one message or, for the overview cut, the
            // overview alone is reported.
            if (row.damaged > 0)
                EXPECT_TRUE(printed.contains("Content file: " + std::to_string(row.damaged) + " damaged sample record")) << label;
            else
                EXPECT_TRUE(printed.contains("Content file: 1 unreadable waveform overview left out")) << label;
        }
}

TEST(ContentFile, ImpossibleSizesAreRefusedBeforeAnythingIsAllocated)
{
    const std::vector<uint8_t> whole = standardBytes();
    // Overwrites the table length in bytes 4..7 and leaves the rest of the file as it was.
    auto withLength = [&](uint32_t tocBytes) {
        std::vector<uint8_t> bytes = whole;
        std::memcpy(bytes.data() + 4, &tocBytes, 4);
        return bytes;
    };
    Parts hugeIndex = standardParts();
    // One record above the limit.
    hugeIndex.toc["sample_index"]["size_bytes"] = (ContentConfig::kMaxSampleRecords + 1) * kRecordBytes;
    Parts indexBeyond = standardParts();
    // 2^40 bytes in, far past the file.
    indexBeyond.toc["sample_index"]["at_byte"] = 1ull << 40;
    Parts hugeOffset = standardParts();
    hugeOffset.toc["sample_index"]["at_byte"] = std::numeric_limits<uint64_t>::max();

    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool endless; // through a blob access that reads any range
        const char* message;
    };
    const Row rows[] = {
        {"table longer than the file", withLength(16u << 20), false, "longer than the file"},
        {"table longer than the limit", withLength(0xFFFFFFFF), true, "too large"},
        {"index beyond the file", ContentFileWriter::assemble(indexBeyond.toc.dump(), indexBeyond.data), false,
         "sample index lies outside"},
        {"index larger than the limit", ContentFileWriter::assemble(hugeIndex.toc.dump(), hugeIndex.data), true,
         "too many records"},
        {"index offset past 64 bits", ContentFileWriter::assemble(hugeOffset.toc.dump(), hugeOffset.data), true,
         "\"sample_index\""},
    };
    for (const Row& row : rows)
    {
        CapturedText printed;
        std::unique_ptr<IBlobAccess> blob;
        // Rows through EndlessBlob show that the limit is checked on its own and not only against
        // the file size, since that blob reads any range.
        if (row.endless)
            blob = std::make_unique<EndlessBlob>(row.bytes);
        else
            blob = std::make_unique<MemoryBlobAccess>(row.bytes);
        OpenContent content(std::move(blob));
        expectNothing(content.manager, row.name);
        // Each refusal names its reason, checked as a fragment of the printed text.
        EXPECT_TRUE(printed.contains(row.message)) << row.name << ": " << printed.text();
    }
}

TEST(ContentFile, InstrumentTextOutsideTheFileReadsEmpty)
{
    Parts parts = standardParts();
    // Kit A's text would be 2^33 bytes long and Kit B's would start 2^50 bytes in, both outside
    // the file.
    parts.toc["instruments"][0]["size_bytes"] = 1ull << 33;
    parts.toc["instruments"][1]["at_byte"] = 1ull << 50;
    CapturedText printed;
    OpenContent content(ContentFileWriter::assemble(parts.toc.dump(), parts.data));
    ASSERT_TRUE(content.manager.isValid());
    // The names are still listed and the samples stay; only the two texts read empty.
    EXPECT_EQ(content.manager.getInstrumentIdentifiers(), (std::vector<std::string>{"Kit A", "Kit B"}));
    EXPECT_EQ(content.manager.getInstrumentState("Kit A"), "");
    EXPECT_EQ(content.manager.getInstrumentState("Kit B"), "");
    EXPECT_EQ(content.manager.getNumSamples(), kSampleCount);
    EXPECT_TRUE(printed.contains("Content file: 2 instrument texts outside the file ignored")) << printed.text();
}

// ---- damaged sample records ---------------------------------------------------------------------

TEST(ContentFile, DamagedRecordsAreSilencedAndTheOthersStayUsable)
{
    const std::vector<uint8_t> whole = standardBytes();
    using Damage = std::function<void(BlobSampleIndex&)>;
    struct Row
    {
        const char* name;
        int number;
        Damage damage;
        bool damaged;
    };
    const uint64_t fileBytes = whole.size();
    // Each row damages one field of one record. The limits show in pairs. Format -16 has the same
    // size as 16 and passes. Lengths 1 above or below what the plain sizes hold fail. 768 frames
    // fit the three-block index while 1025 do not. 0x80000000 is one past the largest int.
    const Row rows[] = {
        {"data beyond the file", kMono24Split, [&](BlobSampleIndex& r) { r.dataOffset = fileBytes; }, true},
        {"data ends one past the file", kStereo16, [&](BlobSampleIndex& r) {
             // Opened only to read the data base.
             OpenContent c(whole);
             // The record's offset counts from the data base here, so dataBase + offset + dataSize
             // comes to fileBytes + 1, one byte past the end.
             r.dataOffset = fileBytes - c.manager.dataBase() - r.dataSize + 1;
         }, true},
        {"data offset near 2^64", kStereo16, [](BlobSampleIndex& r) { r.dataOffset = ~0ull - 4; }, true},
        {"start portion beyond the file", kMono24Split, [&](BlobSampleIndex& r) { r.startOffset = fileBytes; }, true},
        {"overview beyond the file", kFloat, [&](BlobSampleIndex& r) { r.extraSize = 1u << 30; }, false},
        {"no channels", kStereo16, [](BlobSampleIndex& r) { r.channels = 0; }, true},
        {"17 channels", kStereo16, [](BlobSampleIndex& r) { r.channels = 17; }, true},
        {"format 8", kStereo16, [](BlobSampleIndex& r) { r.sampleFormat = 8; }, true},
        {"format 0", kStereo16, [](BlobSampleIndex& r) { r.sampleFormat = 0; }, true},
        {"format 20", kStereo16, [](BlobSampleIndex& r) { r.sampleFormat = 20; }, true},
        {"format -8", kStereo16, [](BlobSampleIndex& r) { r.sampleFormat = -8; }, true},
        {"format -16 (same size)", kStereo16, [](BlobSampleIndex& r) { r.sampleFormat = -16; }, false},
        {"name without zero", kMono24Split, [](BlobSampleIndex& r) { std::memset(r.name, 'x', sizeof r.name); }, true},
        {"plain sizes short of the length", kMono24Split, [](BlobSampleIndex& r) { r.lengthFrames += 1; }, true},
        {"plain sizes beyond the length", kStereo16, [](BlobSampleIndex& r) { r.lengthFrames -= 1; }, true},
        {"compressed index short of the blocks", kCompressed, [](BlobSampleIndex& r) { r.lengthFrames = 1025; }, true},
        {"compressed index just long enough", kCompressed, [](BlobSampleIndex& r) { r.lengthFrames = 768; }, false},
        {"compressed without start portion", kCompressed, [](BlobSampleIndex& r) { r.startSize = 0; }, true},
        {"compressed float", kCompressed, [](BlobSampleIndex& r) { r.sampleFormat = 32; }, true},
        {"compression 2", kStereo16, [](BlobSampleIndex& r) { r.compression = 2; }, true},
        {"sample rate not a number", kStereo16, [](BlobSampleIndex& r) { r.sampleRate = std::nanf(""); }, true},
        {"sample rate 0", kStereo16, [](BlobSampleIndex& r) { r.sampleRate = 0.0f; }, true},
        {"length beyond int", kCompressed, [](BlobSampleIndex& r) { r.lengthFrames = 0x80000000u; }, true},
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> bytes = whole;
        // The damage is applied to a copy of the record, which is written back at its place in a
        // copy of the file.
        uint64_t at = recordPosition(bytes, row.number);
        BlobSampleIndex record = recordAt(bytes, at);
        row.damage(record);
        putRecord(bytes, at, record);

        CapturedText printed;
        OpenContent content(bytes);
        std::vector<BlobSampleIndex> records;
        // A damaged record does not make the whole index fail, and the record count stays the
        // same.
        ASSERT_TRUE(content.manager.getSampleIndex(records)) << row.name;
        ASSERT_EQ(records.size(), static_cast<size_t>(kSampleCount)) << row.name;
        const BlobSampleIndex& r = records[static_cast<size_t>(row.number)];
        if (!row.damaged)
        {
            EXPECT_NE(r.lengthFrames, 0u) << row.name;
            // The overview row is told apart from the others by its name.
            const bool overviewOnly = std::string(row.name).find("overview") != std::string::npos;
            EXPECT_EQ(printed.text(), overviewOnly ? "Content file: 1 unreadable waveform overview left out\n" : "")
                << row.name;
            if (overviewOnly)
            {
                // Only the overview was unreadable: it is left out, the sample keeps its data.
                EXPECT_EQ(r.extraSize, 0u) << row.name;
                // Reading the start portion and data together must still give the fixture's bytes.
                uint64_t size = static_cast<uint64_t>(r.startSize) + r.dataSize;
                EXPECT_EQ(readSampleBytes(content.manager, r, 0, size), frameBytes(row.number, static_cast<size_t>(size)))
                    << row.name;
            }
            continue;
        }
        EXPECT_EQ(printed.text(), "Content file: 1 damaged sample record ignored\n") << row.name;
        // Kept, named, and silent: nothing to read, a format any reader takes.
        EXPECT_EQ(r.startSize + r.dataSize + r.extraSize + r.lengthFrames, 0u) << row.name;
        EXPECT_EQ(r.compression, 0u) << row.name;
        // The rest of the silenced record stays within what a reader accepts: channels within the
        // limit, a 16, 24 or 32-bit format, a finite positive rate and a zero-terminated name.
        EXPECT_TRUE(r.channels >= 1 && r.channels <= ContentConfig::kMaxChannels) << row.name;
        EXPECT_TRUE(std::abs(r.sampleFormat) == 16 || std::abs(r.sampleFormat) == 24 || std::abs(r.sampleFormat) == 32) << row.name;
        EXPECT_TRUE(std::isfinite(r.sampleRate) && r.sampleRate > 0) << row.name;
        EXPECT_NE(std::memchr(r.name, 0, sizeof r.name), nullptr) << row.name;
        // The other samples read as written.
        for (int n : {kStereo16, kMono24Split, kFloat})
        {
            if (n == row.number)
                continue;
            const BlobSampleIndex& other = records[static_cast<size_t>(n)];
            uint64_t size = static_cast<uint64_t>(other.startSize) + other.dataSize;
            EXPECT_EQ(readSampleBytes(content.manager, other, 0, size), frameBytes(n, static_cast<size_t>(size)))
                << row.name << ", sample " << n;
        }
    }
}

TEST(ContentFile, ChannelAndFormatLimitsAreInclusive)
{
    ContentFileWriter writer;
    writer.setUuid(kUuid);
    // Every format size, positive and negative, at the largest channel count.
    const int formats[] = {16, 24, 32, -16, -24, -32};
    for (int format : formats)
    {
        ContentFileWriter::PlainSample s;
        s.name = "f" + std::to_string(format);
        s.channels = ContentConfig::kMaxChannels;
        s.format = format;
        s.length = 3;
        // 3 frames of kMaxChannels channels at |format| / 8 bytes each, so each sample's bytes
        // match its length exactly.
        s.frames.assign(static_cast<size_t>(3 * ContentConfig::kMaxChannels * std::abs(format) / 8), 1);
        writer.addSample(s);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(writer.toBytes(bytes, error)) << error;
    CapturedText printed;
    OpenContent content(bytes);
    std::vector<BlobSampleIndex> records;
    ASSERT_TRUE(content.manager.getSampleIndex(records));
    ASSERT_EQ(records.size(), 6u);
    for (const BlobSampleIndex& r : records)
        EXPECT_EQ(r.lengthFrames, 3u) << r.name;
    // At the limits, nothing is reported as damaged.
    EXPECT_EQ(printed.text(), "");
}

TEST(ContentFile, SeveralDamagedRecordsGiveOneMessageForTheFile)
{
    std::vector<uint8_t> bytes = standardBytes();
    for (int n : {kStereo16, kFloat})
    {
        uint64_t at = recordPosition(bytes, n);
        BlobSampleIndex record = recordAt(bytes, at);
        // Zero channels is enough for a record to be taken as damaged.
        record.channels = 0;
        putRecord(bytes, at, record);
    }
    CapturedText printed;
    OpenContent content(bytes);
    std::vector<BlobSampleIndex> records;
    ASSERT_TRUE(content.manager.getSampleIndex(records));
    ASSERT_TRUE(content.manager.getSampleIndex(records)); // asked again: no second message
    // One message for the whole file, with the count and a plural.
    EXPECT_EQ(printed.text(), "Content file: 2 damaged sample records ignored\n");
    EXPECT_EQ(records[kMono24Split].lengthFrames, static_cast<uint32_t>(kMonoFrames));
}

// ---- writer -------------------------------------------------------------------------------------

TEST(ContentFileWriter, RefusedContentLeavesTheTargetUntouched)
{
    using Change = std::function<void(ContentFileWriter&)>;
    // Builds a valid 10-frame stereo sample of 40 bytes, lets the row change one field, and adds
    // the sample.
    auto plain = [](std::function<void(ContentFileWriter::PlainSample&)> change) -> Change {
        return [change](ContentFileWriter& w) {
            ContentFileWriter::PlainSample s;
            s.name = "x";
            s.channels = 2;
            s.length = 10;
            s.frames.assign(40, 0);
            change(s);
            w.addSample(s);
        };
    };
    struct Row
    {
        const char* name;
        Change change;
        const char* error;
    };
    // Each row breaks one rule, and the error must contain the given fragment. 11 frames need more
    // than the 40 bytes given, a 41-byte start portion reaches past them, and a 252-character name
    // is one over the limit.
    const Row rows[] = {
        {"malformed uuid", [](ContentFileWriter& w) { w.setUuid("0123abcd-4567-89ef-ABCD-0123456789a"); }, "uuid"},
        {"version beyond a byte", [](ContentFileWriter& w) { w.setVersion(1, 300, 0); }, "version"},
        {"frames short of the length", plain([](ContentFileWriter::PlainSample& s) { s.length = 11; }), "the length needs"},
        {"start portion past the frames", plain([](ContentFileWriter::PlainSample& s) { s.startPortionBytes = 41; }), "the length needs"},
        {"no channels", plain([](ContentFileWriter::PlainSample& s) { s.channels = 0; }), "channels"},
        {"format 8", plain([](ContentFileWriter::PlainSample& s) { s.format = 8; }), "format"},
        {"name too long", plain([](ContentFileWriter::PlainSample& s) { s.name.assign(252, 'n'); }), "longer than 251"},
        {"name not UTF-8", [](ContentFileWriter& w) { w.addInstrument("\xff\xfe", "{}"); }, "table of contents"},
        {"compressed index too short", [](ContentFileWriter& w) {
             ContentFileWriter::CompressedSample s;
             s.name = "c";
             s.length = 257;
             s.blockIndex.assign(15, 0);
             w.addSample(s);
         }, "block index"},
    };
    TempFolder folder("writer");
    const std::string path = folder.file("kit.blob");
    for (const Row& row : rows)
    {
        {
            // The target first holds known bytes, so a refused write that touched it would show.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << "old content";
        }
        ContentFileWriter writer = standardWriter();
        row.change(writer);
        std::string error;
        EXPECT_FALSE(writer.write(path, error)) << row.name;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
        std::ifstream in(path, std::ios::binary);
        std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "old content") << row.name;
        // Only the target is in the folder: no temporary file was left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1) << row.name;
    }
}

TEST(ContentFileWriter, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    TempFolder folder("writer-replace");
    const std::string path = folder.file("kit.blob");
    std::string error;
    ASSERT_TRUE(standardWriter().write(path, error)) << error;
    ContentFileWriter second = standardWriter();
    second.addInstrument("Kit C", "{ 'Module':'Instrument' }");
    // Five zero bytes after the table, which the reader accepts.
    second.setTocPadding(std::string(5, '\0'));
    ASSERT_TRUE(second.write(path, error)) << error;
    // The file is replaced in place, with no second file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);

    auto reader = std::make_unique<QEBlobFileReader>();
    ASSERT_TRUE(reader->setPath(path));
    OpenContent content(std::move(reader));
    // The reader sees the second write's three kits, not the first write's two.
    EXPECT_EQ(content.manager.getInstrumentIdentifiers().size(), 3u);
    EXPECT_EQ(content.manager.getInstrumentState("Kit C"), "{ 'Module':'Instrument' }");

    // A target in a folder that does not exist is refused with an error naming the cause.
    EXPECT_FALSE(standardWriter().write(folder.file("no-such-folder/kit.blob"), error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

/*
 * Builds a content file from what the setters and addSample calls gathered. build first checks the
 * uuid, the version and every sample, then lays out the data section: instrument texts, a
 * zero-filled sample index, each sample's start, data and extra bytes, and the metadata blocks.
 * While doing so it records each block's offset, counted from the data section's start, in an
 * ordered JSON table of contents. toBytes and write both call build, append the padding to the
 * table and put the 8-byte header (magic, then table length) in front. write hands the three parts
 * to writePieces, which writes a temporary file, syncs it and renames it over the target.
 */
#include "ContentFileWriter.h"

#include "ContentConfig.h"
#include "QEContentManager.h"
#include "platform/BlobSampleIndex.h"
#include "user-samples/SampleInfo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace QuarnEngine
{
namespace
{
using ordered_json = nlohmann::ordered_json;

// Stores value least significant byte first, so kMagic 0x62B14567 becomes the bytes 67 45 B1 62
// that open a content file.
void putLittle32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void append(std::vector<uint8_t>& out, const void* bytes, size_t count)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), begin, begin + count);
}

// The {at_byte, size_bytes} object the table uses to place a block inside the data section.
ordered_json range(uint64_t at, uint64_t size)
{
    ordered_json object = ordered_json::object();
    object["at_byte"] = at;
    object["size_bytes"] = size;
    return object;
}

// Borrowed bytes: the memory must stay alive until writePieces returns, which is why write keeps
// header, toc and dataSection in locals.
struct Piece
{
    const void* bytes;
    size_t size;
};

// Loops because write may accept fewer bytes than asked for. EINTR retries; a return of zero or
// any other error gives false.
bool writeAll(int descriptor, const Piece& piece)
{
    const auto* at = static_cast<const char*>(piece.bytes);
    size_t left = piece.size;
    while (left > 0)
    {
        ssize_t done = ::write(descriptor, at, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        left -= static_cast<size_t>(done);
    }
    return true;
}

// Writes the pieces one after another into a fresh temporary file beside path, then renames it over
// path. The temporary name holds the process id and a counter, so that writers in several threads or
// processes never share one.
bool writePieces(const std::string& path, const std::vector<Piece>& pieces, std::string& error)
{
    // The counter is shared by all threads of the process, and fetch_add gives each call its own
    // number.
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL makes the call fail instead of reusing a file that already has the temporary name;
    // O_CLOEXEC keeps the descriptor out of child processes.
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (const Piece& piece : pieces)
        if (!writeAll(descriptor, piece))
        {
            ok = false;
            break;
        }
    // The data is synced before the rename, so the name never points at contents that are not yet
    // on disk.
    if (ok && ::fsync(descriptor) != 0)
        ok = false;
    if (!ok)
        error = "cannot write " + temporary + ": " + std::strerror(errno);
    // close is checked as well, because a write error can surface only there; the message is set
    // only if no earlier error set one.
    if (::close(descriptor) != 0 && ok)
    {
        ok = false;
        error = "cannot write " + temporary + ": " + std::strerror(errno);
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0)
    {
        ok = false;
        error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    }
    // Every failure path ends here, so path keeps its old file and no temporary is left behind.
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}
} // namespace

void ContentFileWriter::setVersion(int major_, int minor_, int patch_)
{
    major = major_;
    minor = minor_;
    patch = patch_;
}

void ContentFileWriter::setUuid(const std::string& uuid_)
{
    uuid = uuid_;
}

void ContentFileWriter::setSampleStartsMsec(double milliseconds)
{
    startsMsec = milliseconds;
}

void ContentFileWriter::addInstrument(const std::string& name, const std::string& text)
{
    instruments.push_back({name, text});
}

void ContentFileWriter::addSample(PlainSample sample)
{
    // The plain frames become data; start stays empty unless a split moves the first bytes into
    // it.
    StoredSample stored{std::move(sample.name), sample.sampleRate, sample.channels, sample.format, sample.length,
                        false, {}, std::move(sample.frames), std::move(sample.extra)};
    // The first startPortionBytes bytes are stored apart; a split past the end is left for
    // checkSample to refuse (it sees start + data larger than the frames).
    size_t split = sample.startPortionBytes;
    if (split > stored.data.size())
    {
        // Example: a split of 10 with 8 frame bytes gives start the 8 bytes plus 2 zero bytes and
        // leaves data empty, so start plus data now total 10.
        stored.start.assign(stored.data.begin(), stored.data.end());
        stored.start.resize(split);
        stored.data.clear();
    }
    else if (split > 0)
    {
        stored.start.assign(stored.data.begin(), stored.data.begin() + static_cast<std::ptrdiff_t>(split));
        stored.data.erase(stored.data.begin(), stored.data.begin() + static_cast<std::ptrdiff_t>(split));
    }
    samples.push_back(std::move(stored));
}

void ContentFileWriter::addSample(CompressedSample sample)
{
    // The block index is stored in the start slot and the codec blocks in the data slot, with
    // compressed set.
    samples.push_back({std::move(sample.name), sample.sampleRate, sample.channels, sample.format, sample.length,
                       true, std::move(sample.blockIndex), std::move(sample.blocks), std::move(sample.extra)});
}

void ContentFileWriter::setMetadataEncrypted(std::vector<uint8_t> bytes)
{
    metadataEncrypted = std::move(bytes);
    hasEncrypted = true;
}

void ContentFileWriter::setMetadataPlain(std::vector<uint8_t> bytes)
{
    metadataPlain = std::move(bytes);
    hasPlain = true;
}

void ContentFileWriter::setTocPadding(std::string bytes)
{
    padding = std::move(bytes);
}

bool ContentFileWriter::checkSample(const StoredSample& sample, std::string& error) const
{
    auto refuse = [&](const std::string& reason) {
        error = "sample \"" + sample.name + "\": " + reason;
        return false;
    };
    // The name must fit the 252-byte record field with its terminating zero, so 251 bytes at most.
    // The copy into the record relies on this limit.
    if (sample.name.size() >= static_cast<size_t>(ContentConfig::kSampleNameBytes))
        return refuse("the name is longer than " + std::to_string(ContentConfig::kSampleNameBytes - 1) + " bytes");
    // A zero inside the name would end it early once it is read back as a zero-terminated field.
    if (sample.name.find('\0') != std::string::npos)
        return refuse("the name holds a zero byte");
    if (sample.channels < 1 || sample.channels > ContentConfig::kMaxChannels)
        return refuse("channels must be 1 to " + std::to_string(ContentConfig::kMaxChannels));
    if (!std::isfinite(sample.sampleRate) || sample.sampleRate < SampleFileInfo::kMinSampleRate ||
        sample.sampleRate > SampleFileInfo::kMaxSampleRate)
        return refuse("the sample rate is out of range");
    if (sample.length > static_cast<uint32_t>(INT_MAX))
        return refuse("too many frames");
    // These sizes go into the record's 32-bit size fields, so anything larger would be cut off.
    if (sample.start.size() > UINT32_MAX || sample.data.size() > UINT32_MAX || sample.extra.size() > UINT32_MAX)
        return refuse("a part is larger than 4 GB");
    // Only the magnitude counts for the size; the sign just selects the byte order.
    const int bits = std::abs(sample.format);
    if (sample.compressed)
    {
        if (sample.format != 16 && sample.format != 24)
            return refuse("compressed samples are 16 or 24 bits");
        // Rounds up. For a length of exactly two blocks of frames, blocks is 2, and the index
        // needs 4 × (2 + 2) = 16 bytes: the count, two offsets and the end offset.
        uint64_t blocks = (sample.length + ContentConfig::kCodecBlockFrames - 1) / ContentConfig::kCodecBlockFrames;
        // Only a lower bound is enforced: a longer index is accepted, and the size of the blocks
        // is not compared with the length.
        if (sample.start.size() < 4 * (blocks + 2))
            return refuse("the block index is too short for the length");
        return true;
    }
    if (bits != 16 && bits != 24 && bits != 32)
        return refuse("the format must be 16, 24 or 32 bits (negative: big-endian)");
    // Example: 1000 frames, 2 channels, format -24 give 1000 × 2 × 3 = 6000 bytes, however they
    // are divided between start and data.
    uint64_t expected = static_cast<uint64_t>(sample.length) * static_cast<uint64_t>(sample.channels) *
                        static_cast<uint64_t>(bits / 8);
    if (sample.start.size() + sample.data.size() != expected)
        return refuse("the frames hold " + std::to_string(sample.start.size() + sample.data.size()) +
                      " bytes, the length needs " + std::to_string(expected));
    return true;
}

bool ContentFileWriter::build(std::string& toc, std::vector<uint8_t>& dataSection, std::string& error) const
{
    toc.clear();
    dataSection.clear();
    // Everything is validated before any output is built, so a refusal leaves toc and dataSection
    // empty.
    if (!QEContentManager::isValidUuid(uuid))
    {
        error = "the uuid must be 36 characters of hexadecimal digits in groups 8-4-4-4-12";
        return false;
    }
    // Each version component is limited to 0 to 255.
    if (major < 0 || major > 255 || minor < 0 || minor > 255 || patch < 0 || patch > 255)
    {
        error = "version components must be 0 to 255";
        return false;
    }
    for (const StoredSample& sample : samples)
        if (!checkSample(sample, error))
            return false;

    try
    {
        ordered_json table = ordered_json::object();
        table["version"] = {{"major", major}, {"minor", minor}, {"patch", patch}};
        table["uuid"] = uuid;

        ordered_json list = ordered_json::array();
        for (const Instrument& instrument : instruments)
        {
            ordered_json entry = ordered_json::object();
            entry["name"] = instrument.name;
            // Offsets count from the data section's start, so the first instrument text always
            // sits at 0.
            entry["at_byte"] = dataSection.size();
            entry["size_bytes"] = instrument.text.size();
            list.push_back(std::move(entry));
            append(dataSection, instrument.text.data(), instrument.text.size());
        }
        table["instruments"] = std::move(list);
        table["sample_starts_msec"] = startsMsec;

        // The index goes first, its records filled in as the sample parts are placed behind it.
        const size_t indexAt = dataSection.size();
        const size_t indexBytes = samples.size() * ContentConfig::kSampleRecordBytes;
        dataSection.resize(indexAt + indexBytes, 0);
        table["sample_index"] = range(indexAt, indexBytes);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const StoredSample& sample = samples[i];
            BlobSampleIndex record;
            // Clears padding bytes and the tail of the name field, so the name copied below stays
            // zero-terminated.
            std::memset(&record, 0, sizeof record);
            record.startOffset = dataSection.size();
            append(dataSection, sample.start.data(), sample.start.size());
            record.dataOffset = dataSection.size();
            append(dataSection, sample.data.data(), sample.data.size());
            record.extraOffset = dataSection.size();
            append(dataSection, sample.extra.data(), sample.extra.size());
            record.startSize = static_cast<uint32_t>(sample.start.size());
            record.dataSize = static_cast<uint32_t>(sample.data.size());
            record.compression = sample.compressed ? 1 : 0;
            record.extraSize = static_cast<uint32_t>(sample.extra.size());
            record.lengthFrames = sample.length;
            record.sampleRate = sample.sampleRate;
            record.channels = static_cast<uint16_t>(sample.channels);
            record.sampleFormat = static_cast<int16_t>(sample.format);
            std::memcpy(record.name, sample.name.data(), sample.name.size());
            std::memcpy(dataSection.data() + indexAt + i * ContentConfig::kSampleRecordBytes, &record, sizeof record);
        }

        // A block that was set but is empty still gets a table entry with size 0; a block that was
        // never set gets no key.
        if (hasEncrypted)
        {
            table["metadata_encrypted"] = range(dataSection.size(), metadataEncrypted.size());
            append(dataSection, metadataEncrypted.data(), metadataEncrypted.size());
        }
        if (hasPlain)
        {
            table["metadata_plain"] = range(dataSection.size(), metadataPlain.size());
            append(dataSection, metadataPlain.data(), metadataPlain.size());
        }
        toc = table.dump();
    }
    catch (const std::exception& e)
    {
        // Names that are not UTF-8 cannot be written as JSON text; memory can run out.
        error = std::string("cannot build the table of contents: ") + e.what();
        toc.clear();
        dataSection.clear();
        return false;
    }
    // Padding counts toward the limit because it lies inside the stated table length. The data
    // section has no size limit here.
    if (toc.size() + padding.size() > ContentConfig::kMaxTocBytes)
    {
        error = "the table of contents is too large";
        return false;
    }
    return true;
}

std::vector<uint8_t> ContentFileWriter::assemble(const std::string& tocText, const std::vector<uint8_t>& dataSection)
{
    // build keeps the table within kMaxTocBytes, which fits the 32-bit length field of the header.
    std::vector<uint8_t> bytes(ContentConfig::kHeaderBytes);
    putLittle32(bytes.data(), ContentConfig::kMagic);
    putLittle32(bytes.data() + 4, static_cast<uint32_t>(tocText.size()));
    append(bytes, tocText.data(), tocText.size());
    append(bytes, dataSection.data(), dataSection.size());
    return bytes;
}

bool ContentFileWriter::toBytes(std::vector<uint8_t>& bytes, std::string& error) const
{
    std::string toc;
    std::vector<uint8_t> dataSection;
    if (!build(toc, dataSection, error))
        return false;
    // Padding is joined only after build's size check, so the header's stated length covers the
    // table and the padding together.
    bytes = assemble(toc + padding, dataSection);
    return true;
}

bool ContentFileWriter::write(const std::string& path, std::string& error) const
{
    std::string toc;
    std::vector<uint8_t> dataSection;
    if (!build(toc, dataSection, error))
        return false;
    toc += padding;
    // Unlike toBytes, the whole file is never copied into one buffer: the header lives on the
    // stack and the three pieces are written in order.
    uint8_t header[ContentConfig::kHeaderBytes];
    putLittle32(header, ContentConfig::kMagic);
    putLittle32(header + 4, static_cast<uint32_t>(toc.size()));
    return writePieces(path, {{header, sizeof header}, {toc.data(), toc.size()}, {dataSection.data(), dataSection.size()}},
                       error);
}

bool ContentFileWriter::writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    return writePieces(path, {{bytes.data(), bytes.size()}}, error);
}
} // namespace QuarnEngine

#pragma once

// Content files for the content reader tests: a small content set written by ContentFileWriter (two
// instruments, a stereo 16-bit sample stored whole at its data offset, a mono 24-bit sample whose
// first bytes are split off as a start portion, a compressed sample with a block index, a float
// sample with an overview, both metadata blocks), plus blob accesses that wrap it in memory.

#include "ContentFileWriter.h"
#include "QEContentManager.h"
#include "platform/IBlobAccess.h"
#include "platform/MemoryBlobAccess.h"
#include "platform/multi/BlobAccessAdapter.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ContentFixture
{
using QuarnEngine::ContentFileWriter;

const char* const kUuid = "0123abcd-4567-89ef-ABCD-0123456789ab";
const char* const kKitA = "{ 'Module':'Instrument', 'Name':'Kit A' }";
const char* const kKitB = "{ 'Module':'Instrument', 'Name':'Kit B', 'Groups':[] }";
constexpr int kStereoFrames = 300;
constexpr int kMonoFrames = 100;
constexpr uint32_t kMonoStartBytes = 30; // ten 24-bit frames
constexpr int kCompressedFrames = 600;   // three codec blocks
constexpr int kFloatFrames = 50;
constexpr double kStartsMsec = 250.5;

// Sample numbers in the index.
enum : int
{
    kStereo16 = 0,
    kMono24Split = 1,
    kCompressed = 2,
    kFloat = 3,
    kSampleCount = 4
};

// Byte b of the frames of sample number n: every byte differs from its neighbours.
inline uint8_t frameByte(int n, size_t b)
{
    return static_cast<uint8_t>((b * 7 + static_cast<size_t>(n) * 31 + b / 251) & 0xFF);
}

inline std::vector<uint8_t> frameBytes(int n, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t b = 0; b < count; ++b)
        bytes[b] = frameByte(n, b);
    return bytes;
}

// The compressed sample's block index: 3 blocks of 100, 120 and 90 bytes.
inline std::vector<uint8_t> blockIndex()
{
    const uint32_t words[] = {3, 0, 100, 220, 310};
    std::vector<uint8_t> bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
}

inline ContentFileWriter standardWriter()
{
    ContentFileWriter writer;
    writer.setVersion(1, 2, 3);
    writer.setUuid(kUuid);
    writer.setSampleStartsMsec(kStartsMsec);
    writer.addInstrument("Kit A", kKitA);
    writer.addInstrument("Kit B", kKitB);

    ContentFileWriter::PlainSample stereo;
    stereo.name = "Kick/Stereo";
    stereo.sampleRate = 48000.0f;
    stereo.channels = 2;
    stereo.format = 16;
    stereo.length = kStereoFrames;
    stereo.frames = frameBytes(kStereo16, kStereoFrames * 4);
    writer.addSample(stereo);

    ContentFileWriter::PlainSample mono;
    mono.name = "Snare Mono";
    mono.sampleRate = 44100.0f;
    mono.channels = 1;
    mono.format = 24;
    mono.length = kMonoFrames;
    mono.frames = frameBytes(kMono24Split, kMonoFrames * 3);
    mono.startPortionBytes = kMonoStartBytes;
    writer.addSample(mono);

    ContentFileWriter::CompressedSample packed;
    packed.name = "Hat Packed";
    packed.channels = 2;
    packed.format = 24;
    packed.length = kCompressedFrames;
    packed.blockIndex = blockIndex();
    packed.blocks = frameBytes(kCompressed, 310);
    writer.addSample(packed);

    ContentFileWriter::PlainSample floats;
    floats.name = "Tom Float";
    floats.sampleRate = 96000.0f;
    floats.channels = 1;
    floats.format = -32;
    floats.length = kFloatFrames;
    floats.frames = frameBytes(kFloat, kFloatFrames * 4);
    floats.extra = frameBytes(99, 64);
    writer.addSample(floats);

    writer.setMetadataEncrypted({1, 2, 3, 4, 5});
    writer.setMetadataPlain({'m', 'e', 't', 'a'});
    return writer;
}

inline std::vector<uint8_t> standardBytes()
{
    std::vector<uint8_t> bytes;
    std::string error;
    standardWriter().toBytes(bytes, error);
    return bytes;
}

// A blob access that does not tell its size (as a host's may not): the manager must probe.
class UnsizedBlob : public QuarnEngine::IBlobAccess
{
public:
    explicit UnsizedBlob(std::vector<uint8_t> bytes) : memory(std::move(bytes)) {}
    bool readBlob(void* destination, unsigned long long offset, unsigned size) override
    {
        reads.fetch_add(1);
        return memory.readBlob(destination, offset, size);
    }
    std::atomic<int> reads{0};

private:
    QuarnEngine::MemoryBlobAccess memory;
};

// A blob access that claims to hold any range and reads zeros after its bytes: the manager can find
// no size for it, so only its limits keep it from allocating what the header asks for.
class EndlessBlob : public QuarnEngine::IBlobAccess
{
public:
    explicit EndlessBlob(std::vector<uint8_t> bytes_) : bytes(std::move(bytes_)) {}
    bool readBlob(void* destination, unsigned long long offset, unsigned size) override
    {
        auto* out = static_cast<uint8_t*>(destination);
        for (unsigned i = 0; i < size; ++i)
            out[i] = offset + i < bytes.size() ? bytes[static_cast<size_t>(offset + i)] : 0;
        return true;
    }

private:
    std::vector<uint8_t> bytes;
};

// A content manager reading through its own blob access (owned here).
struct OpenContent
{
    explicit OpenContent(std::unique_ptr<QuarnEngine::IBlobAccess> blob_)
        : blob(std::move(blob_)), adapter(blob.get())
    {
        manager.setBlobAccessAdapter(&adapter);
    }
    explicit OpenContent(const std::vector<uint8_t>& bytes)
        : OpenContent(std::make_unique<QuarnEngine::MemoryBlobAccess>(bytes))
    {
    }
    std::unique_ptr<QuarnEngine::IBlobAccess> blob;
    QuarnEngine::BlobAccessAdapter adapter;
    QuarnEngine::QEContentManager manager;
};

// A folder under the temporary directory, removed with everything in it.
struct TempFolder
{
    explicit TempFolder(const std::string& tag)
    {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("qe-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};
} // namespace ContentFixture

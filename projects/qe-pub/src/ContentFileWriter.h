#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuarnEngine
{
// Writes a content file: the header, the table of contents, then the data section with the
// instrument texts, the sample index, each sample's start portion, data and extra data, and the
// metadata blocks. Used by the packing tool and by tests; the engine itself only reads content.
//
// The sample frames are given as they are to lie in the file (plain frames in their byte order, or
// the content codec's block index and blocks, which the caller makes).
class ContentFileWriter
{
public:
    struct PlainSample
    {
        std::string name;
        float sampleRate = 44100.0f;
        int channels = 1;
        int format = 16; // 16, 24, 32; negative: big-endian
        uint32_t length = 0; // frames
        std::vector<uint8_t> frames; // length x channels x |format| / 8 bytes
        uint32_t startPortionBytes = 0; // the first bytes of frames that are stored apart
        std::vector<uint8_t> extra; // a precomputed waveform overview, or empty
    };

    struct CompressedSample
    {
        std::string name;
        float sampleRate = 44100.0f;
        int channels = 1;
        int format = 16; // 16 or 24: the source of the blocks
        uint32_t length = 0; // frames
        std::vector<uint8_t> blockIndex; // stored as the start portion
        std::vector<uint8_t> blocks;     // stored as the data
        std::vector<uint8_t> extra;
    };

    void setVersion(int major, int minor, int patch);
    void setUuid(const std::string& uuid);
    void setSampleStartsMsec(double milliseconds);
    void addInstrument(const std::string& name, const std::string& text);
    void addSample(PlainSample sample);
    void addSample(CompressedSample sample);
    void setMetadataEncrypted(std::vector<uint8_t> bytes);
    void setMetadataPlain(std::vector<uint8_t> bytes);
    // Bytes written behind the table's closing brace, inside its stated length (padding).
    void setTocPadding(std::string bytes);

    // The table of contents as JSON text (without padding), and the data section. False with a reason
    // when the content cannot be written (a malformed uuid, a sample whose sizes do not agree, sizes
    // beyond the file format's 32-bit fields).
    bool build(std::string& toc, std::vector<uint8_t>& dataSection, std::string& error) const;
    // The whole file in memory.
    bool toBytes(std::vector<uint8_t>& bytes, std::string& error) const;
    // Writes the file to a temporary file beside path and renames it over path, so that path holds
    // either the old file or the whole new one. On failure the temporary file is removed and path is
    // left as it was.
    bool write(const std::string& path, std::string& error) const;

    // A content file from a table of contents text and a data section as they stand (tests use it to
    // write tables the writer would refuse).
    static std::vector<uint8_t> assemble(const std::string& tocText, const std::vector<uint8_t>& dataSection);
    // Writes bytes to path through a temporary file and a rename (as write).
    static bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

private:
    struct Instrument
    {
        std::string name;
        std::string text;
    };
    struct StoredSample
    {
        std::string name;
        float sampleRate;
        int channels;
        int format;
        uint32_t length;
        bool compressed;
        std::vector<uint8_t> start;
        std::vector<uint8_t> data;
        std::vector<uint8_t> extra;
    };

    bool checkSample(const StoredSample& sample, std::string& error) const;

    int major = 1, minor = 1, patch = 0;
    std::string uuid = "00000000-0000-0000-0000-000000000000";
    double startsMsec = 0;
    std::vector<Instrument> instruments;
    std::vector<StoredSample> samples;
    std::vector<uint8_t> metadataEncrypted, metadataPlain;
    bool hasEncrypted = false, hasPlain = false;
    std::string padding;
};
} // namespace QuarnEngine

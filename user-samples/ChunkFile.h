#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class File;

// Walks the chunks of a RIFF ("RIFF", little-endian sizes), IFF/AIFF ("FORM", big-endian sizes) or
// CAF ("caff", big-endian 64-bit sizes) file. Chunk data is never read here: a subclass gets each
// chunk's identifier, position and size and reads what it needs through readAt. "LIST" and "CAT "
// chunks are descended into (up to kMaxDepth levels); a chunk that reaches past the end of its list
// ends that list. Every size and offset is checked against the file, which is untrusted.
class ChunkFile
{
public:
    enum class Container
    {
        None,
        Riff,
        Aiff,
        Caf
    };

    struct Chunk
    {
        uint32_t id = 0;       // four characters, first character in the high byte
        uint64_t offset = 0;   // first data byte in the file
        uint64_t size = 0;     // data bytes (whole, inside the file)
    };

    static constexpr int kMaxDepth = 4;
    static constexpr uint64_t kMaxChunks = 100000; // a file of tiny chunks must not keep us busy

    virtual ~ChunkFile() = default;

    // Reads the container header and walks every chunk. False with a one-line reason in error when the
    // file is no supported container or a chunk handler rejects it.
    bool readFile(const File& file, std::string& error);

    Container container() const { return kind; }
    uint32_t formType() const { return form; }

    static constexpr uint32_t fourCC(const char (&text)[5])
    {
        return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
               (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
    }
    static std::string fourCCText(uint32_t id);

protected:
    // One chunk of the walk (not "LIST"/"CAT "). False (with error set) rejects the file.
    virtual bool chunk(const Chunk& chunk, std::string& error) = 0;

    // Reads count bytes at offset inside the file; false when any of them lies outside it.
    bool readAt(uint64_t offset, void* destination, size_t count) const;
    uint64_t fileSize() const;

    // Multi-byte values in the container's byte order.
    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;
    static uint16_t getBig16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
    static uint32_t getBig32(const uint8_t* p)
    {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }
    static uint64_t getBig64(const uint8_t* p) { return (uint64_t(getBig32(p)) << 32) | getBig32(p + 4); }
    static uint16_t getLittle16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
    static uint32_t getLittle32(const uint8_t* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

private:
    bool walk(uint64_t begin, uint64_t end, int depth, std::string& error);

    const File* file = nullptr;
    Container kind = Container::None;
    uint32_t form = 0;
    uint64_t chunkCount = 0;
};

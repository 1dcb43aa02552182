/*
 * Implements the chunk walk for RIFF, AIFF and CAF containers, checking every size against the
 * file before a chunk reaches the subclass's chunk handler. readFile identifies the container from
 * its first bytes, which fixes the byte order used by get16 and get32. It then has walk visit the
 * top level and recurse into list chunks, sharing one chunk counter across all levels.
 */
#include "user-samples/ChunkFile.h"

#include "public/os/File.h"

std::string ChunkFile::fourCCText(uint32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = char((id >> shift) & 0xFF);
        // Bytes outside printable ASCII become '?', so an error message built from a broken
        // identifier stays readable text.
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

bool ChunkFile::readAt(uint64_t offset, void* destination, size_t count) const
{
    const uint64_t size = fileSize();
    // offset is checked first so that size - offset cannot wrap: with size 100, offset 96 and
    // count 8, 8 > 4 refuses the read.
    if (offset > size || count > size - offset)
        return false;
    return file->readAt(offset, destination, count);
}

uint64_t ChunkFile::fileSize() const { return file ? file->size() : 0; }

uint16_t ChunkFile::get16(const uint8_t* p) const { return kind == Container::Riff ? getLittle16(p) : getBig16(p); }

uint32_t ChunkFile::get32(const uint8_t* p) const { return kind == Container::Riff ? getLittle32(p) : getBig32(p); }

bool ChunkFile::readFile(const File& source, std::string& error)
{
    // Resets all walk state, so one object can read several files in turn.
    file = &source;
    kind = Container::None;
    form = 0;
    chunkCount = 0;
    uint8_t header[12];
    // Only 8 bytes are read at first, since a CAF header is 8 bytes long; the form type is fetched
    // afterwards for the other two kinds.
    if (!source.isOpen() || !readAt(0, header, 8))
    {
        error = "File too short for a sample file header";
        return false;
    }
    const uint32_t magic = getBig32(header);
    uint64_t first = 12;
    if (magic == fourCC("RIFF"))
        kind = Container::Riff;
    else if (magic == fourCC("FORM"))
        kind = Container::Aiff;
    else if (magic == fourCC("caff"))
    {
        kind = Container::Caf;
        first = 8; // "caff", 16-bit version, 16-bit flags
        if (getBig16(header + 4) != 1)
        {
            error = "Unsupported CAF version";
            return false;
        }
    }
    else
    {
        error = "Not a WAV, AIFF or CAF file";
        return false;
    }
    if (kind != Container::Caf)
    {
        if (!readAt(8, header + 8, 4))
        {
            error = "File too short for a sample file header";
            return false;
        }
        form = getBig32(header + 8);
    }
    // The container's own size field is often wrong in the wild; the file's end bounds the top level.
    return walk(first, fileSize(), 0, error);
}

bool ChunkFile::walk(uint64_t begin, uint64_t end, int depth, std::string& error)
{
    const bool caf = kind == Container::Caf;
    const uint64_t headerSize = caf ? 12 : 8;
    uint64_t position = begin;
    while (position < end && end - position >= headerSize)
    {
        // The counter is a member shared by the recursive calls, so the limit covers nested chunks
        // too.
        if (++chunkCount > kMaxChunks)
        {
            error = "Too many chunks";
            return false;
        }
        uint8_t header[12];
        // A failed read ends this list quietly rather than failing the file.
        if (!readAt(position, header, size_t(headerSize)))
            break;
        Chunk c;
        c.id = getBig32(header);
        // The loop condition leaves room for the header, so offset never passes end and the size
        // check below can subtract without wrapping.
        c.offset = position + headerSize;
        if (caf)
        {
            const uint64_t size = getBig64(header + 4);
            // A "data" chunk of size -1 runs to the end of the file (a recording still being written).
            if (size == ~uint64_t(0) && c.id == fourCC("data"))
                c.size = end - c.offset;
            else
                c.size = size;
        }
        else
            c.size = get32(header + 4);
        if (c.size > end - c.offset)
            break; // reaches past the end of its list: ends the list
        if (!caf && (c.id == fourCC("LIST") || c.id == fourCC("CAT ")))
        {
            // A list type (four characters) comes before the list's own chunks.
            if (depth + 1 >= kMaxDepth)
            {
                // Depth is 0 at the top level, so with kMaxDepth 4 lists nest three deep; a list
                // met at depth 3 rejects the file.
                error = "Chunks nested too deeply";
                return false;
            }
            // A list shorter than its 4-byte type is skipped without error.
            if (c.size >= 4 && !walk(c.offset + 4, c.offset + c.size, depth + 1, error))
                return false;
        }
        else if (!chunk(c, error))
            return false;
        uint64_t next = c.offset + c.size;
        // CAF chunks carry no pad byte. A 5-byte RIFF chunk whose data starts at 20 is followed by
        // the next chunk at 26, unless 25 is already the end.
        if (!caf && (c.size & 1) && next < end)
            ++next; // pad byte after an odd-sized chunk
        position = next;
    }
    return true;
}

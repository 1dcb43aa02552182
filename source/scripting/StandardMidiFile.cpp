/*
 * Parses a Standard MIDI File of format 0 or 1 with ticks-per-quarter timing into Contents, and
 * packs Contents into the int32 array a MidiFile takes. read checks the header and then walks the
 * chunks. It hands each MTrk to a TrackReader, which appends channel events to one shared list and
 * records meta data in one shared FirstMeta. Positions are rescaled from the file's division to
 * MidiFile::kTicksPerQuarter, and after all tracks the events and the tempo and signature changes
 * are stably sorted by position. Every failure sets a message with a byte offset and leaves out an
 * empty Contents.
 */
#include "scripting/StandardMidiFile.h"

#include "scripting/MidiFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace StandardMidiFile
{
namespace
{
// Every chunk starts with a four-byte id and a four-byte big-endian length.
constexpr size_t kChunkHeaderBytes = 8;
constexpr uint32_t kHeaderBytes = 6; // format, track count, division
// A variable-length number has at most four bytes (28 bits).
constexpr int kMaxNumberBytes = 4;

constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExContinued = 0xF7;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTimeSignature = 0x58;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaInstrumentName = 0x04;
// Longer instrument names are cut: the name only tells who wrote a file.
constexpr uint32_t kMaxInstrumentName = 127;
// The denominator is stored as a power of two; it must fit the one byte "Data" has for it.
constexpr int kMaxDenominatorPower = 7;
// The release velocity written for a note-on of velocity 0 turned into a note-off: the usual value
// of a keyboard that sends none.
constexpr uint8_t kDefaultReleaseVelocity = 0x40;

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%02X", value);
    return text;
}

std::string at(size_t offset)
{
    return " at byte " + std::to_string(offset);
}

// The four bytes of a chunk id as text, with anything unprintable as a dot.
std::string chunkId(const uint8_t* bytes)
{
    std::string id;
    for (int k = 0; k < 4; ++k)
        id += bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.';
    return "'" + id + "'";
}

bool failWith(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

bool hasId(const uint8_t* chunk, const char* id)
{
    return std::memcmp(chunk, id, 4) == 0;
}

uint32_t readBigEndian(const uint8_t* bytes, int count)
{
    uint32_t value = 0;
    // The most significant byte comes first, so 07 A1 20 read as three bytes gives 500000.
    for (int k = 0; k < count; ++k)
        value = (value << 8) | bytes[k];
    return value;
}

// Reads the events of one MTrk chunk, [begin, end) of data.
class TrackReader
{
public:
    TrackReader(const uint8_t* data_, size_t begin, size_t end_, int track_, int division_, std::string& error_)
        : data(data_), pos(begin), end(end_), track(track_), division(division_), error(error_)
    {
    }

    // The earliest time signature and the earliest tempo of the file.
    struct FirstMeta
    {
        // found and position follow the earliest signature seen so far across tracks; when a file
        // has none, 4/4 and 120 bpm stand.
        bool found = false;
        int32_t position = 0;
        int numerator = 4;
        int denominator = 4;
        bool tempoFound = false;
        int32_t tempoPosition = 0;
        double bpm = 120.0;
        // Every change, in file order (sorted when the file has been read).
        std::vector<TempoChange> tempos;
        std::vector<SignatureChange> signatures;
        // The latest end of a track, and the first instrument name of the file.
        int32_t end = 0;
        bool instrumentNamed = false;
        std::string instrumentName;
    };

    bool read(std::vector<Event>& events, FirstMeta& signature)
    {
        // Deltas add up to an absolute tick count. Each position is rescaled from that total
        // rather than summed from rescaled deltas, so rounding never accumulates.
        uint64_t ticks = 0;
        uint8_t running = 0;
        while (pos < end)
        {
            uint32_t delta = 0;
            if (!readNumber(delta, "delta time"))
                return false;
            ticks += delta;
            int32_t position = 0;
            if (!rescale(ticks, position))
                return false;
            if (pos >= end)
                return fail("the track ends after a delta time, without its event", pos);

            const size_t eventStart = pos;
            const uint8_t first = data[pos];
            if (first == kMeta)
            {
                ++pos;
                if (pos >= end)
                    return fail("meta event without its type", eventStart);
                const uint8_t type = data[pos++];
                uint32_t length = 0;
                // The length is checked against the chunk before any of its bytes are read, so the
                // handlers below may index up to length bytes from pos.
                if (!readNumber(length, "meta event length") || !skippable(length, "meta event", eventStart))
                    return false;
                if (type == kMetaEndOfTrack)
                {
                    // The end-of-track position can set the file length even where the track has
                    // no event.
                    signature.end = std::max(signature.end, position);
                    return true; // whatever follows in the chunk is not part of the track
                }
                if (type == kMetaInstrumentName && !signature.instrumentNamed)
                {
                    signature.instrumentNamed = true;
                    // Only the first name in the file is taken, cut to 127 bytes.
                    signature.instrumentName.assign(reinterpret_cast<const char*>(data + pos), std::min(length, kMaxInstrumentName));
                }
                // A time signature needs its numerator and the power of two of its denominator,
                // and a tempo needs three bytes of microseconds per quarter. Shorter ones are
                // skipped.
                if (type == kMetaTimeSignature && length >= 2)
                    takeTimeSignature(signature, position, data[pos], data[pos + 1]);
                if (type == kMetaTempo && length >= 3)
                    takeTempo(signature, position, readBigEndian(data + pos, 3));
                pos += length;
                // Meta and system exclusive events cancel running status, so a data byte after
                // them fails below.
                running = 0;
                continue;
            }
            if (first == kSysEx || first == kSysExContinued)
            {
                ++pos;
                uint32_t length = 0;
                if (!readNumber(length, "system exclusive length") ||
                    !skippable(length, "system exclusive event", eventStart))
                    return false;
                pos += length;
                running = 0;
                continue;
            }
            // 0xF7 and 0xFF were handled above; any other status from 0xF1 up, such as 0xF8,
            // fails.
            if (first > kSysEx)
                return fail("status byte " + hex(first) + " does not belong in a MIDI file", eventStart);

            // A data byte where a status is expected reuses the last status and is not consumed; a
            // status byte replaces it.
            uint8_t status = running;
            if (first & 0x80)
            {
                status = first;
                running = first;
                ++pos;
            }
            else if (status == 0)
            {
                return fail("data byte " + hex(first) + " without a status byte before it", eventStart);
            }
            const uint8_t command = status & 0xF0;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, and the other
            // channel messages carry two.
            const int dataBytes = command == 0xC0 || command == 0xD0 ? 1 : 2;
            if (end - pos < static_cast<size_t>(dataBytes))
                return fail("channel event " + hex(status) + " runs past the end of the track", eventStart);
            uint8_t bytes[2] = {0, 0};
            for (int k = 0; k < dataBytes; ++k)
            {
                bytes[k] = data[pos];
                if (bytes[k] & 0x80)
                    return fail("data byte expected, found " + hex(bytes[k]), pos);
                ++pos;
            }
            // events is shared by every track, so the limit applies to the whole file.
            if (events.size() >= static_cast<size_t>(MidiFile::kMaxEvents))
                return fail("more than " + std::to_string(MidiFile::kMaxEvents) + " events", eventStart);

            Event event{position, status, bytes[0], bytes[1], static_cast<uint8_t>(track)};
            // A note-on of velocity 0 ends the note: store it as the note-off it means, so that
            // everything reading the list finds note ends by their status.
            if (command == 0x90 && event.data2 == 0)
            {
                // For example, 0x93 with key 60 and velocity 0 becomes 0x83 with key 60 and
                // velocity 0x40.
                event.status = static_cast<uint8_t>(0x80 | (status & 0x0F));
                event.data2 = kDefaultReleaseVelocity;
            }
            events.push_back(event);
            // A channel event can also set the file length, so a track without end-of-track still
            // counts.
            signature.end = std::max(signature.end, position);
        }
        // A track without its end-of-track event is taken as it stands.
        return true;
    }

private:
    bool fail(const std::string& what, size_t offset)
    {
        error = "track " + std::to_string(track) + ": " + what + at(offset);
        return false;
    }

    bool readNumber(uint32_t& value, const char* what)
    {
        const size_t start = pos;
        value = 0;
        for (int k = 0; k < kMaxNumberBytes; ++k)
        {
            if (pos >= end)
                return fail(std::string(what) + " runs past the end of the track", start);
            const uint8_t byte = data[pos++];
            // Each byte gives seven bits, most significant first, and the top bit marks that more
            // follow: 81 48 gives 1 << 7 | 0x48 = 200. A fifth byte is never read, so values stay
            // below 2^28.
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80) == 0)
                return true;
        }
        return fail(std::string(what) + " is longer than four bytes", start);
    }

    bool skippable(uint32_t length, const char* what, size_t eventStart)
    {
        // Comparing with end - pos rather than pos + length keeps the sum from wrapping on a huge
        // length.
        if (length > end - pos)
            return fail(std::string(what) + " of " + std::to_string(length) + " bytes runs past the end of the track",
                        eventStart);
        return true;
    }

    bool rescale(uint64_t ticks, int32_t& position)
    {
        // Deltas are below 2^28 and checked one by one, so ticks stays far from overflowing here.
        const uint64_t scaled = (ticks * MidiFile::kTicksPerQuarter + static_cast<uint64_t>(division) / 2) /
                                static_cast<uint64_t>(division);
        if (scaled > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return fail("position beyond " + std::to_string(std::numeric_limits<int32_t>::max()) + " ticks", pos);
        position = static_cast<int32_t>(scaled);
        return true;
    }

    static void takeTimeSignature(FirstMeta& signature, int32_t position, uint8_t numerator, uint8_t power)
    {
        // One that "Data" cannot hold (numerator 0, a denominator above 128) is passed over.
        if (numerator == 0 || power > kMaxDenominatorPower)
            return;
        // Changes go into the list only up to kMaxMapEntries, but the earliest check below still
        // sees every one.
        if (signature.signatures.size() < kMaxMapEntries)
            signature.signatures.push_back({position, numerator, 1 << power});
        // The strict comparison keeps the first one read when two share a position, so an earlier
        // track wins a tie.
        if (signature.found && signature.position <= position)
            return;
        signature.found = true;
        signature.position = position;
        signature.numerator = numerator;
        // A power of 3 gives a denominator of 8, so bytes 6 and 3 mean 6/8.
        signature.denominator = 1 << power;
    }

    static void takeTempo(FirstMeta& meta, int32_t position, uint32_t microsecondsPerQuarter)
    {
        // A tempo of 0 microseconds would divide by zero and is ignored; 500000 microseconds per
        // quarter gives 120 bpm.
        if (microsecondsPerQuarter == 0)
            return;
        if (meta.tempos.size() < kMaxMapEntries)
            meta.tempos.push_back({position, 60000000.0 / microsecondsPerQuarter});
        if (meta.tempoFound && meta.tempoPosition <= position)
            return;
        meta.tempoFound = true;
        meta.tempoPosition = position;
        meta.bpm = 60000000.0 / microsecondsPerQuarter;
    }

    const uint8_t* data;
    size_t pos;
    size_t end;
    int track;
    int division;
    std::string& error;
};
} // namespace

bool read(const uint8_t* data, size_t size, Contents& out, std::string& error)
{
    // out is emptied first, so every failure below leaves it empty, and null data counts as zero
    // bytes.
    out = Contents();
    error.clear();
    if (data == nullptr)
        size = 0;
    if (size > kMaxFileBytes)
        return failWith(error, "file of " + std::to_string(size) + " bytes is larger than the " +
                                   std::to_string(kMaxFileBytes) + " bytes accepted");
    if (size < 4)
        return failWith(error, "not a MIDI file: only " + std::to_string(size) + " bytes");
    if (!hasId(data, "MThd"))
        return failWith(error, "not a MIDI file: it starts with " + chunkId(data) + " instead of 'MThd'");
    if (size < kChunkHeaderBytes + kHeaderBytes)
        return failWith(error, "header chunk is truncated: the file ends at byte " + std::to_string(size));
    const uint32_t headerLength = readBigEndian(data + 4, 4);
    if (headerLength < kHeaderBytes)
        return failWith(error, "header chunk of " + std::to_string(headerLength) + " bytes is too short" + at(4));
    // A header longer than six bytes is accepted; its extra bytes are skipped because the first
    // chunk starts after the whole header chunk.
    if (headerLength > size - kChunkHeaderBytes)
        return failWith(error, "header chunk of " + std::to_string(headerLength) +
                                   " bytes runs past the end of the file (" + std::to_string(size) + " bytes)");
    const unsigned format = readBigEndian(data + 8, 2);
    const unsigned trackCount = readBigEndian(data + 10, 2);
    const unsigned division = readBigEndian(data + 12, 2);
    if (format > 1)
        return failWith(error, "format " + std::to_string(format) + " is not supported (only 0 and 1)" + at(8));
    // A set top bit in the division means SMPTE frames instead of ticks per quarter note.
    if (division & 0x8000u)
        return failWith(error, "SMPTE time division is not supported, only ticks per quarter note" + at(12));
    if (division == 0)
        return failWith(error, "time division of 0 ticks per quarter note" + at(12));
    if (trackCount > static_cast<unsigned>(MidiFile::kMaxTracks))
        return failWith(error, std::to_string(trackCount) + " tracks, more than the " +
                                   std::to_string(MidiFile::kMaxTracks) + " a phrase can hold" + at(10));

    Contents contents;
    contents.tracks = static_cast<int>(trackCount);
    TrackReader::FirstMeta signature;
    size_t offset = kChunkHeaderBytes + headerLength;
    // track counts only MTrk chunks, so the loop runs until the announced number has been read. A
    // header announcing 0 tracks reads no chunk.
    for (int track = 0; track < contents.tracks;)
    {
        if (offset >= size)
            return failWith(error, "track " + std::to_string(track) + " is missing (the header announces " +
                                       std::to_string(trackCount) + "): the file ends at byte " + std::to_string(size));
        if (size - offset < kChunkHeaderBytes)
            return failWith(error, "chunk header is truncated" + at(offset));
        const uint8_t* chunk = data + offset;
        const uint32_t length = readBigEndian(chunk + 4, 4);
        if (length > size - offset - kChunkHeaderBytes)
            return failWith(error, "chunk " + chunkId(chunk) + " of " + std::to_string(length) +
                                       " bytes runs past the end of the file (" + std::to_string(size) + " bytes)" +
                                       at(offset));
        const size_t begin = offset + kChunkHeaderBytes;
        // offset moves past the chunk before its id is checked, so a skipped chunk still uses up
        // its bytes.
        offset = begin + length;
        // Chunks of other kinds may sit between the tracks; they are passed over.
        if (!hasId(chunk, "MTrk"))
            continue;
        TrackReader reader(data, begin, begin + length, track, static_cast<int>(division), error);
        if (!reader.read(contents.events, signature))
            return false;
        ++track;
    }

    // Each track is in order already; one stable sort merges them, keeping track order at equal
    // positions.
    std::stable_sort(contents.events.begin(), contents.events.end(),
                     [](const Event& a, const Event& b) { return a.position < b.position; });
    // The first signature and tempo found become the file's defaults, and the sorted change lists
    // go along with them.
    contents.numerator = signature.numerator;
    contents.denominator = signature.denominator;
    contents.bpm = signature.bpm;
    std::stable_sort(signature.tempos.begin(), signature.tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.position < b.position; });
    std::stable_sort(signature.signatures.begin(), signature.signatures.end(),
                     [](const SignatureChange& a, const SignatureChange& b) { return a.position < b.position; });
    contents.tempos = std::move(signature.tempos);
    contents.signatures = std::move(signature.signatures);
    contents.length = signature.end;
    contents.instrumentName = std::move(signature.instrumentName);
    out = std::move(contents);
    return true;
}

std::vector<int32_t> toData(const Contents& contents)
{
    std::vector<int32_t> data;
    // Element 0 is 0 and element 1 is the header, followed by two elements per event.
    data.reserve(2 + 2 * contents.events.size());
    data.push_back(0);
    // The denominator goes in bits 0-7, the numerator in 8-15 and the track count in 24-31, with
    // bits 16-23 left zero. So 4/4 with 2 tracks packs to 0x02000404.
    const uint32_t header = static_cast<uint32_t>(contents.denominator & 0xFF) |
                            static_cast<uint32_t>(contents.numerator & 0xFF) << 8 |
                            static_cast<uint32_t>(contents.tracks & 0xFF) << 24;
    data.push_back(static_cast<int32_t>(header));
    for (const Event& e : contents.events)
    {
        data.push_back(e.position);
        // data2 goes in bits 0-7, data1 in 8-15, status in 16-23 and track in 24-31. A note-on
        // 0x90 with key 60 and velocity 100 on track 1 gives 0x01903C64.
        const uint32_t bytes = static_cast<uint32_t>(e.data2) | static_cast<uint32_t>(e.data1) << 8 |
                               static_cast<uint32_t>(e.status) << 16 | static_cast<uint32_t>(e.track) << 24;
        data.push_back(static_cast<int32_t>(bytes));
    }
    return data;
}

void writeData(MidiFile& file, const Contents& contents)
{
    std::vector<int32_t> data = toData(contents);
    file.setData(data.data(), static_cast<int>(data.size()));
}
} // namespace StandardMidiFile

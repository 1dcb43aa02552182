// The Standard MIDI File reader on files built byte by byte in the tests: a header chunk (14 bytes,
// so the first track chunk starts at byte 14 and its events at byte 22) and track chunks of delta
// times and events.

#include "SmfBytes.h"

#include "scripting/MidiFile.h"
#include "scripting/StandardMidiFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SmfBytes;

namespace
{
// The header chunk takes 14 bytes: 8 for its id and length and 6 for format, track count and
// division. A track chunk's id and length take 8 more, so the first delta time sits at byte 22.
constexpr int kFirstEventByte = 22;

// Everything one call to StandardMidiFile::read gives back: the success flag, and the contents and
// error text it filled in.
struct Read
{
    bool ok = false;
    StandardMidiFile::Contents contents;
    std::string error;
};

Read readBytes(const std::string& file)
{
    // An exact-size copy, so that a read past the end is a read past the allocation.
    std::vector<uint8_t> data(file.begin(), file.end());
    Read r;
    r.ok = StandardMidiFile::read(data.data(), data.size(), r.contents, r.error);
    return r;
}

// Position, status, both data bytes and track, all in decimal, so status 0x99 appears as 153.
std::string describe(const StandardMidiFile::Event& e)
{
    return std::to_string(e.position) + " " + std::to_string(e.status) + " " + std::to_string(e.data1) + " " +
           std::to_string(e.data2) + " t" + std::to_string(e.track);
}

std::vector<std::string> describe(const StandardMidiFile::Contents& contents)
{
    std::vector<std::string> lines;
    for (const auto& e : contents.events)
        lines.push_back(describe(e));
    return lines;
}

// A format 1 file at 480 ticks per quarter note: a tempo track (name, tempo, 3/4), a drum track using
// running status and note-ons of velocity 0 as note-offs, and a track with a system exclusive event, a
// program change (one data byte) under running status and a controller.
std::string formatOneFile()
{
    // Meta 0x03 names the track and meta 0x51 carries a three-byte tempo. timeSignature(3, 2) is
    // 3/4, because the denominator is written as a power of two.
    std::string tempo = vlq(0) + meta(0x03, "Tempo") + vlq(0) + meta(0x51, bytes({0x07, 0xA1, 0x20})) + vlq(0) +
                        timeSignature(3, 2);
    // Status 0x99 is a note-on on MIDI channel 10. Lines without a status byte reuse it under
    // running status.
    std::string drums = vlq(0) + bytes({0x99, 36, 100}) +   // kick
                        vlq(0) + bytes({42, 80}) +          // hi-hat, running status
                        vlq(240) + bytes({42, 0}) +         // hi-hat ends: note-on of velocity 0
                        vlq(240) + bytes({36, 0}) +         // kick ends
                        vlq(0) + bytes({0x89, 38, 30});     // a real note-off
    // The system exclusive event gives its length as a variable-length number. 0xC1 is a program
    // change on channel 2, so running status there takes one data byte, and 0xB1 is a controller
    // on that channel.
    std::string keys = vlq(0) + bytes({0xF0}) + vlq(3) + bytes({0x7E, 0x7F, 0xF7}) + // system exclusive
                       vlq(120) + bytes({0xC1, 5}) +                               // program change
                       vlq(120) + bytes({6}) +                                     // again, running status
                       vlq(0) + bytes({0xB1, 7, 99});                              // controller
    return header(1, 3, 480) + track(tempo) + track(drums) + track(keys);
}
} // namespace

TEST(StandardMidiFile, ReadsAFormatOneFile)
{
    Read r = readBytes(formatOneFile());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.contents.tracks, 3) << "the tempo track counts as track 0";
    EXPECT_EQ(r.contents.numerator, 3);
    EXPECT_EQ(r.contents.denominator, 4);
    // Events are sorted by position and then by track. Meta and system exclusive events are
    // dropped, which leaves track 0 with none. The program change at tick 120 of 480 lands on 240.
    EXPECT_EQ(describe(r.contents), (std::vector<std::string>{
                                        "0 153 36 100 t1",  // positions at 960 per quarter: 240 ticks -> 480
                                        "0 153 42 80 t1",
                                        "240 193 5 0 t2",   // one data byte: the second is 0
                                        "480 137 42 64 t1", // velocity 0 turns into a note-off (0x89, 64)
                                        "480 193 6 0 t2",   // equal positions: track order
                                        "480 177 7 99 t2",
                                        "960 137 36 64 t1",
                                        "960 137 38 30 t1",
                                    }));
}

TEST(StandardMidiFile, PositionsAreRoundedFromTheAbsoluteTick)
{
    // Positions are expected at 960 per quarter note and are rounded from the running tick total.
    // For division 7 the totals 1, 2 and 3 give 137.1, 274.3 and 411.4. Rounding each delta on its
    // own would give 1, 2, 3 at division 1920, not 1, 1, 2.
    struct Case
    {
        int division;
        std::vector<uint32_t> deltas;
        std::vector<int32_t> positions;
    } cases[] = {
        {960, {0, 1, 959}, {0, 1, 960}},
        {96, {1, 95}, {10, 960}},
        {7, {1, 1, 1}, {137, 274, 411}},       // 137.1, 274.3, 411.4
        {1000, {1, 1, 1}, {1, 2, 3}},          // 0.96, 1.92, 2.88
        {1920, {1, 1, 1}, {1, 1, 2}},          // 0.5, 1.0, 1.5: halves round up, errors do not add up
        {1, {2236962}, {2147483520}},          // the largest position near the top of the range
        {32767, {32767}, {960}},
    };
    for (const Case& c : cases)
    {
        std::string events;
        for (uint32_t delta : c.deltas)
            events += vlq(delta) + bytes({0x90, 60, 100});
        // For division 1, the delta 2236962 times 960 gives 2147483520, which still fits a signed
        // 32-bit position.
        Read r = readBytes(header(0, 1, c.division) + track(events));
        ASSERT_TRUE(r.ok) << c.division << ": " << r.error;
        ASSERT_EQ(r.contents.events.size(), c.positions.size()) << c.division;
        for (size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_EQ(r.contents.events[i].position, c.positions[i]) << "division " << c.division << ", event " << i;
    }
}

TEST(StandardMidiFile, TimeSignatureIsTheEarliestOne)
{
    // Without a time signature the contents say 4/4. (7, 4) is 7/16, while (3, 8) would be 3/256
    // and is passed over like a numerator of 0. The earliest position wins across tracks, and at
    // equal positions the one read first wins.
    struct Case
    {
        const char* label;
        std::string file;
        int numerator;
        int denominator;
    } cases[] = {
        {"none", header(0, 1, 480) + track(vlq(0) + bytes({0x90, 60, 1})), 4, 4},
        {"6/8", header(0, 1, 480) + track(vlq(0) + timeSignature(6, 3)), 6, 8},
        {"earliest across tracks",
         header(1, 2, 480) + track(vlq(480) + timeSignature(6, 3)) + track(vlq(0) + timeSignature(7, 4)), 7, 16},
        {"first of equals",
         header(1, 2, 480) + track(vlq(0) + timeSignature(5, 2)) + track(vlq(0) + timeSignature(7, 3)), 5, 4},
        {"a denominator above 128 is passed over", header(0, 1, 480) + track(vlq(0) + timeSignature(3, 8)), 4, 4},
        {"numerator 0 is passed over",
         header(0, 1, 480) + track(vlq(0) + timeSignature(0, 2) + vlq(10) + timeSignature(2, 1)), 2, 2},
    };
    for (const Case& c : cases)
    {
        Read r = readBytes(c.file);
        ASSERT_TRUE(r.ok) << c.label << ": " << r.error;
        EXPECT_EQ(r.contents.numerator, c.numerator) << c.label;
        EXPECT_EQ(r.contents.denominator, c.denominator) << c.label;
    }
}

TEST(StandardMidiFile, AcceptsWhatTheFormatAllows)
{
    const std::string note = vlq(0) + bytes({0x90, 60, 100});
    // The end-of-track case has a stray 0x90 after the end-of-track event, which must not count. A
    // track holding only a meta event still counts as a track.
    struct Case
    {
        const char* label;
        std::string file;
        int tracks;
        size_t events;
    } cases[] = {
        {"other chunks between tracks are passed over",
         header(1, 2, 96) + track(note) + chunk("XFIH", "anything") + track(note), 2, 2},
        {"a longer header chunk", chunk("MThd", u16(0) + u16(1) + u16(96) + u16(0)) + track(note), 1, 1},
        {"a track without end-of-track", header(0, 1, 96) + chunk("MTrk", note), 1, 1},
        {"bytes after end-of-track are not events", header(0, 1, 96) + chunk("MTrk", vlq(0) + meta(0x2F, "") + "\x90"),
         1, 0},
        {"data after the last track is ignored", header(0, 1, 96) + track(note) + "trailing", 1, 1},
        {"a track without channel events still counts",
         header(1, 2, 96) + track(vlq(0) + meta(0x01, "x")) + track(note), 2, 1},
        {"no tracks", header(0, 0, 96), 0, 0},
    };
    for (const Case& c : cases)
    {
        Read r = readBytes(c.file);
        ASSERT_TRUE(r.ok) << c.label << ": " << r.error;
        EXPECT_EQ(r.contents.tracks, c.tracks) << c.label;
        EXPECT_EQ(r.contents.events.size(), c.events) << c.label;
    }
}

TEST(StandardMidiFile, BadFilesSayWhatAndWhere)
{
    const std::string head = header(0, 1, 96);
    // Byte offsets count from the file start. The format is at 8, the division at 12, the first
    // track chunk at 14 and its first event at 22. In the status-where-data-belongs case that puts
    // 0x90 at 23, note 60 at 24 and the second 0x90 at 25. The truncated track file is 14 + 8 + 4
    // = 26 bytes.
    struct Case
    {
        const char* label;
        std::string file;
        std::string message;
    } cases[] = {
        {"empty", "", "not a MIDI file: only 0 bytes"},
        {"wrong chunk id", "RIFF" + u32(6) + u16(0) + u16(1) + u16(96), "it starts with 'RIFF' instead of 'MThd'"},
        {"truncated header", "MThd" + u32(6) + u16(0), "header chunk is truncated: the file ends at byte 10"},
        {"short header", chunk("MThd", u16(0) + u16(1)) + u16(96), "header chunk of 4 bytes is too short at byte 4"},
        {"header past the end", "MThd" + u32(100) + u16(0) + u16(1) + u16(96), "header chunk of 100 bytes runs past"},
        {"format 2", header(2, 1, 96) + track(""), "format 2 is not supported (only 0 and 1) at byte 8"},
        {"SMPTE division", header(0, 1, 0xE728) + track(""), "SMPTE time division is not supported"},
        {"division 0", header(0, 1, 0) + track(""), "time division of 0 ticks per quarter note at byte 12"},
        {"too many tracks", header(1, 300, 96), "300 tracks, more than the 255"},
        {"missing track", header(1, 2, 96) + track(""), "track 1 is missing (the header announces 2)"},
        {"truncated track", head + "MTrk" + u32(100) + vlq(0) + bytes({0x90, 60, 100}),
         "chunk 'MTrk' of 100 bytes runs past the end of the file (26 bytes) at byte 14"},
        {"truncated chunk header", head + "MTrk", "chunk header is truncated at byte 14"},
        {"data byte without status", head + chunk("MTrk", vlq(0) + bytes({0x40, 0x40})),
         "track 0: data byte 0x40 without a status byte before it at byte 23"},
        {"event past the end of the track", head + chunk("MTrk", vlq(0) + bytes({0x90, 60})),
         "track 0: channel event 0x90 runs past the end of the track at byte 23"},
        {"delta past the end of the track", head + chunk("MTrk", bytes({0x81})), "delta time runs past the end"},
        {"five-byte number", head + chunk("MTrk", bytes({0x81, 0x81, 0x81, 0x81, 0x01})),
         "delta time is longer than four bytes at byte 22"},
        {"no event after the delta", head + chunk("MTrk", vlq(5)), "ends after a delta time, without its event"},
        {"meta past the end", head + chunk("MTrk", vlq(0) + bytes({0xFF, 0x01, 0x10, 'a', 'b'})),
         "meta event of 16 bytes runs past the end of the track at byte 23"},
        {"sysex past the end", head + chunk("MTrk", vlq(0) + bytes({0xF0, 0x05, 0x7E})),
         "system exclusive event of 5 bytes runs past the end"},
        {"system common status", head + chunk("MTrk", vlq(0) + bytes({0xF2, 0, 0})),
         "status byte 0xF2 does not belong in a MIDI file at byte 23"},
        {"status where data belongs", head + chunk("MTrk", vlq(0) + bytes({0x90, 60, 0x90})),
         "data byte expected, found 0x90 at byte 25"},
        {"position out of range", header(0, 1, 1) + chunk("MTrk", vlq(0x0FFFFFFF) + bytes({0x90, 60, 1})),
         "position beyond 2147483647 ticks"},
    };
    // Four 0x81 bytes keep the continuation bit set, so a fifth byte is needed. 0x0FFFFFFF ticks
    // at division 1 scale to about 2.6e11 at 960 per quarter, beyond the int32 range.
    for (const Case& c : cases)
    {
        Read r = readBytes(c.file);
        EXPECT_FALSE(r.ok) << c.label;
        // Messages are matched as substrings, so a case can check only the part naming what and
        // where.
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.label << ": " << r.error;
        // Even in the missing-track case, where one track chunk was read first, a failure leaves
        // no events and a track count of 0.
        EXPECT_TRUE(r.contents.events.empty()) << c.label;
        EXPECT_EQ(r.contents.tracks, 0) << c.label;
    }
}

TEST(StandardMidiFile, CutAndDamagedFilesAreReadSafely)
{
    const std::string file = formatOneFile();
    for (size_t length = 0; length < file.size(); ++length)
    {
        Read r = readBytes(file.substr(0, length));
        // Every cut leaves the last track chunk shorter than its length, or missing.
        EXPECT_FALSE(r.ok) << length;
        EXPECT_FALSE(r.error.empty()) << length;
    }
    // Each byte in turn takes four values at the edges of the data and status ranges. Either
    // result is accepted, provided a failure comes with an error text.
    for (size_t at = 0; at < file.size(); ++at)
        for (int value : {0x00, 0x7F, 0x80, 0xFF})
        {
            std::string changed = file;
            changed[at] = static_cast<char>(value);
            Read r = readBytes(changed);
            EXPECT_TRUE(r.ok || !r.error.empty()) << at << " " << value;
        }
}

TEST(StandardMidiFile, DataLayoutForAMidiFileModule)
{
    Read r = readBytes(formatOneFile());
    ASSERT_TRUE(r.ok) << r.error;
    // The data is a 0, then the header word (denominator in the low byte, numerator next, tracks
    // on top), then a position and packed word per event. That gives 2 + 2 × 8 = 18 integers here.
    std::vector<int32_t> data = StandardMidiFile::toData(r.contents);
    ASSERT_EQ(data.size(), 2 + 2 * r.contents.events.size());
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 4 | 3 << 8 | 3 << 24) << "denominator, numerator, unused, tracks";
    EXPECT_EQ(data[2], 0);
    EXPECT_EQ(data[3], 100 | 36 << 8 | 0x99 << 16 | 1 << 24) << "velocity, note, status, track";

    MidiFile module(nullptr);
    StandardMidiFile::writeData(module, r.contents);
    // Track -1 counts all eight events, and track 0 has none because it held only meta events. A
    // bar of 3/4 at 960 per quarter note is 3 × 960 = 2880 ticks.
    module.prepare();
    EXPECT_EQ(module.getInt(MidiFile::kTracks), 3);
    EXPECT_EQ(module.getNumEvents(-1), 8);
    EXPECT_EQ(module.getNumEvents(0), 0);
    EXPECT_EQ(module.getNumEvents(1), 5);
    EXPECT_EQ(module.getNumEvents(2), 3);
    EXPECT_EQ(module.getTicksPerBar(), 2880);
    // The event at index 2 of track 2 is the controller at 480. The record holds the position and
    // then the packed word, each low byte first. 0xE0, 0x01 is 480, followed by value 99,
    // controller 7, status 0xB1 and track 2.
    uint8_t record[MidiFile::kRecordBytes] = {};
    EXPECT_EQ(module.getEvent(record, 2, 2), 480);
    EXPECT_EQ(std::vector<int>(record, record + 8), (std::vector<int>{0xE0, 0x01, 0, 0, 99, 7, 0xB1, 2}));
}

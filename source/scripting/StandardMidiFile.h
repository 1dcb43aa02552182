#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MidiFile;

// Reader of Standard MIDI Files (format 0 and 1, division in ticks per quarter note) that turns them
// into the event list a MidiFile module holds: channel events only, positions at 960 ticks per quarter
// note, every event of every track in one list sorted by position.
//
// The input is untrusted: every length and offset is checked against the buffer, sizes are capped,
// and a bad file gives a message that says what is wrong and at which byte, and no result. Runs on
// the message thread (it allocates).
namespace StandardMidiFile
{
// Files larger than this are refused before they are read.
static constexpr size_t kMaxFileBytes = size_t(64) << 20;

struct Event
{
    int32_t position; // ticks at 960 per quarter note
    uint8_t status;   // 0x80 .. 0xEF
    uint8_t data1;
    uint8_t data2;    // 0 for messages with one data byte
    uint8_t track;    // the MTrk chunk the event came from, counted from 0 in file order
};

struct TempoChange
{
    int32_t position; // ticks at 960 per quarter note
    double bpm;
};

struct SignatureChange
{
    int32_t position;
    int numerator;
    int denominator;
};

// At most this many tempo and signature changes are kept (a file's tempo map, for playing it).
static constexpr size_t kMaxMapEntries = 65536;

struct Contents
{
    // The time signature with the earliest position (the first in file order among equals); 4/4 when
    // the file has none.
    int numerator = 4;
    int denominator = 4;
    // The earliest tempo of the file in beats per minute; 120 when it has none. (Phrase data carries no
    // tempo: this is for playing the file itself.)
    double bpm = 120.0;
    // Every MTrk chunk counts, also one without channel events (such as the tempo track of a format 1
    // file), so track numbers match the file's own track order.
    int tracks = 0;
    // Sorted by position; events at the same position keep their track order, then their file order.
    std::vector<Event> events;
    // Every tempo and time signature change of the file, sorted by position (for playing the file
    // itself; phrase data keeps only the first signature).
    std::vector<TempoChange> tempos;
    std::vector<SignatureChange> signatures;
    // Where the file ends: the latest end-of-track event (or, for a track without one, its last event).
    int32_t length = 0;
    // The text of the file's first instrument name meta event (cut at 127 bytes), "" when it has none.
    std::string instrumentName;
};

// Reads a whole file from memory. False with the reason in `error` (and `out` left empty) when the
// data is not a file this reader accepts.
bool read(const uint8_t* data, size_t size, Contents& out, std::string& error);

// The integers of a MidiFile "Data" list for the contents: a header of two integers (bytes 0-3 unused,
// byte 4 denominator, byte 5 numerator, byte 6 unused, byte 7 tracks) and two integers per event.
std::vector<int32_t> toData(const Contents& contents);

// Writes toData(contents) into the "Data" row of `file` (replacing what it held).
void writeData(MidiFile& file, const Contents& contents);
} // namespace StandardMidiFile

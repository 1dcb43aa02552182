#pragma once

#include "state/Module.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Drum phrase data in the engine's own compact form: a list of 32-bit integers holding a small
// header and 8-byte event records at 960 ticks per quarter note.
//
// "Data" viewed as bytes (byte k is byte k % 4 of integer k / 4, least significant first): byte 4 is
// the time signature denominator, byte 5 its numerator, byte 7 the number of tracks; event e fills
// bytes 8 + 8e .. 15 + 8e with the record layout below.
//
// Threads: prepare() and every write run on the message thread; the lookups run on the audio thread
// for the mf_ built-ins. The lookups read an immutable snapshot of the prepared lists that a write
// replaces as a whole, so a later change of "Data" or "Name" (through the path API, which takes no
// render lock for these rows) never pulls storage from under a lookup.
class MidiFile : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kTracks = 2;
    static constexpr int kData = 3;

    static constexpr int kTicksPerQuarter = 960;
    static constexpr int kTicksPerWhole = 4 * kTicksPerQuarter;
    // The track count is one byte; the events are what a "Data" list can hold after the header.
    static constexpr int kMaxTracks = 255;
    static constexpr int kMaxEvents = ValueList::kMaxElements / 2 - 1;
    // Fewer integers than this leave the file without tracks or events.
    static constexpr int kMinDataIntegers = 4;

    // The 8-byte event record (also the layout of the script engine's current event): the position
    // as a signed 32-bit integer, least significant byte first, then these bytes.
    static constexpr int kRecordBytes = 8;
    static constexpr int kRecordData2 = 4;  // velocity, controller value
    static constexpr int kRecordData1 = 5;  // note, controller number
    static constexpr int kRecordStatus = 6; // command in the high nibble, channel in the low one
    static constexpr int kRecordTrack = 7;

    // How findEvent picks the event.
    enum FindMode
    {
        kFirst = 0,
        kPreviousAt = 1, // the last event before the position
        kPrevious = 2,   // the one before the cursor
        kNext = 3,       // the one after the cursor
        kNextAt = 4,     // the first event at or after the position, else the list's first
        kLast = 5
    };

    struct Event
    {
        int32_t position;
        uint8_t data2;
        uint8_t data1;
        uint8_t status;
        uint8_t track;
    };

    explicit MidiFile(Module* parent);
    ~MidiFile() override;

    // Stores the value; once the file has been prepared, a write of "Data" rebuilds the lists and a
    // write of "Name" renews the name the scripts see. Message thread.
    void setParameter(int index, ParamValue& value) override;

    // Builds the event lists from "Data" and rewrites "Tracks": list 0 holds every event in stored
    // order, list t + 1 the events of track t. Called when the module joins an instrument; the cursor
    // goes back to the start of list 0. Message thread (allocates).
    void prepare();
    // Replaces "Data" by `count` integers (at most the list's limit) in one step; a prepared file is
    // rebuilt once. Message thread.
    void setData(const int32_t* integers, int count);

    // ---- Audio thread: no allocation, no locks ---------------------------------------------------------
    // "track" is -1 for list 0 (every event) or a track number 0 .. tracks - 1. Calls with any other
    // track, or on a file without prepared lists, return 0 and leave the event and the cursor alone.
    int getNumTracks() const;
    int getNumEvents(int track) const;
    // Makes event `index` of the track's list current: copies its record into `event` (kRecordBytes)
    // and returns its position; an index outside the list clears `event` and returns 0.
    int32_t getEvent(uint8_t* event, int track, int index);
    // The same for the event that `mode` picks (FindMode); `position` serves the two searches.
    int32_t findEvent(uint8_t* event, int track, int mode, int32_t position);
    // The cursor's index in its list (-1 when it points at no event).
    int getEventIndex() const;
    // For a note-on record: the distance to the next event after the cursor in the cursor's list that
    // ends it (status 0x8n of the same channel, the same note, the same track); 0 otherwise.
    int32_t getEventLength(const uint8_t* event) const;
    // Numerator * 3840 / denominator (3840 when either is 0); 0 without prepared lists.
    int32_t getTicksPerBar() const;
    // The name as the scripts see it (the one taken at the last prepare or write of "Name").
    bool hasName(const char* text) const;
    // Copies that name, cut to size - 1 bytes.
    void copyName(char* out, int size) const;

    // The record helpers shared with the built-ins.
    static void writeRecord(uint8_t* out, const Event& e);
    static int32_t recordPosition(const uint8_t* record);

private:
    struct Lists;
    struct Snapshot;
    class Reader;

    std::shared_ptr<const Lists> buildLists() const;
    void publish(std::shared_ptr<const Lists> lists);
    // The first index of [events, events + count) whose position is at or after target.
    static int search(const Event* events, int count, int32_t target);
    int32_t select(uint8_t* event, const Event* events, int count, int list, int index);

    std::atomic<Snapshot*> snapshot{nullptr};
    mutable std::atomic<int> readers{0};
    // The cursor: the list of the last lookup and the index of the current event in it. Only the audio
    // thread moves it once the file is in an instrument.
    std::atomic<int> cursorList{0};
    std::atomic<int> cursorIndex{0};
    bool prepared = false;
};

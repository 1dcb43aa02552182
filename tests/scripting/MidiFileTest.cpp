// MIDI phrase files in scripts. The fixture instrument's "MIDI Files" list holds six files:
//   0 "phrase": 4/4, two tracks, the ten events below (notes on channel 10, one note-off on channel 1,
//               a controller on channel 3); 1 "short": three integers only (no tracks);
//   2 "waltz" 3/4, 3 "six" 6/8, 4 "seven" 7/16, 5 "open" 3/0: one event each on track 0, for the bar
//   length ("waltz" declares two tracks, so its track 1 is an empty list).
// Scripts run in "on init" and report through message(); the `show` function prints the last result,
// the cursor and the current event as "result @index position command channel byte1 byte2 tTrack".

#include "ScriptTestSupport.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "scripting/PhraseFixture.h"

#include "scripting/MidiFile.h"
#include "state/DescriptionText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace PhraseFixture;

// Written into the "phrase" header; the test after joining checks that MidiFile::kTracks is filled
// with it.
constexpr int kPhraseTracks = 2;
// List 0 of "phrase" (track 0 holds events 0, 2, 4, 7, 9; track 1 holds 1, 3, 5, 6, 8).
const std::vector<Ev> kPhrase = {
    {0, 0x99, 36, 100, 0},    // 0 kick
    {0, 0x99, 42, 80, 1},     // 1 hi-hat
    {240, 0x80, 36, 64, 0},   // 2 a kick note-off on channel 1: ends no channel 10 note
    {240, 0x89, 42, 64, 1},   // 3 hi-hat ends
    {480, 0x89, 36, 64, 0},   // 4 kick ends
    {480, 0x99, 42, 90, 1},   // 5 hi-hat
    {720, 0x89, 42, 64, 1},   // 6 hi-hat ends
    {960, 0x99, 38, 110, 0},  // 7 snare on track 0 ...
    {1200, 0x89, 38, 64, 1},  // 8 ... whose note-off sits on track 1
    {1440, 0xB2, 7, 100, 0},  // 9 controller
};

// Expected event text "position command channel byte1 byte2 tTrack". Status 0x99 is shown as
// command 144 and channel 9 (the low nibble, so channel 10 counted from one). Note-off 0x89 is
// shown as 128 9, and 0xB2 (kE9) as 176 2.
const std::string kE0 = "0 144 9 36 100 t0";
const std::string kE1 = "0 144 9 42 80 t1";
const std::string kE3 = "240 128 9 42 64 t1";
const std::string kE4 = "480 128 9 36 64 t0";
const std::string kE5 = "480 144 9 42 90 t1";
const std::string kE6 = "720 128 9 42 64 t1";
const std::string kE7 = "960 144 9 38 110 t0";
const std::string kE8 = "1200 128 9 38 64 t1";
const std::string kE9 = "1440 176 2 7 100 t0";
// What every field reads after an event is cleared; the track field shows 0.
const std::string kCleared = "0 0 0 0 0 t0";
const std::string kWaltzEvent = "0 144 9 36 100 t0";

std::vector<std::string> fixtureFiles()
{
    // A single note-on at position 0 on track 0. It is enough for the bar-length files, whose only
    // use is their header.
    const std::vector<Ev> one = {{0, 0x99, 36, 100, 0}};
    return {fileText("phrase", dataText(4, 4, kPhraseTracks, kPhrase)), fileText("short", "1, 2, 3"),
            fileText("waltz", dataText(3, 4, 2, one)),   fileText("six", dataText(6, 8, 1, one)),
            fileText("seven", dataText(7, 16, 1, one)),  fileText("open", dataText(3, 0, 1, one))};
}

// Appends the six files in fixtureFiles() order. That order fixes the indices load_midi_file(n)
// and mf_get_name(n) use: "phrase" is 0 and "open" is 5.
void addFiles(Instrument& instrument)
{
    for (const std::string& text : fixtureFiles())
    {
        // Parented to the instrument, so the file module is built as part of it.
        Module* file = deserialize(text.c_str(), &instrument);
        ASSERT_NE(file, nullptr) << text;
        // Inserting at the current count appends the new file after those already added.
        ParamValue value = ParamValue::element(&file, instrument.getCount(Instrument::kMIDIFiles));
        instrument.setParameter(Instrument::kMIDIFiles, value);
    }
}

void collect(void* context, const char* text)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

const char* const kShow =
    "function show\n"
    "message($r & \" @\" & mf_get_index() & \" \" & mf_get_pos() & \" \" & mf_get_command() & \" \" & mf_get_channel()"
    " & \" \" & mf_get_byte_one() & \" \" & mf_get_byte_two() & \" t\" & mf_get_track_idx())\n"
    "end function\n";

// Runs body in "on init" of a script in the fixture instrument; returns its messages (or the status
// when the script does not compile).
std::vector<std::string> runInit(const std::string& body)
{
    // Files are added after this first compile of an empty text. The compile below then runs "on
    // init" with all six files in the instrument.
    CompiledScript compiled = compileScript("");
    addFiles(*compiled.instrument);
    std::vector<std::string> messages;
    compiled.script->setMessageListener(&collect, &messages);
    CapturedText quiet;
    // kShow comes first so `show` is defined before "on init" calls it. $r and @name are declared
    // here for the case bodies.
    std::string source = std::string(kShow) + "on init\ndeclare $r\ndeclare @name\n" + body + "\nend on\n";
    if (!compiled.script->compile(source.c_str()))
        return {"compile failed: " + std::string(compiled.script->getStatus())};
    return messages;
}

// Every mf_ call, a few per message (the machine's stack holds 15 values, and each part of a joined
// text stays on it until the join).
const std::string kAllCalls =
    "message(mf_get_num_tracks() & \" \" & mf_get_num_events(-1) & \" \" & mf_get_bar_ticks() & \" \" & "
    "mf_get_index())\n"
    "message(mf_get_pos() & \" \" & mf_get_byte_one() & \" \" & mf_get_byte_two() & \" \" & mf_get_command())\n"
    "message(mf_get_channel() & \" \" & mf_get_track_idx() & \" \" & mf_get_length())\n"
    "message(mf_get_first(-1) & \" \" & mf_get_last(-1) & \" \" & mf_get_next(-1) & \" \" & mf_get_prev(-1))\n"
    "message(mf_get_event(-1, 0) & \" \" & mf_get_next_at(-1, 0) & \" \" & mf_get_prev_at(-1, 0))\n";

std::string show(const std::string& call)
{
    // Each call yields exactly one message, because `show` prints $r and the file cursor right
    // after the assignment.
    return "$r := " + call + "\ncall show\n";
}

std::string shows(const std::vector<std::string>& calls)
{
    std::string body;
    for (const std::string& call : calls)
        body += show(call);
    return body;
}
} // namespace

// Each case runs its body in a fresh instrument, and "phrase" is reloaded where needed. Results
// are indices within the list read: list -1 is all ten events, list 0 is track 0 and list 1 is
// track 1. For example, the last event of list 0 is event 9, which is index 4 because track 0
// holds events 0, 2, 4, 7 and 9.
TEST(MidiFileScripts, BuiltinsFollowTheirRules)
{
    // The loaded file's index goes into $r and is not printed, so a case's first message comes
    // from its first shown call.
    const std::string load = "$r := load_midi_file(\"phrase\")\n";
    // Worked traces. In "next and prev", mf_get_next(0) continues from cursor 1 set in list 1,
    // landing on track 0's index 2 (event 4). mf_get_prev(-1) then goes to index 1 of the full
    // list (event 1). In next_at, target 481 finds event 6 at 720 (index 6), while 1441, past
    // every event, falls back to index 0. In prev_at, target 480 gives event 3 (index 3), the
    // later of the two events at 240.
    struct Case
    {
        const char* label;
        std::string body;
        // For note lengths, event 0 (kick at 0) ends at event 4 (480), giving 480. Event 2 sits on
        // channel 1, so it does not end the kick. Event 7 (snare) gives 0 because its note-off is
        // on track 1. Bar ticks follow numerator × 3840 / denominator: 3/4 and 6/8 give 2880 and
        // 7/16 gives 1680. "open" (3/0) reads 3840, the same as 4/4.
        std::vector<std::string> expected;
    } cases[] = {
        {"first and last of every list",
         load + shows({"mf_get_first(-1)", "mf_get_last(-1)", "mf_get_first(0)", "mf_get_last(0)", "mf_get_first(1)",
                       "mf_get_last(1)"}),
         {"0 @0 " + kE0, "1440 @9 " + kE9, "0 @0 " + kE0, "1440 @4 " + kE9, "0 @0 " + kE1, "1200 @4 " + kE8}},
        {"next and prev move one cursor whatever list they read",
         load + shows({"mf_get_first(1)", "mf_get_next(1)", "mf_get_next(0)", "mf_get_prev(-1)"}),
         {"0 @0 " + kE1, "240 @1 " + kE3, "480 @2 " + kE4, "0 @1 " + kE1}},
        {"next past the end clears, then starts again at the first",
         load + shows({"mf_get_last(-1)", "mf_get_next(-1)", "mf_get_next(-1)", "mf_get_next(-1)"}),
         {"1440 @9 " + kE9, "0 @-1 " + kCleared, "0 @0 " + kE0, "0 @1 " + kE1}},
        {"prev at the start clears",
         load + shows({"mf_get_first(0)", "mf_get_prev(0)", "mf_get_prev(0)", "mf_get_next(0)"}),
         {"0 @0 " + kE0, "0 @-1 " + kCleared, "0 @-1 " + kCleared, "0 @0 " + kE0}},
        {"an empty list clears the event",
         "$r := load_midi_file(\"waltz\")\n" +
             shows({"mf_get_first(0)", "mf_get_first(1)", "mf_get_event(0, 0)", "mf_get_last(1)", "mf_get_event(0, 0)",
                    "mf_get_next_at(1, 0)", "mf_get_prev_at(1, 100)"}),
         {"0 @0 " + kWaltzEvent, "0 @-1 " + kCleared, "0 @0 " + kWaltzEvent, "0 @-1 " + kCleared,
          "0 @0 " + kWaltzEvent, "0 @-1 " + kCleared, "0 @-1 " + kCleared}},
        {"event by index",
         load + shows({"mf_get_event(-1, 5)", "mf_get_event(0, 3)", "mf_get_event(1, 5)", "mf_get_event(-1, -1)",
                       "mf_get_event(1, 4)"}),
         {"480 @5 " + kE5, "960 @3 " + kE7, "0 @-1 " + kCleared, "0 @-1 " + kCleared, "1200 @4 " + kE8}},
        {"next_at: the first event at or after the position, else the first event",
         load + shows({"mf_get_next_at(-1, 480)", "mf_get_next_at(-1, 481)", "mf_get_next_at(-1, -100)",
                       "mf_get_next_at(1, 500)", "mf_get_next_at(-1, 1441)"}),
         {"480 @4 " + kE4, "720 @6 " + kE6, "0 @0 " + kE0, "720 @3 " + kE6, "0 @0 " + kE0}},
        {"prev_at: the last event before the position, else cleared",
         load + shows({"mf_get_prev_at(-1, 0)", "mf_get_prev_at(-1, 481)", "mf_get_prev_at(-1, 480)",
                       "mf_get_prev_at(0, 100000)", "mf_get_prev_at(1, 1)"}),
         {"0 @-1 " + kCleared, "480 @5 " + kE5, "240 @3 " + kE3, "1440 @4 " + kE9, "0 @0 " + kE1}},
        {"a track out of range returns 0 and keeps the event and the cursor",
         load + shows({"mf_get_event(-1, 7)", "mf_get_first(2)", "mf_get_last(-2)", "mf_get_next(2)", "mf_get_prev(5)",
                       "mf_get_event(2, 0)", "mf_get_next_at(2, 0)", "mf_get_prev_at(-5, 900)"}),
         {"960 @7 " + kE7, "0 @7 " + kE7, "0 @7 " + kE7, "0 @7 " + kE7, "0 @7 " + kE7, "0 @7 " + kE7, "0 @7 " + kE7,
          "0 @7 " + kE7}},
        {"note lengths: same channel, note and track, later in the list",
         load + "message(mf_get_event(-1, 0) & \":\" & mf_get_length())\n"
                "message(mf_get_event(-1, 1) & \":\" & mf_get_length())\n"
                "message(mf_get_event(-1, 5) & \":\" & mf_get_length())\n"
                "message(mf_get_event(-1, 7) & \":\" & mf_get_length())\n"
                "message(mf_get_event(-1, 3) & \":\" & mf_get_length())\n"
                "message(mf_get_event(0, 0) & \":\" & mf_get_length())\n"
                "message(mf_get_event(1, 2) & \":\" & mf_get_length())\n"
                "message(mf_get_event(1, 9) & \":\" & mf_get_length())",
         {"0:480", "0:240", "480:240", "960:0", "240:0", "0:480", "480:240", "0:0"}},
        {"counts",
         load + "message(mf_get_num_tracks() & \" \" & mf_get_num_events(-1) & \" \" & mf_get_num_events(0) & \" \" & "
                "mf_get_num_events(1) & \" \" & mf_get_num_events(2) & \" \" & mf_get_num_events(-2))",
         {"2 10 5 5 0 0"}},
        {"names need no selection",
         "message(mf_get_name(0) & \"|\" & mf_get_name(1) & \"|\" & mf_get_name(5) & \"|\" & mf_get_name(6) & \"|\" & "
         "mf_get_name(-1))",
         {"phrase|short|open||"}},
        {"load by name, by index, from a string variable or a joined text",
         "message(load_midi_file(\"waltz\") & \" \" & mf_get_bar_ticks())\n"
         "message(load_midi_file(0) & \" \" & mf_get_bar_ticks())\n"
         "@name := \"seven\"\nmessage(load_midi_file(@name) & \" \" & mf_get_bar_ticks())\n"
         "message(load_midi_file(\"si\" & \"x\") & \" \" & mf_get_bar_ticks())",
         {"2 2880", "0 3840", "4 1680", "3 2880"}},
        {"no such file: -1, the selection stays, the event is cleared, the cursor stays",
         load + "message(mf_get_event(-1, 5) & \" \" & load_midi_file(\"nope\") & \" \" & mf_get_num_tracks() & "
                "\" \" & mf_get_pos() & \" \" & mf_get_index())\n"
                "message(load_midi_file(6) & \" \" & load_midi_file(-1) & \" \" & load_midi_file(\"Phrase\") & \" \" & "
                "mf_get_num_tracks())",
         {"480 -1 2 0 5", "-1 -1 -1 2"}},
        {"bar ticks",
         "message(load_midi_file(\"phrase\") & \" \" & mf_get_bar_ticks())\n"
         "message(load_midi_file(\"waltz\") & \" \" & mf_get_bar_ticks())\n"
         "message(load_midi_file(\"six\") & \" \" & mf_get_bar_ticks())\n"
         "message(load_midi_file(\"seven\") & \" \" & mf_get_bar_ticks())\n"
         "message(load_midi_file(\"open\") & \" \" & mf_get_bar_ticks())",
         {"0 3840", "2 2880", "3 2880", "4 1680", "5 3840"}},
        {"no file selected", kAllCalls, {"0 0 0 -1", "-1 -1 -1 -1", "-1 -1 -1", "-1 -1 -1 -1", "-1 -1 -1"}},
        {"fewer than four integers: every call returns 0",
         load + "$r := mf_get_event(-1, 5)\nmessage(load_midi_file(\"short\"))\n" + kAllCalls,
         {"1", "0 0 0 0", "0 0 0 0", "0 0 0", "0 0 0 0", "0 0 0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runInit(c.body), c.expected) << c.label;
}

TEST(MidiFile, PositionSearchesMatchALinearScan)
{
    // Lists of every length from 1 to 40 with runs of equal positions, searched for every position around
    // them: next_at takes the first event at or after the position (else the first), prev_at the last
    // event before it.
    for (int count = 1; count <= 40; ++count)
    {
        // Positions follow (i / 3) * 10, plus 5 for every third event, giving runs such as 0, 0,
        // 5, 10, 10, 15. This covers equal positions that a search must resolve to the first of a
        // run.
        std::vector<Ev> events;
        for (int i = 0; i < count; ++i)
            events.push_back({(i / 3) * 10 + (i % 3 == 2 ? 5 : 0), 0x99, 36, 100, 0});
        // Built with no parent. That is why prepare() is called before searching: the later test
        // shows a loose file has no tracks until then.
        std::unique_ptr<Module> module(deserialize(fileText("f", dataText(4, 4, 1, events)).c_str(), nullptr));
        auto* file = dynamic_cast<MidiFile*>(module.get());
        ASSERT_NE(file, nullptr);
        file->prepare();
        // Targets run from below the first position to past the last, so both fallbacks are
        // exercised.
        for (int target = -5; target <= (count / 3) * 10 + 15; ++target)
        {
            // Reference linear scan: the index of the first event whose position is not below
            // `target`, or `count` if there is none.
            int atOrAfter = 0;
            while (atOrAfter < count && events[static_cast<size_t>(atOrAfter)].position < target)
                ++atOrAfter;
            uint8_t record[MidiFile::kRecordBytes];
            file->findEvent(record, -1, MidiFile::kNextAt, target);
            // When no event is at or after the target (atOrAfter == count), next_at falls back to
            // index 0. Example: count 4 at positions 0, 0, 5, 10 with target 11 gives 0.
            EXPECT_EQ(file->getEventIndex(), atOrAfter < count ? atOrAfter : 0)
                << "next_at " << target << " in " << count;
            file->findEvent(record, 0, MidiFile::kPreviousAt, target);
            // prev_at expects the event just before the first match, which is -1 when none lies
            // before the target. With one track, list 0 holds the same events as list -1.
            EXPECT_EQ(file->getEventIndex(), atOrAfter - 1) << "prev_at " << target << " in " << count;
        }
    }
}

TEST(MidiFile, WritesAfterJoiningRebuildTheLists)
{
    CompiledScript compiled = compileScript("");
    Instrument& instrument = *compiled.instrument;
    addFiles(instrument);
    auto* file = dynamic_cast<MidiFile*>(instrument.getChild(Instrument::kMIDIFiles, 0));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getInt(MidiFile::kTracks), kPhraseTracks) << "filled when the file joined";
    EXPECT_EQ(file->getNumEvents(-1), 10);

    CapturedText quiet;
    // Header word: the track count sits at bits 24 and up, as the loose file below also shows with
    // 3 tracks. Writing 1 here shrinks the file to track 0 only.
    int32_t oneTrack = 4 | 4 << 8 | 1 << 24;
    ASSERT_TRUE(instrument.set("MIDI Files/0/Data/1", Param::Integer, ParamValue{&oneTrack, 0}, false));
    EXPECT_EQ(file->getNumTracks(), 1);
    EXPECT_EQ(file->getInt(MidiFile::kTracks), 1);
    // Track 0 keeps its five events and track 1 is gone.
    EXPECT_EQ(file->getNumEvents(0), 5);
    EXPECT_EQ(file->getNumEvents(1), 0) << "track 1 no longer exists";

    int32_t appended[] = {2000, 100 | 40 << 8 | 0x99 << 16};
    // Element 22 comes right after the header and the ten two-integer events, so the pair is
    // appended. It becomes the eleventh event, and its top byte of 0 places it on track 0.
    ASSERT_TRUE(instrument.set("MIDI Files/0/Data/22", Param::Integer, ParamValue{appended, -2}, false));
    EXPECT_EQ(file->getNumEvents(-1), 11);
    uint8_t record[MidiFile::kRecordBytes];
    // The appended event at 2000 is now the last of track 0, after the controller at 1440.
    EXPECT_EQ(file->findEvent(record, 0, MidiFile::kLast, 0), 2000);

    const char* name = "groove";
    ASSERT_TRUE(instrument.set("MIDI Files/0/Name", Param::String, ParamValue{&name, 0}, false));
    // Renaming through the parameter path changes what hasName matches; the old name no longer
    // matches.
    EXPECT_TRUE(file->hasName("groove"));
    EXPECT_FALSE(file->hasName("phrase"));

    MidiFile loose(nullptr);
    const int32_t data[] = {0, 4 | 4 << 8 | 3 << 24, 0, 0};
    loose.setData(data, 4);
    // setData alone does not build the track lists; prepare() or joining an instrument does.
    EXPECT_EQ(loose.getNumTracks(), 0) << "not prepared before it joins an instrument";
    loose.prepare();
    EXPECT_EQ(loose.getNumTracks(), 3);
}

TEST(MidiFileScripts, PhraseNotesLandOnTheirSamples)
{
    constexpr long long kTrigger = 100;
    struct Case
    {
        double bpm;
        float rate;
    } cases[] = {{90, 48000}, {120, 48000}, {173, 44100}};
    for (const Case& c : cases)
    {
        // One group, one zone and one voice group give the "beat" phrase notes something to play.
        TestEngine engine("{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone'}]}],"
                          " 'Voice Groups':[{'Module':'VoiceGroup'}], 'MIDI Files':[" +
                              fileText("beat", dataText(4, 4, 2, kBeat)) +
                              "], 'Scripts':[{'Module':'Script','Script':\"" + kPlayer + "\"}] }",
                          c.rate);
        ASSERT_TRUE(engine.loaded());
        engine.tempo = c.bpm;
        // Runs 200000 samples with a single note-on at sample 100 that starts the phrase script.
        engine.run(200000, {{kTrigger, 0x90, 60, 127}});

        std::vector<std::string> expected;
        // The k-th start belongs to the k-th 0x99 event of kBeat, so k moves only on those events.
        std::vector<long long> starts = expectedStarts(kTrigger, c.bpm, c.rate);
        size_t k = 0;
        for (const Ev& e : kBeat)
        {
            if (e.status != 0x99)
                continue;
            // Whole microseconds per wait and rounding per wait keep every note within a sample of
            // its exact time.
            const double exact = kTrigger + e.position * 60.0 / c.bpm / 960.0 * c.rate;
            EXPECT_LE(std::fabs(static_cast<double>(starts[k]) - exact), 1.0) << e.position << " at " << c.bpm;
            expected.push_back(std::to_string(starts[k++]) + " note " + std::to_string(e.data1) + " " +
                               std::to_string(e.data2) + " 1");
        }
        // Compares whole "note" lines, so extra, missing or reordered notes also fail, not only
        // late ones.
        EXPECT_EQ(engine.linesOf("note"), expected) << c.bpm << " bpm at " << c.rate << " Hz";
    }
}

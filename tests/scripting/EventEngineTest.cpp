// The script event engine driven through the facade like a host: waits landing on exact samples,
// tempo changes, the sustain pedal, event stealing and the event operations. Instruments are inline
// descriptions with one or more scripts; what a script sees is traced through message() lines and what
// reaches the instrument through note/release/cc lines ("<sample> <what> ...").

#include "TestEngine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Status bytes for channel 1 note-on, note-off and control change, as in MIDI.
constexpr unsigned char kOn = 0x90;
constexpr unsigned char kOff = 0x80;
constexpr unsigned char kCC = 0xB0;

// An instrument with one group playing every key and the given scripts (script bodies as source).
std::string withScripts(const std::vector<std::string>& scripts, const std::string& rows = "")
{
    // Each body is escaped for a double-quoted string inside the description: a newline becomes
    // the two characters \n, a quote becomes \", and every other character passes as it is.
    std::string list;
    for (const std::string& s : scripts)
    {
        std::string escaped;
        for (char c : s)
        {
            if (c == '\n')
                escaped += "\\n";
            else if (c == '"')
                escaped += "\\\"";
            else
                escaped += c;
        }
        // A comma goes only between entries, so no scripts gives an empty 'Scripts':[] list.
        list += std::string(list.empty() ? "" : ",") + "{'Module':'Script','Script':\"" + escaped + "\"}";
    }
    // rows, when given, must start with its own comma, as in ", 'Sustain Pedal':'On'", since it is
    // pasted right after the Module entry.
    return "{ 'Module':'Instrument'" + rows
           + ", 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone'}]}], 'Voice Groups':[{'Module':'VoiceGroup'}],"
             " 'Scripts':[" + list + "] }";
}

// Keeps the lines that lack the word with a space on each side; with lines shaped "<sample> <what>
// ..." this drops one kind, such as every zone line, but also any line whose later text holds the
// word that way.
std::vector<std::string> without(const std::vector<std::string>& lines, const std::string& what)
{
    std::vector<std::string> kept;
    for (const std::string& l : lines)
        if (l.find(" " + what + " ") == std::string::npos)
            kept.push_back(l);
    return kept;
}
} // namespace

TEST(EventEngine, NotesAndReleasesPassThroughWithoutScripts)
{
    TestEngine engine(withScripts({}));
    ASSERT_TRUE(engine.loaded());
    // Note 61 with velocity 0 at 400 acts as a note-off for a key that never sounded, so it leaves
    // no line; velocity 1 at 401 is still a note.
    engine.run(1000, {{100, kOn, 60, 90}, {300, kOff, 60, 10}, {400, kOn, 61, 0}, {401, kOn, 62, 1}, {450, kOff, 62, 0}});
    EXPECT_EQ(without(engine.lines, "zone"), (std::vector<std::string>{"100 note 60 90 1", "300 release 60 1",
                                                                        "401 note 62 1 1", "450 release 62 1"}))
        << "a note-on with velocity 0 is a note-off";
}

TEST(EventEngine, WaitsLandOnTheirExactSample)
{
    // One wait scenario: sample rate, engine block, host block, the wait statement run in on note,
    // and the sample the following message must carry.
    struct Case
    {
        float rate;
        int block;
        int hostBlock;
        const char* wait;
        long long expected;
    } cases[] = {
        {48000, 64, 512, "wait(1000)", 100 + 48},
        {48000, 32, 100, "wait(1000)", 100 + 48},
        {44100, 64, 512, "wait(100000)", 100 + 4410},
        {48000, 64, 256, "wait_ticks(960)", 100 + 24000},   // one quarter at 120 bpm
        {96000, 32, 64, "wait_ticks(480)", 100 + 24000},
        {48000, 64, 512, "wait(0)", 100},
        {48000, 64, 512, "wait(-5)", 100},
    };
    // Worked: 1000 us at 48 kHz is 48 samples, 100000 us at 44.1 kHz is 4410; at 120 bpm 960 ticks
    // is half a second (24000 samples at 48 kHz) and 480 ticks a quarter second (24000 at 96 kHz);
    // wait(0) and wait(-5) resume on the note's own sample 100.
    for (const Case& c : cases)
    {
        TestEngine engine(withScripts({std::string("on note\n") + c.wait + "\nmessage(\"after\")\nend on"}), c.rate, c.block);
        // The host block differs from the engine block, and 100 is no multiple of 32, so waits
        // have to land inside blocks whatever their edges.
        engine.hostBlock = c.hostBlock;
        // 30000 samples cover the latest expected sample, 24100.
        engine.run(30000, {{100, kOn, 60, 100}});
        std::vector<std::string> messages = engine.linesOf("msg");
        ASSERT_EQ(messages.size(), 1u) << c.wait;
        EXPECT_EQ(messages[0], std::to_string(c.expected) + " msg after") << c.wait << " at " << c.rate << " Hz, block " << c.block;
    }
}

TEST(EventEngine, LongChainsOfWaitsKeepTheirSample)
{
    // 100 waits of 9,999,999 us are 47,999,995.2 samples at 48 kHz: the remainders carried from wait to
    // wait keep the last one on the sample nearest that, however long the chain.
    TestEngine engine(withScripts({"on note\ndeclare $i\nwhile ($i < 100)\nwait(9999999)\ninc($i)\nend while\n"
                                   "message(\"after\")\nend on"}));
    // One host block of 8192 keeps the number of calls low across a 48,008,192-sample run.
    engine.hostBlock = 8192;
    engine.run(48000000 + 8192, {{100, kOn, 60, 100}});
    // 100 + 47,999,995.2 rounds to 48,000,095; rounding each 479,999.952-sample wait alone would
    // give 48,000,100, cutting each would give 48,000,000.
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"48000095 msg after"}));
}

TEST(EventEngine, WaitsAtTheSameSampleResumeInOrder)
{
    TestEngine engine(withScripts({"on note\nwait(2000 - $EVENT_NOTE * 10)\nmessage($EVENT_NOTE)\nend on"}));
    engine.run(1000, {{0, kOn, 60, 100}, {100, kOn, 50, 100}});
    // 60 waits 1400 us (67.2 samples) from 0; 50 waits 1500 us (72 samples) from 100.
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"67 msg 60", "172 msg 50"}));
}

TEST(EventEngine, TempoChangesRescalePendingWaits)
{
    TestEngine engine(withScripts({"on note\nwait_ticks(960)\nmessage(\"quarter\")\nend on"}));
    // A host block of 480 makes the first run stop exactly 480 samples into the quarter's 24000.
    engine.hostBlock = 480;
    engine.run(480, {{0, kOn, 60, 100}}); // 480 of 24000 samples at 120 bpm
    engine.tempo = 60;
    // Worked: 480 samples passed at 120 bpm, the remaining 23520 become 47040 at 60 bpm, so the
    // message lands at 480 + 47040 = 47520.
    engine.run(60000);
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"47520 msg quarter"}))
        << "the remaining 23520 samples double at half the tempo";
}

TEST(EventEngine, BarPositionAndDurations)
{
    TestEngine engine(withScripts({"on note\nmessage(BAR_POS_PPQ & \" \" & $DURATION_QUARTER & \" \" & $DURATION_BAR)\nend on"}));
    engine.playing = true;
    engine.songPosition = 8.0; // a bar start in 4/4
    // At 120 bpm a quarter is 24000 samples, so notes at 0, 24000 and 48000 fall 0, 960 and 1920
    // ticks into the bar; a quarter lasts 500000 us and a 4/4 bar 2000000.
    engine.run(60000, {{0, kOn, 60, 100}, {24000, kOn, 61, 100}, {48000, kOn, 62, 100}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"0 msg 0 500000 2000000", "24000 msg 960 500000 2000000",
                                                               "48000 msg 1920 500000 2000000"}))
        << "half a 4/4 bar later BAR_POS_PPQ is 1920";
}

TEST(EventEngine, ScriptSlotsSeeEventsInOrderAndCanIgnoreThem)
{
    TestEngine engine(withScripts({
        "on note\nmessage(\"A\" & $EVENT_NOTE)\nif $EVENT_NOTE = 61\nignore_event($EVENT_ID)\nend if\nend on",
        "on note\nmessage(\"B\" & $EVENT_NOTE)\nend on\non controller\nif $CC_NUM = 7\nignore_controller\nend if\nend on",
    }));
    // Note 60 passes both slots and plays; note 61 is ignored by the first slot, so the second
    // never sees it and no note line appears; controller 7 is dropped by the second slot while 8
    // reaches the instrument.
    engine.run(200, {{10, kOn, 60, 100}, {20, kOn, 61, 100}, {30, kCC, 7, 5}, {40, kCC, 8, 6}});
    EXPECT_EQ(without(engine.lines, "zone"),
              (std::vector<std::string>{"10 msg A60", "10 msg B60", "10 note 60 100 1", "20 msg A61", "40 cc 8 6 1"}));
}

TEST(EventEngine, PlayNoteMakesNotesSeenByLaterSlots)
{
    // Only notes below 70 spawn a copy an octave up, so 72, the copy of 60, spawns none of its
    // own.
    TestEngine engine(withScripts({
        "on note\nif $EVENT_NOTE < 70\ndeclare $id\n$id := play_note($EVENT_NOTE + 12, $EVENT_VELOCITY, 0, -1)\nend if\nend on",
        "on note\nmessage(\"second \" & $EVENT_NOTE)\nend on",
    }));
    engine.run(400, {{10, kOn, 60, 100}, {200, kOff, 60, 0}});
    EXPECT_EQ(without(engine.lines, "zone"),
              (std::vector<std::string>{"10 msg second 60", "10 note 60 100 1", "10 msg second 72", "10 note 72 100 1",
                                        "200 release 72 1", "200 release 60 1"}))
        << "the played note is released with the key of the note that made it (newest first)";
}

TEST(EventEngine, PlayNoteDurations)
{
    // Velocity 200 and note -3 lie outside the MIDI range; durations 2000 us and 0 are the two
    // cases checked below.
    const std::string script = "on note\nif $EVENT_NOTE = 60\ndeclare $a := play_note(40, 200, 0, 2000)\n"
                               "declare $b := play_note(-3, 50, 0, 0)\nend if\nend on";
    // Without zones no voice starts, so the script's notes live until their durations end them.
    std::string noZones = withScripts({script});
    // 27 is the length of "'Zones':[{'Module':'Zone'}]", so the only zone list is emptied.
    noZones.replace(noZones.find("'Zones':[{'Module':'Zone'}]"), 27, "'Zones':[]");
    TestEngine engine(noZones);
    engine.run(2000, {{10, kOn, 60, 100}, {500, kOff, 60, 0}});
    // Worked: 2000 us at 48 kHz is 96 samples, so note 40 from sample 10 is released at 106.
    EXPECT_EQ(engine.lines, (std::vector<std::string>{"10 note 60 100 1", "10 note 40 127 1", "10 note 0 50 1",
                                                      "106 release 40 1", "500 release 60 1"}))
        << "velocity is cut to 127, a note below 0 plays 0, duration 2000 us releases 96 samples later, duration 0 never";

    // A zone without a sample gives a voice that ends at its first render, and a script's note ends
    // with its last voice: no release is due any more.
    TestEngine silent(withScripts({script}));
    // Same script with the zone kept: the played notes lose their voices at once, so nothing is
    // released at 106.
    silent.run(2000, {{10, kOn, 60, 100}, {500, kOff, 60, 0}});
    EXPECT_EQ(without(silent.lines, "zone"),
              (std::vector<std::string>{"10 note 60 100 1", "10 note 40 127 1", "10 note 0 50 1", "500 release 60 1"}));
}

TEST(EventEngine, ReleaseCancelsAWaitingNoteCallback)
{
    std::string script = "on note\nwait(100000)\nmessage(\"late \" & $EVENT_NOTE)\nend on\non release\nmessage(\"off\")\nend on";
    TestEngine engine(withScripts({script}));
    // wait(100000) is 4800 samples, but the release at 100 ends the waiting note callback, so only
    // the release message appears.
    engine.run(10000, {{0, kOn, 60, 100}, {100, kOff, 60, 0}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"100 msg off"}));

    // With make_perfview in on init the wait outlives the release and its message lands at 0 +
    // 4800.
    TestEngine perfview(withScripts({"on init\nmake_perfview\nend on\n" + script}));
    perfview.run(10000, {{0, kOn, 60, 100}, {100, kOff, 60, 0}});
    EXPECT_EQ(perfview.linesOf("msg"), (std::vector<std::string>{"100 msg off", "4800 msg late 60"}));
}

TEST(EventEngine, IgnoredReleaseKeepsTheNote)
{
    TestEngine engine(withScripts({"on release\nignore_event($EVENT_ID)\nmessage(\"kept\")\nend on"}));
    // The release at 100 runs its callback but is ignored, so no release line follows.
    engine.run(500, {{0, kOn, 60, 100}, {100, kOff, 60, 0}});
    EXPECT_EQ(without(engine.lines, "zone"), (std::vector<std::string>{"0 note 60 100 1", "100 msg kept"}));
    EXPECT_EQ(engine.instrument()->getInt(Instrument::kActiveEvents), 0) << "a voiceless ignored note is freed";
}

TEST(EventEngine, NoteOffByIdAndMarks)
{
    TestEngine engine(withScripts({"on note\nif $EVENT_NOTE = 60\nset_event_mark($EVENT_ID, MARK_2)\nend if\n"
                                   "if $EVENT_NOTE = 70\nnote_off(by_marks(MARK_2))\nend if\nend on"}));
    // Only 60 carries MARK_2: 61 keeps playing and 70's own callback releases 60 at its sample 20.
    engine.run(500, {{0, kOn, 60, 100}, {10, kOn, 61, 100}, {20, kOn, 70, 100}});
    EXPECT_EQ(engine.linesOf("release"), (std::vector<std::string>{"20 release 60 1"}));
}

TEST(EventEngine, EventParameters)
{
    // The ALL_EVENTS volume is set twice yet reads about -6000 once, so that call replaces rather
    // than adds; the _arr call with last argument 1 then reads back as the sum. Velocity 300 and
    // note 130 read back as 127.
    TestEngine engine(withScripts({
        "on note\n"
        "set_event_par(ALL_EVENTS, EVENT_PAR_VOLUME, -6000)\nset_event_par(ALL_EVENTS, EVENT_PAR_VOLUME, -6000)\n"
        "message(\"abs \" & get_event_par($EVENT_ID, EVENT_PAR_VOLUME))\n"
        "set_event_par_arr($EVENT_ID, EVENT_PAR_VOLUME, -6000, 1)\n"
        "message(\"rel \" & get_event_par($EVENT_ID, EVENT_PAR_VOLUME))\n"
        "change_tune($EVENT_ID, 100000, 0)\nmessage(\"tune \" & get_event_par($EVENT_ID, EVENT_PAR_TUNE))\n"
        "change_pan($EVENT_ID, -500, 0)\nmessage(\"pan \" & get_event_par($EVENT_ID, EVENT_PAR_PAN))\n"
        "change_velo($EVENT_ID, 300)\nmessage(\"vel \" & get_event_par($EVENT_ID, EVENT_PAR_VELOCITY))\n"
        "set_event_par($EVENT_ID, EVENT_PAR_NOTE, 130)\nmessage(\"note \" & get_event_par($EVENT_ID, EVENT_PAR_NOTE))\n"
        "set_event_par($EVENT_ID, EVENT_PAR_3, 42)\nmessage(\"p3 \" & get_event_par($EVENT_ID, EVENT_PAR_3))\n"
        "disallow_group(0)\nmessage(\"g0 \" & get_event_par_arr($EVENT_ID, EVENT_PAR_ALLOW_GROUP, 0))\n"
        "end on",
    }));
    engine.run(100, {{0, kOn, 60, 100}});
    // Volumes are kept as single-precision gains, so -6000 mdB reads back a hair above.
    std::vector<std::string> expected = {"0 msg abs -5999", "0 msg rel -11999", "0 msg tune 100000", "0 msg pan -500",
                                         "0 msg vel 127", "0 msg note 127", "0 msg p3 42", "0 msg g0 0"};
    EXPECT_EQ(engine.linesOf("msg"), expected);
    EXPECT_TRUE(engine.linesOf("zone").empty()) << "the only group was disallowed";
}

TEST(EventEngine, GroupAllowance)
{
    // Three groups of one zone each; every group that plays leaves a zone line.
    std::string groups = "[{'Module':'Group','Zones':[{'Module':'Zone'}]},{'Module':'Group','Zones':[{'Module':'Zone'}]},"
                         "{'Module':'Group','Zones':[{'Module':'Zone'}]}]";
    // Builds a fresh instrument per body; the script sits in a single-quoted string, so bodies
    // must write \\n for their own newlines.
    auto play = [&](const std::string& body) {
        TestEngine engine("{ 'Module':'Instrument', 'Groups':" + groups
                          + ", 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[{'Module':'Script','Script':'on note\\n"
                          + body + "\\nend on'}] }");
        engine.run(100, {{0, kOn, 60, 100}});
        std::string played;
        for (const std::string& z : engine.linesOf("zone"))
            played += z.substr(z.find("zone ") + 5, 1);
        return played;
    };
    EXPECT_EQ(play(""), "012");
    EXPECT_EQ(play("disallow_group(2)"), "01");
    EXPECT_EQ(play("disallow_group(2)\\nallow_group(ALL_GROUPS)"), "012");
    EXPECT_EQ(play("disallow_group(ALL_GROUPS)\\nallow_group(1)"), "1");
    EXPECT_EQ(play("disallow_group(7)"), "012") << "groups that do not exist change nothing";
}

TEST(EventEngine, StopWaitAndEventStatus)
{
    // $waiting is declared in on init so the id stored by note 60's callback is still there when
    // note 61's callback runs.
    TestEngine engine(withScripts({
        "on init\ndeclare $waiting\nend on\n"
        "on note\nif $EVENT_NOTE = 60\n$waiting := $EVENT_ID\nwait(1000000)\nmessage(\"woke\")\nelse\n"
        "message(\"status \" & event_status($waiting))\nstop_wait($waiting, 1)\nend if\nend on",
    }));
    // Note 60 waits a full second, far past the 3000 samples run, so "woke" can only come from
    // stop_wait at 1000.
    engine.run(3000, {{0, kOn, 60, 100}, {1000, kOn, 61, 100}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"1000 msg status 0", "1000 msg woke"}))
        << "a note without voices reads as not playing; stop_wait lets the callback go on at the next firing";
}

TEST(EventEngine, ControllersMadeByScripts)
{
    // The first slot makes three controllers; the second slot's on controller reports the ones
    // that reach it.
    TestEngine engine(withScripts({
        "on note\nset_controller(74, 33)\nset_controller(133, 5)\nset_controller_hd(2, 11, 50, 100)\nend on",
        "on controller\nmessage(\"cc \" & $CC_NUM)\nend on",
    }));
    engine.run(100, {{0, kOn, 60, 100}});
    // Controller 74 reaches the second slot and the instrument as 33, controller 133 reaches
    // neither, and set_controller_hd(2, 11, 50, 100) arrives as controller 11.
    EXPECT_EQ(without(engine.lines, "zone"),
              (std::vector<std::string>{"0 note 60 100 1", "0 msg cc 74", "0 cc 74 33 1", "0 msg cc 11", "0 cc 11 63 3"}));
    EXPECT_EQ(engine.instrument()->getScriptInterface().outgoingControl(0), 8000005)
        << "controller 133 goes to the outgoing ring with 0 in the top byte";
}

TEST(EventEngine, SustainPedalOn)
{
    // Sustain Pedal is an instrument row, pasted into the description by withScripts.
    std::string rows = ", 'Sustain Pedal':'On'";
    TestEngine engine(withScripts({"on release\nmessage(\"rel \" & $EVENT_NOTE)\nend on"}, rows));
    engine.run(1000, {{0, kCC, 64, 127}, {10, kOn, 60, 100}, {20, kOff, 60, 0}, {30, kOn, 62, 100}, {40, kOff, 62, 0},
                      {100, kCC, 64, 0}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"100 msg rel 62", "100 msg rel 60"}))
        << "key up while the pedal is down releases nothing; pedal up releases each held note, newest first";
}

TEST(EventEngine, SustainPedalLatch)
{
    TestEngine engine(withScripts({"on release\nmessage(\"rel \" & $EVENT_NOTE)\nend on"}, ", 'Sustain Pedal':'Latch'"));
    engine.run(1000, {{0, kCC, 64, 127}, {10, kOn, 60, 100}, {20, kOff, 60, 0}, {30, kOn, 62, 100}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"30 msg rel 60"})) << "a new note releases the held ones";
}

TEST(EventEngine, GlideOffsets)
{
    TestEngine engine(withScripts({}, ", 'Glide':'On'"));
    // Observer recording the glide offset of every note event that is not a release.
    struct Glide : InstrumentObserver
    {
        std::vector<float> offsets;
        void noteEvent(const ScriptEvent& e) override
        {
            if (!e.released)
                offsets.push_back(e.glideOffset);
        }
    } glide;
    // Installed for the run and cleared at the end, before glide is destroyed, so the instrument
    // keeps no pointer to it.
    engine.instrument()->setObserver(&glide);
    engine.run(500, {{0, kOn, 60, 100}, {100, kOn, 64, 100}});
    ASSERT_EQ(glide.offsets.size(), 2u);
    EXPECT_FLOAT_EQ(glide.offsets[0], 0.0f);
    // Worked: 64 after 60 gives (60 - 64) / 12 = -1/3; the first note has nothing to glide from.
    EXPECT_FLOAT_EQ(glide.offsets[1], -4.0f / 12.0f);
    engine.instrument()->setObserver(nullptr);
}

TEST(EventEngine, PoolExhaustionStealsVoicelessNotes)
{
    TestEngine engine(withScripts({}));
    std::vector<TestEngine::Midi> events;
    // 513 note-ons, one per sample from 0 to 512, with keys cycling through 0..127 so keys repeat.
    for (int i = 0; i < 513; ++i)
        events.push_back({i, kOn, static_cast<unsigned char>(i % 128), 100});
    CapturedText out;
    engine.run(1000, events);
    EXPECT_EQ(engine.linesOf("note").size(), 513u) << "every note-on found a record";
    EXPECT_TRUE(out.contains("NO FREE EVENTS - STEALING\n"));
    // After the 513th note took a record by stealing, 512 records remain in use.
    EXPECT_EQ(engine.instrument()->getInt(Instrument::kActiveEvents), 512);
}

TEST(EventEngine, PrintActiveEvents)
{
    // The note waits half a second, so it is still pending when the controller at 100 prints the
    // lists.
    TestEngine engine(withScripts({"on note\nwait(500000)\nend on\non controller\nprint_active_events\nend on"}));
    CapturedText out;
    engine.run(200, {{0, kOn, 60, 100}, {100, kCC, 1, 1}});
    // Record 0 served the all-notes-off of startAudio first (id 512), so the note has id 1024.
    EXPECT_TRUE(out.contains("### Note Events ###\non note 1024 key=60 vel=100\n### Delayed Events ###\non note 1024 del="))
        << out.text();
}

TEST(EventEngine, ScriptErrorsGoOnWithTheNextSlot)
{
    // The first slot's initializer has two values for one variable and fails when run; the second
    // slot still runs and the note still plays.
    TestEngine engine(withScripts({"on note\ndeclare $a := (1, 2)\nend on", "on note\nmessage(\"next\")\nend on"}));
    CapturedText out;
    engine.run(100, {{0, kOn, 60, 100}});
    EXPECT_TRUE(out.contains("Too many intializers\n"));
    EXPECT_EQ(without(engine.lines, "zone"), (std::vector<std::string>{"0 msg next", "0 note 60 100 1"}));
}

TEST(EventEngine, OtherCallbacks)
{
    TestEngine engine(withScripts({
        "on init\ndeclare %ids[4]\nend on\n"
        "on note\npgs_set_key_val(SHARED, 3, $EVENT_NOTE)\npgs_set_key_val(SHARED, 4, 1)\nset_rpn(5, 77)\nset_nrpn(6, 88)\n"
        "message(\"ids \" & get_event_ids(%ids) & \" \" & (%ids[0] = $EVENT_ID) & \" \" & %ids[1])\nend on\n"
        "on pgs_changed\nmessage(\"pgs \" & pgs_get_key_val(SHARED, 3))\nend on\n"
        "on listener\nmessage(\"transport \" & $NI_SIGNAL_TYPE & \" \" & $NI_TRANSPORT_RUNNING)\nend on\n",
        // Events a script makes are seen by the slots after it.
        "on rpn\nmessage(\"rpn \" & $RPN_ADDRESS & \" \" & $RPN_VALUE)\nend on\n"
        "on nrpn\nmessage(\"nrpn \" & $RPN_ADDRESS & \" \" & $RPN_VALUE)\nend on\n",
    }));
    // Note 64 at 10 runs on note; the pgs writes, rpn and nrpn all happen inside it, so every line
    // up to nrpn carries sample 10.
    engine.run(100, {{10, kOn, 64, 100}});
    engine.playing = true;
    // The first run covered samples 0..99, so starting the transport is reported at 100 and
    // stopping it, 512 samples on, at 612.
    engine.run(512);
    engine.playing = false;
    engine.run(512);
    // $RPN_ADDRESS and $RPN_VALUE are named constants (0) before they are built-in variables.
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"10 msg ids 1 1 0", "10 msg pgs 64", "10 msg rpn 0 0",
                                                               "10 msg nrpn 0 0", "100 msg transport 1 1",
                                                               "612 msg transport 0 0"}))
        << "one on pgs_changed per chain however many keys changed";
}

// A key exists for every script of the instrument once any script names it: the second script asks
// about the first one's key.
TEST(EventEngine, PgsKeysExistForEveryScript)
{
    TestEngine engine(withScripts({
        "on init\npgs_set_key_val(SHARED, 0, 7)\nend on\n",
        "on note\nmessage(\"exists \" & pgs_key_exists(SHARED) & \" \" & pgs_get_key_val(SHARED, 0))\nend on\n",
    }));
    engine.run(100, {{10, kOn, 64, 100}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"10 msg exists 1 7"}));
}

TEST(EventEngine, StructuralWritesRaiseOnUi)
{
    TestEngine engine(withScripts({"on mapping_changed\nmessage(\"ui \" & $NUM_GROUPS)\nend on"}));
    QuarnEngine::ValueAtPath group{4, 1, "{ 'Module':'Group' }"};
    CapturedText out;
    // Writes a group at Groups/1 beside the one group from withScripts; flushMessages delivers on
    // mapping_changed, which then reads $NUM_GROUPS as 2.
    ASSERT_TRUE(engine.engine().setValueAtPath("Groups/1", group));
    engine.engine().flushMessages();
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"0 msg ui 2"}));
}

TEST(EventEngine, SustainPedalDamperAndRestrikes)
{
    TestEngine engine(withScripts({"on release\nmessage(\"rel \" & $EVENT_NOTE)\nend on"}, ", 'Sustain Pedal':'Damper'"));
    engine.run(1000, {{0, kCC, 64, 127}, {10, kOn, 60, 100}, {20, kOff, 60, 0}, {30, kOn, 60, 100}, {40, kOff, 60, 0},
                      {100, kCC, 64, 0}});
    // Restriking a held key frees the old, voiceless note without a release; the new note is held by
    // the pedal and released when it comes up.
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"100 msg rel 60"}));
    // Pedal-up leaves no event records behind.
    EXPECT_EQ(engine.instrument()->getInt(Instrument::kActiveEvents), 0);
}

TEST(EventEngine, AllNotesOffAndResetControllers)
{
    TestEngine engine(withScripts({"on controller\nmessage($CC_NUM & \" \" & %CC[11] & \" \" & %KEY_DOWN[60])\nend on"}));
    // CC 121 and CC 123 are the MIDI reset-all-controllers and all-notes-off messages.
    engine.run(500, {{0, kOn, 60, 100}, {10, kCC, 11, 20}, {20, kCC, 121, 0}, {30, kCC, 1, 1}, {40, kCC, 123, 0}, {50, kCC, 1, 2}});
    // Each callback sees state before its own controller acts: at 20 %CC[11] still reads 20 and is
    // 127 by 30; at 40 key 60 still reads down, is released there, and reads up at 50.
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"10 msg 11 20 1", "20 msg 121 20 1", "30 msg 1 127 1",
                                                               "40 msg 123 127 1", "50 msg 1 127 0"}));
    EXPECT_EQ(engine.linesOf("release"), (std::vector<std::string>{"40 release 60 1"}));
}

TEST(EventEngine, ClocksAndConversions)
{
    TestEngine engine(withScripts({"on note\nreset_ksp_timer\nwait(2000)\nmessage(KSP_TIMER & \" \" & ENGINE_UPTIME & \" \" & "
                                   "ms_to_ticks(500000) & \" \" & ticks_to_ms(960))\nend on"}));
    // Worked: the note at 24000 waits 2000 us (96 samples) to 24096; 24096 samples at 48 kHz are
    // 502 ms of uptime; 500000 us is one quarter at 120 bpm, 960 ticks, and back.
    engine.run(48000, {{24000, kOn, 60, 100}});
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"24096 msg 2000 502 960 500000"}));
}

TEST(EventEngine, KeyboardDisplay)
{
    TestEngine engine(withScripts({"on init\nset_key_color(36, KEY_COLOR_RED)\nset_key_display(60, 50, 3)\n"
                                   "set_key_name(37, \"kick and more\")\nset_key_selected(38, 1)\nend on"}));
    // The keyboard state is filled by on init, before any audio runs.
    KeyboardState& keyboard = engine.instrument()->getKeyboardState();
    EXPECT_EQ(keyboard.display[36] & 31, 0u);
    EXPECT_EQ(keyboard.display[36] >> 8, 1u) << "the key's update count rises";
    // set_key_display(60, 50, 3) names a range from 60 down to 50; key 55 inside it keeps the
    // default.
    EXPECT_EQ(keyboard.display[55], KeyboardState::kDefaultDisplay) << "a range with low above high does nothing";
    // "kick and mo" is the first 11 characters of the given name.
    EXPECT_STREQ(keyboard.names[37], "kick and mo") << "names keep 11 characters";
    // Selection is a bit set of 8 keys per byte: key 38 is bit 38 % 8 = 6 of byte 38 / 8 = 4.
    EXPECT_NE(keyboard.selected[38 / 8] & (1 << (38 % 8)), 0);
    engine.run(100, {{0, kOn, 60, 100}});
    // The note-on at 0 marks key 60 pressed in the same state read above.
    EXPECT_TRUE(keyboard.isPressed(60));
}

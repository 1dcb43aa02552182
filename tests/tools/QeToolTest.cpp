// The qe command-line tool run as a real process on real files: its output on standard output, its
// messages on standard error and its exit codes.

#include "TestSupport.h"
#include "scripting/MidiFile.h"
#include "scripting/PhraseFixture.h"
#include "audio/SampleFileBytes.h"
#include "scripting/SmfBytes.h"
#include "state/DescriptionText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>


namespace
{
namespace fs = std::filesystem;

// Outcome of one tool run: the exit code and the exact bytes the process wrote to standard output
// and standard error.
struct Result
{
    // Stays -1 when the process did not end through a normal exit (WIFEXITED false, for example
    // killed by a signal), so a test expecting 0, 1 or 2 fails instead of reading a meaningless
    // status.
    int code = -1;
    std::string out;
    std::string err;
};

// Each test gets its own scratch directory, holding its input files and the captured streams of
// every run; TearDown deletes it with all its contents.
class QeTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name together keep directories apart between tests and
        // between test binaries running at the same time; create_directories does not fail if the
        // directory is already there.
        dir = fs::temp_directory_path() / ("qe-tool-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes in binary mode so CRLF text and WAV bytes land unchanged. The temporary ofstream is
    // closed at the end of the statement, so the file is complete before the tool reads it.
    // Returns the full path for use on a command line, unquoted.
    std::string write(const std::string& name, const std::string& text)
    {
        fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Makes a single POSIX shell word: wraps the text in single quotes and turns each embedded
    // quote into '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'. Paths with spaces
    // or quotes therefore reach the tool as one argument.
    static std::string quote(const std::string& s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    // Runs the tool through the shell with standard input fed from a file and both output streams
    // sent to files, then reads them back. args is pasted in unquoted, so callers quote paths
    // themselves and may pass several words or shell-quoted module text.
    Result run(const std::string& args, const std::string& input = "")
    {
        // The input file is written even when empty, so the tool sees end of input at once and
        // never reads the test runner's own standard input; each run overwrites the previous run's
        // stdin.txt.
        std::string in = write("stdin.txt", input);
        std::string out = (dir / "stdout.txt").string();
        std::string err = (dir / "stderr.txt").string();
        // Redirections come after the arguments, so they apply to the tool process; the capture
        // file names are quoted because the scratch directory path includes the test name.
        std::string command = std::string(QE_TOOL_PATH) + " " + args + " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
        int status = std::system(command.c_str());
        Result r;
        // WEXITSTATUS is only meaningful after WIFEXITED reports a normal exit.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read(out);
        r.err = read(err);
        return r;
    }

    // Returns the whole file as raw bytes; a file that cannot be opened yields an empty string,
    // because inserting an empty stream buffer writes nothing.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
};

// An instrument in the tool's relaxed text form with single-quoted keys: one group named Kick with
// one zone and a Slices list, and one data file holding 4, 5 and 6. Parameters it leaves out are
// filled with defaults when the tool reads it.
const char* const kKit = "{ 'Module':'Instrument', 'Groups':[ { 'Module':'Group', 'Name':'Kick', 'Quality':'Sinc 8',"
                         " 'Zones':[ {'Module':'Zone','Sample':'k.wav','Slices':[2,0,50,100,-1]} ] } ],"
                         " 'Data Files':[ {'Module':'DataFile','Data':[4,5,6]} ] }";
} // namespace

// The text command prints the full form: CRLF line endings, two-space indentation, double-quoted
// keys, and parameters left out of the input written out, here Name as null. The argument - reads
// the description from standard input and must give the same bytes.
TEST_F(QeTool, TextWritesTheFullForm)
{
    std::string file = write("kit.txt", kKit);
    Result r = run("text " + quote(file));
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 can only match at the start, so comparing the result with 0 is a
    // starts-with check.
    EXPECT_EQ(r.out.rfind("{\r\n  \"Module\": \"Instrument\",\r\n  \"Name\": null,", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    Result fromStdin = run("text -", kKit);
    EXPECT_EQ(fromStdin.code, 0);
    EXPECT_EQ(fromStdin.out, r.out);
}

// largeInstrumentText is already in full form, so text must reproduce it byte for byte, and
// running text on its own output must change nothing.
TEST_F(QeTool, TextOfEveryModuleTypeIsByteStable)
{
    std::string first = write("large.txt", largeInstrumentText());
    Result once = run("text " + quote(first));
    ASSERT_EQ(once.code, 0) << once.err;
    EXPECT_EQ(once.out, largeInstrumentText());
    Result twice = run("text -", once.out);
    ASSERT_EQ(twice.code, 0);
    EXPECT_EQ(twice.out, once.out);
}

TEST_F(QeTool, TextFailures)
{
    // true is not accepted as a parameter value; the inner parse messages are printed first,
    // followed by the overall failure with its line number, and nothing reaches standard output.
    Result broken = run("text -", "{ 'Module':'Group', 'Active': true }");
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_NE(broken.err.find("expected a parameter value\n missing }\n deserialize failed at line 1: "), std::string::npos)
        << broken.err;
    Result missing = run("text " + quote((dir / "none.txt").string()));
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    Result notText = run("text -", "hello");
    EXPECT_EQ(notText.code, 1);
    EXPECT_EQ(notText.out, "");
}

// get walks a path of slash-separated segments: parameter names (which may contain spaces) and
// numeric list indices. Scalars print one per line, a list of values prints one element per line,
// and unset parameters print their defaults, such as Volume 0.5 on a group.
TEST_F(QeTool, GetPrintsValues)
{
    std::string file = write("kit.txt", kKit);
    struct Case
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"Groups/0/Name", "Kick\n"},
        {"Groups/0/Quality", "Sinc 8\n"},
        {"Groups/0/Volume", "0.5\n"},
        {"Groups/0/Zones/0/Slices/2", "50\n"},
        {"Data Files/0/Data", "4\n5\n6\n"},
        {"Volume", "0.629960525\n"},
        {"Groups/0/Zones/0/Loop", "Off\n"},
    };
    for (const Case& c : cases)
    {
        Result r = run("get " + quote(file) + " " + quote(c.path));
        EXPECT_EQ(r.code, 0) << c.path << r.err;
        EXPECT_EQ(r.out, c.expected) << c.path;
    }
    // A path that ends on one module prints it on one line in compact form, whereas a whole list
    // of modules prints its elements in the multi-line full form.
    Result module = run("get " + quote(file) + " 'Groups/0/Zones/0'");
    EXPECT_EQ(module.out.rfind("{ \"Module\": \"Zone\", \"Sample\": \"k.wav\"", 0), 0u) << module.out;
    Result list = run("get " + quote(file) + " 'Groups'");
    EXPECT_EQ(list.out.rfind("{\r\n  \"Module\": \"Group\",", 0), 0u) << list.out;
}

TEST_F(QeTool, GetFailures)
{
    std::string file = write("kit.txt", kKit);
    Result missing = run("get " + quote(file) + " 'Groups/3'");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    // Errors go to standard error as the message followed by the path that failed, each on its own
    // line.
    EXPECT_EQ(missing.err, "Path not found\nGroups/3\n");
    Result index = run("get " + quote(file) + " 'Groups/x/Volume'");
    EXPECT_EQ(index.code, 1);
    // A segment that must be an index but is not a number adds its own message before the general
    // not-found report.
    EXPECT_EQ(index.err, "Expected index in path\nPath not found\nGroups/x/Volume\n");
    std::string zone = write("zone.txt", "{ 'Module':'Zone' }");
    // The file has to hold an instrument at its root; a lone zone is refused even though Root Key
    // is a zone parameter.
    Result notInstrument = run("get " + quote(zone) + " 'Root Key'");
    EXPECT_EQ(notInstrument.code, 1);
}

// set reads the file, assigns the value at the path and prints the whole resulting instrument in
// full form on standard output.
TEST_F(QeTool, SetWritesAndPrintsTheInstrument)
{
    std::string file = write("kit.txt", kKit);
    Result r = run("set " + quote(file) + " 'Groups/0/Zones/0/Root Key' 48");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"Root Key\": 48,"), std::string::npos);
    EXPECT_EQ(r.out.rfind("{\r\n  \"Module\": \"Instrument\"", 0), 0u);

    // Values given after a list index overwrite from that index onward and extend the list: Data
    // [4,5,6] with 7 8 9 at index 1 gives [4,7,8,9].
    Result many = run("set " + quote(file) + " 'Data Files/0/Data/1' 7 8 9");
    ASSERT_EQ(many.code, 0) << many.err;
    EXPECT_NE(many.out.find("\"Data\": [ 4, 7, 8, 9 ]"), std::string::npos) << many.out;

    // An option parameter takes its value by name.
    Result option = run("set " + quote(file) + " 'Groups/0/Quality' Eco");
    EXPECT_NE(option.out.find("\"Quality\": \"Eco\""), std::string::npos);

    // An index equal to the list's length appends; the value is module description text,
    // double-quoted for the shell so its single quotes survive.
    Result module = run("set " + quote(file) + " 'Groups/1' \"{ 'Module':'Group', 'Name':'Snare' }\"");
    ASSERT_EQ(module.code, 0) << module.err;
    EXPECT_NE(module.out.find("\"Name\": \"Snare\""), std::string::npos);

    // The shell quotes make Big Kick a single value containing a space.
    Result text = run("set " + quote(file) + " 'Groups/0/Name' 'Big Kick'");
    EXPECT_NE(text.out.find("\"Name\": \"Big Kick\""), std::string::npos);
}

// A null err marks a case that must succeed; every other case must exit 1, print nothing on
// standard output and give exactly the expected error text.
TEST_F(QeTool, SetFailures)
{
    std::string file = write("kit.txt", kKit);
    struct Case
    {
        const char* args;
        const char* err;
    } cases[] = {
        {"'Groups/0/Name' 'x' extra", nullptr},
        {"'Groups/0/Volume' loud", "Wrong data type\nGroups/0/Volume\n"},
        {"'Groups/0/Nope' 1", "Path not found\nGroups/0/Nope\n"},
        {"'Groups/4' \"{ 'Module':'Group' }\"", "Invalid index in path\nGroups/4\n"},
        {"'Groups/0' \"{ 'Module':'Zone' }\"", "Wrong data type\nGroups/0\n"},
    };
    for (const Case& c : cases)
    {
        Result r = run("set " + quote(file) + " " + c.args);
        if (c.err == nullptr)
        {
            EXPECT_EQ(r.code, 0) << c.args << r.err; // two strings for a scalar: the first is written
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    // A module value that fails to parse reports the parser's messages and then the set failure
    // together with its path.
    Result broken = run("set " + quote(file) + " 'Groups/0' \"{ 'Module':'Group', 'Active': true }\"");
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.err.find("expected a parameter value\n missing }\n"), std::string::npos);
    EXPECT_NE(broken.err.find("Deserialize failed\nGroups/0\n"), std::string::npos);
}

// check compiles a script and runs its on init callback. message and print lines go to standard
// output, then a final status line. --defines takes a comma-separated list of names that switch on
// USE_CODE_IF blocks.
TEST_F(QeTool, CheckCompilesRunsInitAndPrintsMessages)
{
    std::string script = write("kit.ksp", "on init\n  message(\"hello\")\n  USE_CODE_IF(SOFT)\n  message(\"soft\")\n"
                                          "  END_USE_CODE\n  print(\"n=\" & 4)\nend on\n");
    Result plain = run("check " + quote(script));
    EXPECT_EQ(plain.code, 0) << plain.err;
    // The & operator joins "n=" and 4 into n=4; the status line repeats the last text printed.
    EXPECT_EQ(plain.out, "hello\nn=4\nstatus: n=4\n");
    Result defined = run("check " + quote(script) + " --defines 'LOUD, SOFT'");
    EXPECT_EQ(defined.code, 0);
    EXPECT_EQ(defined.out, "hello\nsoft\nn=4\nstatus: n=4\n");
    // The engine's messages are also written to standard error, tagged with their script line.
    EXPECT_NE(defined.err.find("line 2: hello\n"), std::string::npos) << "engine messages go to standard error";

    // A bare $x statement is a compile error: exit 1, the status line names the line, and standard
    // error carries the load failure.
    std::string broken = write("broken.ksp", "on init\n  declare $x\n  $x\nend on\n");
    Result failed = run("check " + quote(broken));
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "status: Expected = at line 3\n");
    EXPECT_NE(failed.err.find("Script failed to load!\n"), std::string::npos);

    // The initializer list stops on init at run time, after message("a") has already run; the exit
    // code is still 0 because compiling succeeded.
    std::string stops = write("stops.ksp", "on init\n  message(\"a\")\n  declare $a := (1, 2)\nend on\n");
    Result runtime = run("check " + quote(stops));
    EXPECT_EQ(runtime.code, 0) << "it compiled; on init stopped at run time";
    EXPECT_EQ(runtime.out, "a\nstatus: Too many intializers\n");
    // A missing script argument, or --defines with no value after it, is a usage error with exit
    // code 2.
    EXPECT_EQ(run("check").code, 2);
    EXPECT_EQ(run("check " + quote(script) + " --defines").code, 2);
}

// play feeds an events file through the instrument and prints each event that reaches it as a
// sample position, a kind, its values and a channel. The first line, cc 123 at position 0 on
// channel 1, appears before any input event.
TEST_F(QeTool, PlayTracesWhatReachesTheInstrument)
{
    // No zones: the notes start no voices, so a script's note lives until its duration ends it.
    std::string kit = write("kit.txt", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[]}],"
                                       " 'Voice Groups':[{'Module':'VoiceGroup'}],"
                                       " 'Scripts':[{'Module':'Script','Script':\"on note\\n  message(\\\"n \\\" & $EVENT_NOTE)\\n"
                                       "  wait_ticks(480)\\n  play_note($EVENT_NOTE + 7, 80, 0, 1000)\\nend on\"}] }");
    // Each line is position, kind and values, with an optional trailing channel that defaults to
    // 1; text after # is ignored, including at the end of a line.
    std::string events = write("events.txt", "# two notes, a controller and a bend\n100 on 60 100\n300 off 60\n"
                                             "400 cc 7 64 2\n500 pb -8192\n600 on 62 90 16  # channel 16\n");
    Result r = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 1");
    ASSERT_EQ(r.code, 0) << r.err;
    // Worked numbers: the script waits 480 ticks, then plays key+7. For key 62 at 600 the note
    // lands at 12600, 12000 samples later, which is an eighth at 120 bpm and 48 kHz. Its 1000 us
    // duration is 48 samples, so it is released at 12648. A pitch bend shows as cc 128.
    const std::string expected = "0 cc 123 0 1\n"
                                 "100 msg n 60\n"
                                 "100 note 60 100 1\n"
                                 "300 release 60 1\n"
                                 "400 cc 7 64 2\n"
                                 "500 cc 128 -8192 1\n"
                                 "600 msg n 62\n"
                                 "600 note 62 90 16\n"
                                 "12600 note 69 80 16\n"
                                 "12648 release 69 16\n";
    EXPECT_EQ(r.out, expected) << "note 60 was released while its callback waited, so it never played its note";
    EXPECT_NE(r.err.find("line 2: n 60"), std::string::npos) << "engine messages go to standard error";

    // Changing the block sizes does not move input events, 100 and 300 stay put, while the tempo
    // and rate change where the script's waited note falls: 600+22050 = 22650, then 22650+44 =
    // 22694.
    Result slow = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 1 --tempo 60 --rate 44100 --block 32"
                      " --host-block 100");
    ASSERT_EQ(slow.code, 0) << slow.err;
    EXPECT_NE(slow.out.find("100 note 60 100 1\n300 release 60 1\n"), std::string::npos);
    EXPECT_NE(slow.out.find("22650 note 69 80 16\n22694 release 69 16\n"), std::string::npos)
        << "an eighth at 60 bpm is 22050 samples at 44.1 kHz; 1000 us is 44 samples";
}

// Each malformed events file must exit 1 with a message naming the problem: too few values,
// positions going backwards, a non-numeric position, an unknown kind, key 200 outside 0..127, bend
// 9000 above 8191, and a tempo that is not positive.
TEST_F(QeTool, PlayRejectsBadInput)
{
    std::string kit = write("kit.txt", "{ 'Module':'Instrument' }");
    struct Case
    {
        const char* events;
        int code;
        const char* err;
    } cases[] = {
        {"10 on 60\n", 1, "wrong number of values for 'on'"},
        {"20 on 60 100\n10 off 60\n", 1, "sample positions must not go back"},
        {"x on 60 100\n", 1, "expected a sample position"},
        {"10 strum 60\n", 1, "unknown event 'strum'"},
        {"10 on 200 100\n", 1, "a note needs a key and a velocity 0..127"},
        {"10 pb 9000\n", 1, "pitch bend runs -8192..8191"},
        {"10 tempo -4\n", 1, "a tempo runs above 0"},
    };
    for (const Case& c : cases)
    {
        // Every case rewrites the same bad.txt before its run.
        std::string events = write("bad.txt", c.events);
        Result r = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 0.01");
        EXPECT_EQ(r.code, c.code) << c.events;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.events << ": " << r.err;
    }
    std::string notAnInstrument = write("zone.txt", "{ 'Module':'Zone' }");
    std::string events = write("ok.txt", "0 on 60 100\n");
    // A root that is not an instrument is a runtime failure, exit 1, while leaving out --events is
    // a usage error, exit 2.
    EXPECT_EQ(run("play " + quote(notAnInstrument) + " --events " + quote(events)).code, 1);
    EXPECT_EQ(run("play " + quote(kit)).code, 2) << "the events file is required";
    // A --block value of 48 is refused with exit 1, not treated as a usage error.
    EXPECT_EQ(run("play " + quote(kit) + " --events " + quote(events) + " --block 48").code, 1);
}

// The fixture's player script plays the fixture's beat from a MidiFile when triggered by the note
// at 100. Every 0x99 event in the beat must come out as a note at the sample position computed by
// expectedStarts, checked at three tempo and rate pairs. No other lines may appear.
TEST_F(QeTool, PlayPhraseNotesLandOnTheirSamples)
{
    using namespace PhraseFixture;
    std::string kit = write("phrase.txt", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone'}]}],"
                                          " 'Voice Groups':[{'Module':'VoiceGroup'}], 'MIDI Files':[" +
                                              fileText("beat", dataText(4, 4, 2, kBeat)) +
                                              "], 'Scripts':[{'Module':'Script','Script':\"" + kPlayer + "\"}] }");
    std::string events = write("events.txt", "100 on 60 100\n");
    struct Case
    {
        int bpm;
        int rate;
    } cases[] = {{90, 48000}, {120, 48000}, {173, 44100}};
    for (const Case& c : cases)
    {
        Result r = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 4 --tempo " +
                       std::to_string(c.bpm) + " --rate " + std::to_string(c.rate));
        ASSERT_EQ(r.code, 0) << r.err;
        std::string expected = "0 cc 123 0 1\n";
        std::vector<long long> starts = expectedStarts(100, c.bpm, static_cast<float>(c.rate));
        // k moves through starts in step with the matching beat events, so starts needs one entry
        // per such event.
        size_t k = 0;
        for (const Ev& e : kBeat)
            if (e.status == 0x99)
                expected += std::to_string(starts[k++]) + " note " + std::to_string(e.data1) + " " +
                            std::to_string(e.data2) + " 1\n";
        EXPECT_EQ(r.out, expected) << c.bpm << " bpm at " << c.rate << " Hz";
    }
}

// Script UI controls are set by param events using the control's name in lower case. Each change
// runs that control's ui_control callback, whose message appears at the event's position.
TEST_F(QeTool, PlayParamSetsScriptControlsByKey)
{
    std::string kit = write("kit.txt", "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script','Script':\""
                                       "on init\\ndeclare ui_switch $Mute\\ndeclare ui_knob $Tone (0, 1000, 10)\\n"
                                       "declare ui_menu $Feel\\nadd_menu_item($Feel, \\\"Straight\\\", 0)\\n"
                                       "add_menu_item($Feel, \\\"Swing\\\", 1)\\nadd_menu_item($Feel, \\\"Shuffle\\\", 2)\\n"
                                       "end on\\n"
                                       "on ui_control($Mute)\\nmessage(\\\"mute \\\" & $Mute)\\nend on\\n"
                                       "on ui_control($Tone)\\nmessage(\\\"tone \\\" & $Tone)\\nend on\\n"
                                       "on ui_control($Feel)\\nmessage(\\\"feel \\\" & $Feel)\\nend on\"}] }");
    std::string events = write("events.txt", "100 param mute 1\n200 param tone 0.5\n300 param feel 1\n400 param feel 0.5\n");
    Result r = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 0.1");
    ASSERT_EQ(r.code, 0) << r.err;
    // The value 0..1 is scaled to the control's range: tone 0.5 on 0..1000 gives 500; on the
    // three-item menu, 1 selects index 2 and 0.5 selects index 1.
    EXPECT_EQ(r.out, "0 cc 123 0 1\n100 msg mute 1\n200 msg tone 500\n300 msg feel 2\n400 msg feel 1\n");

    std::string unknown = write("unknown.txt", "10 param volume 1\n");
    Result missing = run("play " + quote(kit) + " --events " + quote(unknown) + " --seconds 0.1");
    EXPECT_EQ(missing.code, 1);
    // The error gives the events file name and line number before the message.
    EXPECT_NE(missing.err.find("unknown.txt:1: no engine parameter 'volume'"), std::string::npos) << missing.err;
    std::string outside = write("outside.txt", "10 param mute 2\n");
    Result range = run("play " + quote(kit) + " --events " + quote(outside) + " --seconds 0.1");
    EXPECT_EQ(range.code, 1);
    EXPECT_NE(range.err.find("a parameter value runs 0..1"), std::string::npos) << range.err;
}

namespace
{
// A format 1 file at 480 ticks per quarter note: a tempo track with 3/4, a drum track that uses running
// status and note-ons of velocity 0 as note-offs, and a bass track on channel 2.
std::string grooveFile()
{
    using namespace SmfBytes;
    // Tempo track: time signature 3/4, with the denominator written as a power of two as in a
    // standard MIDI file, then a set-tempo meta event.
    std::string tempo = vlq(0) + timeSignature(3, 2) + vlq(0) + meta(0x51, bytes({0x07, 0xA1, 0x20}));
    // Drum track, 120 ticks between events: 36 on at 0, then 42 on at 120 under running status (no
    // status byte), then both ended at 240 by velocity-0 note-ons, the second again under running
    // status.
    std::string drums = vlq(0) + bytes({0x99, 36, 100}) + vlq(120) + bytes({42, 70}) + vlq(120) + bytes({36, 0}) +
                        vlq(0) + bytes({42, 0});
    // Bass track: key 40 on at tick 60 and off at 480 with release velocity 20.
    std::string bass = vlq(60) + bytes({0x91, 40, 90}) + vlq(420) + bytes({0x81, 40, 20});
    // Format 1 header, three tracks, 480 ticks per quarter note.
    return header(1, 3, 480) + track(tempo) + track(drums) + track(bass);
}
} // namespace

// render writes a 44-byte WAV header followed by interleaved stereo 32-bit floats: 0.5 s at 44100
// Hz is 22050 frames × 8 bytes. Byte 20 is the format code and byte 22 the channel count.
TEST_F(QeTool, RenderWritesAFloatWav)
{
    std::string kit = write("kit.txt", "{ 'Module':'Instrument' }");
    std::string events = write("events.txt", "100 on 36 100\n");
    std::string wav = (dir / "out.wav").string();
    Result r = run("render " + quote(kit) + " -o " + quote(wav) + " --events " + quote(events) + " --seconds 0.5 --rate 44100");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bytes = read(wav);
    ASSERT_EQ(bytes.size(), 44u + 22050u * 8u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes[20], 3) << "IEEE float";
    EXPECT_EQ(bytes[22], 2) << "stereo";
    EXPECT_EQ(bytes.substr(36, 4), "data");

    std::string midi = write("groove.mid", grooveFile());
    Result fromMidi = run("render " + quote(kit) + " -o " + quote(wav) + " --midi " + quote(midi));
    ASSERT_EQ(fromMidi.code, 0) << fromMidi.err;
    // Rendering from a MIDI file needs no --seconds; the output must run past 48000 frames.
    EXPECT_GT(read(wav).size(), 44u + 48000u * 8u) << "the last event plus a second";

    // A missing -o or a missing event source is a usage error (2); a file that is not MIDI fails
    // at run time (1).
    EXPECT_EQ(run("render " + quote(kit) + " --events " + quote(events)).code, 2) << "-o is required";
    EXPECT_EQ(run("render " + quote(kit) + " -o " + quote(wav)).code, 2) << "events or a MIDI file are required";
    EXPECT_EQ(run("render " + quote(kit) + " -o " + quote(wav) + " --midi " + quote(kit)).code, 1) << "not a MIDI file";
}

TEST_F(QeTool, RenderAndTraceVoicesOfARealSample)
{
    using namespace SampleFileBytes;
    // A mono 48 kHz sample of 1,000 frames holding 0.5 (16384) throughout.
    Writer frames = little();
    for (int f = 0; f < 1000; ++f)
        frames.u16(16384);
    Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", frames.bytes)});
    std::string sample = write("tone.wav", std::string(bytes.begin(), bytes.end()));
    // The zone's Sample is the '<' prefix followed by the file's full path.
    std::string kit = write("kit.txt", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Quality':'Hermite',"
                                       "'Zones':[{'Module':'Zone','Sample':'<" + sample + "'}]}],"
                                       " 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    std::string events = write("events.txt", "100 on 60 127\n");

    // --trace adds a voice line after the note that started it; without it no voice lines are
    // printed.
    Result trace = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 0.1 --trace");
    ASSERT_EQ(trace.code, 0) << trace.err;
    EXPECT_NE(trace.out.find("100 note 60 127 1\n100 voice 0 0 60 127\n"), std::string::npos) << trace.out;
    Result plain = run("play " + quote(kit) + " --events " + quote(events) + " --seconds 0.1");
    EXPECT_EQ(plain.out.find(" voice "), std::string::npos) << "voices only with --trace";

    std::string wavOut = (dir / "out.wav").string();
    Result r = run("render " + quote(kit) + " -o " + quote(wavOut) + " --events " + quote(events) + " --seconds 0.1");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string rendered = read(wavOut);
    // 0.1 s gives 4800 frames, so without --rate this render ran at 48 kHz.
    ASSERT_EQ(rendered.size(), 44u + 4800u * 8u);
    // Frame f, channel c starts at byte 44 + (2f + c) × 4 of the interleaved float data.
    auto sampleAt = [&](int frame, int channel) {
        float v = 0;
        std::memcpy(&v, rendered.data() + 44 + (frame * 2 + channel) * 4, 4);
        return v;
    };
    EXPECT_EQ(sampleAt(99, 0), 0.0f) << "silence before the note";
    EXPECT_FLOAT_EQ(sampleAt(600, 0), 0.25f) << "0.5 at half gain per side";
    EXPECT_FLOAT_EQ(sampleAt(600, 1), 0.25f);
    // The note starts at 100 and the sample holds 1000 frames, so frame 1200 falls after it has
    // ended.
    EXPECT_EQ(sampleAt(1200, 0), 0.0f) << "the sample has ended";
}

// midi2data prints a MidiFile module in description text, named after the file's stem, which is
// read back here with deserialize.
TEST_F(QeTool, Midi2DataWritesAMidiFileModule)
{
    std::string file = write("groove.mid", grooveFile());
    Result r = run("midi2data " + quote(file));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    CapturedText quiet;
    std::unique_ptr<Module> module(deserialize(r.out.c_str(), nullptr));
    auto* midi = dynamic_cast<MidiFile*>(module.get());
    ASSERT_NE(midi, nullptr) << r.out;
    EXPECT_STREQ(midi->getString(MidiFile::kName), "groove") << "the file name without folder and extension";
    // Two header values plus two per event, for six events: 2 + 2 × 6 = 14.
    ASSERT_EQ(midi->getCount(MidiFile::kData), 2 + 2 * 6);
    // One value packs 4 in the low byte, 3 in the next and the track count 3 in the top byte.
    EXPECT_EQ(midi->getInt(MidiFile::kData, 1), 4 | 3 << 8 | 3 << 24) << "3/4, three tracks";

    // prepare must run before the track, bar and event queries; 2880 ticks per bar is three
    // quarters at 960.
    midi->prepare();
    EXPECT_EQ(midi->getNumTracks(), 3);
    EXPECT_EQ(midi->getTicksPerBar(), 2880);
    std::vector<std::string> events;
    uint8_t record[MidiFile::kRecordBytes];
    // Track -1 returns the events of all tracks merged; getEvent fills the record and returns the
    // event's position.
    for (int i = 0; i < midi->getNumEvents(-1); ++i)
    {
        int position = midi->getEvent(record, -1, i);
        events.push_back(std::to_string(position) + " " + std::to_string(record[MidiFile::kRecordStatus]) + " " +
                         std::to_string(record[MidiFile::kRecordData1]) + " " +
                         std::to_string(record[MidiFile::kRecordData2]) + " t" +
                         std::to_string(record[MidiFile::kRecordTrack]));
    }
    // Positions are doubled from 480 to 960 per quarter (drum 42 at 120 becomes 240). Velocity-0
    // note-ons come out as note-offs, 137, with velocity 64. The tempo track is t0, so drums are
    // t1 and bass t2.
    EXPECT_EQ(events, (std::vector<std::string>{"0 153 36 100 t1", "120 145 40 90 t2", "240 153 42 70 t1",
                                                "480 137 36 64 t1", "480 137 42 64 t1", "960 129 40 20 t2"}))
        << "positions at 960 per quarter, velocity 0 as note-off 64, every track in order";

    // --name replaces the name taken from the file's stem.
    Result named = run("midi2data " + quote(file) + " --name 'Funk 1'");
    ASSERT_EQ(named.code, 0) << named.err;
    std::unique_ptr<Module> renamed(deserialize(named.out.c_str(), nullptr));
    ASSERT_NE(renamed, nullptr);
    EXPECT_STREQ(renamed->getString(MidiFile::kName), "Funk 1");
}

// Each corrupt file exits 1 with nothing on standard output, and the message starts with qe:, then
// the path, then the reason, naming the byte or chunk where reading stopped.
TEST_F(QeTool, Midi2DataRefusesBadFiles)
{
    using namespace SmfBytes;
    const std::string good = grooveFile();
    struct Case
    {
        const char* label;
        std::string bytes;
        std::string err;
    } cases[] = {
        {"truncated header", good.substr(0, 10), "header chunk is truncated: the file ends at byte 10"},
        {"truncated track", good.substr(0, good.size() - 5), "chunk 'MTrk' of 13 bytes runs past the end of the file"},
        {"wrong chunk id", "MThx" + good.substr(4), "not a MIDI file: it starts with 'MThx' instead of 'MThd'"},
        {"SMPTE division", header(0, 1, 0xE250) + track(""),
         "SMPTE time division is not supported, only ticks per quarter note at byte 12"},
    };
    for (const Case& c : cases)
    {
        std::string file = write("bad.mid", c.bytes);
        Result r = run("midi2data " + quote(file));
        EXPECT_EQ(r.code, 1) << c.label;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_NE(r.err.find("qe: " + file + ": " + c.err), std::string::npos) << c.label << ": " << r.err;
    }
    // A missing file fails at run time (1); no file argument, or --name with no value, is a usage
    // error (2).
    EXPECT_EQ(run("midi2data " + quote((dir / "none.mid").string())).code, 1);
    EXPECT_EQ(run("midi2data").code, 2);
    EXPECT_EQ(run("midi2data a.mid --name").code, 2);
}

// pack gathers a kit folder, including instruments in subfolders, the samples and phrases they
// name, and content.json, into one content file. info lists the content file, and play --content
// loads from it.
TEST_F(QeTool, PackBuildsAContentFileThatInfoListsAndPlayLoads)
{
    using namespace SampleFileBytes;
    fs::create_directories(dir / "kit/instruments/more");
    fs::create_directories(dir / "kit/sounds");
    fs::create_directories(dir / "kit/phrases");
    Writer w = little();
    for (int k = 0; k < 1000; ++k)
        w.u16(static_cast<uint16_t>(k * 16));
    Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", w.bytes)});
    write("kit/sounds/Kick.wav", std::string(bytes.begin(), bytes.end()));
    write("kit/phrases/groove.mid", grooveFile());
    write("kit/instruments/b-drums.txt",
          "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone','Sample':'sounds/Kick.wav'}]}],"
          " 'MIDI Files':[{'Module':'MidiFile','Name':'phrases/groove.mid'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    write("kit/instruments/more/a-empty.txt", "{ 'Module':'Instrument' }");
    write("kit/content.json", R"({"instruments": ["b-drums"], "version": "1.2.3",
                                   "uuid": "0123abcd-0000-4000-8000-00000000cafe"})");

    // The summary counts both instruments and the single sample; no .tmp file may remain beside
    // the output once it is finished.
    Result packed = run("pack " + quote((dir / "kit").string()) + " -o " + quote((dir / "kit.blob").string()) +
                        " --codec --overview 64");
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_NE(packed.out.find("packed 2 instrument(s) and 1 sample(s)"), std::string::npos) << packed.out;
    EXPECT_FALSE(fs::exists(dir / "kit.blob.tmp"));

    Result info = run("info " + quote((dir / "kit.blob").string()));
    ASSERT_EQ(info.code, 0) << info.err;
    // info shows the version, the uuid, each sample's name, its encoding and its frame count of
    // 1000.
    for (const char* expected : {"1.2.3", "0123abcd-0000-4000-8000-00000000cafe", "sounds/Kick.wav", "lossless", "1000"})
        EXPECT_NE(info.out.find(expected), std::string::npos) << expected << " in\n" << info.out;
    // a-empty sorts before b-drums by name, yet comes after it because content.json lists b-drums;
    // unlisted instruments follow by name.
    EXPECT_LT(info.out.find("b-drums"), info.out.find("a-empty")) << "content.json's order first, then by name";

    // The packed MidiFile holds the phrase under the file's stem; the zone plays the content sample.
    std::string events = write("events.txt", "0 on 60 100\n");
    Result play = run("play --content " + quote((dir / "kit.blob").string()) + " --events " + quote(events) +
                      " --seconds 0.1 --trace");
    ASSERT_EQ(play.code, 0) << play.err;
    EXPECT_NE(play.out.find("voice"), std::string::npos) << play.out;
    // Asking for an instrument that is not in the content file fails with exit 1.
    EXPECT_EQ(run("play --content " + quote((dir / "kit.blob").string()) + " --instrument nothing --events " +
                  quote(events)).code, 1);
}

// A kit heard before it is packed: qe render of its description finds the plain sample names where
// qe pack will (beside instruments/), renders what it finds, lists each name found nowhere once on
// standard error and says so in its exit status.
TEST_F(QeTool, RenderBeforePackingFindsTheKitsSamples)
{
    using namespace SampleFileBytes;
    fs::create_directories(dir / "kit/instruments");
    fs::create_directories(dir / "kit/sounds");
    Writer w = little();
    for (int k = 0; k < 1000; ++k)
        w.u16(16384);
    Bytes bytes = wav({fmt(1, 1, 48000, 16), riffChunk("data", w.bytes)});
    write("kit/sounds/Kick.wav", std::string(bytes.begin(), bytes.end()));
    // Two zones name the same missing Snare sample, yet it must be reported only once.
    const std::string zones = "{'Module':'Zone','Sample':'sounds/Kick.wav','Low Key':60,'High Key':60},"
                              "{'Module':'Zone','Sample':'sounds/Snare.wav','Low Key':62,'High Key':62},"
                              "{'Module':'Zone','Sample':'sounds/Snare.wav','Low Key':63,'High Key':63}";
    const std::string kit = write("kit/instruments/drums.txt", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group',"
                                                                "'Quality':'Hermite','Zones':[" + zones + "]}],"
                                                                " 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    const std::string events = write("events.txt", "100 on 60 127\n");
    const std::string wavOut = (dir / "out.wav").string();

    Result r = run("render " + quote(kit) + " -o " + quote(wavOut) + " --events " + quote(events) + " --seconds 0.1");
    // The render still writes its file from the samples it found; only the exit code and standard
    // error report the gap.
    EXPECT_EQ(r.code, 1) << "not every sample was found";
    EXPECT_EQ(r.err, "sample not found: sounds/Snare.wav\n");
    const std::string rendered = read(wavOut);
    ASSERT_EQ(rendered.size(), 44u + 4800u * 8u);
    float v = 0;
    // Frame 600, left channel: 44 + 600 × 2 × 4 bytes into the file.
    std::memcpy(&v, rendered.data() + 44 + 600 * 2 * 4, 4);
    EXPECT_FLOAT_EQ(v, 0.25f) << "the kick found beside instruments/ sounds";

    // A description outside an instruments/ folder finds its samples beside itself.
    const std::string loose = write("kit/sounds/../loose.txt", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group',"
                                                                "'Zones':[{'Module':'Zone','Sample':'sounds/Kick.wav'}]}],"
                                                                " 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    Result beside = run("render " + quote(loose) + " -o " + quote(wavOut) + " --events " + quote(events) + " --seconds 0.1");
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
}

TEST_F(QeTool, PackAndInfoRefuseBadInput)
{
    fs::create_directories(dir / "kit/instruments");
    write("kit/instruments/a.txt", "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone','Sample':'gone.wav'}]}] }");
    // A sample that cannot be found fails the pack, and no output file is left behind.
    Result missing = run("pack " + quote((dir / "kit").string()) + " -o " + quote((dir / "out.blob").string()));
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("gone.wav"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir / "out.blob")) << "nothing is written when a sample is missing";

    write("kit/instruments/a.txt", "{ 'Module':'Instrument' }");
    // A malformed uuid or the version 1.0.9 in content.json each make pack exit 1; leaving out -o
    // is a usage error, exit 2.
    write("kit/content.json", R"({"uuid": "not-a-uuid"})");
    EXPECT_EQ(run("pack " + quote((dir / "kit").string()) + " -o " + quote((dir / "out.blob").string())).code, 1);
    write("kit/content.json", R"({"version": "1.0.9"})");
    EXPECT_EQ(run("pack " + quote((dir / "kit").string()) + " -o " + quote((dir / "out.blob").string())).code, 1);
    EXPECT_EQ(run("pack " + quote((dir / "kit").string())).code, 2);

    std::string notContent = write("x.blob", "this is not a content file");
    // info refuses bytes that are not a content file, and a missing file, with exit 1.
    Result info = run("info " + quote(notContent));
    EXPECT_EQ(info.code, 1);
    EXPECT_NE(info.err.find("not a valid content file"), std::string::npos) << info.err;
    EXPECT_EQ(run("info " + quote((dir / "none.blob").string())).code, 1);
}

TEST_F(QeTool, UsageErrors)
{
    // No command, an unknown command, and get without a path are all usage errors, exit 2.
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run("frobnicate x").code, 2);
    EXPECT_EQ(run("get onlyfile").code, 2);
}

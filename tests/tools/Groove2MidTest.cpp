// groove2mid run as a real process on small groove files in a temporary folder: the MIDI files it
// writes, read back by the engine's Standard MIDI File reader, and its messages for broken files.

#include "scripting/StandardMidiFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>


namespace
{
namespace fs = std::filesystem;

// Each test gets its own folder in the temporary directory, named by process id and test name so
// that tests and concurrent runs never share files; TearDown removes it with everything the tool
// wrote.
class Groove2Mid : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("groove2mid-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs groove2mid on `text`; returns the exit code and fills `err` with standard error.
    int convert(const std::string& text, std::string& err, const std::string& options = "--allow-partial")
    {
        // Every call overwrites style.groove and writes into the same out folder, so a test can
        // convert several texts in a row; standard output is thrown away and standard error goes
        // to err.txt, which is read back even when the tool fails.
        std::ofstream(dir / "style.groove") << text;
        const fs::path errFile = dir / "err.txt";
        const std::string command = std::string(GROOVE2MID_PATH) + " '" + (dir / "style.groove").string() + "' -o '" +
                                    (dir / "out").string() + "' " + options + " >/dev/null 2>'" + errFile.string() + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errFile);
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A process that did not exit normally, for example one killed by a signal, yields -1,
        // which no test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A file that fails to parse is a non-fatal failure naming the file and the reader's error,
    // and the default Contents is returned, so later checks fail on its values rather than crash.
    StandardMidiFile::Contents read(const std::string& name)
    {
        std::ifstream in(dir / "out" / name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        StandardMidiFile::Contents contents;
        std::string error;
        EXPECT_TRUE(StandardMidiFile::read(bytes.data(), bytes.size(), contents, error)) << name << ": " << error;
        return contents;
    }

    fs::path dir;
};

// Output files take their names from the id and the phrase key: key 61 gives test-01.mid, as the
// first test expects.
const char* const kHeader = "style \"Test\"\nid test\n";
} // namespace

TEST_F(Groove2Mid, WritesOnePhrasePerKeyWithMeterSwingVelocitiesAndEndMarker)
{
    const std::string text = std::string(kHeader) +
                             "phrase 61 \"Waltz\"   # a comment\n"
                             "  meter 3/4\n  bars 2\n  steps 4\n  swing 66\n"
                             "  kick  X... .... .... | x... .... ....\n"
                             "  hat   .o.. .... g... | .... .... ..9.\n"
                             "end\n";
    std::string err;
    ASSERT_EQ(convert(text, err), 0) << err;
    // Worked example: in 3/4 at 960 ticks per quarter a bar is 2880 ticks and its 12 steps are 240
    // ticks each. The hat at step 1 swings to 316, the hat at step 8 lands on 1920, the second
    // bar's kick on 2880, and step 10 of that bar on 2880 + 2400 = 5280.
    const StandardMidiFile::Contents c = read("test-01.mid");
    EXPECT_EQ(c.numerator, 3);
    EXPECT_EQ(c.denominator, 4);
    EXPECT_EQ(c.tracks, 2);
    struct Expected
    {
        int position, status, key, velocity;
    };
    // Ticks at 960 per quarter; the second sixteenth of a pair moves from 240 to 480 * 0.66.
    const std::vector<Expected> notes = {{0, 0x99, 36, 118},    {316, 0x99, 42, 52},  {1920, 0x99, 42, 34},
                                         {2880, 0x99, 36, 92},  {5280, 0x99, 42, 126}};
    std::vector<Expected> got;
    int end = -1;
    for (const auto& e : c.events)
    {
        // Notes are the note-ons on channel 10 (0x99). The end marker is controller 119 on that
        // channel (0xB9).
        if (e.status == 0x99)
            got.push_back({e.position, e.status, e.data1, e.data2});
        if (e.status == 0xB9 && e.data1 == 119)
            end = e.position;
    }
    // Asserted, not expected, so that the loop below never indexes past got.
    ASSERT_EQ(got.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ(got[i].position, notes[i].position) << i;
        EXPECT_EQ(got[i].key, notes[i].key) << i;
        EXPECT_EQ(got[i].velocity, notes[i].velocity) << i;
    }
    EXPECT_EQ(end, 2 * 2880) << "the end marker sits at the phrase length";
    EXPECT_EQ(c.events.back().status, 0xB9) << "and comes last";
    // Only key 61 has a phrase, so no file is written for key 60.
    EXPECT_FALSE(fs::exists(dir / "out" / "test-00.mid"));
}

TEST_F(Groove2Mid, RefusesBrokenFilesNamingTheLine)
{
    const std::string phrase = "phrase 60 \"A\"\n meter 4/4\n bars 1\n steps 4\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"short grid", phrase + " kick x...x...x...x..\nend\n", ":7: 15 steps where 1 bar(s) of 16 steps need 16"},
        {"unknown sound", phrase + " bongo x...x...x...x...\nend\n", ":7: 'bongo' is no drum sound"},
        {"unknown step", phrase + " kick x...x...x...x..z\nend\n", ":7: step 'z'"},
        {"second grid", phrase + " kick x...............\n bass-drum-1 ....x...........\nend\n", "second grid line"},
        {"key", "style \"Test\"\nid test\nphrase 84 \"A\"\n", ":3: a phrase key runs from 60 to 83"},
        {"meter", "style \"Test\"\nid test\nphrase 60 \"A\"\n meter 4/3\n", ":4: a meter reads N/D"},
        {"swing", phrase + " swing 90\n", ":7: swing runs from 50 (straight) to 75"},
        {"steps", "style \"Test\"\nid test\nphrase 60 \"A\"\n meter 5/8\n steps 1\n kick x....\nend\n",
         "is not a whole number of steps"},
        {"no end", phrase + " kick x...x...x...x...\n", "has no 'end'"},
        {"empty", phrase + "end\n", "plays nothing"},
        {"twice", phrase + " kick x...x...x...x...\nend\n" + phrase + " kick x...x...x...x...\nend\n", "already has a phrase"},
        {"no style", "id test\n", "names no style"},
    };
    for (const Case& c : cases)
    {
        std::string err;
        // Texts that already start with a style or id line are passed unchanged. That keeps "no
        // style" without its style line; every other case gets kHeader in front.
        const std::string text = (c.text.rfind("style", 0) == 0 || c.text.rfind("id", 0) == 0) ? c.text : kHeader + c.text;
        EXPECT_EQ(convert(text, err), 1) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }

    std::string err;
    // Empty options drop --allow-partial, so a style filling only key 60 is refused at the first
    // empty key, 61.
    EXPECT_EQ(convert(std::string(kHeader) + phrase + " kick x...x...x...x...\nend\n", err, ""), 1);
    EXPECT_NE(err.find("key 61 has no phrase (a style fills keys 60 to 83)"), std::string::npos) << err;
}

// rhfunx-render as a process: the demo song through the plug-in processor, and phrase notes on the same
// samples as the engine alone plays them (qe play), whatever the host block size.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>


namespace
{
juce::File testFolder()
{
    // One folder per test: ctest runs the tests of this file as processes side by side.
    const juce::String test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("rhfunx-render-test-" + juce::String(static_cast<int>(getpid())) + "-" + test);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Runs a command; returns its exit code and standard output.
int run(const juce::String& command, juce::String& out)
{
    juce::ChildProcess process;
    juce::StringArray args;
    args.addTokens(command, " ", "\"");
    args.removeEmptyStrings();
    for (auto& a : args)
        a = a.unquoted();
    if (!process.start(args, juce::ChildProcess::wantStdOut))
        return -1;
    out = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    return static_cast<int>(process.getExitCode());
}

std::string vlq(uint32_t n)
{
    std::string out(1, static_cast<char>(n & 0x7F));
    while ((n >>= 7) != 0)
        out.insert(out.begin(), static_cast<char>((n & 0x7F) | 0x80));
    return out;
}

// A one-track file at 960 ticks per quarter: tempo, signature, "latch" on (controller 24), one phrase
// key pressed at keyTick, and the end at endTick.
std::string phraseSong(double bpm, int numerator, int denominator, uint32_t keyTick, uint32_t endTick)
{
    const uint32_t microseconds = static_cast<uint32_t>(std::lround(60000000.0 / bpm));
    std::string t;
    t += vlq(0) + std::string("\xFF\x51\x03", 3) + static_cast<char>(microseconds >> 16) + static_cast<char>(microseconds >> 8)
         + static_cast<char>(microseconds);
    t += vlq(0) + std::string("\xFF\x58\x04", 3) + static_cast<char>(numerator)
         + static_cast<char>(denominator == 8 ? 3 : 2) + std::string("\x18\x08", 2);
    t += vlq(0) + std::string("\xB0\x18\x7F", 3);
    t += vlq(keyTick) + std::string("\x90\x3C\x64", 3);
    t += vlq(120) + std::string("\x80\x3C\x40", 3);
    t += vlq(endTick - keyTick - 120) + std::string("\xFF\x2F\x00", 3);
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x03\xC0", 14) + "MTrk";
    const uint32_t n = static_cast<uint32_t>(t.size());
    file += static_cast<char>(n >> 24);
    file += static_cast<char>(n >> 16);
    file += static_cast<char>(n >> 8);
    file += static_cast<char>(n);
    return file + t;
}

// As phraseSong at 120 bpm in 4/4, with the tempo changing to changeBpm at changeTick.
std::string phraseSongWithTempoChange(uint32_t keyTick, uint32_t changeTick, double changeBpm, uint32_t endTick)
{
    std::string file = phraseSong(120, 4, 4, keyTick, endTick);
    // Insert the second tempo event into the track: rebuild it from the same events.
    const uint32_t microseconds = static_cast<uint32_t>(std::lround(60000000.0 / changeBpm));
    std::string t;
    t += vlq(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6); // 500000 us: 120 bpm
    t += vlq(0) + std::string("\xFF\x58\x04\x04\x02\x18\x08", 7);
    t += vlq(0) + std::string("\xB0\x18\x7F", 3);
    t += vlq(keyTick) + std::string("\x90\x3C\x64", 3);
    t += vlq(120) + std::string("\x80\x3C\x40", 3);
    t += vlq(changeTick - keyTick - 120) + std::string("\xFF\x51\x03", 3) + static_cast<char>(microseconds >> 16)
         + static_cast<char>(microseconds >> 8) + static_cast<char>(microseconds);
    t += vlq(endTick - changeTick) + std::string("\xFF\x2F\x00", 3);
    file = std::string("MThd\0\0\0\x06\0\0\0\x01\x03\xC0", 14) + "MTrk";
    const uint32_t n = static_cast<uint32_t>(t.size());
    file += static_cast<char>(n >> 24);
    file += static_cast<char>(n >> 16);
    file += static_cast<char>(n >> 8);
    file += static_cast<char>(n);
    return file + t;
}

// "<sample> note <key> <velocity>" lines (any further fields dropped).
std::vector<std::string> notes(const juce::String& out)
{
    std::vector<std::string> found;
    std::istringstream lines(out.toStdString());
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string sample, what, key, velocity;
        if (words >> sample >> what >> key >> velocity && what == "note")
            found.push_back(sample + " " + key + " " + velocity);
    }
    return found;
}
} // namespace

TEST(RenderTool, DemoSongRendersAGrooveBelowFullScale)
{
    const juce::File folder = testFolder();
    const juce::File wav = folder.getChildFile("demo.wav");
    juce::String out;
    ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" RHFUNX_BLOB_PATH "\" --midi \"" RHFUNX_DEMO_SONG
                      "\" -o \"" + wav.getFullPathName() + "\"",
                  out),
              0)
        << out;
    juce::MemoryBlock bytes;
    ASSERT_TRUE(wav.loadFileAsData(bytes));
    // 32-bit float stereo: the frames follow the 44-byte header of JUCE's writer or a longer one.
    const auto* data = static_cast<const char*>(bytes.getData());
    const juce::String text(juce::CharPointer_ASCII(data), 4);
    EXPECT_EQ(text, "RIFF");
    float peak = 0;
    size_t silentRun = 0, longestSilence = 0;
    // The frames are the "data" chunk's.
    size_t first = 12, dataBytes = 0;
    while (first + 8 <= bytes.getSize())
    {
        uint32_t size;
        std::memcpy(&size, data + first + 4, 4);
        if (std::memcmp(data + first, "data", 4) == 0)
        {
            dataBytes = std::min<size_t>(size, bytes.getSize() - first - 8);
            first += 8;
            break;
        }
        first += 8 + size + (size & 1);
    }
    ASSERT_GT(dataBytes, 0u);
    const size_t count = dataBytes / 4;
    for (size_t i = 0; i < count; ++i)
    {
        float v;
        std::memcpy(&v, data + first + 4 * i, 4);
        peak = std::max(peak, std::fabs(v));
        silentRun = std::fabs(v) < 1e-4f ? silentRun + 1 : 0;
        longestSilence = std::max(longestSilence, silentRun);
    }
    EXPECT_GT(count / 2, static_cast<size_t>(60 * 48000)) << "about a minute";
    EXPECT_LT(peak, 1.0f) << "below full scale";
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(longestSilence, static_cast<size_t>(2 * 48000 / 2)) << "no half second of silence in the groove";
    folder.deleteRecursively();
}

TEST(RenderTool, FactoryPresetsAreInstalledAndTheFirstOneStartsANewInstance)
{
    // An installed layout below a home of its own: the content file and the factory presets in the
    // share folder, as cmake --install puts them.
    const juce::File folder = testFolder();
    const juce::File share = folder.getChildFile("share/ZUVO/RH-FUNX");
    ASSERT_TRUE(juce::File(RHFUNX_FACTORY_PRESETS).copyDirectoryTo(share.getChildFile("Presets")));
    ASSERT_TRUE(juce::File(RHFUNX_BLOB_PATH).createSymbolicLink(share.getChildFile("RH-FUNX.blob"), true));
    juce::Array<juce::File> presets = share.getChildFile("Presets").findChildFiles(juce::File::findFiles, false, "*.patch");
    EXPECT_GE(presets.size(), 8);
    EXPECT_TRUE(share.getChildFile("Presets/Preemotive.patch").existsAsFile());

    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable("RHFUNX_HOME", {});
    setenv("RHFUNX_HOME", folder.getFullPathName().toRawUTF8(), 1);
    const juce::File wav = folder.getChildFile("out.wav"), state = folder.getChildFile("state.json");
    auto stateAfter = [&](const juce::String& options) {
        juce::String out;
        const int code = run(juce::String(RHFUNX_RENDER_PATH) + " --midi \"" RHFUNX_DEMO_SONG "\" -o \"" + wav.getFullPathName()
                                 + "\" --save-state \"" + state.getFullPathName() + "\"" + options,
                             out);
        return code == 0 ? juce::JSON::parse(state.loadFileAsString()) : juce::var();
    };
    auto programName = [](const juce::var& s) { return s["general_program_information"]["name"].toString(); };
    auto step = [](const juce::var& s, const char* key) {
        if (const juce::Array<juce::var>* settings = s["dsp_settings"].getArray())
            for (const juce::var& setting : *settings)
                if (setting["key"].toString() == key)
                    return setting["step"].toString();
        return juce::String();
    };
    const juce::var initial = stateAfter("");
    EXPECT_EQ(programName(initial), "Preemotive") << "a new instance starts with the initial patch";
    const juce::var arena = stateAfter(" --preset Arena");
    EXPECT_EQ(programName(arena), "Arena");
    EXPECT_EQ(step(arena, "character"), "Room");
    if (previousHome.isNotEmpty())
        setenv("RHFUNX_HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv("RHFUNX_HOME");
    folder.deleteRecursively();
}

TEST(RenderTool, PhraseNotesLandWhereTheEngineAlonePutsThem)
{
    struct Case
    {
        double bpm;
        int numerator, denominator;
    } cases[] = {{70, 4, 4}, {120, 4, 4}, {180, 3, 4}, {120, 3, 4}};
    const juce::File folder = testFolder();
    for (const Case& c : cases)
    {
        const uint32_t bar = static_cast<uint32_t>(960 * 4 * c.numerator / c.denominator);
        // The key goes down in the middle of the first bar: the phrase waits for the second.
        const uint32_t keyTick = bar / 2, endTick = 4 * bar;
        const juce::File mid = folder.getChildFile("song.mid");
        const std::string song = phraseSong(c.bpm, c.numerator, c.denominator, keyTick, endTick);
        mid.replaceWithData(song.data(), song.size());
        const double samplesPerTick = 60.0 / c.bpm / 960.0 * 48000.0;
        const long long secondBar = std::llround(bar * samplesPerTick);

        const juce::File events = folder.getChildFile("events.txt");
        events.replaceWithText("0 tempo " + juce::String(c.bpm) + "\n0 sig " + juce::String(c.numerator) + "/"
                               + juce::String(c.denominator) + "\n0 param latch 1\n0 play\n"
                               + juce::String(std::llround(keyTick * samplesPerTick)) + " on 60 100\n");
        juce::String engineOut;
        ASSERT_EQ(run(juce::String(QE_TOOL_PATH) + " play --content \"" RHFUNX_BLOB_PATH "\" --events \""
                          + events.getFullPathName() + "\" --trace --seconds "
                          + juce::String(endTick * samplesPerTick / 48000.0 + 2.0),
                      engineOut),
                  0);
        const std::vector<std::string> expected = notes(engineOut);
        ASSERT_GT(expected.size(), 8u) << c.bpm;

        std::vector<std::string> firstBlockSize;
        for (int block : {64, 441, 4096})
        {
            juce::String out;
            ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" RHFUNX_BLOB_PATH "\" --midi \""
                              + mid.getFullPathName() + "\" -o \"" + folder.getChildFile("out.wav").getFullPathName()
                              + "\" --trace --block " + juce::String(block),
                          out),
                      0);
            std::vector<std::string> played = notes(out);
            const std::string label = std::to_string(c.bpm) + " bpm " + std::to_string(c.numerator) + "/"
                                      + std::to_string(c.denominator) + ", host block " + std::to_string(block);
            ASSERT_FALSE(played.empty()) << label;
            EXPECT_EQ(played.front().substr(0, played.front().find(' ')), std::to_string(secondBar))
                << label << ": the phrase starts on the sample of the next bar";
            // Every phrase note lies on one of the two samples around the exact time of a whole tick of
            // the song at this tempo (the phrase starts on the host's bar-start sample; a script's wait
            // ends on the first sample at or after its time, never before).
            for (const std::string& note : played)
            {
                const long long sample = std::stoll(note.substr(0, note.find(' ')));
                const double exact = std::round(static_cast<double>(sample) / samplesPerTick) * samplesPerTick;
                ASSERT_TRUE(sample >= std::floor(exact - 1e-6) && sample <= std::ceil(exact + 1e-6))
                    << label << ": " << note << ", the tick's time is sample " << exact;
            }
            // The host block size changes nothing.
            if (firstBlockSize.empty())
                firstBlockSize = played;
            EXPECT_EQ(played, firstBlockSize) << label;
            // The same notes as the engine alone plays under qe play's simulated host (which reports
            // its transport once per block, so a note may sit one sample from the processor's).
            // The bounce plays two seconds past the song's end; compare the song itself.
            const size_t n = std::min(played.size(), expected.size());
            EXPECT_GE(played.size() + 2, expected.size()) << label;
            for (size_t i = 0; i < n; ++i)
            {
                std::istringstream a(played[i]), b(expected[i]);
                long long sa = 0, sb = 0;
                std::string ka, kb, va, vb;
                a >> sa >> ka >> va;
                b >> sb >> kb >> vb;
                if (std::llabs(sa - sb) > 1 || ka != kb || va != vb)
                {
                    ADD_FAILURE() << label << ": note " << i << " is " << played[i] << ", the engine alone gives " << expected[i];
                    break;
                }
            }
        }
    }
    folder.deleteRecursively();
}

// A bounce follows the song's tempo map: the phrase plays at 120 bpm for two bars, then at 90. Each
// phrase note keeps its place in the song (its tick, taken from a bounce at a constant 120 bpm, where a
// tick is exactly 25 samples) and lands on the sample that tick falls on after the change, in
// rhfunx-render and in qe render alike; --tempo still plays the song at one tempo.
TEST(RenderTool, PhrasesFollowATempoChangeOnTheSampleGrid)
{
    const juce::File folder = testFolder();
    const uint32_t bar = 3840, keyTick = bar / 2, changeTick = 2 * bar, endTick = 5 * bar;
    const juce::File steady = folder.getChildFile("steady.mid"), changing = folder.getChildFile("changing.mid");
    const std::string steadySong = phraseSong(120, 4, 4, keyTick, endTick);
    const std::string changingSong = phraseSongWithTempoChange(keyTick, changeTick, 90, endTick);
    steady.replaceWithData(steadySong.data(), steadySong.size());
    changing.replaceWithData(changingSong.data(), changingSong.size());
    auto render = [&](const juce::File& mid, const juce::String& options) {
        juce::String out;
        EXPECT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" RHFUNX_BLOB_PATH "\" --midi \"" + mid.getFullPathName()
                          + "\" -o \"" + folder.getChildFile("out.wav").getFullPathName() + "\" --trace" + options,
                      out),
                  0);
        return notes(out);
    };
    const std::vector<std::string> reference = render(steady, "");
    ASSERT_GT(reference.size(), 16u);
    // Song ticks of the phrase notes before the end of the song.
    std::vector<std::pair<long long, std::string>> ticks;
    for (const std::string& note : reference)
    {
        const long long sample = std::stoll(note.substr(0, note.find(' ')));
        ASSERT_EQ(sample % 25, 0) << note << ": at 120 bpm every tick is 25 samples";
        if (sample / 25 < endTick)
            ticks.push_back({sample / 25, note.substr(note.find(' '))});
    }
    // The sample of a tick after the change: two bars at 120 bpm, then 90 bpm.
    auto sampleOf = [&](long long tick) {
        if (tick <= changeTick)
            return tick * 25;
        return static_cast<long long>(std::llround(changeTick * 25.0 + (tick - changeTick) * 60.0 / 90.0 / 960.0 * 48000.0));
    };
    int afterChange = 0;
    for (const char* tool : {"rhfunx-render", "qe render"})
    {
        std::vector<std::string> played;
        if (std::string(tool) == "rhfunx-render")
        {
            played = render(changing, "");
        }
        else
        {
            juce::String out;
            ASSERT_EQ(run(juce::String(QE_TOOL_PATH) + " play --content \"" RHFUNX_BLOB_PATH "\" --midi \""
                              + changing.getFullPathName() + "\" --trace --seconds 16",
                          out),
                      0);
            played = notes(out);
        }
        ASSERT_GE(played.size(), ticks.size()) << tool;
        for (size_t i = 0; i < ticks.size(); ++i)
        {
            const std::string expected = std::to_string(sampleOf(ticks[i].first)) + ticks[i].second;
            EXPECT_EQ(played[i], expected) << tool << ": note " << i << " at tick " << ticks[i].first;
            afterChange += ticks[i].first > changeTick ? 1 : 0;
        }
    }
    EXPECT_GT(afterChange, 16) << "notes after the change were compared";
    // --tempo overrides the map: the changing song plays like the steady one.
    EXPECT_EQ(render(changing, " --tempo 120"), reference);
    folder.deleteRecursively();
}

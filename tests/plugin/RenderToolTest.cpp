// rhfunx-render as a process: the demo song through the plug-in processor, phrase notes on the same
// samples as the engine alone plays them (qe play), whatever the host block size, phrases exported as
// MIDI files, and kits packed by qe pack --kit.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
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
// key (60 unless given) pressed at keyTick, and the end at endTick.
std::string phraseSong(double bpm, int numerator, int denominator, uint32_t keyTick, uint32_t endTick, int key = 60)
{
    const uint32_t microseconds = static_cast<uint32_t>(std::lround(60000000.0 / bpm));
    std::string t;
    t += vlq(0) + std::string("\xFF\x51\x03", 3) + static_cast<char>(microseconds >> 16) + static_cast<char>(microseconds >> 8)
         + static_cast<char>(microseconds);
    t += vlq(0) + std::string("\xFF\x58\x04", 3) + static_cast<char>(numerator)
         + static_cast<char>(denominator == 8 ? 3 : 2) + std::string("\x18\x08", 2);
    t += vlq(0) + std::string("\xB0\x18\x7F", 3);
    t += vlq(keyTick) + std::string("\x90", 1) + static_cast<char>(key) + std::string("\x64", 1);
    t += vlq(120) + std::string("\x80", 1) + static_cast<char>(key) + std::string("\x40", 1);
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

// A one-shot on the song's first tick: the bounce leaves out the plug-in's latency, so the hit starts
// at the file's first samples, and the file is the same whatever block size renders it.
TEST(RenderTool, ABounceStartsOnTheSongsFirstSampleInAnyBlockSize)
{
    std::string t;
    t += vlq(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6); // 120 bpm
    t += vlq(0) + std::string("\x99\x24\x64", 3);
    t += vlq(120) + std::string("\x89\x24\x40", 3);
    t += vlq(1800) + std::string("\xFF\x2F\x00", 3);
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x03\xC0", 14) + "MTrk";
    for (int shift : {24, 16, 8, 0})
        file += static_cast<char>(t.size() >> shift);
    file += t;
    const juce::File folder = testFolder();
    const juce::File song = folder.getChildFile("hit.mid");
    ASSERT_TRUE(song.replaceWithData(file.data(), file.size()));

    std::vector<std::vector<float>> bounces;
    for (int block : {64, 441, 4096})
    {
        const juce::File wav = folder.getChildFile("hit-" + juce::String(block) + ".wav");
        juce::String out;
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" RHFUNX_BLOB_PATH "\" --midi \"" + song.getFullPathName()
                          + "\" --block " + juce::String(block) + " -o \"" + wav.getFullPathName() + "\"",
                      out),
                  0)
            << out;
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(wav.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr) << block;
        juce::AudioBuffer<float> frames(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&frames, 0, frames.getNumSamples(), 0, true, true);
        bounces.emplace_back(frames.getReadPointer(0), frames.getReadPointer(0) + frames.getNumSamples());
    }
    const std::vector<float>& first = bounces.front();
    const auto onset = std::find_if(first.begin(), first.end(), [](float v) { return std::fabs(v) > 1e-3f; });
    ASSERT_NE(onset, first.end()) << "the hit sounds";
    EXPECT_LT(onset - first.begin(), 32) << "the hit starts at the file's start";
    for (size_t i = 1; i < bounces.size(); ++i)
        EXPECT_EQ(bounces[i], first) << "bounce " << i;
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

namespace
{
// The samples of a 32-bit float WAV as JUCE's writer makes it: one channel (0 left).
std::vector<float> wavChannel(const juce::File& file, int channel)
{
    juce::MemoryBlock bytes;
    std::vector<float> out;
    if (!file.loadFileAsData(bytes))
        return out;
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t at = 12;
    while (at + 8 <= bytes.getSize())
    {
        uint32_t size;
        std::memcpy(&size, data + at + 4, 4);
        if (std::memcmp(data + at, "data", 4) == 0)
        {
            const size_t count = std::min<size_t>(size, bytes.getSize() - at - 8) / 8;
            for (size_t i = 0; i < count; ++i)
            {
                float v;
                std::memcpy(&v, data + at + 8 + 8 * i + 4 * static_cast<size_t>(channel), 4);
                out.push_back(v);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

long long sampleOfNote(const std::string& note) { return std::stoll(note.substr(0, note.find(' '))); }
} // namespace

// --export-phrase writes what the plug-in plays for the phrase key (here with swing, at two tempos);
// the file played back through the plug-in puts the same notes on the same output samples and the
// same sound, as far as the exported bars go.
TEST(RenderTool, AnExportedPhrasePlaysBackAsThePhraseKeyPlays)
{
    const juce::File folder = testFolder();
    for (double bpm : {90.0, 137.0})
    {
        const juce::String label = juce::String(bpm) + " bpm";
        const uint32_t bars = 4, bar = 3840;
        const juce::File song = folder.getChildFile("key.mid");
        const std::string bytes = phraseSong(bpm, 4, 4, 0, bars * bar);
        song.replaceWithData(bytes.data(), bytes.size());
        const juce::String common = juce::String(" --content \"") + RHFUNX_BLOB_PATH + "\" --set swing=40 --set kit=Vintage";
        juce::String out;
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + common + " --midi \"" + song.getFullPathName() + "\" -o \""
                          + folder.getChildFile("key.wav").getFullPathName() + "\" --trace",
                      out),
                  0)
            << label;
        const long long end = std::llround(bars * bar * 60.0 / bpm / 960.0 * 48000.0);
        std::vector<std::string> byKey;
        for (const std::string& n : notes(out))
            if (sampleOfNote(n) < end)
                byKey.push_back(n);
        ASSERT_GT(byKey.size(), 30u) << label;

        const juce::File exported = folder.getChildFile("phrase.mid");
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + common + " --export-phrase 60 --bars 4 --tempo " + juce::String(bpm)
                          + " --out \"" + exported.getFullPathName() + "\"",
                      out),
                  0)
            << out;
        EXPECT_TRUE(out.contains("4 bar(s) of 4/4")) << out;
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + common + " --midi \"" + exported.getFullPathName() + "\" -o \""
                          + folder.getChildFile("file.wav").getFullPathName() + "\" --trace",
                      out),
                  0);
        // The file's notes sit exactly on their ticks; the phrase player waits in whole microseconds, so
        // a note whose tick falls within a microsecond of the middle between two samples may sound one
        // sample earlier from the phrase key. Everything else is the same.
        const std::vector<std::string> byFile = notes(out);
        ASSERT_EQ(byFile.size(), byKey.size()) << label;
        size_t exact = 0;
        for (size_t i = 0; i < byKey.size(); ++i)
        {
            const long long a = sampleOfNote(byKey[i]), b = sampleOfNote(byFile[i]);
            EXPECT_LE(std::llabs(a - b), 1) << label << ": note " << i << " " << byKey[i] << " / " << byFile[i];
            EXPECT_EQ(byKey[i].substr(byKey[i].find(' ')), byFile[i].substr(byFile[i].find(' '))) << label << ": note " << i;
            exact += a == b ? 1 : 0;
        }
        EXPECT_GE(exact * 10, byKey.size() * 9) << label << ": nearly every note on the very sample";

        // The same sound: the two bounces' levels agree (10 ms windows) up to the end of the exported bars.
        const std::vector<float> a = wavChannel(folder.getChildFile("key.wav"), 0);
        const std::vector<float> b = wavChannel(folder.getChildFile("file.wav"), 0);
        ASSERT_GE(a.size(), static_cast<size_t>(end));
        ASSERT_GE(b.size(), static_cast<size_t>(end));
        double loudest = 0, difference = 0;
        for (size_t w = 0; w + 480 <= static_cast<size_t>(end); w += 480)
        {
            double ea = 0, eb = 0;
            for (size_t i = w; i < w + 480; ++i)
            {
                ea += static_cast<double>(a[i]) * a[i];
                eb += static_cast<double>(b[i]) * b[i];
            }
            loudest = std::max(loudest, std::sqrt(ea / 480));
            difference = std::max(difference, std::fabs(std::sqrt(ea / 480) - std::sqrt(eb / 480)));
        }
        EXPECT_GT(loudest, 0.05) << label;
        EXPECT_LT(difference, loudest * 0.02) << label;
    }
    folder.deleteRecursively();
}

// The file itself: format 0 at 960 ticks per quarter, the track name, 4/4 and the tempo, the notes
// on channel 10 over one bar (the phrase's length), on the sound keys or on General MIDI's drum notes.
TEST(RenderTool, AnExportedPhraseIsAFormat0FileOnTheSoundKeysOrGeneralMidi)
{
    const juce::File folder = testFolder();
    std::vector<std::vector<int>> keysOf;
    for (const char* gm : {"", " --gm"})
    {
        const juce::File file = folder.getChildFile("phrase.mid");
        juce::String out;
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" RHFUNX_BLOB_PATH "\" --export-phrase C4 --tempo 100 --out \""
                          + file.getFullPathName() + "\"" + gm,
                      out),
                  0)
            << out;
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        const auto* b = static_cast<const uint8_t*>(bytes.getData());
        ASSERT_GT(bytes.getSize(), 22u);
        EXPECT_EQ(std::memcmp(b, "MThd\0\0\0\x06\0\0\0\x01\x03\xC0", 14), 0) << "format 0, one track, 960 ticks per quarter";
        juce::MemoryInputStream in(bytes, false);
        juce::MidiFile midi;
        ASSERT_TRUE(midi.readFrom(in));
        ASSERT_EQ(midi.getNumTracks(), 1);
        std::vector<int> keys;
        double tempo = 0, end = 0;
        int numerator = 0, denominator = 0;
        juce::String name;
        for (const auto* holder : *midi.getTrack(0))
        {
            const juce::MidiMessage& m = holder->message;
            if (m.isTrackNameEvent())
                name = m.getTextFromTextMetaEvent();
            else if (m.isTempoMetaEvent())
                tempo = 60.0 / m.getTempoSecondsPerQuarterNote();
            else if (m.isTimeSignatureMetaEvent())
                m.getTimeSignatureInfo(numerator, denominator);
            else if (m.isEndOfTrackMetaEvent())
                end = m.getTimeStamp();
            else if (m.isNoteOn())
            {
                EXPECT_EQ(m.getChannel(), 10);
                EXPECT_LT(m.getTimeStamp(), 3840);
                keys.push_back(m.getNoteNumber());
            }
        }
        EXPECT_EQ(name, "Funk C4 (funk-00)");
        EXPECT_NEAR(tempo, 100.0, 0.01);
        EXPECT_EQ(numerator, 4);
        EXPECT_EQ(denominator, 4);
        EXPECT_EQ(end, 3840.0) << "one bar: Tight Pocket's length";
        ASSERT_GT(keys.size(), 8u);
        keysOf.push_back(keys);
    }
    // Tight Pocket plays kick, snare, closed and open hats: 36, 38, 42, 46 on both maps.
    const std::map<int, int> generalMidi = {{36, 36}, {37, 35}, {38, 38}, {39, 56}, {40, 40}, {41, 41}, {42, 42}, {43, 47},
                                            {44, 44}, {45, 50}, {46, 46}, {47, 39}, {48, 55}, {49, 49}, {50, 71}, {51, 51}};
    ASSERT_EQ(keysOf[0].size(), keysOf[1].size());
    for (size_t i = 0; i < keysOf[0].size(); ++i)
    {
        EXPECT_GE(keysOf[0][i], 36);
        EXPECT_LE(keysOf[0][i], 51);
        EXPECT_EQ(keysOf[1][i], generalMidi.at(keysOf[0][i])) << i;
    }
    juce::String out;
    EXPECT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" RHFUNX_BLOB_PATH "\" --export-phrase 59", out), 2)
        << "not a phrase key";
    folder.deleteRecursively();
}

// Phrases exported with --export-phrase (on the sound keys and with --gm) and packed back by qe pack
// --grooves as styles of their own play the notes of the phrase keys they came from, on the same
// samples of RH-FUNX's own kits, at two tempos and with swing: Funk's "Tight Pocket" (key 60) as a
// phrase and "Disco Funk Cowbell" (key 73, with the percussion, whose key General MIDI has elsewhere)
// as its variation.
TEST(RenderTool, ExportedPhrasesPackedBackAsGroovesPlayTheSameNotes)
{
    const juce::File folder = testFolder();
    const juce::String content = juce::String(" --content \"") + RHFUNX_BLOB_PATH + "\"";
    juce::String out;
    for (const char* style : {"keys", "gm"})
    {
        const juce::File grooves = folder.getChildFile(style);
        grooves.createDirectory();
        const juce::String gm = juce::String(style) == "gm" ? " --gm" : "";
        // Exported straight (swing 0 %) at normal speed: the swing is the player's, as for the built-in phrases.
        for (const auto& [key, name] : {std::pair<int, const char*>{60, "Pocket.mid"}, {73, "Pocket B.mid"}})
            ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + content + " --set style=Funk --set swing=0.5 --set speed=Normal --export-phrase "
                              + juce::String(key) + " --out \"" + grooves.getChildFile(name).getFullPathName() + "\"" + gm,
                          out),
                      0)
                << out;
    }
    const juce::File blob = folder.getChildFile("grooves.blob");
    ASSERT_EQ(run(juce::String(QE_TOOL_PATH) + " pack --grooves \"" + folder.getChildFile("keys").getFullPathName() + "\" --grooves \""
                      + folder.getChildFile("gm").getFullPathName() + "\" --template \"" RHFUNX_BLOB_PATH "\" -o \"" + blob.getFullPathName() + "\"",
                  out),
              0)
        << out;
    EXPECT_TRUE(out.contains("style \"keys\" is style 3")) << out;
    EXPECT_TRUE(out.contains("style \"gm\" is style 4")) << out;

    for (double bpm : {96.0, 131.0})
        for (const auto& [builtIn, own] : {std::pair<int, int>{60, 60}, {73, 61}})
        {
            const juce::String label = juce::String(bpm) + " bpm, key " + juce::String(builtIn);
            const juce::File song = folder.getChildFile("song.mid");
            const uint32_t bars = 4, bar = 3840;
            std::string bytes = phraseSong(bpm, 4, 4, 0, bars * bar, builtIn);
            song.replaceWithData(bytes.data(), bytes.size());
            auto trace = [&](const char* style, std::vector<float>& left) {
                const juce::File wav = folder.getChildFile("out.wav");
                EXPECT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" + blob.getFullPathName() + "\" --set style=" + style
                                  + " --set swing=40 --midi \"" + song.getFullPathName() + "\" -o \"" + wav.getFullPathName() + "\" --trace",
                              out),
                          0)
                    << label << " " << style;
                left = wavChannel(wav, 0);
                return notes(out);
            };
            std::vector<float> reference, audio;
            const std::vector<std::string> expected = trace("Funk", reference);
            ASSERT_GT(expected.size(), 20u) << label;
            bytes = phraseSong(bpm, 4, 4, 0, bars * bar, own);
            song.replaceWithData(bytes.data(), bytes.size());
            for (const char* style : {"keys", "gm"})
            {
                EXPECT_EQ(trace(style, audio), expected) << label << ", style " << style;
                ASSERT_EQ(audio.size(), reference.size()) << label << ", style " << style;
                float difference = 0;
                for (size_t i = 0; i < audio.size(); ++i)
                    difference = std::max(difference, std::fabs(audio[i] - reference[i]));
                EXPECT_LT(difference, 1e-6f) << label << ", style " << style << ": the same samples";
            }
        }
    folder.deleteRecursively();
}

// A kit packed by qe pack --kit plays RH-FUNX's phrases in the plug-in: given with --content, and found
// through the settings file's "content" key as the plug-in finds its content.
TEST(RenderTool, APackedKitPlaysThePhrasesInThePlugIn)
{
    const juce::File folder = testFolder();
    auto sine = [&](const juce::String& name, double frequency, double seconds) {
        juce::WavAudioFormat format;
        const juce::File file = folder.getChildFile("kit/" + name);
        file.getParentDirectory().createDirectory();
        std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 44100, 1, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        const int frames = static_cast<int>(seconds * 44100);
        juce::AudioBuffer<float> data(1, frames);
        for (int k = 0; k < frames; ++k)
            data.setSample(0, k, static_cast<float>(0.8 * std::sin(2 * M_PI * frequency * k / 44100.0) * std::exp(-k / (0.2 * 44100))));
        writer->writeFromAudioSampleBuffer(data, 0, frames);
    };
    sine("kick.wav", 55, 0.4);
    sine("snare.wav", 190, 0.3);
    sine("hat.wav", 5000, 0.05);
    const juce::File sfz = folder.getChildFile("kit/my kit.sfz");
    sfz.replaceWithText("<region> sample=kick.wav key=36\n<region> sample=snare.wav key=38\n<region> sample=hat.wav key=42\n");
    const juce::File blob = folder.getChildFile("my-kit.blob");
    juce::String out;
    ASSERT_EQ(run(juce::String(QE_TOOL_PATH) + " pack --kit \"" + sfz.getFullPathName() + "\" --template \"" RHFUNX_BLOB_PATH "\" -o \""
                      + blob.getFullPathName() + "\" --codec",
                  out),
              0)
        << out;
    EXPECT_TRUE(out.contains("silent (the kit has nothing for them): 2 bass drum 2, 4 percussion")) << out;

    const juce::File song = folder.getChildFile("song.mid");
    const std::string bytes = phraseSong(120, 4, 4, 0, 2 * 3840);
    song.replaceWithData(bytes.data(), bytes.size());
    const juce::File home = folder.getChildFile("home");
    const juce::File settings = home.getChildFile("config/ZUVO/RH-FUNX/RH-FUNX.settings");
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"content\" val=\""
                             + blob.getFullPathName() + "\"/>\n</PROPERTIES>\n");
    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable("RHFUNX_HOME", {});
    setenv("RHFUNX_HOME", home.getFullPathName().toRawUTF8(), 1);
    std::vector<std::string> traces[2];
    for (int viaSettings : {0, 1})
    {
        const juce::File wav = folder.getChildFile("out.wav");
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + (viaSettings ? juce::String() : " --content \"" + blob.getFullPathName() + "\"")
                          + " --midi \"" + song.getFullPathName() + "\" -o \"" + wav.getFullPathName() + "\" --trace",
                      out),
                  0)
            << out;
        traces[viaSettings] = notes(out);
        const std::vector<float> left = wavChannel(wav, 0);
        float peak = 0;
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f) << viaSettings;
        EXPECT_LT(peak, 1.0f) << viaSettings;
    }
    if (previousHome.isNotEmpty())
        setenv("RHFUNX_HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv("RHFUNX_HOME");
    ASSERT_GT(traces[0].size(), 16u);
    EXPECT_EQ(traces[0], traces[1]) << "the settings file's content plays the same";
    folder.deleteRecursively();
}

// A content instrument whose effect bus holds a convolution reverb on a content sample ("ir.wav": a
// single 1.0 at frame 10,000) and a group that plays a click into it: every bounce through rhfunx-render
// gives the same file, with the wet click of the first hit (5 s in) 10,000 samples after it.
TEST(RenderTool, AContentConvolutionSoundsFromTheFirstHitInEveryBounce)
{
    constexpr int kRate = 48000, kDelay = 10000;
    const juce::File folder = testFolder();
    auto spike = [&](const juce::String& name, int frames, int at) {
        juce::WavAudioFormat format;
        const juce::File file = folder.getChildFile("content/" + name);
        file.getParentDirectory().createDirectory();
        std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), kRate, 1, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> data(1, frames);
        data.clear();
        data.setSample(0, at, 0.9f);
        writer->writeFromAudioSampleBuffer(data, 0, frames);
    };
    spike("click.wav", 100, 0);
    spike("ir.wav", 20000, kDelay);
    // The impulse is also a zone's sample (on a key nothing plays), so that qe pack stores it.
    folder.getChildFile("content/instruments").createDirectory();
    folder.getChildFile("content/instruments/Conv.txt")
        .replaceWithText("{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}],"
                         " 'Groups':[ { 'Module':'Group', 'Output':-1, 'Zones':["
                         " { 'Module':'Zone', 'Sample':'click.wav', 'Root Key':60, 'Low Key':60, 'High Key':60 },"
                         " { 'Module':'Zone', 'Sample':'ir.wav', 'Root Key':127, 'Low Key':127, 'High Key':127 } ] } ],"
                         " 'FX Busses':[ { 'Module':'EffectBus', 'Effects':[ { 'Module':'EffectConvolution',"
                         " 'Impulse':'ir.wav', 'Dry':0, 'Mix':1 } ] } ] }");
    const juce::File blob = folder.getChildFile("conv.blob");
    juce::String out;
    ASSERT_EQ(run(juce::String(QE_TOOL_PATH) + " pack \"" + folder.getChildFile("content").getFullPathName() + "\" -o \""
                      + blob.getFullPathName() + "\"",
                  out),
              0)
        << out;

    // 120 bpm: key 60 at 5 s (tick 9,600), the file ending a second after the wet click.
    std::string t = vlq(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6);
    t += vlq(9600) + std::string("\x90\x3C\x64", 3);
    t += vlq(120) + std::string("\x80\x3C\x40", 3);
    t += vlq(2400) + std::string("\xFF\x2F\x00", 3);
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x03\xC0", 14) + "MTrk";
    for (int shift : {24, 16, 8, 0})
        file += static_cast<char>(t.size() >> shift);
    file += t;
    const juce::File song = folder.getChildFile("song.mid");
    song.replaceWithData(file.data(), file.size());

    std::vector<float> first;
    for (int bounce = 0; bounce < 3; ++bounce)
    {
        const juce::File wav = folder.getChildFile("out.wav");
        ASSERT_EQ(run(juce::String(RHFUNX_RENDER_PATH) + " --content \"" + blob.getFullPathName() + "\" --rate 48000 --midi \""
                          + song.getFullPathName() + "\" -o \"" + wav.getFullPathName() + "\"",
                      out),
                  0)
            << out;
        const std::vector<float> left = wavChannel(wav, 0);
        if (bounce == 0)
        {
            first = left;
            ASSERT_GT(first.size(), static_cast<size_t>(5 * kRate + kDelay + 10));
            const auto peak = std::max_element(first.begin(), first.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_GT(std::fabs(*peak), 0.1f) << "the wet click sounds";
            EXPECT_NEAR(static_cast<double>(peak - first.begin()), 5.0 * kRate + kDelay, 2.0) << "10,000 samples after the hit";
        }
        else
        {
            EXPECT_TRUE(left == first) << "bounce " << bounce + 1 << " differs from the first";
        }
    }
    folder.deleteRecursively();
}

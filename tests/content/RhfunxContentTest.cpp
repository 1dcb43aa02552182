// The RH-FUNX instrument as the build makes it: the groove files through groove2mid, the layout with
// stand-in samples (a short sine under every sample name) through rhfunx-layout, packed by qe pack
// into a content file in a temporary folder, then driven like a host through the engine facade.
// Keys 36-51 are the one-shot sounds, 60-83 the phrase keys; the phrase on key 60 of the Funk style
// is "Tight Pocket" (4/4, one bar), the one on key 77 "Funk Waltz" (3/4, one bar). Kit k, sound s
// and round-robin variant r play group k * 32 + s * 2 + r.

#include "TestEngine.h"
#include "TestSupport.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "scripting/Script.h"
#include "scripting/UIControl.h"
#include "scripting/Variable.h"

#include "../tools/common/DemoRender.h"
#include "../tools/common/MixMeasures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

constexpr float kRate = 48000.0f;
constexpr int kKick = 36, kSnare = 38, kClosedHat = 42, kOpenHat = 46;
constexpr int kTightPocket = 60, kSyncopated = 62, kFunkWaltz = 77;
constexpr int kGroupsPerKit = 32;
const char* const kStyles[] = {"funk", "hiphop"};

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
std::string quote(const std::string& s) { return "'" + s + "'"; }

struct Note
{
    long long sample;
    int key, velocity;
};

struct PhraseNote
{
    int tick, key, velocity;
};

struct Phrase
{
    std::vector<PhraseNote> notes;
    int length = 0; // ticks, from the end marker
};

class RhfunxContent : public ::testing::Test
{
protected:
    using Settings = std::vector<std::pair<const char*, float>>;

    static void SetUpTestSuite()
    {
        folder = new fs::path(fs::temp_directory_path() / ("rhfunx-content-" + std::to_string(::getpid())));
        fs::create_directories(*folder);
        const std::string source = QE_SOURCE_DIR;
        std::string grooves;
        for (const char* style : kStyles)
            grooves += " " + quote(source + "/content/grooves/" + style + ".groove");
        built = run(std::string(GROOVE2MID_PATH) + grooves + " -o " + quote((*folder / "phrases").string())) == 0 &&
                run(std::string(RHFUNX_LAYOUT_PATH) + " --script " + quote(source + "/content/rhfunx.ksp") + " --grooves" +
                    grooves + " -o " + quote(folder->string()) + " --placeholders --check-samples") == 0 &&
                run(std::string(QE_TOOL_PATH) + " pack " + quote(folder->string()) + " -o " + quote(blob())) == 0;
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*folder);
        delete folder;
        folder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(built) << "the content did not build"; }

    static std::string blob() { return (*folder / "RH-FUNX.blob").string(); }

    // The notes of a phrase file as groove2mid wrote it, read by a small reader of the test's own (not
    // the engine's): note-ons and the phrase-end controller 119, at 960 ticks per quarter note.
    static Phrase phrase(const std::string& style, int key)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "%s-%02d.mid", style.c_str(), key - 60);
        std::ifstream in(*folder / "phrases" / name, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Phrase p;
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i)
                v = v << 8 | b.at(at + static_cast<size_t>(i));
            return v;
        };
        EXPECT_TRUE(b.size() > 14 && std::memcmp(b.data(), "MThd", 4) == 0) << name;
        if (b.size() <= 14)
            return p;
        const uint32_t division = be(12, 2);
        size_t at = 8 + be(4, 4);
        while (at + 8 <= b.size())
        {
            const size_t end = at + 8 + be(at + 4, 4);
            const bool track = std::memcmp(&b[at], "MTrk", 4) == 0;
            size_t i = at + 8;
            at = end;
            if (!track)
                continue;
            uint64_t ticks = 0;
            uint8_t status = 0;
            while (i < end)
            {
                uint32_t delta = 0;
                do
                    delta = delta << 7 | (b[i] & 0x7F);
                while (b[i++] & 0x80);
                ticks += delta;
                const int32_t position = static_cast<int32_t>(ticks * 960 / division);
                if (b[i] == 0xFF || b[i] == 0xF0 || b[i] == 0xF7)
                {
                    i += b[i] == 0xFF ? 2 : 1;
                    uint32_t length = 0;
                    do
                        length = length << 7 | (b[i] & 0x7F);
                    while (b[i++] & 0x80);
                    i += length;
                    continue;
                }
                if (b[i] & 0x80)
                    status = b[i++];
                const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                const uint8_t d1 = b[i], d2 = dataBytes == 2 ? b[i + 1] : 0;
                i += static_cast<size_t>(dataBytes);
                if ((status & 0xF0) == 0x90 && d2 > 0)
                    p.notes.push_back({position, static_cast<int>(d1), static_cast<int>(d2)});
                if ((status & 0xF0) == 0xB0 && d1 == 119)
                    p.length = position;
            }
        }
        std::stable_sort(p.notes.begin(), p.notes.end(), [](const auto& x, const auto& y) { return x.tick < y.tick; });
        return p;
    }

    static std::unique_ptr<TestEngine> engine(double tempo = 120, int numerator = 4, int denominator = 4, int hostBlock = 512)
    {
        auto e = std::make_unique<TestEngine>(TestEngine::ContentFile{blob(), "RH-FUNX"}, kRate);
        e->tempo = tempo;
        e->numerator = numerator;
        e->denominator = denominator;
        e->hostBlock = hostBlock;
        return e;
    }

    static std::vector<Note> notes(const TestEngine& e)
    {
        std::vector<Note> found;
        for (const std::string& line : e.linesOf("note"))
        {
            std::istringstream in(line);
            Note n;
            std::string word;
            in >> n.sample >> word >> n.key >> n.velocity;
            found.push_back(n);
        }
        return found;
    }

    // Groups that voices started in, in order ("zone" lines).
    static std::vector<int> groups(const TestEngine& e)
    {
        std::vector<int> found;
        for (const std::string& line : e.linesOf("zone"))
        {
            std::istringstream in(line);
            long long sample;
            std::string word;
            int group;
            in >> sample >> word >> group;
            found.push_back(group);
        }
        return found;
    }

    static void setParam(TestEngine& e, const std::string& key, float normalized)
    {
        const int index = e.engine().findParamIndex(key);
        ASSERT_GE(index, 0) << key;
        e.engine().setParamInQE(index, normalized);
    }

    static UIControl* control(TestEngine& e, const std::string& name)
    {
        Script* script = e.instrument()->getScript(0);
        for (int i = 0; script != nullptr && i < script->getNumControls(); ++i)
            if (UIControl* c = script->getControl(i); c != nullptr && c->name == name)
                return c;
        return nullptr;
    }

    // The effect bus of that name.
    static EffectBus* bus(TestEngine& e, const std::string& name)
    {
        for (int i = 0; i < e.instrument()->getNumFXBusses(); ++i)
            if (EffectBus* b = e.instrument()->getFXBus(i); b != nullptr && name == b->getString(EffectBus::kName))
                return b;
        ADD_FAILURE() << "no bus " << name;
        return nullptr;
    }

    static int value(TestEngine& e, const std::string& name)
    {
        UIControl* c = control(e, name);
        return c != nullptr && c->variable != nullptr ? c->variable->intAt(0) : -9999;
    }

    // The notes played are those of phrase p from its note `first` on (looping), the phrase starting
    // at sample `start`, each on the sample nearest its tick.
    static void expectOnGrid(const std::vector<Note>& played, const Phrase& p, long long start, double tempo, size_t first = 0)
    {
        ASSERT_FALSE(played.empty());
        ASSERT_FALSE(p.notes.empty());
        for (size_t i = 0; i < played.size(); ++i)
        {
            const size_t k = first + i;
            const PhraseNote& n = p.notes[k % p.notes.size()];
            const double tick = static_cast<double>(k / p.notes.size()) * p.length + n.tick;
            EXPECT_EQ(played[i].sample, start + std::llround(tick * samplesPerTick(tempo))) << "note " << i;
            EXPECT_EQ(played[i].key, n.key) << "note " << i;
            EXPECT_EQ(played[i].velocity, n.velocity) << "note " << i;
        }
    }

    static TestEngine::Midi on(long long sample, int key, int velocity = 100) { return {sample, 0x90, (unsigned char)key, (unsigned char)velocity}; }
    static TestEngine::Midi off(long long sample, int key) { return {sample, 0x80, (unsigned char)key, 64}; }

    static double samplesPerTick(double tempo) { return 60.0 * kRate / (tempo * 960.0); }

    static inline fs::path* folder = nullptr;
    static inline bool built = false;
};

std::vector<Note> withKey(const std::vector<Note>& all, int key)
{
    std::vector<Note> found;
    for (const Note& n : all)
        if (n.key == key)
            found.push_back(n);
    return found;
}
} // namespace

TEST_F(RhfunxContent, ScriptCompilesWithTheKeysThePlugInExpects)
{
    const std::string check = std::string(QE_TOOL_PATH) + " check " + quote(std::string(QE_SOURCE_DIR) + "/content/rhfunx.ksp");
    EXPECT_EQ(run(check), 0);

    auto e = engine();
    ASSERT_TRUE(e->loaded());
    // Persistence as the plug-in derives it from a control's flags: 1 host-visible, 2 kept in the
    // host state, 4 kept in presets.
    auto persistence = [](int setBy) {
        if (setBy & UIControl::kDisplayOnly)
            return 0;
        return ((setBy & UIControl::kHostVisible) ? 1 : 0) + ((setBy & UIControl::kInPresets) ? 4 : 0) +
               ((setBy & UIControl::kInHostState) ? 2 : 0);
    };
    struct Row
    {
        std::string key;
        int persistence;
    };
    std::vector<Row> rows = {{"kit", 7},         {"character", 7}, {"characteramount", 7}, {"special", 7},
                             {"filter", 7},      {"reverb", 7},    {"phrase", 3},          {"phraseinque", 0},
                             {"pitchwheel", 1},  {"modhwheel", 1}, {"latch", 7},           {"speed", 7},
                             {"swing", 7},       {"volume", 7},    {"style", 7}};
    for (int n = 1; n <= 16; ++n)
        for (const char* name : {"mute", "solo", "volume", "decay", "tune"})
            rows.push_back({name + std::to_string(n), 7});
    for (int n = 1; n <= 16; ++n)
        rows.push_back({"solostate" + std::to_string(n), 0});
    for (int n = 1; n <= 16; ++n)
        rows.push_back({"output" + std::to_string(n), 3});
    for (const Row& row : rows)
    {
        EXPECT_GE(e->engine().findParamIndex(row.key), 0) << row.key;
        UIControl* c = control(*e, row.key);
        ASSERT_NE(c, nullptr) << row.key;
        EXPECT_EQ(persistence(c->setBy), row.persistence) << row.key;
    }
    EXPECT_GT(e->engine().findParamIndex("phraseinque"), 0) << "the phrase keyboard ignores index 0";
    struct Start
    {
        std::string key;
        int value;
    };
    for (const Start& s : std::vector<Start>{{"phrase", -1}, {"phraseinque", -1}, {"speed", 1}, {"decay5", 1000},
                                             {"solostate9", 1}, {"characteramount", 1000}, {"volume", 794},
                                             {"output1", 1}, {"output3", 2}, {"output7", 3}, {"output10", 4},
                                             {"output16", 5}, {"output15", 6}})
        EXPECT_EQ(value(*e, s.key), s.value) << s.key;
    const int firstOutput = e->engine().findParamIndex("output1");
    for (const Row& row : rows)
        if (row.key.rfind("output", 0) != 0)
            EXPECT_LT(e->engine().findParamIndex(row.key), firstOutput) << row.key << ": the outputs come last, so the "
                                                                                   "parameters before them keep their places";
}

// Every note of a phrase on the sample nearest its place on the host's grid, for tempos, meters and
// host block sizes; a key pressed in the middle of a bar starts the phrase on the next bar.
TEST_F(RhfunxContent, PhraseNotesLandOnTheirSamples)
{
    struct Meter
    {
        int numerator, denominator, key;
    };
    for (double tempo : {70.0, 120.0, 180.0})
        for (Meter m : {Meter{4, 4, kTightPocket}, Meter{3, 4, kFunkWaltz}})
            for (int hostBlock : {64, 441, 4096})
            {
                SCOPED_TRACE(std::to_string(tempo) + " bpm, " + std::to_string(m.numerator) + "/" +
                             std::to_string(m.denominator) + ", host blocks of " + std::to_string(hostBlock));
                auto e = engine(tempo, m.numerator, m.denominator, hostBlock);
                e->playing = true;
                const double samplesPerBeat = 60.0 * kRate / tempo;
                const double beatsPerBar = m.numerator * 4.0 / m.denominator;
                const long long press = static_cast<long long>(samplesPerBeat * 1.37);
                const long long total = static_cast<long long>(samplesPerBeat * beatsPerBar * 3.5);
                e->run(total, {on(press, m.key)});

                const Phrase p = phrase("funk", m.key);
                std::vector<double> expected;
                for (int loop = 0; loop < 4; ++loop)
                    for (const PhraseNote& n : p.notes)
                    {
                        const double sample = (beatsPerBar + (loop * p.length + n.tick) / 960.0) * samplesPerBeat;
                        if (sample < total - 1)
                            expected.push_back(sample);
                    }
                const std::vector<Note> played = notes(*e);
                ASSERT_EQ(played.size(), expected.size());
                for (size_t i = 0; i < played.size(); ++i)
                {
                    EXPECT_LE(std::fabs(played[i].sample - expected[i]), 0.5) << "note " << i;
                    const PhraseNote& n = p.notes[i % p.notes.size()];
                    EXPECT_EQ(played[i].key, n.key) << "note " << i;
                    EXPECT_EQ(played[i].velocity, n.velocity) << "note " << i;
                }
            }
}

TEST_F(RhfunxContent, AQueuedPhraseWaitsInPhraseinqueForTheNextBar)
{
    auto e = engine();
    e->playing = true;
    const long long bar = 96000; // 4/4 at 120 bpm
    e->run(bar / 2 + 2000, {on(100, kTightPocket), on(bar / 2 + 1000, kSyncopated)});
    EXPECT_EQ(value(*e, "phrase"), 0);
    EXPECT_EQ(value(*e, "phraseinque"), 2);

    e->clearLines();
    e->run(bar);
    EXPECT_EQ(value(*e, "phrase"), 2);
    EXPECT_EQ(value(*e, "phraseinque"), -1);
    // Up to the bar line the first phrase plays on; from it the second from its start.
    std::vector<Note> played = notes(*e);
    std::vector<Note> first, second;
    for (const Note& n : played)
        (n.sample < bar ? first : second).push_back(n);
    EXPECT_FALSE(first.empty());
    expectOnGrid(second, phrase("funk", kSyncopated), bar, 120);
}

TEST_F(RhfunxContent, AKeyJustAfterTheBarLineStartsOnThatBar)
{
    auto e = engine();
    e->playing = true;
    const long long late = 700; // less than a 32nd note (3,000 samples at 120 bpm)
    e->run(24000, {on(late, kTightPocket)});
    const Phrase p = phrase("funk", kTightPocket);
    std::vector<Note> played = notes(*e);
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[0].sample, late) << "the notes on the bar line sound at once";
    EXPECT_EQ(played[0].key, p.notes[0].key);
    // The rest of the bar on its grid.
    while (!played.empty() && played.front().sample == late)
        played.erase(played.begin());
    size_t first = 0;
    while (first < p.notes.size() && p.notes[first].tick == 0)
        ++first;
    expectOnGrid(played, p, 0, 120, first);
}

TEST_F(RhfunxContent, WithTheHostStoppedAPhraseStartsAtOnceOnItsOwnClock)
{
    auto e = engine(90);
    const long long press = 1234;
    e->run(48000 * 4, {on(press, kTightPocket)});
    const Phrase p = phrase("funk", kTightPocket);
    const std::vector<Note> played = notes(*e);
    ASSERT_GT(played.size(), p.notes.size()) << "the phrase loops";
    for (size_t i = 0; i < played.size(); ++i)
    {
        const size_t loop = i / p.notes.size();
        const double expected = press + (loop * p.length + p.notes[i % p.notes.size()].tick) * samplesPerTick(90);
        EXPECT_LE(std::fabs(played[i].sample - expected), 1.0) << i;
    }
    EXPECT_EQ(value(*e, "phrase"), 0);
}

TEST_F(RhfunxContent, LatchDecidesWhetherAReleasedKeyStopsThePhrase)
{
    for (bool latch : {false, true})
    {
        SCOPED_TRACE(latch ? "latch on" : "latch off");
        auto e = engine();
        setParam(*e, "latch", latch ? 1.0f : 0.0f);
        e->playing = true;
        const long long release = 30000;
        e->run(96000, {on(100, kTightPocket), off(release, kTightPocket)});
        const std::vector<Note> played = notes(*e);
        size_t after = 0;
        for (const Note& n : played)
            after += n.sample > release ? 1 : 0;
        if (latch)
        {
            EXPECT_GT(after, 10u);
            EXPECT_EQ(value(*e, "phrase"), 0);
        }
        else
        {
            EXPECT_EQ(after, 0u);
            EXPECT_EQ(value(*e, "phrase"), -1);
        }
    }
}

TEST_F(RhfunxContent, TheTransportStopEndsThePhrase)
{
    auto e = engine();
    setParam(*e, "latch", 1.0f);
    e->playing = true;
    e->run(60000, {on(100, kTightPocket)});
    e->playing = false;
    e->clearLines();
    e->run(96000);
    EXPECT_TRUE(notes(*e).empty());
    EXPECT_FALSE(e->linesOf("release").empty()) << "sounding notes are released";
    EXPECT_EQ(value(*e, "phrase"), -1);

    // Playing again needs a key again, and then follows the transport as before.
    e->playing = true;
    e->songPosition = 0;
    e->clearLines();
    e->run(48000, {on(e->position() + 10, kTightPocket)});
    EXPECT_FALSE(notes(*e).empty());
}

TEST_F(RhfunxContent, TheTransportFollowsTheHostWhenItStartsAndWhenItJumps)
{
    auto e = engine();
    setParam(*e, "latch", 1.0f);
    e->hostBlock = 441;
    e->run(30000, {on(1000, kTightPocket)}); // stopped: on its own clock
    ASSERT_FALSE(notes(*e).empty());

    // The host starts at the top of a bar: the phrase starts over with it.
    e->playing = true;
    e->songPosition = 0;
    e->clearLines();
    const long long start = e->position();
    e->run(96000);
    const Phrase p = phrase("funk", kTightPocket);
    std::vector<Note> played = notes(*e);
    ASSERT_FALSE(played.empty());
    for (size_t i = 0; i < std::min<size_t>(played.size(), p.notes.size()); ++i)
        EXPECT_NEAR(static_cast<double>(played[i].sample), start + p.notes[i].tick * samplesPerTick(120), 1.0) << i;

    // The host jumps by a beat and a half (a loop that is not whole bars): the phrase goes quiet and
    // starts over at the next bar line of the new position.
    e->songPosition += 1.5;
    const long long jump = e->position();
    const double nextBar = jump + (4.0 - std::fmod(e->songPosition, 4.0)) * 24000.0;
    e->clearLines();
    e->run(96000 * 2);
    played = notes(*e);
    ASSERT_FALSE(played.empty());
    for (const Note& n : played)
        EXPECT_FALSE(n.sample > jump + 6000 && n.sample < nextBar - 1) << "nothing off the new grid: " << n.sample;
    std::vector<Note> fromBar;
    for (const Note& n : played)
        if (n.sample >= nextBar - 1)
            fromBar.push_back(n);
    ASSERT_FALSE(fromBar.empty());
    EXPECT_NEAR(static_cast<double>(fromBar.front().sample), nextBar, 1.0);
    EXPECT_EQ(fromBar.front().key, p.notes.front().key);
}

TEST_F(RhfunxContent, SpeedAndSwingMoveTheSecondSixteenth)
{
    // Tight Pocket: closed hats on every sixteenth, so the second closed hat shows the grid.
    const double sixteenth = 240 * samplesPerTick(120);
    struct Case
    {
        const char* name;
        float speed, swing;
        double secondHat; // samples after the phrase start
    };
    for (const Case& c : {Case{"half", 0.0f, 0.5f, 2 * sixteenth}, Case{"normal", 0.5f, 0.5f, sixteenth},
                          Case{"double", 1.0f, 0.5f, sixteenth / 2}, Case{"swing +100%", 0.5f, 1.0f, 1.5 * sixteenth},
                          Case{"swing -100%", 0.5f, 0.0f, 0.5 * sixteenth}})
    {
        SCOPED_TRACE(c.name);
        auto e = engine();
        setParam(*e, "speed", c.speed);
        setParam(*e, "swing", c.swing);
        e->run(48000, {on(500, kTightPocket)});
        const std::vector<Note> hats = withKey(notes(*e), kClosedHat);
        ASSERT_GE(hats.size(), 2u);
        EXPECT_EQ(hats[0].sample, 500);
        EXPECT_NEAR(static_cast<double>(hats[1].sample - 500), c.secondHat, 1.0);
    }
}

TEST_F(RhfunxContent, MuteAndSoloActOnPhrasesAndOneShots)
{
    auto e = engine();
    setParam(*e, "mute3", 1.0f); // snare 1
    e->run(48000, {on(100, kTightPocket), on(24000, kSnare), off(24100, kSnare)});
    std::vector<Note> played = notes(*e);
    EXPECT_TRUE(withKey(played, kSnare).empty());
    EXPECT_FALSE(withKey(played, kKick).empty());
    EXPECT_EQ(value(*e, "solostate3"), 0);
    EXPECT_EQ(value(*e, "solostate1"), 1);

    setParam(*e, "solo1", 1.0f); // only the bass drum sounds
    e->clearLines();
    e->run(48000, {on(e->position() + 100, kClosedHat)});
    played = notes(*e);
    ASSERT_FALSE(played.empty());
    for (const Note& n : played)
        EXPECT_EQ(n.key, kKick) << n.sample;
    EXPECT_EQ(value(*e, "solostate1"), 1);
    EXPECT_EQ(value(*e, "solostate7"), 0);

    setParam(*e, "solo1", 0.0f);
    setParam(*e, "mute3", 0.0f);
    e->clearLines();
    e->run(48000, {on(e->position() + 100, kSnare)});
    EXPECT_FALSE(withKey(notes(*e), kSnare).empty());
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(value(*e, "solostate" + std::to_string(n)), 1) << n;
}

TEST_F(RhfunxContent, KitSwitchingKeepsTheGroove)
{
    auto e = engine();
    e->playing = true;
    e->run(48000, {on(100, kTightPocket)});
    const std::vector<Note> before = notes(*e);
    for (int group : groups(*e))
        EXPECT_LT(group, kGroupsPerKit) << "Acoustic";

    setParam(*e, "kit", 0.75f); // "Lo-Fi"
    e->clearLines();
    e->run(48000 * 3);
    const std::vector<Note> after = notes(*e);
    ASSERT_FALSE(after.empty());
    for (int group : groups(*e))
    {
        EXPECT_GE(group, 3 * kGroupsPerKit);
        EXPECT_LT(group, 4 * kGroupsPerKit);
    }
    // The phrase runs on without a gap or a shift.
    expectOnGrid(after, phrase("funk", kTightPocket), 0, 120, before.size());
}

TEST_F(RhfunxContent, OneShotsAlternateVariantsPickLayersAndRingOn)
{
    auto e = engine();
    e->run(4800, {on(100, kKick, 30), off(150, kKick), on(1000, kKick, 90), on(2000, kKick, 127), on(3000, kKick, 127)});
    EXPECT_TRUE(e->linesOf("release").empty()) << "a released one-shot key leaves its sound playing";
    std::vector<std::string> zones = e->linesOf("zone");
    ASSERT_EQ(zones.size(), 4u);
    // "<sample> zone <group> <zone> ...": variants 1, 2, 1, 2 and the soft, middle and hard layers.
    EXPECT_EQ(zones[0].substr(0, zones[0].find(" 36 ")), "100 zone 0 0");
    EXPECT_EQ(zones[1].substr(0, zones[1].find(" 36 ")), "1000 zone 1 1");
    EXPECT_EQ(zones[2].substr(0, zones[2].find(" 36 ")), "2000 zone 0 2");
    EXPECT_EQ(zones[3].substr(0, zones[3].find(" 36 ")), "3000 zone 1 2");
}

TEST_F(RhfunxContent, TheModWheelOpensTheClosedHat)
{
    auto e = engine();
    e->run(4800, {{100, 0xB0, 1, 127}, on(200, kClosedHat)});
    EXPECT_EQ(value(*e, "modhwheel"), 1000);
    const std::vector<Note> played = notes(*e);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].key, kOpenHat);
}

TEST_F(RhfunxContent, TheStyleMenuChoosesThePhrasesOfTheKeys)
{
    auto e = engine();
    setParam(*e, "style", 1.0f); // Hip-Hop
    e->run(96000, {on(100, kTightPocket)});
    const Phrase p = phrase("hiphop", kTightPocket);
    const std::vector<Note> played = notes(*e);
    ASSERT_GE(played.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(played[i].key, p.notes[i].key) << i;
    EXPECT_NE(phrase("funk", kTightPocket).notes.size(), p.notes.size()) << "the two styles differ on this key";
}

TEST_F(RhfunxContent, EveryGroupPlaysIntoTheMixBusAndTheWheelsMoveTheInstrument)
{
    auto e = engine();
    auto output = [&](int group) {
        QuarnEngine::ValueAtPath v;
        EXPECT_TRUE(e->engine().getValueAtPath("Groups/" + std::to_string(group) + "/Output", v));
        return v.data != nullptr ? *static_cast<const int32_t*>(v.data) : -999;
    };
    auto real = [&](const std::string& path) {
        QuarnEngine::ValueAtPath v;
        EXPECT_TRUE(e->engine().getValueAtPath(path, v));
        return v.data != nullptr ? *static_cast<const double*>(v.data) : -999.0;
    };
    for (float character : {0.0f, 0.6f, 1.0f})
    {
        setParam(*e, "character", character);
        e->run(64);
        for (int group : {0, 3 * kGroupsPerKit, 3 * kGroupsPerKit + 13, 5 * kGroupsPerKit - 1})
            EXPECT_EQ(output(group), -1) << "group " << group << ", character " << character;
    }

    setParam(*e, "pitchwheel", 1.0f);
    setParam(*e, "volume", 1.0f);
    e->run(64);
    EXPECT_NEAR(real("Tune"), 2.0, 1e-6) << "the on-screen wheel bends the kit by two semitones";
    e->run(48000); // the volume glides to its target
    EXPECT_NEAR(real("Volume"), 0.7937, 1e-3) << "full scale: 6 dB above unity";
}

// ---- one output per drum ----

// The instrument's outputs: 1 the main mix, then "Kick", "Snare", "Hats", "Toms", "Cymbals",
// "Percussion" and "Ambience" (the room and reverb returns).
constexpr int kOutputs = 8;
constexpr int kAmbience = 8;
// Each one-shot key and the output of its sound's family.
const std::pair<int, int> kFamilyOutputs[] = {{36, 2}, {37, 2}, {38, 3}, {39, 7}, {40, 3}, {41, 5}, {42, 4}, {43, 5},
                                              {44, 4}, {45, 5}, {46, 4}, {47, 7}, {48, 7}, {49, 6}, {50, 7}, {51, 6}};
constexpr long long kHitSpacing = 24000;
// Long enough for the effect sends to glide to new levels.
constexpr long long kSettle = 48000;
// -90 dBFS
constexpr float kSameMix = 3.1623e-5f;

// The peak of output o (1-based), both channels, over samples [from, to).
float outputPeak(const TestEngine& e, int output, long long from, long long to)
{
    float peak = 0;
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float>& x = e.out(output - 1, c);
        for (long long i = from; i < to && i < static_cast<long long>(x.size()); ++i)
            peak = std::max(peak, std::fabs(x[static_cast<size_t>(i)]));
    }
    return peak;
}

// Every one-shot key once, kHitSpacing apart from `start` on.
std::vector<TestEngine::Midi> everySound(long long start)
{
    std::vector<TestEngine::Midi> hits;
    for (const auto& [key, output] : kFamilyOutputs)
    {
        hits.push_back({start, 0x90, static_cast<unsigned char>(key), 110});
        hits.push_back({start + 100, 0x80, static_cast<unsigned char>(key), 64});
        start += kHitSpacing;
    }
    return hits;
}

TEST_F(RhfunxContent, EachSoundPlaysOnItsFamilysOutputOnceTheHostListensToIt)
{
    auto e = engine();
    setParam(*e, "reverb", 0.0f);
    e->useOutputs(kOutputs);
    e->run(kSettle);
    const long long start = e->position();
    e->run(16 * kHitSpacing, everySound(start));
    for (size_t s = 0; s < std::size(kFamilyOutputs); ++s)
    {
        const auto [key, family] = kFamilyOutputs[s];
        const long long from = start + static_cast<long long>(s) * kHitSpacing;
        for (int o = 1; o <= kOutputs; ++o)
        {
            const float peak = outputPeak(*e, o, from, from + kHitSpacing);
            if (o == family)
                EXPECT_GT(peak, 0.01f) << "key " << key << " on output " << o;
            else
                EXPECT_EQ(peak, 0.0f) << "key " << key << " on output " << o;
        }
    }
}

// A sound's "output" picks any of the eight; a sound whose output the host does not listen to, and a
// sound on "Main", plays in the main mix.
TEST_F(RhfunxContent, TheOutputControlPicksAnyOutputAndMainWhenTheHostDoesNotListen)
{
    struct Case
    {
        const char* name;
        const char* key;  // the control
        float choice;     // normalised: step / 7
        uint32_t listened;
        int hitKey, heardOn;
    };
    const Case cases[] = {
        {"kick on Main", "output1", 0.0f, 0xFF, kKick, 1},
        {"kick on Toms", "output1", 4 / 7.0f, 0xFF, kKick, 5},
        {"kick on Ambience", "output1", 1.0f, 0xFF, kKick, kAmbience},
        {"snare without its output", "output3", 2 / 7.0f, 0b11, kSnare, 1},
        {"kick with its output", "output1", 1 / 7.0f, 0b11, kKick, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto e = engine();
        setParam(*e, "reverb", 0.0f);
        setParam(*e, c.key, c.choice);
        e->useOutputs(kOutputs);
        e->engine().setConnectedOutputs(c.listened);
        // The sends glide to the closed reverb first.
        e->run(kSettle);
        e->run(4800, {on(kSettle + 1000, c.hitKey, 110), off(kSettle + 1100, c.hitKey)});
        for (int o = 1; o <= kOutputs; ++o)
            if (o == c.heardOn)
                EXPECT_GT(outputPeak(*e, o, kSettle, kSettle + 4800), 0.01f) << "output " << o;
            else
                EXPECT_EQ(outputPeak(*e, o, kSettle, kSettle + 4800), 0.0f) << "output " << o;
    }
}

// With no effect of the mix character running ("Studio", "special" and "filter" at 0), the outputs
// add up to the main mix of a host that listens to the main output alone, within -90 dBFS; with the
// reverb open its returns play on "Ambience" and still add up.
TEST_F(RhfunxContent, TheOutputsAddUpToTheMainMix)
{
    for (float reverb : {0.0f, 0.6f})
    {
        SCOPED_TRACE(reverb);
        auto one = engine();
        auto eight = engine();
        eight->useOutputs(kOutputs);
        for (TestEngine* e : {one.get(), eight.get()})
        {
            setParam(*e, "reverb", reverb);
            setParam(*e, "special", 0.0f);
            // The output busses' sends glide to the Mix bus's levels once the outputs are there.
            e->run(2 * kSettle);
        }
        const long long start = one->position();
        const long long length = 16 * kHitSpacing + 96000;
        one->run(length, everySound(start));
        eight->run(length, everySound(start));
        float largest = 0, mainPeak = 0;
        long long at = 0;
        for (int c = 0; c < 2; ++c)
            for (long long i = start; i < start + length; ++i)
            {
                float sum = 0;
                for (int o = 0; o < kOutputs; ++o)
                    sum += eight->out(o, c)[static_cast<size_t>(i)];
                const float reference = one->out(0, c)[static_cast<size_t>(i)];
                mainPeak = std::max(mainPeak, std::fabs(reference));
                if (std::fabs(sum - reference) > largest)
                {
                    largest = std::fabs(sum - reference);
                    at = i;
                }
            }
        EXPECT_GT(mainPeak, 0.05f);
        EXPECT_LT(largest, kSameMix) << "at sample " << at;
        const float ambience = outputPeak(*eight, kAmbience, start, start + length);
        if (reverb > 0)
            EXPECT_GT(ambience, 0.001f) << "the returns play on Ambience";
        else
            EXPECT_EQ(ambience, 0.0f);
    }
}

// ---- the mix: characters, "special", "filter" and "reverb" on the effect busses ----

struct Character
{
    const char* name;
    float value;
};
const Character kCharacters[] = {{"Studio", 0.0f}, {"Tight", 0.2f}, {"Wide", 0.4f}, {"Heavy", 0.6f}, {"Room", 0.8f}, {"Crushed", 1.0f}};
constexpr long long kGrooveStop = 4 * 48000;

class RhfunxMix : public RhfunxContent
{
protected:
    // "Tight Pocket" latched for two bars at 120 bpm, then the transport stops and the mix rings out
    // for `ringSeconds`. `between` runs at the given samples (ascending) while the phrase plays.
    static mixmeasures::Stereo groove(const Settings& settings, double ringSeconds = 1.5,
                                      const std::vector<std::pair<long long, Settings>>& between = {},
                                      TestEngine** keep = nullptr)
    {
        static std::unique_ptr<TestEngine> kept;
        auto e = engine();
        setParam(*e, "latch", 1.0f);
        for (const auto& [key, value] : settings)
            setParam(*e, key, value);
        e->playing = true;
        e->run(2000, {on(100, kTightPocket), off(1900, kTightPocket)});
        for (const auto& [at, changes] : between)
        {
            e->run(at - e->position());
            for (const auto& [key, value] : changes)
                setParam(*e, key, value);
        }
        e->run(kGrooveStop - e->position());
        e->playing = false;
        e->run(static_cast<long long>(ringSeconds * kRate));
        mixmeasures::Stereo out{e->outLeft, e->outRight};
        if (keep != nullptr)
        {
            kept = std::move(e);
            *keep = kept.get();
        }
        return out;
    }
};

// Each character against "Studio" at full amount, with every sound played 6 dB hot so that the
// dynamics work, as a meter shows it: "Tight" narrows the image (higher correlation), "Wide" spreads
// it (lower correlation), "Heavy" saturates (much lower crest factor), "Room" adds a room that rings
// after the groove (longer tail, lower correlation), "Crushed" darkens and roughens the top (lower
// spectral centroid). None comes near full scale.
TEST_F(RhfunxMix, EachCharacterMovesTheMixItsWay)
{
    const Settings common = {{"characteramount", 1.0f}, {"reverb", 0.0f}, {"special", 0.5f}};
    static const std::vector<std::string> volumes = [] {
        std::vector<std::string> keys;
        for (int n = 1; n <= 16; ++n)
            keys.push_back("volume" + std::to_string(n));
        return keys;
    }();
    auto with = [&](float character) {
        Settings s = common;
        for (const std::string& key : volumes)
            s.push_back({key.c_str(), 1.0f});
        s.push_back({"character", character});
        return groove(s);
    };
    const mixmeasures::Stereo studio = with(0.0f);
    const double studioCrest = mixmeasures::crestDb(studio, 0, kGrooveStop);
    const double studioCorrelation = mixmeasures::correlation(studio, 0, kGrooveStop);
    const double studioCentroid = mixmeasures::centroidHz(studio, kRate, 0, kGrooveStop);
    const double studioTail = mixmeasures::tailSeconds(studio, kGrooveStop, kRate);
    ASSERT_GT(mixmeasures::peak(studio), 0.05) << "the groove plays";
    for (const Character& c : kCharacters)
    {
        SCOPED_TRACE(c.name);
        const mixmeasures::Stereo mix = with(c.value);
        const double crest = mixmeasures::crestDb(mix, 0, kGrooveStop);
        const double correlation = mixmeasures::correlation(mix, 0, kGrooveStop);
        const double centroid = mixmeasures::centroidHz(mix, kRate, 0, kGrooveStop);
        const double tail = mixmeasures::tailSeconds(mix, kGrooveStop, kRate);
        std::printf("%-8s RMS %6.2f dBFS  crest %5.2f dB  correlation %.3f  centroid %5.0f Hz  tail %.2f s\n", c.name,
                    mixmeasures::rmsDb(mix, 0, kGrooveStop), crest, correlation, centroid, tail);
        EXPECT_LT(mixmeasures::peak(mix), 0.95);
        const std::string name = c.name;
        if (name == "Tight")
            EXPECT_GT(correlation, studioCorrelation + 0.01);
        if (name == "Wide")
            EXPECT_LT(correlation, studioCorrelation - 0.02);
        if (name == "Heavy")
            EXPECT_LT(crest, studioCrest - 2.0);
        if (name == "Room")
        {
            EXPECT_GT(tail, studioTail + 0.1);
            EXPECT_LT(correlation, studioCorrelation - 0.01);
        }
        if (name == "Crushed")
            EXPECT_LT(centroid, studioCentroid * 0.9);
    }
}

// The amount blends from "Studio" towards the character: at 0 every character is "Studio", sample
// for sample, whatever "special" says.
TEST_F(RhfunxMix, AmountZeroSoundsLikeStudio)
{
    const Settings common = {{"characteramount", 0.0f}, {"reverb", 0.25f}, {"special", 0.6f}};
    Settings studioSettings = common;
    studioSettings.push_back({"character", 0.0f});
    const mixmeasures::Stereo studio = groove(studioSettings, 0.5);
    ASSERT_GT(mixmeasures::peak(studio), 0.05);
    for (const Character& c : kCharacters)
    {
        SCOPED_TRACE(c.name);
        Settings s = common;
        s.push_back({"character", c.value});
        const mixmeasures::Stereo mix = groove(s, 0.5);
        ASSERT_EQ(mix.frames(), studio.frames());
        double worst = 0;
        for (size_t i = 0; i < mix.frames(); ++i)
            worst = std::max({worst, std::fabs(double(mix.left[i]) - studio.left[i]), std::fabs(double(mix.right[i]) - studio.right[i])});
        EXPECT_LT(worst, 1e-6);
    }
}

// Characters, amount and "special" switched while the phrase plays, some switches inside a hit:
// the largest discontinuity (second difference) of the whole render stays within what the phrase's
// own hits give in the steady characters.
TEST_F(RhfunxMix, SwitchingCharactersWhileAPhrasePlaysAddsNoClick)
{
    double yardstick = 0;
    for (const Character& c : kCharacters)
    {
        const mixmeasures::Stereo steady = groove({{"character", c.value}, {"characteramount", 1.0f}, {"special", 0.5f}});
        yardstick = std::max(yardstick, mixmeasures::clickLevel(steady, 0, steady.frames()));
    }
    std::vector<std::pair<long long, Settings>> switches;
    long long at = 20011;
    for (float character : {0.6f, 1.0f, 0.4f, 0.8f, 0.2f, 0.0f, 0.6f, 0.8f})
    {
        switches.push_back({at, {{"character", character}}});
        at += 17989;
    }
    switches.push_back({at, {{"characteramount", 0.3f}, {"special", 0.9f}}});
    switches.push_back({at + 7001, {{"characteramount", 1.0f}, {"special", 0.1f}}});
    const mixmeasures::Stereo switched =
        groove({{"character", 0.0f}, {"characteramount", 1.0f}, {"special", 0.5f}}, 1.5, switches);
    const double worst = mixmeasures::clickLevel(switched, 0, switched.frames());
    std::printf("click measure: switched %.4f, steady characters up to %.4f\n", worst, yardstick);
    EXPECT_LE(worst, yardstick);
}

// "filter" at 0 is out of circuit (within 0.1 dB of the mix with the master filter bypassed); below 0
// it low-passes (the centroid falls), above 0 it high-passes (the centroid rises).
TEST_F(RhfunxMix, FilterIsNeutralAtZeroAndSweepsBothWays)
{
    const mixmeasures::Stereo centre = groove({{"filter", 0.5f}, {"reverb", 0.0f}}, 0.5);
    {
        auto bypassed = engine();
        Effect* filter = bus(*bypassed, "Master")->getEffect(0);
        ASSERT_NE(filter, nullptr);
        filter->setInt(Effect::kBypass, 1);
        setParam(*bypassed, "latch", 1.0f);
        setParam(*bypassed, "reverb", 0.0f);
        bypassed->playing = true;
        bypassed->run(2000, {on(100, kTightPocket), off(1900, kTightPocket)});
        bypassed->run(kGrooveStop - bypassed->position());
        bypassed->playing = false;
        bypassed->run(static_cast<long long>(0.5 * kRate));
        const mixmeasures::Stereo reference{bypassed->outLeft, bypassed->outRight};
        ASSERT_EQ(reference.frames(), centre.frames());
        EXPECT_NEAR(mixmeasures::rmsDb(centre), mixmeasures::rmsDb(reference), 0.1);
        double worst = 0;
        for (size_t i = 0; i < centre.frames(); ++i)
            worst = std::max(worst, std::fabs(double(centre.left[i]) - reference.left[i]));
        EXPECT_LT(worst, 1e-4);
    }
    const double centroid = mixmeasures::centroidHz(centre, kRate, 0, kGrooveStop);
    const mixmeasures::Stereo low = groove({{"filter", 0.0f}, {"reverb", 0.0f}}, 0.5);
    const mixmeasures::Stereo high = groove({{"filter", 1.0f}, {"reverb", 0.0f}}, 0.5);
    EXPECT_LT(mixmeasures::centroidHz(low, kRate, 0, kGrooveStop), centroid * 0.7);
    EXPECT_GT(mixmeasures::centroidHz(high, kRate, 0, kGrooveStop), centroid * 1.5);
}

// "reverb" sends the mix into the plate, whose tail rings on after the groove stops, then ends; the
// plate's bus then sleeps, and with "reverb" at 0 nothing reaches it.
TEST_F(RhfunxMix, TheReverbTailRingsOutAndItsBusSleeps)
{
    const mixmeasures::Stereo dry = groove({{"reverb", 0.0f}}, 1.0);
    TestEngine* e = nullptr;
    const mixmeasures::Stereo wet = groove({{"reverb", 1.0f}}, 10.0, {}, &e);
    ASSERT_NE(e, nullptr);
    const double dryTail = mixmeasures::tailSeconds(dry, kGrooveStop, kRate);
    const double wetTail = mixmeasures::tailSeconds(wet, kGrooveStop, kRate);
    EXPECT_GT(wetTail, dryTail + 0.5) << "the plate rings on after the groove";
    EXPECT_LT(wetTail, 8.0) << "and ends";
    EXPECT_LT(mixmeasures::peak(wet, wet.frames() - 48000, wet.frames()), 1e-5);
    EXPECT_TRUE(bus(*e, "Reverb")->isSleeping()) << "the plate's bus sleeps";
    EXPECT_TRUE(bus(*e, "Master")->isSleeping()) << "and so does the master bus";
}

// ---- the characters' loudness on the real kits ----

// The content with the kits as the drum synthesiser makes them, for the demo song, which plays them all.
class RhfunxMixLevels : public RhfunxContent
{
protected:
    static void SetUpTestSuite()
    {
        RhfunxContent::SetUpTestSuite();
        built = built &&
                run(std::string(DRUMSYNTH_PATH) + " " + quote(folder->string())) == 0 &&
                run(std::string(QE_TOOL_PATH) + " pack " + quote(folder->string()) + " -o " + quote(blob())) == 0;
    }

    static double demoRms(const Settings& settings)
    {
        static const std::vector<demorender::Event> song =
            demorender::readEvents(std::string(QE_SOURCE_DIR) + "/content/demo/demo-song.events");
        demorender::Options options;
        options.events = song;
        options.tailSeconds = 0;
        for (const auto& [key, value] : settings)
            options.settings.push_back({key, value});
        demorender::Result result;
        EXPECT_TRUE(demorender::render(blob(), options, result));
        EXPECT_GT(mixmeasures::peak(result.audio), 0.05) << "the song plays";
        return mixmeasures::rmsDb(result.audio, 0, result.stopFrame);
    }
};

// Every character plays within 1.5 dB (RMS over the demo song) of "Studio" at the same "special", at
// every amount and across "special": the level trims follow the effects' own level changes, which
// are not linear in the amount (the saturation's above all), and no effect jumps in level as it
// comes in.
TEST_F(RhfunxMixLevels, EveryCharacterPlaysAsLoudAsStudioAtEveryAmount)
{
    for (float special : {0.0f, 0.5f, 1.0f})
    {
        const double studio = demoRms({{"character", 0.0f}, {"special", special}, {"reverb", 0.0f}});
        for (const Character& c : kCharacters)
        {
            if (c.value == 0.0f)
                continue;
            std::printf("special %3.0f %%  %-8s", special * 100, c.name);
            for (float amount : {0.1f, 0.25f, 0.5f, 0.75f, 1.0f})
            {
                const double difference =
                    demoRms({{"character", c.value}, {"characteramount", amount}, {"special", special}, {"reverb", 0.0f}}) - studio;
                std::printf("  %3.0f %%: %+5.2f dB", amount * 100, difference);
                EXPECT_NEAR(difference, 0.0, 1.5) << c.name << " at amount " << amount << ", special " << special;
            }
            std::printf("\n");
        }
    }
}

// ---- "decay" and the mod wheel's open hat through each note's amplitude envelope ----

// The content with the Acoustic kit's snare 1 and open hihat replaced by long sounds (a 200 Hz sine
// falling by 1/e every 5 s, 4 s long), so that the envelope, not the sample, decides how long a hit
// rings.
class RhfunxDecay : public RhfunxContent
{
protected:
    static constexpr double kSampleSeconds = 4.0;

    static void SetUpTestSuite()
    {
        RhfunxContent::SetUpTestSuite();
        if (!built)
            return;
        for (const char* sound : {"03-snare-1", "11-hihat-3"})
            for (int layer = 1; layer <= 3; ++layer)
                for (int variant = 1; variant <= 2; ++variant)
                    built = built && writeLong(*folder / "kits" / "Acoustic" /
                                               (std::string(sound) + "-v" + std::to_string(layer) + "-r" +
                                                std::to_string(variant) + ".wav"));
        built = built && run(std::string(QE_TOOL_PATH) + " pack " + quote(folder->string()) + " -o " + quote(blob())) == 0;
    }

    static bool writeLong(const fs::path& path)
    {
        if (!fs::exists(path))
            return false;
        const int frames = static_cast<int>(kSampleSeconds * kRate);
        std::vector<double> data(static_cast<size_t>(frames));
        for (int f = 0; f < frames; ++f)
            data[static_cast<size_t>(f)] = 0.7 * std::exp(-f / (5.0 * kRate)) * std::sin(2 * M_PI * 200.0 * f / kRate);
        SF_INFO info{};
        info.samplerate = static_cast<int>(kRate);
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
        if (file == nullptr)
            return false;
        const bool written = sf_writef_double(file, data.data(), frames) == frames;
        sf_close(file);
        return written;
    }

    // One hit of `key` at velocity 100 after the given settings (and mod wheel position, 0..127),
    // "Studio" without reverb, rendered for `seconds` from the note. The note comes once the reverb
    // send has glided shut.
    static mixmeasures::Stereo hit(int key, const Settings& settings, int wheel = 0, double seconds = 4.5)
    {
        auto e = engine();
        e->engine().setOfflineRenderingMode(true); // the long samples stream as they play
        setParam(*e, "reverb", 0.0f);
        for (const auto& [name, value] : settings)
            setParam(*e, name, value);
        e->run(kOnset + static_cast<long long>(seconds * kRate), {{50, 0xB0, 1, (unsigned char)wheel}, on(kOnset, key)});
        return {e->outLeft, e->outRight};
    }

    // Seconds from the note until the hit last rises above `floorDb` of its peak.
    static double length(const mixmeasures::Stereo& s, double floorDb = -40.0)
    {
        return mixmeasures::tailSeconds(s, kOnset, kRate, floorDb);
    }

    // The envelope's length for "decay" d (0..1) and for the mod wheel w (0..1).
    static double decaySeconds(double d) { return 0.04 * std::pow(250.0, d); }
    static double wheelSeconds(double w) { return 0.04 * std::pow(12.5, w); }

    static constexpr long long kOnset = 24000;
};

// "decay" below 100 % ends a hit along its envelope: a hold of 30 % of the length, then a fall
// reaching -60 dB at its end, so the hit falls 40 dB below its peak at 60-80 % of the envelope's
// length, and the length grows evenly with the control from 40 ms to 10 s. At 100 % the hit rings as sampled. The end of an envelope adds no
// click, and phrase hits take "decay" as one-shots do.
TEST_F(RhfunxDecay, DecayEndsAHitAlongItsEnvelope)
{
    const mixmeasures::Stereo full = hit(kSnare, {{"decay3", 1.0f}});
    ASSERT_GT(mixmeasures::peak(full), 0.05) << "the hit plays";
    EXPECT_GT(length(full), kSampleSeconds - 0.05) << "at 100 % the sample rings to its end";
    const double attackClick = mixmeasures::clickLevel(full, kOnset, kOnset + 480);

    double previous = 0;
    for (double d : {0.0, 0.25, 0.5, 0.75})
    {
        SCOPED_TRACE("decay " + std::to_string(d));
        const mixmeasures::Stereo s = hit(kSnare, {{"decay3", static_cast<float>(d)}});
        const double measured = length(s);
        const double envelope = decaySeconds(d);
        std::printf("decay %3.0f %%: envelope %.3f s, hit above -40 dB for %.3f s, above -60 dB for %.3f s\n", d * 100,
                    envelope, measured, length(s, -60.0));
        EXPECT_GT(measured, 0.6 * envelope);
        EXPECT_LT(measured, 0.8 * envelope);
        EXPECT_LT(length(s, -60.0), envelope + 0.005) << "silent when the envelope ends";
        EXPECT_GT(measured, previous * 1.5) << "longer with every step";
        previous = measured;
        EXPECT_NEAR(mixmeasures::peak(s), mixmeasures::peak(full), 0.05 * mixmeasures::peak(full)) << "the attack stays";
        EXPECT_LE(mixmeasures::clickLevel(s, kOnset + 480, s.frames()), attackClick) << "no click where the hit ends";
    }

    // A phrase's snare hits: with "decay" at 0 the bar holds a fraction of the energy it holds at 100 %.
    auto phraseRms = [](float decay) {
        auto e = engine();
        e->engine().setOfflineRenderingMode(true);
        setParam(*e, "reverb", 0.0f);
        setParam(*e, "decay3", decay);
        e->run(96000, {on(100, kTightPocket)});
        return mixmeasures::rmsDb(mixmeasures::Stereo{e->outLeft, e->outRight});
    };
    EXPECT_LT(phraseRms(0.0f), phraseRms(1.0f) - 6.0);
}

// The mod wheel turns the closed hat into the open hat, which rings 40 ms at a touch of the wheel to
// half a second at full, or shorter when the closed hat's "decay" asks for less; the open hat's own
// key rings as sampled.
TEST_F(RhfunxDecay, TheModWheelSetsHowLongTheOpenedHatRings)
{
    const mixmeasures::Stereo own = hit(kOpenHat, {});
    EXPECT_GT(length(own), kSampleSeconds - 0.05);
    double previous = 0;
    for (int wheel : {1, 64, 127})
    {
        SCOPED_TRACE("wheel " + std::to_string(wheel));
        const mixmeasures::Stereo s = hit(kClosedHat, {}, wheel);
        const double measured = length(s);
        const double envelope = wheelSeconds(wheel / 127.0);
        std::printf("wheel %3d: envelope %.3f s, hat above -40 dB for %.3f s\n", wheel, envelope, measured);
        EXPECT_GT(measured, 0.6 * envelope);
        EXPECT_LT(measured, 0.8 * envelope);
        EXPECT_GT(measured, previous * 1.5);
        previous = measured;
    }
    const mixmeasures::Stereo shortened = hit(kClosedHat, {{"decay7", 0.0f}}, 127);
    EXPECT_LT(length(shortened), 0.8 * decaySeconds(0.0)) << "the closed hat's decay wins when shorter";
    EXPECT_GT(length(shortened), 0.0);
}

// The same content through the command-line tool, as a user would watch it: qe play with transport
// and parameter events and host blocks of 441 samples.
TEST_F(RhfunxContent, QePlayTracesThePhraseVoices)
{
    const fs::path events = *folder / "events.txt";
    std::ofstream(events) << "0 param latch 1\n0 tempo 100\n0 play\n30000 on 60 100\n30500 off 60\n200000 stop\n";
    const fs::path out = *folder / "trace.txt";
    const std::string command = std::string(QE_TOOL_PATH) + " play --content " + quote(blob()) + " --events " +
                                quote(events.string()) + " --host-block 441 --seconds 6 --trace >" + quote(out.string()) +
                                " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::vector<Note> played;
    std::string line;
    while (std::getline(in, line))
        if (line.find(" voice ") != std::string::npos)
        {
            std::istringstream words(line);
            Note n;
            std::string word;
            int group, zone;
            words >> n.sample >> word >> group >> zone >> n.key >> n.velocity;
            played.push_back(n);
        }
    // 100 bpm: the next bar starts at 115,200 samples; the stop takes effect at the first host block
    // at or after sample 200,000.
    std::vector<Note> expected;
    const Phrase p = phrase("funk", kTightPocket);
    for (int loop = 0; loop < 2; ++loop)
        for (const PhraseNote& n : p.notes)
        {
            const long long sample = 115200 + std::llround((loop * p.length + n.tick) * samplesPerTick(100));
            if (sample < 200000 / 441 * 441 + 441)
                expected.push_back({sample, n.key, n.velocity});
        }
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 0; i < played.size(); ++i)
    {
        EXPECT_EQ(played[i].sample, expected[i].sample) << i;
        EXPECT_EQ(played[i].key, expected[i].key) << i;
    }
}

TEST_F(RhfunxContent, EveryPhraseKeyOfEveryStyleHasAPhrase)
{
    for (const char* style : kStyles)
        for (int key = 60; key <= 83; ++key)
        {
            const Phrase p = phrase(style, key);
            EXPECT_FALSE(p.notes.empty()) << style << " " << key;
            EXPECT_GT(p.length, 0) << style << " " << key;
            EXPECT_EQ(p.length % 480, 0) << style << " " << key << ": whole eighths";
        }
}

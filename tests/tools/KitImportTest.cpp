// qe pack --kit: small drum kits written here (sine WAV files, a Hydrogen drumkit.xml, an SFZ file)
// packed into RH-FUNX's layout and played through the engine like a host: the layer per velocity,
// round robins taking turns, a closed hat choking the open one, the phrases on the mapped sounds, and
// every bad kit refused with the file and line, writing nothing. The template is RH-FUNX's instrument
// with stand-in samples (rhfunx-layout --placeholders), packed once for the suite.

#include "TestEngine.h"
#include "scripting/Script.h"
#include "state/Group.h"
#include "state/Zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kKick = 36, kSnare = 38, kClosedHat = 42, kOpenHat = 46, kTightPocket = 60;
constexpr int kGroupsPerKit = 32;

std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 16-bit mono WAV at 48 kHz of the given samples (-1..1).
void writeWav(const fs::path& path, const std::vector<double>& samples)
{
    std::string data;
    for (double x : samples)
    {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
        data += static_cast<char>(v & 0xFF);
        data += static_cast<char>((v >> 8) & 0xFF);
    }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "RIFF" << u32(static_cast<uint32_t>(36 + data.size())) << "WAVEfmt " << u32(16)
                                          << u16(1) << u16(1) << u32(kRate) << u32(kRate * 2) << u16(2) << u16(16) << "data"
                                          << u32(static_cast<uint32_t>(data.size())) << data;
}

// A 16-bit mono WAV at 48 kHz: a sine of `frequency` at `level` for `seconds`.
void writeSine(const fs::path& path, double frequency, double level, double seconds)
{
    std::vector<double> samples(static_cast<size_t>(seconds * kRate));
    for (size_t f = 0; f < samples.size(); ++f)
        samples[f] = level * std::sin(2 * M_PI * frequency * static_cast<double>(f) / kRate);
    writeWav(path, samples);
}

// The same sine through libsndfile in another format (FLAC, 8-bit WAV).
void writeSineAs(const fs::path& path, int format, double frequency, double level, double seconds)
{
    const int frames = static_cast<int>(seconds * kRate);
    std::vector<double> data(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
        data[static_cast<size_t>(f)] = level * std::sin(2 * M_PI * frequency * f / kRate);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = format;
    fs::create_directories(path.parent_path());
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_double(file, data.data(), frames), frames);
    sf_close(file);
}

struct Result
{
    int code;
    std::string out, err;
};

class KitImport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        suite = new fs::path(fs::temp_directory_path() / ("kit-import-" + std::to_string(::getpid())));
        fs::create_directories(*suite);
        const std::string source = QE_SOURCE_DIR;
        const std::string grooves = " " + quote(source + "/content/grooves/funk.groove") + " " + quote(source + "/content/grooves/hiphop.groove");
        const fs::path rh = *suite / "rh";
        auto quiet = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
        built = quiet(std::string(GROOVE2MID_PATH) + grooves + " -o " + quote((rh / "phrases").string())) == 0
                && quiet(std::string(RHFUNX_LAYOUT_PATH) + " --script " + quote(source + "/content/rhfunx.ksp") + " --grooves" + grooves
                         + " -o " + quote(rh.string()) + " --placeholders") == 0
                && quiet(std::string(QE_TOOL_PATH) + " pack " + quote(rh.string()) + " -o " + quote(templateBlob())) == 0;
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*suite);
        delete suite;
    }
    void SetUp() override
    {
        ASSERT_TRUE(built) << "the template content did not build";
        dir = *suite / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }

    static std::string templateBlob() { return (*suite / "template.blob").string(); }

    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    Result pack(const std::string& args)
    {
        const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
        const int status = std::system((std::string(QE_TOOL_PATH) + " pack " + args + " --template " + quote(templateBlob()) + " >"
                                        + quote(out) + " 2>" + quote(err))
                                           .c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }

    // The Hydrogen kit: a kick with two velocity layers, a snare, closed and open hats in one mute group.
    std::string hydrogenKit()
    {
        writeSine(dir / "h2/kick-soft.wav", 60, 0.3, 0.2);
        writeSine(dir / "h2/kick-hard.wav", 60, 0.9, 0.2);
        writeSine(dir / "h2/snare.wav", 200, 0.6, 0.2);
        writeSine(dir / "h2/hat-closed.wav", 6000, 0.4, 0.01);
        writeSine(dir / "h2/hat-open.wav", 3000, 0.5, 1.0);
        return write("h2/drumkit.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit">
 <name>Test Kit</name>
 <instrumentList>
  <instrument>
   <id>0</id><name>Kick</name><volume>1</volume><pan_L>1</pan_L><pan_R>1</pan_R><muteGroup>-1</muteGroup>
   <randomPitchFactor>0</randomPitchFactor>
   <layer><filename>kick-soft.wav</filename><min>0</min><max>0.5</max><gain>1</gain><pitch>0</pitch></layer>
   <layer><filename>kick-hard.wav</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
  </instrument>
  <instrument>
   <id>1</id><name>Snare</name><volume>0.5</volume>
   <layer><filename>snare.wav</filename><min>0</min><max>1</max></layer>
  </instrument>
  <instrument>
   <id>2</id><name>Closed HH</name><muteGroup>1</muteGroup>
   <layer><filename>hat-closed.wav</filename><min>0</min><max>1</max></layer>
  </instrument>
  <instrument>
   <id>3</id><name>Open HH</name><muteGroup>1</muteGroup>
   <layer><filename>hat-open.wav</filename><min>0</min><max>1</max></layer>
  </instrument>
 </instrumentList>
</drumkit_info>
)");
    }

    // The SFZ kit: kick layers by lovel/hivel, a snare with two round robins, hats where the closed
    // one (group 2) turns the open one (off_by=2) off, samples below default_path.
    std::string sfzKit()
    {
        writeSine(dir / "sfz/samples/kick soft.wav", 60, 0.3, 0.2);
        writeSine(dir / "sfz/samples/kick hard.wav", 60, 0.9, 0.2);
        writeSine(dir / "sfz/samples/snare-rr1.wav", 200, 0.6, 0.2);
        writeSine(dir / "sfz/samples/snare-rr2.wav", 210, 0.6, 0.2);
        writeSine(dir / "sfz/samples/hat-closed.wav", 6000, 0.4, 0.01);
        writeSine(dir / "sfz/samples/hat-open.wav", 3000, 0.5, 1.0);
        // It starts with a byte-order mark and ends with a region that no key plays.
        return write("sfz/kit.sfz", "\xEF\xBB\xBF" R"(// a test kit
<control> default_path=samples/
<global> ampeg_release=0.3
<group> key=36
<region> sample=kick soft.wav lovel=1 hivel=80
<region> sample=kick hard.wav lovel=81 hivel=127
<group> key=d2 seq_length=2 volume=-3
<region> sample=snare-rr1.wav seq_position=1
<region> sample=snare-rr2.wav seq_position=2
<group> lokey=40 hikey=41
<region> sample=hat-closed.wav key=42 group=2
<region> sample=hat-open.wav key=46 group=1 off_by=2 /* rings until the closed hat */
<group> hikey=-1
<region> sample=snare-rr1.wav lokey=-1
)");
    }

    std::unique_ptr<TestEngine> engine(const std::string& blob)
    {
        auto e = std::make_unique<TestEngine>(TestEngine::ContentFile{blob, "RH-FUNX"}, static_cast<float>(kRate));
        return e;
    }

    // The kit plays into RH-FUNX's mix as its own kits do; this engine has the "reverb" send shut, and
    // settled for half a second, so that what rings is the kit alone.
    std::unique_ptr<TestEngine> dryEngine(const std::string& blob)
    {
        auto e = engine(blob);
        const int reverb = e->engine().findParamIndex("reverb");
        EXPECT_GE(reverb, 0);
        e->engine().setParamInQE(reverb, 0.0f);
        e->run(kRate / 2);
        return e;
    }

    // The content sample name that each voice start played, in order.
    static std::vector<std::string> zoneSamples(TestEngine& e)
    {
        std::vector<std::string> found;
        for (const std::string& line : e.linesOf("zone"))
        {
            std::istringstream in(line);
            long long sample;
            std::string word;
            int group, zone;
            in >> sample >> word >> group >> zone;
            Zone* z = e.instrument()->getGroup(group)->getZone(zone);
            found.push_back(z != nullptr && z->getString(Zone::kSample) != nullptr ? z->getString(Zone::kSample) : "?");
        }
        return found;
    }

    static std::vector<int> zoneGroups(TestEngine& e)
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

    static double rms(const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0;
        for (size_t i = from; i < to && i < x.size(); ++i)
            sum += static_cast<double>(x[i]) * x[i];
        return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, to - from)));
    }

    static TestEngine::Midi on(long long sample, int key, int velocity) { return {sample, 0x90, (unsigned char)key, (unsigned char)velocity}; }

    static inline fs::path* suite = nullptr;
    static inline bool built = false;
    fs::path dir;
};

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Velocity layers, the choke and the phrases, for both kit formats.
TEST_F(KitImport, KitsPackAndPlayTheirLayersChokesAndPhrases)
{
    struct Case
    {
        const char* format;
        std::string kit;
        const char *soft, *hard, *closed, *open;
    } cases[] = {{"hydrogen", hydrogenKit(), "kick-soft.wav", "kick-hard.wav", "hat-closed.wav", "hat-open.wav"},
                 {"sfz", sfzKit(), "kick soft.wav", "kick hard.wav", "hat-closed.wav", "hat-open.wav"}};
    for (const Case& c : cases)
    {
        const std::string blob = (dir / (std::string(c.format) + ".blob")).string();
        const Result r = pack("--kit " + quote(c.kit) + " -o " + quote(blob));
        ASSERT_EQ(r.code, 0) << c.format << ": " << r.err;
        EXPECT_NE(r.out.find("silent (the kit has nothing for them): 2 bass drum 2"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("snare 1      <- "), std::string::npos) << r.out;

        // Layers: velocity 40 the soft kick, 100 the hard one (Hydrogen's 0.5 boundary is velocity 63/64).
        auto e = engine(blob);
        ASSERT_TRUE(e->loaded()) << c.format;
        e->run(2400, {on(0, kKick, 40), on(1200, kKick, 100)});
        const std::vector<std::string> kicks = zoneSamples(*e);
        ASSERT_EQ(kicks.size(), 2u) << c.format;
        EXPECT_TRUE(endsWith(kicks[0], c.soft)) << c.format << ": " << kicks[0];
        EXPECT_TRUE(endsWith(kicks[1], c.hard)) << c.format << ": " << kicks[1];

        // The open hat rings (a second long); the closed hat 100 ms later cuts it off.
        auto hats = dryEngine(blob);
        const long long t0 = hats->position();
        hats->run(kRate, {on(t0, kOpenHat, 100), on(t0 + kRate / 10, kClosedHat, 100)});
        const double ringing = rms(hats->outLeft, t0 + kRate / 20, t0 + kRate / 10);
        const double after = rms(hats->outLeft, t0 + kRate / 10 + kRate / 20, t0 + kRate / 2);
        EXPECT_GT(ringing, 0.02) << c.format;
        EXPECT_LT(after, ringing * 0.01) << c.format << ": the closed hat chokes the open one";
        auto alone = dryEngine(blob);
        alone->run(kRate, {on(t0, kOpenHat, 100)});
        EXPECT_GT(rms(alone->outLeft, t0 + kRate / 10 + kRate / 20, t0 + kRate / 2), ringing * 0.5) << c.format
            << ": without it the hat rings";

        // A phrase (Funk's "Tight Pocket": kick, snare, closed and open hats) plays the kit's samples.
        auto groove = engine(blob);
        groove->playing = true;
        groove->run(4 * kRate, {on(0, kTightPocket, 100)});
        const std::vector<std::string> played = zoneSamples(*groove);
        const std::vector<int> playedGroups = zoneGroups(*groove);
        ASSERT_GT(played.size(), 16u) << c.format;
        int kicksSeen = 0, snares = 0, hatsSeen = 0;
        for (size_t i = 0; i < played.size(); ++i)
        {
            const int sound = playedGroups[i] % kGroupsPerKit / 2;
            EXPECT_LT(playedGroups[i], kGroupsPerKit) << "kit slot 1";
            const std::string& s = played[i];
            if (sound == 0)
                kicksSeen += endsWith(s, c.soft) || endsWith(s, c.hard);
            else if (sound == 2)
                snares += s.find("snare") != std::string::npos;
            else if (sound == 6)
                hatsSeen += endsWith(s, c.closed);
            else if (sound == 10)
                hatsSeen += endsWith(s, c.open);
            else
                ADD_FAILURE() << c.format << ": sound " << sound << " played " << s;
        }
        EXPECT_GT(kicksSeen, 2) << c.format;
        EXPECT_GT(snares, 1) << c.format;
        EXPECT_GT(hatsSeen, 8) << c.format;
        EXPECT_GT(rms(groove->outLeft, 0, groove->outLeft.size()), 0.01) << c.format;
    }
}

// An imported kit plays into RH-FUNX's mix as the built-in kits do, and its sounds take "decay": the
// open hat (a 3 kHz tone a second long) is darkened by the master filter's low-pass, and with its
// "decay" at 0 it is gone after a few tens of milliseconds.
TEST_F(KitImport, ImportedKitsPlayThroughTheMixAndTakeDecay)
{
    const std::string blob = (dir / "mix.blob").string();
    const Result r = pack("--kit " + quote(hydrogenKit()) + " -o " + quote(blob));
    ASSERT_EQ(r.code, 0) << r.err;
    // The open hat's level from 150 to 500 ms and over its first half second, after the settings.
    auto openHat = [&](const std::vector<std::pair<const char*, float>>& settings, double& late, double& whole) {
        auto e = dryEngine(blob);
        for (const auto& [key, value] : settings)
            e->engine().setParamInQE(e->engine().findParamIndex(key), value);
        e->run(kRate / 2);
        const long long t0 = e->position();
        e->run(kRate, {on(t0, kOpenHat, 100)});
        late = rms(e->outLeft, t0 + kRate / 10 + kRate / 20, t0 + kRate / 2);
        whole = rms(e->outLeft, t0, t0 + kRate / 2);
    };
    double late = 0, whole = 0, lateShort = 0, wholeShort = 0, lateDark = 0, wholeDark = 0;
    openHat({}, late, whole);
    openHat({{"decay11", 0.0f}}, lateShort, wholeShort);
    openHat({{"filter", 0.0f}}, lateDark, wholeDark);
    ASSERT_GT(late, 0.02);
    EXPECT_LT(lateShort, late * 0.001) << "decay 0 ends the hat";
    EXPECT_LT(wholeDark, whole * 0.1) << "the master filter's low-pass takes the 3 kHz tone away";
}

// The SFZ snare's two round robins take turns, on one-shot keys and in phrases alike.
TEST_F(KitImport, RoundRobinsTakeTurns)
{
    const std::string blob = (dir / "rr.blob").string();
    const Result r = pack("--kit " + quote(sfzKit()) + " -o " + quote(blob));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 round robins"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ignored: ampeg_release regions on no key (hikey=-1)"), std::string::npos) << r.out;
    auto e = engine(blob);
    ASSERT_TRUE(e->loaded());
    e->run(kRate, {on(0, kSnare, 100), on(4800, kSnare, 100), on(9600, kSnare, 100), on(14400, kSnare, 100)});
    std::vector<std::string> snares = zoneSamples(*e);
    ASSERT_EQ(snares.size(), 4u);
    for (size_t i = 0; i < snares.size(); ++i)
        EXPECT_TRUE(endsWith(snares[i], i % 2 ? "snare-rr2.wav" : "snare-rr1.wav")) << i << ": " << snares[i];

    auto groove = engine(blob);
    groove->playing = true;
    groove->run(4 * kRate, {on(0, kTightPocket, 100)});
    std::string last;
    int snareHits = 0;
    for (const std::string& s : zoneSamples(*groove))
        if (s.find("snare") != std::string::npos)
        {
            EXPECT_NE(s, last) << "hit " << snareHits;
            last = s;
            ++snareHits;
        }
    EXPECT_GE(snareHits, 4);
}

// A map file chooses the sounds; kits fill the five kit slots in turn and name the kit menu.
TEST_F(KitImport, AMapFileChoosesTheSoundsAndKitsFillTheSlots)
{
    const std::string map = write("map.txt", "# sound = instrument\n3 = Kick\n 16 = open hh \n1 = 37\n");
    const std::string blob = (dir / "mapped.blob").string();
    const Result r = pack("--kit " + quote(hydrogenKit()) + " --map " + quote(map) + " --kit " + quote(sfzKit()) + " -o " + quote(blob));
    ASSERT_EQ(r.code, 0) << r.err;
    auto e = engine(blob);
    ASSERT_TRUE(e->loaded());
    // Slot 1, the Hydrogen kit as mapped: key 38 plays the kick, 51 the open hat and 36 the snare (its
    // key: Hydrogen numbers its instruments from 36); the hats were not mapped.
    e->run(6000, {on(0, kSnare, 100), on(1200, 51, 100), on(2400, kKick, 100), on(3600, kClosedHat, 100)});
    std::vector<std::string> played = zoneSamples(*e);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_TRUE(endsWith(played[0], "kick-hard.wav")) << played[0];
    EXPECT_TRUE(endsWith(played[1], "hat-open.wav")) << played[1];
    EXPECT_TRUE(endsWith(played[2], "snare.wav")) << played[2];
    // Slot 2 holds the SFZ kit, slot 3 the Hydrogen kit again; the kit menu names them.
    const int kit = e->engine().findParamIndex("kit");
    ASSERT_GE(kit, 0);
    for (int slot : {1, 2})
    {
        e->clearLines();
        e->engine().setParamInQE(kit, slot / 4.0f);
        e->run(2400, {on(e->position(), kKick, 100)});
        played = zoneSamples(*e);
        ASSERT_EQ(played.size(), 1u) << slot;
        EXPECT_TRUE(endsWith(played[0], slot == 1 ? "kick hard.wav" : "snare.wav")) << slot << ": " << played[0];
    }
    EXPECT_NE(e->instrument()->getScript(0)->getString(Script::kScript), nullptr);
    const std::string script = e->instrument()->getScript(0)->getString(Script::kScript);
    EXPECT_NE(script.find("add_menu_item($kit, \"Test Kit 1\", 0)"), std::string::npos);
    EXPECT_NE(script.find("add_menu_item($kit, \"kit 2\", 1)"), std::string::npos);
}

// Every bad kit is refused with the file and line of the fault, and no content file is written.
TEST_F(KitImport, BadKitsAreRefusedWithTheFileAndLine)
{
    writeSine(dir / "bad/a.wav", 100, 0.5, 0.05);
    const std::string goodXml = hydrogenKit();
    // A missing sample is refused only with --strict (without it the kit packs without the sample).
    struct Case
    {
        const char* name;
        std::string kit, map, expected;
        bool strict = false;
    } cases[] = {
        {"missing sample (xml)",
         write("bad/missing.xml", "<drumkit_info><name>M</name><instrumentList>\n<instrument><name>Kick</name>\n"
                                  "<layer><filename>nowhere.wav</filename></layer></instrument>\n</instrumentList></drumkit_info>\n"),
         "", "missing.xml:3: sample not found: ", true},
        {"only missing samples (xml)",
         write("bad/missing-all.xml", "<drumkit_info><name>M</name><instrumentList>\n<instrument><name>Kick</name>\n"
                                      "<layer><filename>nowhere.wav</filename></layer></instrument>\n</instrumentList></drumkit_info>\n"),
         "", "missing-all.xml:1: no usable instrument (no sample it names can be used; "},
        {"malformed xml",
         write("bad/broken.xml", "<drumkit_info><name>B</name>\n<instrumentList>\n<instrument><name>Kick</instrument>\n</drumkit_info>\n"),
         "", "broken.xml:3: malformed XML"},
        {"no usable instrument",
         write("bad/empty.xml", "<drumkit_info><name>E</name>\n<instrumentList>\n<instrument><name>Kick</name></instrument>\n"
                                "</instrumentList></drumkit_info>\n"),
         "", "empty.xml:2: no usable instrument"},
        {"malformed sfz line", write("bad/line.sfz", "<region> sample=a.wav key=36\n<region> lovel 20 sample=a.wav\n"), "",
         "line.sfz:2: expected opcode=value"},
        {"unknown sfz header", write("bad/header.sfz", "<region> sample=a.wav key=36\n\n<regoin> sample=a.wav\n"), "",
         "header.sfz:3: unknown header <regoin>"},
        {"bad sfz number", write("bad/number.sfz", "<region>\nsample=a.wav\nkey=36 hivel=loud\n"), "",
         "number.sfz:3: hivel=loud is not a number"},
        {"missing sample (sfz)", write("bad/gone.sfz", "<group> key=36\n<region> sample=a.wav\n<region> sample=gone.wav\n"), "",
         "gone.sfz:3: sample not found: ", true},
        {"no region with a sample", write("bad/nothing.sfz", "<group> key=36\n<region> lovel=1\n"), "", "nothing.sfz:1: no usable instrument"},
        {"sound mapped twice", goodXml, write("bad/twice.map", "1 = Kick\n\n3 = Snare\n1 = Snare\n"),
         "twice.map:4: sound 1 is mapped twice (also on line 1)"},
        {"unknown instrument in the map", goodXml, write("bad/unknown.map", "1 = Cowbell\n"),
         "unknown.map:1: " + goodXml + " has no instrument named or on key \"Cowbell\""},
        {"malformed map line", goodXml, write("bad/line.map", "kick: 1\n"), "line.map:1: expected \"SOUND = INSTRUMENT\""},
    };
    for (const Case& c : cases)
    {
        const fs::path blob = dir / "bad.blob";
        const Result r = pack("--kit " + quote(c.kit) + (c.map.empty() ? "" : " --map " + quote(c.map)) + (c.strict ? " --strict" : "")
                              + " -o " + quote(blob.string()));
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(blob)) << c.name << ": nothing is written";
    }
}
// Samples the engine's own reader refuses (FLAC, here 24-bit, and 8-bit WAV) pack through libsndfile
// and sound as loud as the same sine in a 16-bit WAV: one kit per format in kit slots 1 to 3.
TEST_F(KitImport, FlacAnd8BitSamplesSoundLikeTheir16BitWav)
{
    const double level = 0.5, frequency = 220;
    writeSine(dir / "wav/sine.wav", frequency, level, 0.3);
    writeSineAs(dir / "flac/sine.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, frequency, level, 0.3);
    writeSineAs(dir / "u8/sine.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, frequency, level, 0.3);
    std::string args;
    for (const char* format : {"wav", "flac", "u8"})
        args += " --kit " + quote(write(std::string(format) + "/" + format + ".sfz",
                                        std::string("<region> key=36 sample=sine.") + (format == std::string("flac") ? "flac" : "wav") + "\n"));
    const std::string blob = (dir / "formats.blob").string();
    const Result r = pack(args + " -o " + quote(blob));
    ASSERT_EQ(r.code, 0) << r.err;

    auto e = engine(blob);
    ASSERT_TRUE(e->loaded());
    const int kit = e->engine().findParamIndex("kit");
    ASSERT_GE(kit, 0);
    double levels[3] = {};
    for (int slot = 0; slot < 3; ++slot)
    {
        e->clearLines();
        e->engine().setParamInQE(kit, slot / 4.0f);
        const size_t start = static_cast<size_t>(e->position());
        e->run(kRate / 2, {on(e->position(), kKick, 127)});
        const std::vector<std::string> played = zoneSamples(*e);
        ASSERT_EQ(played.size(), 1u) << slot;
        EXPECT_TRUE(endsWith(played[0], slot == 1 ? "sine.flac" : "sine.wav")) << slot << ": " << played[0];
        // The steady part of the note, clear of the attack and of the sample's end.
        levels[slot] = rms(e->outLeft, start + kRate / 50, start + kRate / 5);
    }
    ASSERT_GT(levels[0], 0.01);
    // 24-bit FLAC is exact; 8-bit steps are 1/128 of full scale, far below 0.2 dB of a half-scale sine.
    EXPECT_NEAR(20 * std::log10(levels[1] / levels[0]), 0.0, 0.05) << "flac";
    EXPECT_NEAR(20 * std::log10(levels[2] / levels[0]), 0.0, 0.2) << "8-bit wav";
}
// A kit whose package lacks samples packs without them and names each: a snare layer (the snare plays
// on its other layer) and the only sample of an instrument (which is left out); --strict refuses it,
// naming the file and line. Both kit formats.
TEST_F(KitImport, AKitWithAMissingSamplePacksWithoutItAndNamesIt)
{
    writeSine(dir / "gaps/kick.wav", 60, 0.8, 0.2);
    writeSine(dir / "gaps/snare-soft.wav", 200, 0.4, 0.2);
    const std::string xml = write("gaps/drumkit.xml", R"(<drumkit_info><name>Gaps</name><instrumentList>
<instrument><name>Kick</name><layer><filename>kick.wav</filename></layer></instrument>
<instrument><name>Snare</name>
<layer><filename>snare-soft.wav</filename><min>0</min><max>0.5</max></layer>
<layer><filename>snare-hard.wav</filename><min>0.5</min><max>1</max></layer></instrument>
<instrument><name>Cowbell</name>
<layer><filename>misc_Cowbell.flac</filename></layer></instrument>
</instrumentList></drumkit_info>
)");
    const std::string sfz = write("gaps/kit.sfz", "<region> key=36 sample=kick.wav\n"
                                                  "<region> key=38 hivel=63 sample=snare-soft.wav\n"
                                                  "<region> key=38 lovel=64 sample=snare-hard.wav\n"
                                                  "<region> key=56 sample=misc_Cowbell.flac\n");
    struct Case
    {
        const char* format;
        std::string kit;
        std::vector<std::string> named; // in the report
        std::string refused;           // with --strict
    } cases[] = {
        {"hydrogen", xml,
         {"  left out: snare-hard.wav: sample not found (" + xml + ":5)\n", "  left out: misc_Cowbell.flac: sample not found (" + xml + ":7)\n",
          "  instruments left out (none of their samples can be used): Cowbell\n"},
         xml + ":5: sample not found: "},
        {"sfz", sfz,
         {"  left out: snare-hard.wav: sample not found (" + sfz + ":3)\n", "  left out: misc_Cowbell.flac: sample not found (" + sfz + ":4)\n",
          "  instruments left out (none of their samples can be used): misc_Cowbell (key 56)\n"},
         sfz + ":3: sample not found: "},
    };
    for (const Case& c : cases)
    {
        const std::string blob = (dir / (std::string(c.format) + ".blob")).string();
        const Result r = pack("--kit " + quote(c.kit) + " -o " + quote(blob));
        ASSERT_EQ(r.code, 0) << c.format << ": " << r.err;
        for (const std::string& text : c.named)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.format << ": " << text << " in\n" << r.out;
        EXPECT_EQ(r.out.find("<- Cowbell"), std::string::npos) << c.format << ": " << r.out;

        // The kick and the snare's remaining layer play; the missing layer's velocities stay silent.
        auto e = engine(blob);
        ASSERT_TRUE(e->loaded()) << c.format;
        e->run(6000, {on(0, kKick, 100), on(1200, kSnare, 40), on(2400, kSnare, 100)});
        const std::vector<std::string> played = zoneSamples(*e);
        ASSERT_EQ(played.size(), 2u) << c.format;
        EXPECT_TRUE(endsWith(played[0], "kick.wav")) << c.format << ": " << played[0];
        EXPECT_TRUE(endsWith(played[1], "snare-soft.wav")) << c.format << ": " << played[1];

        const fs::path strictBlob = dir / (std::string(c.format) + "-strict.blob");
        const Result strict = pack("--kit " + quote(c.kit) + " --strict -o " + quote(strictBlob.string()));
        EXPECT_EQ(strict.code, 1) << c.format;
        EXPECT_NE(strict.err.find(c.refused), std::string::npos) << c.format << ": " << strict.err;
        EXPECT_FALSE(fs::exists(strictBlob)) << c.format;
    }
}

// A kit of hand percussion, named so that no name or key says kick, snare or hat: its kick, closed hat
// and snare are chosen by what the samples (synthesised here) sound like, and the phrases play them.
TEST_F(KitImport, APercussionKitGetsItsKickSnareAndHatChosenBySound)
{
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    auto make = [&](const char* name, double seconds, const std::function<double(double, int)>& at) {
        std::vector<double> x(static_cast<size_t>(seconds * kRate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = at(static_cast<double>(i) / kRate, static_cast<int>(i));
        writeWav(dir / "perc" / (std::string(name) + ".wav"), x);
    };
    // Cajon: a low thump whose pitch falls from 110 to 65 Hz.
    double phase = 0;
    make("cajon", 0.4, [&](double t, int) {
        phase += 2 * M_PI * (65 + 45 * std::exp(-t / 0.02)) / kRate;
        return 0.8 * std::exp(-t / 0.08) * std::sin(phase);
    });
    // Claps: three bursts of noise through a band-pass around 1.2 kHz.
    double b1 = 0, b2 = 0;
    const double w = 2 * M_PI * 1200 / kRate, radius = 0.93;
    make("claps", 0.3, [&](double t, int) {
        const double burst = t < 0.03 ? (std::fmod(t, 0.01) < 0.006 ? 1.0 : 0.2) : std::exp(-(t - 0.03) / 0.04);
        const double y = noise() * burst + 2 * radius * std::cos(w) * b1 - radius * radius * b2;
        b2 = b1;
        b1 = y;
        return 0.1 * y;
    });
    // Maracas and tambourine: noise with its lows taken away (twice differenced), short and long.
    double m1 = 0, m2 = 0;
    make("maracas", 0.08, [&](double t, int) {
        const double n = noise(), y = n - 2 * m1 + m2;
        m2 = m1;
        m1 = n;
        return 0.2 * std::exp(-t / 0.015) * y;
    });
    make("tambourine", 0.8, [&](double t, int) {
        const double n = noise(), y = n - 2 * m1 + m2;
        m2 = m1;
        m1 = n;
        return 0.2 * std::exp(-t / 0.2) * y;
    });
    // Cowbell, bongos, clave and wood block: tones.
    make("cowbell", 0.6, [](double t, int) {
        return 0.3 * std::exp(-t / 0.12) * ((std::sin(2 * M_PI * 560 * t) > 0 ? 1 : -1) + (std::sin(2 * M_PI * 845 * t) > 0 ? 1 : -1));
    });
    make("bongos", 0.3, [](double t, int) { return 0.7 * std::exp(-t / 0.06) * std::sin(2 * M_PI * 330 * t); });
    make("clave", 0.15, [](double t, int) { return 0.7 * std::exp(-t / 0.025) * std::sin(2 * M_PI * 2500 * t); });
    make("woodblock", 0.15, [](double t, int) { return 0.7 * std::exp(-t / 0.03) * std::sin(2 * M_PI * 1100 * t); });
    std::string instruments;
    const char* names[] = {"Cowbell", "Bongos", "Tambourine", "Cajon", "Clave", "Maracas", "Claps", "Woodblock"};
    int key = 60;
    for (const char* name : names)
    {
        std::string file = name;
        std::transform(file.begin(), file.end(), file.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // Keys outside General MIDI's drums (60 and up are hand percussion), as such kits have them.
        instruments += std::string("<instrument><name>") + name + "</name><midiOutNote>" + std::to_string(key++)
                       + "</midiOutNote><layer><filename>" + file + ".wav</filename></layer></instrument>\n";
    }
    const std::string kit = write("perc/drumkit.xml", "<drumkit_info><name>Hands</name><instrumentList>\n" + instruments + "</instrumentList></drumkit_info>\n");
    const std::string blob = (dir / "hands.blob").string();
    const Result r = pack("--kit " + quote(kit) + " -o " + quote(blob));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" 1 bass drum 1  <- Cajon (1 layer(s), chosen by sound: low and short)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 3 snare 1      <- Claps (1 layer(s), chosen by sound: noisy, mid)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 7 hihat 1      <- Maracas (1 layer(s), chosen by sound: bright and short)"), std::string::npos) << r.out;

    // The one-shot keys and a phrase play them.
    auto e = engine(blob);
    ASSERT_TRUE(e->loaded());
    e->run(6000, {on(0, kKick, 100), on(1200, kSnare, 100), on(2400, kClosedHat, 100)});
    const std::vector<std::string> played = zoneSamples(*e);
    ASSERT_EQ(played.size(), 3u);
    EXPECT_TRUE(endsWith(played[0], "cajon.wav")) << played[0];
    EXPECT_TRUE(endsWith(played[1], "claps.wav")) << played[1];
    EXPECT_TRUE(endsWith(played[2], "maracas.wav")) << played[2];
    auto groove = engine(blob);
    groove->playing = true;
    groove->run(4 * kRate, {on(0, kTightPocket, 100)});
    int kicks = 0, snares = 0, hats = 0;
    for (const std::string& sample : zoneSamples(*groove))
    {
        kicks += endsWith(sample, "cajon.wav");
        snares += endsWith(sample, "claps.wav");
        hats += endsWith(sample, "maracas.wav");
    }
    EXPECT_GT(kicks, 2);
    EXPECT_GT(snares, 1);
    EXPECT_GT(hats, 6);
}
// ---- Grooves ----------------------------------------------------------------------------------------------

// A format 0 file at 480 ticks per quarter (the reader turns it into 960): a time signature, an
// instrument name when given, the notes (tick at 480, key, velocity) on channel 10, and the end of
// the track at endTick.
std::string smf(const std::vector<std::array<int, 3>>& notes, int endTick, int numerator = 4, int denominatorPower = 2,
                const std::string& instrument = "")
{
    auto vlq = [](uint32_t n) {
        std::string out(1, static_cast<char>(n & 0x7F));
        while ((n >>= 7) != 0)
            out.insert(out.begin(), static_cast<char>((n & 0x7F) | 0x80));
        return out;
    };
    std::string t = vlq(0) + std::string("\xFF\x58\x04", 3) + static_cast<char>(numerator) + static_cast<char>(denominatorPower)
                    + std::string("\x18\x08", 2);
    if (!instrument.empty())
        t += vlq(0) + std::string("\xFF\x04", 2) + vlq(static_cast<uint32_t>(instrument.size())) + instrument;
    int at = 0;
    for (const auto& n : notes)
    {
        t += vlq(static_cast<uint32_t>(n[0] - at)) + std::string("\x99", 1) + static_cast<char>(n[1]) + static_cast<char>(n[2]);
        t += vlq(0) + std::string("\x89", 1) + static_cast<char>(n[1]) + std::string("\x40", 1);
        at = n[0];
    }
    t += vlq(static_cast<uint32_t>(endTick - at)) + std::string("\xFF\x2F\x00", 3);
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14) + "MTrk";
    const auto size = static_cast<uint32_t>(t.size());
    file += std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return file + t;
}

// The report line of a phrase key: "  60 C4   FILE (".
std::string keyLine(int key, const std::string& file)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::string line = "  " + std::to_string(key) + " " + names[key % 12] + std::to_string(key / 12 - 1);
    line.resize(10, ' ');
    return line + file + " (";
}

// Where each file of a groove folder goes, by its name: one row per folder, every file holding one bar.
TEST_F(KitImport, GrooveFilesGoOnThePhraseKeysByTheirNames)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::pair<int, std::string>> placed; // key, file ("=K": the phrase of key K again)
        std::vector<std::string> notPlaced;
    } cases[] = {
        {"numbers by their value", {"Groove 10.mid", "Groove 2.mid", "Groove 1.mid"},
         {{60, "Groove 1.mid"}, {61, "=60"}, {62, "Groove 2.mid"}, {63, "=62"}, {65, "Groove 10.mid"}}, {}},
        {"variations and fills",
         {"Verse.mid", "Verse B.mid", "Chorus-A.mid", "Chorus-B.mid", "fill 1.mid", "Break_fill.mid", "Intro (variation).mid"},
         {{60, "Chorus-A.mid"}, {61, "Chorus-B.mid"}, {62, "Intro (variation).mid"}, {63, "=62"}, {64, "Break_fill.mid"},
          {65, "Verse.mid"}, {66, "Verse B.mid"}, {71, "fill 1.mid"}},
         {}},
        {"markers var and alt, any case", {"beat.MID", "beat var.midi", "shuffle.smf", "SHUFFLE ALT.mid", "notes.txt"},
         {{60, "beat.MID"}, {61, "beat var.midi"}, {62, "shuffle.smf"}, {63, "SHUFFLE ALT.mid"}}, {}},
        {"more phrases take the free fill keys",
         {"p1.mid", "p2.mid", "p3.mid", "p4.mid", "p5.mid", "p6.mid", "p7.mid", "p8.mid", "p9.mid", "p10.mid", "p11.mid",
          "p12.mid", "fill.mid", "p11 b.mid"},
         {{60, "p1.mid"}, {81, "p10.mid"}, {64, "fill.mid"}, {71, "p11.mid"}, {76, "p12.mid"}, {82, "=81"}},
         {"p11 b.mid (its phrase lies on B4, which has no black key beside it)"}},
        {"more fills take the free phrase keys",
         {"fill1.mid", "fill2.mid", "fill3.mid", "fill4.mid", "fill5.mid", "fill6.mid", "Fill7.mid"},
         {{64, "fill1.mid"}, {71, "fill2.mid"}, {76, "fill3.mid"}, {83, "fill4.mid"}, {60, "fill5.mid"}, {62, "fill6.mid"},
          {65, "Fill7.mid"}},
         {}},
        {"files beyond the keys",
         {"a01.mid", "a02.mid", "a03.mid", "a04.mid", "a05.mid", "a06.mid", "a07.mid", "a08.mid", "a09.mid", "a10.mid",
          "a11.mid", "a12.mid", "a13.mid", "a14.mid", "a15.mid"},
         {{83, "a14.mid"}}, {"a15.mid (no phrase key left)"}},
    };
    const std::string oneBar = smf({{0, 36, 100}}, 1920);
    for (const Case& c : cases)
    {
        const fs::path folder = dir / c.name;
        for (const std::string& file : c.files)
            write((fs::path(c.name) / file).string(), oneBar);
        const std::string blob = (dir / "grooves.blob").string();
        const Result r = pack("--grooves " + quote(folder.string()) + " -o " + quote(blob));
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        for (const auto& [key, file] : c.placed)
        {
            const std::string expected = file[0] == '=' ? keyLine(key, "") : keyLine(key, file);
            const size_t at = r.out.find(expected.substr(0, 10));
            ASSERT_NE(at, std::string::npos) << c.name << ": key " << key << " in\n" << r.out;
            if (file[0] == '=')
                EXPECT_NE(r.out.find("(the phrase of " + file.substr(1) + " again)", at), std::string::npos) << c.name << ": " << key;
            else
                EXPECT_EQ(r.out.compare(at, expected.size(), expected), 0) << c.name << ": key " << key << " in\n" << r.out;
        }
        for (const std::string& file : c.notPlaced)
            EXPECT_NE(r.out.find("  not placed: " + file + "\n"), std::string::npos) << c.name << ": " << file << " in\n" << r.out;
        EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << c.name;
        EXPECT_NE(r.out.find("style \"" + std::string(c.name) + "\" is style 3 of the \"style\" menu"), std::string::npos) << r.out;
    }
}

// Notes of a groove file reach the sounds: General MIDI drum notes through the map of --export-phrase
// --gm, other notes on 36-51 as they are, others ignored (and listed); a file RH-FUNX wrote on its
// sound keys keeps every key. The phrase loops at the file's length rounded up to whole bars of its
// meter, and plays alone (--grooves without --kit keeps the template's kits) or with a kit.
TEST_F(KitImport, GrooveNotesReachTheirSoundsAndLoopAtTheFilesBars)
{
    // 3/4 at 480 ticks per quarter: a bar is 1440 ticks (2880 at 960); the file ends in its second bar.
    write("songs/general midi.mid", smf({{0, 35, 100}, {240, 56, 90}, {480, 71, 80}, {720, 43, 70}, {960, 100, 60}}, 1500, 3, 2));
    write("songs/general midi b.mid",
          smf({{0, 39, 100}, {240, 47, 90}, {480, 50, 80}}, 1440, 3, 2, "RH-FUNX"));
    const std::string blob = (dir / "songs.blob").string();
    const Result r = pack("--grooves " + quote((dir / "songs").string()) + " -o " + quote(blob));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(keyLine(60, "general midi.mid") + "2 bars of 3/4, 4 notes; ignored notes on keys 100)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(keyLine(61, "general midi b.mid") + "1 bar of 3/4, 3 notes, on RH-FUNX's sound keys)"), std::string::npos) << r.out;

    // Style 3 (the folder's), played by keys 60 and 61 in 3/4 with the transport running.
    auto sounds = [&](int phraseKey, double seconds) {
        auto e = engine(blob);
        EXPECT_TRUE(e->loaded());
        const int style = e->engine().findParamIndex("style");
        e->engine().setParamInQE(style, 1.0f);
        e->numerator = 3;
        e->playing = true;
        e->run(static_cast<long long>(seconds * kRate), {on(0, phraseKey, 100)});
        std::vector<std::pair<long long, int>> heard; // sample, sound key
        for (const std::string& line : e->linesOf("note"))
        {
            std::istringstream in(line);
            long long sample;
            std::string word;
            int key;
            in >> sample >> word >> key;
            if (key >= 36 && key <= 51)
                heard.push_back({sample, key});
        }
        return heard;
    };
    // At 120 bpm a quarter is 24000 samples; the phrase of two 3/4 bars loops after 144000.
    const auto gm = sounds(60, 4.0);
    const std::vector<std::pair<long long, int>> expected = {{0, 37}, {12000, 39}, {24000, 50}, {36000, 43},
                                                             {144000, 37}, {156000, 39}, {168000, 50}, {180000, 43}};
    ASSERT_GE(gm.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(static_cast<double>(gm[i].first), static_cast<double>(expected[i].first), 1.0) << i;
        EXPECT_EQ(gm[i].second, expected[i].second) << i;
    }
    const auto own = sounds(61, 1.0);
    ASSERT_GE(own.size(), 3u);
    EXPECT_EQ(own[0].second, 39);
    EXPECT_EQ(own[1].second, 47);
    EXPECT_EQ(own[2].second, 50);
    EXPECT_NEAR(static_cast<double>(own[1].first), 12000.0, 1.0);

    // With a kit: the kit's samples play the groove (kick, then the closed hat an eighth later).
    write("songs2/kick.mid", smf({{0, 36, 100}, {480, 42, 100}}, 1920));
    const std::string kitBlob = (dir / "kit-songs.blob").string();
    const Result withKit = pack("--kit " + quote(hydrogenKit()) + " --grooves " + quote((dir / "songs2").string()) + " -o " + quote(kitBlob));
    ASSERT_EQ(withKit.code, 0) << withKit.err;
    EXPECT_NE(withKit.out.find("kit \"Test Kit\""), std::string::npos) << withKit.out;
    auto k = engine(kitBlob);
    ASSERT_TRUE(k->loaded());
    k->engine().setParamInQE(k->engine().findParamIndex("style"), 1.0f);
    k->playing = true;
    k->run(kRate, {on(0, kTightPocket, 100)});
    const std::vector<std::string> played = zoneSamples(*k);
    ASSERT_GE(played.size(), 2u);
    EXPECT_TRUE(endsWith(played[0], "kick-hard.wav")) << played[0];
    EXPECT_TRUE(endsWith(played[1], "hat-closed.wav")) << played[1];
}

// Bad groove files are refused with the file's name, and no content file is written.
TEST_F(KitImport, BadGrooveFilesAreRefusedWithTheirName)
{
    struct Case
    {
        const char* name;
        std::string file, bytes, expected;
    } cases[] = {
        {"not a MIDI file", "text.mid", "hello", "text.mid: not a MIDI file"},
        {"no drum notes", "melody.mid", smf({{0, 72, 100}, {480, 74, 100}}, 1920), "melody.mid: no drum notes (notes on keys 72, 74 are no drum sounds)"},
        {"too long", "long.mid", smf({{0, 36, 100}, {64 * 1920, 36, 100}}, 64 * 1920 + 10), "long.mid: 65 bars of 4/4; a phrase holds at most 64"},
        {"empty folder", "readme.txt", "no grooves here", "no MIDI files (*.mid) in it"},
    };
    for (const Case& c : cases)
    {
        const fs::path folder = dir / c.name;
        write((fs::path(c.name) / "good.mid").string(), smf({{0, 36, 100}}, 1920));
        if (std::string(c.name) == "empty folder")
            fs::remove(folder / "good.mid");
        write((fs::path(c.name) / c.file).string(), c.bytes);
        const fs::path blob = dir / "bad.blob";
        const Result r = pack("--grooves " + quote(folder.string()) + " -o " + quote(blob.string()));
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(blob)) << c.name;
    }
}
} // namespace

// --install writes into the user's content folder, where the plug-in lists the content to choose
// from, under a name made of the kits' and styles' names; the folder follows RHFUNX_HOME, then
// XDG_DATA_HOME, then HOME. Characters that file names or shells trip on become "-".
TEST_F(KitImport, InstallWritesIntoTheUsersContentFolderUnderAReadableName)
{
    const std::string kit = hydrogenKit();
    std::string awkward = readFile(kit);
    awkward.replace(awkward.find("<name>Test Kit</name>"), 21, "<name>AC/DC: Live?</name>");
    const std::string awkwardKit = write("h2/awkward.xml", awkward);
    write("Late Night/groove.mid", smf({{0, 36, 100}, {960, 38, 100}}, 1920));
    const std::string grooves = " --grooves " + quote((dir / "Late Night").string());
    const fs::path home = dir / "home", xdg = dir / "xdg", product = dir / "product";
    struct Case
    {
        const char* name;
        std::string environment, args;
        fs::path expected;
    } cases[] = {
        {"XDG_DATA_HOME", "env -u RHFUNX_HOME XDG_DATA_HOME=" + quote(xdg.string()) + " HOME=" + quote(home.string()),
         "--kit " + quote(kit), xdg / "ZUVO/RH-FUNX/Content/Test Kit.blob"},
        {"HOME", "env -u RHFUNX_HOME -u XDG_DATA_HOME HOME=" + quote(home.string()), "--kit " + quote(kit) + grooves,
         home / ".local/share/ZUVO/RH-FUNX/Content/Test Kit + Late Night.blob"},
        {"RHFUNX_HOME", "env RHFUNX_HOME=" + quote(product.string()) + " XDG_DATA_HOME=" + quote(xdg.string()),
         "--kit " + quote(awkwardKit) + " --kit " + quote(kit), product / "data/ZUVO/RH-FUNX/Content/AC-DC- Live- + Test Kit.blob"},
        {"grooves alone", "env -u RHFUNX_HOME XDG_DATA_HOME=" + quote(xdg.string()), grooves.substr(1),
         xdg / "ZUVO/RH-FUNX/Content/RH-FUNX + Late Night.blob"},
    };
    for (const Case& c : cases)
    {
        for (int time = 0; time < 2; ++time)
        {
            const std::string out = (dir / "stdout.txt").string();
            const int status = std::system((c.environment + " " + QE_TOOL_PATH + " pack " + c.args + " --install --template "
                                            + quote(templateBlob()) + " >" + quote(out) + " 2>&1")
                                               .c_str());
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << readFile(out);
            EXPECT_TRUE(fs::is_regular_file(c.expected)) << c.name << ": " << readFile(out);
            EXPECT_NE(readFile(out).find("\"" + c.expected.stem().string() + "\" among the content"), std::string::npos)
                << c.name << ": " << readFile(out);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(c.expected.parent_path()), fs::directory_iterator()),
                  std::string(c.name) == "grooves alone" ? 2 : 1)
            << c.name << ": a second install replaces the first";
        EXPECT_TRUE(engine(c.expected.string())->loaded()) << c.name;
    }
    // -o and --install together, or --install for a folder, are usage errors.
    EXPECT_EQ(pack("--kit " + quote(kit) + " --install -o " + quote((dir / "both.blob").string())).code, 2);
    EXPECT_FALSE(fs::exists(dir / "both.blob"));
}

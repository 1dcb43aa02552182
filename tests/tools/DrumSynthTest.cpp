// The drum synthesiser run as a real process. Fixture: all five kits rendered once into a folder of
// the build tree (kept between test processes while the program is unchanged): 5 kits x 16 sounds x
// 3 velocity layers x 2 round robins, read back through the engine's sample-file reader and measured
// here with the engine's FFT. One test renders two kits again to compare bytes.

#include "audio/FFT.h"
#include "public/os/File.h"
#include "user-samples/SampleInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>


namespace
{
namespace fs = std::filesystem;

// Number of sound slots per kit. kSoundFiles is sized from it.
constexpr int kSounds = 16;
constexpr int kLayers = 3;
constexpr int kRoundRobins = 2;
constexpr double kRate = 48000.0;
// One millisecond at kRate. It also serves as the allowed onset delay and as the length of the
// closing fade that is checked.
constexpr int kOneMs = 48;

// Index order matters: tests address kits by position, e.g. 1 is Vintage, 3 Lo-Fi and 4 Big-Room.
const std::array<const char*, 5> kKits = {"Acoustic", "Vintage", "Electronic", "Lo-Fi", "Big-Room"};
// File stems by slot. Slot s is sound number s + 1 on the command line, so --sound 7 is kHihat1
// (6).
const std::array<const char*, kSounds> kSoundFiles = {
    "01-bass-drum-1", "02-bass-drum-2", "03-snare-1", "04-percussion", "05-snare-2", "06-tom-low",
    "07-hihat-1",     "08-tom-mid",     "09-hihat-2", "10-tom-high",   "11-hihat-3", "12-fx-1",
    "13-fx-2",        "14-cymbal-1",    "15-vocal",   "16-cymbal-2"};
// Only the slots the tests name. Slot 3 (percussion) and slot 14 (vocal) have no entry.
enum Slot
{
    kBassDrum1 = 0, kBassDrum2 = 1, kSnare1 = 2, kTomLow = 5, kHihat1 = 6, kTomMid = 7, kHihat2 = 8,
    kTomHigh = 9, kHihat3 = 10, kFx1 = 11, kFx2 = 12, kCymbal1 = 13, kCymbal2 = 15
};

// layer and roundRobin are zero-based here but one-based in the file name. fileOf(0, 0, 2, 1)
// gives "kits/Acoustic/01-bass-drum-1-v3-r2.wav".
std::string fileOf(int kit, int sound, int layer, int roundRobin)
{
    return std::string("kits/") + kKits[size_t(kit)] + "/" + kSoundFiles[size_t(sound)] + "-v" +
           std::to_string(layer + 1) + "-r" + std::to_string(roundRobin + 1) + ".wav";
}

struct RunResult
{
    // Stays -1 unless the process exited normally.
    int code = -1;
    std::string out, err;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which tests
// use to notice missing output.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool through the shell, with stdout and stderr redirected to files in scratch, then
// reads both back. args are spliced in unchanged, so callers wrap paths in single quotes.
RunResult runTool(const std::string& args, const fs::path& scratch)
{
    fs::create_directories(scratch);
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    const std::string command = std::string(DRUMSYNTH_PATH) + " " + args + " >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    const int status = std::system(command.c_str());
    RunResult r;
    // A process killed by a signal reports -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(out);
    r.err = readText(err);
    return r;
}

// A file as the engine reads it: header through SampleInfo, frames as floats.
struct Take
{
    bool ok = false;
    std::string error;
    SampleFileInfo info;
    std::vector<std::vector<float>> channels;

    // Frame count of the first channel. load gives every channel the same length.
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    float peak() const
    {
        float p = 0;
        for (const auto& c : channels)
            for (float x : c)
                p = std::max(p, std::fabs(x));
        return p;
    }
    double energy() const
    {
        double e = 0;
        for (const auto& c : channels)
            for (float x : c)
                e += double(x) * x;
        return e;
    }
};

// Opens the file and parses its header with SampleInfo::readFile. Only 24-bit mono or stereo is
// accepted. The data block is read at dataOffset and its interleaved three-byte samples are
// decoded to floats. On any failure ok stays false and error says why.
Take load(const fs::path& path)
{
    Take t;
    File file;
    if (!file.open(path.string()))
    {
        t.error = "cannot open " + path.string();
        return t;
    }
    if (!SampleInfo::readFile(file, t.info, t.error))
        return t;
    if (t.info.format != 24 || t.info.channels < 1 || t.info.channels > 2)
    {
        t.error = "format " + std::to_string(t.info.format) + ", channels " + std::to_string(t.info.channels);
        return t;
    }
    std::vector<uint8_t> bytes(t.info.dataBytes);
    if (!file.readAt(t.info.dataOffset, bytes.data(), bytes.size()))
    {
        t.error = "cannot read frames";
        return t;
    }
    const size_t channels = size_t(t.info.channels);
    t.channels.assign(channels, std::vector<float>(size_t(t.info.length)));
    for (size_t i = 0; i < size_t(t.info.length); ++i)
        for (size_t c = 0; c < channels; ++c)
        {
            const uint8_t* p = &bytes[(i * channels + c) * 3];
            // The three little-endian bytes fill the top 24 bits of a 32-bit word, and the
            // arithmetic shift right by 8 sign-extends them. Bytes 00 00 80 give 0x80000000 >> 8 =
            // -8388608.
            const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            // Dividing by 2^23 maps full scale to [-1, 1): -8388608 becomes exactly -1.0.
            t.channels[c][i] = float(v) / 8388608.0f;
        }
    t.ok = true;
    return t;
}

// Power spectrum of the first 100 ms (Hann window, all channels added), bins of kRate / 8192 Hz.
std::vector<double> onsetSpectrum(const Take& t)
{
    // One 8192-point FFT is shared by every call, since it is static.
    static FFT fft(8192);
    const int n = fft.size();
    // 100 ms is 4800 frames, zero-padded to 8192.
    const size_t window = size_t(kRate / 10);
    std::vector<double> power(size_t(n / 2), 0.0);
    std::vector<float> data(static_cast<size_t>(n));
    for (const auto& channel : t.channels)
    {
        std::fill(data.begin(), data.end(), 0.0f);
        for (size_t i = 0; i < std::min(window, channel.size()); ++i)
            data[i] = channel[i] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * (double(i) + 0.5) / double(window)));
        // The loop reads bin b's real and imaginary parts at 2b and 2b + 1 and skips bin 0, so DC
        // never enters the power.
        fft.realForward(data.data());
        for (int b = 1; b < n / 2; ++b)
            power[size_t(b)] += double(data[size_t(2 * b)]) * data[size_t(2 * b)] +
                                double(data[size_t(2 * b + 1)]) * data[size_t(2 * b + 1)];
    }
    // Power is summed over channels, so stereo files are measured as their combined spectrum.
    return power;
}

// About 5.86 Hz per bin.
constexpr double kBinHz = kRate / 8192;

// Power-weighted mean frequency of the first 100 ms.
double centroidHz(const Take& t)
{
    const std::vector<double> power = onsetSpectrum(t);
    double weighted = 0, total = 0;
    for (size_t b = 1; b < power.size(); ++b)
    {
        weighted += power[b] * double(b) * kBinHz;
        total += power[b];
    }
    // A silent onset gives 0 instead of dividing by zero.
    return total > 0 ? weighted / total : 0;
}

// Share of the first 100 ms's power above splitHz.
double highShare(const Take& t, double splitHz)
{
    const std::vector<double> power = onsetSpectrum(t);
    double high = 0, total = 0;
    for (size_t b = 1; b < power.size(); ++b)
    {
        total += power[b];
        if (double(b) * kBinHz >= splitHz)
            high += power[b];
    }
    // A fraction from 0 to 1. A silent onset gives 0.
    return total > 0 ? high / total : 0;
}

// Amplitude to dB, floored at 1e-12 (-240 dB) so zero never reaches log10. For sums of squares the
// tests halve the result, since db(E) / 2 = 10 log10 E.
double db(double gain) { return 20.0 * std::log10(std::max(gain, 1e-12)); }

class DrumSynth : public ::testing::Test
{
protected:
    // Renders the whole set once per build of the program; test processes after the first reuse it.
    // Processes running in parallel wait on a lock for the first one's render, which goes to a
    // private folder renamed into place, so nobody ever sees a half-written set.
    static void SetUpTestSuite()
    {
        // Both paths come from build-time definitions.
        const fs::path cache = DRUMSYNTH_CACHE_DIR;
        const fs::path tool = DRUMSYNTH_PATH;
        // The stamp is built from the tool's size and modification time. A rebuilt tool gives a
        // new stamp, and so a new render.
        const std::string stamp = std::to_string(fs::file_size(tool)) + "-" +
                                  std::to_string(fs::last_write_time(tool).time_since_epoch().count());
        output = cache / stamp;
        fs::create_directories(cache);
        // The lock file sits beside the cache folder. If it cannot be opened, the check and render
        // go ahead without the lock.
        const int lock = ::open((cache.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        try
        {
            // The manifest marks a finished set, since the work folder only becomes output by a
            // rename after the tool has run.
            if (!fs::exists(output / "kits" / "manifest.json"))
                renderInto(cache, stamp);
        }
        catch (const std::exception& e)
        {
            // A failure here is recorded, but the tests still run and then fail on the missing
            // files.
            ADD_FAILURE() << "cannot render the set: " << e.what();
        }
        if (lock >= 0)
            ::close(lock); // releases the lock
    }

    static void renderInto(const fs::path& cache, const std::string& stamp)
    {
        // Removes every cache entry whose name does not start with the current stamp, such as sets
        // from older builds and their leftovers.
        for (const auto& entry : fs::directory_iterator(cache))
            if (entry.path().filename().string().rfind(stamp, 0) != 0)
                fs::remove_all(entry.path());
        const fs::path work = cache / (stamp + ".part-" + std::to_string(::getpid()));
        // The log folder is a sibling of the work folder, so the captured output never lands
        // inside the set.
        const RunResult run = runTool("'" + work.string() + "'", work.string() + "-log");
        // Any text on stderr counts as a failure, even when the exit code is 0.
        if (run.code != 0 || !run.err.empty())
            ADD_FAILURE() << "rhfunx-drumsynth exited with " << run.code << ": " << run.err;
        std::error_code ec;
        // If the rename fails, the partial folder is deleted and output is left as it was.
        fs::rename(work, output, ec);
        if (ec)
            fs::remove_all(work);
        fs::remove_all(work.string() + "-log");
    }

    // Decoded files are kept per process, keyed by relative path. A failed load is kept too, so
    // each file is read at most once. The references handed out stay valid because std::map nodes
    // never move.
    static const Take& take(int kit, int sound, int layer, int roundRobin)
    {
        static std::map<std::string, Take> loaded;
        const std::string name = fileOf(kit, sound, layer, roundRobin);
        auto it = loaded.find(name);
        if (it == loaded.end())
            it = loaded.emplace(name, load(output / name)).first;
        return it->second;
    }

    // Set once in SetUpTestSuite to the stamp's folder inside the cache.
    static fs::path output;
};
fs::path DrumSynth::output;

// Collects every sample entry in the manifest by file name and expects 5 x 16 x 3 x 2 = 480 of
// them. Then, for each expected file: the header rate, a length over 20 ms (960 frames), a
// manifest entry, and matching frames, channels, one-based layer and round robin, and peak.
TEST_F(DrumSynth, EveryFileIsA48kHz24BitWavFileNamedInTheManifest)
{
    const std::string manifestText = readText(output / "kits" / "manifest.json");
    // Parsing without exceptions yields a discarded value on bad text, which the next assertion
    // reports.
    const nlohmann::json manifest = nlohmann::json::parse(manifestText, nullptr, false);
    ASSERT_FALSE(manifest.is_discarded()) << "manifest.json does not parse";
    ASSERT_EQ(manifest["kits"].size(), kKits.size());

    std::map<std::string, nlohmann::json> entries;
    for (const auto& kit : manifest["kits"])
        for (const auto& sound : kit["sounds"])
            for (const auto& sample : sound["samples"])
                entries[sample["file"].get<std::string>()] = sample;
    EXPECT_EQ(entries.size(), kKits.size() * kSounds * kLayers * kRoundRobins);

    for (int k = 0; k < int(kKits.size()); ++k)
        for (int s = 0; s < kSounds; ++s)
            for (int l = 0; l < kLayers; ++l)
                for (int r = 0; r < kRoundRobins; ++r)
                {
                    const std::string name = fileOf(k, s, l, r);
                    const Take& t = take(k, s, l, r);
                    ASSERT_TRUE(t.ok) << name << ": " << t.error;
                    EXPECT_EQ(t.info.sampleRate, 48000.0f) << name;
                    EXPECT_GT(t.frames(), size_t(kOneMs * 20)) << name;
                    ASSERT_EQ(entries.count(name), 1u) << name << " is not in the manifest";
                    const nlohmann::json& e = entries[name];
                    EXPECT_EQ(e["frames"].get<size_t>(), t.frames()) << name;
                    EXPECT_EQ(e["channels"].get<int>(), t.info.channels) << name;
                    EXPECT_EQ(e["layer"].get<int>(), l + 1) << name;
                    EXPECT_EQ(e["roundRobin"].get<int>(), r + 1) << name;
                    // 1e-5 is about 84 steps of a 24-bit sample.
                    EXPECT_NEAR(e["peak"].get<double>(), t.peak(), 1e-5) << name;
                }
}

// Layers must tile velocities 1 to 127 with no gap or overlap. Each low is the previous high plus
// one, starting at 1 and ending with a high of 127. For example 1-42, 43-84, 85-127 would pass.
TEST_F(DrumSynth, LayersCoverEveryVelocityOnce)
{
    const nlohmann::json manifest = nlohmann::json::parse(readText(output / "kits" / "manifest.json"));
    int expectedLow = 1;
    for (const auto& layer : manifest["layers"])
    {
        EXPECT_EQ(layer["lowVelocity"].get<int>(), expectedLow);
        EXPECT_GE(layer["highVelocity"].get<int>(), expectedLow);
        expectedLow = layer["highVelocity"].get<int>() + 1;
    }
    EXPECT_EQ(expectedLow, 128);
    EXPECT_EQ(manifest["layers"].size(), size_t(kLayers));
}

// Renders kits 1 and 3 (Vintage and Lo-Fi) again into a private temporary folder. Every file must
// match the cached set byte for byte, so the output may not depend on the run or the process.
TEST_F(DrumSynth, ASecondRunWritesTheSameBytes)
{
    const fs::path again = fs::temp_directory_path() / ("drumsynth-again-" + std::to_string(::getpid()));
    const RunResult r = runTool("--kit Vintage --kit Lo-Fi '" + again.string() + "'", again.string() + "-log");
    ASSERT_EQ(r.code, 0) << r.err;
    for (int k : {1, 3})
        for (int s = 0; s < kSounds; ++s)
            for (int l = 0; l < kLayers; ++l)
                for (int rr = 0; rr < kRoundRobins; ++rr)
                {
                    const std::string name = fileOf(k, s, l, rr);
                    const std::string first = readText(output / name);
                    ASSERT_FALSE(first.empty()) << name;
                    EXPECT_TRUE(first == readText(again / name)) << name << " differs between runs";
                }
    fs::remove_all(again);
    fs::remove_all(again.string() + "-log");
}

// Every file peaks below -0.5 dBFS, and every channel's mean stays under 0.001. Per sound, the
// louder of the top layer's two round robins lies between -30 and -0.9 dBFS.
TEST_F(DrumSynth, LevelsStayBetweenAudibleAndClipping)
{
    for (int k = 0; k < int(kKits.size()); ++k)
        for (int s = 0; s < kSounds; ++s)
        {
            double hardest = 0;
            for (int l = 0; l < kLayers; ++l)
                for (int r = 0; r < kRoundRobins; ++r)
                {
                    const Take& t = take(k, s, l, r);
                    ASSERT_TRUE(t.ok) << fileOf(k, s, l, r);
                    EXPECT_LT(db(t.peak()), -0.5) << fileOf(k, s, l, r);
                    // Only the top layer counts towards hardest.
                    if (l == kLayers - 1)
                        hardest = std::max(hardest, double(t.peak()));
                    for (const auto& channel : t.channels)
                    {
                        double sum = 0;
                        for (float x : channel)
                            sum += x;
                        EXPECT_LT(std::fabs(sum / double(channel.size())), 0.001) << fileOf(k, s, l, r) << " has DC";
                    }
                }
            EXPECT_GT(db(hardest), -30.0) << kKits[size_t(k)] << " " << kSoundFiles[size_t(s)];
            EXPECT_LT(db(hardest), -0.9) << kKits[size_t(k)] << " " << kSoundFiles[size_t(s)];
        }
}

TEST_F(DrumSynth, FilesStartAtTheOnsetAndCloseAtZero)
{
    for (int k = 0; k < int(kKits.size()); ++k)
        for (int s = 0; s < kSounds; ++s)
            for (int l = 0; l < kLayers; ++l)
                for (int r = 0; r < kRoundRobins; ++r)
                {
                    const Take& t = take(k, s, l, r);
                    ASSERT_TRUE(t.ok) << fileOf(k, s, l, r);
                    const float peak = t.peak();
                    const float onset = peak * 0.00316f; // 50 dB below the peak
                    for (const auto& channel : t.channels)
                    {
                        // The first sample must be near zero and the last exactly zero.
                        EXPECT_LT(std::fabs(channel.front()), 0.001f) << fileOf(k, s, l, r);
                        EXPECT_EQ(channel.back(), 0.0f) << fileOf(k, s, l, r);
                        // The closing fade: the last millisecond stays far below the peak.
                        for (size_t i = channel.size() - kOneMs; i < channel.size(); ++i)
                            ASSERT_LT(std::fabs(channel[i]), 0.01f * peak) << fileOf(k, s, l, r) << " at " << i;
                    }
                    // Finds the first frame where the first or the last channel reaches the onset
                    // level. In a mono file both are the same channel. That frame must come within
                    // 48 frames (1 ms).
                    size_t first = 0;
                    while (first < t.frames() && std::fabs(t.channels[0][first]) < onset &&
                           std::fabs(t.channels.back()[first]) < onset)
                        ++first;
                    EXPECT_LE(first, size_t(kOneMs)) << fileOf(k, s, l, r) << " starts late";
                }
}

// A step inside a sound (a voice cut off under a room, a buffer seam) shows as one sample-to-sample
// difference far above the differences around it; noise, sharp attacks and the edges of square and
// sawtooth waves stay within about 7 times. The Lo-Fi kit is left out: its converter's held samples
// and its dust crackles are steps on purpose.
TEST_F(DrumSynth, NoStepsInsideTheSound)
{
    constexpr size_t kWindow = 240;     // 5 ms each side
    constexpr double kStepRatio = 10.0; // how far above its surroundings a difference may stand
    constexpr int kLoFi = 3;
    for (int k = 0; k < int(kKits.size()); ++k)
        if (k != kLoFi)
        for (int s = 0; s < kSounds; ++s)
            for (int l = 0; l < kLayers; ++l)
                for (int r = 0; r < kRoundRobins; ++r)
                {
                    const Take& t = take(k, s, l, r);
                    ASSERT_TRUE(t.ok) << fileOf(k, s, l, r);
                    for (const auto& x : t.channels)
                    {
                        const size_t n = x.size();
                        // Prefix sums of squared differences: sum[j + 1] holds d1² + ... + dj²,
                        // where di = x[i] - x[i - 1]. sum[0] and sum[1] are 0.
                        std::vector<double> sum(n + 1, 0.0);
                        for (size_t i = 1; i < n; ++i)
                            sum[i + 1] = sum[i] + double(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
                        double worst = 0;
                        size_t at = 0;
                        // Starting at kWindow keeps i - kWindow + 1 at or above 1. Stopping before
                        // n - kWindow keeps i + kWindow + 1 at or below n.
                        for (size_t i = kWindow; i + kWindow < n; ++i)
                        {
                            const double d = std::fabs(double(x[i]) - x[i - 1]);
                            // sum[i + 241] - sum[i - 239] covers the 480 differences from i - 239
                            // to i + 240. Removing d² leaves the mean square of its 479
                            // neighbours.
                            const double around = (sum[i + kWindow + 1] - sum[i - kWindow + 1] - d * d) / (2 * kWindow - 1);
                            // The 1e-5 keeps silent stretches from dividing by zero. A lone
                            // difference of 1e-4 over silence already gives a ratio of 10, which
                            // fails.
                            const double ratio = d / (std::sqrt(std::max(around, 0.0)) + 1e-5);
                            if (ratio > worst)
                                worst = ratio, at = i;
                        }
                        EXPECT_LT(worst, kStepRatio) << fileOf(k, s, l, r) << " at frame " << at;
                    }
                }
}

// For each adjacent pair of layers, the harder one must have the higher peak and more than 2 dB
// more energy (db(E) / 2).
TEST_F(DrumSynth, HarderLayersAreLouder)
{
    for (int k = 0; k < int(kKits.size()); ++k)
        for (int s = 0; s < kSounds; ++s)
            for (int r = 0; r < kRoundRobins; ++r)
                for (int l = 1; l < kLayers; ++l)
                {
                    const Take& softer = take(k, s, l - 1, r);
                    const Take& harder = take(k, s, l, r);
                    EXPECT_LT(softer.peak(), harder.peak()) << fileOf(k, s, l, r);
                    EXPECT_LT(db(softer.energy()) / 2, db(harder.energy()) / 2 - 2.0) << fileOf(k, s, l, r);
                }
}

// Brighter here means more of the first 100 ms above a split at 2.5 times the soft layer's centroid
// (for a drum with a pitch that is the stick, click and noise, for metal the top octave), counted as
// the odds of power above against below the split. The two effect slots are left out: their layers
// differ in level and sweep range, which need not make them brighter.
TEST_F(DrumSynth, HarderLayersAreBrighter)
{
    for (int k = 0; k < int(kKits.size()); ++k)
        for (int s = 0; s < kSounds; ++s)
        {
            if (s == kFx1 || s == kFx2)
                continue;
            // The split is 2.5 times the centroid of the soft layer's first round robin, clamped
            // to 300..10000 Hz. A 200 Hz centroid gives 500 Hz; a 5 kHz centroid gives 10000 Hz,
            // not 12500.
            const double split = std::min(std::max(2.5 * centroidHz(take(k, s, 0, 0)), 300.0), 10000.0);
            double soft = 0, hard = 0;
            for (int r = 0; r < kRoundRobins; ++r)
            {
                const double softShare = highShare(take(k, s, 0, r), split);
                const double hardShare = highShare(take(k, s, kLayers - 1, r), split);
                // Odds of share / (1 - share): a share of 0.5 gives 1, and 0.8 gives 4. Summed
                // over the two round robins, the hard layer's odds must exceed the soft layer's by
                // 15%.
                soft += softShare / (1.0 - softShare);
                hard += hardShare / (1.0 - hardShare);
            }
            EXPECT_GT(hard, 1.15 * soft) << kKits[size_t(k)] << " " << kSoundFiles[size_t(s)] << " above " << split
                                         << " Hz";
        }
}

TEST_F(DrumSynth, RoundRobinsDifferButStayAlike)
{
    for (int k = 0; k < int(kKits.size()); ++k)
        for (int s = 0; s < kSounds; ++s)
            for (int l = 0; l < kLayers; ++l)
            {
                const Take& a = take(k, s, l, 0);
                const Take& b = take(k, s, l, 1);
                const std::string name = fileOf(k, s, l, 1);
                EXPECT_FALSE(a.channels == b.channels) << name << " repeats round robin 1";
                // Loudness is held close; the peak of a noisy hit moves with its seed by a few dB, and
                // the length with where the tail's noise last crosses the cut level.
                EXPECT_NEAR(db(a.energy()) / 2, db(b.energy()) / 2, 1.5) << name;
                EXPECT_NEAR(db(a.peak()), db(b.peak()), 4.0) << name;
                EXPECT_NEAR(centroidHz(a) / centroidHz(b), 1.0, 0.25) << name;
                EXPECT_NEAR(double(a.frames()) / double(b.frames()), 1.0, 0.35) << name;
            }
}

TEST_F(DrumSynth, EachSoundMeasuresLikeItsName)
{
    // Both measures use the top layer's first round robin. Length is in seconds.
    auto centroid = [](int k, int s) { return centroidHz(take(k, s, kLayers - 1, 0)); };
    auto length = [](int k, int s) { return double(take(k, s, kLayers - 1, 0).frames()) / kRate; };
    for (int k = 0; k < int(kKits.size()); ++k)
    {
        const std::string kit = kKits[size_t(k)];
        for (int s : {kBassDrum1, kBassDrum2})
            EXPECT_LT(centroid(k, s), 300.0) << kit << " " << kSoundFiles[size_t(s)];
        for (int s : {kHihat1, kHihat2, kHihat3})
            EXPECT_GT(centroid(k, s), 4000.0) << kit << " " << kSoundFiles[size_t(s)];
        EXPECT_GT(centroid(k, kSnare1), 2.0 * centroid(k, kBassDrum1)) << kit;
        EXPECT_LT(centroid(k, kTomLow), centroid(k, kTomMid)) << kit;
        EXPECT_LT(centroid(k, kTomMid), centroid(k, kTomHigh)) << kit;
        EXPECT_LT(length(k, kHihat1), length(k, kHihat3)) << kit << ": the closed hat rings longer than the open";
        EXPECT_GE(length(k, kHihat3), 0.5) << kit;
        for (int c : {kCymbal1, kCymbal2})
        {
            EXPECT_GT(length(k, c), 1.5) << kit << " " << kSoundFiles[size_t(c)];
            for (int h : {kHihat1, kHihat2, kHihat3})
                EXPECT_GT(length(k, c), length(k, h)) << kit << " " << kSoundFiles[size_t(c)];
        }
    }
}

TEST_F(DrumSynth, KitsDifferInTheirCharacter)
{
    // Per-kit means over the 16 sounds, from the top layer and first round robin.
    std::array<double, kKits.size()> meanCentroid{}, meanLength{};
    for (size_t k = 0; k < kKits.size(); ++k)
    {
        for (int s = 0; s < kSounds; ++s)
        {
            const Take& t = take(int(k), s, kLayers - 1, 0);
            meanCentroid[k] += centroidHz(t) / kSounds;
            meanLength[k] += double(t.frames()) / kRate / kSounds;
        }
    }
    constexpr size_t kAcoustic = 0, kElectronic = 2, kLoFi = 3, kBigRoom = 4;
    for (size_t k = 0; k < kKits.size(); ++k)
    {
        // Lo-Fi's mean centroid must be under 80% of every other kit's. Big-Room's mean length
        // must be over 1.5 times every other kit's.
        if (k != kLoFi)
            EXPECT_LT(meanCentroid[kLoFi], 0.8 * meanCentroid[k]) << "Lo-Fi against " << kKits[k];
        if (k != kBigRoom)
            EXPECT_GT(meanLength[kBigRoom], 1.5 * meanLength[k]) << "Big Room against " << kKits[k];
    }
    const Take& acousticKick = take(int(kAcoustic), kBassDrum1, kLayers - 1, 0);
    const Take& electronicKick = take(int(kElectronic), kBassDrum1, kLayers - 1, 0);
    // The Electronic kick must be longer and have a lower centroid than the Acoustic kick.
    EXPECT_GT(electronicKick.frames(), acousticKick.frames());
    EXPECT_LT(centroidHz(electronicKick), centroidHz(acousticKick));
}

// --analyse must print a "Kit <name>" line for each kit, each sound stem and the per-kit averages.
// --spectrogram must write a binary PPM of the Acoustic kick's top layer.
TEST_F(DrumSynth, AnalysisAndSpectrogramReadTheSet)
{
    const fs::path scratch = fs::temp_directory_path() / ("drumsynth-analyse-" + std::to_string(::getpid()));
    const RunResult r = runTool("--analyse '" + output.string() + "'", scratch);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* kit : kKits)
        EXPECT_NE(r.out.find(std::string("Kit ") + kit + "\n"), std::string::npos) << kit;
    for (const char* sound : kSoundFiles)
        EXPECT_NE(r.out.find(sound), std::string::npos) << sound;
    EXPECT_NE(r.out.find("Per-kit averages"), std::string::npos);

    const fs::path image = scratch / "kick.ppm";
    const RunResult s = runTool("--spectrogram '" + (output / fileOf(0, kBassDrum1, 2, 0)).string() + "' '" +
                                    image.string() + "'",
                                scratch);
    EXPECT_EQ(s.code, 0) << s.err;
    std::ifstream in(image, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    EXPECT_EQ(magic, "P6");
    EXPECT_GT(width, 10);
    EXPECT_GT(height, 10);
    EXPECT_EQ(maxValue, 255);
    // The header is "P6\n", width, a space, height, "\n" and "255\n". A 200 x 100 image is
    // therefore 60000 pixel bytes plus 3 + 3 + 1 + 3 + 1 + 4 = 15, i.e. 60015.
    EXPECT_EQ(fs::file_size(image), size_t(width) * size_t(height) * 3 + std::to_string(width).size() +
                                        std::to_string(height).size() + 3 + 1 + 1 + 4);
    fs::remove_all(scratch);
}

// Bad arguments exit with 2 and unusable input with 1, each with a message on stderr. None of the
// refused runs may leave a finished set in out.
TEST_F(DrumSynth, RefusesWhatItCannotDo)
{
    const fs::path scratch = fs::temp_directory_path() / ("drumsynth-refuse-" + std::to_string(::getpid()));
    struct Case
    {
        std::string args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--kit Jazz '" + (scratch / "out").string() + "'", 2, "Unknown kit: Jazz"},
        {"--sound 17 '" + (scratch / "out").string() + "'", 2, "Sound number must be 1..16: 17"},
        {"--sound x '" + (scratch / "out").string() + "'", 2, "Sound number must be 1..16: x"},
        {"", 2, "usage:"},
        {"--analyse '" + (scratch / "nothing").string() + "'", 1, "No kits folder"},
        {"--spectrogram '" + (scratch / "missing.wav").string() + "' '" + (scratch / "x.ppm").string() + "'", 1,
         "Cannot open"},
    };
    for (const Case& c : cases)
    {
        // Every case captures its output into the same log folder, overwriting the previous
        // case's.
        const RunResult r = runTool(c.args, scratch / "log");
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(scratch / "out" / "kits" / "manifest.json"));
    fs::remove_all(scratch);
}

// Naming one kit and one sound renders only 3 x 2 = 6 files. Each layer's second round robin must
// equal the full run's byte for byte. The manifest must list one kit with one sound, giving that
// sound's key and name.
TEST_F(DrumSynth, OneSoundOfOneKitCanBeRenderedAlone)
{
    struct Case
    {
        std::string args;
        int kit, slot, key;
        const char* name;
    };
    const Case cases[] = {
        {"--kit Acoustic --sound 7", 0, kHihat1, 42, "hihat 1"},
        {"--kit Big-Room --sound 4", 4, 3, 39, "percussion"}, // a kit may be named by its folder
    };
    for (const Case& c : cases)
    {
        // The same folder serves each case and is removed at the end of each.
        const fs::path scratch = fs::temp_directory_path() / ("drumsynth-one-" + std::to_string(::getpid()));
        const RunResult r = runTool(c.args + " '" + scratch.string() + "'", scratch.string() + "-log");
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.err;
        size_t wavs = 0;
        for (const auto& entry : fs::recursive_directory_iterator(scratch))
            wavs += entry.path().extension() == ".wav";
        EXPECT_EQ(wavs, size_t(kLayers * kRoundRobins)) << c.args;
        for (int l = 0; l < kLayers; ++l)
            EXPECT_TRUE(readText(scratch / fileOf(c.kit, c.slot, l, 1)) == readText(output / fileOf(c.kit, c.slot, l, 1)))
                << c.args << ": " << fileOf(c.kit, c.slot, l, 1) << " differs from the full run's";
        const nlohmann::json manifest = nlohmann::json::parse(readText(scratch / "kits" / "manifest.json"));
        ASSERT_EQ(manifest["kits"].size(), 1u) << c.args;
        ASSERT_EQ(manifest["kits"][0]["sounds"].size(), 1u) << c.args;
        EXPECT_EQ(manifest["kits"][0]["sounds"][0]["key"].get<int>(), c.key) << c.args;
        EXPECT_EQ(manifest["kits"][0]["sounds"][0]["name"].get<std::string>(), c.name) << c.args;
        fs::remove_all(scratch);
        fs::remove_all(scratch.string() + "-log");
    }
}
} // namespace

// The synthesiser's own elementary functions, against the C library over their working ranges.
#include "tools/drumsynth/DetMath.h"

namespace
{
// Each function is sampled at 2001 points over its range, evenly spaced except for log. exp is
// checked with a tolerance relative to the expected value, the others with an absolute one.
TEST(DrumSynthMath, ElementaryFunctionsAgreeWithTheLibrary)
{
    struct Case
    {
        const char* name;
        double (*own)(double);
        double (*reference)(double);
        double from, to, tolerance; // relative for exp, absolute otherwise
    };
    const Case cases[] = {
        {"sin", dmath::sin, [](double x) { return std::sin(x); }, -10.0, 10.0, 1e-12},
        {"cos", dmath::cos, [](double x) { return std::cos(x); }, -10.0, 10.0, 1e-12},
        {"exp", dmath::exp, [](double x) { return std::exp(x); }, -60.0, 20.0, 1e-14},
        {"log", dmath::log, [](double x) { return std::log(x); }, 1e-6, 1e6, 1e-13},
        {"tanh", dmath::tanh, [](double x) { return std::tanh(x); }, -25.0, 25.0, 1e-14},
        {"tan", dmath::tan, [](double x) { return std::tan(x); }, 0.0, 1.5, 1e-10},
    };
    for (const Case& c : cases)
        for (int i = 0; i <= 2000; ++i)
        {
            // For log, x = 1e-6 x (1e12)^(i / 2000), so i = 1000 gives 1 and the points spread
            // evenly over the decades.
            const double x = c.name == std::string("log") ? c.from * std::pow(c.to / c.from, i / 2000.0)
                                                          : c.from + (c.to - c.from) * i / 2000.0;
            const double expected = c.reference(x);
            // Scaling by the expected value makes the exp tolerance relative. At x = 20, exp is
            // about 4.85e8, which allows about 4.9e-6.
            const double scale = c.name == std::string("exp") ? expected : 1.0;
            ASSERT_NEAR(c.own(x), expected, c.tolerance * scale) << c.name << "(" << x << ")";
        }
    // These must be exact zeros, not tiny residues.
    EXPECT_EQ(dmath::exp(-800.0), 0.0);
    EXPECT_EQ(dmath::sinCycles(0.0), 0.0);
    EXPECT_EQ(dmath::sinCycles(0.5), 0.0);
}
} // namespace

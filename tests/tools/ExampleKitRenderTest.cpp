// The example kit of content/examples/ packed by `qe pack` with generated samples (a constant level for
// every drum) and bounced by `qe render`: a hard and a soft snare note, each released after half a
// second. The snare group's envelope and velocity routing shape what is heard. In the packed copy the
// room's two effects are bypassed, so that the output is the snare itself.

#include "audio/SampleFileBytes.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef QE_TOOL_PATH

namespace
{
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr long long kHardOn = 4800, kHardOff = 28800, kSoftOn = 72000, kSoftOff = 96000;
constexpr int kBlock = 64;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

void writeConstant(const fs::path& path, int frames, int16_t value)
{
    using namespace SampleFileBytes;
    Writer w = little();
    for (int k = 0; k < frames; ++k)
        w.u16(static_cast<uint16_t>(value));
    const Bytes bytes = wav({fmt(1, 1, kRate, 16), riffChunk("data", w.bytes)});
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int run(const std::string& args)
{
    const int status = std::system((std::string(QE_TOOL_PATH) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The envelope's release: curve -11 from 1 to 0 over its time, at fraction f.
double release(double f)
{
    f = std::clamp(f, 0.0, 1.0);
    return 1.0 - std::expm1(-11.0 * f) / std::expm1(-11.0);
}
} // namespace

TEST(ExampleKitRender, SnarePlaysThroughItsEnvelopeAndVelocityRouting)
{
    const fs::path dir = fs::temp_directory_path() / ("qe-example-kit-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string kit = readFile(fs::path(QE_SOURCE_DIR) / "content/examples/drum-kit.txt");
    ASSERT_FALSE(kit.empty());
    replaceOnce(kit, "{ 'Module':'EffectBusCompressor',", "{ 'Module':'EffectBusCompressor', 'Bypass':1,");
    replaceOnce(kit, "{ 'Module':'EffectReverb',", "{ 'Module':'EffectReverb', 'Bypass':1,");
    fs::create_directories(dir / "kit/instruments");
    std::ofstream(dir / "kit/instruments/Example Kit.txt") << kit;
    for (const char* name : {"kick-a-soft", "kick-a-hard", "kick-b", "hihat-closed", "hihat-open"})
        writeConstant(dir / "kit/kit" / (std::string(name) + ".wav"), 4800, 4000);
    writeConstant(dir / "kit/kit/snare.wav", kRate, 8192); // one second at 0.25

    std::ofstream(dir / "events.txt") << kHardOn << " on 38 127\n" << kHardOff << " off 38\n" << kSoftOn << " on 38 40\n"
                                      << kSoftOff << " off 38\n";
    ASSERT_EQ(run("pack '" + (dir / "kit").string() + "' -o '" + (dir / "kit.blob").string() + "'"), 0);
    ASSERT_EQ(run("render --content '" + (dir / "kit.blob").string() + "' -o '" + (dir / "out.wav").string() + "' --events '"
                  + (dir / "events.txt").string() + "' --seconds 2.5"),
              0);

    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(info.channels, 2);
    std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    fs::remove_all(dir);
    auto left = [&](long long i) { return frames[static_cast<size_t>(i) * 2]; };

    // The hard note sounds at once (no attack) and holds its level (sustain 1). The snare's low-pass
    // (8.5 kHz, slightly resonant) settles on the sample's step within a few samples; a third of a
    // millisecond in, the level stands.
    const double hard = left(kHardOn + 9600);
    ASSERT_GT(hard, 0.01);
    EXPECT_NEAR(left(kHardOn + 16), hard, hard * 1e-3);
    EXPECT_NEAR(left(kHardOff - 100), hard, hard * 1e-3);

    // Velocity 40 through the velocity routing (Depth 0.5, a = 0.25): 0.25 x 39/126 + 0.75 of the level.
    const double soft = left(kSoftOn + 9600);
    EXPECT_NEAR(soft / hard, 0.25 * 39.0 / 126.0 + 0.75, 2e-3);

    // The release follows the envelope: curve -11 over twice "Release" 0.2 (82 ms), from the render
    // call after the note-off, where the voice group's fade would have cut it in 10 ms. Each probe
    // allows a block and a half either way.
    const double releaseSamples = 2 * std::exp(7.45228 * 0.2 - 4.67969) * kRate;
    const long long from = kHardOff + kBlock;
    for (double f : {0.05, 0.1, 0.15, 0.25})
    {
        const double slack = 1.5 * kBlock / releaseSamples;
        const double level = left(from + std::llround(f * releaseSamples)) / hard;
        EXPECT_LE(level, release(f - slack) + 1e-3) << "fraction " << f;
        EXPECT_GE(level, release(f + slack) - 1e-3) << "fraction " << f;
    }
    EXPECT_GT(left(kHardOff + 720) / hard, 0.01) << "still sounding 15 ms after the note-off";
    EXPECT_EQ(left(from + std::llround(releaseSamples) + 2 * kBlock), 0.0f) << "and silent once the envelope has ended";
    EXPECT_EQ(left(kSoftOn - 10), 0.0f);
}

#endif

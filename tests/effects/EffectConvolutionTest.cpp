// EffectConvolution in the only effect bus of an instrument loaded through the engine facade, its
// impulses written as float WAV files into a temporary folder and named as user samples ('<' paths).
// Audio goes into the bus through the facade's audio input and is rendered in fixed 64-sample blocks
// (32 where a case says so) at 44.1 kHz, where an impulse of unit energy passes the signal at its own
// level. "Mix" 1 and "Wet" 1 leave only the wet signal at a gain of 1.414. The convolution works on the
// input's first difference and integrates its result with a leak of 125 / fs, so the wet signal of a
// click impulse at sample k is the input delayed by k through that one-pole high-pass (about 20 Hz).

#include "SpaceRig.h"
#include "TestSupport.h"
#include "audio/SampleFileBytes.h"

#include "QEPub.h"
#include "effects/EffectConvolution.h"
#include "platform/SingleInstrumentContent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace SpaceRig;
namespace fs = std::filesystem;

namespace
{
constexpr float kRate = 44100.0f;
constexpr float kWetOnly = 1.414f;

class Folder
{
public:
    Folder() : path(fs::temp_directory_path() / ("qe-convolution-" + std::to_string(::getpid())))
    {
        fs::create_directories(path);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Writes a float WAV of the given channels (all of one length) and returns its name as a sample.
    std::string impulse(const std::string& name, const std::vector<Signal>& channels, unsigned rate = 44100)
    {
        using namespace SampleFileBytes;
        Writer data = little();
        const size_t frames = channels.empty() ? 0 : channels[0].size();
        for (size_t i = 0; i < frames; ++i)
            for (const Signal& c : channels)
                data.f32(c[i]);
        const fs::path file = path / name;
        writeFile(file.string(), wav({fmt(3, unsigned(std::max<size_t>(channels.size(), 1)), rate, 32),
                                      riffChunk("data", data.bytes)}));
        return "<" + file.string();
    }
    fs::path path;
};

// The engine with one bus holding the convolution; outputs collected.
class ConvolutionRig
{
public:
    explicit ConvolutionRig(const std::string& effectText, float rate = kRate, int block = 64)
    {
        engine.setBlobAccessAdapterDelegate(new QuarnEngine::NoBlobAccess);
        engine.setContentAdapterDelegate(new QuarnEngine::SingleInstrumentContent("conv", instrumentWith(effectText)));
        ok = engine.loadContent() && engine.loadInstrument("conv");
        engine.setSampleRate(rate);
        engine.setRenderBlockSize(block);
        const int counts[] = {2, 0};
        engine.setAudioOutputBuffers(channels, counts);
        engine.startAudio();
    }

    EffectConvolution* effect()
    {
        Instrument* instrument = engine.getInstrument();
        EffectBus* bus = instrument != nullptr ? instrument->getFXBus(0) : nullptr;
        return bus != nullptr ? dynamic_cast<EffectConvolution*>(bus->getEffect(0)) : nullptr;
    }
    int mode() { return effect()->getInt(EffectConvolution::kMode); }

    // Waits for the impulse's preparation (the disk and loader threads), at most 20 s.
    bool waitForImpulse()
    {
        for (int i = 0; i < 4000; ++i)
        {
            if (effect()->impulseReady())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Renders `samples` samples in calls of `call` samples, feeding the signals where they have samples.
    void run(const Signal& l, const Signal& r, long long samples, int call = 64)
    {
        for (long long done = 0; done < samples; done += call)
        {
            const int n = int(std::min<long long>(call, samples - done));
            float in[2][64] = {};
            bool any = false;
            for (int i = 0; i < n; ++i)
            {
                const size_t at = size_t(position + i);
                in[0][i] = at < l.size() ? l[at] : 0.0f;
                in[1][i] = at < r.size() ? r[at] : 0.0f;
                any = any || in[0][i] != 0.0f || in[1][i] != 0.0f;
            }
            if (any)
            {
                const float* pointers[2] = {in[0], in[1]};
                engine.audioInput(pointers, 2, n, 0);
            }
            std::fill(std::begin(left), std::end(left), 0.0f);
            std::fill(std::begin(right), std::end(right), 0.0f);
            engine.renderVoices(0, n);
            engine.renderEffects(n);
            outL.insert(outL.end(), left, left + n);
            outR.insert(outR.end(), right, right + n);
            position += n;
        }
    }

    QuarnEngine::QEPub engine;
    bool ok = false;
    float left[64] = {};
    float right[64] = {};
    float* channels[2] = {left, right};
    Signal outL, outR;
    long long position = 0;
};

std::string convolutionText(const std::string& impulse, const std::string& more = "")
{
    return "{'Module':'EffectConvolution', 'Impulse':'" + impulse + "', 'Mix':1, 'Wet':1" + more + "}";
}

// The input delayed by k through the integrator's one-pole high-pass, times gain.
Signal expectedWet(const Signal& input, long long k, long long length, double gain, double rate = kRate)
{
    const double c = 1.0 - 125.0 / rate;
    Signal out(size_t(length), 0.0f);
    double y = 0, previous = 0;
    for (long long i = 0; i < length; ++i)
    {
        const double x = i - k >= 0 && i - k < (long long)input.size() ? input[size_t(i - k)] : 0.0;
        y = c * y + (x - previous);
        previous = x;
        out[size_t(i)] = float(gain * y);
    }
    return out;
}

double largestDifference(const Signal& a, const Signal& b)
{
    double worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    return worst;
}
} // namespace

TEST(EffectConvolutionImpulse, AClickAtSampleKDelaysTheInputByK)
{
    Folder folder;
    struct Case
    {
        long long k;
        int block;
    };
    // The head covers the first 4032 samples (4064 with 32-sample blocks), the tail the rest.
    const Case cases[] = {{0, 64}, {100, 64}, {4031, 64}, {4032, 64}, {6100, 64}, {20000, 64}, {4063, 32}, {4064, 32}, {9000, 32}};
    const Signal input = noise(3000, 0.5f, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "click at " << c.k << ", blocks of " << c.block);
        // The impulse's level does not matter: the wet signal is normalised to unit energy.
        const std::string impulse = folder.impulse("click" + std::to_string(c.k) + ".wav", {click(int(c.k) + 50, int(c.k), 0.25f)});
        ConvolutionRig rig(convolutionText(impulse), kRate, c.block);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.waitForImpulse());
        const long long length = c.k + 8000;
        rig.run(input, input, length, c.block);
        EXPECT_EQ(rig.mode(), 1) << "Mono";
        const Signal expected = expectedWet(input, c.k, length, kWetOnly);
        EXPECT_LT(largestDifference(rig.outL, expected), 2e-4);
        EXPECT_LT(largestDifference(rig.outR, expected), 2e-4) << "a mono impulse feeds both sides";
    }
}

TEST(EffectConvolutionImpulse, ChannelsOfTheImpulseSetTheModeAndTheRouting)
{
    Folder folder;
    // Stereo: left click at 10, right at 30. True stereo: L->L 10, L->R 20, R->L 30, R->R 40.
    const std::string stereo = folder.impulse("stereo.wav", {click(64, 10), click(64, 30)});
    const std::string trueStereo = folder.impulse("true.wav", {click(64, 10), click(64, 20), click(64, 30), click(64, 40)});
    struct Case
    {
        const char* what;
        std::string impulse;
        int mode;
        bool feedLeft;
        long long left, right; // where the wet click appears on each side, -1 for nowhere
    };
    const Case cases[] = {
        {"stereo, left input", stereo, 2, true, 10, -1},
        {"stereo, right input", stereo, 2, false, -1, 30},
        {"true stereo, left input", trueStereo, 3, true, 10, 20},
        {"true stereo, right input", trueStereo, 3, false, 30, 40},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConvolutionRig rig(convolutionText(c.impulse));
        ASSERT_TRUE(rig.waitForImpulse());
        const Signal hit = click(64, 0, 0.5f), none;
        rig.run(c.feedLeft ? hit : none, c.feedLeft ? none : hit, 1024);
        EXPECT_EQ(rig.mode(), c.mode);
        for (int side = 0; side < 2; ++side)
        {
            const Signal& out = side == 0 ? rig.outL : rig.outR;
            const long long at = side == 0 ? c.left : c.right;
            if (at < 0)
                EXPECT_LT(peak(out), 1e-5f) << "side " << side;
            else
                EXPECT_EQ(loudest(out, 0, 1024), at) << "side " << side;
        }
    }
}

TEST(EffectConvolutionInput, WidthZeroFoldsTheInputToMono)
{
    Folder folder;
    const std::string stereo = folder.impulse("stereo.wav", {click(64, 0), click(64, 0)});
    for (double width : {0.0, 1.0})
    {
        SCOPED_TRACE(width);
        ConvolutionRig rig(convolutionText(stereo, ", 'Input Width':" + std::to_string(width)));
        ASSERT_TRUE(rig.waitForImpulse());
        rig.run(click(64, 0, 0.5f), Signal(), 256);
        // Unit energy per channel; the louder one sets the normalisation.
        const float expectedLeft = width == 0.0 ? 0.25f * kWetOnly : 0.5f * kWetOnly;
        const float expectedRight = width == 0.0 ? 0.25f * kWetOnly : 0.0f;
        EXPECT_NEAR(rig.outL[0], expectedLeft, 1e-4);
        EXPECT_NEAR(rig.outR[0], expectedRight, 1e-4);
    }
}

TEST(EffectConvolutionImpulse, DecayShapesTheImpulseBySecond)
{
    Folder folder;
    // Two equal clicks one second apart: the second comes out 8 v^3 times the first.
    Signal both = click(44200, 0);
    both[44100] = 1.0f;
    const std::string impulse = folder.impulse("two.wav", {both});
    for (double decay : {0.5, 0.4, 0.3})
    {
        SCOPED_TRACE(decay);
        ConvolutionRig rig(convolutionText(impulse, ", 'Decay':" + std::to_string(decay)));
        ASSERT_TRUE(rig.waitForImpulse());
        rig.run(click(64, 0, 0.5f), Signal(), 44100 + 256);
        EXPECT_NEAR(rig.outL[44100] / rig.outL[0], 8.0 * decay * decay * decay, 1e-3);
    }
}

TEST(EffectConvolutionImpulse, AnImpulseAtAnotherRateIsResampled)
{
    Folder folder;
    // A click 0.1 s in, at 48 kHz: at the engine's 44.1 kHz it lands at 4410.
    const std::string impulse = folder.impulse("at48k.wav", {click(4900, 4800)}, 48000);
    ConvolutionRig rig(convolutionText(impulse));
    ASSERT_TRUE(rig.waitForImpulse());
    rig.run(click(64, 0, 0.5f), Signal(), 6000);
    EXPECT_NEAR(double(loudest(rig.outL, 0, 6000)), 4410.0, 1.0);
}

TEST(EffectConvolutionQuality, QualityLimitsTheBandwidth)
{
    Folder folder;
    const std::string impulse = folder.impulse("click.wav", {click(8000, 0)});
    const Signal high = sine(22050, 10000.0, kRate, 0.5f);
    const Signal low = sine(22050, 500.0, kRate, 0.5f);
    struct Case
    {
        double quality;
        const Signal* input;
        bool passes;
    };
    const Case cases[] = {{1.0, &high, true}, {0.0, &high, false}, {0.0, &low, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.quality << (c.input == &high ? " high" : " low"));
        ConvolutionRig rig(convolutionText(impulse, ", 'Quality':" + std::to_string(c.quality)));
        ASSERT_TRUE(rig.waitForImpulse());
        rig.run(*c.input, *c.input, 22050);
        const double ratio = std::sqrt(energy(rig.outL, 11025, 22050) / energy(*c.input, 11025, 22050)) / kWetOnly;
        if (c.passes)
            EXPECT_NEAR(ratio, 1.0, 0.05);
        else
            EXPECT_LT(ratio, 0.05);
    }
}

TEST(EffectConvolutionImpulse, AMissingUnreadableOrEmptyImpulseLeavesTheWetSilentWithAMessage)
{
    Folder folder;
    SampleFileBytes::writeFile((folder.path / "garbage.wav").string(), SampleFileBytes::Bytes(100, 7));
    const std::string empty = folder.impulse("empty.wav", {Signal()});
    const std::string silent = folder.impulse("silent.wav", {Signal(500, 0.0f)});
    struct Case
    {
        std::string impulse;
        const char* message; // nullptr: no message is due
        int mode;
    };
    const Case cases[] = {
        {"<" + (folder.path / "nothing-here.wav").string(), "Impulse not found: ", 0},
        {"<" + (folder.path / "garbage.wav").string(), "Impulse not found: ", 0},
        // The file reader refuses a file without frames, so the sample is not found either.
        {empty, "Impulse not found: ", 0},
        // A silent impulse is a mono impulse of no energy: nothing to normalise, nothing heard.
        {silent, nullptr, 1},
        {"", nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.impulse);
        CapturedText text;
        ConvolutionRig rig("{'Module':'EffectConvolution', 'Impulse':'" + c.impulse + "', 'Mix':0.5}");
        ASSERT_TRUE(rig.waitForImpulse());
        const Signal in = noise(4096, 0.5f);
        rig.run(in, in, 4096);
        if (c.message != nullptr)
            EXPECT_TRUE(text.contains(c.message)) << text.text();
        // Mix 0.5 gives dry and wet factors of 1: the output is the input, nothing else.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(rig.outL[i], in[i]) << i;
        EXPECT_EQ(rig.mode(), c.mode);
    }
}

TEST(EffectConvolutionImpulse, SelectImpulsePicksACandidateWhileAudioRuns)
{
    Folder folder;
    const std::string first = folder.impulse("first.wav", {click(64, 5)});
    const std::string second = folder.impulse("second.wav", {click(64, 25)});
    ConvolutionRig rig(convolutionText(first + "|" + second, ", 'Select Impulse':2"));
    ASSERT_TRUE(rig.waitForImpulse());
    rig.run(click(64, 0, 0.5f), Signal(), 512);
    EXPECT_EQ(loudest(rig.outL, 0, 512), 25);

    rig.effect()->setInt(EffectConvolution::kSelectImpulse, 1);
    EXPECT_EQ(rig.mode(), 4) << "Calculating...";
    ASSERT_TRUE(rig.waitForImpulse());
    rig.run(Signal(), Signal(), 44100); // the previous click's tail ends
    const long long start = rig.position;
    rig.run(click(int(start) + 64, int(start), 0.5f), Signal(), 512);
    EXPECT_EQ(loudest(rig.outL, start, start + 512) - start, 5);
    EXPECT_EQ(rig.mode(), 1);
}

TEST(EffectConvolutionBlocks, TheEngineRendersFixedBlocksAndOddCallsComeOneBlockLate)
{
    Folder folder;
    const std::string impulse = folder.impulse("click.wav", {click(200, 100)});
    const Signal input = noise(2000, 0.5f, 3);
    ConvolutionRig aligned(convolutionText(impulse));
    EXPECT_EQ(aligned.engine.getMinBlockSize(), 64) << "a convolution asks for fixed blocks";
    ASSERT_TRUE(aligned.waitForImpulse());
    aligned.run(input, input, 4096);
    ConvolutionRig odd(convolutionText(impulse));
    ASSERT_TRUE(odd.waitForImpulse());
    odd.run(input, input, 4096 + 64, 48);
    Signal shifted(odd.outL.begin() + 64, odd.outL.end());
    EXPECT_LT(largestDifference(shifted, aligned.outL), 2e-4);
}

TEST(EffectConvolutionTail, TheBusSleepsOnceTheImpulseHasRungOut)
{
    Folder folder;
    Signal ring = noise(22050, 0.5f, 9);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] *= float(std::exp(-double(i) / 3000.0));
    ConvolutionRig rig(convolutionText(folder.impulse("ring.wav", {ring})));
    ASSERT_TRUE(rig.waitForImpulse());
    rig.run(noise(4410, 0.5f), Signal(), 4410);
    EffectBus* bus = rig.engine.getInstrument()->getFXBus(0);
    long long slept = -1;
    for (long long done = 0; done < 10 * 44100; done += 64)
    {
        if (bus->isSleeping())
        {
            slept = done;
            break;
        }
        rig.run(Signal(), Signal(), 64);
    }
    ASSERT_GE(slept, 0);
    // The output stayed inaudible for impulse length + 0.42 s before it slept.
    EXPECT_GE(slept, 22050 + long(0.42 * 44100) - 64);
    EXPECT_LT(slept, 3 * 44100);
}

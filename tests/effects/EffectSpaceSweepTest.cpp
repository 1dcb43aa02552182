// The reverbs and delays as a family, each alone in an effect bus (SpaceRig; the convolution through
// the engine facade with an impulse file, as a user would load one): row writes and modulators glide,
// and a sweep of every row at its ends and at random values, over sample rates from 22.05 to 192 kHz,
// tempo 0 and 999, with full-scale noise, DC, silence and clicks, gives finite, bounded output and tails
// that end (the bus goes back to sleep), except where the rows themselves ask for a tail too long to wait
// for (feedback close to 1 over long delays).

#include "SpaceRig.h"
#include "audio/SampleFileBytes.h"

#include "QEPub.h"
#include "audio/DspHelpers.h"
#include "effects/EffectConvolution.h"
#include "effects/EffectDelay.h"
#include "effects/EffectMultiTapDelay.h"
#include "effects/EffectNonLinearReverb.h"
#include "effects/EffectReverb.h"
#include "platform/SingleInstrumentContent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace SpaceRig;
namespace fs = std::filesystem;

namespace
{
struct Member
{
    const char* type;
    int dryRow;
};
const Member kMembers[] = {
    {"EffectReverb", EffectReverb::kDry},
    {"EffectDelay", EffectDelay::kDry},
    {"EffectNonLinearReverb", EffectNonLinearReverb::kDry},
    {"EffectMultiTapDelay", EffectMultiTapDelay::kDry},
    {"EffectConvolution", EffectConvolution::kDry},
};

// The "Dest" option of a row: its place among the effect's normalized rows.
int destOption(const Effect* effect, int row)
{
    int option = 0;
    const Param* table = effect->getParameterList();
    for (int r = 0; r < row; ++r)
        if (table[r].type == Param::Normalized && table[r].count == 1)
            ++option;
    return option;
}

enum class Setting
{
    Minimum,
    Maximum,
    Random
};

void setRows(Effect* effect, Setting setting, dsp::Random& random)
{
    const Param* table = effect->getParameterList();
    for (int row = 3; table[row].name != nullptr; ++row)
    {
        const Param& p = table[row];
        if (p.count != 1)
            continue;
        const double u = setting == Setting::Minimum ? 0.0 : setting == Setting::Maximum ? 1.0 : random.unipolar();
        if (p.type == Param::Normalized)
            effect->setReal(row, u);
        else if (p.type == Param::Integer)
            effect->setInt(row, int(std::lround(p.min + u * (p.max - p.min))));
    }
}

// Full-scale noise, DC at full scale, silence and three clicks: the input of every sweep run.
void feedSignals(Runner& run)
{
    const int rate = int(run.sampleRate());
    const Signal noisy = noise(rate / 4, 1.0f, 11);
    const Signal noisyRight = noise(rate / 4, -1.0f, 12);
    run.run(noisy, noisyRight, rate / 4);
    const Signal dc = constant(rate / 10, 1.0f);
    run.run(dc, dc, rate / 10);
    run.run(Signal(), Signal(), rate / 10);
    Signal clicks(size_t(rate / 5), 0.0f);
    for (int k = 0; k < 3; ++k)
        clicks[size_t(k * rate / 20)] = 1.0f;
    run.run(clicks, Signal(), rate / 5);
}

// Seconds a tail may take to fall from `level` to inaudibility for the rows as they are, or -1 when
// that is too long to wait for here. The bounds are generous: each loop pass keeps at most its
// feedback gain, and the effect's own tail rule adds its hold time.
double tailBudget(const Effect* effect, double rate)
{
    const std::string type = effect->getTypeName();
    const double ratio = std::log(1e9); // from a loud tail down to the audibility threshold
    auto perPass = [&](double gain, double seconds) { return gain <= 0.0 ? seconds : ratio / -std::log(gain) * seconds; };
    double budget = -1;
    if (type == "EffectReverb")
    {
        const double v = effect->getReal(EffectReverb::kTime);
        const double f = EffectReverb::timeLaw(v).feedback;
        // The longest line reads 0.2742 of 0.168 s; the diffusers and the input filters ring briefly.
        budget = perPass(f, 0.0461) + 2.0 + EffectReverb::kTailSeconds;
    }
    else if (type == "EffectDelay")
    {
        const double f = std::min(std::pow(effect->getReal(EffectDelay::kFeedback), 2.0), 0.99);
        const double w = EffectDelay::kMemorySeconds;
        budget = perPass(f, w) + EffectDelay::kMemorySeconds + 1.0;
    }
    else if (type == "EffectMultiTapDelay")
    {
        const double f = std::min(std::pow(effect->getReal(EffectMultiTapDelay::kFeedback), 2.0), 0.99);
        const double g = 0.8 * std::max(effect->getReal(EffectMultiTapDelay::kBlur1), effect->getReal(EffectMultiTapDelay::kBlur2));
        const double chain = 8.0 * perPass(g, 0.054);
        budget = perPass(f, EffectMultiTapDelay::kMemorySeconds + chain) + chain + EffectMultiTapDelay::kMemorySeconds + 1.0;
    }
    else if (type == "EffectNonLinearReverb")
    {
        budget = 3.0;
    }
    else if (type == "EffectConvolution")
    {
        budget = 3.0;
    }
    (void)rate;
    return budget > 40.0 ? -1.0 : budget;
}

void checkFiniteAndBounded(const Signal& out, const std::string& what)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out[i])) << what << " sample " << i;
        // Full-scale DC into a loop that keeps 0.99 per pass grows to about 100 times the input.
        ASSERT_LT(std::fabs(out[i]), 1000.0f) << what << " sample " << i;
    }
}

// Runs the signals and then silence: finite, bounded, and asleep within the tail budget.
void sweepRun(Runner& run, const std::string& what)
{
    feedSignals(run);
    const double rate = run.sampleRate();
    const double budget = tailBudget(run.effect(), rate);
    if (budget >= 0)
    {
        const long long slept = run.runUntilAsleep(static_cast<long long>(budget * rate));
        EXPECT_GE(slept, 0) << what << ": the tail did not end within " << budget << " s";
    }
    else
    {
        // A tail too long to wait for: two seconds of it.
        run.runUntilAsleep(static_cast<long long>(2 * rate));
    }
    checkFiniteAndBounded(run.outL, what + " left");
    checkFiniteAndBounded(run.outR, what + " right");
}
} // namespace

TEST(EffectSpaceGlides, RowWritesAndModulatorsMoveTheGainsWithoutSteps)
{
    // "Mix" 0 leaves the dry signal alone at 1.414 x Dry^2, so a DC input shows the dry gain sample by
    // sample. A row write from 1 to 0.5 glides by 60 / fs of the distance per sample, worked out per
    // block: exact at each block's end, a straight line in between.
    const double rate = 48000.0;
    const double glide = 60.0 / rate;
    for (const Member& m : kMembers)
    {
        SCOPED_TRACE(m.type);
        Runner run(std::string("{'Module':'") + m.type + "', 'Mix':0, 'Dry':1}");
        ASSERT_TRUE(run.loaded());
        run.start();
        const Signal dc = constant(96000, 0.5f);
        run.run(dc, 4800);
        const size_t change = run.outL.size();
        EXPECT_FLOAT_EQ(run.outL[change - 1], 0.5f * 1.414f);
        run.effect()->setReal(m.dryRow, 0.5);
        run.run(dc, 9600);
        double gain = 1.414;
        const double target = 1.414 * 0.25;
        for (size_t block = change; block < change + 9600; block += kBlock)
        {
            double end = target + (gain - target) * std::pow(1.0 - glide, kBlock);
            if (std::fabs(end - target) <= 0.000001)
                end = target;
            for (int k = 0; k < kBlock; ++k)
                ASSERT_NEAR(run.outL[block + size_t(k)], 0.5 * (gain + (end - gain) * (k + 1) / kBlock), 1e-5)
                    << "sample " << block + size_t(k) - change;
            gain = end;
        }

        // A modulator that steps "Dry" between 0.35 and 0.85 five times a second, without ramps: the
        // effect still glides, one step never moves the gain by more than 60 / fs of the distance.
        Runner modulated(std::string("{'Module':'") + m.type + "', 'Mix':0, 'Dry':0.6}");
        Effect* effect = modulated.effect();
        const std::string mod = "{'Module':'EffectMod', 'LFO':1, 'Steps':[1, -1], 'Length':2, 'Ramp':0, 'Depth':0.5, "
                                "'Rate':" + std::to_string(std::log(5.0 / 0.01) / 9.210340372) +
                                ", 'Dest':" + std::to_string(destOption(effect, m.dryRow)) + "}";
        ASSERT_NE(EffectTestRig::appendModulator(effect, mod), nullptr);
        modulated.start();
        modulated.run(dc, 48000);
        const double high = 1.414 * 0.85 * 0.85 * 0.5, low = 1.414 * 0.35 * 0.35 * 0.5;
        double widest = 0;
        for (size_t i = 1; i < modulated.outL.size(); ++i)
            widest = std::max(widest, double(std::fabs(modulated.outL[i] - modulated.outL[i - 1])));
        EXPECT_GT(peak(modulated.outL), float(high) * 0.99f) << "the modulator reaches the high level";
        EXPECT_LE(widest, (high - low) * glide * 1.05) << "no step larger than one glide step";
    }
}

TEST(EffectSpaceSweep, EveryRowAtItsEndsAndAtRandomStaysFiniteBoundedAndEnds)
{
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const Setting settings[] = {Setting::Minimum, Setting::Maximum, Setting::Random, Setting::Random};
    dsp::Random random(2024);
    int index = 0;
    for (const Member& m : kMembers)
    {
        if (std::string(m.type) == "EffectConvolution")
            continue; // swept with an impulse below
        for (float rate : rates)
        {
            for (Setting setting : settings)
            {
                const std::string what = std::string(m.type) + " at " + std::to_string(int(rate)) + " Hz, setting " +
                                         std::to_string(int(setting)) + ", run " + std::to_string(index);
                SCOPED_TRACE(what);
                Runner run(std::string("{'Module':'") + m.type + "'}", rate);
                ASSERT_TRUE(run.loaded());
                setRows(run.effect(), setting, random);
                // Half the runs without a host tempo (0), the others at 999 bpm.
                if (index++ % 2 == 0)
                    run.context().tempo = 0;
                else
                    run.context().setTempo(999);
                run.start();
                sweepRun(run, what);
            }
        }
    }
}

TEST(EffectSpaceSweep, TheConvolutionAtEveryRowsEndsWithMonoStereoAndTrueStereoImpulses)
{
    const fs::path folder = fs::temp_directory_path() / ("qe-convolution-sweep-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Decaying noise impulses of a third of a second with one, two and four channels.
    std::string names;
    for (int channels : {1, 2, 4})
    {
        using namespace SampleFileBytes;
        Writer data = little();
        const Signal ring = noise(14700 * channels, 0.8f, uint32_t(channels));
        for (int i = 0; i < 14700; ++i)
            for (int c = 0; c < channels; ++c)
                data.f32(ring[size_t(i * channels + c)] * float(std::exp(-i / 3000.0)));
        const fs::path file = folder / ("ir" + std::to_string(channels) + ".wav");
        writeFile(file.string(), wav({fmt(3, unsigned(channels), 44100, 32), riffChunk("data", data.bytes)}));
        names += (names.empty() ? "<" : "|<") + file.string();
    }

    const float rates[] = {22050.0f, 48000.0f, 192000.0f};
    const Setting settings[] = {Setting::Minimum, Setting::Maximum, Setting::Random, Setting::Random, Setting::Random};
    dsp::Random random(7);
    for (float rate : rates)
    {
        for (Setting setting : settings)
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, setting " << int(setting));
            QuarnEngine::QEPub engine;
            engine.setBlobAccessAdapterDelegate(new QuarnEngine::NoBlobAccess);
            engine.setContentAdapterDelegate(new QuarnEngine::SingleInstrumentContent(
                "sweep", instrumentWith("{'Module':'EffectConvolution', 'Impulse':'" + names + "'}")));
            ASSERT_TRUE(engine.loadContent() && engine.loadInstrument("sweep"));
            auto* effect = dynamic_cast<EffectConvolution*>(engine.getInstrument()->getFXBus(0)->getEffect(0));
            ASSERT_NE(effect, nullptr);
            setRows(effect, setting, random);
            // Each of the three impulses in turn (and a number past the last, which keeps to the last).
            effect->setInt(EffectConvolution::kSelectImpulse, setting == Setting::Minimum ? 1 : setting == Setting::Maximum ? 999 : 1 + int(random.next() % 3));
            float left[64], right[64];
            float* channels[2] = {left, right};
            const int counts[] = {2, 0};
            engine.setSampleRate(rate);
            engine.setAudioOutputBuffers(channels, counts);
            engine.startAudio();
            for (int i = 0; i < 4000 && !effect->impulseReady(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(effect->impulseReady());

            const int total = int(rate) * 3;
            const int loud = int(rate) / 2;
            EffectBus* bus = engine.getInstrument()->getFXBus(0);
            Signal out;
            bool slept = false;
            const Signal noiseL = noise(loud, 1.0f, 5), noiseR = noise(loud, -1.0f, 6);
            for (int at = 0; at < total; at += 64)
            {
                float in[2][64];
                bool any = false;
                for (int i = 0; i < 64; ++i)
                {
                    const int t = at + i;
                    // Noise, then DC, then clicks, then silence.
                    float l = 0, r = 0;
                    if (t < loud / 2)
                        l = noiseL[size_t(t)], r = noiseR[size_t(t)];
                    else if (t < loud)
                        l = r = 1.0f;
                    else if (t < loud + int(rate) / 5)
                        l = (t - loud) % (int(rate) / 20) == 0 ? 1.0f : 0.0f;
                    in[0][i] = l;
                    in[1][i] = r;
                    any = any || l != 0 || r != 0;
                }
                if (any)
                {
                    const float* pointers[2] = {in[0], in[1]};
                    engine.audioInput(pointers, 2, 64, 0);
                }
                std::fill(std::begin(left), std::end(left), 0.0f);
                std::fill(std::begin(right), std::end(right), 0.0f);
                engine.renderVoices(0, 64);
                engine.renderEffects(64);
                for (int i = 0; i < 64; ++i)
                {
                    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << at + i;
                    ASSERT_LT(std::max(std::fabs(left[i]), std::fabs(right[i])), 1000.0f) << at + i;
                }
                if (at > loud + int(rate) / 5 && bus->isSleeping())
                {
                    slept = true;
                    break;
                }
            }
            EXPECT_TRUE(slept) << "the tail ends: impulse, pre-delay and 0.42 s";
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The gain, routing, level and colour stages of the voice filter chain, and the conventions every
// filter shares (bypass, the parameter block, channel counts). Each filter runs on a lone stand-in
// voice (FilterRig.h) at 48 kHz in 64-sample blocks; the send and the downmix to a bus run inside an
// instrument read from a description text with one group and one effect bus.

#include "FilterRig.h"

#include "audio/Bus.h"
#include "effects/EffectBus.h"
#include "filters/FilterComb.h"
#include "filters/FilterDownmix.h"
#include "filters/FilterEnvFollower.h"
#include "filters/FilterFreqShifter.h"
#include "filters/FilterGain.h"
#include "filters/FilterLP12.h"
#include "filters/FilterLimiter.h"
#include "filters/FilterLoFi.h"
#include "filters/FilterMatrix.h"
#include "filters/FilterSend.h"
#include "filters/FilterShaper.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <string>

using namespace FilterTest;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

Signal channels(std::initializer_list<float> levels, int frames)
{
    Signal s;
    for (float level : levels)
        s.push_back(constant(frames, level));
    return s;
}
} // namespace

// ---- Shared conventions ----------------------------------------------------------------------------

// A bypassed filter leaves the audio and its state untouched and only discards the block's
// modulation; a filter that runs puts every slot back to rest after use (0, or 1 where the routings
// multiply).
TEST(FilterChain, BypassAndParameterBlock)
{
    Rig rig("LP12", kRate);
    rig.set(FilterLP12::kCutoff, cutoffRow(500));
    rig.start();
    std::vector<float> in = noise(kBlock, 3);
    rig.runMono(in);
    FilterState before = rig.state;

    rig.set(Filter::kBypass, 1);
    rig.state.params[0] = 0.3f;
    EXPECT_EQ(rig.runMono(in), in);
    EXPECT_EQ(0, std::memcmp(before.storage, rig.state.storage, sizeof(before.storage)));
    EXPECT_EQ(rig.state.params[0], 0.0f);

    Rig gain("Gain", kRate);
    gain.start();
    EXPECT_EQ(gain.filter->getNumParamSlots(), 1);
    EXPECT_TRUE(gain.filter->isMultiplyingSlot(0));
    EXPECT_EQ(gain.state.params[0], 1.0f);
    gain.state.params[0] = 0.5f;
    gain.runMono(in);
    EXPECT_EQ(gain.state.params[0], 1.0f);
}

// The slots follow the rows that take modulation, in row order.
TEST(FilterChain, ParamSlotsFollowTheModulatableRows)
{
    struct Case
    {
        const char* member;
        int row;
        int slot;
    };
    const Case cases[] = {
        {"LP12", 3, 0},        {"LP12", 4, 1},          {"LP12", 1, -1},        {"EnvFollower", 7, 2},
        {"EnvFollower", 6, -1}, {"Comb", 5, 1},         {"Comb", 6, 2},         {"Comb", 7, -1},
        {"Comb", 8, 3},         {"FreqShifter", 8, 3},  {"Downmix", 5, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " row " + std::to_string(c.row));
        Rig rig(c.member, kRate);
        EXPECT_EQ(rig.filter->paramSlotOfRow(c.row), c.slot);
    }
}

// Modulation adds to the normalized setting: a cutoff slot of +1/7.1309 moves the cutoff up by e.
TEST(FilterChain, ModulationAddsToTheSetting)
{
    auto gainAt = [](double cutoff, float modulation) {
        Rig rig("LP12", kRate);
        rig.set(FilterLP12::kCutoff, cutoffRow(cutoff));
        rig.start();
        std::vector<float> out =
            rig.run(Signal{sine(1000, kRate, 16384)}, [&](float* params, int) { params[0] = modulation; })[0];
        return steadyAmplitude(out, 1000, kRate);
    };
    EXPECT_NEAR(gainAt(1000, 0.0f), 0.5, 0.01);
    EXPECT_NEAR(gainAt(1000.0 / std::exp(1.0), static_cast<float>(1.0 / 7.1309)), 0.5, 0.01);
}

// ---- Gain, matrix, downmix ---------------------------------------------------------------------------

TEST(FilterGainStage, GainAndPhaseInversionAreExact)
{
    std::vector<float> in = noise(4 * kBlock, 5);
    struct Case
    {
        double level;
        int invert;
        float gain;
    };
    const Case cases[] = {{0.629960525, 0, 1.0f}, {0.629960525, 1, -1.0f}, {0.5, 0, 0.5f}, {0.5, 1, -0.5f}, {0.0, 0, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.level) + " invert " + std::to_string(c.invert));
        Rig rig("Gain", kRate);
        rig.set(FilterGain::kLevel, c.level);
        rig.set(FilterGain::kInvertPhase, c.invert);
        rig.start();
        std::vector<float> out = rig.runMono(in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i] * c.gain) << i;
    }
}

// The level slot multiplies; 0 or less mutes; changes ramp across the block from the previous gain.
TEST(FilterGainStage, LevelSlotMultipliesAndRamps)
{
    Rig rig("Gain", kRate);
    rig.set(FilterGain::kLevel, 0.5);
    rig.start();
    std::vector<float> out = rig.run(Signal{constant(3 * kBlock, 1.0f)}, [](float* params, int pos) {
        params[0] = pos == 0 ? 1.0f : (pos == kBlock ? 2.0f : -1.0f);
    })[0];
    EXPECT_EQ(out[kBlock - 1], 0.5f);
    EXPECT_NEAR(out[kBlock], 0.5f + 0.5f / kBlock, 1e-6);
    EXPECT_NEAR(out[2 * kBlock - 1], 1.0f, 1e-6);
    EXPECT_NEAR(out[3 * kBlock - 1], 0.0f, 1e-6);
    EXPECT_LT(out[2 * kBlock], out[2 * kBlock - 1]);
}

TEST(FilterMatrixStage, ChannelMaps)
{
    using FM = FilterMatrix;
    struct Case
    {
        int mode;
        double left, right;
        int outChannels;
        float outL, outR; // for inputs L = 1, R = 0.25
    };
    const float k = 0.8318f * 0.25f;
    const Case cases[] = {
        {0, 0.0, 1.0, 2, 1.0f, 0.25f},                               // identity
        {0, 1.0, 0.0, 2, 0.25f, 1.0f},                               // swapped
        {0, 0.5, 0.5, 2, 0.625f, 0.625f},                            // mono
        {1, 0.5, 0.5, 2, (0.5f + k) * 1.25f, (0.5f + k) * 1.25f},    // both in the centre, lifted
        {2, 0.5, 0.5, 2, 0.5f * 1.25f, 0.5f * 0.75f},                // mid and side
        {3, 1.0, 1.0, 1, 1.25f, 0.0f},                               // L+R
        {4, 1.0, 1.0, 1, 0.75f, 0.0f},                               // L-R
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Rig rig("Matrix", kRate);
        rig.set(FM::kMode, c.mode);
        rig.set(FM::kLeft, c.left);
        rig.set(FM::kRight, c.right);
        rig.start();
        Signal out = rig.run(channels({1.0f, 0.25f}, 2 * kBlock));
        EXPECT_EQ(rig.lastChannelCount, c.outChannels);
        EXPECT_NEAR(out[0].back(), c.outL, 1e-6);
        if (c.outChannels == 2)
            EXPECT_NEAR(out[1].back(), c.outR, 1e-6);
    }
    // A mono voice passes unchanged.
    Rig mono("Matrix", kRate);
    mono.set(FM::kLeft, 1.0);
    mono.start();
    std::vector<float> in = noise(kBlock, 9);
    EXPECT_EQ(mono.runMono(in), in);
}

TEST(FilterDownmixStage, ChannelMaps)
{
    using FD = FilterDownmix;
    // Four inputs at 1, 2, 4, 8: left takes channel 1 and half of 3, right channel 2 minus channel 4.
    Rig rig("Downmix", kRate);
    rig.set(FD::kSmoothing, 0.0);
    rig.set(FD::kCh1L, 100);
    rig.set(FD::kCh2R, 100);
    rig.set(FD::kCh3L, 50);
    rig.set(FD::kCh4R, -100);
    rig.start();
    Signal out = rig.run(channels({1.0f, 2.0f, 4.0f, 8.0f}, kBlock));
    EXPECT_EQ(rig.lastChannelCount, 2);
    EXPECT_FLOAT_EQ(out[0][0], 3.0f);
    EXPECT_FLOAT_EQ(out[1][0], -6.0f);

    // After a mono sample the voice has two channels; the defaults put it on the left only.
    Rig mono("Downmix", kRate);
    mono.start();
    Signal m = mono.run(channels({0.5f}, kBlock));
    EXPECT_EQ(mono.lastChannelCount, 2);
    EXPECT_FLOAT_EQ(m[0][10], 0.5f);
    EXPECT_FLOAT_EQ(m[1][10], 0.0f);
}

// "Smooth Start" starts every weight at 0: the output rises over about "Smoothing".
TEST(FilterDownmixStage, SmoothStartRisesOverTheSmoothingTime)
{
    using FD = FilterDownmix;
    Rig rig("Downmix", kRate);
    rig.set(FD::kSmoothing, 10.0);
    rig.set(FD::kSmoothStart, 1);
    rig.start();
    Signal out = rig.run(channels({1.0f, 1.0f}, static_cast<int>(kRate / 10)));
    EXPECT_LT(out[0][0], 0.01f);
    const int tau = static_cast<int>(0.010 * kRate);
    EXPECT_NEAR(out[0][static_cast<size_t>(tau)], 1.0 - std::exp(-1.0), 0.02);
    EXPECT_NEAR(out[0].back(), 1.0f, 1e-3);
}

// ---- Routing into the instrument's busses --------------------------------------------------------------

namespace
{
// An instrument with one effect bus and one group whose chain holds `filterText`; rendered into one
// stereo host output.
struct InstrumentRig
{
    explicit InstrumentRig(const std::string& filterText)
    {
        context.setSampleRate(kRate);
        float* outs[2] = {left, right};
        context.outputs.push_back(std::make_unique<Bus>(outs, 2));
        const std::string text = "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ], 'Groups':[ "
                                 "{'Module':'Group', 'Filters':[ " + filterText + " ] } ] }";
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
        if (instrument == nullptr)
            return;
        instrument->initAudio(&context);
        group = dynamic_cast<Group*>(instrument->getChild(Instrument::kGroups, 0));
        filter = group != nullptr ? dynamic_cast<Filter*>(group->getChild(Group::kFilters, 0)) : nullptr;
    }
    Bus* busInput() { return instrument->getFXBus(0)->getInput(); }

    Context context;
    float left[kBlock] = {};
    float right[kBlock] = {};
    std::unique_ptr<Instrument> instrument;
    Group* group = nullptr;
    Filter* filter = nullptr;
};
} // namespace

// A send adds the voice's audio to its bus (here effect bus 1) with gain 4 v^3 and passes it on
// unchanged; "Volume+Pan" also applies the voice's level and pan (unity for a centred voice at 0.7071,
// within the 1.414 that stands for the square root of 2).
TEST(FilterSendStage, SendReachesItsBus)
{
    struct Case
    {
        int scaling;
        float amplitude, pan;
        float left, right; // bus levels for a voice at 1 (left) and 0.5 (right)
    };
    const float p = 0.75f, h = (p - p * p) * 1.1715711f;
    const Case cases[] = {
        {0, 0.3f, 0.5f, 0.5f, 0.25f},
        {1, 0.70710678f, 0.5f, 0.5f, 0.25f},
        {2, 0.70710678f, 0.5f, 0.5f, 0.25f},
        {2, 0.70710678f, 0.75f, 0.5f * (1.4142135f - 1.4142135f * p + h), 0.25f * (1.4142135f * p + h)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scaling);
        InstrumentRig ir("{'Module':'FilterSend', 'Output':-1, 'Send Level':0.5, 'Scaling':" + std::to_string(c.scaling) + "}");
        ASSERT_NE(ir.filter, nullptr);
        Rig rig(ir.filter, kRate, &ir.context);
        rig.voice.params.amplitude = c.amplitude;
        rig.voice.params.pan = c.pan;
        rig.start();
        Signal in = channels({1.0f, 0.5f}, kBlock);
        Signal out = rig.run(in);
        EXPECT_EQ(out, in);
        Bus* bus = ir.busInput();
        ASSERT_EQ(bus->activeMask & 3u, 3u);
        EXPECT_NEAR(bus->channels[0][kBlock - 1], c.left, 2e-4);
        EXPECT_NEAR(bus->channels[1][kBlock - 1], c.right, 2e-4);
    }
}

// With "To Bus" the downmix sends its two sums to the effect bus and leaves the voice's channels alone.
TEST(FilterDownmixStage, ToBusSendsTheMixAndKeepsTheVoice)
{
    InstrumentRig ir("{'Module':'FilterDownmix', 'Smoothing':0, 'Ch1 L':50, 'Ch2 R':-100, 'To Bus':1}");
    ASSERT_NE(ir.filter, nullptr);
    Rig rig(ir.filter, kRate, &ir.context);
    rig.start();
    Signal in = channels({1.0f, 0.5f, 0.25f}, kBlock);
    Signal out = rig.run(in);
    EXPECT_EQ(out, in);
    EXPECT_EQ(rig.lastChannelCount, 3);
    Bus* bus = ir.busInput();
    EXPECT_FLOAT_EQ(bus->channels[0][0], 0.5f);
    EXPECT_FLOAT_EQ(bus->channels[1][0], -0.5f);
}

// ---- Level tools ---------------------------------------------------------------------------------------

// The follower writes its level to the chosen event parameter: a steady level of 0.5 is reached, the
// range maps -R .. 0 dB onto 0..1, and "Mod Input" forwards the product of its "Dest" routings.
TEST(FilterEnvFollowerStage, PublishesTheLevel)
{
    using FE = FilterEnvFollower;
    struct Case
    {
        int mode;
        int range;
        float level;
        float dest; // the multiplying "Dest" slot
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {0, 0, 0.5f, 1.0f, 0.5f, 0.01f},
        {1, 0, 0.5f, 1.0f, 0.5f * 1.414f, 0.01f},
        {0, 0, 0.5f, 0.5f, 0.25f, 0.01f},
        {0, 40, 0.1f, 1.0f, 0.5f, 0.01f},     // -20 dB of a 40 dB range
        {0, 40, 0.001f, 1.0f, 0.0f, 0.0f},    // below the range
        {2, 0, 0.0f, 0.7f, 0.7f, 1e-6f},      // forwards its input
        {2, 40, 0.0f, -0.5f, 0.0f, 0.0f},     // an inverted routing: below any range, not NaN
        {2, 40, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.range) + " " + std::to_string(c.level));
        Rig rig("EnvFollower", kRate);
        rig.set(FE::kMode, c.mode);
        rig.set(FE::kRange, c.range);
        rig.set(FE::kDest, 2);
        rig.set(FE::kAttack, 0.0);
        rig.start();
        rig.run(Signal{constant(static_cast<int>(kRate / 2), c.level)}, [&](float* params, int) { params[2] *= c.dest; });
        const float v = rig.voice.lastWrite(-3);
        ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v, c.expected, c.tolerance);
        EXPECT_EQ(rig.state.params[2], 1.0f);
    }
}

// With "Output CC" the level also goes to a controller; within one render block the loudest voice wins.
TEST(FilterEnvFollowerStage, LoudestVoiceOfABlockSetsTheController)
{
    using FE = FilterEnvFollower;
    Rig quiet("EnvFollower", kRate);
    quiet.set(FE::kAttack, 0.0);
    quiet.set(FE::kOutputCC, 20);
    // A second voice of the same filter module, sharing the context.
    Rig loud(quiet.filter, kRate, &quiet.context);
    quiet.start();
    loud.start();
    for (int block = 0; block < 400; ++block)
    {
        quiet.context.sampleCounter = static_cast<uint64_t>(block) * kBlock;
        loud.run(Signal{constant(kBlock, 0.8f)});
        quiet.run(Signal{constant(kBlock, 0.2f)});
    }
    EXPECT_NEAR(loud.voice.lastWrite(20), 0.8f, 0.01f);
    // The quiet voice, rendered later in every block, never lowered it.
    EXPECT_TRUE(std::isnan(quiet.voice.lastWrite(20)) || quiet.voice.lastWrite(20) >= 0.79f);
}

TEST(FilterLimiterStage, HoldsThePeakNearOne)
{
    Rig rig("Limiter", kRate);
    rig.set(FilterLimiter::kAttack, 0.0);
    rig.start();
    std::vector<float> out = rig.runMono(sine(200, kRate, static_cast<int>(kRate), 4.0));
    EXPECT_LT(peak(out, out.size() / 2), 1.05);
    EXPECT_GT(peak(out, out.size() / 2), 0.9);
    // Below 1 the signal passes unchanged.
    Rig soft("Limiter", kRate);
    soft.start();
    std::vector<float> in = sine(200, kRate, 4096, 0.5);
    EXPECT_EQ(soft.runMono(in), in);
}

// ---- Colour stages -------------------------------------------------------------------------------------

namespace
{
void setCurve(Filter* f, double (*shape)(double))
{
    double* curve = static_cast<double*>(f->getParameterValues()[FilterShaper::kCurve].data);
    for (int i = 0; i < FilterShaper::kCurvePoints; ++i)
        curve[i] = shape(-1.0 + 2.0 * i / (FilterShaper::kCurvePoints - 1));
}
} // namespace

// The shaper's transfer, read as the fundamental and third harmonic of a 1 kHz sine against the same
// sine passed through the ideal curve: at 0 dB drive the straight line passes it, half the line halves
// it, a clipping curve clips it; 20 dB of drive clips a quiet sine at the curve's ends. (Peaks would
// mislead: the DC blocker tilts the flat tops of a clipped wave, and with oversampling the band limit
// adds its ripple at the edges.)
TEST(FilterShaperStage, Transfer)
{
    struct Case
    {
        double (*curve)(double);
        double drive; // normalized: 0.1 e^(6.908 v)
        double amplitude;
    };
    const Case cases[] = {
        {[](double x) { return x; }, 1.0 / 3.0, 0.8},
        {[](double x) { return 0.5 * x; }, 1.0 / 3.0, 0.8},
        {[](double x) { return std::clamp(x, -0.5, 0.5); }, 1.0 / 3.0, 1.0},
        {[](double x) { return x * x * x; }, 1.0 / 3.0, 1.0},
        {[](double x) { return x; }, 2.0 / 3.0, 0.5},
    };
    for (int oversample : {0, 1})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(oversample) + " drive " + std::to_string(c.drive) + " amplitude " +
                         std::to_string(c.amplitude));
            Rig rig("Shaper", kRate);
            setCurve(rig.filter, c.curve);
            rig.set(FilterShaper::kDrive, c.drive);
            rig.set(FilterShaper::kOversample, oversample);
            rig.start();
            std::vector<float> in = sine(1000, kRate, 16384, c.amplitude);
            std::vector<float> out = rig.runMono(in);
            const double drive = 0.1 * std::exp(6.908 * c.drive);
            std::vector<float> ideal(in.size());
            for (size_t i = 0; i < in.size(); ++i)
                ideal[i] = static_cast<float>(c.curve(std::clamp(in[i] * drive, -1.0, 1.0)));
            const double fundamental = steadyAmplitude(ideal, 1000, kRate);
            EXPECT_NEAR(steadyAmplitude(out, 1000, kRate), fundamental, 0.01 * fundamental);
            EXPECT_NEAR(steadyAmplitude(out, 3000, kRate), steadyAmplitude(ideal, 3000, kRate), 0.01 * fundamental);
        }
    // Oversampled, the straight curve is a two-sample delay.
    Rig rig("Shaper", kRate);
    rig.set(FilterShaper::kDrive, 1.0 / 3.0);
    rig.set(FilterShaper::kOversample, 1);
    rig.start();
    std::vector<float> in = sine(1000, kRate, 4096, 0.5);
    std::vector<float> out = rig.runMono(in);
    for (size_t i = 2048; i < 2100; ++i)
        EXPECT_NEAR(out[i], in[i - 2], 0.003) << i;
}

// The lo-fi stage: at a hold rate of the sample rate with the bit depth at 2 levels per unit it is a
// plain quantiser; at a tenth of the sample rate each value is held for ten samples; at the top depth
// with full slew the input passes unchanged.
TEST(FilterLoFiStage, QuantiserAndHold)
{
    using FL = FilterLoFi;
    const float fs = 22050.0f;
    std::vector<float> in = sine(441, fs, 2048, 0.9);
    {
        Rig rig("LoFi", fs);
        rig.set(FL::kSampleRate, 1.0);
        rig.set(FL::kKeytrack, 0);
        rig.set(FL::kBitDepth, 0.0);
        rig.start();
        std::vector<float> out = rig.runMono(in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], std::floor(in[i] * 2.0f + 0.5f) / 2.0f) << i;
    }
    {
        Rig rig("LoFi", fs);
        rig.set(FL::kSampleRate, 1.0);
        rig.set(FL::kKeytrack, 0);
        rig.start();
        EXPECT_EQ(rig.runMono(in), in);
    }
    {
        // 250 e^(4.6051702 v) = 2205 Hz: a hold of ten samples.
        Rig rig("LoFi", fs);
        rig.set(FL::kSampleRate, std::log(2205.0 / 250.0) / 4.6051702);
        rig.set(FL::kKeytrack, 0);
        rig.start();
        std::vector<float> out = rig.runMono(in);
        for (size_t i = 0; i + 10 < 1000; i += 10)
            for (size_t j = 1; j < 10; ++j)
                ASSERT_NEAR(out[i + j], in[i], 2e-4) << i + j;
    }
    {
        // Keytracking: one octave up halves the hold.
        Rig rig("LoFi", fs);
        rig.set(FL::kSampleRate, std::log(2205.0 / 250.0) / 4.6051702);
        rig.voice.params.pitch = 1.0f;
        rig.start();
        std::vector<float> out = rig.runMono(in);
        for (size_t i = 0; i + 5 < 1000; i += 5)
            for (size_t j = 1; j < 5; ++j)
                ASSERT_NEAR(out[i + j], in[i], 2e-4) << i + j;
    }
}

// The frequency shifter moves every component by the same number of hertz: a 1 kHz sine shifted up by
// 100 Hz comes out at 1.1 kHz; "Up/Down" on a mono voice makes two channels shifted both ways.
TEST(FilterFreqShifterStage, ShiftsBySetHertz)
{
    using FF = FilterFreqShifter;
    const double range = std::log(100.0 / 0.05) / 11.512925; // 100 Hz
    struct Case
    {
        int mode;
        double left, right; // frequencies of the two outputs
    };
    const Case cases[] = {{0, 1100, 0}, {1, 900, 0}, {2, 1100, 900}, {3, 900, 1100}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Rig rig("FreqShifter", kRate);
        rig.set(FF::kMode, c.mode);
        rig.set(FF::kRange, range);
        rig.set(FF::kKeytrack, 0);
        rig.start();
        Signal out = rig.run(Signal{sine(1000, kRate, 16384, 0.5)});
        const int outputs = c.right > 0 ? 2 : 1;
        ASSERT_EQ(rig.lastChannelCount, outputs);
        for (int ch = 0; ch < outputs; ++ch)
        {
            const double wanted = ch == 0 ? c.left : c.right;
            const double other = 2000.0 - wanted;
            const std::vector<float>& s = out[static_cast<size_t>(ch)];
            EXPECT_NEAR(steadyAmplitude(s, wanted, kRate), 0.5, 0.02);
            EXPECT_LT(dB(steadyAmplitude(s, other, kRate) / 0.5), -30.0);
            EXPECT_LT(dB(steadyAmplitude(s, 1000, kRate) / 0.5), -30.0);
        }
    }
}

// ---- Scratch memory and channel limits -------------------------------------------------------------------

// A comb without scratch memory leaves the audio and the channel count alone; with it, it limits the
// voice to two channels, and marks the voice as one that sounds on its own.
TEST(FilterCombStage, ScratchMemoryAndChannels)
{
    std::vector<float> in = noise(kBlock, 4);
    Rig none("Comb", kRate);
    none.voice.memory.clear();
    none.start();
    Signal three{in, in, in};
    EXPECT_EQ(none.run(three), three);
    EXPECT_EQ(none.lastChannelCount, 3);

    Rig comb("PhaseMod", kRate);
    EXPECT_EQ(comb.filter->getRequiredMemoryBufferBytes(), 51208);
    comb.start();
    EXPECT_TRUE(comb.voice.generator);
    comb.run(three);
    EXPECT_EQ(comb.lastChannelCount, 2);
}

// The line is not cleared at note-on: what the previous note left there is not heard.
TEST(FilterCombStage, StaleLineIsSilent)
{
    Rig rig("Comb", kRate);
    std::fill(reinterpret_cast<float*>(rig.voice.memory.data()),
              reinterpret_cast<float*>(rig.voice.memory.data()) + kCombLineFloats, 0.7f);
    rig.set(FilterComb::kTune, 0.0); // the longest period
    rig.start();
    std::vector<float> out = rig.runMono(constant(4 * kBlock, 0.0f));
    EXPECT_LT(peak(out), 1e-6);
}

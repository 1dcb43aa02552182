// Dynamics effects in the only bus of an instrument at 48 kHz (64-sample blocks), the bus passing the
// effect's output to the main output at gain 1. Steady levels are DC or 1 kHz tones; times are read from
// the gain the effect applies, out / in, sample by sample.
//
// Row laws used below (T = 1 / 48000): threshold v gives the level 10^(-3 (1 - v)) (0.5: -30 dB);
// attack a gives the time constant 1 / e^(7.8 - 6.7 a) s, release r 1 / e^(5.5 - 6.7 r) s.

#include "EffectSignal.h"

#include "effects/EffectBusCompressor.h"
#include "effects/EffectCompressor.h"
#include "effects/EffectLimiter.h"

#include <gtest/gtest.h>

using namespace EffectSignal;

namespace
{
constexpr double kFs = EffectTestRig::kSampleRate;
const double kThresholdMinus30 = std::pow(10.0, -1.5);

double attackSeconds(double a)
{
    return 1.0 / std::exp(7.8 - 6.7 * a);
}

double releaseSeconds(double r)
{
    return 1.0 / std::exp(5.5 - 6.7 * r);
}

// The time constant of an exponential approach to `final` seen in values v(t) sampled at frames t1 and
// t2: (t2 - t1) / ln((v1 - final) / (v2 - final)).
double timeConstant(double v1, double v2, double final, int t1, int t2)
{
    return (t2 - t1) / kFs / std::log((v1 - final) / (v2 - final));
}

// out / in at frame i of the left channel.
double gainAt(const Rendered& out, const Stereo& in, int i)
{
    return out.main().left[static_cast<size_t>(i)] / in.left[static_cast<size_t>(i)];
}

Rendered run(const std::string& fields, const Stereo& in, Rig** keep = nullptr)
{
    static std::unique_ptr<Rig> last;
    last = std::make_unique<Rig>(oneEffect(fields));
    last->start();
    if (keep != nullptr)
        *keep = last.get();
    return render(*last, in);
}
} // namespace

// ---- Compressor ----------------------------------------------------------------------------------

TEST(EffectCompressor, StaticCurveFollowsThePowerLaw)
{
    // Threshold -30 dB, "Ratio" sqrt(3/19) = 4:1, instant attack and a 3.3 s release, so that the
    // detector holds the tone's peak: above the threshold out / threshold = (in / threshold)^(1/4).
    const double ratioRow = std::sqrt(3.0 / 19.0);
    struct Case
    {
        const char* extra;
        double exponent; // of in / threshold, applied to the gain
    };
    const Case cases[] = {{"", -0.75}, {", 'Slam':1", -1.75}};
    for (const Case& c : cases)
        for (double levelDb : {-50.0, -40.0, -30.0, -20.0, -10.0, 0.0})
        {
            SCOPED_TRACE(::testing::Message() << c.extra << " " << levelDb << " dB");
            const double a = std::pow(10.0, levelDb / 20.0);
            const int frames = 24000;
            const Rendered out = run("'Module':'EffectCompressor', 'Threshold':0.5, 'Attack':0, 'Release':1, 'Ratio':" +
                                         number(ratioRow) + c.extra,
                                     both(sine(1000, a, frames, kFs)));
            const double over = std::max(a / kThresholdMinus30, 1.0);
            const double expected = dB(a * std::pow(over, c.exponent));
            EXPECT_NEAR(dB(toneAmplitude(out.main().left, 1000, kFs, frames / 2, frames)), expected, 0.1);
        }
}

TEST(EffectCompressor, SoftKneeAndMakeUp)
{
    // "Soft Knee" 1 adds k = 1 - 10^-1 = 0.9 to the detector: a tone at the threshold (E = 1) already
    // gets (1.9)^x; "Output" 1 is +20 dB (e^2.303) of make-up on top.
    const double ratioRow = std::sqrt(3.0 / 19.0);
    const int frames = 24000;
    const Rendered out =
        run("'Module':'EffectCompressor', 'Threshold':0.5, 'Attack':0, 'Release':1, 'Soft Knee':1, 'Output':1, 'Ratio':" +
                number(ratioRow),
            both(sine(1000, kThresholdMinus30, frames, kFs)));
    const double expected = dB(std::pow(1.9, -0.75) * std::exp(2.303));
    EXPECT_NEAR(dB(toneAmplitude(out.main().left, 1000, kFs, frames / 2, frames) / kThresholdMinus30), expected, 0.1);
}

TEST(EffectCompressor, AttackAndReleaseTimes)
{
    // DC steps 0.01 -> 1 -> 0.1 with the threshold at -30 dB: the detector E (in threshold units)
    // moves from 0.316 to 31.6 with the attack, then to 3.16 with the release. With "Ratio" 1 the gain
    // is E^x, x = 1/20 - 1, so E = gain^(1/x).
    const double x = 1.0 / 20.0 - 1.0;
    const int step = 4800, length = 48000;
    const Stereo in = both(then(then(constant(step, 0.01f), constant(length, 1.0f)), constant(length, 0.1f)));
    const Rendered out = run("'Module':'EffectCompressor', 'Threshold':0.5, 'Ratio':1, 'Attack':0.5, 'Release':0.5", in);
    auto detector = [&](int i) { return std::pow(gainAt(out, in, i), 1.0 / x); };
    const double thresholdInverse = std::exp(6.908 * 0.5);

    const int a1 = step + 240, a2 = step + 960; // 5 and 20 ms after the rise
    EXPECT_NEAR(timeConstant(detector(a1), detector(a2), thresholdInverse, a1, a2), attackSeconds(0.5), 1e-4);
    const int r1 = step + length + 2400, r2 = step + length + 9600; // 50 and 200 ms after the fall
    EXPECT_NEAR(timeConstant(detector(r1), detector(r2), 0.1 * thresholdInverse, r1, r2), releaseSeconds(0.5), 1e-3);
}

// ---- Bus compressor -----------------------------------------------------------------------------

TEST(EffectBusCompressor, RatioZeroNeverReducesAndFullParallelMixPassesTheInput)
{
    const Stereo in = {noise(9600, 0.9, 51), noise(9600, 0.9, 52)};
    for (const char* fields : {"'Ratio':0, 'Threshold':0, 'Output':0", "'Ratio':1, 'Slam':1, 'Threshold':0, 'Parallel Mix':1"})
    {
        SCOPED_TRACE(fields);
        const Rendered out = run(std::string("'Module':'EffectBusCompressor', ") + fields, in);
        for (int i = 0; i < in.frames(); ++i)
        {
            ASSERT_NEAR(out.main().left[static_cast<size_t>(i)], in.left[static_cast<size_t>(i)], 1e-6) << i;
            ASSERT_NEAR(out.main().right[static_cast<size_t>(i)], in.right[static_cast<size_t>(i)], 1e-6) << i;
        }
    }
}

TEST(EffectBusCompressor, InfiniteRatioSettlesAtTheThresholdAndSlamGoesBelow)
{
    // "Ratio" 1 removes the overshoot in log terms: the output settles at the threshold whatever the
    // input level (a DC level, so that the detector's phase-shifted copies equal the level). With
    // "Slam" the slope is -2: the louder the input, the quieter the output, threshold^2 / level.
    for (double level : {0.1, 0.3, 1.0})
    {
        SCOPED_TRACE(level);
        const int frames = 24000;
        const Stereo in = both(constant(frames, static_cast<float>(level)));
        const Rendered plain = run("'Module':'EffectBusCompressor', 'Ratio':1, 'Output':0", in);
        const Rendered slam = run("'Module':'EffectBusCompressor', 'Ratio':1, 'Slam':1, 'Output':0", in);
        const double detected = level + 0.0001; // the detector's floor on the left channel
        EXPECT_NEAR(plain.main().left.back(), kThresholdMinus30 * level / detected, 1e-4);
        EXPECT_NEAR(slam.main().left.back(), kThresholdMinus30 * kThresholdMinus30 / detected * level / detected, 1e-5);
    }
}

TEST(EffectBusCompressor, HalfRatioHalvesTheOvershootOfATone)
{
    // "Ratio" 0.5 is 2:1: out / threshold = sqrt(in / threshold). A tone's peak is what the detector
    // holds with the 3.3 s release of "Release" 1 and "Detector Mode" "Smooth".
    for (double levelDb : {-20.0, -10.0, 0.0})
    {
        SCOPED_TRACE(levelDb);
        const double a = std::pow(10.0, levelDb / 20.0);
        const int frames = 48000;
        const Rendered out = run("'Module':'EffectBusCompressor', 'Ratio':0.5, 'Output':0, 'Release':1, 'Detector Mode':'Smooth'",
                                 {sine(1000, a, frames, kFs), std::vector<float>(static_cast<size_t>(frames), 0.0f)});
        const double expected = dB(kThresholdMinus30 * std::sqrt(a / kThresholdMinus30));
        EXPECT_NEAR(dB(toneAmplitude(out.main().left, 1000, kFs, frames / 2, frames)), expected, 0.2);
    }
}

TEST(EffectBusCompressor, DetectorModesTreatTheGainStateBelowTheThreshold)
{
    // After a quiet passage (below the threshold) "Punch" keeps a negative state, "Fast" resets it to 0
    // and "Smooth" never lets it below 0.
    struct Case
    {
        const char* mode;
        bool negative;
    };
    const Case cases[] = {{"Punch", true}, {"Fast", false}, {"Smooth", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Rig* rig = nullptr;
        run(std::string("'Module':'EffectBusCompressor', 'Detector Mode':'") + c.mode + "'",
            both(constant(9600, 0.001f)), &rig);
        auto* comp = dynamic_cast<EffectBusCompressor*>(rig->bus(0)->getEffect(0));
        ASSERT_NE(comp, nullptr);
        if (c.negative)
            EXPECT_LT(comp->getGainState(), -1.0f);
        else
            EXPECT_EQ(comp->getGainState(), 0.0f);
    }
}

TEST(EffectBusCompressor, AttackAndReleaseTimes)
{
    // DC 0.01 -> 1 -> 0.1, threshold -30 dB, "Ratio" 1: the gain is e^(-G), G the gain state, which
    // rises towards ln(31.6) with the attack and falls towards ln(3.16) with the release. The release
    // is read from 50 ms on, when the detector's phase-shifted copies have settled after the step.
    const int step = 4800, length = 48000;
    const Stereo in = both(then(then(constant(step, 0.01f), constant(length, 1.0f)), constant(length, 0.1f)));
    const Rendered out = run("'Module':'EffectBusCompressor', 'Ratio':1, 'Output':0, 'Attack':0.25, 'Release':0.5", in);
    auto G = [&](int i) { return -std::log(gainAt(out, in, i)); };
    const double t = std::exp(6.908 * 0.5);
    const int a1 = step + 48, a2 = step + 240;
    EXPECT_NEAR(timeConstant(G(a1), G(a2), std::log(1.0001 * t), a1, a2), attackSeconds(0.25), 2e-5);
    const int r1 = step + length + 2400, r2 = step + length + 9600;
    EXPECT_NEAR(timeConstant(G(r1), G(r2), std::log(0.1001 * t), r1, r2), releaseSeconds(0.5), 1e-3);
}

TEST(EffectBusCompressor, SidechainKeysFromTheNextBusAndCountsItself)
{
    // Bus 1 (quiet tone, compressor keyed from bus 2) sends to host output 1, bus 2 (loud tone) to
    // host output 2.
    const char* const text = "{ 'Module':'Instrument', 'FX Busses':[ "
                             "{'Module':'EffectBus', 'Output':1, 'Effects':[ {'Module':'EffectBusCompressor', 'Ratio':1, "
                             "'Output':0, 'Sidechain':'Next Bus'} ]}, {'Module':'EffectBus', 'Output':2} ] }";
    Rig rig(text, 2);
    rig.start();
    EXPECT_EQ(rig.bus(0)->getSidechainUsers(), 1);
    const int frames = 9600;
    const std::vector<float> quiet = sine(1000, 0.01, frames, kFs);
    const std::vector<float> loud = sine(300, 0.9, frames, kFs);
    double reducedPeak = 0.0;
    for (int b = 0; b < frames / kBlock; ++b)
    {
        Bus* own = rig.bus(0)->getInput();
        Bus* next = rig.bus(1)->getInput();
        for (int i = 0; i < kBlock; ++i)
        {
            own->channels[0][i] = own->channels[1][i] = quiet[static_cast<size_t>(b * kBlock + i)];
            next->channels[0][i] = next->channels[1][i] = loud[static_cast<size_t>(b * kBlock + i)];
        }
        own->activeMask = next->activeMask = 3u;
        rig.renderBlock();
        if (b >= frames / kBlock / 2)
            for (int i = 0; i < kBlock; ++i)
                reducedPeak = std::max(reducedPeak, static_cast<double>(std::fabs(rig.out(0, 0, i))));
    }
    // The quiet tone (below the threshold) is pushed down by the loud key: 0.01 x threshold / 0.9.
    EXPECT_NEAR(reducedPeak, 0.01 * kThresholdMinus30 / 0.9, 0.0005);

    auto* comp = rig.bus(0)->getEffect(0);
    comp->setInt(EffectBusCompressor::kSidechain, 0);
    EXPECT_EQ(rig.bus(0)->getSidechainUsers(), 0);
    comp->setInt(EffectBusCompressor::kSidechain, 1);
    EXPECT_EQ(rig.bus(0)->getSidechainUsers(), 1);
    EffectTestRig::insertChild(rig.bus(0), EffectBus::kEffects, 0, nullptr);
    EXPECT_EQ(rig.bus(0)->getSidechainUsers(), 0) << "a removed compressor no longer counts";
}

TEST(EffectBusCompressor, OnTheLastBusTheSidechainIsTheMainOutput)
{
    Rig rig(oneEffect("'Module':'EffectBusCompressor', 'Ratio':1, 'Sidechain':'Next Bus'"));
    rig.start();
    auto* comp = dynamic_cast<EffectBusCompressor*>(rig.bus(0)->getEffect(0));
    for (float mainLevel : {0.0f, 0.9f})
    {
        SCOPED_TRACE(mainLevel);
        for (int b = 0; b < 50; ++b)
        {
            rig.clearOutputs();
            // What the voices left in the main output before the busses run.
            for (int i = 0; i < kBlock; ++i)
                rig.buffers[0][static_cast<size_t>(i)] = rig.buffers[1][static_cast<size_t>(i)] = mainLevel;
            rig.feed(0, 0, 0.001f);
            rig.feed(0, 1, 0.001f);
            rig.bus(0)->renderAudio(kBlock);
        }
        if (mainLevel > 0.0f)
            EXPECT_GT(comp->getGainReduction(), 0.9f);
        else
            EXPECT_EQ(comp->getGainReduction(), 0.0f);
    }
}

// ---- Silence -------------------------------------------------------------------------------------

TEST(EffectDynamics, GainReductionDecaysThroughSilenceThenTheBusSleeps)
{
    // Each effect reduces a loud DC level; then the input stops. The reduction (and its meter) decays by
    // the release coefficient's (1 - c)^64 per block, e^(-64 e^(5.5 - 6.7 r) / 48000), while the bus
    // stays awake putting out silence; once it is at or below 0.001 the bus sleeps.
    struct Case
    {
        const char* fields;
        float level;
    };
    const Case cases[] = {
        {"'Module':'EffectBusCompressor', 'Ratio':1, 'Release':0.5", 1.0f},
        {"'Module':'EffectCompressor', 'Ratio':1, 'Release':0.5", 1.0f},
        {"'Module':'EffectLimiter', 'Release':0.5", 2.0f},
    };
    const double perBlock = 64.0 * std::exp(5.5 - 6.7 * 0.5) / kFs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fields);
        Rig* rig = nullptr;
        run(c.fields, both(constant(9600, c.level)), &rig);
        Effect* effect = rig->bus(0)->getEffect(0);
        auto meter = [&]() -> float {
            if (auto* e = dynamic_cast<EffectBusCompressor*>(effect))
                return e->getGainReduction();
            if (auto* e = dynamic_cast<EffectCompressor*>(effect))
                return e->getGainReduction();
            return dynamic_cast<EffectLimiter*>(effect)->getGainReduction();
        };
        const float start = meter();
        ASSERT_GT(start, 0.5f);
        int blocks = 0;
        while (!rig->bus(0)->isSleeping() && blocks < 100000)
        {
            rig->renderBlock();
            ++blocks;
            EXPECT_EQ(rig->out(0, 0, 0), 0.0f);
        }
        EXPECT_NEAR(blocks, std::ceil(std::log(start / 0.001) / perBlock), 2);
        EXPECT_EQ(meter(), 0.0f);
    }
}

// ---- Transient shaper -----------------------------------------------------------------------------

TEST(EffectTransient, CentredAttackDoesNothingAndTheEndsShapeOnsets)
{
    // A 1 kHz tone steps from 0.05 to 0.5: the onset is raised (or softened) while the fast envelope is
    // above the slow one, at most by e^1.727 (+15 dB), and the steady tone afterwards is untouched.
    const int step = 9600, frames = 9600 + 24000;
    const std::vector<float> tone = sine(1000, 1.0, frames, kFs);
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = tone[static_cast<size_t>(i)] * (i < step ? 0.05f : 0.5f);
    const Stereo in = both(x);
    struct Case
    {
        double attack;
        double minGain, maxGain; // over the 20 ms after the step
    };
    const Case cases[] = {{0.5, 1.0, 1.0}, {1.0, 2.0, std::exp(1.7269)}, {0.0, 1.0 / std::exp(1.7269), 0.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attack);
        const Rendered out = run("'Module':'EffectTransient', 'Attack':" + number(c.attack), in);
        double extreme = 1.0;
        for (int i = step; i < step + 960; ++i)
            if (std::fabs(x[static_cast<size_t>(i)]) > 0.1f)
            {
                const double g = gainAt(out, in, i);
                extreme = c.attack >= 0.5 ? std::max(extreme, g) : std::min(extreme, g);
            }
        if (c.attack > 0.5)
        {
            EXPECT_GE(extreme, c.minGain);
            EXPECT_LE(extreme, c.maxGain);
        }
        else if (c.attack < 0.5)
        {
            EXPECT_GE(extreme, c.minGain);
            EXPECT_LE(extreme, c.maxGain);
        }
        else
        {
            EXPECT_EQ(out.main().left, in.left);
        }
        // Half a second later the onset is over.
        EXPECT_NEAR(dB(toneAmplitude(out.main().left, 1000, kFs, frames - 4800, frames) / 0.5), 0.0, 0.05);
    }
}

// ---- Limiter -------------------------------------------------------------------------------------

TEST(EffectLimiter, StaticCurvesOfTheThreeModes)
{
    // A 1 kHz tone on the left channel only (so that the detector's copies equal its peak).
    struct Case
    {
        const char* mode;
        double amplitude;
        double expectedPeak;
        double tolerance;
    };
    const Case cases[] = {
        {"Soft", 0.5, 0.5 * (1.0 - 0.5925926 * 0.25), 0.005}, // gain 0.852 at an envelope of 0.5
        {"Soft", 1.0, 0.5, 0.005},                              // full scale is halved
        {"Soft", 4.0, 0.5, 0.005},                              // 0.5 / envelope above 0.75
        {"Hard", 0.5, 0.5, 0.005},                              // 2d = 1 below 0.666667
        {"Hard", 4.0, 0.666667, 0.005},                         // 0.333333 / envelope, x 2
        {"Clip", 0.4, 0.4, 0.002},                              // below 0.5 untouched
        {"Clip", 1.0, 0.8, 0.005},                              // m / (m^2 + 0.25) at m = 1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.amplitude);
        const int frames = 24000;
        const Rendered out = run(std::string("'Module':'EffectLimiter', 'Mode':'") + c.mode + "'",
                                 {sine(1000, c.amplitude, frames, kFs), std::vector<float>(static_cast<size_t>(frames), 0.0f)});
        EXPECT_NEAR(peak(out.main().left, frames / 2, frames), c.expectedPeak, c.tolerance);
    }
}

TEST(EffectLimiter, AttackCatchesAStepAndReleaseFollowsTheRow)
{
    // A tone steps 0.25 -> 2 -> 0.8 (left channel). Soft mode: the gain is 0.5 / envelope from 0.75 up.
    const int step = 9600, length = 48000;
    const std::vector<float> tone = sine(1000, 1.0, step + 2 * length, kFs);
    std::vector<float> x(tone.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = tone[i] * (i < static_cast<size_t>(step) ? 0.25f : i < static_cast<size_t>(step + length) ? 2.0f : 0.8f);
    const Stereo in = {x, std::vector<float>(x.size(), 0.0f)};
    Rig* rig = nullptr;
    const Rendered out = run("'Module':'EffectLimiter', 'Release':0.5", in, &rig);
    // The block's peak drives the envelope with 1 - e^(-2981 T): within 1 ms of the step nothing
    // passes above half scale by more than a little.
    EXPECT_LT(peak(out.main().left, step + 48, step + length), 0.51);
    // The meter shows the reduction of the last sample: 1 - 0.5 / 0.8 once the envelope has settled.
    EXPECT_NEAR(dynamic_cast<EffectLimiter*>(rig->bus(0)->getEffect(0))->getGainReduction(), 1.0 - 0.5 / 0.8, 0.01);

    // Release: envelope = 0.5 / gain falls towards the new level with the release time constant.
    auto envelope = [&](int from) {
        double g = 1.0;
        for (int i = from; i < from + 48; ++i)
            if (std::fabs(x[static_cast<size_t>(i)]) > 0.5f)
                g = std::min(g, gainAt(out, in, i));
        return 0.5 / g;
    };
    const int end = step + 2 * length - 48;
    const double final = envelope(end);
    const int r1 = step + length + 2400, r2 = step + length + 9600;
    EXPECT_NEAR(timeConstant(envelope(r1), envelope(r2), final, r1, r2), releaseSeconds(0.5), 3e-3);
}

TEST(EffectLimiter, MaximizeLevelsQuietMaterialUp)
{
    // "Maximize" with "Drive" 0.5: D = 1 / (e^(0.6 x 6.907755) - 0.999) = 0.016; a quiet tone of 0.05
    // is levelled up to 0.5 (1 + D) / (l + D) of itself, then limited by the soft stage.
    const int frames = 48000;
    const Rendered plain = run("'Module':'EffectLimiter'", {sine(1000, 0.05, frames, kFs), std::vector<float>(frames, 0.0f)});
    const Rendered maxed =
        run("'Module':'EffectLimiter', 'Maximize':1, 'Drive':0.5", {sine(1000, 0.05, frames, kFs), std::vector<float>(frames, 0.0f)});
    const double before = peak(plain.main().left, frames / 2, frames);
    const double after = peak(maxed.main().left, frames / 2, frames);
    EXPECT_NEAR(before, 0.05, 0.001);
    EXPECT_GT(after, 0.3);
    EXPECT_LE(after, 0.51);
}

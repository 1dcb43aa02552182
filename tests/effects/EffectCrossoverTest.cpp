// Crossover and multiband dynamics at 48 kHz in 64-sample blocks. The crossover sits in bus 1 of one,
// two or three busses; the other busses are empty and send to the main output, or (for the band
// placement) each bus sends to a host output of its own. Corners at the defaults: "Low Freq" 0.5 is
// 50 e^(1.3863) = 200 Hz, "High Freq" 0.5 is 2000 Hz.

#include "EffectSignal.h"

#include <gtest/gtest.h>

using namespace EffectSignal;

namespace
{
constexpr double kFs = EffectTestRig::kSampleRate;
const char* const kSlopes[] = {"6 dB/oct", "12 dB/oct", "24 dB/oct"};

std::string busses(int count, const std::string& effect, bool ownOutputs = false)
{
    std::string text = "{ 'Module':'Instrument', 'FX Busses':[ ";
    for (int i = 0; i < count; ++i)
    {
        text += i > 0 ? ", " : "";
        text += "{'Module':'EffectBus'";
        if (ownOutputs)
            text += ", 'Output':" + std::to_string(i + 1);
        if (i == 0)
            text += ", 'Effects':[ {" + effect + "} ]";
        text += "}";
    }
    return text + " ] }";
}
} // namespace

TEST(EffectCrossover, SixDbBandsAddUpToTheInputWhereverTheyGo)
{
    const Stereo in = {noise(9600, 0.5, 31), noise(9600, 0.5, 32)};
    for (int count : {1, 2, 3})
    {
        SCOPED_TRACE(::testing::Message() << count << " busses");
        Rig rig(busses(count, "'Module':'EffectCrossover', 'Slope':'6 dB/oct'"));
        rig.start();
        const Rendered out = render(rig, in);
        for (int i = 0; i < in.frames(); ++i)
        {
            ASSERT_NEAR(out.main().left[static_cast<size_t>(i)], in.left[static_cast<size_t>(i)], 1e-6) << i;
            ASSERT_NEAR(out.main().right[static_cast<size_t>(i)], in.right[static_cast<size_t>(i)], 1e-6) << i;
        }
    }
}

TEST(EffectCrossover, EachBandArrivesInItsBus)
{
    // Tones in the middle of each band (50 Hz, 630 Hz between the corners, 10 kHz). The first-order
    // split leaves a tone at the band's middle about 1 dB down and its neighbours about 10 dB down;
    // each steeper slope doubles the rejection. The mid band sits only 1.7 octaves wide, so the
    // second-order split still loses almost 2 dB at its centre.
    struct Slope
    {
        const char* name;
        double inBandDb;   // at least
        double rejectionDb; // other busses at most
    };
    const Slope slopes[] = {{"6 dB/oct", -1.0, -10.0}, {"12 dB/oct", -2.0, -20.0}, {"24 dB/oct", -0.01, -40.0}};
    struct Tone
    {
        double hz;
        int bus; // the bus (and host output) that carries it
    };
    const Tone tones[] = {{50, 0}, {630, 1}, {10000, 2}};
    for (const Slope& slope : slopes)
        for (const Tone& t : tones)
        {
            SCOPED_TRACE(::testing::Message() << slope.name << ", " << t.hz << " Hz");
            Rig rig(busses(3, std::string("'Module':'EffectCrossover', 'Slope':'") + slope.name + "'", true), 3);
            rig.start();
            const int frames = 24000;
            const Rendered out = render(rig, both(sine(t.hz, 0.25, frames, kFs)));
            for (int o = 0; o < 3; ++o)
            {
                const std::vector<float>& y = out.outputs[static_cast<size_t>(o)].left;
                const double g = dB(toneAmplitude(y, t.hz, kFs, frames / 2, frames) / 0.25);
                if (o == t.bus)
                {
                    EXPECT_GT(g, slope.inBandDb) << "output " << o;
                    EXPECT_LT(g, 0.01) << "output " << o;
                }
                else
                {
                    EXPECT_LT(g, slope.rejectionDb) << "output " << o;
                }
            }
        }
}

TEST(EffectCrossover, TwentyFourDbBandsAddUpToAnAllpass)
{
    for (double hz : {40.0, 200.0, 630.0, 2000.0, 12000.0})
    {
        SCOPED_TRACE(hz);
        Rig rig(busses(3, "'Module':'EffectCrossover', 'Slope':'24 dB/oct'"));
        rig.start();
        const int frames = 24000;
        const Rendered out = render(rig, both(sine(hz, 0.25, frames, kFs)));
        EXPECT_NEAR(dB(toneAmplitude(out.main().left, hz, kFs, frames / 2, frames) / 0.25), 0.0, 0.01);
    }
}

TEST(EffectMultiband, UndrivenBandsBelowFullScaleReproduceTheCrossoverSum)
{
    // Drives at 0 dB and outputs at 1: every limiter stays at gain 1, so the output is the sum of the
    // crossover's bands, which the crossover itself produces with all three bands at the main output.
    const Stereo in = {noise(9600, 0.3, 41), noise(9600, 0.3, 42)};
    for (const char* slope : kSlopes)
    {
        SCOPED_TRACE(slope);
        const std::string rows = std::string("'Slope':'") + slope + "', 'Low Freq':0.3, 'High Freq':0.7";
        Rig multiband(oneEffect("'Module':'EffectMultiband', 'Low Drive':0, 'Mid Drive':0, 'High Drive':0, "
                                "'Low Out':1, 'Mid Out':1, 'High Out':1, " + rows));
        Rig crossover(oneEffect("'Module':'EffectCrossover', " + rows));
        multiband.start();
        crossover.start();
        const Rendered a = render(multiband, in);
        const Rendered b = render(crossover, in);
        for (int i = 0; i < in.frames(); ++i)
        {
            ASSERT_NEAR(a.main().left[static_cast<size_t>(i)], b.main().left[static_cast<size_t>(i)], 2e-6) << i;
            ASSERT_NEAR(a.main().right[static_cast<size_t>(i)], b.main().right[static_cast<size_t>(i)], 2e-6) << i;
        }
    }
}

TEST(EffectMultiband, ADrivenBandIsHeldAtFullScaleUnlessItMayOvershoot)
{
    struct Case
    {
        const char* fields;
        double expectedPeak;
        double tolerance;
    };
    // A 100 Hz tone of 0.25 sits in the low band; "Low Drive" 1 drives it by 24 dB to a peak of 4. The
    // limiter's target gain is 1 / (peak + knee) above 1: without "Overshoot" it holds the band at full
    // scale (the gain ripples a little with the attack of 1 ms), with it peaks pass up to 4 - 3 knee.
    const Case cases[] = {
        {"'Low Drive':1", 1.0, 0.05},
        {"'Low Drive':0.5", 1.0, 0.05}, // 12 dB: exactly full scale
        {"'Low Drive':1, 'Overshoot':1", 4.0, 0.05},
        {"'Low Drive':1, 'Soft Knee':0.5", 4.0 / 4.5, 0.05}, // the knee adds to the peak: 4 / (4 + 0.5)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fields);
        Rig rig(oneEffect(std::string("'Module':'EffectMultiband', 'Slope':'24 dB/oct', 'Low Out':1, ") + c.fields));
        rig.start();
        const int frames = 48000;
        const Rendered out = render(rig, both(sine(100, 0.25, frames, kFs)));
        EXPECT_NEAR(peak(out.main().left, frames / 2, frames), c.expectedPeak, c.tolerance);
    }
}

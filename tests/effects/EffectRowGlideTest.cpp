// Row changes never click: each effect, alone in a bus at 48 kHz, passes a DC level of 0.25 whose
// output level the changed row moves; the row jumps halfway (by a write, or by a modulator's step) and
// the output must travel to its new level in small steps (a glide of 1/60 s is 800 samples, so no
// sample-to-sample step may carry more than a few per cent of the whole change).

#include "EffectSignal.h"

#include <gtest/gtest.h>

using namespace EffectSignal;

namespace
{
constexpr int kHalf = 9600;
constexpr float kLevel = 0.25f;

struct Change
{
    const char* effect; // type and fixed rows
    const char* row;
    double before, after;
};

// The largest sample-to-sample step around the change, as a part of the whole change of level.
double largestStepShare(const std::vector<float>& y)
{
    const double change = std::fabs(static_cast<double>(y[static_cast<size_t>(2 * kHalf - 1)]) - y[kHalf - 1]);
    double largest = 0.0;
    for (int i = kHalf - 64; i < 2 * kHalf; ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(y[static_cast<size_t>(i)] - y[static_cast<size_t>(i - 1)])));
    return change > 0.0 ? largest / change : 1.0;
}
} // namespace

TEST(EffectRowGlides, RowWritesMoveTheOutputSmoothly)
{
    const Change cases[] = {
        {"'Module':'EffectEQ'", "Output", 0.5, 0.9},
        {"'Module':'EffectEQ'", "Low Gain", 0.5, 0.9},
        {"'Module':'EffectMasterFilter'", "Low Boost", 0.0, 1.0},
        {"'Module':'EffectMasterFilter'", "Cutoff", 0.5, 0.7}, // into the high-pass side: DC goes
        {"'Module':'EffectIsolatorEQ'", "Low", 1.0, 0.0},
        {"'Module':'EffectSubBass', 'Wet':0", "Dry", 1.0, 0.5},
        {"'Module':'EffectCompressor', 'Threshold':1", "Output", 0.0, 1.0},
        {"'Module':'EffectBusCompressor', 'Threshold':1", "Output", 0.0, 1.0},
        {"'Module':'EffectBusCompressor', 'Threshold':0, 'Output':0", "Parallel Mix", 0.0, 1.0},
        {"'Module':'EffectBusCompressor', 'Output':0", "Threshold", 0.3, 0.6},
        {"'Module':'EffectMultiband', 'Low Drive':0", "Low Out", 1.0, 0.5},
        {"'Module':'EffectLimiter', 'Maximize':1", "Drive", 0.0, 0.3},
    };
    for (const Change& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.effect << ": " << c.row);
        Rig rig(oneEffect(std::string(c.effect) + ", '" + c.row + "':" + number(c.before)));
        rig.start();
        Effect* effect = rig.bus(0)->getEffect(0);
        ASSERT_NE(effect, nullptr);
        const int row = Param::find(effect->getParameterList(), c.row);
        ASSERT_GE(row, 0);
        Rendered first = render(rig, both(constant(kHalf, kLevel)));
        effect->setReal(row, c.after);
        Rendered second = render(rig, both(constant(kHalf, kLevel)));
        std::vector<float> y = first.main().left;
        y.insert(y.end(), second.main().left.begin(), second.main().left.end());
        EXPECT_LT(largestStepShare(y), 0.05);
    }
}

TEST(EffectRowGlides, ACutoffJumpGlidesThroughATone)
{
    // A 200 Hz tone of 0.25 through a low-pass whose "Cutoff" jumps from 25 kHz to 83 Hz: from the change
    // on, the output shrinks without a step larger than a tenth of the tone's amplitude (the tone's own
    // largest step is 2 pi 200 x 0.25 / 48000 = 0.0065; an instant change of the filter would step by up
    // to the whole amplitude).
    for (const char* mode : {"LP12", "LP24", "LP+"})
    {
        SCOPED_TRACE(mode);
        Rig rig(oneEffect(std::string("'Module':'EffectFilter', 'Cutoff':1, 'Mode':'") + mode + "'"));
        rig.start();
        const std::vector<float> tone = sine(200, kLevel, 2 * kHalf, EffectTestRig::kSampleRate);
        Rendered first = render(rig, both({tone.begin(), tone.begin() + kHalf}));
        rig.bus(0)->getEffect(0)->setReal(4, 0.2);
        Rendered second = render(rig, both({tone.begin() + kHalf, tone.end()}));
        std::vector<float> y = first.main().left;
        y.insert(y.end(), second.main().left.begin(), second.main().left.end());
        double largest = 0.0;
        for (size_t i = kHalf - 64; i < y.size(); ++i)
            largest = std::max(largest, static_cast<double>(std::fabs(y[i] - y[i - 1])));
        EXPECT_LT(largest, 0.1 * kLevel);
        EXPECT_LT(peak(y, 2 * kHalf - 2400, 2 * kHalf), 0.5 * kLevel) << "the tone is filtered in the end";
    }
}

TEST(EffectRowGlides, AModulatorStepIsGlidedToo)
{
    // A step LFO jumps the EQ's "Output" between 0.5 and 0.9 four times a second with no ramp.
    std::ostringstream steps;
    steps << "[0, 0.4";
    for (int i = 2; i < 128; ++i)
        steps << ", 0";
    steps << "]";
    Rig rig(oneEffect("'Module':'EffectEQ', 'EffectMods':[ {'Module':'EffectMod', 'LFO':1, 'Depth':1, 'Length':2, "
                      "'Ramp':0, 'Rate':" + number(std::log(4.0 / 0.01) / 9.210340372) + ", 'Steps':" + steps.str() +
                      ", 'Dest':'Output'} ]"));
    rig.start();
    const int frames = 48000;
    const Rendered out = render(rig, both(constant(frames, kLevel)));
    const std::vector<float>& y = out.main().left;
    const double low = kLevel, high = kLevel * std::exp(4.6 * 0.4);
    double largest = 0.0, top = 0.0;
    for (int i = 1; i < frames; ++i)
    {
        largest = std::max(largest, static_cast<double>(std::fabs(y[static_cast<size_t>(i)] - y[static_cast<size_t>(i - 1)])));
        top = std::max(top, static_cast<double>(y[static_cast<size_t>(i)]));
    }
    EXPECT_NEAR(top, high, 0.01) << "the modulator reaches the upper level";
    EXPECT_LT(largest / (high - low), 0.05);
}

// Every row of every equaliser, filter and dynamics effect at its minimum, its maximum, random values
// and values far outside its range, alone in the only bus of an instrument. Each setting plays
// full-scale noise, a full-scale DC level, single clicks and silence (some rows change again halfway),
// at one of the sample rates 22.05 .. 192 kHz and a host tempo of 0 or 999; then the bus gets silence
// until it sleeps. Every output sample must be finite, bounded and never subnormal, and every tail must
// end (the longest, a follower releasing over 100 s, takes about 11 minutes of audio).

#include "EffectSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace EffectSignal;

namespace
{
const char* const kEffects[] = {"EQ",          "MasterFilter",  "Filter",         "Vocoder",   "IsolatorEQ",
                                "Crossover",   "SubBass",       "BusCompressor",  "Compressor", "Transient",
                                "Limiter",     "EnvelopeFollower", "Multiband"};
const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
// Far above any gain these effects can apply to a full-scale input (+100 dB).
constexpr double kBound = 1e5;
// Longest silence a tail may take, in seconds of audio.
constexpr double kLongestTail = 900.0;

enum class Setting
{
    Defaults,
    AllMin,
    AllMax,
    RowMin,
    RowMax,
    Random,
    Wild
};

// Writes one row: normalized rows 0..1 (or far outside), integer and real rows over their range.
void setRow(Effect* effect, int row, Setting setting, std::mt19937& random)
{
    const Param& p = effect->getParameterList()[row];
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const bool low = setting == Setting::AllMin || setting == Setting::RowMin;
    const bool high = setting == Setting::AllMax || setting == Setting::RowMax;
    if (p.type == Param::Normalized || p.type == Param::Real)
    {
        const double min = p.type == Param::Normalized ? 0.0 : p.min;
        const double max = p.type == Param::Normalized ? 1.0 : p.max;
        double v = low ? min : high ? max : min + (max - min) * unit(random);
        if (setting == Setting::Wild)
            v = unit(random) < 0.5 ? -1e6 : 1e6;
        effect->setReal(row, v);
    }
    else if (p.type == Param::Integer && row != Effect::kBypass)
    {
        const int min = static_cast<int>(p.min), max = static_cast<int>(p.max);
        int v = low ? min : high ? max : min + static_cast<int>(unit(random) * (max - min + 1));
        if (setting == Setting::Wild)
            v = unit(random) < 0.5 ? -1000000 : 1000000;
        effect->setInt(row, std::clamp(v, setting == Setting::Wild ? v : min, setting == Setting::Wild ? v : max));
    }
}

void apply(Effect* effect, Setting setting, int onlyRow, std::mt19937& random)
{
    for (int row = 3; row < effect->getNumParameters(); ++row)
        if (onlyRow < 0 || row == onlyRow)
            setRow(effect, row, setting, random);
}

// Full-scale noise, DC and clicks, each for a tenth of a second, then silence.
Stereo badSignal(float rate, uint32_t seed)
{
    const int part = static_cast<int>(rate / 10.0f);
    std::vector<float> left = noise(part, 1.0, seed);
    std::vector<float> right = noise(part, 1.0, seed + 1);
    left = then(left, constant(part, 1.0f));
    right = then(right, constant(part, -1.0f));
    std::vector<float> clicks(static_cast<size_t>(part), 0.0f);
    for (int i = 0; i < part; i += part / 4)
        clicks[static_cast<size_t>(i)] = 1.0f;
    left = then(left, clicks);
    right = then(right, clicks);
    return {left, right};
}

struct Checker
{
    long samples = 0;
    int bad = 0;
    std::string first;

    void check(const std::vector<float>& y, const char* what)
    {
        for (float v : y)
        {
            ++samples;
            const bool ok = std::isfinite(v) && std::fabs(v) <= kBound && std::fpclassify(v) != FP_SUBNORMAL;
            if (!ok && bad++ == 0)
                first = std::string(what) + ": " + std::to_string(v);
        }
    }
};
} // namespace

TEST(EqDynSweep, EveryRowAtItsExtremesAndRandomValuesGivesBoundedOutputAndTailsThatEnd)
{
    std::mt19937 random(12345);
    int runs = 0;
    for (const char* member : kEffects)
    {
        const std::string type = std::string("Effect") + member;
        Rig probe(oneEffect("'Module':'" + type + "'"));
        ASSERT_NE(probe.bus(0)->getEffect(0), nullptr) << type;
        const int rows = probe.bus(0)->getEffect(0)->getNumParameters();

        std::vector<std::pair<Setting, int>> settings = {
            {Setting::Defaults, -1}, {Setting::AllMin, -1}, {Setting::AllMax, -1}, {Setting::Wild, -1}};
        for (int row = 3; row < rows; ++row)
        {
            settings.push_back({Setting::RowMin, row});
            settings.push_back({Setting::RowMax, row});
        }
        for (int i = 0; i < 6; ++i)
            settings.push_back({Setting::Random, -1});

        for (const auto& [setting, onlyRow] : settings)
        {
            const float rate = kRates[runs % 5];
            const double tempo = runs % 2 == 0 ? 0.0 : 999.0;
            ++runs;
            SCOPED_TRACE(::testing::Message() << type << " setting " << static_cast<int>(setting) << " row " << onlyRow
                                              << " at " << rate << " Hz, tempo " << tempo);
            Rig rig(oneEffect("'Module':'" + type + "'"));
            rig.context.setSampleRate(rate);
            rig.context.setTempo(tempo);
            Effect* effect = rig.bus(0)->getEffect(0);
            apply(effect, setting, onlyRow, random);
            rig.start();

            Checker checker;
            const Stereo in = badSignal(rate, 1000u + static_cast<uint32_t>(runs));
            const int half = in.frames() / 2 / kBlock * kBlock;
            Rendered out = render(rig, {{in.left.begin(), in.left.begin() + half}, {in.right.begin(), in.right.begin() + half}});
            checker.check(out.main().left, "first half, left");
            checker.check(out.main().right, "first half, right");
            if (setting == Setting::Random || setting == Setting::Wild)
                apply(effect, setting, -1, random); // rows move while it plays
            out = render(rig, {{in.left.begin() + half, in.left.end()}, {in.right.begin() + half, in.right.end()}});
            checker.check(out.main().left, "second half, left");
            checker.check(out.main().right, "second half, right");

            const long limit = static_cast<long>(kLongestTail * rate / kBlock);
            long blocks = 0;
            while (!rig.bus(0)->isSleeping() && blocks < limit)
            {
                rig.renderBlock();
                ++blocks;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                    {
                        const float v = rig.out(0, c, i);
                        if (!(std::isfinite(v) && std::fabs(v) <= kBound && std::fpclassify(v) != FP_SUBNORMAL) &&
                            checker.bad++ == 0)
                            checker.first = "tail: " + std::to_string(v);
                    }
            }
            EXPECT_EQ(checker.bad, 0) << checker.first;
            EXPECT_TRUE(rig.bus(0)->isSleeping()) << "the tail never ended";
        }
    }
    EXPECT_GT(runs, 200);
}

// Every row of the modulation effects and the beat cutter at its minimum, its maximum, its default and
// at random values, at sample rates from 22.05 to 192 kHz, with noise, DC, silence and clicks, and a
// tempo of none, 120 and 999 bpm: the output stays finite and bounded, and once the input stops the
// tail ends and the bus goes to sleep.

#include "EffectSignalRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace EffectSignals;

namespace
{
const char* const kMembers[] = {"Rotary", "GrainPitch", "TremoloPan", "FreqShifter",
                                "Chorus", "Flanger",    "Phaser",     "BeatCutter"};
const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
// Far above anything these effects make from full-scale input (the phaser's 0.99 feedback
// resonates up to a gain of 100 at worst), far below a runaway.
constexpr float kBound = 1000.0f;

enum class Setting
{
    Minimum,
    Maximum,
    Default,
    Random
};

const char* name(Setting s)
{
    switch (s)
    {
    case Setting::Minimum: return "minimum";
    case Setting::Maximum: return "maximum";
    case Setting::Default: return "default";
    default: return "random";
    }
}

// Sets every row after the common ones. Random values come from `seed`.
void applySetting(Effect* effect, Setting setting, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1u;
    auto uniform = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x / 4294967296.0;
    };
    const Param* table = effect->getParameterList();
    for (int row = Effect::kEffectMods + 1; table[row].name != nullptr; ++row)
    {
        const Param& p = table[row];
        double u = setting == Setting::Minimum ? 0.0 : setting == Setting::Maximum ? 1.0 : uniform();
        switch (p.type)
        {
        case Param::Normalized:
            if (setting != Setting::Default)
                effect->setReal(row, u);
            break;
        case Param::Real:
            if (setting != Setting::Default)
                effect->setReal(row, p.min + u * (p.max - p.min));
            break;
        case Param::Integer:
            if (setting != Setting::Default)
                effect->setInt(row, static_cast<int>(std::lround(p.min + u * (p.max - p.min))));
            break;
        default: break;
        }
    }
}

Stereo signal(int kind, size_t frames)
{
    switch (kind)
    {
    case 0: return noise(frames, 777u);
    case 1: return dc(1.0f, frames);
    case 2:
    {
        Stereo s;
        s.resize(frames);
        return s;
    }
    default: return clicks(frames, 997, 13);
    }
}

const char* signalName(int kind)
{
    static const char* const names[] = {"noise", "DC", "silence", "clicks"};
    return names[kind];
}

void setTempoForRun(EffectRun& run, int index)
{
    switch (index % 3)
    {
    case 0: run.clearTempo(); break;
    case 1: run.setTempo(120); break;
    default: run.setTempo(999); break;
    }
    run.setSongPosition(0.123 * index);
}

// Index of the first sample that is not finite or not within the bound, or -1.
long firstBad(const Stereo& out)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i]) || std::fabs(out.left[i]) > kBound ||
            std::fabs(out.right[i]) > kBound)
            return static_cast<long>(i);
    return -1;
}
} // namespace

TEST(EffectModulationSweep, EveryRowSettingStaysFiniteAndBounded)
{
    int run = 0;
    for (const char* member : kMembers)
        for (float rate : kRates)
            for (Setting setting : {Setting::Minimum, Setting::Maximum, Setting::Default, Setting::Random,
                                    Setting::Random, Setting::Random})
                for (int kind = 0; kind < 4; ++kind)
                {
                    ++run;
                    SCOPED_TRACE(::testing::Message() << member << " at " << rate << " Hz, " << name(setting)
                                                      << " rows (seed " << run << "), " << signalName(kind)
                                                      << ", tempo case " << run % 3);
                    EffectRun r("{'Module':'Effect" + std::string(member) + "'}", rate);
                    ASSERT_NE(r.effect(), nullptr);
                    applySetting(r.effect(), setting, static_cast<uint32_t>(run));
                    setTempoForRun(r, run);
                    const Stereo out = r.render(signal(kind, static_cast<size_t>(rate * 0.15f)));
                    const long bad = firstBad(out);
                    ASSERT_EQ(bad, -1) << "sample " << bad << ": " << out.left[static_cast<size_t>(std::max(bad, 0L))]
                                       << ", " << out.right[static_cast<size_t>(std::max(bad, 0L))];
                }
}

TEST(EffectModulationSweep, RowsChangedWhilePlayingStayFiniteAndBounded)
{
    // New random values for every row every 20 ms while noise plays.
    for (const char* member : kMembers)
        for (float rate : {22050.0f, 192000.0f})
        {
            SCOPED_TRACE(::testing::Message() << member << " at " << rate << " Hz");
            EffectRun r("{'Module':'Effect" + std::string(member) + "'}", rate);
            r.setTempo(133);
            for (int k = 0; k < 25; ++k)
            {
                applySetting(r.effect(), Setting::Random, 1000u + static_cast<uint32_t>(k));
                const Stereo out = r.render(noise(static_cast<size_t>(rate * 0.02f), 99u + static_cast<uint32_t>(k)));
                ASSERT_EQ(firstBad(out), -1) << "change " << k;
            }
        }
}

TEST(EffectModulationSweep, TailsEndAndTheBusSleeps)
{
    int run = 0;
    for (const char* member : kMembers)
        for (Setting setting : {Setting::Default, Setting::Maximum, Setting::Random, Setting::Random})
        {
            ++run;
            SCOPED_TRACE(::testing::Message() << member << ", " << name(setting) << " rows (seed " << run << ")");
            EffectRun r("{'Module':'Effect" + std::string(member) + "'}", 44100.0f);
            applySetting(r.effect(), setting, static_cast<uint32_t>(run));
            // The grain delay feeds its grains back into the history it reads: at 100 % it holds the
            // sound indefinitely (as a delay at full feedback does), and near it each pass of up to a
            // few seconds loses little. Half is enough to show the tail ending.
            const int feedback = Param::find(r.effect()->getParameterList(), "Feedback");
            if (std::string(member) == "GrainPitch")
                r.effect()->setReal(feedback, std::min(r.effect()->getReal(feedback), 0.5));
            r.setTempo(120);
            r.render(noise(22050));
            // The longest tail is 6 s after the output has fallen below -120 dB; strong feedback at a
            // low phaser centre or on multi-second grains takes tens of seconds to fall that far.
            bool slept = false;
            for (int second = 0; second < 150 && !slept; ++second)
            {
                Stereo silence;
                silence.resize(44100);
                const Stereo out = r.render(silence);
                ASSERT_EQ(firstBad(out), -1);
                slept = r.sleeping();
            }
            EXPECT_TRUE(slept);
        }
}

// Every colour effect alone on an effect bus, with every row at its minimum, at its maximum, at random
// values and outside its range, at sample rates from 22.05 to 192 kHz and a tempo of 0 (none reported
// yet) or 999, fed seeded noise, DC, clicks, silence and one-sided input in blocks of random length.
// The output must stay finite and bounded, and once the input stops the bus must fall asleep.

#include "ColourRig.h"

#include "audio/DspHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace ColourRig;

namespace
{
const char* const kEffects[] = {"EffectSaturation", "EffectDistortion", "EffectMultiDistortion", "EffectLoFi",
                                "EffectGrunge",     "EffectWidth",      "EffectPan",             "EffectGuitarAmps"};
const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};

enum Setting
{
    kMinimum,
    kMaximum,
    kRandom,
    kOutside, // below the minimum or above the maximum, as a careless writer could store
    kSettings
};

const char* settingName(int s)
{
    static const char* const names[] = {"minimum", "maximum", "random", "outside"};
    return names[s];
}

// Largest magnitude any of these effects may produce from input within -1..1.
constexpr float kBound = 100.0f;

void applySetting(Effect* effect, int setting, dsp::Random& random)
{
    const Param* table = effect->getParameterList();
    for (int row = 3; row < effect->getNumParameters(); ++row)
    {
        const Param& p = table[row];
        if (p.type != Param::Normalized && p.type != Param::Real && p.type != Param::Integer)
            continue;
        const double low = p.type == Param::Normalized ? 0.0 : p.min;
        const double high = p.type == Param::Normalized ? 1.0 : p.max;
        const int elements = std::max(1, effect->getCount(row));
        for (int e = 0; e < elements; ++e)
        {
            double v = low;
            switch (setting)
            {
            case kMaximum:
                v = high;
                break;
            case kRandom:
                v = low + (high - low) * random.unipolar();
                break;
            case kOutside:
                v = (random.next() & 1u) != 0 ? low - 0.5 * (high - low) - 1.0 : high + 0.5 * (high - low) + 1.0;
                break;
            default:
                break;
            }
            if (p.type == Param::Integer)
                effect->setInt(row, static_cast<int>(std::lround(v)), e);
            else
                effect->setReal(row, v, e);
        }
    }
}

// The input: noise, DC of both signs, clicks, silent blocks, and blocks with one channel only.
struct Feed
{
    std::vector<float> left, right;
    std::vector<uint8_t> mask; // per sample: which channels are active (bits 0, 1)
};

Feed makeFeed(float rate, uint32_t seed)
{
    const int segment = static_cast<int>(rate * 0.03f);
    Feed f;
    const auto n1 = noise(segment, seed), n2 = noise(segment, seed + 1);
    auto add = [&f](float l, float r, uint8_t m) {
        f.left.push_back(l);
        f.right.push_back(r);
        f.mask.push_back(m);
    };
    for (int i = 0; i < segment; ++i)
        add(n1[static_cast<size_t>(i)], n2[static_cast<size_t>(i)], 3);
    for (int i = 0; i < segment; ++i)
        add(i < segment / 2 ? 1.0f : -1.0f, i < segment / 2 ? -1.0f : 1.0f, 3);
    for (int i = 0; i < segment; ++i)
        add(i % 997 == 0 ? 1.0f : (i % 997 == 500 ? -1.0f : 0.0f), i % 611 == 0 ? -1.0f : 0.0f, 3);
    for (int i = 0; i < segment; ++i)
        add(0.0f, 0.0f, 0);
    for (int i = 0; i < segment; ++i)
        add(n1[static_cast<size_t>(i)], 0.0f, 1);
    for (int i = 0; i < segment; ++i)
        add(0.0f, 0.5f * n2[static_cast<size_t>(i)], 2);
    return f;
}

void expectSane(const Stereo& out, size_t from, const std::string& where)
{
    for (size_t i = from; i < out.left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << where << " sample " << i;
        ASSERT_LE(std::fabs(out.left[i]), kBound) << where << " sample " << i;
        ASSERT_LE(std::fabs(out.right[i]), kBound) << where << " sample " << i;
    }
}
} // namespace

TEST(EffectColourSweep, EveryRowAtEveryRateStaysFiniteBoundedAndRingsOut)
{
    dsp::Random random(0xc0102u);
    int caseIndex = 0;
    for (const char* type : kEffects)
        for (float rate : kRates)
            for (int setting = 0; setting < kSettings; ++setting, ++caseIndex)
            {
                const std::string where = std::string(type) + " at " + std::to_string(static_cast<int>(rate)) +
                                          " Hz, rows at " + settingName(setting);
                SCOPED_TRACE(where);
                Chain chain("{'Module':'" + std::string(type) + "'}", rate);
                ASSERT_TRUE(chain.valid());
                applySetting(chain.effect(), setting, random);
                if (caseIndex % 2 == 0)
                {
                    // No tempo reported yet.
                    chain.rig.context.tempo = 0.0;
                    chain.rig.context.beatsPerSample = 0.0;
                    chain.rig.context.samplesPerBeat = 0.0;
                }
                else
                {
                    chain.rig.context.setTempo(999.0);
                }
                chain.start();

                const Feed feed = makeFeed(rate, 100u + static_cast<uint32_t>(caseIndex));
                Stereo out;
                size_t at = 0;
                while (at < feed.left.size())
                {
                    const int n = std::min(1 + static_cast<int>(random.next() % EffectTestRig::kBlock),
                                           static_cast<int>(feed.left.size() - at));
                    const uint8_t m = feed.mask[at];
                    chain.renderBlock((m & 1u) != 0 ? feed.left.data() + at : nullptr,
                                      (m & 2u) != 0 ? feed.right.data() + at : nullptr, n, out);
                    at += static_cast<size_t>(n);
                }
                expectSane(out, 0, where);
                if (HasFatalFailure())
                    return;

                // The tail ends: the bus sleeps within a minute of audio, and stays asleep and silent.
                const size_t tailStart = out.left.size();
                const int slept = chain.renderUntilAsleep(static_cast<int>(rate * 60.0f), &out);
                EXPECT_GE(slept, 0) << "still awake a minute after the input stopped";
                expectSane(out, tailStart, where + " (tail)");
                Stereo after;
                for (int b = 0; b < 4; ++b)
                    chain.renderBlock(nullptr, nullptr, EffectTestRig::kBlock, after);
                EXPECT_TRUE(chain.sleeping());
                EXPECT_EQ(peak(after.left), 0.0f);
                EXPECT_EQ(peak(after.right), 0.0f);
                if (HasFatalFailure())
                    return;
            }
}

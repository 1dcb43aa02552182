// Bad input for every filter of the chain (the generators excepted, which pass audio through): every row
// at its minimum, its maximum and random values, with random modulation in the parameter block, at
// 22.05, 44.1, 48, 96 and 192 kHz, on one to eight channels in render calls of 1 to 64 samples, fed with
// full-scale noise, silence and clicks. The output must stay finite and bounded, and once the input
// has stopped the output may not linger in denormal numbers (a fast decay or the difference of two
// small states may land on a few of them inside a block, before the block's flush). Each filter sits in the chain of a group of an
// instrument with one effect bus and one stereo host output, so that sends and downmixes write into
// real busses. Run once under ASan and UBSan: no access outside a filter's state or scratch memory.

#include "FilterRig.h"

#include "audio/Bus.h"
#include "effects/EffectBus.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace FilterTest;

namespace
{
const char* const kMembers[] = {"LP6",       "HP6",     "LP12",       "HP12",        "BP6",    "LP24",
                                "MultiMode", "Damping", "Shelf",      "EQ",          "Gain",   "Send",
                                "Downmix",   "Matrix",  "EnvFollower", "Limiter",    "Shaper", "LoFi",
                                "FreqShifter", "Ladder", "StateVariable", "MS12",    "Comb",   "PhaseMod"};
const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
constexpr int kBlock = 64;
// Far above anything a filter of the chain makes of full-scale input (a resonant peak of 26 dB, an EQ
// boost of 20 dB, eight channels summed by a downmix at full weight, a comb ringing at full feedback)
// and far below what a filter running away reaches within a few thousand samples.
constexpr float kBound = 1000.0f;

// A decay that is fast for its call (or a difference of two small states) may pass through denormal
// numbers before the flush at the end of the call clears the states; what must not happen is a state
// that stays there. So a run of denormal output samples may not outlast two calls.
constexpr int kLongestDenormalRun = 2 * kBlock;

enum class Input
{
    Noise,
    Silence,
    Clicks
};

struct Instance
{
    explicit Instance(const char* member, float rate)
    {
        context.setSampleRate(rate);
        float* outs[2] = {outLeft, outRight};
        context.outputs.push_back(std::make_unique<Bus>(outs, 2));
        const std::string text = std::string("{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus'} ], "
                                             "'Groups':[ {'Module':'Group', 'Filters':[ {'Module':'Filter") +
                                 member + "'} ] } ] }";
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
        if (instrument == nullptr)
            return;
        instrument->initAudio(&context);
        Group* group = dynamic_cast<Group*>(instrument->getChild(Instrument::kGroups, 0));
        filter = group != nullptr ? dynamic_cast<Filter*>(group->getChild(Group::kFilters, 0)) : nullptr;
    }
    void clearBusses()
    {
        std::fill(outLeft, outLeft + kBlock, 0.0f);
        std::fill(outRight, outRight + kBlock, 0.0f);
        instrument->getFXBus(0)->getInput()->clear(kBlock);
    }

    Context context;
    float outLeft[kBlock] = {};
    float outRight[kBlock] = {};
    std::unique_ptr<Instrument> instrument;
    Filter* filter = nullptr;
};

// One setting of every row: each row at its default except `row`, which is at `which` (0 min, 1 max,
// 2 random), or every row random when `row` is -1.
void applySetting(Filter* f, int row, int which, std::mt19937& random)
{
    const Param* table = f->getParameterList();
    for (int r = Filter::kModRoutings + 1; r < f->getNumParameters(); ++r)
    {
        const Param& p = table[r];
        if (p.isModuleList() || p.type == Param::String)
            continue;
        const bool normalized = p.type == Param::Normalized;
        const double lo = normalized ? 0.0 : p.min;
        const double hi = normalized ? 1.0 : p.max;
        const int elements = p.count > 1 ? p.count : 1;
        for (int e = 0; e < elements; ++e)
        {
            double v = normalized ? p.def : p.def;
            const int mode = row == -1 ? 2 : (r == row ? which : -1);
            if (mode == 0)
                v = lo;
            else if (mode == 1)
                v = hi;
            else if (mode == 2)
            {
                std::uniform_real_distribution<double> d(lo, hi);
                v = d(random);
                if (p.type == Param::Integer)
                    v = std::round(v);
            }
            else if (elements > 1)
                continue; // arrays keep what they hold
            f->setNumber(r, v, e);
        }
    }
}

std::vector<float> makeInput(Input kind, int frames, uint32_t seed)
{
    switch (kind)
    {
    case Input::Noise: return noise(frames, seed);
    case Input::Silence: return constant(frames, 0.0f);
    default:
    {
        std::vector<float> s(static_cast<size_t>(frames), 0.0f);
        for (int i = 0; i < frames; i += 997)
            s[static_cast<size_t>(i)] = (i / 997) % 2 == 0 ? 1.0f : -1.0f;
        return s;
    }
    }
}

// Renders `input` on `channels` channels, then silence, with random call lengths and modulation.
// Returns the largest output magnitude; reports non-finite and denormal output.
float render(Instance& inst, Rig& rig, int channels, const std::vector<float>& input, int silentFrames,
             std::mt19937& random, bool wildModulation, std::string& fault)
{
    const int frames = static_cast<int>(input.size());
    const int total = frames + silentFrames;
    std::uniform_int_distribution<int> length(1, kBlock);
    std::uniform_real_distribution<float> additive(-2.0f, 2.0f);
    std::uniform_real_distribution<float> factor(0.0f, 2.0f);
    float largest = 0.0f;
    int run[FilterState::kMaxChannels] = {};
    int pos = 0;
    const int slots = rig.filter->getNumParamSlots();
    while (pos < total)
    {
        const int n = std::min(length(random), total - pos);
        for (int c = 0; c < FilterState::kMaxChannels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const int at = pos + i;
                // Each channel hears the input, shifted and scaled, so that they differ.
                rig.buffers[c][i] = at < frames ? input[static_cast<size_t>((at + 37 * c) % frames)] * (1.0f - 0.1f * c) : 0.0f;
            }
        if (wildModulation)
            for (int s = 0; s < slots; ++s)
                rig.state.params[s] = rig.filter->isMultiplyingSlot(s) ? factor(random) : additive(random);
        inst.clearBusses();
        inst.context.renderOffset = std::uniform_int_distribution<int>(0, kBlock - n)(random);
        inst.context.sampleCounter += static_cast<uint64_t>(n);
        int count = channels;
        rig.filter->render(&rig.state, rig.pointers, n, count);
        if (count < 0 || count > FilterState::kMaxChannels)
        {
            fault = "channel count " + std::to_string(count);
            return largest;
        }
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = rig.buffers[c][i];
                if (!std::isfinite(y))
                {
                    fault = "non-finite output at " + std::to_string(pos + i);
                    return largest;
                }
                run[c] = std::fpclassify(y) == FP_SUBNORMAL ? run[c] + 1 : 0;
                if (run[c] > kLongestDenormalRun)
                {
                    fault = "denormal output at " + std::to_string(pos + i) + " in a call of " + std::to_string(n) +
                            " samples, channel " + std::to_string(c) + ", sample " + std::to_string(i);
                    return largest;
                }
                largest = std::max(largest, std::fabs(y));
            }
        pos += n;
    }
    return largest;
}
} // namespace

TEST(FilterSweep, EveryRowAtItsExtremesAndRandomValues)
{
    std::mt19937 random(20240601u);
    const int channelChoices[] = {1, 2, 3, 8};
    for (const char* member : kMembers)
    {
        float worst = 0.0f;
        for (float rate : kRates)
        {
            Instance inst(member, rate);
            ASSERT_NE(inst.filter, nullptr) << member;
            const int rows = inst.filter->getNumParameters();
            // (row, which) pairs: every row at min, max and a random value, then wholly random settings.
            std::vector<std::pair<int, int>> settings;
            for (int r = Filter::kModRoutings + 1; r < rows; ++r)
                for (int which = 0; which < 3; ++which)
                    settings.push_back({r, which});
            for (int k = 0; k < 4; ++k)
                settings.push_back({-1, 2});
            for (size_t s = 0; s < settings.size(); ++s)
            {
                const Input kind = static_cast<Input>(s % 3);
                // A fresh default module for each setting, so that one row's extreme is tried alone.
                Instance fresh(member, rate);
                applySetting(fresh.filter, settings[s].first, settings[s].second, random);
                Rig rig(fresh.filter, rate, &fresh.context);
                rig.voice.params.pitch = std::uniform_real_distribution<float>(-4.0f, 4.0f)(random);
                rig.voice.params.amplitude = std::uniform_real_distribution<float>(0.0f, 2.0f)(random);
                rig.voice.params.pan = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
                rig.start();
                const int channels = channelChoices[s % 4];
                std::string fault;
                const float largest = render(fresh, rig, channels, makeInput(kind, 2048, static_cast<uint32_t>(s)), 6144,
                                             random, s % 2 == 1, fault);
                SCOPED_TRACE(std::string(member) + " at " + std::to_string(rate) + " Hz, row " +
                             std::to_string(settings[s].first) + " case " + std::to_string(settings[s].second) +
                             ", " + std::to_string(channels) + " channels");
                ASSERT_EQ(fault, "");
                EXPECT_LE(largest, kBound);
                worst = std::max(worst, largest);
            }
        }
        RecordProperty(std::string("largest_") + member, std::to_string(worst));
    }
}

// With its default settings every filter's tail ends: after a second of noise the output falls to
// silence (at most 10^-6) within two seconds, and does not linger in denormal numbers on the way.
TEST(FilterSweep, DefaultTailsEnd)
{
    std::mt19937 random(7u);
    for (const char* member : kMembers)
        for (float rate : {44100.0f, 192000.0f})
        {
            SCOPED_TRACE(std::string(member) + " at " + std::to_string(rate));
            Instance inst(member, rate);
            ASSERT_NE(inst.filter, nullptr);
            Rig rig(inst.filter, rate, &inst.context);
            rig.start();
            std::string fault;
            const int second = static_cast<int>(rate);
            render(inst, rig, 2, noise(second, 11), 0, random, false, fault);
            ASSERT_EQ(fault, "");
            // Now silence: find the last audible sample.
            int lastAudible = -1;
            int run[FilterState::kMaxChannels] = {};
            for (int pos = 0; pos < 2 * second; pos += kBlock)
            {
                for (int c = 0; c < 2; ++c)
                    std::fill(rig.buffers[c], rig.buffers[c] + kBlock, 0.0f);
                inst.clearBusses();
                int count = 2;
                rig.filter->render(&rig.state, rig.pointers, kBlock, count);
                for (int c = 0; c < count; ++c)
                    for (int i = 0; i < kBlock; ++i)
                    {
                        const float y = rig.buffers[c][i];
                        run[c] = std::fpclassify(y) == FP_SUBNORMAL ? run[c] + 1 : 0;
                        ASSERT_LE(run[c], kLongestDenormalRun) << pos + i;
                        if (std::fabs(y) > 1e-6f)
                            lastAudible = pos + i;
                    }
            }
            EXPECT_LT(lastAudible, 2 * second - 4 * kBlock);
        }
}

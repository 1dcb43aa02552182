// Several voices' states of one filter rendered at once (renderVoices, which a group uses for voices
// whose chains render alone) against the same voices rendered one after the other: every sample equal.
// Voices differ in channel count, modulation and input; blocks of several lengths, and a bypassed filter;
// eight-lane (AVX2) and four-lane vectors.

#include "FilterRig.h"

#include "audio/Simd8.h"
#include "filters/FilterTwoPole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FilterTest;

namespace
{
constexpr float kRate = 48000.0f;
constexpr int kMaxVoices = 16;

// One voice's state, stand-in voice and channels.
struct VoiceSide
{
    TestVoice voice;
    FilterState state;
    float storage[FilterState::kMaxChannels][Rig::kBufferSamples] = {};
    float* pointers[FilterState::kMaxChannels] = {storage[0], storage[1], storage[2], storage[3],
                                                 storage[4], storage[5], storage[6], storage[7]};
    int channelCount = 1;
};

struct Case
{
    const char* member;
    int voices;
    bool bypass;
    bool eightLanes; // the AVX2 path where the processor has it, else the four-lane path only
};
} // namespace

TEST(FilterSideBySide, VoicesRenderedTogetherEqualVoicesRenderedAlone)
{
    const Case cases[] = {
        {"LP12", 2, false, true}, {"LP12", 8, false, true},   {"HP12", 3, false, true},  {"HP12", 7, false, true},
        {"BP6", 5, false, true},  {"BP6", 8, false, true},    {"LP12", 4, true, true},   {"LP12", 16, false, true},
        {"HP12", 11, false, true}, {"LP12", 16, false, false}, {"BP6", 11, false, false}, {"HP12", 6, false, false},
    };
    const int blocks[] = {64, 37, 64, 1, 3, 0, 64, 128, 17};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " voices " + std::to_string(c.voices) + (c.bypass ? " bypassed" : "")
                     + (c.eightLanes ? "" : " four lanes"));
        simd8::allow(c.eightLanes);
        Rig rig(c.member, kRate);
        ASSERT_TRUE(rig.ok());
        rig.set(TwoPoleFilter::kResonance, 0.6);
        rig.set(Filter::kBypass, c.bypass ? 1 : 0);
        ASSERT_TRUE(rig.filter->rendersAlone());
        std::vector<VoiceSide> alone(static_cast<size_t>(c.voices)), together(static_cast<size_t>(c.voices));
        for (int v = 0; v < c.voices; ++v)
        {
            for (std::vector<VoiceSide>* side : {&alone, &together})
            {
                VoiceSide& s = (*side)[static_cast<size_t>(v)];
                s.voice.context = &rig.context;
                s.channelCount = 1 + v % 3; // mono, stereo and three channels side by side
                rig.filter->init(&s.state, &s.voice, 1.0f / kRate);
            }
        }
        uint32_t seed = 1;
        for (int block = 0; block < 40; ++block)
        {
            const int n = blocks[block % 9];
            FilterState* states[kMaxVoices];
            float** channels[kMaxVoices];
            int counts[kMaxVoices];
            for (int v = 0; v < c.voices; ++v)
            {
                // Each voice its own cutoff sweep and input (noise, and a loud click now and then).
                const float cutoff = 0.3f * std::sin(0.1f * static_cast<float>(block) + static_cast<float>(v));
                const std::vector<float> in = noise(n, ++seed, block % 7 == 3 ? 8.0 : 0.5);
                for (std::vector<VoiceSide>* side : {&alone, &together})
                {
                    VoiceSide& s = (*side)[static_cast<size_t>(v)];
                    s.state.params[0] = cutoff;
                    for (int ch = 0; ch < s.channelCount; ++ch)
                        for (int i = 0; i < n; ++i)
                            s.storage[ch][i] = in[static_cast<size_t>(i)] * static_cast<float>(ch + 1);
                }
                VoiceSide& a = alone[static_cast<size_t>(v)];
                rig.filter->render(&a.state, a.pointers, n, a.channelCount);
                VoiceSide& t = together[static_cast<size_t>(v)];
                states[v] = &t.state;
                channels[v] = t.pointers;
                counts[v] = t.channelCount;
            }
            rig.filter->renderVoices(states, channels, c.voices, n, counts);
            for (int v = 0; v < c.voices; ++v)
            {
                const VoiceSide& a = alone[static_cast<size_t>(v)];
                const VoiceSide& t = together[static_cast<size_t>(v)];
                ASSERT_EQ(counts[v], a.channelCount);
                for (int ch = 0; ch < a.channelCount; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(t.storage[ch][i], a.storage[ch][i])
                            << "block " << block << " voice " << v << " channel " << ch << " sample " << i;
                EXPECT_EQ(t.state.params[0], a.state.params[0]) << "the parameter block is back at rest";
            }
        }
    }
    simd8::allow(true);
}

TEST(FilterSideBySide, TwoPoleCoefficientsFollowEveryMoveOfCutoffAndResonance)
{
    // The two-pole filters keep their coefficients while cutoff and resonance stay: blocks where the
    // row, the modulation or the resonance moves, and blocks where nothing does, give exactly what
    // the section gives with the coefficients worked out afresh for every block.
    struct Block
    {
        double cutoffRow, resonanceRow;
        float cutoffMod;
    };
    const Block blocks[] = {{0.5, 0.2, 0.0f}, {0.5, 0.2, 0.0f}, {0.5, 0.2, 0.1f}, {0.5, 0.2, 0.1f}, {0.5, 0.7, 0.1f},
                            {0.5, 0.7, 0.1f}, {0.3, 0.7, 0.1f}, {0.3, 0.7, 0.0f}, {0.3, 0.7, 0.0f}, {0.5, 0.2, 0.0f}};
    Rig rig("LP12", kRate);
    ASSERT_TRUE(rig.ok());
    rig.start();
    dsp::ZdfSvf reference;
    const std::vector<float> in = noise(64 * 10, 5, 0.5);
    for (int b = 0; b < 10; ++b)
    {
        rig.set(TwoPoleFilter::kCutoff, blocks[b].cutoffRow);
        rig.set(TwoPoleFilter::kResonance, blocks[b].resonanceRow);
        const std::vector<float> block(in.begin() + b * 64, in.begin() + (b + 1) * 64);
        const float mod = blocks[b].cutoffMod;
        const Signal out = rig.run(Signal{block}, [mod](float* params, int) { params[0] = mod; });
        const dsp::ZdfCoefficients c = TwoPole::coefficients(FilterSupport::plus(blocks[b].cutoffRow, mod),
                                                             FilterSupport::plus(blocks[b].resonanceRow, 0.0f), kRate);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[0][static_cast<size_t>(i)], reference.tick(block[static_cast<size_t>(i)], c).low)
                << "block " << b << " sample " << i;
        reference.flush();
    }
}

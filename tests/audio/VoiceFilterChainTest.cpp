// The voice side of a group's filter chain, with filters made for this test through the custom module
// factory: "FilterTestGain" (multiplies by 2 x ("Gain" + its slot) x its multiplying slot), "FilterTestStereo"
// (makes the voice stereo, the right channel the negated left), "FilterTestTail" (a one-pole that rings
// on after its input ends), "FilterTestScratch" (asks for 4000 bytes of per-voice scratch memory) and
// "FilterTestTone" (a generator that also writes event parameter 0) and "FilterTestAlone" (renders
// alone and passes the audio). One group plays a constant 0.5
// sample on a loop at root key 60; levels are multiples of an unmodulated voice's level.

#include "audio/VoiceFixture.h"

#include "QEPub.h"
#include "audio/Simd16.h"
#include "audio/Simd8.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "filters/Filter.h"
#include "filters/FilterRows.h"
#include "filters/FilterState.h"
#include "state/ModuleFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

// What the test filters were asked to do, in order: "init Gain", "render Stereo", "free Tail" ...
std::vector<std::string> calls;

bool called(const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Rows: "Gain" (normalized, slot 0), "Mode" (a plain enumeration, no slot), "Shift" (real, flagged as
// destination: slot 1), "Scale" (real, a multiplying destination: slot 2).
constexpr Param kGainRows[] = {
    QE_FILTER_COMMON_ROWS("FilterTestGain"),
    paramPercent("Gain", 0.5),
    paramChoice("Mode", "A|B", 0),
    paramReal("Shift", "%", 0, 0, 1, Param::kDisplayLinear0, Param::kModDest),
    paramReal("Scale", "%", 0, 1, 1, Param::kDisplayLinear0, Param::kModDest | Param::kModDestSpecial),
    paramEnd()};

class TestGain : public Filter
{
public:
    explicit TestGain(Module* parent) : Filter(parent) { initParams(kGainRows, nullptr, true); }
    void init(FilterState* state, VoiceInfo*, float) override
    {
        state->owner = this;
        state->clearParams();
        state->params[2] = 1.0f; // the multiplying slot starts at 1
        calls.push_back("init Gain");
    }
    void render(FilterState* state, float** channels, int n, int& channelCount) override
    {
        calls.push_back("render Gain");
        if (!isBypassed())
        {
            const float gain = 2.0f * static_cast<float>(getReal(3) + state->params[0]) * state->params[2];
            for (int ch = 0; ch < channelCount; ++ch)
                for (int i = 0; i < n; ++i)
                    channels[ch][i] *= gain;
            lastGain = gain;
        }
        state->clearParams();
        state->params[2] = 1.0f;
    }
    void free(FilterState*) override { calls.push_back("free Gain"); }
    static float lastGain;
};
float TestGain::lastGain = 0;

constexpr Param kPlainRows[] = {QE_FILTER_COMMON_ROWS("FilterTestPlain"), paramEnd()};

class TestStereo : public Filter
{
public:
    explicit TestStereo(Module* parent) : Filter(parent) { initParams(kPlainRows, nullptr, true); }
    void init(FilterState*, VoiceInfo*, float) override { calls.push_back("init Stereo"); }
    void render(FilterState*, float** channels, int n, int& channelCount) override
    {
        calls.push_back("render Stereo");
        for (int i = 0; i < n; ++i)
            channels[1][i] = -channels[0][i];
        channelCount = 2;
    }
    void free(FilterState*) override { calls.push_back("free Stereo"); }
};

class TestTail : public Filter
{
public:
    struct Ring
    {
        float y[FilterState::kMaxChannels];
    };
    explicit TestTail(Module* parent) : Filter(parent) { initParams(kPlainRows, nullptr, true); }
    void init(FilterState* state, VoiceInfo*, float) override { state->clearState(); }
    void render(FilterState* state, float** channels, int n, int& channelCount) override
    {
        Ring& ring = state->state<Ring>();
        for (int ch = 0; ch < channelCount; ++ch)
            for (int i = 0; i < n; ++i)
                channels[ch][i] = ring.y[ch] = 0.001f * channels[ch][i] + 0.999f * ring.y[ch];
    }
    void free(FilterState*) override { calls.push_back("free Tail"); }
};

class TestScratch : public Filter
{
public:
    static constexpr int kBytes = 4000;
    explicit TestScratch(Module* parent) : Filter(parent) { initParams(kPlainRows, nullptr, true); }
    int getRequiredMemoryBufferBytes() const override { return kBytes; }
    void init(FilterState*, VoiceInfo* voice, float) override
    {
        void* memory = voice->getMemoryBuffer(kBytes);
        calls.push_back(memory != nullptr ? "scratch" : "no scratch");
        if (memory != nullptr)
            std::memset(memory, 0x5a, kBytes);
    }
};

class TestTone : public Filter
{
public:
    explicit TestTone(Module* parent) : Filter(parent) { initParams(kPlainRows, nullptr, true); }
    void init(FilterState*, VoiceInfo* voice, float samplePeriod) override
    {
        const VoiceParams& params = voice->getPitch(true);
        calls.push_back("key " + std::to_string(voice->key()) + " velocity " + std::to_string(voice->eventVelocity())
                        + " pitch " + std::to_string(params.keyPitch) + (voice->context() != nullptr ? " context" : "")
                        + (voice->scriptEvent() != nullptr ? " event" : "")
                        + (samplePeriod == 1.0f / 48000.0f ? " period" : ""));
        voice->setModSource(-1, 0.25f);
    }
    void render(FilterState*, float** channels, int n, int& channelCount) override
    {
        for (int i = 0; i < n; ++i)
            channels[0][i] += 0.1f;
        channelCount = std::max(channelCount, 1);
    }
};

// Renders alone and leaves the audio as it is; says how many voices each side-by-side call served.
class TestAlone : public Filter
{
public:
    explicit TestAlone(Module* parent) : Filter(parent) { initParams(kPlainRows, nullptr, true); }
    bool rendersAlone() const override { return true; }
    void renderVoices(FilterState* const* states, float** const* channels, int count, int n, int* channelCounts) override
    {
        calls.push_back("side by side " + std::to_string(count));
        Filter::renderVoices(states, channels, count, n, channelCounts);
    }
};

class TestFilters : public CustomModuleFactory
{
public:
    Module* create(const char* typeName, Module* parent) override
    {
        if (std::strcmp(typeName, "FilterTestGain") == 0)
            return new TestGain(parent);
        if (std::strcmp(typeName, "FilterTestStereo") == 0)
            return new TestStereo(parent);
        if (std::strcmp(typeName, "FilterTestTail") == 0)
            return new TestTail(parent);
        if (std::strcmp(typeName, "FilterTestScratch") == 0)
            return new TestScratch(parent);
        if (std::strcmp(typeName, "FilterTestTone") == 0)
            return new TestTone(parent);
        if (std::strcmp(typeName, "FilterTestAlone") == 0)
            return new TestAlone(parent);
        return nullptr;
    }
};

class VoiceFilterChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        calls.clear();
        setCustomModuleFactory(&factory);
    }
    void TearDown() override { setCustomModuleFactory(nullptr); }

    TestFilters factory;
};

// The smallest scratch memory of any voice of the pool (every voice taken once, then given back).
int smallestScratch(Player& player)
{
    VoicePool& pool = player.engine.instrument()->getVoicePool();
    Group* group = player.engine.instrument()->getGroup(0);
    std::vector<Voice*> taken;
    int smallest = 1 << 30;
    for (int k = 0; k < pool.getNumVoices(); ++k)
        if (Voice* v = pool.allocVoice(group, 0, 60))
        {
            taken.push_back(v);
            smallest = std::min(smallest, v->getMemoryCapacity());
        }
    for (Voice* v : taken)
        pool.freeVoice(v);
    return taken.empty() ? 0 : smallest;
}

std::string filters(const std::string& list, const std::string& routings = "")
{
    return ",'Filters':[" + list + "]" + (routings.empty() ? "" : ",'ModRoutings':[" + routings + "]");
}
} // namespace

TEST_F(VoiceFilterChain, FiltersRunInChainOrderAndTheirChannelCountDecidesTheMix)
{
    // Gain 1 doubles the mono sample; then the voice becomes stereo with the right side negated.
    Player player(instrument(filters("{'Module':'FilterTestGain','Gain':1.0},{'Module':'FilterTestStereo'}")));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(0.1), {{0, 0x90, 60, 127}});
    EXPECT_NEAR(player.level(0.05), 2.0, 1e-5);
    EXPECT_NEAR(player.engine.outRight[at(0.05)] / kUnitLevel, -2.0, 1e-5);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "init Gain");
    EXPECT_EQ(calls[1], "init Stereo");
    EXPECT_EQ(calls[2], "render Gain");
    EXPECT_EQ(calls[3], "render Stereo");

    // The voice ends: its filters are freed in chain order.
    calls.clear();
    player.engine.run(at(0.1), {{player.engine.position(), 0x80, 60, 0}});
    EXPECT_EQ(player.voices(), 0);
    std::vector<std::string> freed;
    for (const std::string& c : calls)
        if (c.rfind("free", 0) == 0)
            freed.push_back(c);
    EXPECT_EQ(freed, (std::vector<std::string>{"free Gain", "free Stereo"}));
}

TEST_F(VoiceFilterChain, RoutingsWriteTheParameterBlocks)
{
    // Velocity 64 reads 0.5; the filter's gain is 2 x (0.5 + slot 0) x slot 2.
    struct Case
    {
        const char* name;
        std::string filterRoutings; // owned by the filter
        std::string groupRoutings;
        double gain;
    } cases[] = {
        {"no routing", "", "", 1.0},
        {"the filter's own routing into \"Gain\"", "{'Module':'ModRouting','Source':'Velocity','Dest':'Gain','Depth':1}", "", 2.0},
        {"its routing into \"Scale\" multiplies", "{'Module':'ModRouting','Source':'Velocity','Dest':'Scale','Depth':1}", "", 0.5},
        // "Custom Dest": target 1 (the first filter), parameter 0 or 1, 0x40000 to multiply.
        {"a group routing into the first filter's slot 0", "", "{'Module':'ModRouting','Source':'Velocity','Depth':1,'Custom Dest':256}", 2.0},
        {"a group routing into slot 1 (\"Shift\") reaches it, the filter ignores it", "",
         "{'Module':'ModRouting','Source':'Velocity','Depth':1,'Custom Dest':257}", 1.0},
        {"a group routing multiplying slot 2", "",
         "{'Module':'ModRouting','Source':'Velocity','Depth':1,'Custom Dest':" + std::to_string(0x40000 | 0x100 | 2) + "}", 0.5},
        // Slot 3 is beyond the filter's three destinations, filter 2 beyond the chain.
        {"beyond the slots", "", "{'Module':'ModRouting','Source':'Velocity','Depth':1,'Custom Dest':259}", 1.0},
        {"beyond the chain", "", "{'Module':'ModRouting','Source':'Velocity','Depth':1,'Custom Dest':512}", 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string own = c.filterRoutings.empty() ? "" : ",'ModRoutings':[" + c.filterRoutings + "]";
        Player player(instrument(filters("{'Module':'FilterTestGain'" + own + "}", c.groupRoutings)));
        ASSERT_TRUE(player.loaded());
        EXPECT_EQ(player.engine.instrument()->getGroup(0)->getNumFilterModDests(0), 3);
        player.engine.run(at(0.1), {{0, 0x90, 60, 64}});
        EXPECT_NEAR(player.level(0.05), c.gain, 1e-5);
    }
}

TEST_F(VoiceFilterChain, BypassedFiltersAreStillCalled)
{
    Player player(instrument(filters("{'Module':'FilterTestGain','Gain':1.0,'Bypass':1}",
                                     "{'Module':'ModRouting','Source':'Velocity','Depth':1,'Custom Dest':256}")));
    ASSERT_TRUE(player.loaded());
    TestGain::lastGain = 0;
    player.engine.run(at(0.1), {{0, 0x90, 60, 64}});
    EXPECT_NEAR(player.level(0.05), 1.0, 1e-6) << "the audio passes untouched";
    EXPECT_TRUE(called("render Gain")) << "the bypassed filter clears its own parameter block";
    EXPECT_EQ(TestGain::lastGain, 0.0f);
}

TEST_F(VoiceFilterChain, ATailKeepsTheVoiceUntilItIsInaudible)
{
    // A sample of 0.1 s without loop; the ringing filter decays by 0.999 per sample, from 0.5 to
    // 1e-6 in about 0.27 s.
    Player player(instrument(filters("{'Module':'FilterTestTail'}"), ",'Loop':'Off','End':4800"));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(0.3), {{0, 0x90, 60, 127}});
    EXPECT_EQ(player.voices(), 1) << "the sample has ended, the filter still rings";
    EXPECT_GT(std::fabs(player.engine.outLeft[at(0.29)]), 1e-6f);
    player.engine.run(at(0.2));
    EXPECT_EQ(player.voices(), 0);
    EXPECT_TRUE(called("free Tail"));
}

TEST_F(VoiceFilterChain, AGeneratorSeesTheVoiceAndKeepsItAlive)
{
    // The tone adds 0.1 to a short sample; it sees the note and writes event parameter 0 (0.25), which
    // a routing adds to the volume.
    Player player(instrument(filters("{'Module':'FilterTestTone'}",
                                     "{'Module':'ModRouting','Source':'Event Param 0','Depth':1,'Custom Dest':1}"),
                             ",'Loop':'Off','End':2400"));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(0.3), {{0, 0x90, 72, 100}});
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "key 72 velocity 100 pitch 1.000000 context event period");
    // (0.5 + 0.1) x 0.7071 x (0.7071 + 0.25): the routing reads the value the generator wrote.
    EXPECT_NEAR(player.engine.outLeft[at(0.02)], 0.6f * 0.70710677f * (0.70710677f + 0.25f), 1e-4);
    EXPECT_EQ(player.voices(), 1) << "the sample ended at 0.05 s, the generator sounds on";
    EXPECT_NEAR(player.engine.outLeft[at(0.2)], 0.1f * 0.70710677f * (0.70710677f + 0.25f), 1e-4);
}

TEST_F(VoiceFilterChain, ScratchMemoryIsReservedWhenTheChainChanges)
{
    // Every voice of the pool gets the filter's scratch memory when the instrument loads with it, and
    // when the filter joins the chain while audio runs (the write holds the render lock).
    for (bool atLoad : {true, false})
    {
        SCOPED_TRACE(atLoad ? "in the description" : "added while audio runs");
        calls.clear();
        Player player(instrument(atLoad ? filters("{'Module':'FilterTestScratch'}") : ""));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(0.01));
        if (!atLoad)
            ASSERT_TRUE(player.engine.engine().setValueAtPath("Groups/0/Filters/0", QuarnEngine::ValueAtPath{4, 1, "{'Module':'FilterTestScratch'}"}));
        EXPECT_GE(smallestScratch(player), TestScratch::kBytes) << "before any note";
        player.engine.run(at(0.05), {{player.engine.position(), 0x90, 60, 127}});
        EXPECT_TRUE(called("scratch"));
        EXPECT_FALSE(called("no scratch"));
    }
}

TEST_F(VoiceFilterChain, DestinationCountsFollowTheChain)
{
    Player player(instrument(filters("{'Module':'FilterTestStereo'},{'Module':'FilterTestGain'}")));
    ASSERT_TRUE(player.loaded());
    Group* group = player.engine.instrument()->getGroup(0);
    EXPECT_EQ(group->getNumFilterModDests(0), 0);
    EXPECT_EQ(group->getNumFilterModDests(1), 3);
    ASSERT_TRUE(player.engine.engine().setValueAtPath("Groups/0/Filters/0", QuarnEngine::ValueAtPath{4, 1, "{'Module':'FilterTestGain'}"}));
    EXPECT_EQ(group->getNumFilterModDests(0), 3);
    EXPECT_EQ(group->getNumFilterModDests(1), 0);
    EXPECT_EQ(group->getNumFilterModDests(2), 3);
    ASSERT_TRUE(player.engine.engine().setValueAtPath("Groups/0/Filters/0", QuarnEngine::ValueAtPath{4, 1, "null"}));
    EXPECT_EQ(group->getNumFilterModDests(0), 0);
    EXPECT_EQ(group->getNumFilterModDests(1), 3);
    EXPECT_EQ(group->getNumFilterModDests(2), 0);
}

TEST_F(VoiceFilterChain, VoicesWhoseFiltersRenderAloneRunSideBySideAndSoundAsAlone)
{
    // Nineteen notes of different keys and velocities through a low-pass whose cutoff the velocity and
    // an LFO move. With "FilterTestAlone" after it the group runs the voices' chains side by side (a
    // batch of sixteen, then three); with "FilterTestGain" at gain 1 (which does not render alone) one
    // voice after the other. Both sound exactly the same.
    const std::string lowPass = "{'Module':'FilterLP12','Cutoff':0.5,'Resonance':0.4,'ModRoutings':["
                                "{'Module':'ModRouting','Source':'Velocity','Dest':'Cutoff','Depth':0.5},"
                                "{'Module':'ModRouting','Source':'Mod 1','Dest':'Cutoff','Depth':0.3}]}";
    const std::string lfo = ",'ModSources':[{'Module':'ModSourceLFO','Wave':'Sine','Rate':0.8}]";
    std::vector<float> left[2], right[2];
    for (int sideBySide = 0; sideBySide < 2; ++sideBySide)
    {
        calls.clear();
        const std::string last = sideBySide != 0 ? "{'Module':'FilterTestAlone'}" : "{'Module':'FilterTestGain','Gain':0.5}";
        Player player(instrument(lfo + filters(lowPass + "," + last), "", sineSample()));
        ASSERT_TRUE(player.loaded());
        std::vector<TestEngine::Midi> notes;
        for (int k = 0; k < 19; ++k)
            notes.push_back({at(0.001 * k), 0x90, static_cast<unsigned char>(40 + 2 * k), static_cast<unsigned char>(20 + 5 * k)});
        player.engine.run(at(0.3), notes);
        ASSERT_EQ(player.voices(), 19);
        left[sideBySide] = player.engine.outLeft;
        right[sideBySide] = player.engine.outRight;
        if (sideBySide != 0)
        {
            EXPECT_TRUE(called("side by side 16"));
            EXPECT_TRUE(called("side by side 3"));
        }
    }
    ASSERT_EQ(left[0].size(), left[1].size());
    for (size_t i = 0; i < left[0].size(); ++i)
    {
        ASSERT_EQ(left[1][i], left[0][i]) << "sample " << i;
        ASSERT_EQ(right[1][i], right[0][i]) << "sample " << i;
    }
    float loudest = 0;
    for (float x : left[0])
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_GT(loudest, 0.05f) << "the voices sound";
}

TEST_F(VoiceFilterChain, WiderLanePathsSoundAsTheFourLanePaths)
{
    // Where the processor runs AVX2 the kernels, the filters side by side and the mixing take eight
    // lanes at a time, and where it runs AVX-512 some of them sixteen; forbidden those paths they take
    // four. Notes of many pitches (the kernels' short and long calls) through low-passes side by side,
    // half of them released (their gains ramp down), sound the same every way.
    const std::string chain = ",'ModSources':[{'Module':'ModSourceLFO','Wave':'Sine','Rate':0.8}]"
                              ",'Filters':[{'Module':'FilterLP12','Cutoff':0.5,'Resonance':0.4,'ModRoutings':["
                              "{'Module':'ModRouting','Source':'Mod 1','Dest':'Cutoff','Depth':0.3}]}]";
    std::vector<float> left[3], right[3];
    for (int width = 0; width < 3; ++width)
    {
        simd8::allow(width >= 1);
        simd16::allow(width >= 2);
        Player player(instrument(chain, "", sineSample()));
        ASSERT_TRUE(player.loaded());
        std::vector<TestEngine::Midi> notes;
        for (int k = 0; k < 21; ++k)
            notes.push_back({at(0.002 * k), 0x90, static_cast<unsigned char>(24 + 4 * k), static_cast<unsigned char>(40 + 4 * k)});
        for (int k = 1; k < 21; k += 2)
            notes.push_back({at(0.1 + 0.003 * k), 0x80, static_cast<unsigned char>(24 + 4 * k), 64});
        player.engine.run(at(0.25), notes);
        left[width] = player.engine.outLeft;
        right[width] = player.engine.outRight;
    }
    simd8::allow(true);
    simd16::allow(true);
    for (int width = 1; width < 3; ++width)
    {
        ASSERT_EQ(left[width].size(), left[0].size());
        for (size_t i = 0; i < left[0].size(); ++i)
        {
            ASSERT_EQ(left[width][i], left[0][i]) << "sample " << i << ", width " << width;
            ASSERT_EQ(right[width][i], right[0][i]) << "sample " << i << ", width " << width;
        }
    }
}

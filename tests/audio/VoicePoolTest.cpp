// Voice allocation under the limits of the instrument's voice groups: pool size, stealing per mode,
// per-key limits, exclusive groups, reclaiming and per-voice scratch memory.

#include "TestSupport.h"

#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/VoiceGroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Builds an instrument from text with `groups` groups, where group g names voice group g, then
// sets the context to 48 kHz and calls initAudio so the instrument's voice pool exists; play()
// allocates straight from that pool for a key, without any note event or sample.
struct Rig
{
    // voiceGroups: the description of the "Voice Groups" entries; group k uses voice group k (group 0:
    // none of its own).
    explicit Rig(const std::string& voiceGroups, int groups = 3)
    {
        std::string list;
        // The comma goes before every entry but the first, so the joined list stays valid in the
        // instrument text.
        for (int g = 0; g < groups; ++g)
            list += std::string(g > 0 ? "," : "") + "{'Module':'Group','Voice Group':" + std::to_string(g) + "}";
        CapturedText quiet;
        // The rig owns the deserialized instrument; the sample rate is set on the context before
        // initAudio receives it.
        instrument.reset(static_cast<Instrument*>(deserialize(
            ("{ 'Module':'Instrument', 'Groups':[" + list + "], 'Voice Groups':[" + voiceGroups + "] }").c_str(), nullptr)));
        context.setSampleRate(48000);
        instrument->initAudio(&context);
    }
    VoicePool& pool() { return instrument->getVoicePool(); }
    Voice* play(int group, int key)
    {
        Group* g = instrument->getGroup(group);
        // The voice group index comes from the group's own "Voice Group" setting, so group 1
        // allocates under voice group 1.
        return pool().allocVoice(g, g->getInt(Group::kVoiceGroup), key);
    }
    VoiceGroup* voiceGroup(int k) { return static_cast<VoiceGroup*>(instrument->getChild(Instrument::kVoiceGroups, k)); }

    Context context;
    std::unique_ptr<Instrument> instrument;
};

// A voice group with every setting at its default; as the first entry it is voice group 0, which
// group 0 uses.
const char* const kDefault = "{'Module':'VoiceGroup'}";
} // namespace

TEST(VoicePool, PoolSizeFollowsTheInstrumentWideLimit)
{
    struct Case
    {
        int max;
        int voices;
    } cases[] = {{32, 45}, {1, 11}, {999, 1108}};
    for (const Case& c : cases)
    {
        Rig rig("{'Module':'VoiceGroup','Max Voices':" + std::to_string(c.max) + "}");
        EXPECT_EQ(rig.pool().getNumVoices(), c.voices) << c.max;
        EXPECT_EQ(rig.pool().getMaxPolyphony(false), c.max);
    }
}

TEST(VoicePool, StealingModes)
{
    // Four voices on keys 60, 64, 62, 61 (oldest first) under a limit of 4; the fifth note steals.
    struct Case
    {
        const char* mode;
        bool prefer;
        std::vector<int> releasedAt; // release stamps for voices 0..3, 0 = held
        int victim;
    } cases[] = {
        {"Oldest", false, {0, 0, 0, 0}, 0},
        {"Newest", false, {0, 0, 0, 0}, 3},
        {"Highest", false, {0, 0, 0, 0}, 1},
        {"Lowest", false, {0, 0, 0, 0}, 0},
        {"Oldest", true, {0, 0, 7, 5}, 3},  // smallest release stamp among the released
        {"Newest", true, {0, 9, 0, 5}, 1},  // largest release stamp
        {"Highest", true, {0, 0, 5, 7}, 2}, // highest key among the released
        {"Oldest", false, {0, 0, 7, 5}, 0}, // without the preference the oldest goes
    };
    // Key order makes voice 1 (key 64) the highest and voice 0 (key 60) the lowest, which fixes
    // the victims of those modes.
    const int keys[] = {60, 64, 62, 61};
    for (const Case& c : cases)
    {
        Rig rig(std::string("{'Module':'VoiceGroup','Max Voices':4,'Voice Stealing':'") + c.mode
                + "','Prefer Released':" + (c.prefer ? "1" : "0") + "}");
        std::vector<Voice*> voices;
        for (int k = 0; k < 4; ++k)
        {
            voices.push_back(rig.play(0, keys[k]));
            if (c.releasedAt[static_cast<size_t>(k)] != 0)
            {
                // Release is faked by setting the state and stamp directly, so the stamps in the
                // table decide the order among released voices.
                voices.back()->state = Voice::Released;
                voices.back()->releaseStamp = static_cast<uint32_t>(c.releasedAt[static_cast<size_t>(k)]);
            }
        }
        // With four voices already under a limit of 4, this fifth allocation must steal one.
        Voice* fresh = rig.play(0, 70);
        ASSERT_NE(fresh, nullptr);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(voices[static_cast<size_t>(k)]->state == Voice::Stolen, k == c.victim)
                << c.mode << (c.prefer ? " preferring released" : "") << ", voice " << k;
        EXPECT_EQ(rig.voiceGroup(0)->voiceCount, 5) << "the victim counts until it is freed";
    }
}

TEST(VoicePool, PedalHeldAndQuietestChoices)
{
    Rig rig("{'Module':'VoiceGroup','Max Voices':3,'Voice Stealing':'Oldest','Prefer Released':1}");
    std::vector<Voice*> v;
    ScriptEvent pedal;
    // Key 129 on the voice's event is how this test marks a voice as pedal-held.
    pedal.key = 129;
    for (int k = 0; k < 3; ++k)
        v.push_back(rig.play(0, 60 + k));
    v[1]->event = &pedal;
    rig.play(0, 70);
    EXPECT_EQ(v[1]->state, Voice::Stolen) << "with nothing released, a pedal-held voice goes first";
    // Cleared because `pedal` is destroyed before `rig`, so no voice is left pointing at it.
    v[1]->event = nullptr;

    Rig quiet("{'Module':'VoiceGroup','Max Voices':2,'Voice Stealing':'Quietest'}");
    Voice* young = quiet.play(0, 60);
    Voice* old = quiet.play(0, 61);
    young->amplitude = 0.1f;
    young->age = 0.5f; // counts as 0.6
    old->amplitude = 0.5f;
    // The old voice counts at its plain 0.5, below the young voice's 0.6.
    old->age = 3.0f;
    quiet.play(0, 62);
    EXPECT_EQ(old->state, Voice::Stolen) << "a young voice counts as louder than it is";
    EXPECT_EQ(young->state, Voice::Playing);
}

TEST(VoicePool, PerKeyLimitsAndOwnVoiceGroups)
{
    Rig rig(std::string(kDefault) + ",{'Module':'VoiceGroup','Max Voices':2,'Per-Key Voices':1}");
    Voice* first = rig.play(1, 60);
    Voice* other = rig.play(1, 62);
    // Same key as `first` with a per-key limit of 1, while the group still has room under its
    // limit of 2.
    Voice* again = rig.play(1, 60);
    EXPECT_EQ(first->state, Voice::Stolen) << "the same key steals below the limit";
    EXPECT_EQ(other->state, Voice::Playing) << "only the same-key victim in one pass";
    EXPECT_EQ(again->voiceGroup, rig.voiceGroup(1));
    EXPECT_EQ(rig.voiceGroup(1)->voiceCount, 3);
    EXPECT_EQ(rig.instrument->getGroup(1)->voiceCount, 3);

    rig.pool().freeVoice(first);
    EXPECT_EQ(rig.voiceGroup(1)->voiceCount, 2);
    // Voice group 0 also tallies group 1's voices, so freeing one lowers both counts.
    EXPECT_EQ(rig.voiceGroup(0)->voiceCount, 2);
    EXPECT_EQ(rig.instrument->getGroup(1)->getInt(Group::kVoices), 2);
}

TEST(VoicePool, ExclusiveGroupsChokeEachOther)
{
    Rig rig(std::string(kDefault) + ",{'Module':'VoiceGroup','Exclusive Group':5,'Fade Time':0},"
            "{'Module':'VoiceGroup','Exclusive Group':5,'Fade Time':30}",
            3);
    // Groups 1 and 2 use voice groups 1 and 2, which share exclusive group 5; group 0 has no
    // exclusive group.
    Voice* closedHat = rig.play(1, 42);
    Voice* closedAgain = rig.play(1, 44);
    Voice* plain = rig.play(0, 36);
    EXPECT_EQ(closedHat->state, Voice::Playing) << "a voice group does not choke itself";
    EXPECT_EQ(closedHat->fadeTimeMs, 0);
    // Starting a voice in voice group 2 chokes both voices of voice group 1, each fading at voice
    // group 1's fade time of 0.
    Voice* open = rig.play(2, 46);
    EXPECT_EQ(closedHat->state, Voice::Stolen);
    EXPECT_EQ(closedAgain->state, Voice::Stolen);
    EXPECT_EQ(plain->state, Voice::Playing) << "voices without an own voice group are never choked";
    EXPECT_EQ(open->fadeTimeMs, 30);
    EXPECT_LT(closedHat->fadeRate, -1e30f) << "a fade time of 0 silences at once";
}

TEST(VoicePool, ReclaimingWhenEveryVoiceIsInUse)
{
    Rig rig("{'Module':'VoiceGroup','Max Voices':1,'Voice Stealing':5}"); // 11 voices, no limiting
    std::vector<Voice*> v;
    for (int k = 0; k < 11; ++k)
        v.push_back(rig.play(0, 40 + k));
    // Marked stolen and almost silent so that it is the only quietest stolen candidate among the
    // 11 busy voices.
    v[3]->state = Voice::Stolen;
    v[3]->amplitude = 0.00001f;
    v[3]->age = 2;
    EXPECT_EQ(rig.play(0, 90), v[3]) << "the quietest stolen voice is reused";

    // Every slot of every voice now has a read pending.
    for (Voice* voice : v)
        for (auto& slot : voice->slots)
            slot.state = StreamBuffer::LoadRequested;
    Voice* newest = rig.play(0, 91); // v[3], reused just now, is the newest and has no reads pending
    EXPECT_EQ(newest, v[3]);
    for (auto& slot : newest->slots)
        slot.state = StreamBuffer::LoadRequested;
    EXPECT_EQ(rig.play(0, 92), newest) << "with reads pending everywhere the newest voice is cut";
    // Reuse hands back a voice that is already counted, so the count stays at the pool size.
    EXPECT_EQ(rig.voiceGroup(0)->voiceCount, 11);
}

TEST(VoicePool, ScratchMemoryGrowsToTheLargestRequest)
{
    Rig rig(kDefault);
    rig.pool().perVoiceExtraBuffer(69744);
    // A smaller later request leaves the capacity at the largest one so far.
    rig.pool().perVoiceExtraBuffer(51208);
    Voice* v = rig.play(0, 60);
    EXPECT_EQ(v->getMemoryCapacity(), 69752) << "whole 8-byte words, one more than asked";
    EXPECT_NE(v->getMemoryBuffer(69744), nullptr);
    // 69753 is one byte past the capacity of 69752, so the buffer is refused.
    EXPECT_EQ(v->getMemoryBuffer(69753), nullptr);
}

TEST(VoicePool, FreeAllReturnsEveryVoice)
{
    Rig rig(kDefault);
    for (int k = 0; k < 10; ++k)
        rig.play(k % 3, 60 + k);
    rig.pool().freeAll();
    EXPECT_EQ(rig.voiceGroup(0)->voiceCount, 0);
    EXPECT_EQ(rig.instrument->getGroup(0)->firstVoice, nullptr);
    int reused = 0;
    // The cap of 100 keeps the loop finite if allocation keeps succeeding.
    while (rig.play(0, 60) != nullptr && reused < 100)
        ++reused;
    EXPECT_EQ(reused, 100) << "allocation never runs out";
}

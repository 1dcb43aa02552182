// Groups of a large instrument: each sounds when it has voices, and a group that was silent starts its
// next note at its gain, whatever its gain was when it last sounded.

#include "audio/VoiceFixture.h"

#include "state/Group.h"
#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace VoiceFixture;

namespace
{
constexpr int kGroups = 70; // more than one word of the instrument's group bits
constexpr int kFirstKey = 30;

// kGroups groups, group g playing the constant sample on key kFirstKey + g only.
std::string manyGroups()
{
    std::string groups;
    for (int g = 0; g < kGroups; ++g)
    {
        const std::string key = std::to_string(kFirstKey + g);
        groups += std::string(g > 0 ? "," : "") + "{'Module':'Group','Quality':'Hermite','Zones':[{'Module':'Zone','Sample':'<"
                  + dcSample() + "','Root Key':60,'Low Key':" + key + ",'High Key':" + key + ",'Loop':'On','Loop Start':"
                  + std::to_string(kLoopStart) + ",'Loop End':" + std::to_string(kLoopEnd) + "}]}";
    }
    return "{ 'Module':'Instrument', 'Groups':[" + groups + "], 'Voice Groups':[{'Module':'VoiceGroup'}] }";
}

TestEngine::Midi on(double seconds, int group)
{
    return {at(seconds), 0x90, static_cast<unsigned char>(kFirstKey + group), 127};
}

TestEngine::Midi off(double seconds, int group)
{
    return {at(seconds), 0x80, static_cast<unsigned char>(kFirstKey + group), 64};
}
} // namespace

TEST(GroupRender, GroupsSoundWhenTheyHaveVoicesAndStartAtTheirGainAfterSilence)
{
    Player player(manyGroups());
    ASSERT_TRUE(player.loaded());
    ASSERT_EQ(player.engine.instrument()->getNumGroups(), kGroups);
    Group* late = player.engine.instrument()->getGroup(64);

    // Groups on both sides of a word of bits, one after another and together; group 64 sounds, ends
    // and stays silent for a while.
    player.engine.run(at(0.5), {on(0.0, 0), on(0.05, 69), on(0.1, 63), on(0.1, 64), off(0.2, 0), off(0.3, 64)});
    struct Level
    {
        double seconds;
        float units;
    };
    for (const Level& l : {Level{0.03, 1.0f}, Level{0.08, 2.0f}, Level{0.15, 4.0f}, Level{0.25, 3.0f}, Level{0.45, 2.0f}})
        EXPECT_NEAR(player.level(l.seconds), l.units, 1e-4) << "at " << l.seconds << " s";
    EXPECT_EQ(late->voiceCount, 0);

    // Its gain changes while it is silent: its next note starts at the new gain, not on a glide from
    // the old one (0.25 on the volume row is 8 x 0.25^3 = 0.125).
    late->setReal(Group::kVolume, 0.25);
    const double noteAt = 0.5 + 0.0101;
    player.engine.run(at(0.1), {on(noteAt, 64)});
    const long long first = at(noteAt) + 2; // the Hermite kernel's frame of delay, and one to be sure
    for (long long k = first; k < first + 128; ++k)
        ASSERT_NEAR(player.engine.outLeft[static_cast<size_t>(k)] / kUnitLevel, 2.125f, 1e-4) << "sample " << k - first;
}

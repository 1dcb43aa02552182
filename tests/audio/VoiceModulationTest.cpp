// A voice's modulation at note-on and release, its fades and its end: one group playing a constant
// 0.5 sample on a loop (or a ramp whose frames differ), root key 60; scripts make fades. Levels are
// read as multiples of an unmodulated voice's level.

#include "audio/VoiceFixture.h"

#include "audio/Voice.h"
#include "audio/VoicePool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace VoiceFixture;

std::string script(const std::string& text)
{
    return ", 'Scripts':[{'Module':'Script','Script':\"" + text + "\"}]";
}

long long firstSound(const std::vector<float>& out)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            return static_cast<long long>(i);
    return -1;
}
} // namespace

TEST(VoiceModulation, SampleStartModulationMovesTheFirstFrame)
{
    // Velocity 64 (0.5) into "Sample Start" over a "Start Mod Range" of 10,000 frames: the voice starts
    // at frame 5,000, because the modulation is set up before the start position is taken.
    for (int velocity : {64, 127})
    {
        SCOPED_TRACE(velocity);
        Player player(instrument(",'ModRoutings':[{'Module':'ModRouting','Source':'Velocity','Dest':'Sample Start','Depth':1}]",
                                 ",'Start Mod Range':10000", rampSample()));
        ASSERT_TRUE(player.loaded());
        player.engine.run(1000, {{0, 0x90, 60, static_cast<unsigned char>(velocity)}});
        const int first = velocity == 64 ? 5000 : 10000;
        // The velocity scales nothing else: the frames play at half their level each side.
        // Frame 5,000 itself is silent: then the sound shows one output later.
        const long long start = firstSound(player.engine.outLeft) - (rampValue(first) == 0 ? 1 : 0);
        ASSERT_GE(start, 0);
        EXPECT_LE(start, 4);
        for (int k = 0; k < 200; k += 7)
            EXPECT_NEAR(player.engine.outLeft[static_cast<size_t>(start + k)], 0.5f * rampValue(first + k) / 32768.0f, 2e-6f)
                << "output " << k;
    }
}

TEST(VoiceModulation, ScriptFadesReachSoundingVoices)
{
    struct Case
    {
        const char* name;
        std::string script;
        std::vector<std::pair<double, double>> levels; // (seconds, level)
        int voicesAtEnd;
    } cases[] = {
        // Full level for 0.1 s, then a 0.1 s fade to silence that ends the voice.
        {"fade out and stop", "on note\\nwait(100000)\\nfade_out($EVENT_ID, 100000, 1)\\nend on",
         {{0.09, 1.0}, {0.15, 0.5}, {0.19, 0.1}}, 0},
        // Down over 50 ms without stopping, silent, then back up over 50 ms.
        {"fade out and in again",
         "on note\\nwait(100000)\\nfade_out($EVENT_ID, 50000, 0)\\nwait(100000)\\nfade_in($EVENT_ID, 50000)\\nend on",
         {{0.09, 1.0}, {0.125, 0.5}, {0.18, 0.0}, {0.225, 0.5}, {0.29, 1.0}}, 1},
        // A fade to silence without the stop flag keeps the voice.
        {"a fade that does not stop keeps the voice", "on note\\nwait(100000)\\nfade_out($EVENT_ID, 20000, 0)\\nend on",
         {{0.09, 1.0}, {0.2, 0.0}}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Player player(instrument("", "", dcSample(), script(c.script)));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(0.3), {{0, 0x90, 60, 127}});
        // One step of the fade per 64-sample render call: levels within a step of the straight line.
        for (const auto& [seconds, level] : c.levels)
            EXPECT_NEAR(player.level(seconds), level, 0.015) << "at " << seconds << " s";
        EXPECT_EQ(player.voices(), c.voicesAtEnd);
    }
}

TEST(VoiceModulation, FadeInOfANewVoiceStartsFromSilence)
{
    // The script replaces the note by one it plays and fades in over 0.1 s before any voice exists:
    // the voice's first sample is silent and it reaches full level after 0.1 s.
    Player player(instrument("", "", dcSample(),
                             script("on init\\ndeclare $id\\nend on\\non note\\nignore_event($EVENT_ID)\\n"
                                    "$id := play_note(60, 127, 0, -1)\\nfade_in($id, 100000)\\nend on")));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(0.2), {{480, 0x90, 60, 127}});
    EXPECT_EQ(player.engine.outLeft[480], 0.0f) << "silent on its first sample";
    EXPECT_GT(player.engine.outLeft[481], 0.0f);
    EXPECT_NEAR(player.level(0.01 + 0.05), 0.5, 0.015);
    EXPECT_NEAR(player.level(0.01 + 0.11), 1.0, 1e-4);
}

TEST(VoiceModulation, ReleaseOfAnEventLeavesItsStolenVoicesFading)
{
    // One voice at a time with a 200 ms fade: the second note steals the first, whose note-off then
    // comes while it fades out. It stays stolen, still fading at its own pace.
    Player player(instrument("", "", dcSample(), "", ",'Max Voices':1,'Fade Time':200"));
    ASSERT_TRUE(player.loaded());
    player.engine.run(at(0.15), {{0, 0x90, 60, 127}, {at(0.05), 0x90, 62, 127}, {at(0.1), 0x80, 60, 0}});
    Voice* stolen = nullptr;
    for (Voice* v = player.engine.instrument()->getGroup(0)->firstVoice; v != nullptr; v = v->nextInGroup)
        if (v->key == 60)
            stolen = v;
    ASSERT_NE(stolen, nullptr) << "still fading";
    EXPECT_EQ(stolen->state, Voice::Stolen);
    // The two voices together: the new one at full level plus the old one a quarter of the way down
    // its fade 0.05 s after the steal.
    EXPECT_NEAR(player.level(0.1), 1.75, 0.02);
}

TEST(VoiceModulation, EndTest)
{
    // An envelope at half depth leaves half the level when it has run out: a released voice then fades
    // out over the fade time (10 ms) instead of sounding on.
    Player half(instrument(",'ModSources':[{'Module':'ModSourceADSR','Decay':0,'Sustain':1,'Release':0.2}],"
                           "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1','Dest':'Volume','Depth':0.7071068}]"));
    ASSERT_TRUE(half.loaded());
    half.engine.run(at(0.6), {{0, 0x90, 60, 127}, {at(0.2), 0x80, 60, 0}});
    EXPECT_NEAR(half.level(0.19), 1.0, 1e-3);
    // The release takes 82 ms along curve -11, from the block after the note-off.
    EXPECT_NEAR(half.level(0.275), 0.5, 0.002) << "the envelope is nearly out: the factor is 1 - a";
    EXPECT_GT(half.level(0.29), 0.05) << "fading";
    EXPECT_LT(half.level(0.29), 0.45) << "fading";
    EXPECT_EQ(half.level(0.3), 0.0f) << "faded out within 10 ms of the envelope's end";
    EXPECT_EQ(half.voices(), 0);

    // Held, an envelope that ends (sustain 0) ends the voice even though its key is down.
    Player held(instrument(",'ModSources':[{'Module':'ModSourceADSR','Decay':0.2,'Sustain':0}],"
                           "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1','Dest':'Volume','Depth':1}]"));
    ASSERT_TRUE(held.loaded());
    held.engine.run(at(0.3), {{0, 0x90, 60, 127}});
    EXPECT_EQ(held.voices(), 0);
    EXPECT_GT(held.level(0.01), 0.2) << "it did sound";

    // A routing that does not come from an envelope leaves the release to the fade time.
    Player lfo(instrument(",'ModSources':[{'Module':'ModSourceLFO','Unipolar':1,'Rate':0.5}],"
                          "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1','Dest':'Volume','Depth':0.5}]"));
    ASSERT_TRUE(lfo.loaded());
    lfo.engine.run(at(0.3), {{0, 0x90, 60, 127}, {at(0.2), 0x80, 60, 0}});
    EXPECT_EQ(lfo.voices(), 0);
    EXPECT_EQ(lfo.level(0.22), 0.0f);
}

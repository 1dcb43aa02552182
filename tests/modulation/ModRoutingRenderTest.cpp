// Routings heard through a voice: one group playing a constant 0.5 sample on a loop (or a 480 Hz sine
// for pitch), root key 60. A routing aimed at the volume additively ("Custom Dest" 1) moves the
// amplitude 0.7071 of a centred voice by value x Depth^2, so the level read off the output, as a
// multiple of the unmodulated level, is 1 + value / 0.7071; aimed at "Volume" it multiplies.

#include "audio/VoiceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

constexpr float kCentreAmplitude = 0.70710677f;
// "Custom Dest" 1: the voice's volume, added to.
const std::string kAddToVolume = "'Custom Dest':1";

std::string routing(const std::string& rows)
{
    return "{'Module':'ModRouting'," + rows + "}";
}

std::string script(const std::string& text)
{
    return ", 'Scripts':[{'Module':'Script','Script':\"" + text + "\"}]";
}

double smoothingSeconds(double v)
{
    return std::exp(6.909 * v - 4.605) / 2;
}
} // namespace

TEST(ModRoutingRender, EverySourceGivesItsValue)
{
    struct Case
    {
        const char* source;
        std::string rows; // more rows of the routing
        std::vector<TestEngine::Midi> before; // played before the note (controllers)
        int key;
        int velocity;
        std::string group;
        std::string zone;
        std::string scripts;
        double value;
    } cases[] = {
        {"Constant", "", {}, 60, 127, "", "", "", 1.0},
        {"Key", "", {}, 72, 127, "", "", "", 1.0},
        {"Key", "", {}, 54, 127, "", "", "", -0.5},
        {"Velocity", "", {}, 60, 64, "", "", "", 0.5},
        {"MIDI CC", ",'CC':7", {{0, 0xB0, 7, 64}}, 60, 127, "", "", "", 64.0 / 127},
        {"Pitch Bend", "", {{0, 0xE0, 0, 96}}, 60, 127, "", "", "", 4096.0 / 8191},
        {"Aftertouch", "", {{0, 0xD0, 32, 0}}, 60, 127, "", "", "", 32.0 / 127},
        {"Event Param 0", "", {}, 60, 127, "", "", script("on note\\nset_event_par($EVENT_ID, EVENT_PAR_0, 250000)\\nend on"), 0.25},
        {"Event Param 3", "", {}, 60, 127, "", "", script("on note\\nset_event_par($EVENT_ID, EVENT_PAR_3, -400000)\\nend on"), -0.4},
        {"Zone Param 1", "", {}, 60, 127, "", ",'Zone Param 1':0.75", "", 0.5},
        {"Zone Param 2", "", {}, 60, 127, "", ",'Zone Param 2':0.25", "", -0.5},
        // -1 at "Low Vel" up to 0 at "High Vel".
        {"Vel In Zone", "", {}, 60, 64, "", ",'Low Vel':1,'High Vel':127", "", -0.5},
        {"Vel In Zone", "", {}, 60, 100, "", ",'Low Vel':100,'High Vel':100", "", 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.source) + " key " + std::to_string(c.key) + " velocity " + std::to_string(c.velocity));
        std::string text = instrument(",'ModRoutings':[" + routing("'Source':'" + std::string(c.source) + "','Depth':1," + kAddToVolume + c.rows)
                                      + "]" + c.group, c.zone, dcSample(), c.scripts);
        Player player(text);
        ASSERT_TRUE(player.loaded());
        std::vector<TestEngine::Midi> events = c.before;
        events.push_back({64, 0x90, static_cast<unsigned char>(c.key), static_cast<unsigned char>(c.velocity)});
        player.engine.run(at(0.1), events);
        EXPECT_NEAR(player.level(0.05), 1 + c.value / kCentreAmplitude, 0.002);
    }
}

TEST(ModRoutingRender, ReleaseSourcesAndRandomValues)
{
    // "Release Timer": a release-trigger voice of a note held a quarter of the group's one-second
    // timer reads 0.75.
    Player timer(instrument(",'Release Trigger':1,'Release Timer':1.0,'ModRoutings':["
                            + routing("'Source':'Release Timer','Depth':1," + kAddToVolume) + "]"));
    ASSERT_TRUE(timer.loaded());
    timer.engine.run(at(0.35), {{0, 0x90, 60, 127}, {at(0.25), 0x80, 60, 0}});
    EXPECT_NEAR(timer.level(0.3), 1 + 0.75 / kCentreAmplitude, 0.002);

    // "Release Vel": release velocity / 64 - 1, from the note-off; an envelope keeps the voice sounding
    // (its 32 s release has not yet moved three blocks after the note-off).
    Player releaseVelocity(instrument(",'ModSources':[{'Module':'ModSourceADSR','Sustain':1,'Release':1}],'ModRoutings':["
                                      + routing("'Source':'Release Vel','Depth':1," + kAddToVolume) + ","
                                      + routing("'Source':'Mod 1','Dest':'Volume','Depth':1") + "]"));
    ASSERT_TRUE(releaseVelocity.loaded());
    releaseVelocity.engine.run(at(0.3), {{0, 0x90, 60, 127}, {at(0.2), 0x80, 60, 96}});
    EXPECT_NEAR(releaseVelocity.level(0.15), 1.0, 0.002) << "0 before the release";
    EXPECT_NEAR(releaseVelocity.level(0.2 + 4 * 64 / 48000.0), 1 + 0.5 / kCentreAmplitude, 0.005);

    // "Random" and "Random +": drawn once per voice, within -1..1 and 0..1.
    for (const char* source : {"Random", "Random +"})
    {
        SCOPED_TRACE(source);
        Player player(instrument(",'ModRoutings':[" + routing(std::string("'Source':'") + source + "','Depth':1," + kAddToVolume)
                                 + "]"));
        ASSERT_TRUE(player.loaded());
        std::vector<TestEngine::Midi> notes;
        for (int k = 0; k < 8; ++k)
            notes.push_back({at(0.1 * k), 0x90, 60, 127});
        player.engine.run(at(0.8), notes);
        std::vector<double> values;
        for (int k = 0; k < 8; ++k)
        {
            // Each note adds one more voice; its own value is the step in level it brings.
            const double before = k == 0 ? 0.0 : player.level(0.1 * k - 0.02);
            const double value = (player.level(0.1 * k + 0.05) - before - 1) * kCentreAmplitude;
            EXPECT_GE(value, std::string(source) == "Random" ? -1.0 : 0.0);
            EXPECT_LE(value, 1.0);
            EXPECT_NEAR(player.level(0.1 * k + 0.05), player.level(0.1 * k + 0.09), 1e-5) << "held through the note";
            values.push_back(value);
        }
        double spread = 0;
        for (double v : values)
            spread = std::max(spread, std::fabs(v - values[0]));
        EXPECT_GT(spread, 0.1) << "every voice draws its own";
    }
}

TEST(ModRoutingRender, CurvesMapTheSourceRange)
{
    // Curve[i] = i / 127, so the level shows the index the source value looked up: unipolar sources
    // over 0..127, key and glide as key numbers, the others from -1 (0) to 1 (127).
    std::string curve = "'Curve Active':1,'Curve':[";
    for (int i = 0; i < 128; ++i)
        curve += (i > 0 ? "," : "") + std::to_string(i / 127.0);
    curve += "]";
    struct Case
    {
        const char* source;
        int key;
        int velocity;
        std::string zone;
        int index;
    } cases[] = {
        {"Velocity", 60, 64, "", 63},    {"Velocity", 60, 127, "", 127}, {"Velocity", 60, 1, "", 0},
        {"Constant", 60, 127, "", 127},  {"Key", 72, 127, "", 72},        {"Key", 48, 127, "", 48},
        {"Zone Param 1", 60, 127, ",'Zone Param 1':0.75", 95},           {"Zone Param 1", 60, 127, ",'Zone Param 1':0", 0},
        {"Zone Param 1", 60, 127, "", 63},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.source) + " -> " + std::to_string(c.index));
        Player player(instrument(",'ModRoutings':[" + routing("'Source':'" + std::string(c.source) + "','Depth':1," + kAddToVolume + "," + curve)
                                 + "]", c.zone));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(0.1), {{0, 0x90, static_cast<unsigned char>(c.key), static_cast<unsigned char>(c.velocity)}});
        EXPECT_NEAR(player.level(0.05), 1 + (c.index / 127.0) / kCentreAmplitude, 0.002);
    }
}

TEST(ModRoutingRender, SmoothingFollowsInTimeWhateverTheBlockSize)
{
    // CC 1 jumps from 0 to 127 half a second into the note; "Smooth" 0.5 (0.158 s after halving)
    // brings the volume there exponentially, alike in 32- and 64-sample blocks.
    const double s = smoothingSeconds(0.5);
    for (int block : {64, 32})
    {
        SCOPED_TRACE(std::to_string(block) + "-sample blocks");
        Player player(instrument(",'ModRoutings':[" + routing("'Source':'MIDI CC','CC':1,'Dest':'Volume','Depth':1,'Smooth':0.5") + "]"),
                      block);
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(1.5), {{0, 0x90, 60, 127}, {at(0.5), 0xB0, 1, 127}});
        EXPECT_NEAR(player.level(0.45), 0.0, 1e-4);
        for (double t : {0.25 * s, s, 2 * s, 4 * s})
            EXPECT_NEAR(player.level(0.5 + t), 1 - std::exp(-t / s), 0.005) << "after " << t << " s";
    }

    // From 10 s on ("Smooth" 1), the routing keeps its note-on value for good.
    Player frozen(instrument(",'ModRoutings':[" + routing("'Source':'MIDI CC','CC':1,'Dest':'Volume','Depth':1,'Smooth':1") + "]"));
    ASSERT_TRUE(frozen.loaded());
    frozen.engine.run(at(1.0), {{0, 0xB0, 1, 127}, {64, 0x90, 60, 127}, {at(0.3), 0xB0, 1, 0}});
    EXPECT_NEAR(frozen.level(0.9), 1.0, 1e-4);
}

TEST(ModRoutingRender, MultiplyingAndAddingRoutings)
{
    // Velocity 64 reads 0.5, "Zone Param 1" 0.75 reads 0.5.
    struct Case
    {
        const char* name;
        std::string routings;
        double level;
    } cases[] = {
        {"one factor at full depth", routing("'Source':'Velocity','Dest':'Volume','Depth':1"), 0.5},
        {"two factors multiply",
         routing("'Source':'Velocity','Dest':'Volume','Depth':1") + "," + routing("'Source':'Zone Param 1','Dest':'Volume','Depth':1"), 0.25},
        // Depth 0.5 is a = 0.25: the factor runs from 0.75 up to 1.
        {"a quarter of the way", routing("'Source':'Velocity','Dest':'Volume','Depth':0.5"), 0.5 * 0.25 + 0.75},
        // Inverted, a = -0.25: the factor runs from 1 down to 0.75.
        {"inverted", routing("'Source':'Velocity','Dest':'Volume','Depth':0.5,'Invert':1"), 1 - 0.5 * 0.25},
        // Two additions of 0.1 each; an inactive routing adds nothing.
        {"additions add up",
         routing("'Source':'Constant','Depth':" + std::to_string(std::sqrt(0.1)) + "," + kAddToVolume) + ","
             + routing("'Source':'Constant','Depth':" + std::to_string(std::sqrt(0.1)) + "," + kAddToVolume) + ","
             + routing("'Source':'Constant','Active':0,'Depth':1," + kAddToVolume),
         1 + 0.2 / kCentreAmplitude},
        // Added first, then multiplied: (0.7071 + 0.5) x 0.5.
        {"in routing order", routing("'Source':'Zone Param 1','Depth':1," + kAddToVolume) + "," + routing("'Source':'Velocity','Dest':'Volume','Depth':1"),
         (1 + 0.5 / kCentreAmplitude) * 0.5},
        // "Custom Dest" 0x40000 | 1: the volume, multiplied.
        {"custom multiply", routing("'Source':'Velocity','Depth':1,'Custom Dest':" + std::to_string(0x40001)), 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Player player(instrument(",'ModRoutings':[" + c.routings + "]", ",'Zone Param 1':0.75"));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(0.1), {{0, 0x90, 60, 64}});
        EXPECT_NEAR(player.level(0.05), c.level, 0.002);
    }
}

TEST(ModRoutingRender, PitchRoutings)
{
    // The 480 Hz sine at key 60: a routing to "Tune" adds octaves (Depth 1: one octave per unit).
    struct Case
    {
        const char* name;
        std::string group;
        std::string instrumentRows;
        std::vector<TestEngine::Midi> before;
        double hz;
    } cases[] = {
        {"a step of 12 is an octave",
         ",'ModSources':[{'Module':'ModSourceStepSeq','Steps':1,'Sequence':[12]}],'ModRoutings':[" + routing("'Source':'Mod 1','Dest':'Tune','Depth':1") + "]",
         "", {}, 960.0},
        {"a step of -7 is a fifth down",
         ",'ModSources':[{'Module':'ModSourceStepSeq','Steps':1,'Sequence':[-7]}],'ModRoutings':[" + routing("'Source':'Mod 1','Dest':'Tune','Depth':1") + "]",
         "", {}, 480.0 * std::pow(2.0, -7.0 / 12)},
        // Pitch bend at full depth moves the pitch by the instrument's bend range.
        {"pitch bend range", ",'ModRoutings':[" + routing("'Source':'Pitch Bend','Dest':'Tune','Depth':1") + "]", ",'Pitch Bend Range':2",
         {{0, 0xE0, 127, 127}}, 480.0 * std::pow(2.0, 2.0 / 12)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Player player(instrument(c.group, "", sineSample(), c.instrumentRows));
        ASSERT_TRUE(player.loaded());
        std::vector<TestEngine::Midi> events = c.before;
        events.push_back({64, 0x90, 60, 127});
        player.engine.run(at(0.3), events);
        EXPECT_NEAR(frequency(player.engine.outLeft, at(0.1), at(0.3)), c.hz, c.hz * 0.001);
    }
}

TEST(ModRoutingRender, GlideRunsFromThePreviousNote)
{
    // "Glide" On; the group does not track the key ("Tracking" 0): a routing of "Glide" into "Tune"
    // gives the pitch, starting from the previous note's and reaching its own at the routing's
    // smoothing (0.158 s). One voice at a time: the second note steals the first, which fades out in
    // 10 ms.
    const double s = smoothingSeconds(0.5);
    for (bool glide : {true, false})
    {
        SCOPED_TRACE(glide ? "glide on" : "glide off");
        Player player(instrument(",'Tracking':0,'ModRoutings':[" + routing("'Source':'Glide','Dest':'Tune','Depth':1,'Smooth':0.5") + "]",
                                 "", sineSample(), glide ? ",'Glide':'On'" : "", ",'Max Voices':1"));
        ASSERT_TRUE(player.loaded());
        player.engine.run(at(1.2), {{0, 0x90, 60, 127}, {at(0.5), 0x90, 72, 127}});
        EXPECT_NEAR(frequency(player.engine.outLeft, at(0.2), at(0.45)), 480.0, 0.5);
        for (double t : {0.03, s, 2 * s})
        {
            const double octaves = glide ? 1 - std::exp(-t / s) : 1.0;
            const double expected = 480.0 * std::pow(2.0, octaves);
            EXPECT_NEAR(frequency(player.engine.outLeft, at(0.5 + t - 0.002), at(0.5 + t + 0.002)), expected, expected * 0.01)
                << t << " s after the second note";
        }
        EXPECT_NEAR(frequency(player.engine.outLeft, at(1.1), at(1.12)), 960.0 * (glide ? std::pow(2.0, -std::exp(-0.61 / s)) : 1.0),
                    2.0);
    }
}

// Notes through the instrument to its groups and zones: velocity layers, mapping shift, key mappings
// played through "Alternate Mapping", and every kind of trigger condition. Each fixture is an inline
// instrument; the engine records which zone of which group matched each note ("zone <group> <zone>").

#include "TestEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Status bytes for MIDI channel 1.
constexpr unsigned char kNoteOn = 0x90;
constexpr unsigned char kNoteOff = 0x80;
constexpr unsigned char kController = 0xB0;

// One zone covering keys low..high and velocities lowVel..highVel, both inclusive; by default it
// covers every velocity from 1 to 127.
std::string zone(int low, int high, int lowVel = 1, int highVel = 127)
{
    return "{'Module':'Zone','Low Key':" + std::to_string(low) + ",'High Key':" + std::to_string(high)
           + ",'Low Vel':" + std::to_string(lowVel) + ",'High Vel':" + std::to_string(highVel) + "}";
}

// `extra` is pasted after the voice groups, so it must begin with a comma.
std::string instrument(const std::string& groups, const std::string& extra = "")
{
    return "{ 'Module':'Instrument', 'Groups':[" + groups + "], 'Voice Groups':[{'Module':'VoiceGroup'}]" + extra + " }";
}

// The zone lines only, without their sample positions.
std::vector<std::string> zonesFor(TestEngine& engine, const std::vector<TestEngine::Midi>& events)
{
    // Clearing first keeps lines from earlier runs out of the result.
    engine.clearLines();
    // Events are absolute sample positions, so the run length is measured from the engine's
    // current position and goes 64 samples past the last event; e.g. at position 200 with the last
    // event at 310, it runs 174 samples, and with no events, 64.
    engine.run(events.empty() ? 64 : events.back().sample - engine.position() + 64, events);
    std::vector<std::string> zones;
    // Dropping the first word leaves "zone <group> <zone> <key> <velocity>", the form the tests
    // compare.
    for (const std::string& line : engine.linesOf("zone"))
        zones.push_back(line.substr(line.find(' ') + 1));
    return zones;
}

// Each pair becomes a note-on, then a note-off 10 samples later, and the next note starts 100
// samples after the last; from 0, two notes give on 0, off 10, on 100, off 110.
std::vector<TestEngine::Midi> notes(long long start, const std::vector<std::pair<int, int>>& keysAndVelocities)
{
    std::vector<TestEngine::Midi> events;
    long long at = start;
    for (auto& kv : keysAndVelocities)
    {
        events.push_back({at, kNoteOn, static_cast<unsigned char>(kv.first), static_cast<unsigned char>(kv.second)});
        events.push_back({at + 10, kNoteOff, static_cast<unsigned char>(kv.first), 0});
        at += 100;
    }
    return events;
}
} // namespace

// Key 60 at velocity 64 falls only in zone 0, at 65 only in zone 1, and at 100 in zone 1 and in
// the 50..70 zone 2; key 72 is outside all three.
TEST(NoteRoad, VelocityLayersAndOverlaps)
{
    TestEngine engine(instrument("{'Module':'Group','Zones':[" + zone(60, 60, 1, 64) + "," + zone(60, 60, 65, 127) + ","
                                 + zone(50, 70, 100, 127) + "]}"));
    ASSERT_TRUE(engine.loaded());
    EXPECT_EQ(zonesFor(engine, notes(0, {{60, 64}})), (std::vector<std::string>{"zone 0 0 60 64"}));
    // Each later note starts at the engine's position, so its events come after the previous run.
    EXPECT_EQ(zonesFor(engine, notes(engine.position(), {{60, 65}})), (std::vector<std::string>{"zone 0 1 60 65"}));
    EXPECT_EQ(zonesFor(engine, notes(engine.position(), {{60, 100}})),
              (std::vector<std::string>{"zone 0 2 60 100", "zone 0 1 60 100"}))
        << "overlapping zones play both, in chain order (low key first)";
    EXPECT_EQ(zonesFor(engine, notes(engine.position(), {{72, 100}})), (std::vector<std::string>{}));
}

TEST(NoteRoad, MappingShiftAndAlternateMappings)
{
    // Group 0 holds only a zone on key 48 and shifts incoming notes by 12; group 1 has no zones of
    // its own and plays through the instrument's mapping list, whose lines end in "mapping".
    TestEngine engine(instrument("{'Module':'Group','Mapping Shift':12,'Zones':[" + zone(48, 48) + "]},"
                                 "{'Module':'Group','Alternate Mapping':1}",
                                 ", 'Mappings':[{'Module':'Mapping','Zones':[" + zone(60, 60) + "]}]"));
    ASSERT_TRUE(engine.loaded());
    EXPECT_EQ(zonesFor(engine, notes(0, {{60, 100}})),
              (std::vector<std::string>{"zone 0 0 60 100", "zone 1 0 60 100 mapping"}))
        << "note 60 plays the zone of key 48 with a shift of 12; the second group plays the key mapping";
}

TEST(NoteRoad, InactiveGroupsAndGroupsWithoutConditions)
{
    // Both zones cover every key, so only the Active setting keeps group 0 silent.
    TestEngine engine(instrument("{'Module':'Group','Active':'Off','Zones':[" + zone(0, 127) + "]},"
                                 "{'Module':'Group','Zones':[" + zone(0, 127) + "]}"));
    EXPECT_EQ(zonesFor(engine, notes(0, {{40, 90}})), (std::vector<std::string>{"zone 1 0 40 90"}));
}

TEST(TriggerConditions, Keyswitch)
{
    // Each group answers one keyswitch key; the instrument's default keyswitch of 25 selects group
    // 1 until a keyswitch is played.
    TestEngine engine(instrument(
        "{'Module':'Group','Conditions':[{'Module':'ConditionKeyswitch','From':24,'To':24}],'Zones':[" + zone(60, 60) + "]},"
        "{'Module':'Group','Conditions':[{'Module':'ConditionKeyswitch','From':25,'To':25}],'Zones':[" + zone(60, 60) + "]}",
        ", 'Default Keyswitch':25"));
    ASSERT_TRUE(engine.loaded());
    EXPECT_EQ(zonesFor(engine, notes(0, {{60, 100}})), (std::vector<std::string>{"zone 1 0 60 100"}))
        << "before any keyswitch the default one holds";
    // Key 24 selects group 0 and plays no zone itself, since both zones cover only key 60.
    EXPECT_EQ(zonesFor(engine, notes(engine.position(), {{24, 100}, {60, 100}})), (std::vector<std::string>{"zone 0 0 60 100"}));
    EXPECT_EQ(zonesFor(engine, notes(engine.position(), {{30, 100}, {60, 100}})), (std::vector<std::string>{"zone 0 0 60 100"}))
        << "a key outside the keyswitch range changes nothing";
}

TEST(TriggerConditions, RoundRobin)
{
    // Two groups at positions 1 and 3, so the counter value 2 matches neither and that note is
    // silent.
    std::string groups;
    for (int position : {1, 3})
        groups += std::string(groups.empty() ? "" : ",") + "{'Module':'Group','Conditions':[{'Module':'ConditionAlternate','Position':"
                  + std::to_string(position) + "}],'Zones':[" + zone(0, 127) + "]}";
    TestEngine engine(instrument(groups));
    std::vector<int> counters;
    std::vector<std::string> played;
    for (int i = 0; i < 6; ++i)
    {
        std::vector<std::string> z = zonesFor(engine, notes(engine.position(), {{60, 100}}));
        // The counter is read after each note, and it equals the position of the group that note
        // played.
        counters.push_back(engine.instrument()->getRoundRobinCounter());
        // Index 5 of "zone g ..." is the group digit; this reads only groups 0 to 9.
        played.push_back(z.empty() ? "-" : z[0].substr(5, 1));
    }
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(played, (std::vector<std::string>{"0", "-", "1", "0", "-", "1"}));
}

// Sixty notes over three random groups: no group may play twice in a row, and each must play more
// than five times.
TEST(TriggerConditions, RandomNeverRepeatsWithThreeOrMore)
{
    std::string groups;
    for (int i = 0; i < 3; ++i)
        groups += std::string(groups.empty() ? "" : ",")
                  + "{'Module':'Group','Conditions':[{'Module':'ConditionRandom'}],'Zones':[" + zone(0, 127) + "]}";
    TestEngine engine(instrument(groups));
    std::string previous;
    std::vector<int> seen(3, 0);
    for (int i = 0; i < 60; ++i)
    {
        std::vector<std::string> z = zonesFor(engine, notes(engine.position(), {{60, 100}}));
        ASSERT_EQ(z.size(), 1u) << "exactly one of the random groups plays";
        EXPECT_NE(z[0], previous) << "note " << i;
        previous = z[0];
        ++seen[z[0][5] - '0'];
    }
    for (int count : seen)
        EXPECT_GT(count, 5);
}

TEST(TriggerConditions, ControllerAndChains)
{
    // Left without a closing brace, so each use can add a 'Next Condition' before closing it.
    std::string cc1 = "{'Module':'ConditionController','CC':1,'From':64,'To':127";
    TestEngine engine(instrument(
        "{'Module':'Group','Conditions':[" + cc1 + "}],'Zones':[" + zone(0, 127) + "]},"
        // A (CC1 high) Or B (CC2 high)
        "{'Module':'Group','Conditions':[" + cc1 + ",'Next Condition':'Or'},{'Module':'ConditionController','CC':2,'From':64,'To':127}],'Zones':["
            + zone(0, 127) + "]},"
        // A And Not B
        "{'Module':'Group','Conditions':[" + cc1 + ",'Next Condition':'And Not'},{'Module':'ConditionController','CC':2,'From':64,'To':127}],'Zones':["
            + zone(0, 127) + "]}"));
    // Group 0 needs CC1 high, group 1 CC1 or CC2 high, group 2 CC1 high and CC2 not; e.g. only CC2
    // at 100 leaves just group 1.
    struct Case
    {
        int cc1, cc2;
        std::vector<std::string> groups;
    } cases[] = {
        {0, 0, {}},
        {100, 0, {"0", "1", "2"}},
        {0, 100, {"1"}},
        {100, 100, {"0", "1"}},
    };
    for (const Case& c : cases)
    {
        long long at = engine.position();
        // The controllers come one sample before the note, so both values are in place when it is
        // matched.
        std::vector<TestEngine::Midi> events = {
            {at, kController, 1, static_cast<unsigned char>(c.cc1)},
            {at, kController, 2, static_cast<unsigned char>(c.cc2)},
            {at + 1, kNoteOn, 60, 100},
            {at + 2, kNoteOff, 60, 0},
        };
        std::vector<std::string> groups;
        for (const std::string& z : zonesFor(engine, events))
            groups.push_back(z.substr(5, 1));
        EXPECT_EQ(groups, c.groups) << "cc1 " << c.cc1 << " cc2 " << c.cc2;
    }
}

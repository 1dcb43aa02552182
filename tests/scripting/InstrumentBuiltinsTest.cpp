// Built-ins that read and change the script's instrument. The fixture instrument has two groups ("Kick"
// with two zones, "Snare" with a filter and a routing), a key mapping "Hats" with two zones, an FX bus
// with a reverb, and a data file; scripts report through message().

#include "ScriptTestSupport.h"

#include "state/DescriptionText.h"
#include "state/Group.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// Fixture text in single-quoted JSON-like form. Groups are indexed in list order, so "Kick" is
// group 0 and "Snare" is group 1. The tests index into it by position: "Kick" zone 0 is the only
// zone with a slice length, and "Snare" holds the only filter and the only routing.
const char* const kInstrument =
    "{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}],"
    "  'Groups':[ {'Module':'Group','Name':'Kick','Zones':[{'Module':'Zone','Sample':'Kit/Kick.wav','Slice Length':1.0},"
    "                                                     {'Module':'Zone','Sample':'kit/kick2.wav'}]},"
    "             {'Module':'Group','Name':'Snare','Filters':[{'Module':'FilterLP12','Cutoff':0.5}],"
    "              'ModRoutings':[{'Module':'ModRouting'}]} ],"
    "  'Mappings':[ {'Module':'Mapping','Name':'Hats','Zones':[{'Module':'Zone','Sample':'hat1.wav'},{'Module':'Zone','Sample':'hat2.wav','Low Key':40,'High Key':40}]} ],"
    "  'FX Busses':[ {'Module':'EffectBus','Effects':[{'Module':'EffectReverb'}]} ],"
    "  'Data Files':[ {'Module':'DataFile','Name':'steps','Data':[5,6,7]} ],"
    "  'Scripts':[ {'Module':'Script'} ] }";

// Owns the instrument for the test; `script` points into it and is valid only while `instrument`
// lives.
struct Loaded
{
    std::unique_ptr<Instrument> instrument;
    Script* script = nullptr;
    std::vector<std::string> messages;
};

// Message listener: `context` is the vector passed in `run`, and messages are appended in the
// order the script emits them.
void collect(void* context, const char* text)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Builds a fresh instrument for each call so no test sees another's changes. It wraps `init` in an
// "on init" handler and compiles it. The tests read `messages` right after `run` returns, so the
// handler's output is already collected by then.
Loaded run(const std::string& init)
{
    Loaded l;
    // Null parent: the instrument stands alone and the unique_ptr is its only owner.
    l.instrument.reset(static_cast<Instrument*>(deserialize(kInstrument, nullptr)));
    l.script = l.instrument->getScript(0);
    // Set before compiling, so messages written while "on init" runs are caught.
    l.script->setMessageListener(&collect, &l.messages);
    l.script->compile(("on init\n" + init + "\nend on\n").c_str());
    // Prints the script status, so a compile error shows why the expected messages are missing.
    EXPECT_TRUE(l.script->isCompiled()) << l.script->getStatus();
    return l;
}
} // namespace

TEST(InstrumentBuiltins, FindingGroupsMappingsAndZones)
{
    Loaded l = run("message(find_group(\"Snare\") & \" \" & find_group(\"Tom\") & \" \" & find_mapping(\"Hats\"))\n"
                   "message(find_zone(\"KIT\\kick.WAV\") & \" \" & find_zone(\"hat2.wav\") & \" \" & find_zone(\"\") & \" \" & find_zone(\"x\"))\n"
                   "message(group_name(1) & \"/\" & group_name(-1) & \"/\" & group_name(9) & \"/\")\n"
                   "message(get_num_zones(0) & \" \" & get_num_zones(-1) & \" \" & get_num_zones(5))\n"
                   "message(get_slice_length(0, 0) & \" \" & get_slice_length(0, 1) & \" \" & get_slice_length(0, 3))");
    // One string per message() line, in order. Missing names give -1 ("Tom"), an out-of-range
    // group name is empty (group_name(9)), and an out-of-range zone gives -1 for its count and
    // slice length.
    EXPECT_EQ(l.messages, (std::vector<std::string>{"1 -1 1", "1 -999998 0 0", "Snare/Hats//", "2 2 -1", "2 500000 -1"}));
}

TEST(InstrumentBuiltins, ModuleParameters)
{
    Loaded l = run("declare $v\ndeclare @t\n"
                   "message(get_module_param(1, 1, 0, 2, $v) & \" \" & $v)\n"           // filter 1, "Cutoff" (row 3)
                   "set_module_param(1, 1, 0, 2, 250000)\n"
                   "message(get_module_param(1, 1, 0, 2, $v) & \" \" & $v)\n"
                   "message(get_module_param(0, 0, 0, 5, $v) & \" \" & $v)\n"           // group "Tune", real x1000
                   "set_module_param(0, 0, 0, 5, -99000)\n"
                   "message(get_module_param(0, 0, 0, 5, $v) & \" \" & $v)\n"           // clamped to -36
                   "message(get_module_param(0, 0, 0, 10, @t) & \" \" & @t)\n"          // "Quality" as text
                   "message(get_module_param(7, 0, 0, 3, $v) & \" \" & $v)\n"           // no group 7
                   "message(get_module_param(M_BUS + 1, 1, 0, 2, $v) & \" \" & $v)\n"   // reverb "Time"
                   "message(get_module_param(1, 0, 1, 5, $v) & \" \" & $v)\n"           // the group's routing, "Depth"
                   "set_module_param(0, 0, 0, 9, 5)\n"                                  // read-only "Voices": refused
                   "message(get_module_param(0, 0, 0, 9, $v) & \" \" & $v)");
    // Cutoff 0.5 reads as 500000 and reads back 250000 after the set. -99000 is clamped to -36000.
    // For the missing group 7 the call returns 0 and leaves $v at its previous -36000, which is
    // why the sixth line is "0 -36000". The refused write to "Voices" still reads "1 0".
    EXPECT_EQ(l.messages, (std::vector<std::string>{"1 500000", "1 250000", "1 0", "1 -36000", "1 Lagrange", "0 -36000",
                                                    "1 500000", "1 500000", "1 0"}));
}

TEST(InstrumentBuiltins, ModulationDestinations)
{
    Loaded l = run("set_mod_dest(1, 1, 2, 3, 1)");
    // The only routing in group 1 ("Snare"), the one the script addressed.
    Module* routing = l.instrument->getGroup(1)->getChild(Group::kModRoutings, 0);
    // The two middle arguments are packed as 2 * 256 + (3 - 1) = 514, combined with the 0x40000
    // bit.
    EXPECT_EQ(routing->getInt(11), (2 * 256 + 3 - 1) | 0x40000);
    EXPECT_EQ(routing->getInt(7), 4) << "a custom destination makes the routing a Custom one";
}

TEST(InstrumentBuiltins, DataFilesAndPurging)
{
    Loaded l = run("declare %a[5]\nload_array(%a, 0)\nmessage(%a[0] & %a[1] & %a[2] & %a[3])\n"
                   "%a[1] := 9\nsave_array(%a, 0)\nload_array(%a, 3)\n"
                   "purge_group(1, 1)\nmessage(get_purge_state(1) & \" \" & get_purge_state(0))\n"
                   "purge_group(1, -9999999)\nmessage(get_purge_state(1))");
    // load_array fills %a[0..2] from the file's three values [5,6,7] and leaves %a[3] at 0, giving
    // "5670". Purging group 1 sets its state to 1 while group 0 stays 0, and the second purge call
    // still reads 1.
    EXPECT_EQ(l.messages, (std::vector<std::string>{"5670", "1 0", "1"}));
    Module* file = l.instrument->getChild(Instrument::kDataFiles, 0);
    // Parameter 2, element 1: the value written by %a[1] := 9 before save_array.
    EXPECT_EQ(file->getInt(2, 1), 9);
    EXPECT_EQ(file->getCount(2), 3) << "saving never grows the file";
}

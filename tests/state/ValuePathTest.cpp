// Value paths on an instrument with two groups (the first with two zones), one voice group, two FX
// busses and a data file. Reads and writes go through Instrument::find/get/set and are checked by the
// values read back and the messages printed.

#include "TestSupport.h"

#include "effects/EffectBus.h"
#include "state/AudioRenderLock.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// The fixture instrument, written with single quotes. Group A holds two zones, and only the first
// sets a Root Key (40). Group B, the single voice group, the busses named one and two, and the
// data file d are what the paths below reach. No test path reaches the Scripts list.
const char* const kInstrument =
    "{ 'Module':'Instrument',"
    "  'Groups':[ { 'Module':'Group', 'Name':'A', 'Zones':[ {'Module':'Zone','Root Key':40}, {'Module':'Zone'} ] },"
    "             { 'Module':'Group', 'Name':'B' } ],"
    "  'Voice Groups':[ {'Module':'VoiceGroup'} ],"
    "  'FX Busses':[ {'Module':'EffectBus','Name':'one'}, {'Module':'EffectBus','Name':'two'} ],"
    "  'Data Files':[ {'Module':'DataFile', 'Name':'d'} ],"
    "  'Scripts':[ {'Module':'Script'} ] }";

// Test double for the render lock. It counts lock and unlock calls and grants or refuses each lock
// by grant, so a test can check how many locks a write takes and how a refused lock is reported.
class CountingLock : public AudioRenderLock
{
public:
    bool audioRenderLock_lock() override
    {
        ++locks;
        // Returning false here makes the next write that needs the lock fail.
        // RenderLockOnceAudioRuns expects "AudioRenderLock failed" in that case.
        return grant;
    }
    void audioRenderLock_unlock() override { ++unlocks; }
    int locks = 0;
    int unlocks = 0;
    bool grant = true;
};

class ValuePath : public ::testing::Test
{
protected:
    // Each test deserializes kInstrument afresh, so writes in one test never reach another. The
    // dynamic_cast yields null if the root module is not an Instrument, and the assertion then
    // stops the test.
    void SetUp() override
    {
        instrument.reset(dynamic_cast<Instrument*>(deserialize(kInstrument, nullptr)));
        ASSERT_NE(instrument, nullptr);
    }

    // Writes one value: the ParamValue count of 0 is the single-value form. The final false is the
    // keepLock flag, so no render lock is held after the write.
    bool setInt(const char* path, int v)
    {
        // Copied into an int32_t so the pointer handed over points at a 32-bit integer, whatever
        // width int has.
        int32_t value = v;
        return instrument->set(path, Param::Integer, ParamValue{&value, 0}, false);
    }
    // type defaults to Real. Tests pass Normalized for parameters such as group volume.
    bool setReal(const char* path, double v, Param::Type type = Param::Real)
    {
        return instrument->set(path, type, ParamValue{&v, 0}, false);
    }
    // Strings are passed as a pointer to the char pointer. Whole modules in a list are written
    // this way too, as module text, or as "null" to remove the entry.
    bool setText(const char* path, const char* text)
    {
        return instrument->set(path, Param::String, ParamValue{&text, 0}, false);
    }
    Group* group(int i) { return instrument->getGroup(i); }

    std::unique_ptr<Instrument> instrument;
};
} // namespace

// Each path is resolved with find. row is the parameter's index in the owning module, element is
// the list index (-1 when the path names the whole parameter) and count is the number of entries.
// A null owner means find must fail: an unknown name, an index after a scalar, a name after a
// scalar, an index with trailing characters, or an index into a string.
TEST_F(ValuePath, FindsRowsElementsAndLists)
{
    // The Slices case shows an index resolving even with count 0, so find does not check an array
    // index against its current length.
    struct Case
    {
        const char* path;
        const char* owner; // type name of the owning module, nullptr when not found
        int row;
        int element;
        int count;
    } cases[] = {
        {"Volume", "Instrument", Instrument::kVolume, -1, 1},
        {"/Volume", "Instrument", Instrument::kVolume, -1, 1},
        {"Groups", "Instrument", Instrument::kGroups, -1, 2},
        {"Groups/1", "Instrument", Instrument::kGroups, 1, 2},
        {"Groups/0/Zones/1/Root Key", "Zone", Zone::kRootKey, -1, 1},
        {"Groups/0/Zones", "Group", Group::kZones, -1, 2},
        {"Voice Groups/0/Max Voices", "VoiceGroup", 2, -1, 1},
        {"Groups/0/Zones/0/Slices/5", "Zone", Zone::kSlices, 5, 0},
        {"Loudness", nullptr, -1, -1, 0},
        {"Volume/0", nullptr, -1, -1, 0},
        {"Groups/0/Volume/x", nullptr, -1, -1, 0},
        {"Groups/1x", nullptr, -1, -1, 0},
        {"Data Files/0/Name/3", nullptr, -1, -1, 0},
    };
    for (const auto& c : cases)
    {
        // Started at -1 so that a field find never sets shows up as -1 in a failure message.
        // tableCount is filled but not checked.
        int row = -1, element = -1, count = -1, tableCount = -1;
        Param::Type type;
        Module* owner = instrument->find(c.path, row, type, element, count, tableCount);
        if (c.owner == nullptr)
        {
            EXPECT_EQ(owner, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(owner, nullptr) << c.path;
        EXPECT_STREQ(owner->getTypeName(), c.owner) << c.path;
        EXPECT_EQ(row, c.row) << c.path;
        EXPECT_EQ(element, c.element) << c.path;
        EXPECT_EQ(count, c.count) << c.path;
    }
}

// find must return null and print exactly one line. A non-numeric or empty index gives "Expected
// index in path". Index 5 with only two groups gives "Invalid index in path".
TEST_F(ValuePath, IndexMessages)
{
    struct Case
    {
        const char* path;
        const char* message;
    } cases[] = {
        {"Groups/x/Volume", "Expected index in path\n"},
        {"Groups/5/Volume", "Invalid index in path\n"},
        {"Groups//Volume", "Expected index in path\n"},
    };
    for (const auto& c : cases)
    {
        // A new capture per case keeps each case's message apart from the others.
        CapturedText out;
        int row, element, count, tableCount;
        Param::Type type;
        EXPECT_EQ(instrument->find(c.path, row, type, element, count, tableCount), nullptr);
        EXPECT_EQ(out.text(), c.message) << c.path;
    }
}

// Groups/2 equals the group count, yet reading it fails with "Path not found" followed by the
// path. Writing at that same index appends (see ModuleListsInsertAppendAndRemove).
TEST_F(ValuePath, GetReportsPathsThatAreNotThere)
{
    CapturedText out;
    Param::Type type;
    int element = -1;
    EXPECT_EQ(instrument->get("Groups/2", type, element), nullptr);
    EXPECT_EQ(out.text(), "Path not found\nGroups/2\n");
    out.clear();
    // A module-list element reads back as ModuleType, with element set to its index and nothing
    // printed.
    ParamValue* value = instrument->get("Groups/1", type, element);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(type, Param::ModuleType);
    EXPECT_EQ(element, 1);
    EXPECT_EQ(out.text(), "");
}

// One write per kind: a Normalized real on group B, an integer on a nested zone, a string on group
// A and a plain Real on the instrument. Each is read back through the module's own getter.
TEST_F(ValuePath, WritesScalarsOfEveryType)
{
    EXPECT_TRUE(setReal("Groups/1/Volume", 0.25, Param::Normalized));
    EXPECT_DOUBLE_EQ(group(1)->getReal(Group::kVolume), 0.25);
    EXPECT_TRUE(setInt("Groups/0/Zones/1/Root Key", 72));
    EXPECT_EQ(group(0)->getZone(1)->getInt(Zone::kRootKey), 72);
    EXPECT_TRUE(setText("Groups/0/Name", "Snare"));
    EXPECT_STREQ(group(0)->getString(Group::kName), "Snare");
    EXPECT_TRUE(setReal("Tune", -2.5));
    EXPECT_DOUBLE_EQ(instrument->getReal(Instrument::kTune), -2.5);
}

// Every failing write returns false and prints the reason, then the path. Text into Voice Group
// and a real into Quality are type mismatches. Groups/9 prints both the index line and "Path not
// found". Groups/5, three past the two groups, prints only the index line. A bad Volume fails to
// deserialize, and a Zone is refused by the Groups list.
TEST_F(ValuePath, WriteFailures)
{
    CapturedText out;
    EXPECT_FALSE(setText("Groups/0/Voice Group", "one"));
    EXPECT_EQ(out.text(), "Wrong data type\nGroups/0/Voice Group\n");
    out.clear();
    EXPECT_FALSE(setReal("Groups/0/Quality", 2.0));
    EXPECT_EQ(out.text(), "Wrong data type\nGroups/0/Quality\n");
    out.clear();
    EXPECT_FALSE(setInt("Groups/9/Quality", 2));
    EXPECT_EQ(out.text(), "Invalid index in path\nPath not found\nGroups/9/Quality\n");
    out.clear();
    EXPECT_FALSE(setText("Groups/5", "{ 'Module':'Group' }"));
    EXPECT_EQ(out.text(), "Invalid index in path\nGroups/5\n");
    out.clear();
    EXPECT_FALSE(setText("Groups/0", "{ 'Module':'Group', 'Volume': 'x' }"));
    // Checked with contains, so other text printed around this message does not fail the test.
    EXPECT_TRUE(out.contains("Deserialize failed\nGroups/0\n"));
    out.clear();
    EXPECT_FALSE(setText("Groups/0", "{ 'Module':'Zone' }"));
    EXPECT_EQ(out.text(), "Wrong data type\nGroups/0\n") << "a list only takes its own family";
    // After all six failures the instrument still holds exactly its two groups.
    EXPECT_EQ(instrument->getNumGroups(), 2) << "failed writes change nothing";
}

// With groups A and B: writing at 2 appends C, giving A, B, C. Writing at 0 inserts First, giving
// First, A, B, C. Writing null at 1 removes A, giving First, B, C.
TEST_F(ValuePath, ModuleListsInsertAppendAndRemove)
{
    EXPECT_TRUE(setText("Groups/2", "{ 'Module':'Group', 'Name':'C' }"));
    ASSERT_EQ(instrument->getNumGroups(), 3) << "writing at the count appends";
    EXPECT_STREQ(group(2)->getString(Group::kName), "C");
    EXPECT_TRUE(setText("Groups/0", "{ 'Module':'Group', 'Name':'First' }"));
    ASSERT_EQ(instrument->getNumGroups(), 4) << "writing inside the list inserts";
    EXPECT_STREQ(group(0)->getString(Group::kName), "First");
    EXPECT_STREQ(group(1)->getString(Group::kName), "A");
    EXPECT_TRUE(setText("Groups/1", "null"));
    ASSERT_EQ(instrument->getNumGroups(), 3);
    EXPECT_STREQ(group(1)->getString(Group::kName), "B");
}

// Writing a voice group at index 0 succeeds, but the count stays 1 and Max Voices (row 2) reads
// 32, not the written 3. The first voice group is therefore kept, not replaced. Writing at index 1
// appends a second one.
TEST_F(ValuePath, VoiceGroupZeroStays)
{
    EXPECT_TRUE(setText("Voice Groups/0", "{ 'Module':'VoiceGroup', 'Max Voices': 3 }"));
    ASSERT_EQ(instrument->getCount(Instrument::kVoiceGroups), 1);
    EXPECT_EQ(instrument->getChild(Instrument::kVoiceGroups, 0)->getInt(2), 32);
    EXPECT_TRUE(setText("Voice Groups/1", "{ 'Module':'VoiceGroup', 'Max Voices': 3 }"));
    EXPECT_EQ(instrument->getCount(Instrument::kVoiceGroups), 2);
}

TEST_F(ValuePath, BatchWritesOfArrays)
{
    // A 128-element curve: three elements from index 126 write two.
    ASSERT_TRUE(setText("Groups/0/ModRoutings/0", "{ 'Module':'ModRouting' }"));
    double values[3] = {0.1, 0.2, 0.3};
    // A negative count writes that many consecutive values from the indexed element: here three
    // from 126.
    EXPECT_TRUE(instrument->set("Groups/0/ModRoutings/0/Curve/126", Param::Real, ParamValue{values, -3}, false));
    Module* routing = group(0)->getChild(Group::kModRoutings, 0);
    // Row 9 of the routing is read as the curve. Element 126 holds 0.1 and 127 holds 0.2, while
    // 0.3 falls past the end and is dropped.
    EXPECT_DOUBLE_EQ(routing->getReal(9, 126), 0.1);
    EXPECT_DOUBLE_EQ(routing->getReal(9, 127), 0.2);

    int32_t data[4] = {5, 6, 7, 8};
    // Four values from index 2 make the number list 2 + 4 = 6 long. Elements 0 and 1, never
    // written, read 0.
    EXPECT_TRUE(instrument->set("Data Files/0/Data/2", Param::Integer, ParamValue{data, -4}, false));
    Module* file = instrument->getChild(Instrument::kDataFiles, 0);
    ASSERT_EQ(file->getCount(2), 6) << "a number list grows as it is written";
    EXPECT_EQ(file->getInt(2, 0), 0);
    EXPECT_EQ(file->getInt(2, 5), 8);

    CapturedText out;
    // A single value at index 2000000000 is refused with an index message instead of growing the
    // list to that size.
    EXPECT_FALSE(instrument->set("Data Files/0/Data/2000000000", Param::Integer, ParamValue{data, 0}, false));
    EXPECT_EQ(out.text(), "Invalid index in path\nData Files/0/Data/2000000000\n") << "no list grows without bound";
}

// A bus's outputNumber is minus its one-based position. The appended third bus gets -3. After
// removing index 1, that bus sits at index 1 with -2.
TEST_F(ValuePath, BusOutputNumbersFollowTheList)
{
    ASSERT_TRUE(setText("FX Busses/2", "{ 'Module':'EffectBus', 'Name':'three' }"));
    EXPECT_EQ(instrument->getFXBus(2)->outputNumber, -3);
    ASSERT_TRUE(setText("FX Busses/1", "null"));
    EXPECT_EQ(instrument->getFXBus(1)->outputNumber, -2) << "removing the second bus makes the third output -2";
}

// Before initAudio, a bus removal takes no lock. After initAudio with no lock set, such writes
// fail with "AudioRenderLock missing". With the lock set, a removal takes one lock and one unlock,
// while a Normalized volume write takes none. keepLock true holds the lock across writes until a
// write with false releases it. A refused lock fails the write and leaves the groups as they were.
TEST_F(ValuePath, RenderLockOnceAudioRuns)
{
    CountingLock lock;
    Context context;
    // Succeeds and leaves bus two as the only bus.
    EXPECT_TRUE(setText("FX Busses/0", "null"));
    EXPECT_EQ(lock.locks, 0) << "no lock before audio is initialised";

    instrument->initAudio(&context);
    CapturedText out;
    EXPECT_FALSE(setText("FX Busses/0", "null"));
    EXPECT_EQ(out.text(), "AudioRenderLock missing\nFX Busses/0\n");

    instrument->setAudioRenderLock(&lock);
    // Removes the last remaining bus under one lock.
    EXPECT_TRUE(setText("FX Busses/0", "null"));
    EXPECT_EQ(lock.locks, 1);
    EXPECT_EQ(lock.unlocks, 1);
    EXPECT_TRUE(setReal("Groups/0/Volume", 0.3, Param::Normalized));
    EXPECT_EQ(lock.locks, 1) << "plain scalar writes take no lock";

    int32_t voices = 12;
    EXPECT_TRUE(instrument->set("Voice Groups/0/Max Voices", Param::Integer, ParamValue{&voices, 0}, true));
    EXPECT_TRUE(instrument->holdsRenderLock()) << "keepLock keeps it for the next write";
    EXPECT_TRUE(instrument->set("Voice Groups/0/Max Voices", Param::Integer, ParamValue{&voices, 0}, false));
    EXPECT_EQ(lock.locks, 2) << "one lock for the whole batch";
    EXPECT_EQ(lock.unlocks, 2);
    EXPECT_FALSE(instrument->holdsRenderLock());

    lock.grant = false;
    out.clear();
    EXPECT_FALSE(setText("Groups/0", "null"));
    EXPECT_EQ(out.text(), "AudioRenderLock failed\nGroups/0\n");
    EXPECT_EQ(instrument->getNumGroups(), 2);
}

// recursiveFindInParent gives a module's path with a trailing slash, and an empty string for the
// instrument itself. find(module, row, element) gives the path without one: row -1 names the
// module, and an element is appended as a further index.
TEST_F(ValuePath, PathsOfModulesAndParameters)
{
    Zone* zone = group(0)->getZone(1);
    EXPECT_EQ(recursiveFindInParent(zone), "Groups/0/Zones/1/");
    EXPECT_EQ(recursiveFindInParent(instrument.get()), "");
    EXPECT_EQ(instrument->find(zone, Zone::kRootKey, -1), "Groups/0/Zones/1/Root Key");
    EXPECT_EQ(instrument->find(zone, -1, -1), "Groups/0/Zones/1");
    EXPECT_EQ(instrument->find(zone, Zone::kSlices, 3), "Groups/0/Zones/1/Slices/3");
    EXPECT_EQ(recursiveFindInParent(instrument->getFXBus(1)), "FX Busses/1/");
}

// Plug-in parameters, MIDI learn tables and the keyboard state on their own: a continuous meter-like
// parameter -70..6 dB, a stepped parameter Rock|Funk|Soul, and a learn table of eight parameters.

#include "DSPParameter.h"
#include "KeyboardStateManager.h"
#include "MidiLearnManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The meter spans -70..6 dB, 76 dB in all, so a normalised 0.5 lands on -70 + 0.5 * 76 = -32 dB,
// which the calculateDSPValue check at the end of the callback test depends on.
void makeMeter(DSPParameter& p)
{
    p.name = "Meter Out";
    p.label = "dB";
    p.minValue = -70;
    p.maxValue = 6;
    p.resolution = 770;
}
} // namespace

TEST(DSPParameter, TextsAndValues)
{
    DSPParameter level(nullptr, "level", nullptr);
    level.label = "dB";
    level.minValue = -70;
    level.maxValue = 6;
    // The text is worked out over the range: -70 + 0.5 * 76 = -32, printed with two decimals and
    // the label. With a second argument of 3 the same value comes out as "-32", with no decimals
    // and no label.
    EXPECT_EQ(level.getText(0.5f), "-32.00 dB");
    EXPECT_EQ(level.getText(0.5f, 3), "-32");
    // Without a resolution, and at a resolution of 1000 or more, getNumSteps reports 0x7FFFFFFF,
    // meaning continuous. A resolution of 999 is passed through as the step count.
    EXPECT_EQ(level.getNumSteps(), 0x7FFFFFFF) << "continuous";
    level.resolution = 1000;
    EXPECT_EQ(level.getNumSteps(), 0x7FFFFFFF) << "resolution 1000 counts as continuous";
    level.resolution = 999;
    EXPECT_EQ(level.getNumSteps(), 999);

    // A stepped parameter with three names. Step i of n sits at i / (n - 1), so Rock, Funk and
    // Soul take 0, 0.5 and 1.
    DSPParameter kit(nullptr, "kit", nullptr);
    kit.stepNames = {"Rock", "Funk", "Soul"};
    kit.resolution = 3;
    struct Case
    {
        const DSPParameter* p;
        const char* text;
        float expected;
    };
    // Known step names map to their position, for example Funk, step 1 of 2, gives 0.5. Text that
    // matches no name or number, such as Jazz or loud, gives 0.
    const Case cases[] = {
        {&kit, "Soul", 1.0f}, {&kit, "Funk", 0.5f}, {&kit, "Rock", 0.0f}, {&kit, "Jazz", 0.0f},
        {&level, "0.25", 0.25f}, {&level, "-32", -32.0f}, {&level, "6", 1.0f}, {&level, "loud", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.p->getValueForText(c.text), c.expected) << c.text;
    EXPECT_EQ(kit.getText(0.5f), "Funk");
    EXPECT_EQ(kit.getText(1.0f), "Soul");
}

TEST(DSPParameter, SetValueRunsTheCallbackOnlyOnARealChange)
{
    int calls = 0;
    // The callback only counts its calls, so each check on calls shows which setValue calls took
    // effect.
    DSPParameter p(nullptr, "meter_out", [&](DSPParameter*) { ++calls; });
    makeMeter(p);
    p.setValue(0.5f);
    // A second write of the same value is not a change, so the count stays at one.
    p.setValue(0.5f);
    EXPECT_EQ(calls, 1);
    p.setValue(std::nanf(""));
    EXPECT_EQ(calls, 1) << "NaN changes nothing";
    // 3.0 is clamped to 1.0, the top of the range, which is 6 dB. calculateDSPValue maps dB back
    // to the normalised range: (-32 + 70) / 76 = 0.5.
    p.setValue(3.0f);
    EXPECT_FLOAT_EQ(p.getValue(), 1.0f) << "held to 0..1";
    EXPECT_FLOAT_EQ(p.currentUIValue(), 6.0f);
    EXPECT_FLOAT_EQ(p.calculateDSPValue(-32.0f), 0.5f);
}

// A host hands back the values the plug-in told it a block or more later. While a newer value of the
// plug-in's own waits to be told, that echo is passed over; any other host write, and the plug-in's own
// writes, always take effect.
TEST(DSPParameter, AHostsEchoOfAToldValueDoesNotUndoANewerOne)
{
    // Each step is one action on the parameter, followed by the value it must hold afterwards.
    struct Step
    {
        const char* what;
        char who; // 'o' the plug-in's own write, 'r' told to the host, 'h' a host write
        float value;
        float expected;
    };
    // Trace: 0.2 is told to the host, then 0.6 is written and still waits to be told. The host's
    // 0.2 matches the told value, so it is passed over and 0.6 stays. The host's 0.4 matches
    // nothing told, so it wins. After 0.7 is told and nothing newer waits, an echo of 0.7 and an
    // old 0.2 both take effect.
    const Step steps[] = {
        {"a learned controller", 'o', 0.2f, 0.2f},
        {"told to the host", 'r', 0.2f, 0.2f},
        {"the controller moves on", 'o', 0.6f, 0.6f},
        {"the host's echo of the told value", 'h', 0.2f, 0.6f},
        {"a host write of another value", 'h', 0.4f, 0.4f},
        {"the plug-in's own write of the told value", 'o', 0.2f, 0.2f},
        {"the controller moves on again", 'o', 0.7f, 0.7f},
        {"told to the host", 'r', 0.7f, 0.7f},
        {"the echo once nothing newer waits", 'h', 0.7f, 0.7f},
        {"host automation back to an old value", 'h', 0.2f, 0.2f},
    };
    // Six steps change the value: 0.2, 0.6, 0.4, 0.2, 0.7 and the final 0.2. Reports, the
    // passed-over echo and the same-value 0.7 echo do not call the callback.
    int calls = 0;
    DSPParameter p(nullptr, "volume", [&](DSPParameter*) { ++calls; });
    for (const Step& s : steps)
    {
        // 'o' goes through setOwnValue, 'r' through markReported and anything else through
        // setValue, the path a host write takes.
        if (s.who == 'o')
            p.setOwnValue(s.value);
        else if (s.who == 'r')
            p.markReported(s.value);
        else
            p.setValue(s.value);
        EXPECT_FLOAT_EQ(p.getValue(), s.expected) << s.what;
    }
    EXPECT_EQ(calls, 6) << "the callback runs for every change that took effect";
}

TEST(MidiLearn, AssignmentsMirrorEachOther)
{
    MidiLearnManager learn;
    learn.init(8);
    std::vector<int> notified;
    learn.setMidiLearnedCallback([&](int index) { notified.push_back(index); });

    // The table is kept both ways, so the parameter finds its controller and the controller finds
    // its parameter.
    learn.assign(1, 20);
    EXPECT_EQ(learn.getAssignedCC(1), 20);
    EXPECT_EQ(learn.getAssignedParam(20, false), 1);
    learn.deliverNotifications();
    EXPECT_EQ(notified, std::vector<int>{1});

    notified.clear();
    // Taking controller 20 for parameter 2 clears it from parameter 1. Notifications queue until
    // deliverNotifications, which reports both indices in the order 1, 2.
    learn.assign(2, 20);
    EXPECT_EQ(learn.getAssignedCC(1), -1) << "the controller moves away from the other parameter";
    EXPECT_EQ(learn.getAssignedCC(2), 20);
    learn.deliverNotifications();
    EXPECT_EQ(notified, (std::vector<int>{1, 2})) << "both are told";

    // Moving parameter 2 to controller 21 frees controller 20.
    learn.assign(2, 21);
    EXPECT_EQ(learn.getAssignedParam(20, false), -1) << "the old controller is cleared";
    EXPECT_EQ(learn.getAssignedParam(21, false), 2);

    // kRemove clears the assignment in both directions.
    learn.assign(2, MidiLearnManager::kRemove);
    EXPECT_EQ(learn.getAssignedCC(2), -1);
    EXPECT_EQ(learn.getAssignedParam(21, false), -1);

    // Out-of-range requests are ignored.
    learn.assign(3, 128);
    learn.assign(3, -7);
    learn.assign(-1, 5);
    // kMaxParameters is one past the last valid parameter index, so it is refused like -1.
    learn.assign(PluginConfig::kMaxParameters, 5);
    EXPECT_EQ(learn.getAssignedCC(3), -1);
    EXPECT_EQ(learn.getAssignedParam(5, false), -1);
    // A controller number above 127 finds no parameter even with learning on.
    EXPECT_EQ(learn.getAssignedParam(200, true), -1);
}

TEST(MidiLearn, LearningTakesTheNextController)
{
    MidiLearnManager learn;
    learn.init(4);
    // kLearn marks parameter 3 as the learn target. A lookup with learning off leaves the target
    // waiting. With learning on, the lookup binds controller 30 to parameter 3 and clears the
    // target, so controller 31 stays unassigned.
    learn.assign(3, MidiLearnManager::kLearn);
    EXPECT_EQ(learn.getAssignedParam(30, false), -1) << "without learning the target keeps waiting";
    EXPECT_EQ(learn.getLearnTarget(), 3);
    EXPECT_EQ(learn.getAssignedParam(30, true), 3);
    EXPECT_EQ(learn.getLearnTarget(), -1);
    EXPECT_EQ(learn.getAssignedParam(31, true), -1) << "one controller per request";

    // After a fresh init, getAllAssignments holds a single entry, keyed -1.
    learn.init(4);
    EXPECT_EQ(learn.getAssignedCC(3), -1) << "init clears the assignments";
    std::map<int, int> all = learn.getAllAssignments();
    EXPECT_EQ(all.size(), 1u) << "every controller is unassigned";
    EXPECT_EQ(all.at(-1), 0);
}

TEST(MidiLearn, MenuTexts)
{
    // An unassigned parameter gets a disabled title and a learn entry. An assigned one gets the
    // title, a disabled line naming its controller, then "assign new" and "remove". The trailing
    // space in "Assign new CC... " is matched exactly.
    auto unassigned = midiLearnMenuItems("Volume", -1);
    ASSERT_EQ(unassigned.size(), 2u);
    EXPECT_EQ(unassigned[0].text, "Volume");
    EXPECT_FALSE(unassigned[0].enabled);
    EXPECT_EQ(unassigned[1].text, "Learn MIDI CC...");
    auto assigned = midiLearnMenuItems("Volume", 7);
    ASSERT_EQ(assigned.size(), 4u);
    EXPECT_EQ(assigned[1].text, "MIDI CC 7");
    EXPECT_FALSE(assigned[1].enabled);
    EXPECT_EQ(assigned[2].text, "Assign new CC... ");
    EXPECT_EQ(assigned[3].text, "Remove Assignment");

    MidiLearnManager learn;
    learn.init(2);
    learn.assign(1, 7);
    // kMenuAssignNew puts parameter 1 back into learn mode, and kMenuRemove then drops its
    // controller 7.
    midiLearnMenuChoice(learn, 1, kMenuAssignNew);
    EXPECT_EQ(learn.getLearnTarget(), 1);
    midiLearnMenuChoice(learn, 1, kMenuRemove);
    EXPECT_EQ(learn.getAssignedCC(1), -1);
}

TEST(KeyboardState, HeldKeys)
{
    KeyboardStateManager keys;
    keys.add(36);
    keys.add(38);
    // Adding 36 again does not add a second copy, yet it still makes 36 the last added key.
    keys.add(36);
    EXPECT_EQ(keys.getHeldKeyCount(), 2) << "no duplicates";
    EXPECT_EQ(keys.getLastAddedKey(), 36);
    // The counter rises once per change that took effect, so removing the unheld key 40 leaves it
    // alone.
    const int counter = keys.getChangeCounter();
    keys.remove(36);
    EXPECT_EQ(keys.getHeldKeyCount(), 1);
    EXPECT_EQ(keys.getHeldKey(0), 38);
    EXPECT_EQ(keys.getChangeCounter(), counter + 1);
    keys.remove(40);
    EXPECT_EQ(keys.getChangeCounter(), counter + 1) << "removing a key not held changes nothing";
    // key & 127 folds 128..199 onto 0..71, which are already held, so the count stops at 128 keys.
    for (int key = 0; key < 200; ++key)
        keys.add(key & 127);
    EXPECT_EQ(keys.getHeldKeyCount(), 128);
    keys.removeAll();
    EXPECT_EQ(keys.getHeldKeyCount(), 0);
}

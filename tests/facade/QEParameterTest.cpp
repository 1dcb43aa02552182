// Engine parameters. Bare rows (a menu "Drum Kit" 0..2 "Rock|Funk|Soul", a bipolar real row -12..12,
// normalized volume and knob rows) test the conversions; an instrument whose first script declares
// a menu, a knob with a controller and label, a switch kept only in presets and a display-only value
// tests the set the facade builds and the way values travel between host and engine.

#include "TestEngine.h"

#include "QEParameter.h"
#include "QEPub.h"
#include "scripting/Script.h"
#include "scripting/UIControl.h"
#include "state/Param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using QuarnEngine::QEParameter;

namespace
{
// Must match the 21 the script passes to PROP_MIDI_CC for $Tone. The set test expects it as the
// tone parameter's default controller, and the listener test sends a controller message on it.
constexpr int kToneCC = 21;

// Live values the views below read. As namespace globals they outlive each test, so a test that
// changes kitValue or bipolarValue sets it back to 0 before returning, keeping the starting values
// the other tests expect.
int32_t kitValue = 0;
double bipolarValue = 0;
double volumeValue = 0.5;
double knobValue = 0.25;
int32_t invertedValue = 5;

// After the type come min, default and max, here 0, 0 and 2. The last string holds the step names
// split at '|', so the steps 0, 1 and 2 normalise to 0, 0.5 and 1 as step / (max - min).
const Param kKitRow = paramRow("Drum Kit", Param::Integer, 0, 0, 2, Param::kDisplayLinear0, nullptr, "Rock|Funk|Soul");
// A menu whose owner made its middle entry the default (a script's set_knob_defval).
const Param kSpeedRow = paramRow("Speed", Param::Integer, 0, 1, 2, Param::kDisplayLinear0, nullptr, "Half|Normal|Double");
// A menu row 0..2 whose default is entry 1, which normalises to 1 / 2 = 0.5 while the initial
// value stays the entry 1.
int32_t speedValue = 0;
ParamValue speedView{&speedValue, 1};
// A real row -12..12 whose default is 6.
const Param kShiftRow = paramRow("Shift", Param::Real, -12, 6, 12, Param::kDisplayLinear1);
// Default 6 on -12..12 normalises to (6 + 12) / 24 = 0.75, and the initial value reports 6 back in
// row units.
double shiftValue = 0;
ParamValue shiftView{&shiftValue, 1};
// The unit string follows the display mode. TextsOfValues only checks that the text of 0.75 starts
// with 6, so the decimals and unit are left free.
const Param kBipolarRow = paramRow("Tune", Param::Real, -12, 0, 12, Param::kDisplayLinear2, "st");
// A normalised volume row: its live value is already on 0..1 and is reported unchanged (0.3 gives
// 0.3), and its min and max are presented as 0..1, not the -60..12 given here.
const Param kVolumeRow = paramRow("Level", Param::Normalized, -60, 0.629960525, 12, Param::kDisplayVolume);
// A normalised knob keeps its 0..10 range: a default of 0.5 gives an initial value of 0 + (10 - 0)
// x 0.5 = 5, while its live value 0.25 is already normalised.
const Param kKnobRow = paramRow("Reverb_Size", Param::Normalized, 0, 0.5, 10, Param::kDisplayKnob);
// Min and max are both 3, so there is no range to keep and the parameter presents 0..1.
const Param kFlatRow = paramRow("Flat", Param::Normalized, 3, 0, 3, Param::kDisplayKnob);
// Min 10 above max 0 marks it inverted. The expected resolution -9 matches max - min + 1, as 3
// does for 0..2, and a live 5 normalises to (5 - 10) / (0 - 10) = 0.5.
const Param kInvertedRow = paramRow("Down", Param::Integer, 10, 10, 0, Param::kDisplayLinear0);

// Each view wraps one live value, so only element 0 exists: getValueElement(1) and
// getValueElement(-1) answer kNoElement.
ParamValue kitView{&kitValue, 1};
ParamValue bipolarView{&bipolarValue, 1};
ParamValue volumeView{&volumeValue, 1};
ParamValue knobView{&knobValue, 1};
// flatView points at knobValue, the same variable as knobView, so both parameters read one live
// value.
ParamValue flatView{&knobValue, 1};
ParamValue invertedView{&invertedValue, 1};

// The script text sits inside one double-quoted string of the description, hence the doubled
// escapes: \\n and \\\" reach the description as \n and \". Its four declarations become
// parameters 0 to 3 in this order. The set_control_par calls on $Latch and $Shown are why the set
// test expects persistence 4 and 0 and no automation for them, against 7 for $Kit and $Tone.
const char* const kInstrument =
    "{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[{'Module':'Script', 'Script':\""
    "on init\\n"
    "declare ui_menu $Kit\\nadd_menu_item($Kit, \\\"Rock\\\", 0)\\nadd_menu_item($Kit, \\\"Funk\\\", 1)\\n"
    "add_menu_item($Kit, \\\"Soul\\\", 2)\\n"
    "declare ui_knob $Tone (0, 1000, 10)\\nset_control_par($Tone, PROP_MIDI_CC, 21)\\n"
    "set_control_par_str($Tone, CONTROL_PAR_AUTOMATION_NAME, \\\"Tone Colour\\\")\\n"
    "declare ui_switch $Latch\\nset_control_par($Latch, 18, 4)\\n"
    "declare ui_knob $Shown (0, 10, 1)\\nset_control_par($Shown, 18, 8)\\n"
    "end on\"}] }";

// Records the index of each parameter reported as changed, in order, so a test can check that one
// controller message reported exactly parameter 1.
class CountingListener : public QuarnEngine::QEParameterChangeListener
{
public:
    void parameterChanged(QEParameter* parameter) override { indices.push_back(parameter->getIndex()); }
    std::vector<int> indices;
};
} // namespace

TEST(QEParameter, DescribesItsRow)
{
    // label is the fourth constructor argument. nullptr names the parameter after the row, while
    // "Kit_Choice" renames it to "Kit Choice" but keeps the key "drum_kit" from the row name.
    // resolution is the step count for integer rows (3 for 0..2) and 0 for continuous ones.
    struct Case
    {
        const char* what;
        const Param* row;
        ParamValue* value;
        const char* label;
        std::string key, name;
        float min, max;
        int resolution;
        bool inverted;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"two words give a lower-case key joined by _", &kKitRow, &kitView, nullptr, "drum_kit", "Drum Kit", 0, 2, 3, false,
         {"Rock", "Funk", "Soul"}},
        {"a real row keeps its range, continuous", &kBipolarRow, &bipolarView, nullptr, "tune", "Tune", -12, 12, 0, false, {}},
        {"a volume row is presented 0..1", &kVolumeRow, &volumeView, nullptr, "level", "Level", 0, 1, 0, false, {}},
        {"a knob row keeps its range; _ shows as a blank", &kKnobRow, &knobView, nullptr, "reverb_size", "Reverb Size", 0, 10,
         0, false, {}},
        {"a normalized row without range is presented 0..1", &kFlatRow, &flatView, nullptr, "flat", "Flat", 0, 1, 0, false, {}},
        {"min above max marks the row inverted", &kInvertedRow, &invertedView, nullptr, "down", "Down", 10, 0, -9, true, {}},
        {"the control's label names the parameter", &kKitRow, &kitView, "Kit_Choice", "drum_kit", "Kit Choice", 0, 2, 3, false,
         {"Rock", "Funk", "Soul"}},
    };
    for (const Case& c : cases)
    {
        // The arguments are row, live value view, change function and label. No change function is
        // given, since nothing here sets a value.
        QEParameter p(c.row, c.value, nullptr, c.label);
        EXPECT_EQ(p.getKey(), c.key) << c.what;
        EXPECT_EQ(p.getName(), c.name) << c.what;
        EXPECT_FLOAT_EQ(p.getMinValue(), c.min) << c.what;
        EXPECT_FLOAT_EQ(p.getMaxValue(), c.max) << c.what;
        EXPECT_EQ(p.getResolution(), c.resolution) << c.what;
        EXPECT_EQ(p.isInverted(), c.inverted) << c.what;
        EXPECT_EQ(p.getStepNames(), c.steps) << c.what;
    }
}

TEST(QEParameter, DefaultsAndInitialValues)
{
    // getDefaultValue answers on 0..1 and getInitValue in row units, so the same default 0.5 reads
    // as 0.5 and as 5 for this 0..10 knob.
    QEParameter knob(&kKnobRow, &knobView, nullptr, nullptr);
    EXPECT_FLOAT_EQ(knob.getDefaultValue(), 0.5f);
    EXPECT_FLOAT_EQ(knob.getInitValue(), 5.0f) << "min + (max - min) x default";
    EXPECT_FLOAT_EQ(knob.getCurrentValue(), 0.25f) << "the current value is the live value at construction";
    QEParameter kit(&kKitRow, &kitView, nullptr, nullptr);
    EXPECT_FLOAT_EQ(kit.getDefaultValue(), 0.0f) << "a menu whose default is its first entry";
    EXPECT_EQ(kit.getNumSteps(), 3);
    QEParameter speed(&kSpeedRow, &speedView, nullptr, nullptr);
    EXPECT_FLOAT_EQ(speed.getDefaultValue(), 0.5f) << "a menu starts at the entry its owner made the default";
    EXPECT_FLOAT_EQ(speed.getInitValue(), 1.0f) << "the initial value names that entry";
    QEParameter shift(&kShiftRow, &shiftView, nullptr, nullptr);
    EXPECT_FLOAT_EQ(shift.getDefaultValue(), 0.75f) << "a real row's default is mapped onto 0..1";
    EXPECT_FLOAT_EQ(shift.getInitValue(), 6.0f);
    // A normalised knob has no steps, which is reported as kContinuousSteps rather than a count.
    EXPECT_EQ(knob.getNumSteps(), QEParameter::kContinuousSteps);
}

TEST(QEParameter, LiveValuesAreNormalised)
{
    // Each live value maps to (value - min) / (max - min): 6 on -12..12 gives 0.75, 1 on 0..2
    // gives 0.5 and 5 on 10..0 gives 0.5. The normalised volume's 0.3 passes through unchanged.
    bipolarValue = 6;
    kitValue = 1;
    volumeValue = 0.3;
    invertedValue = 5;
    EXPECT_FLOAT_EQ(QEParameter(&kBipolarRow, &bipolarView, nullptr, nullptr).getValue(), 0.75f);
    EXPECT_FLOAT_EQ(QEParameter(&kKitRow, &kitView, nullptr, nullptr).getValue(), 0.5f);
    EXPECT_FLOAT_EQ(QEParameter(&kVolumeRow, &volumeView, nullptr, nullptr).getValue(), 0.3f);
    EXPECT_FLOAT_EQ(QEParameter(&kInvertedRow, &invertedView, nullptr, nullptr).getValue(), 0.5f);
    QEParameter kit(&kKitRow, &kitView, nullptr, nullptr);
    EXPECT_FLOAT_EQ(kit.getValueElement(0), 0.5f);
    EXPECT_FLOAT_EQ(kit.getValueElement(1), QEParameter::kNoElement);
    EXPECT_FLOAT_EQ(kit.getValueElement(-1), QEParameter::kNoElement);
    // Restore kitValue and bipolarValue to 0 so the tests run after this one see the starting
    // values.
    kitValue = 0;
    bipolarValue = 0;
}

TEST(QEParameter, ValuesFromText)
{
    QEParameter bipolar(&kBipolarRow, &bipolarView, nullptr, nullptr);
    QEParameter kit(&kKitRow, &kitView, nullptr, nullptr);
    // Built on the inverted 10..0 row despite its name.
    QEParameter flat(&kInvertedRow, &invertedView, nullptr, nullptr);
    struct Case
    {
        const QEParameter* parameter;
        const char* text;
        float expected;
    };
    // Numeric text up to 1 is taken as already normalised and larger numbers as row units, so "6"
    // becomes (6 + 12) / 24 = 0.75. Text that is neither a step name nor a number gives 0.
    const Case cases[] = {
        {&bipolar, "0.25", 0.25f},  // at most 1: already normalised
        {&bipolar, "6", 0.75f},     // larger: mapped over -12..12
        {&bipolar, "12", 1.0f},
        {&bipolar, "six", 0.0f},    // not a number
        {&bipolar, "", 0.0f},
        {&kit, "Rock", 0.0f},       // step names select their step
        {&kit, "Funk", 0.5f},
        {&kit, "Soul", 1.0f},
        {&kit, "soul", 0.0f},       // exact match only, then a number, which it is not
        {&flat, "7", 0.0f},         // min above max: no mapping
    };
    // The text is quoted in the failure message so that the empty-text case shows as "".
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.parameter->getValueForText(c.text), c.expected) << '"' << c.text << '"';
}

TEST(QEParameter, TextsOfValues)
{
    QEParameter kit(&kKitRow, &kitView, nullptr, nullptr);
    EXPECT_EQ(kit.getText(0.0f), "Rock");
    EXPECT_EQ(kit.getText(0.5f), "Funk");
    // 0.8 x 2 = 1.6 rounds to step 2, Soul. The second getText argument cuts the text to that many
    // characters, so Funk becomes Fu.
    EXPECT_EQ(kit.getText(0.8f), "Soul") << "integer rows round to the nearest step";
    EXPECT_EQ(kit.getText(0.5f, 2), "Fu");
    EXPECT_EQ(kit.getPersistentStepName(2), "Soul");
    kitValue = 1;
    EXPECT_EQ(kit.getPersistentStepName(-1), "Funk") << "step -1 names the current value";
    kitValue = 0;
    // Index 3 is past the last step of 0..2, so the name is empty.
    EXPECT_EQ(kit.getPersistentStepName(3), "");
    QEParameter bipolar(&kBipolarRow, &bipolarView, nullptr, nullptr);
    // rfind at position 0 only tests the prefix, so the digits and unit after 6 may vary. A
    // continuous row has no step name, even for -1.
    EXPECT_EQ(bipolar.getText(0.75f).rfind("6", 0), 0u) << bipolar.getText(0.75f);
    EXPECT_EQ(bipolar.getText(NAN), "");
    EXPECT_EQ(bipolar.getPersistentStepName(-1), "");
}

TEST(QEParameter, ChangesRunTheChangeFunctionOnce)
{
    int calls = 0;
    // The change function runs only when the stored value changes. The repeated 0.3 and the
    // refused NaN add no calls; the clamp of 7 to 1 and the UI write add one each, three in all.
    QEParameter p(&kBipolarRow, &bipolarView, [&](QEParameter*) { ++calls; }, nullptr);
    p.setValue(0.3f);
    p.setValue(0.3f);
    EXPECT_EQ(calls, 1) << "the same value twice calls once";
    p.setValue(NAN);
    EXPECT_EQ(calls, 1) << "NaN is refused";
    EXPECT_FLOAT_EQ(p.getCurrentValue(), 0.3f);
    p.setValue(7.0f);
    EXPECT_FLOAT_EQ(p.getCurrentValue(), 1.0f) << "values are held to 0..1";
    // setUIValue takes row units: -6 on -12..12 stores (-6 + 12) / 24 = 0.25, and currentUIValue
    // maps it back to -6.
    p.setUIValue(-6.0f);
    EXPECT_FLOAT_EQ(p.getCurrentValue(), 0.25f);
    EXPECT_FLOAT_EQ(p.currentUIValue(), -6.0f);
    EXPECT_EQ(calls, 3);
}

TEST(QEParameter, WithoutRowUsesItsSetters)
{
    int calls = 0;
    // Without a row, the parameter takes its range and steps only from its setters and starts with
    // persistence 7.
    QEParameter p([&](QEParameter*) { ++calls; });
    EXPECT_EQ(p.getPersistence(), 7);
    p.setMaxValue(2);
    // With max 2 and three names, 0.5 x 2 = 1 selects B and 1.0 x 2 = 2 selects C.
    p.setStepNames({"A", "B", "C"});
    EXPECT_EQ(p.getText(0.5f), "B") << "step round(v x max)";
    EXPECT_EQ(p.getText(1.0f), "C");
    EXPECT_EQ(p.getPersistentStepName(0), "A");
    // After setDefaultValue(0.5), getValue reports 0.5. setFromQEParameter then carries that
    // value, the step names and the max over to the copy.
    p.setDefaultValue(0.5f);
    EXPECT_FLOAT_EQ(p.getValue(), 0.5f);
    QEParameter copy([](QEParameter*) {});
    copy.setFromQEParameter(p);
    EXPECT_EQ(copy.getStepNames(), p.getStepNames());
    EXPECT_FLOAT_EQ(copy.getMaxValue(), 2.0f);
    EXPECT_FLOAT_EQ(copy.getCurrentValue(), 0.5f);
}

TEST(QEParameterSet, BuiltFromTheFirstScriptsControls)
{
    // Each of the script's four controls becomes one parameter, indexed in declaration order and
    // keyed by its lower-cased variable name without the $.
    TestEngine engine(kInstrument);
    ASSERT_TRUE(engine.loaded());
    const auto& byIndex = engine.engine().getParamsByIndex();
    const auto& byKey = engine.engine().getParamsByKey();
    ASSERT_EQ(byIndex.size(), 4u);
    ASSERT_EQ(byKey.size(), 4u);
    struct Case
    {
        int index;
        std::string key, name;
        int persistence;
        bool automatable;
        int defaultCC;
    };
    // defaultCC is -1 where the script sets no controller. The name is the automation name where
    // one is set, otherwise the variable name.
    const Case cases[] = {
        {0, "kit", "Kit", 7, true, -1},
        {1, "tone", "Tone Colour", 7, true, kToneCC},
        {2, "latch", "Latch", 4, false, -1},  // presets only
        {3, "shown", "Shown", 0, false, -1},  // display only
    };
    for (const Case& c : cases)
    {
        QEParameter* p = byIndex.at(c.index);
        EXPECT_EQ(p->getIndex(), c.index);
        EXPECT_EQ(p->getKey(), c.key) << c.index;
        EXPECT_EQ(byKey.at(c.key), p) << c.key;
        EXPECT_EQ(p->getName(), c.name) << c.key;
        EXPECT_EQ(p->getPersistence(), c.persistence) << c.key;
        EXPECT_EQ(p->isAutomatable(), c.automatable) << c.key;
        EXPECT_EQ(p->getDefaultCC(), c.defaultCC) << c.key;
    }
    EXPECT_EQ(byIndex.at(0)->getStepNames(), (std::vector<std::string>{"Rock", "Funk", "Soul"}));
    // Before any category is set, the empty category holds all four parameters; setCategory then
    // makes latch the only member of Mix.
    EXPECT_EQ(engine.engine().getParamsInCategory("").size(), 4u);
    EXPECT_TRUE(engine.engine().getParamsInCategory("Mix").empty());
    byIndex.at(2)->setCategory("Mix");
    ASSERT_EQ(engine.engine().getParamsInCategory("Mix").size(), 1u);
    EXPECT_EQ(engine.engine().getParamsInCategory("Mix")[0]->getKey(), "latch");
}

TEST(QEParameterSet, HostValuesReachTheScript)
{
    TestEngine engine(kInstrument);
    ASSERT_TRUE(engine.loaded());
    Script* script = engine.instrument()->getScript(0);
    QEParameter* kit = engine.engine().getParamsByKey().at("kit");
    struct Case
    {
        float value;
        int written;
    };
    // The menu spans 0..2, so the value is scaled by 2 and rounded to the step written into the
    // script's variable: 0.26 x 2 = 0.52 gives 1 and 0.24 x 2 = 0.48 gives 0. getValue then
    // reports step / 2, not the value sent.
    const Case cases[] = {{1.0f, 2}, {0.5f, 1}, {0.0f, 0}, {0.26f, 1}, {0.24f, 0}};
    for (const Case& c : cases)
    {
        kit->setValue(c.value);
        EXPECT_EQ(script->getControl(0)->variable->intAt(0), c.written) << c.value;
        EXPECT_FLOAT_EQ(kit->getValue(), c.written / 2.0f) << c.value;
    }
    QEParameter* tone = engine.engine().getParamsByKey().at("tone");
    // $Tone spans 0..1000, so 0.25 is written as 250.
    tone->setValue(0.25f);
    EXPECT_EQ(script->getControl(1)->variable->intAt(0), 250);
    EXPECT_EQ(engine.engine().findParamIndex("tone"), 1);
}

TEST(QEParameterSet, EngineControllersAreReportedToTheListener)
{
    TestEngine engine(kInstrument);
    ASSERT_TRUE(engine.loaded());
    CountingListener listener;
    engine.engine().setParameterChangeListener(&listener);
    // 0xB0 is a controller message on MIDI channel 1. Value 127, the top of 0..127, makes the tone
    // parameter 1.0, reported to the listener as index 1.
    engine.run(64, {{0, 0xB0, kToneCC, 127}});
    ASSERT_EQ(listener.indices, std::vector<int>{1});
    EXPECT_FLOAT_EQ(engine.engine().getParamsByIndex().at(1)->getValue(), 1.0f);
    EXPECT_TRUE(engine.engine().internalParamChangeOccurred());
    // Passing nullptr detaches the listener, so the second message on the same controller must not
    // reach it.
    engine.engine().setParameterChangeListener(nullptr);
    engine.run(64, {{64, 0xB0, kToneCC, 0}});
    EXPECT_EQ(listener.indices.size(), 1u) << "a detached listener hears nothing";
}

TEST(QEParameterSet, AnInstrumentWithoutScriptHasNoParameters)
{
    // Without a Scripts list there are no script controls, so both the index and key tables stay
    // empty.
    TestEngine engine("{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}] }");
    ASSERT_TRUE(engine.loaded());
    EXPECT_TRUE(engine.engine().getParamsByIndex().empty());
    EXPECT_TRUE(engine.engine().getParamsByKey().empty());
}

// Script controls: what each declaration makes of its parameter row, values arriving from outside,
// values the script sets, and menu items. Each case compiles a script in a default instrument and reads
// the script module's rows back (rows 4 and up are the controls).

#include "ScriptTestSupport.h"
#include "TestEngine.h"

#include "state/DescriptionText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Looks a row up by control name in the script's parameter list; a name with no row yields a
// shared end-of-list row from paramEnd(), so a missing control makes the expectations fail instead
// of reading past the list.
const Param& rowOf(const CompiledScript& s, const char* name)
{
    // Static so the reference handed back for a missing name stays valid after the call returns.
    static const Param none = paramEnd();
    int row = Param::find(s.script->getParameterList(), name, -1);
    return row >= 0 ? s.script->getParameterList()[row] : none;
}

// Returns the raw index, negative when the name has no row, so a test can check where a control
// landed.
int rowIndex(const CompiledScript& s, const char* name)
{
    return Param::find(s.script->getParameterList(), name, -1);
}
} // namespace

TEST(ScriptControls, DeclarationsMakeRows)
{
    // Nine declarations of different kinds; add_menu_item and set_text only fill in controls
    // already declared and make none of their own.
    CompiledScript s = compileScript("on init\n"
                                     "declare ui_knob $Tone (0, 1000, 10)\n"
                                     "declare ui_switch $Mute\n"
                                     "declare ui_button $Go\n"
                                     "declare prop_decibels $Level (1000, 6)\n"
                                     "declare ui_menu $Style\nadd_menu_item($Style, \"Straight\", 0)\n"
                                     "add_menu_item($Style, \"Swing\", 1)\nadd_menu_item($Style, \"Shuffle\", 2)\n"
                                     "declare ui_label $Info (1, 1)\nset_text($Info, \"hello\")\n"
                                     "declare ui_text_edit @Name\n"
                                     "declare prop_exp $Time (1000, 10, 2000)\n"
                                     "declare ui_display $Shown (0, 10, 1)\n"
                                     "end on\n");
    ASSERT_TRUE(s.ok) << s.status;
    // The count matches the nine declare lines, so menu items and label text made no extra
    // controls.
    EXPECT_EQ(s.script->getNumControls(), 9);
    const Param& tone = rowOf(s, "Tone");
    // $Tone is declared first, so it takes the first control row, 4.
    EXPECT_EQ(rowIndex(s, "Tone"), 4);
    EXPECT_EQ(tone.type, Param::Normalized);
    EXPECT_EQ(tone.display, Param::kDisplayKnob);
    // The declaration (0, 1000, 10) shows up as a row running 0..100 with flags 10; the test pins
    // that mapping as it stands.
    EXPECT_EQ(tone.min, 0);
    EXPECT_EQ(tone.max, 100);
    EXPECT_EQ(tone.flags, 10u);
    EXPECT_EQ(tone.def, 0);
    EXPECT_STREQ(rowOf(s, "Mute").options, "Off|On");
    // A switch is a two-way row: options Off|On and max 1.
    EXPECT_EQ(rowOf(s, "Mute").max, 1);
    EXPECT_EQ(rowOf(s, "Go").max, 0) << "a button's row ends at 0";
    EXPECT_EQ(s.value("Level"), 794) << "prop_decibels' default shows 0 dB";
    EXPECT_EQ(rowOf(s, "Level").display, Param::kDisplayVolume);
    EXPECT_STREQ(rowOf(s, "Level").unit, "dB");
    EXPECT_EQ(rowOf(s, "Style").max, 2) << "three items on a 0..1 menu raise its max";
    EXPECT_STREQ(rowOf(s, "Style").options, "Straight|Swing|Shuffle");
    EXPECT_EQ(rowOf(s, "Info").type, Param::String);
    EXPECT_STREQ(s.script->getString(rowIndex(s, "Info")), "hello");
    // Controls are numbered from 0 in declaration order (Tone 0, Mute 1, Go 2, Level 3, Style 4,
    // Info 5), so index 6 is the text edit @Name.
    EXPECT_EQ(s.script->getControl(6)->setBy & UIControl::kHostVisible, 0) << "a text edit is not host-visible";
    EXPECT_EQ(rowOf(s, "Time").display, Param::kDisplayFrequency);
    // The row limits are the declaration's second and third values over 1000: 10 gives 0.01 and
    // 2000 gives 2.0.
    EXPECT_DOUBLE_EQ(rowOf(s, "Time").min, 0.01);
    EXPECT_DOUBLE_EQ(rowOf(s, "Time").max, 2.0);
    EXPECT_EQ(rowOf(s, "Shown").display, Param::kDisplayCounter) << "display-only controls are read-only rows";
}

TEST(ScriptControls, ValuesFromOutsideRunTheCallbackOnce)
{
    // The script sits in an escaped double-quoted string of the description, so \\n and \\\" here
    // become newlines and quotes in the compiled source.
    TestEngine engine("{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[{'Module':'Script',"
                      "'Script':\"on init\\ndeclare ui_knob $Tone (0, 1000, 1)\\nend on\\n"
                      "on ui_control($Tone)\\nmessage(\\\"tone \\\" & $Tone)\\nend on\"}] }");
    ASSERT_TRUE(engine.loaded());
    Script* script = engine.instrument()->getScript(0);
    // Three writes to row 4, the knob, before any audio runs; only the last, 0.5 of the 0..1000
    // range, reaches the callback, as 500.
    for (double v : {0.1, 0.3, 0.5})
        script->setReal(4, v);
    engine.run(128);
    EXPECT_EQ(engine.linesOf("msg"), (std::vector<std::string>{"0 msg tone 500"}))
        << "one callback for several changes between two firings";
    // Lines are not cleared here, so the count stays at 1 only if rewriting 0.5 runs no callback.
    script->setReal(4, 0.5);
    engine.run(128);
    EXPECT_EQ(engine.linesOf("msg").size(), 1u) << "the same value again changes nothing";
}

// Integer controls (buttons, switches, menus) run their callback for every outside write, also one
// that repeats the value: a button's row is always 0, and a host or a learned controller pressing it
// must reach the script. Knobs (normalized rows) skip writes that leave the value as it was.
TEST(ScriptControls, IntegerControlsRunTheCallbackForEveryOutsideWrite)
{
    TestEngine engine("{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[{'Module':'Script',"
                      "'Script':\"on init\\ndeclare ui_button $Go\\ndeclare ui_menu $Style\\n"
                      "add_menu_item($Style, \\\"A\\\", 0)\\nadd_menu_item($Style, \\\"B\\\", 1)\\nend on\\n"
                      "on ui_control($Go)\\nmessage(\\\"go\\\")\\nend on\\n"
                      "on ui_control($Style)\\nmessage(\\\"style \\\" & $Style)\\nend on\"}] }");
    ASSERT_TRUE(engine.loaded());
    // Both rows are looked up on the facade by lower-case name and must resolve before any write.
    QuarnEngine::QEPub& facade = engine.engine();
    const int go = facade.findParamIndex("go"), style = facade.findParamIndex("style");
    ASSERT_GE(go, 0);
    ASSERT_GE(style, 0);
    struct Step
    {
        int index;
        float value;
        const char* message;
    } steps[] = {{go, 0.0f, "go"}, {go, 0.0f, "go"}, {style, 1.0f, "style 1"}, {style, 1.0f, "style 1"}};
    for (const Step& step : steps)
    {
        // Cleared per step so each assertion counts only the lines of its own write.
        engine.clearLines();
        facade.setParamInQE(step.index, step.value);
        engine.run(64);
        // Exactly one callback per write: a repeat gives neither zero nor two.
        ASSERT_EQ(engine.linesOf("msg").size(), 1u) << step.message;
        EXPECT_NE(engine.linesOf("msg")[0].find(step.message), std::string::npos) << engine.linesOf("msg")[0];
    }
}

TEST(ScriptControls, ScriptChangesAreAnnounced)
{
    // The first set_control_par writes $K's current value 0; the assignment then moves it to 40,
    // and the minimum is raised to 10 afterwards, still inside on init.
    CompiledScript s = compileScript("on init\ndeclare ui_knob $K (0, 100, 1)\ndeclare $before\n"
                                     "set_control_par(get_ui_id($K), CONTROL_PAR_VALUE, 0)\n"
                                     "$K := 40\nset_control_par($K, CONTROL_PAR_MIN_VALUE, 10)\n"
                                     "message(get_control_par($K, CONTROL_PAR_VALUE) & \" \" & get_control_par($K, 14))\nend on");
    ASSERT_TRUE(s.ok) << s.status;
    EXPECT_EQ(s.messages, (std::vector<std::string>{"40 10"}));
    // $K is the script's only control, so it is control 0.
    UIControl* k = s.script->getControl(0);
    EXPECT_EQ(k->displayCount, 2u) << "set_control_par with the current value announces nothing; the assignment does";
    // Worked: (40 - 10) / (100 - 10) = 30/90; a row built before the minimum changed would read
    // 40/100.
    EXPECT_DOUBLE_EQ(k->normalized, 30.0 / 90.0) << "the rows are built after on init, over the final range";
}

TEST(ScriptControls, RowsSurviveTheDescriptionText)
{
    // 'Tone': 0.25 gives the knob's normalized position and 'Mute': 'On' names a switch option.
    std::string text = "{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[{'Module':'Script',"
                       "'Script':\"on init\\ndeclare ui_knob $Tone (0, 1000, 10)\\ndeclare ui_switch $Mute\\nend on\", "
                       "'Tone': 0.25, 'Mute': 'On'}] }";
    std::unique_ptr<Module> instrument(deserialize(text.c_str(), nullptr));
    ASSERT_NE(instrument, nullptr);
    auto* script = static_cast<Instrument*>(instrument.get())->getScript(0);
    // 0.25 of the knob's 0..1000 is 250, and On is index 1 of Off|On.
    EXPECT_EQ(script->getControl(0)->variable->intAt(0), 250);
    EXPECT_EQ(script->getControl(1)->variable->intAt(0), 1);
    std::string once = serializeToString(instrument.get(), true);
    // The knob is written back as its normalized 0.25, not as the script value 250.
    EXPECT_NE(once.find("\"Tone\": 0.25,"), std::string::npos) << once;
    std::unique_ptr<Module> again(deserialize(once.c_str(), nullptr));
    ASSERT_NE(again, nullptr);
    // Reading the written text back and writing it again yields the same text, so one pass is
    // enough for the round trip to settle.
    EXPECT_EQ(serializeToString(again.get(), true), once);
}

TEST(ScriptControls, ControllersOfControlsAreAssigned)
{
    TestEngine engine("{ 'Module':'Instrument', 'Voice Groups':[{'Module':'VoiceGroup'}], 'Scripts':[{'Module':'Script',"
                      "'Script':\"on init\\ndeclare ui_knob $Tone (0, 100, 1)\\nset_control_par($Tone, PROP_MIDI_CC, 21)\\n"
                      "end on\"}] }");
    ASSERT_TRUE(engine.loaded());
    // PROP_MIDI_CC 21 in on init binds controller 21 to the control's path, Scripts/0/Tone.
    EXPECT_EQ(engine.engine().getMidiCCAssignment(21), "Scripts/0/Tone");
    // CC 21 at full value 127 at sample 0 drives the knob to the top of its 0..100 range.
    engine.run(64, {{0, 0xB0, 21, 127}});
    EXPECT_EQ(engine.instrument()->getScript(0)->getControl(0)->variable->intAt(0), 100);
}

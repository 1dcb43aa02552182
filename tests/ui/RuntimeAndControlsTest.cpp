// The UI script runtime and single controls, on the test instrument's processor (EditorFixture.h):
// scripts given to the editor instead of the product's, control rules checked one by one.

#include "EditorFixture.h"

#include "JSMuncher.h"
#include "OpenURLMouseListener.h"
#include "UINames.h"
#include "controls/JSComboBox.h"
#include "controls/JSKnob.h"
#include "controls/JSLabel.h"
#include "controls/JSSegmentedButton.h"
#include "controls/JSSlider.h"
#include "controls/JSTextBox.h"
#include "controls/JSToggle.h"

using namespace editorfixture;

namespace
{
// Wraps a single script text in a one-element StringArray, the list form that openEditorWith
// takes.
juce::StringArray one(const juce::String& script)
{
    return juce::StringArray(script);
}
} // namespace

// One script exercises several runtime rules. A repeated property keeps its first value, and a
// property name is matched in any case. A non-object argument to setProperties and an unknown
// control type add nothing and raise no script error. State names come out upper-cased, with
// spaces turned into underscores.
TEST_F(EditorTest, RuntimeKeepsTheFirstPropertyAndFindsNamesInAnyCase)
{
    // The second Panel group is dropped, but the member control's unknown state 'Extra one' is
    // appended to Panel. The orphan control names a group that does not exist; it is still
    // created, and no group is made for it.
    RoduvazEditor& e = openEditorWith((one(
        "JSObject.setProperties({width: 10, Height: 480});\n"
        "JSObject.setProperties({width: 20, contextmenu_enabled: false});\n"
        "JSObject.setProperties('not an object');\n"
        "JSObject.addUIStateGroup({name: 'Panel', states: ['Visible', 'hidden state']});\n"
        "JSObject.addUIStateGroup({name: 'Panel', states: ['Other']});\n"
        "JSObject.addUIStateGroup({name: 'NoStates'});\n"
        "JSObject.addControl({type: 'Image Button', component_id: 'ib', x: 1, y: 2, width: 3, height: 4, file_name_image: 'Button Next.png'});\n"
        "JSObject.addControl({type: 'no such type', component_id: 'nothing', x: 0, y: 0, width: 1, height: 1});\n"
        "JSObject.addControl({type: 'label', component_id: 'orphan', x: 0, y: 0, width: 1, height: 1,\n"
        "  ui_state_group: {name: 'Missing', visible_in_states: ['Visible']}});\n"
        "JSObject.addControl({type: 'label', component_id: 'member', x: 0, y: 0, width: 1, height: 1,\n"
        "  ui_state_group: {name: 'Panel', visible_in_states: ['Visible', 'Extra one']}});\n")));
    // Neither the string passed to setProperties nor the unknown type counts as a script error, so
    // the error text must be empty.
    ASSERT_TRUE(e.getUIScriptError().isEmpty()) << e.getUIScriptError();
    EXPECT_EQ(e.getWidth(), 10);
    EXPECT_EQ(e.getHeight(), 480);
    // Width is 10, the first value given; the second call's 20 is ignored.
    EXPECT_EQ(static_cast<int>(e.getGlobalProperties().at("width")), 10);
    // The script wrote "Height", yet the property is stored under the lower-case key "height".
    EXPECT_EQ(e.getGlobalProperties().count("height"), 1u);
    const auto& groups = e.getUIStateGroups();
    ASSERT_EQ(groups.count("Panel"), 1u);
    // Order follows first appearance: the two states of the first Panel call, then EXTRA_ONE from
    // the member control. 'Other', from the duplicate group, is absent.
    EXPECT_EQ(groups.at("Panel").order, juce::StringArray({"VISIBLE", "HIDDEN_STATE", "EXTRA_ONE"}));
    // A group declared without states still exists, with an empty order.
    EXPECT_TRUE(groups.at("NoStates").order.isEmpty());
    EXPECT_EQ(groups.count("Missing"), 0u);
    EXPECT_NE(dynamic_cast<juce::Button*>(find("ib")), nullptr) << "'Image Button' is the type image_button";
    EXPECT_EQ(find("nothing"), nullptr);
    EXPECT_NE(find("orphan"), nullptr);
    // Only the member control lists EXTRA_ONE, so that state holds exactly one control.
    EXPECT_EQ(groups.at("Panel").states.at("EXTRA_ONE").size(), 1u);
    // Type names are lower-cased. Image resource names are lower-cased, with spaces and dots
    // turned to underscores. The double-resolution name inserts @2x before the extension and
    // leaves a name already carrying @2x unchanged.
    EXPECT_EQ(UINames::typeName("4StateToggle"), "4statetoggle");
    EXPECT_EQ(UINames::imageResourceName("Icon Info@2x.png"), "icon_info@2x_png");
    EXPECT_EQ(UINames::doubleResolutionFileName("Icon Info.png"), "Icon Info@2x.png");
    EXPECT_EQ(UINames::doubleResolutionFileName("Icon Info@2x.png"), "Icon Info@2x.png");
}

TEST_F(EditorTest, RuntimeStopsAScriptAtItsTimeLimit)
{
    openEditorWith((one("JSObject.setProperties({width: 100});")));
    std::vector<jsUIControl> controls;
    GlobalProperties properties;
    UIStateGroups groups;
    JSMuncher muncher(editor.get());
    // The muncher is built directly on the open editor so its limit can be read and changed before
    // one script runs.
    EXPECT_EQ(muncher.getTimeLimit().inSeconds(), 5.0);
    // A shorter limit than the five seconds keeps the test quick; the rule is the same.
    muncher.setTimeLimit(juce::RelativeTime::milliseconds(200));
    // The endless loop can only end through the limit. The setProperties call before it has
    // already run by then.
    const juce::Result result = muncher.eatThis("JSObject.setProperties({width: 1}); while (true) {}", controls, properties, groups);
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().containsIgnoreCase("timed")) << result.getErrorMessage();
    EXPECT_EQ(properties.count("width"), 1u) << "calls before the stop have happened; the editor discards them";
}

// frameIndex maps a value in minimum..maximum to a frame 0..frames-1, rounding to nearest and
// clamping. mirrored flips a value within its range before the lookup.
TEST(ControlRules, FramesOfInvertedAndOddRangesStayInside)
{
    struct Case
    {
        double value, minimum, maximum;
        int frames;
        bool mirrored;
        int frame;
    };
    // Worked cases: 0.5 in 0..1 over 3 frames is 0.5 × 2 = 1. 2.5 in 0..4 over 5 frames is 2.5,
    // which rounds to the even 2, while 3.5 gives 4. 5000 in 0..10 clamps to the last frame, 5,
    // and −5 to 0. An empty range 5..5, a single frame and NaN each give frame 0.
    const Case cases[] = {
        {0, 0, 1, 128, false, 0},         {1, 0, 1, 128, false, 127},   {0.5, 0, 1, 3, false, 1},
        {-1000, -1000, 1000, 128, true, 127}, // the minimum of a mirrored range shows the last frame
        {1000, -1000, 1000, 128, true, 0},    {0, -1000, 1000, 3, true, 1},
        {5000, 0, 10, 6, false, 5},           {-5, 0, 10, 6, false, 0},   {3, 5, 5, 6, false, 0}, // an empty range
        {2, 0, 4, 1, false, 0},               {std::nan(""), 0, 1, 8, false, 0},
        {2.5, 0, 4, 5, false, 2},             {3.5, 0, 4, 5, false, 4}, // nearest, ties to even
    };
    for (const Case& c : cases)
    {
        // Mirroring first turns −1000 in −1000..1000 into 1000, hence frame 127. The midpoint 0
        // stays 0, which over 3 frames lands on the middle frame, 1.
        const double v = c.mirrored ? JSControlBase::mirrored(c.value, c.minimum, c.maximum) : c.value;
        EXPECT_EQ(JSControlBase::frameIndex(v, c.minimum, c.maximum, c.frames), c.frame)
            << c.value << " in " << c.minimum << ".." << c.maximum << (c.mirrored ? " mirrored" : "");
    }
}

// Six hex digits give an opaque colour (alpha FF). Eight digits carry the alpha first, 80 here.
// Non-hex text and a five-digit text both give ARGB 0.
TEST(ControlRules, ColoursFromHexTexts)
{
    EXPECT_EQ(JSControlBase::colourFromHex("3d8ba5").getARGB(), 0xFF3D8BA5u);
    EXPECT_EQ(JSControlBase::colourFromHex("803d8ba5").getARGB(), 0x803D8BA5u);
    EXPECT_EQ(JSControlBase::colourFromHex("nothex").getARGB(), 0u);
    EXPECT_EQ(JSControlBase::colourFromHex("12345").getARGB(), 0u);
}

TEST(ControlRules, LabelEscapes)
{
    // Adjacent tokens such as $OS$BUILD expand one after another. $BIT followed by literal "bit"
    // expands only the token.
    EXPECT_EQ(JSLabel::escapeVariables("Version $VERSION / Build: $OS$BUILD / $BITbit"), "Version 1.0.0 / Build: M3010 / 64bit");
    // $name expands, but lower-case $bit is left as plain text.
    EXPECT_EQ(JSLabel::escapeVariables("$name $bit"), "RH-FUNX $bit");
}

// whyRefused returns an empty string for an allowed target and a reason otherwise. Allowed are an
// https link, the support mailto and an absolute local path. Refused are plain http, file URLs,
// javascript, other mail addresses, any target holding $, backquote, quotes, a semicolon or a
// space, a leading dash, and the empty string.
TEST(ControlRules, LinksOpenOnlyHttpsTheSupportMailAndLocalFiles)
{
    struct Case
    {
        const char* target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://zuvo.example/RH-FUNX", true},
        {"mailto:support@zuvo.example", true},
        {"/usr/share/ZUVO/RH-FUNX/acknowledgments.rtf", true},
        {"http://zuvo.example/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@else.example", false},
        {"https://zuvo.example/$(rm -rf ~)", false},
        {"https://zuvo.example/`id`", false},
        {"https://zuvo.example/\"quoted\"", false},
        {"https://zuvo.example/'quoted'", false},
        {"https://zuvo.example/a;b", false},
        {"https://zuvo.example/a b", false},
        {"-https://zuvo.example/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenURLMouseListener::whyRefused(c.target).isEmpty(), c.allowed) << c.target;
    // The target is a separate argument after xdg-open rather than part of one command string.
    EXPECT_EQ(OpenURLMouseListener::commandFor("https://zuvo.example/x"), juce::StringArray({"xdg-open", "https://zuvo.example/x"}));
    // open returns false for the target with a command substitution. Afterwards the marker file
    // must not exist, which shows no command was run.
    EXPECT_FALSE(OpenURLMouseListener::open("https://zuvo.example/$(touch /tmp/rhfunx-pwned)"));
    EXPECT_FALSE(juce::File("/tmp/rhfunx-pwned").exists());
}

TEST_F(EditorTest, AboutBoxLinksAreBuiltOnTheWebBase)
{
    RoduvazEditor& e = openEditor();
    EXPECT_EQ(e.getLink(0).getTarget(), "https://zuvo.example/RH-FUNX");
    EXPECT_EQ(e.getLink(1).getTarget(), "https://zuvo.example/RH-FUNX/en/manual");
    EXPECT_EQ(e.getLink(2).getTarget(), "https://zuvo.example/legal/en/end-user-license-agreement/");
    EXPECT_EQ(e.getLink(3).getTarget(), "mailto:support@zuvo.example");
    EXPECT_TRUE(e.getLink(4).getTarget().endsWith("acknowledgments.rtf"));
    // The settings file sits in the folder named by the home variable. Its text, trimmed of
    // surrounding spaces and given a trailing slash, becomes the web base.
    const juce::File settings = juce::File(juce::SystemStats::getEnvironmentVariable(PlatformPaths::kHomeVariable, {})).getChildFile("RH-FUNX.settings");
    ASSERT_TRUE(settings.replaceWithText("  https://mirror.example/base  \n"));
    EXPECT_EQ(RoduvazEditor::webBase(), "https://mirror.example/base/");
    // The file is deleted so later tests see the default base again.
    settings.deleteFile();
}

// The about box's links to local files point at files the product's install puts there: installed into
// this run's home (whose share folder is the installation's), every such target exists.
TEST_F(EditorTest, AboutBoxLocalLinksExistAfterInstall)
{
    const juce::File home(juce::SystemStats::getEnvironmentVariable(PlatformPaths::kHomeVariable, {}));
    juce::ChildProcess install;
    // Installs the rhfunx component of the build with this run's home as the prefix, so installed
    // files land under home.
    ASSERT_TRUE(install.start(juce::StringArray{RHFUNX_CMAKE, "--install", RHFUNX_BUILD_DIR, "--component", "rhfunx", "--prefix",
                                                home.getFullPathName()}));
    const juce::String output = install.readAllProcessOutput();
    // A non-zero exit fails here and prints the install's output.
    ASSERT_EQ(install.getExitCode(), 0u) << output;
    RoduvazEditor& e = openEditor();
    int localLinks = 0;
    for (int i = 0; i < 5; ++i)
    {
        const juce::String target = e.getLink(i).getTarget();
        // Only absolute paths are local links; web and mail targets are skipped.
        if (!juce::File::isAbsolutePath(target))
            continue;
        ++localLinks;
        EXPECT_TRUE(juce::File(target).existsAsFile()) << target;
        // The local target must lie under home, that is, inside the installation just made.
        EXPECT_TRUE(juce::File(target).isAChildOf(home)) << target;
    }
    EXPECT_EQ(localLinks, 1) << "the acknowledgments";
}

TEST_F(EditorTest, StepButtonsWrapAroundAndInputsTakeNumbers)
{
    RoduvazEditor& e = openEditorWith((one(
        "JSObject.addControl({type: 'next_button', param_identifier: 'style', component_id: 'next', x: 0, y: 0, width: 9, height: 9});\n"
        "JSObject.addControl({type: 'previous_button', param_identifier: 'style', component_id: 'prev', x: 0, y: 0, width: 9, height: 9});\n"
        "JSObject.addControl({type: 'value_input', param_identifier: 'swing', component_id: 'swing', x: 0, y: 0, width: 90, height: 20});\n"
        "JSObject.addControl({type: 'value_input', param_identifier: 'reverb', component_id: 'reverbf', value_type: 'float', x: 0, y: 0, width: 90, height: 20});\n"
        "JSObject.addControl({type: 'value_input', param_identifier: 'latch', component_id: 'latchf', value_type: 'float', x: 0, y: 0, width: 90, height: 20});\n"
        "JSObject.addControl({type: 'combobox', param_identifier: 'kit', component_id: 'kit', x: 0, y: 0, width: 90, height: 20});\n"
        "JSObject.addControl({type: 'multi_segmented_button', param_identifier: 'kit', component_id: 'grid', x: 0, y: 0, width: 300, height: 200});\n"
        "JSObject.addControl({type: 'slider', param_identifier: 'pitchwheel', component_id: 'pitch', direction: 'horizontal', val_snap_on_mouseUp: 0, x: 0, y: 0, width: 150, height: 20});\n")));
    ASSERT_TRUE(e.getUIScriptError().isEmpty()) << e.getUIScriptError();
    auto* next = control<JSNextPrevButton>("next");
    auto* prev = control<JSNextPrevButton>("prev");
    ASSERT_TRUE(next && prev);
    // Style has two steps, 0 and 1. Next at 1 wraps to 0, and previous at 0 wraps to 1.
    next->update(1); // at the maximum (Hip-Hop)
    EXPECT_EQ(next->nextValue(), 0.0f);
    prev->update(0);
    EXPECT_EQ(prev->nextValue(), 1.0f);
    next->update(0);
    EXPECT_EQ(next->nextValue(), 1.0f);

    // -100..100 admits at most four characters and a "-" only at the start.
    auto* swing = control<JSValueInput>("swing");
    ASSERT_NE(swing, nullptr);
    EXPECT_TRUE(swing->admits("", "-"));
    EXPECT_TRUE(swing->admits("-10", "0"));
    EXPECT_FALSE(swing->admits("-100", "0"));
    EXPECT_FALSE(swing->admits("1", "-"));
    EXPECT_FALSE(swing->admits("", "."));
    EXPECT_FALSE(swing->admits("", "x"));
    // Committing −150 clamps to the range minimum, −100.
    swing->setText("-150", false);
    swing->commit();
    EXPECT_NEAR(parameter("swing")->currentUIValue(), -100.0f, 1e-3) << "held to the range";

    // A float input on 0..1 takes "0.5".
    auto* latch = control<JSValueInput>("latchf");
    ASSERT_NE(latch, nullptr);
    juce::String typed;
    // Typing is built up one character at a time, and each step must be admitted given the text so
    // far.
    for (const char* c : {"0", ".", "5"})
    {
        ASSERT_TRUE(latch->admits(typed, c)) << typed << " + " << c;
        typed << c;
    }
    auto* reverb = control<JSValueInput>("reverbf");
    reverb->setText("42.5", false);
    reverb->commit();
    EXPECT_NEAR(parameter("reverb")->currentUIValue(), 42.5f, 1e-3);
    // A float input shows an updated value with six decimals.
    reverb->update(0.5f);
    EXPECT_EQ(reverb->getText(), "0.500000");

    // Combo box items are the step names; value 2 selects id 3; choosing id 1 sends 0.
    auto* kit = control<JSComboBox>("kit");
    ASSERT_NE(kit, nullptr);
    // Five kits give five items, with ids starting at 1: value 2 shows id 3, and id 1 sends value
    // 0.
    EXPECT_EQ(kit->getNumItems(), 5);
    kit->update(2);
    EXPECT_EQ(kit->getSelectedId(), 3);
    kit->setSelectedId(1, juce::sendNotificationSync);
    EXPECT_NEAR(parameter("kit")->currentUIValue(), 0.0f, 1e-6);

    // The sixth cell of a five-kit grid is not a choice.
    auto* grid = control<JSMultiSegmentedButton>("grid");
    // The point lies in the grid's sixth cell, which has no kit, so no segment is returned.
    EXPECT_EQ(grid->segmentAt({250, 150}), -1);
    EXPECT_EQ(grid->segmentAt({150, 150}), 4);
    EXPECT_EQ(grid->segmentAt({10, 10}), 0);

    // The pitch slider returns to 0 on release and the parameter receives 0.
    auto* pitch = control<JSSlider>("pitch");
    pitch->setValue(50, juce::sendNotificationSync);
    EXPECT_NEAR(parameter("pitchwheel")->currentUIValue(), 50.0f, 1e-3);
    const juce::Point<float> at(120, 10);
    // A button-up event at x 120, built by hand, is what triggers the snap back to 0 set by
    // val_snap_on_mouseUp.
    const juce::MouseEvent up(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 0, 0, 0, 0, 0, pitch, pitch,
                              juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    pitch->mouseUp(up);
    // The snap reaches the parameter through an asynchronous notification.
    for (int i = 0; i < 200 && std::abs(parameter("pitchwheel")->currentUIValue()) > 1e-3f; ++i)
    {
        pumpMessages();
        juce::Thread::sleep(5);
    }
    EXPECT_NEAR(parameter("pitchwheel")->currentUIValue(), 0.0f, 1e-3);
}

TEST_F(EditorTest, KnobsTakeTheirSizeFromTheSpriteAndEaseWhenSmoothed)
{
    RoduvazEditor& e = openEditorWith((one(
        "JSObject.addControl({type: 'knob', param_identifier: 'reverb', component_id: 'sharp', x: 5, y: 6, width: 40, height: 48,\n"
        "  images: {file_name_sprite: 'Rotary Knob Linear.png', sprite_frames: 128}});\n"
        "JSObject.addControl({type: 'knob', param_identifier: 'reverb', component_id: 'soft', x: 5, y: 6,\n"
        "  images: {file_name_sprite: 'Rotary Knob Linear.png', sprite_frames: 128, sprite_smoothdraw_factor: 0.5}});\n"
        "JSObject.addControl({type: 'knob', param_identifier: 'reverb', component_id: 'noisy', x: 5, y: 6});\n")));
    auto* sharp = control<JSKnob>("sharp");
    auto* soft = control<JSKnob>("soft");
    ASSERT_TRUE(sharp && soft);
    // A 128-frame sprite sets the size to 76 by 76 at the script's x and y, overriding the 40 by
    // 48 the script asked for.
    EXPECT_EQ(sharp->getBounds(), juce::Rectangle<int>(5, 6, 76, 76)) << "the sprite's frame, not the script's size";
    EXPECT_EQ(sharp->getSmoothingFactor(), 1.0f);
    EXPECT_EQ(soft->getSmoothingFactor(), 0.5f);
    // Only the knob with a smoothing factor below 1 is counted among the controls updated
    // continually.
    EXPECT_EQ(e.getNumAlwaysUpdateControls(), 1) << "only the smoothed knob ticks";
    // A description without "x" is not sane: the control exists with its defaults.
    EXPECT_NE(find("noisy"), nullptr);
}

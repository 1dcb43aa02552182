// The RH-FUNX window built on the test instrument (EditorFixture.h): its size and bindings, drags and
// gestures, host changes, resetting, the MIDI-learn menu, the controls of the last one-shot sound, the
// save overlay, UI states that outlive the window, a broken UI script, and a screenshot.

#include "EditorFixture.h"

#include "controls/JSComboBox.h"
#include "controls/JSImage.h"
#include "controls/JSKnob.h"
#include "controls/JSLabel.h"
#include "controls/JSSegmentedButton.h"
#include "controls/JSSlider.h"
#include "controls/JSTextBox.h"
#include "controls/JSToggle.h"
#include "controls/JSKeyboard.h"
#include "controls/PatchLoader.h"
#include "controls/UpdateNotice.h"

#include "scripting/Script.h"
#include "scripting/UIControl.h"
#include "effects/EffectBus.h"
#include "state/Instrument.h"

using namespace editorfixture;

namespace
{
// Key 38 selects the third sound: the window names it snare 1 and shows the controls ending in 3,
// whereas key 36 shows those ending in 1.
constexpr int kSnareKey = 38;

// Counts what a host hears of one parameter: gestures and value changes, and whether every change
// came inside a gesture.
struct HostListener : juce::AudioProcessorListener
{
    explicit HostListener(int index_) : index(index_) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float) override
    {
        // Changes to other parameters are ignored, so each listener watches exactly one index.
        if (i != index)
            return;
        ++changes;
        // Sticky: a single change outside a gesture keeps this set for the rest of the test.
        outsideGesture = outsideGesture || !inGesture;
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override
    {
        if (i == index)
        {
            ++begins;
            inGesture = true;
        }
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override
    {
        if (i == index)
        {
            ++ends;
            inGesture = false;
        }
    }
    // Required by the listener interface; structural changes are not counted.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    int index;
    int changes = 0, begins = 0, ends = 0;
    bool inGesture = false, outsideGesture = false;
};

// The event and its originating component are both c, and the press and the event share one time.
// The event counts as dragged whenever at differs from downAt. Pressure, orientation, rotation and
// tilt are zero.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> at, juce::Point<float> downAt, juce::ModifierKeys mods, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt,
                            now, clicks, at != downAt);
}

// Lets EXPECT_EQ compare menu texts with a brace list on one line.
juce::StringArray strings(std::initializer_list<juce::String> items)
{
    juce::StringArray a;
    for (const juce::String& s : items)
        a.add(s);
    return a;
}

// Looks up all 80 keys, 5 for each of 16 sounds, in sound order. An exact five-entry result
// therefore proves that only one sound's controls are shown.
juce::StringArray visibleSoundControls(RoduvazEditor& editor)
{
    juce::StringArray shown;
    for (int n = 1; n <= 16; ++n)
        for (const char* key : kSoundKeys)
            if (juce::Component* c = editor.findChildWithIDRecursive(key + juce::String(n)))
                if (c->isVisible())
                    shown.add(key + juce::String(n));
    return shown;
}
} // namespace

TEST_F(EditorTest, ProcessorMakesTheRhfunxWindowOfTheScriptsSize)
{
    // The processor's own factory, not openEditor: the window is owned here and destroyed when the
    // test body ends, before TearDown runs.
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* window = dynamic_cast<RoduvazEditor*>(made.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getWidth(), 1096);
    EXPECT_EQ(window->getHeight(), 632);
    EXPECT_TRUE(window->getUIScriptError().isEmpty()) << window->getUIScriptError();
}

TEST_F(EditorTest, EveryParameterAndComponentIdOfTheScriptExistsAndIsBound)
{
    RoduvazEditor& e = openEditor();
    ASSERT_TRUE(e.getUIScriptError().isEmpty()) << e.getUIScriptError();
    // Every control the script binds finds its parameter, and every path the script names resolves.
    int bound = 0;
    // Each entry maps a parameter index to one control. The control's param_identifier, that index
    // and its DSP parameter must all agree.
    for (const auto& entry : e.getBoundControls())
    {
        JSControlBase* control = entry.second;
        const juce::String key = control->textProp("param_identifier");
        EXPECT_EQ(processor->getParameterIndex(key), entry.first) << key;
        EXPECT_EQ(control->getDspParam(), processor->getDSPParameter(entry.first)) << key;
        ++bound;
    }
    // A control left without a binding must not name a parameter, so a key that resolves to
    // nothing fails here.
    for (JSControlBase* control : e.getUnboundControls())
        EXPECT_FALSE(control->has("param_identifier")) << control->textProp("param_identifier") << " names no parameter";
    juce::StringArray expected{"kit", "character", "characteramount", "special", "filter", "reverb", "phrase", "pitchwheel",
                               "modhwheel", "latch", "speed", "swing", "volume", "style"};
    for (int n = 1; n <= 16; ++n)
        for (const char* key : kSoundKeys)
            expected.add(key + juce::String(n));
    for (const juce::String& key : expected)
        EXPECT_EQ(e.getBoundControls().count(processor->getParameterIndex(key)) > 0, true) << key << " has no control";
    // 14 global keys plus 16 sounds of 5 keys give 94. More entries are allowed, since several
    // controls may bind one parameter, as style's three do.
    EXPECT_GE(bound, expected.size());

    for (const juce::String& path :
         {"Drum Kit", "InstrumentSelected", "roduvaz_keyboard", "patch_loader", "prev_preset", "next_preset", "savebutton",
          "check_update_button", "update_overlay", "about_overlay_container", "about_overlay_container/about_overlay",
          "about_overlay_container/about_overlay/about_name_lbl", "about_overlay_container/about_overlay/visit_website_btn",
          "about_overlay_container/about_overlay/show_user_manual_btn",
          "about_overlay_container/about_overlay/show_license_agreement_btn",
          "about_overlay_container/about_overlay/show_acknowledgments_btn",
          "about_overlay_container/about_overlay/contact_support_btn", "save_overlay_container", "save_overlay_container/save_overlay",
          "save_overlay_container/save_overlay/save_patch_name", "save_overlay_container/save_overlay/save_patch_error",
          "save_overlay_container/save_overlay/save_patch_char_counter"})
        EXPECT_NE(find(path), nullptr) << path;
    // Every overlay group starts hidden in a fresh window.
    for (const char* group : {"AboutOverlay", "SavePatchOverlay", "UpdateOverlay"})
        EXPECT_EQ(e.getCurrentUIState(group), "HIDDEN") << group;
    // Each named action has a control that runs it.
    for (const char* action : {"save_patch", "save_patch_as", "open_patch_saver", "close_patch_saver", "prev_preset", "next_preset"})
        EXPECT_TRUE(e.getActionListener().hasAction(action, false)) << action;
}

TEST_F(EditorTest, DraggingTheReverbKnobChangesItsParameterInsideOneGesture)
{
    RoduvazEditor& e = openEditor();
    auto* knob = control<JSKnob>("reverb");
    ASSERT_NE(knob, nullptr);
    DSPParameter* reverb = parameter("reverb");
    // Attached before the press, so the gesture's beginning is heard too.
    HostListener host(reverb->getParameterIndex());
    processor->addListener(&host);
    const float before = reverb->getValue();

    // Presses at (38, 38) in the knob and drags straight up in eight steps of 5 pixels, ending 40
    // pixels above the press.
    const juce::Point<float> down(38, 38);
    knob->mouseDown(mouseEvent(*knob, down, down, juce::ModifierKeys::leftButtonModifier));
    for (float dy = 5; dy <= 40; dy += 5)
        knob->mouseDrag(mouseEvent(*knob, down.translated(0, -dy), down, juce::ModifierKeys::leftButtonModifier));
    // The gesture stays open for as long as the button is held.
    EXPECT_TRUE(knob->isGestureOpen());
    knob->mouseUp(mouseEvent(*knob, down.translated(0, -40), down, juce::ModifierKeys()));
    processor->removeListener(&host);

    // 0.05 is in normalized units; dragging upward raises the value.
    EXPECT_GT(reverb->getValue(), before + 0.05f) << "dragging up raises the reverb";
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    EXPECT_GT(host.changes, 0);
    // No change reached the host outside the single begin and end.
    EXPECT_FALSE(host.outsideGesture);
    EXPECT_FALSE(knob->isGestureOpen());
    (void)e;
}

TEST_F(EditorTest, HostChangesReachTheirControlsWithinOneTick)
{
    RoduvazEditor& e = openEditor();
    e.timerCallback(); // whatever the set-up changed
    auto* reverb = control<JSKnob>("reverb");
    auto* kit = control<JSMultiSegmentedButton>("Drum Kit");
    auto* style = control<JSComboBox>("style");
    auto* volumeText = control<JSValueDisplay>("volume_value");
    // volume_value is the text display checked against the volume parameter's text below.
    ASSERT_TRUE(reverb && kit && style && volumeText);

    parameter("reverb")->setValueNotifyingHost(0.9f);
    parameter("reverb")->setValueNotifyingHost(0.8f); // two changes between ticks: one update
    parameter("kit")->setValueNotifyingHost(0.75f);    // Lo-Fi
    parameter("style")->setValueNotifyingHost(1.0f);   // Hip-Hop
    parameter("volume")->setValueNotifyingHost(0.5f);
    // Until a tick runs, the kit buttons still show the old kit: host changes reach the controls
    // only on the timer.
    EXPECT_NE(kit->getState(), 3);
    e.timerCallback();
    EXPECT_NEAR(reverb->getValue(), parameter("reverb")->currentUIValue(), 1e-4);
    // The knob shows the UI value, 80 for normalized 0.8, rather than the normalized number.
    EXPECT_NEAR(reverb->getValue(), 80.0, 0.01);
    // 0.75 across five kits at indices 0 to 4 gives 0.75 × 4 = 3.
    EXPECT_EQ(kit->getState(), 3);
    // Combo box IDs count from 1, so Hip-Hop at index 1 is ID 2.
    EXPECT_EQ(style->getSelectedId(), 2);
    EXPECT_EQ(volumeText->getText(), parameter("volume")->getText());
}

TEST_F(EditorTest, AltClickAndDoubleClickResetToTheDefault)
{
    openEditor();
    auto* knob = control<JSKnob>("reverb");
    DSPParameter* reverb = parameter("reverb");
    ASSERT_NE(knob, nullptr);
    // Both ways of resetting run in turn, each starting from the same raised value.
    for (bool doubleClick : {false, true})
    {
        // Raised to 0.9 first, so that a reset shows up as a change.
        reverb->setValueNotifyingHost(0.9f);
        ASSERT_NEAR(reverb->getValue(), 0.9f, 1e-6);
        const juce::Point<float> at(30, 30);
        if (doubleClick)
            knob->mouseDoubleClick(mouseEvent(*knob, at, at, juce::ModifierKeys::leftButtonModifier, 2));
        else
        {
            // Alt is held with the left button; the release carries only alt.
            knob->mouseDown(mouseEvent(*knob, at, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier)));
            knob->mouseUp(mouseEvent(*knob, at, at, juce::ModifierKeys::altModifier));
        }
        EXPECT_NEAR(reverb->getValue(), reverb->getDefaultValue(), 1e-6) << (doubleClick ? "double-click" : "alt-click");
        // A reset leaves no gesture open after the click.
        EXPECT_FALSE(knob->isGestureOpen());
    }
}

TEST_F(EditorTest, RightPressMenuOffersLearningAndShowsTheAssignment)
{
    RoduvazEditor& e = openEditor();
    auto* knob = control<JSKnob>("reverb");
    ASSERT_NE(knob, nullptr);
    // Rebuilds the menu on each call, so it reflects the current MIDI assignment.
    auto texts = [&] {
        juce::StringArray items;
        const juce::PopupMenu menu = e.createContextMenu(knob);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            items.add(it.getItem().text);
        return items;
    };
    EXPECT_EQ(texts(), strings({parameter("reverb")->getName(), "Learn MIDI CC..."}));
    // Assigning CC 74 replaces the learn item with the assignment and its two actions; the
    // expected text keeps its trailing space.
    processor->getMidiLearnManager().assign(knob->getParamIndex(), 74);
    EXPECT_EQ(texts(), strings({parameter("reverb")->getName(), "MIDI CC 74", "Assign new CC... ", "Remove Assignment"}));
    // A right press opens the menu where windows can be shown, and never drags.
    const float before = parameter("reverb")->getValue();
    const juce::Point<float> at(30, 30);
    // Right button down, a 30-pixel drag and a release: none of these may move the value.
    knob->mouseDown(mouseEvent(*knob, at, at, juce::ModifierKeys::rightButtonModifier));
    knob->mouseDrag(mouseEvent(*knob, at.translated(0, -30), at, juce::ModifierKeys::rightButtonModifier));
    knob->mouseUp(mouseEvent(*knob, at.translated(0, -30), at, juce::ModifierKeys()));
    EXPECT_EQ(parameter("reverb")->getValue(), before);
    // Closes any menu that the right press opened and lets its messages run, so none of it
    // survives into TearDown.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();
}

TEST_F(EditorTest, LastOneShotKeySelectsItsSoundAndShowsOnlyItsControls)
{
    // Set before the editor exists, so the window picks up the key when it is built, without a
    // tick.
    processor->setLastOneShotKeyPressed(36);
    RoduvazEditor& e = openEditor();
    EXPECT_EQ(control<juce::Label>("InstrumentSelected")->getText(), "bass drum 1");
    EXPECT_EQ(visibleSoundControls(e), juce::StringArray({"mute1", "solo1", "volume1", "decay1", "tune1"}));

    processor->setLastOneShotKeyPressed(kSnareKey);
    // A later key needs a tick to reach the label and the visible controls.
    e.timerCallback();
    EXPECT_EQ(control<juce::Label>("InstrumentSelected")->getText(), "snare 1");
    EXPECT_EQ(visibleSoundControls(e), juce::StringArray({"mute3", "solo3", "volume3", "decay3", "tune3"}));
    // Sound indices start at 0, so index 2 is the third sound, the one whose controls end in 3.
    EXPECT_EQ(RoduvazEditor::getInstrumentSoundName(2), "snare 1");
}

TEST_F(EditorTest, SaveOverlayChecksTheNameAndCountsCharacters)
{
    RoduvazEditor& e = openEditor();
    auto* name = control<juce::TextEditor>(RoduvazEditor::kNameBox);
    auto* error = control<juce::Label>(RoduvazEditor::kErrorLabel);
    auto* counter = control<juce::Label>(RoduvazEditor::kCounterLabel);
    ASSERT_TRUE(name && error && counter);

    // No current preset: "save_patch" opens the overlay instead of writing.
    e.getActionListener().run("save_patch", nullptr, false);
    EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "VISIBLE");
    // The container's visibility follows the state group's value.
    EXPECT_TRUE(find("save_overlay_container")->isVisible());

    struct Case
    {
        juce::String name, error;
    };
    // An empty name, a slash, and a name of only spaces, each paired with the error it must show.
    const Case cases[] = {{"", "Please select a name!"}, {"a/b", "The preset name contains illegal characters!"}, {"   ", "The preset name contains illegal characters!"}};
    for (const Case& c : cases)
    {
        name->setText(c.name, false);
        e.savePatchAs();
        EXPECT_EQ(error->getText(), c.error) << "name '" << c.name << "'";
        // A refused name leaves the overlay open for another try.
        EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "VISIBLE");
    }

    name->setText("Night Drive", false);
    e.savePatchAs();
    EXPECT_EQ(error->getText(), "");
    // A valid name saves, clears the error and hides the overlay. The new preset becomes current
    // and has a file on disk.
    EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "HIDDEN");
    ASSERT_NE(processor->getProgramManager()->getCurrentProgram(), nullptr);
    EXPECT_EQ(processor->getProgramManager()->getCurrentProgram()->name, "Night Drive");
    EXPECT_TRUE(processor->getProgramManager()->getCurrentProgram()->file.existsAsFile());

    e.openPatchSaver();
    // Names that differ only in case count as the same preset.
    name->setText("NIGHT DRIVE", false);
    e.savePatchAs();
    EXPECT_EQ(error->getText(), "A preset of that name already exists!");
    e.closePatchSaver();
    // Closing the saver clears the error for the next time it opens.
    EXPECT_EQ(error->getText(), "");

    // The counter appears past 100 characters; names are cut at 128.
    name->setText(juce::String::repeatedString("x", 100), true);
    // With notification on, setText sends its change asynchronously, so pumping lets the counter
    // update before it is read.
    pumpMessages();
    EXPECT_EQ(counter->getText(), "");
    name->setText(juce::String::repeatedString("x", 101), true);
    pumpMessages();
    // 101 characters leave 128 − 101 = 27; the counter text ends in a space.
    EXPECT_EQ(counter->getText(), "27/128 characters remaining ");
    name->setText(juce::String::repeatedString("x", 130), true);
    pumpMessages();
    // 130 characters are cut to the 128 limit, leaving 0.
    EXPECT_EQ(name->getText().length(), 128);
    EXPECT_EQ(counter->getText(), "0/128 characters remaining ");
}

TEST_F(EditorTest, SavingTheCurrentUserPresetOverwritesItAndFailuresStayInTheWindow)
{
    RoduvazEditor& e = openEditor();
    auto* name = control<juce::TextEditor>(RoduvazEditor::kNameBox);
    auto* error = control<juce::Label>(RoduvazEditor::kErrorLabel);
    e.openPatchSaver();
    name->setText("Keeper", false);
    e.savePatchAs();
    // The file that the first save wrote; the next save must go to the same place.
    const juce::File file = processor->getProgramManager()->getCurrentProgram()->file;
    ASSERT_TRUE(file.existsAsFile());

    parameter("reverb")->setValueNotifyingHost(0.123f);
    e.getActionListener().run("save_patch", nullptr, false);
    EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "HIDDEN");
    // The new reverb value in the file shows the current preset was overwritten without the
    // overlay opening.
    EXPECT_TRUE(file.loadFileAsString().contains("0.123"));

    // A preset folder that cannot be written: the failure is shown, nothing escapes the callback.
    file.deleteFile();
    ASSERT_TRUE(file.createDirectory().wasOk()); // a folder where the file should be
    // The failed write must not throw out of the action; instead it reopens the overlay and fills
    // the error label.
    EXPECT_NO_THROW(e.getActionListener().run("save_patch", nullptr, false));
    EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "VISIBLE");
    EXPECT_TRUE(error->getText().isNotEmpty());
    // deleteRecursively, because the preset path is now a folder.
    file.deleteRecursively();
}

TEST_F(EditorTest, OverlayStatesAndUnboundValuesSurviveReopening)
{
    {
        RoduvazEditor& e = openEditor();
        // Opens the saver and toggles the about overlay in this editor only, which is then
        // destroyed.
        e.openPatchSaver();
        EXPECT_TRUE(find("save_overlay_container")->isVisible());
        // State names are accepted in any case and read back in upper case.
        e.changeUIState("AboutOverlay", "Visible");
        e.changeUIState("AboutOverlay", "hidden");
        editor.reset();
    }
    RoduvazEditor& reopened = openEditor();
    // A new editor on the same processor finds both groups as the old one left them.
    EXPECT_EQ(reopened.getCurrentUIState("SavePatchOverlay"), "VISIBLE");
    EXPECT_TRUE(find("save_overlay_container")->isVisible());
    EXPECT_EQ(reopened.getCurrentUIState("AboutOverlay"), "HIDDEN");
    EXPECT_FALSE(find("about_overlay_container")->isVisible());
    reopened.closePatchSaver();
}

TEST_F(EditorTest, ABrokenUIScriptLeavesNoControlsAndNothingRegistered)
{
    // Adds a state group and three controls, then fails on its last line.
    const juce::StringArray broken{
        "JSObject.setProperties({width: 640, height: 480});\n"
        "JSObject.addUIStateGroup({name: 'Overlay', states: ['Hidden', 'Visible']});\n"
        "JSObject.addControl({type: 'knob', param_identifier: 'reverb', component_id: 'reverb', x: 0, y: 0,\n"
        "  images: {file_name_sprite: 'Rotary Knob Linear.png', sprite_frames: 128, sprite_smoothdraw_factor: 0.5}});\n"
        "JSObject.addControl({type: 'label', component_id: 'go', action: 'save_patch', x: 0, y: 0, width: 9, height: 9});\n"
        "JSObject.addControl({type: 'patch_loader', component_id: 'patch_loader', x: 0, y: 0, width: 9, height: 9});\n"
        "this.is.not.defined();\n"};
    RoduvazEditor& e = openEditor(&broken);
    EXPECT_TRUE(e.getUIScriptError().isNotEmpty());
    // Nothing the script made before its error is kept: no controls, bindings, actions, state
    // groups or global properties.
    EXPECT_EQ(e.getNumControls(), 0);
    EXPECT_TRUE(e.getBoundControls().empty());
    EXPECT_TRUE(e.getUnboundControls().empty());
    EXPECT_EQ(e.getNumAlwaysUpdateControls(), 0);
    EXPECT_EQ(e.getNumRetinaControls(), 0);
    EXPECT_EQ(e.getActionListener().getNumRegisteredControls(), 0);
    EXPECT_TRUE(e.getUIStateGroups().empty());
    EXPECT_TRUE(e.getGlobalProperties().empty());
    // The parameter info label is the only child left.
    for (juce::Component* child : e.getChildren())
        EXPECT_EQ(child, &e.getParamInfoLabel()) << child->getComponentID().toStdString();
    // The editor still opens at the product's size and ticks without controls.
    EXPECT_EQ(e.getWidth(), 1096);
    e.timerCallback();
    // The preset browser that the script made had registered with the preset manager: it is gone.
    processor->getProgramManager()->setProgramEdited(true);
    pumpMessages();
}

TEST_F(EditorTest, ProgramChangesAreActedUponWhileTheEditorIsOpen)
{
    // A factory preset Loud that sets reverb to 0.75, and a program-change map that sends program
    // 5 to it.
    const juce::File presets = PlatformPaths::factoryPresetFolder();
    ASSERT_TRUE(presets.createDirectory().wasOk());
    ASSERT_TRUE(presets.getChildFile("Loud.patch")
                    .replaceWithText("{\"general_program_information\":{\"category\":\"Presets\",\"author\":\"\"},"
                                     "\"dsp_settings\":[{\"key\":\"reverb\",\"value\":0.75}]}"));
    ASSERT_TRUE(PlatformPaths::userSettingsFolder().createDirectory().wasOk());
    ASSERT_TRUE(PlatformPaths::userSettingsFolder().getChildFile("ProgramChange.json")
                    .replaceWithText("[{\"bank\":\"Factory\",\"name\":\"Loud\",\"midi_note\":5}]"));
    // The processor is rebuilt after the files exist, with the shared state reset between the old
    // processor and the new one.
    processor.reset();
    ASSERT_TRUE(ProgramManagerBase::resetSharedState());
    processor = makeProcessor();
    RoduvazEditor& e = openEditor();
    // A MIDI program change to program 5 on channel 1.
    const juce::uint8 change[3] = {0xC0, 5, 0};
    processor->handleMidiEvent(change);
    // The editor's tick carries out the change while the window is open.
    e.timerCallback();
    EXPECT_NEAR(parameter("reverb")->getValue(), 0.75f, 1e-6);
    ASSERT_NE(processor->getProgramManager()->getCurrentProgram(), nullptr);
    EXPECT_EQ(processor->getProgramManager()->getCurrentProgram()->name, "Loud");

    // "save_patch" on a factory preset opens the save overlay instead of writing.
    e.getActionListener().run("save_patch", nullptr, false);
    EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "VISIBLE");
    // Stepping through one preset stays on it.
    e.loadPrevOrNextProgram(true);
    EXPECT_EQ(processor->getProgramManager()->getCurrentProgram()->name, "Loud");
}

TEST_F(EditorTest, OpeningAndClosingTheWindowAHundredTimes)
{
    // Run once under AddressSanitizer's leak checker: every editor gives back what it took.
    const size_t listenersBefore = processor->getProgramManager() != nullptr ? 0 : 0;
    for (int i = 0; i < 100; ++i)
    {
        RoduvazEditor& e = openEditor();
        // Every tenth window, 10 of the 100, also goes onto the desktop when there is a display.
        if (hasDisplay() && i % 10 == 0)
        {
            e.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
            e.setVisible(true);
            pumpMessages();
        }
        e.timerCallback();
        // Each editor is destroyed before the next one is built.
        editor.reset();
    }
    pumpMessages();
    (void)listenersBefore;
    // The processor acts on program changes by itself again.
    const juce::uint8 change[3] = {0xC0, 9, 0};
    processor->handleMidiEvent(change);
    // With no editor open, the processor holds the program change as pending.
    EXPECT_EQ(processor->getPendingMidiProgramChange(), 9);
}

TEST_F(EditorTest, ScreenshotsAtNormalAndDoubleResolution)
{
    // Key 38 selects sound 3, whose controls are set below.
    processor->setLastOneShotKeyPressed(kSnareKey);
    parameter("reverb")->setValueNotifyingHost(0.35f);
    parameter("filter")->setValueNotifyingHost(0.62f);
    parameter("kit")->setValueNotifyingHost(0.5f);
    parameter("character")->setValueNotifyingHost(0.4f);
    parameter("characteramount")->setValueNotifyingHost(0.7f);
    parameter("special")->setValueNotifyingHost(0.3f);
    parameter("swing")->setValueNotifyingHost(0.6f);
    parameter("volume3")->setValueNotifyingHost(0.8f);
    parameter("decay3")->setValueNotifyingHost(0.55f);
    parameter("tune3")->setValueNotifyingHost(0.5f);
    parameter("solo3")->setValueNotifyingHost(1.0f);
    // Sound 3 soloed: only it is heard (its lamp orange, the others pink).
    parameter("solostate3")->setValueNotifyingHost(1.0f);
    parameter("latch")->setValueNotifyingHost(1.0f);
    // Phrase 2 plays (key 62), phrase 5 waits for the next bar (key 65, blinking).
    parameter("phrase")->setValueNotifyingHost(parameter("phrase")->calculateDSPValue(2));
    parameter("phraseinque")->setValueNotifyingHost(parameter("phraseinque")->calculateDSPValue(5));
    RoduvazEditor& e = openEditor();
    e.timerCallback();
    for (int scale : {1, 2})
    {
        // At scale 2 the window draws in high resolution, and the snapshot is 2192 by 1264.
        e.setHighResolution(scale == 2);
        const juce::Image shot = e.createComponentSnapshot(e.getLocalBounds(), true, static_cast<float>(scale));
        EXPECT_EQ(shot.getWidth(), 1096 * scale);
        EXPECT_EQ(shot.getHeight(), 632 * scale);
        const juce::File file = juce::File(RHFUNX_SCREENSHOT_DIR).getChildFile(scale == 1 ? "rhfunx-editor.png" : "rhfunx-editor@2x.png");
        // FileOutputStream appends to an existing file, so the old screenshot is deleted first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
    }
    // The overlays too.
    e.changeUIState("AboutOverlay", "VISIBLE");
    juce::FileOutputStream about(juce::File(RHFUNX_SCREENSHOT_DIR).getChildFile("rhfunx-editor-about.png"));
    if (about.openedOk())
    {
        // Rewinding and truncating empties a previous screenshot that the stream would otherwise
        // append to.
        about.setPosition(0);
        about.truncate();
        juce::PNGImageFormat().writeImageToStream(e.createComponentSnapshot(e.getLocalBounds()), about);
    }
    e.changeUIState("AboutOverlay", "HIDDEN");
    e.openPatchSaver();
    juce::FileOutputStream save(juce::File(RHFUNX_SCREENSHOT_DIR).getChildFile("rhfunx-editor-save.png"));
    if (save.openedOk())
    {
        save.setPosition(0);
        save.truncate();
        juce::PNGImageFormat().writeImageToStream(e.createComponentSnapshot(e.getLocalBounds()), save);
    }
    e.closePatchSaver();
}

TEST_F(EditorTest, AMeterFollowsTheEngineLevelOfItsParameterOnEachTick)
{
    // A script with one auto-updating meter on the meter parameter's left channel, drawn from a
    // five-frame sprite.
    const juce::StringArray script{
        "JSObject.addControl({type: 'meter', param_identifier: 'meter', component_id: 'meter', x: 0, y: 0,\n"
        "  image_defines_control_size: true, auto_update: true, channel: 'left',\n"
        "  images: {file_name_sprite: 'Kit Selector.png', sprite_frames: 5}});\n"};
    RoduvazEditor& e = openEditor(&script);
    ASSERT_TRUE(e.getUIScriptError().isEmpty()) << e.getUIScriptError();
    auto* meter = control<JSMeter>("meter");
    ASSERT_NE(meter, nullptr);
    // The meter is the only control refreshed on every tick.
    EXPECT_EQ(e.getNumAlwaysUpdateControls(), 1);
    Script* engineScript = processor->getEngine().getInstrument()->getScript(0);
    // The engine's control is found through the parameter's engine index in the instrument's first
    // script.
    UIControl* engineMeter = engineScript->getControl(parameter("meter")->getEngineIndex());
    ASSERT_NE(engineMeter, nullptr);
    ASSERT_EQ(engineMeter->meterModule, static_cast<Module*>(processor->getEngine().getInstrument()->getFXBus(0))) << "attached to the bus";
    struct Step
    {
        double level;
        int frame;
    };
    // Ramp factors 1, no hold: the meter shows each level at once, as frame round(level * 4).
    for (const Step& s : {Step{1.0, 4}, Step{0.5, 2}, Step{0.0, 0}, Step{2.0, 4}})
    {
        // Writes the level straight into the engine control's first value, the left channel the
        // meter reads.
        engineMeter->values[0] = s.level;
        e.timerCallback();
        // The five frames run 0 to 4, so level 2.0, which would give 8, shows the last frame, 4.
        EXPECT_EQ(meter->getIndex(), s.frame) << "level " << s.level;
    }
}

// Every control type and style a UI script can name, registered when the plug-in is loaded.

#include "ControlFactory.h"
#include "RoduvazKeyboard.h"
#include "controls/ContentChooser.h"
#include "controls/JSButtons.h"
#include "controls/JSComboBox.h"
#include "controls/JSImage.h"
#include "controls/JSKeyboard.h"
#include "controls/JSKnob.h"
#include "controls/JSLabel.h"
#include "controls/JSSegmentedButton.h"
#include "controls/JSSlider.h"
#include "controls/JSTextBox.h"
#include "controls/JSToggle.h"
#include "controls/PatchLoader.h"
#include "controls/UpdateNotice.h"

namespace
{
// Turns a control class into a ControlFactory create function. Each class registered this way
// needs a constructor taking (editor, description, parameter) and a setup() method.
template <typename Control>
ControlFactory::Create creator()
{
    return [](PluginEditorBase* editor, juce::DynamicObject* description, DSPParameter* parameter) -> juce::Component* {
        auto* control = new Control(editor, description, parameter);
        // setup() runs only after construction has finished. It calls the virtual applyProperties,
        // and a call made from inside the base constructor would reach only the base version, not
        // the control's own.
        control->setup();
        // The caller takes ownership of the raw pointer; JSMuncher::addControl wraps it in a
        // unique_ptr straight away.
        return control;
    };
}

// Works like creator, but JSNextPrevButton's constructor also takes the direction: false builds
// "previous_button" and true builds "next_button".
ControlFactory::Create nextPrevCreator(bool forward)
{
    return [forward](PluginEditorBase* editor, juce::DynamicObject* description, DSPParameter* parameter) -> juce::Component* {
        auto* control = new JSNextPrevButton(editor, description, parameter, forward);
        control->setup();
        return control;
    };
}

// Each Registrar's constructor adds its type name and create function to ControlFactory's registry
// while this file's statics are initialised.
const ControlFactory::Registrar registrars[] = {
    {"animated_button", creator<JSAnimatedButton>()},
    {"state_trigger_button", creator<JSButtonStateTrigger>()},
    {"combobox", creator<JSComboBox>()},
    {"content_chooser", creator<ContentChooser>()},
    {"draggable_value_display", creator<JSDraggableValueDisplay>()},
    {"image", creator<JSImage>()},
    {"image_button", creator<JSImageButton>()},
    {"image_jukebox", creator<JSImageJukebox>()},
    {"keyboard", creator<JSKeyboard>()},
    {"knob", creator<JSKnob>()},
    {"label", creator<JSLabel>()},
    {"meter", creator<JSMeter>()},
    {"previous_button", nextPrevCreator(false)},
    {"next_button", nextPrevCreator(true)},
    {"psbutton", creator<JSPSButton>()},
    {"rc_text_button", creator<JSRCTextButton>()},
    {"segmented_button", creator<JSSegmentedButton>()},
    {"multi_segmented_button", creator<JSMultiSegmentedButton>()},
    {"slider", creator<JSSlider>()},
    {"textbox", creator<JSTextBox>()},
    {"toggle", creator<JSToggle>()},
    {"4StateToggle", creator<JSRoduvazToggle>()},
    {"value_display", creator<JSValueDisplay>()},
    {"value_input", creator<JSValueInput>()},
    {"roduvaz_keyboard", creator<RoduvazKeyboard>()},
    {"patch_loader", creator<PatchLoaderComponent>()},
    {"update_button", creator<JSCheckUpdateButton>()},
    {"update_overlay", creator<JSUpdateOverlay>()},
};

// Both combobox styles build the same look-and-feel class, and the bool picks the simple variant.
// Neither style reads the description object.
const StyleFactory::StyleRegistrar styles[] = {
    {"combobox_style", [](PluginEditorBase* editor, juce::DynamicObject*) -> juce::LookAndFeel* { return new JSComboBoxLaF(editor, false); }},
    {"simple_combobox_style", [](PluginEditorBase* editor, juce::DynamicObject*) -> juce::LookAndFeel* { return new JSComboBoxLaF(editor, true); }},
};
} // namespace

// Referenced by the runtime, so that the linker keeps this file (and its registrations) in every
// binary that runs UI scripts.
void registerAllControlTypes()
{
    (void)registrars;
    (void)styles;
}

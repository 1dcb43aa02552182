/*
 * Builds the product's plug-in window on top of PluginEditorBase. It loads the embedded images,
 * fonts and scripts, and wires named script actions to saving presets and stepping through them.
 * connectControls looks up the about box's link buttons, the save overlay's name box and the
 * phrase keyboard by component ID, and disconnectControls lets go of them, so a rebuild brackets
 * the base rebuild with the two. Each timer tick rebuilds everything when the processor reports
 * new content, refreshes the keyboard's solo lamps and shows the controls of the last one-shot
 * sound. Loading another preset over unsaved edits goes through requestProgram and a non-blocking
 * dialog, whose answer reaches answerUnsavedEdits only if dialogSerial still matches.
 */
#include "RoduvazEditor.h"

#include "UIConfig.h"
#include "UINames.h"
#include "UIResources.h"
#include "RoduvazKeyboard.h"

#include "PlatformPaths.h"
#include "ProgramManager.h"
#include "RoduvazAudioProcessor.h"

namespace
{
// Indexed by a one-shot key minus the keyboard's lowest key. updateSoundControls and
// getInstrumentSoundName both check the index against kNumSounds before reading it.
const juce::String kSoundNames[RoduvazEditor::kNumSounds] = {"bass drum 1", "bass drum 2", "snare 1", "percussion", "snare 2", "tom low",
                                                              "hihat 1",     "tom mid",     "hihat 2", "tom high",   "hihat 3", "fx 1",
                                                              "fx 2",        "cymbal 1",    "vocal",   "cymbal 2"};
// Child IDs under the about overlay, in the same order as the links array, whose targets the
// constructor assigns by the same index.
const char* const kLinkButtons[5] = {"visit_website_btn", "show_user_manual_btn", "show_license_agreement_btn", "contact_support_btn",
                                     "show_acknowledgments_btn"};

// Finds the folder that webBase searches for the settings file. A non-empty value of the
// environment variable replaces the user's home directory.
juce::File homeFolder()
{
    // Tests and tools that keep the plug-in's files in a folder of their own keep this one there too.
    const juce::String home = juce::SystemStats::getEnvironmentVariable(PlatformPaths::kHomeVariable, {});
    return home.isNotEmpty() ? juce::File(home) : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}
} // namespace

// Hands over the processor's own program manager and gives no script override, so the embedded
// scripts are used.
juce::AudioProcessorEditor* RoduvazAudioProcessor::createEditor()
{
    return new RoduvazEditor(*this, programManager);
}

RoduvazEditor::RoduvazEditor(RoduvazAudioProcessor& processor_, ProgramManagerBase* programManager_, const juce::StringArray* uiScripts_)
    : PluginEditorBase(processor_, programManager_), processor(processor_)
{
    // The override is copied into the member before setupUI builds the interface.
    if (uiScripts_ != nullptr)
        uiScripts = *uiScripts_;
    // 1. Links and content re-association.
    actionListener.addAction("change_blob", [this](JSControlBase*, juce::DynamicObject*) { processor.associateBlobFile(); }, false);

    // 2. The interface.
    setupUI();

    // 3. Link targets.
    const juce::String base = webBase();
    // A base read from the settings file always ends with a slash, so the product name and the
    // paths below are appended directly.
    links[0].setTarget(base + UIConfig::kProductName);
    links[1].setTarget(base + UIConfig::kProductName + "/en/manual");
    links[2].setTarget(base + "legal/en/end-user-license-agreement/");
    // The support target is the mail constant alone and does not use the web base.
    links[3].setTarget(UIConfig::kSupportMail);
    // The acknowledgments link targets a local file in the installed share folder, not a web page.
    links[4].setTarget(PlatformPaths::installedShareFolder().getChildFile("acknowledgments.rtf").getFullPathName());

    // 6. The product's actions.
    actionListener.addAction("save_patch", [this](JSControlBase*, juce::DynamicObject*) { savePatch(); }, false);
    actionListener.addAction("save_patch_as", [this](JSControlBase*, juce::DynamicObject*) { savePatchAs(); }, false);
    actionListener.addAction("open_patch_saver", [this](JSControlBase*, juce::DynamicObject*) { openPatchSaver(); }, false);
    actionListener.addAction("close_patch_saver", [this](JSControlBase*, juce::DynamicObject*) { closePatchSaver(); }, false);
    // Stepping ends in requestProgram, so unsaved edits raise a question before another preset
    // replaces them.
    actionListener.addAction("prev_preset", [this](JSControlBase*, juce::DynamicObject*) { loadPrevOrNextProgram(false); }, false);
    actionListener.addAction("next_preset", [this](JSControlBase*, juce::DynamicObject*) { loadPrevOrNextProgram(true); }, false);

    // 5, 7, 8. The save overlay's name box, the about box's links, the phrase keyboard.
    connectControls();
    // Recorded last, so timerCallback rebuilds only when the processor's content generation
    // changes after this window was built.
    shownContent = processor.getContentGeneration();
}

RoduvazEditor::~RoduvazEditor()
{
    // The timer is stopped first, so no tick can rebuild or repaint while members are being torn
    // down.
    stopTimer();
    // Listeners are taken off child components while those components still exist.
    disconnectControls();
}

void RoduvazEditor::connectControls()
{
    // The save overlay's name box.
    nameBox = dynamic_cast<juce::TextEditor*>(findChildWithIDRecursive(kNameBox));
    // The listener connects the box to the character limit, Return (save as) and Escape (close
    // overlay).
    if (nameBox != nullptr)
        nameBox->addListener(this);
    // Categories are listed only when the manager is the concrete ProgramManager. Item IDs start
    // at 1 because JUCE combo boxes do not accept item ID 0.
    if (auto* categories = dynamic_cast<juce::ComboBox*>(findChildWithIDRecursive(kCategoryBox)))
        if (auto* manager = dynamic_cast<ProgramManager*>(programManager))
        {
            int id = 1;
            for (const juce::String& name : manager->getCategorieNames())
                categories->addItem(name, id++);
        }

    // The about box's links.
    for (int i = 0; i < 5; ++i)
        if (juce::Component* button = findChildWithIDRecursive(juce::String("about_overlay_container/about_overlay/") + kLinkButtons[i]))
        {
            // Each button found gets the link listener with the same index. It is also remembered
            // so that disconnectControls can remove the listener later.
            button->addMouseListener(&links[static_cast<size_t>(i)], false);
            linkComponents.push_back(button);
        }

    // The phrase keyboard and its lowest key.
    shownOneShotKey = processor.getLastOneShotKeyPressed();
    keyboard = dynamic_cast<RoduvazKeyboard*>(findChildWithIDRecursive("roduvaz_keyboard"));
    if (keyboard != nullptr)
        lowestKey = keyboard->getLowKey();
    oneShotShown = false;
    updateSoundControls();
}

void RoduvazEditor::disconnectControls()
{
    if (nameBox != nullptr)
        nameBox->removeListener(this);
    // Nulled so that a later disconnect or the destructor never touches a box that has gone away.
    nameBox = nullptr;
    for (juce::Component* component : linkComponents)
        for (auto& link : links)
            component->removeMouseListener(&link);
    linkComponents.clear();
    keyboard = nullptr;
}

void RoduvazEditor::rebuildControls()
{
    disconnectControls();
    // The base rebuild replaces the child components, so every pointer held here is dropped before
    // it and looked up again after it.
    PluginEditorBase::rebuildControls();
    connectControls();
}

// ---- Resources ---------------------------------------------------------------------------------------------

void RoduvazEditor::retrieveAllImages(std::map<juce::String, EnhancedImage>& images)
{
    // Walks the embedded resource table and keeps only the images. A name containing "@2x" gets
    // scale 2.0 and any other name gets 1.0.
    for (const UIResource* r = UIResources::begin(); r != UIResources::end(); ++r)
    {
        if (r->kind != UIResource::Image)
            continue;
        EnhancedImage& entry = images[r->name];
        // An image that fails to decode still leaves an entry under its name, holding an invalid
        // image that drawing code skips.
        entry.image = juce::ImageFileFormat::loadFrom(r->data, r->size);
        entry.scale = juce::String(r->name).contains("@2x") ? 2.0f : 1.0f;
    }
}

void RoduvazEditor::retrieveAllFonts(std::map<juce::String, juce::Font>& fonts)
{
    for (const UIResource* r = UIResources::begin(); r != UIResources::end(); ++r)
        if (r->kind == UIResource::Font)
            if (juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(r->data, r->size))
                fonts[r->name] = juce::Font(typeface);
}

void RoduvazEditor::retrieveAllUIScripts(juce::StringArray& scripts)
{
    // An array that already holds scripts is left as it is, and none of the embedded scripts are
    // added.
    if (!scripts.isEmpty())
        return;
    for (const UIResource* r = UIResources::begin(); r != UIResources::end(); ++r)
        if (r->kind == UIResource::Script)
            scripts.add(juce::String::fromUTF8(reinterpret_cast<const char*>(r->data), static_cast<int>(r->size)));
}

juce::String RoduvazEditor::webBase()
{
    juce::String base = UIConfig::kWebBase;
    const juce::File settings = homeFolder().getChildFile(juce::String(UIConfig::kProductName) + ".settings");
    // The settings file is used only while smaller than 4096 bytes. Its trimmed content replaces
    // the built-in base and gets a trailing slash if it lacks one, so a site written with or
    // without the slash ends with exactly one.
    if (settings.existsAsFile() && settings.getSize() < 4096)
    {
        base = settings.loadFileAsString().trim();
        if (!base.endsWith("/"))
            base << "/";
    }
    return base;
}

const juce::String& RoduvazEditor::getInstrumentSoundName(int index)
{
    // A function-level static keeps the returned reference valid after return for any out-of-range
    // index.
    static const juce::String none;
    return index >= 0 && index < kNumSounds ? kSoundNames[index] : none;
}

// ---- Tick --------------------------------------------------------------------------------------------------

void RoduvazEditor::updateSoundControls()
{
    const int key = processor.getLastOneShotKeyPressed();
    // Nothing is done while the key is the one already shown.
    if (oneShotShown && key == shownOneShotKey)
        return;
    // With lowestKey 36 and key 38, sound is 2: the label shows "snare 1" and only the controls
    // numbered 3 stay visible. A key of -1, or any key outside the range, leaves the label alone
    // and hides every set.
    const int sound = key - lowestKey;
    if (sound >= 0 && sound < kNumSounds)
        if (auto* label = dynamic_cast<juce::Label*>(findChildWithIDRecursive("InstrumentSelected")))
            label->setText(kSoundNames[sound], juce::dontSendNotification);
    for (int i = 1; i <= kNumSounds; ++i)
    {
        juce::Component* set[5] = {findChildWithIDRecursive("volume" + juce::String(i)), findChildWithIDRecursive("tune" + juce::String(i)),
                                   findChildWithIDRecursive("decay" + juce::String(i)), findChildWithIDRecursive("mute" + juce::String(i)),
                                   findChildWithIDRecursive("solo" + juce::String(i))};
        // A sound whose five controls are not all present is left untouched.
        if (std::find(std::begin(set), std::end(set), nullptr) != std::end(set))
            continue;
        for (juce::Component* c : set)
            c->setVisible(i == sound + 1);
    }
    shownOneShotKey = key;
    oneShotShown = true;
}

void RoduvazEditor::timerCallback()
{
    // Other content: its kits, styles and controls are shown as a new window would show them.
    if (processor.getContentGeneration() != shownContent)
    {
        shownContent = processor.getContentGeneration();
        rebuildControls();
    }
    // The keyboard pointer is null when the rebuilt interface has no keyboard.
    if (keyboard != nullptr)
        keyboard->checkSoloStates();
    updateSoundControls();
    PluginEditorBase::timerCallback();
}

// ---- Presets -----------------------------------------------------------------------------------------------

void RoduvazEditor::showSaveError(const juce::String& message)
{
    if (auto* label = dynamic_cast<juce::Label*>(findChildWithIDRecursive(kErrorLabel)))
        label->setText(message, juce::dontSendNotification);
    // The message also goes to standard error, so it is seen even when no error label exists.
    std::fprintf(stderr, "%s\n", message.toRawUTF8());
}

void RoduvazEditor::savePatch()
{
    if (programManager == nullptr)
        return;
    // A preset that cannot be overwritten is not saved here; the overlay asks for a new name
    // instead.
    if (!programManager->currentProgramCanBeOverwritten())
    {
        openPatchSaver();
        return;
    }
    // A failed save must not leave a mouse callback as an exception (the host would end).
    try
    {
        programManager->saveCurrentProgram();
    }
    catch (const std::exception& e)
    {
        // On failure the overlay is opened first, so the error appears in a visible overlay.
        openPatchSaver();
        showSaveError(juce::String::fromUTF8(e.what()));
    }
}

void RoduvazEditor::savePatchAs()
{
    auto* box = dynamic_cast<juce::TextEditor*>(findChildWithIDRecursive(kNameBox));
    auto* label = dynamic_cast<juce::Label*>(findChildWithIDRecursive(kErrorLabel));
    // Nothing happens unless the overlay's box and label and a program manager are all present.
    if (box == nullptr || label == nullptr || programManager == nullptr)
        return;
    const juce::String name = box->getText();
    juce::String error;
    // The checks run in order and only the first failure is reported: an empty name, then illegal
    // characters, then a name already used in the "User" category.
    if (name.isEmpty())
        error = "Please select a name";
    else if (!ProgramManagerBase::userProgramNameLegal(name))
        error = "The preset name contains illegal characters";
    else if (!ProgramManagerBase::userProgramNameAvailable(name, "User"))
        error = "A preset of that name already exists";
    if (error.isNotEmpty())
    {
        label->setText(error + "!", juce::dontSendNotification);
        return;
    }
    // The old error is cleared before saving, so a successful save leaves no stale message.
    label->setText({}, juce::dontSendNotification);
    try
    {
        programManager->saveUserProgram("User", name, {});
    }
    catch (const std::exception& e)
    {
        showSaveError(juce::String::fromUTF8(e.what()));
        // On failure the overlay stays open with the error, so the name can be corrected and saved
        // again.
        return;
    }
    closePatchSaver();
}

void RoduvazEditor::openPatchSaver()
{
    // Focus is taken only when the box is actually on screen after the state change.
    changeUIState("SavePatchOverlay", "VISIBLE");
    if (auto* box = dynamic_cast<juce::TextEditor*>(findChildWithIDRecursive(kNameBox)))
        if (box->isShowing())
            box->grabKeyboardFocus();
}

void RoduvazEditor::closePatchSaver()
{
    // Clearing the error means the next opening starts without an old message.
    changeUIState("SavePatchOverlay", "HIDDEN");
    if (auto* label = dynamic_cast<juce::Label*>(findChildWithIDRecursive(kErrorLabel)))
        label->setText({}, juce::dontSendNotification);
}

void RoduvazEditor::textEditorTextChanged(juce::TextEditor& box)
{
    const int limit = UIConfig::kMaxPresetNameLength;
    // Text over the limit is cut back. Passing false sends no change message, so this handler does
    // not run again for its own edit.
    if (box.getText().length() > limit)
        box.setText(box.getText().substring(0, limit), false);
    const int length = box.getText().length();
    // The counter stays empty up to kNameCounterFrom characters. Beyond that, with limit L and
    // length n, it reads "L-n/L characters remaining".
    if (auto* counter = dynamic_cast<juce::Label*>(findChildWithIDRecursive(kCounterLabel)))
        counter->setText(length <= UIConfig::kNameCounterFrom ? juce::String()
                                                              : juce::String(limit - length) + "/" + juce::String(limit) + " characters remaining ",
                         juce::dontSendNotification);
}

const ProgramManagerBase::Program* RoduvazEditor::getPrevOrNextProgram(bool next) const
{
    if (programManager == nullptr)
        return nullptr;
    // The shared programs lock is held while the list is built and searched, because the collected
    // pointers point into the shared program map.
    std::lock_guard<std::recursive_mutex> lock(ProgramManagerBase::getProgramsLock());
    const ProgramManagerBase::Program* current = programManager->getCurrentProgram();
    std::vector<const ProgramManagerBase::Program*> walk;
    // Only the current program's bank is walked, in the map's order of categories and programs.
    // When there is no current program, every bank is walked.
    for (const auto& bank : ProgramManagerBase::getPrograms())
    {
        if (current != nullptr && bank.first != current->bank)
            continue;
        for (const auto& category : bank.second)
            for (const auto& program : category.second)
                walk.push_back(&program.second);
    }
    if (walk.empty())
        return nullptr;
    // The current program is found by name, taking the first match. If no program matches, at
    // stays -1.
    int at = -1;
    if (current != nullptr)
        for (size_t i = 0; i < walk.size(); ++i)
            if (walk[i]->name == current->name)
            {
                at = static_cast<int>(i);
                break;
            }
    const int n = static_cast<int>(walk.size());
    // Wraps at both ends: with five programs, next from index 4 gives 0 and previous from 0 gives
    // 4. When the current program was not found, next gives the first program and previous gives
    // the last.
    if (next)
        return walk[static_cast<size_t>(at < 0 || at == n - 1 ? 0 : at + 1)];
    return walk[static_cast<size_t>(at <= 0 ? n - 1 : at - 1)];
}

void RoduvazEditor::loadPrevOrNextProgram(bool next)
{
    if (programManager == nullptr)
        return;
    requestProgram(getPrevOrNextProgram(next));
}

void RoduvazEditor::requestProgram(const ProgramManagerBase::Program* program)
{
    if (programManager == nullptr || program == nullptr)
        return;
    // Without unsaved edits the program loads at once. Any waiting request and open dialog are
    // dropped, and raising dialogSerial turns a callback from that dialog into a no-op.
    if (!programManager->isProgramEdited())
    {
        pendingProgram = nullptr;
        ++dialogSerial;
        unsavedEditsDialog.reset();
        programManager->loadProgram(program);
        return;
    }
    // One question at a time: a later wish replaces the one waiting for the answer.
    pendingProgram = program;
    // When a dialog is already open, or there is no display to show one, only the pending program
    // is updated. The answer then arrives through answerUnsavedEdits.
    if (unsavedEditsDialog != nullptr || !PlatformPaths::hasDisplay() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    const ProgramManagerBase::Program* current = programManager->getCurrentProgram();
    // Falls back to the manager's unknown-program name, and then to a generic sentence when that
    // name is empty.
    const juce::String name = current != nullptr ? current->name : programManager->getUnknownProgramName();
    unsavedEditsDialog = std::make_unique<juce::AlertWindow>(
        UIConfig::kWindowTitle,
        (name.isNotEmpty() ? "The preset \"" + name + "\" has" : juce::String("The current settings have")) + " unsaved changes.\n"
            "Save them before loading \"" + program->name + "\"?",
        juce::MessageBoxIconType::QuestionIcon, this);
    unsavedEditsDialog->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
    unsavedEditsDialog->addButton("Discard", 2);
    unsavedEditsDialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The callback may run after the window is gone, so it keeps only a weak reference to the
    // editor's alive token. It returns when that token has expired or holds null.
    std::weak_ptr<PluginEditorBase*> weak = alive;
    // A later load, reset or answer raises dialogSerial, so a stale callback sees a mismatch and
    // does nothing.
    const int serial = ++dialogSerial;
    unsavedEditsDialog->enterModalState(true, juce::ModalCallbackFunction::create([weak, serial](int result) {
                                            auto editor = weak.lock();
                                            if (editor == nullptr || *editor == nullptr)
                                                return;
                                            auto* self = static_cast<RoduvazEditor*>(*editor);
                                            if (serial != self->dialogSerial)
                                                return;
                                            // Button result 1 means Save and 2 means Discard. Any
                                            // other result, including 0 from Cancel or Escape,
                                            // means Cancel.
                                            self->answerUnsavedEdits(result == 1   ? UnsavedEditsChoice::Save
                                                                     : result == 2 ? UnsavedEditsChoice::Discard
                                                                                   : UnsavedEditsChoice::Cancel);
                                        }),
                                        false);
}

void RoduvazEditor::answerUnsavedEdits(UnsavedEditsChoice choice)
{
    // The request and the dialog are cleared before acting, so a late callback finds a changed
    // serial and a second answer finds no program.
    const ProgramManagerBase::Program* program = pendingProgram;
    pendingProgram = nullptr;
    ++dialogSerial;
    unsavedEditsDialog.reset();
    if (program == nullptr || programManager == nullptr || choice == UnsavedEditsChoice::Cancel)
        return;
    if (choice == UnsavedEditsChoice::Save)
    {
        if (!programManager->currentProgramCanBeOverwritten())
        {
            // A factory preset (or none) is saved under a new name; the wanted preset is chosen again.
            openPatchSaver();
            return;
        }
        try
        {
            programManager->saveCurrentProgram();
        }
        catch (const std::exception& e)
        {
            // A failed save keeps the current preset, drops the wanted one and shows the error in
            // the save overlay.
            openPatchSaver();
            showSaveError(juce::String::fromUTF8(e.what()));
            return;
        }
    }
    // Reached on Discard or after a successful save.
    programManager->loadProgram(program);
}

#pragma once

#include "OpenURLMouseListener.h"
#include "PluginEditorBase.h"

#include <array>

class RoduvazAudioProcessor;
class RoduvazKeyboard;

// The RH-FUNX window: the product's actions (saving presets, stepping through them, pointing the
// plug-in at another content file), the about box's links, the save overlay and the per-sound
// controls of the sound played last.
class RoduvazEditor : public PluginEditorBase, public juce::TextEditor::Listener, public juce::Button::Listener
{
public:
    static constexpr int kNumSounds = 16;

    // uiScripts: scripts to run instead of the embedded one (tests).
    RoduvazEditor(RoduvazAudioProcessor& processor, ProgramManagerBase* programManager, const juce::StringArray* uiScripts = nullptr);
    ~RoduvazEditor() override;

    bool suppressDefaultUI() override { return true; }
    bool needsScrolling(int) override { return false; }
    juce::Component* getMainControlContainer() override { return this; }
    void timerCallback() override;
    void retrieveAllImages(std::map<juce::String, EnhancedImage>& images) override;
    void retrieveAllFonts(std::map<juce::String, juce::Font>& fonts) override;
    void retrieveAllUIScripts(juce::StringArray& scripts) override;
    void rebuildControls() override;

    // ---- Actions ---------------------------------------------------------------------------------
    void savePatch();
    void savePatchAs();
    void openPatchSaver();
    void closePatchSaver();
    // Loads the preset before or after the current one (a preset that cannot be read is ignored),
    // asking first when the current one has unsaved edits.
    void loadPrevOrNextProgram(bool next);
    const ProgramManagerBase::Program* getPrevOrNextProgram(bool next) const;

    // ---- Unsaved edits ---------------------------------------------------------------------------
    // Another preset is wanted while the current one has unsaved edits: the window asks (save,
    // discard, cancel) in a dialog that does not block the host. Without a display no dialog is shown
    // and the choice waits for answerUnsavedEdits.
    enum class UnsavedEditsChoice
    {
        Save,
        Discard,
        Cancel
    };
    void requestProgram(const ProgramManagerBase::Program* program) override;
    bool isAskingAboutUnsavedEdits() const { return pendingProgram != nullptr; }
    const ProgramManagerBase::Program* getPendingProgram() const { return pendingProgram; }
    // Save: overwrites the current user preset and loads the wanted one; a preset that cannot be
    // overwritten opens the save overlay instead (the wanted one is then chosen again). Discard: loads
    // the wanted one. Cancel: keeps everything.
    void answerUnsavedEdits(UnsavedEditsChoice choice);
    juce::AlertWindow* getUnsavedEditsDialog() const { return unsavedEditsDialog.get(); }

    // ---- What tests look at ----------------------------------------------------------------------
    static const juce::String& getInstrumentSoundName(int index);
    // The web site the about box's links are built on: the product's, or the one named by
    // "RH-FUNX.settings" in the home folder.
    static juce::String webBase();
    const OpenURLMouseListener& getLink(int i) const { return links[static_cast<size_t>(i)]; }
    RoduvazKeyboard* getKeyboard() const { return keyboard; }

    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override { savePatchAs(); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { closePatchSaver(); }
    void buttonClicked(juce::Button*) override {}

    static constexpr const char* kNameBox = "save_overlay_container/save_overlay/save_patch_name";
    static constexpr const char* kErrorLabel = "save_overlay_container/save_overlay/save_patch_error";
    static constexpr const char* kCounterLabel = "save_overlay_container/save_overlay/save_patch_char_counter";
    static constexpr const char* kCategoryBox = "save_overlay_container/save_overlay/save_categorie";

private:
    void showSaveError(const juce::String& message);
    void updateSoundControls();
    // Finds the controls the window itself works with (name box, links, keyboard) and lets go of them.
    void connectControls();
    void disconnectControls();

    RoduvazAudioProcessor& processor;
    // Website, user manual, licence agreement, support, acknowledgments.
    std::array<OpenURLMouseListener, 5> links;
    std::vector<juce::Component*> linkComponents;
    RoduvazKeyboard* keyboard = nullptr;
    int lowestKey = 36;
    int shownOneShotKey = -1;
    bool oneShotShown = false;
    // The processor's content generation the controls were built for.
    int shownContent = 0;
    juce::TextEditor* nameBox = nullptr;
    const ProgramManagerBase::Program* pendingProgram = nullptr;
    // Names the dialog on screen: an answer of a dialog that has been answered otherwise is ignored.
    int dialogSerial = 0;
    // Last member: goes first when the window closes, before anything its answer would use.
    std::unique_ptr<juce::AlertWindow> unsavedEditsDialog;
};

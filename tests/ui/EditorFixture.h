/*
 * Turns the script below into instrument text for RoduvazAudioProcessor, or loads RH-FUNX's
 * content through a blob reader instead. EditorTest gives each test a fresh processor and, on
 * request, an editor on it. SetUp empties the preset folders and resets the program manager's
 * shared state before it builds the processor. TearDown destroys the editor before the processor
 * and drains the message queue after each step. Parameter and control lookups go by key and
 * component ID through that processor and editor. NoDisplay hides DISPLAY for one scope.
 */
#pragma once

// The RH-FUNX editor on a processor whose instrument is a small test script declaring every control
// the product's window binds (the keys of the RH-FUNX instrument, with its ranges), plus a level meter
// "meter" attached to the instrument's only FX bus. The instrument has no samples: the editor needs
// parameters, not sound.

#include "PlatformPaths.h"
#include "PluginEditorBase.h"
#include "QEBlobFileReader.h"
#include "ProgramManager.h"
#include "RoduvazAudioProcessor.h"
#include "RoduvazEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace juce
{
// JUCE's one-step message loop, declared here so tests can call it. With true it returns at once,
// giving false when nothing was waiting.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace editorfixture
{
// The per-sound keys, which the script and the tests suffix with 1 to 16; the solostate switches
// are not among them.
inline const char* const kSoundKeys[] = {"mute", "solo", "volume", "decay", "tune"};

inline juce::String testScript()
{
    juce::String s;
    s << "on init\n";
    s << "declare ui_menu $kit\n";
    const char* kits[] = {"Acoustic", "Vintage", "Electronic", "Lo-Fi", "Big Room"};
    // Five kits at indices 0 to 4, so a normalized value of 0.75 lands on index 3, Lo-Fi.
    for (int i = 0; i < 5; ++i)
        s << "add_menu_item($kit, \"" << kits[i] << "\", " << i << ")\n";
    s << "declare ui_menu $character\n";
    const char* characters[] = {"Studio", "Tight", "Wide", "Heavy", "Room", "Crushed"};
    for (int i = 0; i < 6; ++i)
        s << "add_menu_item($character, \"" << characters[i] << "\", " << i << ")\n";
    s << "declare ui_knob $characteramount (0, 1000, 10)\n"
         "declare ui_slider $special (0, 1000)\n"
         "declare ui_knob $filter (-1000, 1000, 10)\n"
         "declare ui_knob $reverb (0, 1000, 10)\n"
         "set_knob_defval($reverb, 250)\n$reverb := 250\n"
         "declare ui_value_edit $phrase (-1, 23, 1)\n"
         "set_knob_defval($phrase, -1)\n$phrase := -1\n"
         "declare ui_value_edit $phraseinque (-1, 23, 1)\n"
         "set_knob_defval($phraseinque, -1)\n$phraseinque := -1\n"
         "set_control_par(get_ui_id($phraseinque), 18, 8)\n"
         "declare ui_knob $pitchwheel (-1000, 1000, 10)\n"
         "declare ui_knob $modhwheel (0, 1000, 10)\n";
    // Sixteen sounds of six controls each make 96 declarations, enough on their own for the
    // more-than-90 parameter count that SetUp asserts.
    for (int n = 1; n <= 16; ++n)
        s << "declare ui_switch $mute" << n << "\ndeclare ui_switch $solo" << n << "\ndeclare ui_knob $volume" << n
          << " (-600, 60, 10)\ndeclare ui_knob $decay" << n << " (0, 1000, 10)\ndeclare ui_knob $tune" << n
          << " (-1200, 1200, 100)\ndeclare ui_switch $solostate" << n << "\nset_control_par(get_ui_id($solostate" << n
          << "), 18, 8)\n";
    s << "declare ui_switch $latch\n"
         "declare ui_menu $speed\nadd_menu_item($speed, \"Half\", 0)\nadd_menu_item($speed, \"Normal\", 1)\n"
         "add_menu_item($speed, \"Double\", 2)\n"
         "declare ui_knob $swing (-100, 100, 1)\n"
         "declare ui_knob $volume (0, 1000, 10)\n"
         "declare ui_menu $style\nadd_menu_item($style, \"Funk\", 0)\nadd_menu_item($style, \"Hip-Hop\", 1)\n"
         "declare ui_level_meter $meter\n"
         "attach_level_meter($meter, 0, 0, 0, 0)\n"
         "end on\n";
    return s;
}

inline juce::String instrumentText()
{
    // Backslashes are escaped first; otherwise the ones added for quotes and newlines would be
    // doubled. The result sits inside a double-quoted string in the instrument text.
    const juce::String script = testScript().replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    return "{ 'Module':'Instrument', 'Name':'Kit', 'Groups':[ { 'Module':'Group' } ], 'Voice Groups':[ {'Module':'VoiceGroup'} ],"
           "  'FX Busses':[ {'Module':'EffectBus'} ],"
           "  'Scripts':[ {'Module':'Script', 'Script':\""
           + script + "\"} ] }";
}

inline std::unique_ptr<RoduvazAudioProcessor> makeProcessor()
{
    // Both factories run initializeAllParameters before returning, and SetUp's parameter count and
    // every lookup rely on that.
    auto processor = std::make_unique<RoduvazAudioProcessor>(instrumentText());
    processor->initializeAllParameters();
    return processor;
}

// A processor on RH-FUNX's own content (its kits and phrases).
inline std::unique_ptr<RoduvazAudioProcessor> makeContentProcessor()
{
    auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
    // If the path is refused, the reader is freed here and the caller gets null to assert on.
    if (!reader->setPath(RHFUNX_BLOB_PATH))
        return nullptr;
    // After release, the unique_ptr no longer deletes the reader; the processor constructor
    // receives the raw pointer.
    auto processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
    processor->initializeAllParameters();
    return processor;
}

inline void pumpMessages()
{
    // Stops at the first empty poll, or after at most 1000 messages, so a source that keeps
    // posting cannot hang a test.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

inline bool hasDisplay()
{
    return PlatformPaths::hasDisplay() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A scoped absence of a display, as in a headless host.
struct NoDisplay
{
    // Keeps the old DISPLAY value and unsets it for this scope.
    NoDisplay() : display(juce::SystemStats::getEnvironmentVariable("DISPLAY", {})) { unsetenv("DISPLAY"); }
    ~NoDisplay()
    {
        // A DISPLAY that was empty or absent is not restored and stays unset.
        if (display.isNotEmpty())
            setenv("DISPLAY", display.toRawUTF8(), 1);
    }
    juce::String display;
};

// A processor and its editor, rebuilt per test; the preset folders are emptied first.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Presets left by earlier tests are removed before any new processor reads these folders.
        PlatformPaths::userPresetFolder().deleteRecursively();
        PlatformPaths::factoryPresetFolder().deleteRecursively();
        ASSERT_TRUE(ProgramManagerBase::resetSharedState()) << "a processor of another test is still alive";
        processor = makeProcessor();
        ASSERT_GT(processor->getDSPParameters().size(), 90u) << "the test instrument did not load";
    }

    void TearDown() override
    {
        // The editor was built on *processor, so it goes first. Pumping after each step lets
        // messages posted during destruction run before the next object is destroyed.
        editor.reset();
        pumpMessages();
        processor.reset();
        pumpMessages();
        ProgramManagerBase::resetSharedState();
    }

    RoduvazEditor& openEditor(const juce::StringArray* scripts = nullptr)
    {
        // make_unique builds the new editor before the assignment destroys any previous one, so
        // two editors briefly exist on the same processor.
        editor = std::make_unique<RoduvazEditor>(*processor, processor->getProgramManager(), scripts);
        return *editor;
    }

    RoduvazEditor& openEditorWith(const juce::StringArray& scripts)
    {
        // The member copy keeps the scripts that the editor is handed valid for as long as the
        // fixture lives.
        ownedScripts = scripts;
        return openEditor(&ownedScripts);
    }

    DSPParameter* parameter(const juce::String& key) const { return processor->getDSPParameter(processor->getParameterIndex(key)); }
    juce::Component* find(const juce::String& path) const { return editor->findChildWithIDRecursive(path); }
    template <typename T>
    T* control(const juce::String& path) const
    {
        // Null when nothing has that ID or the component is of another type.
        return dynamic_cast<T*>(find(path));
    }

    std::unique_ptr<RoduvazAudioProcessor> processor;
    std::unique_ptr<RoduvazEditor> editor;
    juce::StringArray ownedScripts;
};
} // namespace editorfixture

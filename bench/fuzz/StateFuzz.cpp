// Fuzz target for what the plug-in reads from outside: every input is given to a real processor as
// its host state (setStateInformation), then written to disc and read as a preset file (its identity
// and loading it), as the favourites file and as the program-change file (followed by the program
// changes it maps).
//
// The processor holds a small script kit: a menu with step names, knobs and a switch with each kind
// of persistence. All folders live below a temporary RHFUNX_HOME.
// Invariant checked: after any input every parameter value is a number in 0..1.

#include "PlatformPaths.h"
#include "ProgramManager.h"
#include "RoduvazAudioProcessor.h"
#include "state/DebugText.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace juce
{
// The message loop's single step: posted notifications are delivered between inputs.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void quiet(void*, const char*) {}

const char* const kInstrument =
    "{ 'Module':'Instrument', 'Name':'Kit', 'Voice Groups':[ {'Module':'VoiceGroup'} ],"
    "  'Scripts':[ {'Module':'Script', 'Script':\"on init\\n"
    "declare ui_menu $kit\\nadd_menu_item($kit, \\\"Rock\\\", 0)\\nadd_menu_item($kit, \\\"Funk\\\", 1)\\n"
    "add_menu_item($kit, \\\"Soul\\\", 2)\\n"
    "declare ui_knob $volume (0, 100, 1)\\nset_control_par($volume, PROP_MIDI_CC, 7)\\n"
    "declare ui_switch $latch\\nset_control_par($latch, 18, 4)\\n"
    "declare ui_knob $shown (0, 10, 1)\\nset_control_par($shown, 18, 8)\\n"
    "declare ui_knob $hidden (0, 10, 1)\\nset_control_par($hidden, 18, 20)\\n"
    "end on\"} ] }";

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<RoduvazAudioProcessor> processor;
    juce::File preset, favourites, programChanges;
};

Harness* harness = nullptr;

// Plain writes: the framework's file writing syncs to disc, which would slow every input down.
void writeBytes(const juce::File& file, const uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen(file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr)
        std::abort();
    if (size > 0)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
}

void checkValues()
{
    for (const auto& entry : harness->processor->getDSPParameters())
    {
        const float v = entry.second->getValue();
        if (!(v >= 0.0f && v <= 1.0f))
        {
            std::fprintf(stderr, "parameter %d has the value %f\n", entry.first, static_cast<double>(v));
            std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In memory where the machine has it: every input writes three files.
    char inMemory[] = "/dev/shm/rhfunx-state-fuzz-XXXXXX";
    char onDisc[] = "/tmp/rhfunx-state-fuzz-XXXXXX";
    const char* folder = mkdtemp(inMemory);
    if (folder == nullptr)
        folder = mkdtemp(onDisc);
    if (folder == nullptr)
        std::abort();
    setenv(PlatformPaths::kHomeVariable, folder, 1);
    static juce::File home(folder);
    std::atexit([] { home.deleteRecursively(); });
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setDebugTextSink(quiet, nullptr);

    harness = new Harness;
    // A user preset that program-change files can name.
    const juce::File base = PlatformPaths::userPresetFolder().getChildFile("Base.patch");
    base.getParentDirectory().createDirectory();
    base.replaceWithText("{\"general_program_information\":{\"category\":\"User\",\"author\":\"\"},"
                         "\"dsp_settings\":[{\"key\":\"kit\",\"value\":0.5,\"step\":\"Funk\"}]}");
    harness->processor = std::make_unique<RoduvazAudioProcessor>(kInstrument);
    harness->processor->initializeAllParameters();
    PlatformPaths::userSettingsFolder().createDirectory();
    harness->preset = PlatformPaths::userPresetFolder().getChildFile("Input.patch");
    harness->favourites = PlatformPaths::userSettingsFolder().getChildFile(ProgramManagerBase::FAVOURITES_FILENAME);
    harness->programChanges = PlatformPaths::userSettingsFolder().getChildFile(ProgramManagerBase::PROGRAMCHANGELIST_FILENAME);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RoduvazAudioProcessor& processor = *harness->processor;
    ProgramManagerBase& presets = *processor.getProgramManager();

    processor.setStateInformation(data, static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF)));
    checkValues();
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    writeBytes(harness->preset, data, size);
    try
    {
        ProgramManagerBase::getProgramInfoFromFile(harness->preset);
    }
    catch (const ProgramManagerException&)
    {
    }
    Presets::Program input;
    input.name = "Input";
    input.bank = "User";
    input.file = harness->preset;
    presets.loadProgram(&input);
    checkValues();

    writeBytes(harness->favourites, data, size);
    ProgramManagerBase::isInFavouritesFile("User", "User", "Base");
    writeBytes(harness->programChanges, data, size);
    ProgramManagerBase::loadProgramChangeList();
    std::vector<int> numbers;
    for (const auto& entry : ProgramManagerBase::getProgramChangeList())
        numbers.push_back(entry.first);
    for (int number : numbers)
        presets.triggerProgramChange(number);
    checkValues();

    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    return 0;
}

// rhfunx-presets: writes RH-FUNX's factory presets through the plug-in's own preset code. Each preset
// is a set of parameter values on top of the initial ones, saved by the preset manager (category
// "Presets", author "ZUVO") and copied into the output folder, which is installed as the factory
// preset folder.
//
// Usage: rhfunx-presets --content FILE.blob OUTDIR

#include "ProgramManagerBase.h"
#include "QEBlobFileReader.h"
#include "RoduvazAudioProcessor.h"
#include "state/DebugText.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace
{
struct Preset
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> values; // key, value text (step name or 0..1)
};

// "Preemotive" is the patch a new instance starts with. Each preset shows a kit in a mix character:
// its amount, its "special" macro, the master "filter" and the "reverb" send. Numbers are normalised
// values (swing 0.5 is straight, above it later off-beats; filter 0.5 is out of circuit, below it
// darker, above it thinner).
const std::vector<Preset> kPresets = {
    {"Preemotive", {{"kit", "Acoustic"}, {"character", "Studio"}, {"characteramount", "1"}, {"special", "0.3"},
                    {"reverb", "0.2"}, {"style", "Funk"}, {"latch", "1"}}},
    {"Vintage Soul", {{"kit", "Vintage"}, {"character", "Tight"}, {"characteramount", "0.8"}, {"special", "0.4"},
                      {"reverb", "0.15"}, {"style", "Funk"}, {"latch", "1"}, {"swing", "0.62"}}},
    {"Electro Punch", {{"kit", "Electronic"}, {"character", "Heavy"}, {"characteramount", "0.8"}, {"special", "0.35"},
                       {"reverb", "0.1"}, {"style", "Hip-Hop"}, {"latch", "1"}}},
    {"Dusty Tape", {{"kit", "Lo-Fi"}, {"character", "Crushed"}, {"characteramount", "0.9"}, {"special", "0.5"},
                    {"filter", "0.44"}, {"reverb", "0.12"}, {"style", "Hip-Hop"}, {"latch", "1"}, {"swing", "0.7"}}},
    {"Arena", {{"kit", "Big Room"}, {"character", "Room"}, {"characteramount", "1"}, {"special", "0.7"},
               {"reverb", "0.3"}, {"style", "Funk"}, {"latch", "1"}}},
    {"Wide Open", {{"kit", "Acoustic"}, {"character", "Wide"}, {"characteramount", "0.85"}, {"special", "0.5"},
                   {"reverb", "0.25"}, {"style", "Funk"}, {"latch", "1"}, {"swing", "0.55"}}},
    {"Half-Time Haze", {{"kit", "Lo-Fi"}, {"character", "Room"}, {"characteramount", "0.7"}, {"special", "0.3"},
                        {"filter", "0.36"}, {"reverb", "0.45"}, {"style", "Hip-Hop"}, {"latch", "1"}, {"speed", "Half"}}},
    {"Double Trouble", {{"kit", "Electronic"}, {"character", "Tight"}, {"characteramount", "0.7"}, {"special", "0.7"},
                        {"filter", "0.55"}, {"reverb", "0.1"}, {"style", "Funk"}, {"latch", "1"}, {"speed", "Double"}}},
    {"Pocket Ghost", {{"kit", "Vintage"}, {"character", "Studio"}, {"characteramount", "1"}, {"special", "0.6"},
                      {"reverb", "0.2"}, {"style", "Hip-Hop"}, {"latch", "1"}, {"swing", "0.66"}}},
    {"Broken Speaker", {{"kit", "Big Room"}, {"character", "Heavy"}, {"characteramount", "1"}, {"special", "0.9"},
                        {"filter", "0.6"}, {"reverb", "0.15"}, {"style", "Funk"}, {"latch", "1"}}},
};

void quiet(void*, const char*) {}

int run(const juce::File& content, const juce::File& out)
{
    auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
    if (!reader->setPath(content.getFullPathName().toStdString()))
    {
        std::cerr << "rhfunx-presets: cannot open " << content.getFullPathName() << "\n";
        return 1;
    }
    RoduvazAudioProcessor processor(reader.release());
    processor.initializeAllParameters();
    ProgramManagerBase* manager = processor.getProgramManager();
    if (manager == nullptr || processor.getParameters().isEmpty())
    {
        std::cerr << "rhfunx-presets: the content gives the plug-in no parameters\n";
        return 1;
    }
    out.createDirectory();
    for (const Preset& preset : kPresets)
    {
        processor.reinitializeAllParameters();
        for (const auto& [key, text] : preset.values)
        {
            DSPParameter* parameter = processor.getDSPParameter(processor.getParameterIndex(key));
            if (parameter == nullptr)
            {
                std::cerr << "rhfunx-presets: " << preset.name << ": no parameter " << key << "\n";
                return 1;
            }
            parameter->setValue(parameter->getValueForText(text));
        }
        try
        {
            manager->saveUserProgram("Presets", preset.name, "ZUVO");
        }
        catch (const ProgramManagerException& e)
        {
            std::cerr << "rhfunx-presets: " << e.getMessage() << "\n";
            return 1;
        }
        const juce::File saved = juce::File(ProgramManagerBase::getProgramRootDirUser()).getChildFile(juce::String(preset.name) + ".patch");
        if (!saved.copyFileTo(out.getChildFile(saved.getFileName())))
        {
            std::cerr << "rhfunx-presets: cannot write " << out.getChildFile(saved.getFileName()).getFullPathName() << "\n";
            return 1;
        }
    }
    std::cout << "wrote " << kPresets.size() << " factory presets into " << out.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || juce::String(argv[1]) != "--content")
    {
        std::cerr << "usage: rhfunx-presets --content FILE.blob OUTDIR\n";
        return 2;
    }
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File content = cwd.getChildFile(argv[2]), out = cwd.getChildFile(argv[3]);
    // The presets are saved as a user's would be, in a folder of their own.
    const juce::File home = juce::File::createTempFile("rhfunx-presets-home");
    home.createDirectory();
    setenv("RHFUNX_HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv("DISPLAY");
    setDebugTextSink(&quiet, nullptr);
    int code = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        code = run(content, out);
    }
    home.deleteRecursively();
    return code;
}

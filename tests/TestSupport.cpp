/*
 * Test helpers for the engine: a scoped capture that routes the engine's debug text into a string
 * while it lives, a fixed list of module type names grouped by family, a filler that writes
 * non-default values into every writable parameter row, and a builder that combines the last two.
 * The builder creates each child through the factory under a named list row of its parent and
 * fills it at once, so the serialized instrument carries a changed value in nearly every row of
 * every module type.
 */
#include "TestSupport.h"

#include "state/DebugText.h"

CapturedText::CapturedText()
{
    // The sink keeps this pointer as its context, so the object has to stay at one address until
    // the destructor resets the sink.
    setDebugTextSink(&CapturedText::append, this);
}

CapturedText::~CapturedText()
{
    // Resetting here keeps the engine from appending through a pointer to a destroyed object.
    resetDebugTextSink();
}

void CapturedText::append(void* self, const char* text)
{
    // Text accumulates across calls until clear() is called.
    static_cast<CapturedText*>(self)->captured += text;
}

#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/Module.h"
#include "state/ModuleFactory.h"

#include <memory>
#include <stdexcept>

const std::vector<std::string>& allModuleTypeNames()
{
    // Built once, on the first call, by an immediately invoked lambda; C++11 makes this static's
    // initialization thread-safe, and later calls return the same vector.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = {"Zone", "ModRouting"};
        for (const char* m : {"ADSR", "Custom", "LFO", "StepSeq"})
            all.push_back(std::string("ModSource") + m);
        for (const char* m : {"LP12", "LP24", "LP6", "EQ", "Ladder", "MS12", "StateVariable", "HP12", "HP6", "BP6",
                              "Comb", "Gain", "Send", "Damping", "Downmix", "EnvFollower", "FreqShifter", "Limiter",
                              "LoFi", "Matrix", "ModWaveform", "MultiMode", "PhaseMod", "Shaper", "Shelf", "AnalogOsc",
                              "FMOsc", "SampleOsc", "SineOsc", "SuperOsc", "Timestretch", "WavetableOsc"})
            all.push_back(std::string("Filter") + m);
        // EffectBus and EffectMod share the Effect prefix with the effects, so largeInstrumentText
        // leaves them out by name when it sorts families.
        for (const char* n : {"Group", "Mapping", "EffectBus", "EffectMod"})
            all.push_back(n);
        for (const char* m : {"BeatCutter", "BusCompressor", "Chorus", "Compressor", "Convolution", "Crossover", "Delay",
                              "Distortion", "EnvelopeFollower", "EQ", "Filter", "Flanger", "FreqShifter", "GrainPitch",
                              "Grunge", "GuitarAmps", "IsolatorEQ", "Limiter", "LoFi", "MasterFilter", "Multiband",
                              "MultiDistortion", "MultiTapDelay", "NonLinearReverb", "Pan", "Phaser", "Reverb", "Rotary",
                              "Saturation", "Send", "SubBass", "Transient", "TremoloPan", "Width", "Vocoder"})
            all.push_back(std::string("Effect") + m);
        for (const char* m : {"Alternate", "Controller", "Keyswitch", "Random"})
            all.push_back(std::string("Condition") + m);
        for (const char* n : {"VoiceGroup", "Instrument", "Script", "MidiFile", "DataFile", "Wavetable"})
            all.push_back(n);
        return all;
    }();
    return names;
}

void fillEveryRow(Module* module)
{
    const Param* table = module->getParameterList();
    // The loop starts at row 1, so row 0 is never written.
    for (int row = 1; row < module->getNumParameters(); ++row)
    {
        const Param& p = table[row];
        // Rows that hold child modules are skipped; children come from ModuleFactory::create in
        // add().
        if (p.isReadOnly() || p.type == Param::ModuleType)
            continue;
        // A count of 0 takes the list branch: string lists get nothing here, only number lists are
        // written.
        if (p.count == 0)
        {
            const double reals[3] = {0.5, -0.25, 0.75};
            const int ints[3] = {2, 1, 7};
            for (int i = 0; i < 3; ++i)
            {
                if (p.type == Param::Integer)
                    module->setInt(row, ints[i], i);
                else if (p.type != Param::String)
                    module->setReal(row, reals[i], i);
            }
            continue;
        }
        for (int i = 0; i < p.count; ++i)
        {
            switch (p.type)
            {
            case Param::Normalized:
                // The value varies with row and element but stays inside 0..1: row 3, element 1
                // gives 22 % 100 = 22, so 0.1234567891 + 0.1562 = 0.2796567891, and the largest,
                // 99, gives 0.8263567891.
                module->setReal(row, 0.1234567891 + 0.0071 * ((row * 7 + i) % 100), i);
                break;
            case Param::Real:
                // The value sits 31.25% into the range plus 0.1% per element: min 0, max 20 gives
                // 6.25 for element 0.
                module->setReal(row, p.min + (p.max - p.min) * (0.3125 + 0.001 * i), i);
                break;
            case Param::Integer:
                // min + 1 when the range allows it; a range of zero width keeps min.
                module->setInt(row, p.max > p.min ? static_cast<int>(p.min) + 1 : static_cast<int>(p.min), i);
                break;
            case Param::String:
            {
                // A tab, double quotes and a backslash make the serializer escape characters.
                std::string text = std::string(p.name) + " text\twith \"quotes\" and \\";
                module->setString(row, text.c_str(), i);
                break;
            }
            default:
                break;
            }
        }
    }
}

namespace
{
Module* add(Module* parent, const char* listName, const std::string& typeName)
{
    int row = Param::find(parent->getParameterList(), listName, -1);
    // A parent without a list of that name throws, naming the list.
    if (row < 0)
        throw std::runtime_error(std::string("no list ") + listName);
    Module* child = ModuleFactory::create(typeName.c_str(), parent, row);
    // A null child throws, naming both the type and the list.
    if (child == nullptr)
        throw std::runtime_error("cannot add " + typeName + " to " + listName);
    fillEveryRow(child);
    return child;
}
} // namespace

std::string largeInstrumentText()
{
    std::unique_ptr<Module> instrument(ModuleFactory::create("Instrument", nullptr, -1));
    fillEveryRow(instrument.get());
    std::vector<std::string> filters, effects, sources, conditions;
    for (const std::string& name : allModuleTypeNames())
    {
        // rfind with position 0 tests for a prefix; names outside the four families are added by
        // hand below.
        if (name.rfind("Filter", 0) == 0)
            filters.push_back(name);
        else if (name.rfind("Effect", 0) == 0 && name != "EffectBus" && name != "EffectMod")
            effects.push_back(name);
        else if (name.rfind("ModSource", 0) == 0)
            sources.push_back(name);
        else if (name.rfind("Condition", 0) == 0)
            conditions.push_back(name);
    }
    // Groups hold at most eight filters: spread the family over as many groups as it needs.
    for (size_t first = 0; first < filters.size(); first += 8)
    {
        // With the 32 filter names this makes four groups; only the first also receives every
        // condition, every source, a routing and two zones.
        Module* group = add(instrument.get(), "Groups", "Group");
        for (size_t i = first; i < filters.size() && i < first + 8; ++i)
            add(add(group, "Filters", filters[i]), "ModRoutings", "ModRouting");
        if (first == 0)
        {
            for (const std::string& c : conditions)
                add(group, "Conditions", c);
            for (const std::string& s : sources)
                add(add(group, "ModSources", s), "ModRoutings", "ModRouting");
            add(group, "ModRoutings", "ModRouting");
            add(group, "Zones", "Zone");
            add(group, "Zones", "Zone");
        }
    }
    add(add(instrument.get(), "Mappings", "Mapping"), "Zones", "Zone");
    add(instrument.get(), "Voice Groups", "VoiceGroup");
    add(instrument.get(), "Voice Groups", "VoiceGroup");
    Module* bus = add(instrument.get(), "FX Busses", "EffectBus");
    for (const std::string& e : effects)
        add(add(bus, "Effects", e), "EffectMods", "EffectMod");
    add(instrument.get(), "Wavetables", "Wavetable");
    add(instrument.get(), "MIDI Files", "MidiFile");
    add(instrument.get(), "Data Files", "DataFile");
    add(instrument.get(), "Scripts", "Script");
    // The module tree goes with the unique_ptr on return; only the text is kept.
    return serializeToString(instrument.get(), true);
}

// The built VST3 and LV2 bundles loaded through JUCE's hosting code: the plug-in answers as an
// instrument with one stereo output and MIDI in, renders blocks with MIDI, and its state goes into a
// fresh instance and comes back the same. Every settings folder lies below RHFUNX_HOME, so the
// plug-in finds no content here and runs without an instrument.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Format
{
    const char* name;
    const char* path;
};

const Format kFormats[] = {{"VST3", RHFUNX_VST3}, {"LV2", RHFUNX_LV2}};

class Host
{
public:
    Host() { formats.addDefaultFormats(); }

    std::unique_ptr<juce::AudioPluginInstance> load(const Format& format)
    {
        juce::AudioPluginFormat* pluginFormat = nullptr;
        for (auto* f : formats.getFormats())
            if (f->getName() == format.name)
                pluginFormat = f;
        if (pluginFormat == nullptr)
        {
            ADD_FAILURE() << "no " << format.name << " hosting in this build";
            return nullptr;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        if (juce::String(format.name) == "LV2")
        {
            // JUCE finds LV2 bundles by searching their folder.
            const juce::File bundle(format.path);
            for (const auto& id : pluginFormat->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), true, false))
                pluginFormat->findAllTypesForFile(found, id);
        }
        else
        {
            pluginFormat->findAllTypesForFile(found, format.path);
        }
        if (found.isEmpty())
        {
            ADD_FAILURE() << format.name << ": no plug-in found in " << format.path;
            return nullptr;
        }
        juce::String error;
        auto instance = formats.createPluginInstance(*found[0], kRate, kBlock, error);
        if (instance == nullptr)
            ADD_FAILURE() << format.name << ": " << error;
        return instance;
    }

private:
    juce::AudioPluginFormatManager formats;
};

juce::MemoryBlock stateOf(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation(block);
    return block;
}
} // namespace

class HostedPlugin : public ::testing::TestWithParam<Format>
{
};

TEST_P(HostedPlugin, LoadsAsAnInstrument)
{
    Host host;
    auto plugin = host.load(GetParam());
    ASSERT_NE(plugin, nullptr) << GetParam().path;
    EXPECT_EQ(plugin->getName(), "RH-FUNX");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE(plugin->getPluginDescription().isInstrument);
}

TEST_P(HostedPlugin, RendersBlocksWithMidi)
{
    Host host;
    auto plugin = host.load(GetParam());
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    for (int block = 0; block < 20; ++block)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block % 16, 0.8f), block * 7 % kBlock);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, block * 5), 3);
        midi.addEvent(juce::MidiMessage::noteOff(1, 36 + block % 16), kBlock - 1);
        buffer.clear();
        plugin->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
    }
    plugin->releaseResources();
}

TEST_P(HostedPlugin, StateGoesIntoANewInstance)
{
    // The host keeps the wrapper's form of the state (a VST3 chunk, LV2 state properties) around the
    // processor's JSON text; it must come back the same from a fresh instance.
    Host host;
    auto first = host.load(GetParam());
    ASSERT_NE(first, nullptr);
    const juce::MemoryBlock state = stateOf(*first);
    ASSERT_GT(state.getSize(), 0u);

    auto second = host.load(GetParam());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(stateOf(*second), state);

    const std::string garbage = "not a state at all";
    second->setStateInformation(garbage.data(), static_cast<int>(garbage.size()));
    EXPECT_EQ(stateOf(*second), state) << "a broken state changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The built VST3 and LV2 bundles loaded through JUCE's hosting code: the plug-in answers as an
// instrument with a stereo main output (and seven optional ones, one per drum family) and MIDI in,
// plays its drum sounds from MIDI, and its state (with a parameter changed) goes into a fresh instance,
// which then sounds the same. Every settings folder lies
// below RHFUNX_HOME, whose share folder holds the content file the build packed.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <unistd.h>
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

// The path of a shared object mapped into this process that lies below folder, or "" when none does.
juce::String loadedBinaryBelow(const juce::File& folder)
{
    juce::StringArray maps;
    maps.addLines(juce::File("/proc/self/maps").loadFileAsString());
    for (const juce::String& line : maps)
    {
        const juce::String path = line.fromFirstOccurrenceOf("/", true, false).trim();
        if (path.endsWith(".so") && juce::File(path).isAChildOf(folder))
            return path;
    }
    return {};
}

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
            // JUCE's LV2 hosting loads the bundles of a folder, then names plug-ins by URI: ours is
            // taken by its URI, whatever else the folder or the machine holds.
            const juce::File bundle(format.path);
            pluginFormat->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), true, false);
            pluginFormat->findAllTypesForFile(found, RHFUNX_LV2_URI);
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
        // The binary the host runs must be the one just built, not an installed copy of the same plug-in.
        const juce::String loaded = loadedBinaryBelow(juce::File(format.path));
        if (instance != nullptr && loaded.isEmpty())
            ADD_FAILURE() << format.name << ": the loaded plug-in is not the build's " << format.path
                          << " (an installed RH-FUNX shadows it?)";
        return instance;
    }

private:
    juce::AudioPluginFormatManager formats;
};

// Prepares an instance for an offline bounce and runs one empty block (an LV2 host hands parameter
// changes over while it runs the plug-in). Nothing is waited for: the plug-in has read its kit's
// resident sample data before the host gets it, and an offline render waits for anything still loading.
void prepare(juce::AudioPluginInstance& plugin)
{
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer none;
    buffer.clear();
    plugin.processBlock(buffer, none);
}

// Two seconds of one-shots (every sound once, at odd offsets), rendered into one long buffer.
juce::AudioBuffer<float> playOneShots(juce::AudioPluginInstance& plugin)
{
    const int blocks = static_cast<int>(2 * kRate) / kBlock;
    juce::AudioBuffer<float> out(2, blocks * kBlock), buffer(2, kBlock);
    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block % 20 == 1)
            midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (block / 20) % 16, 0.9f), block * 37 % kBlock);
        if (block % 20 == 5)
            midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (block / 20) % 16), 11);
        buffer.clear();
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom(c, block * kBlock, buffer, c, 0, kBlock);
    }
    return out;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(100).equalsIgnoreCase(name))
            return p;
    return nullptr;
}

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

TEST_P(HostedPlugin, PlaysItsContentAndAChangedParameterSurvivesTheState)
{
    Host host;
    auto first = host.load(GetParam());
    ASSERT_NE(first, nullptr);
    // The instrument's master volume (JUCE's LV2 hosting leaves some of the parameters a plug-in
    // declares out of its list, the volume among them not).
    juce::AudioProcessorParameter* volume = parameterNamed(*first, "volume");
    ASSERT_NE(volume, nullptr) << "the instrument's parameters reach the host";
    volume->setValueNotifyingHost(0.5f);
    // An LV2 host hands parameter changes over while it runs the plug-in: the state is taken after.
    prepare(*first);
    const juce::MemoryBlock state = stateOf(*first);

    auto second = host.load(GetParam());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    auto untouched = host.load(GetParam());
    ASSERT_NE(untouched, nullptr);
    prepare(*second);
    prepare(*untouched);
    const juce::AudioBuffer<float> a = playOneShots(*first);
    const juce::AudioBuffer<float> b = playOneShots(*second);
    const juce::AudioBuffer<float> c = playOneShots(*untouched);
    EXPECT_GT(a.getMagnitude(0, 0, a.getNumSamples()), 0.05f) << "the drum sounds play";
    int differing = 0;
    float difference = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            differing += a.getSample(ch, i) != b.getSample(ch, i) ? 1 : 0;
            difference += std::fabs(a.getSample(ch, i) - c.getSample(ch, i));
        }
    EXPECT_EQ(differing, 0) << "the restored instance sounds exactly like the one whose state it got";
    EXPECT_GT(difference, 1.0f) << "the changed volume sounds different";
    for (auto* plugin : {first.get(), second.get(), untouched.get()})
        plugin->releaseResources();
}

// Every parameter the host sees is told apart by its key: the built LV2 description gives each its
// own URI, the hosts list every one of them, and stepped parameters declare their steps.
TEST_P(HostedPlugin, ParametersAreToldApartAndDeclareTheirSteps)
{
    juce::StringArray uris;
    const juce::String ttl = juce::File(RHFUNX_LV2).getChildFile("dsp.ttl").loadFileAsString();
    // (The output busses are port groups, plug:output_group_N, not parameters.)
    for (const juce::String& line : juce::StringArray::fromLines(ttl))
        if (line.startsWith("plug:") && !line.containsChar(' ') && !line.startsWith("plug:output_group_"))
            uris.add(line.trim());
    ASSERT_GT(uris.size(), 80);
    juce::StringArray unique(uris);
    unique.removeDuplicates(false);
    EXPECT_EQ(unique.size(), uris.size()) << "each parameter has its own URI";
    EXPECT_TRUE(uris.contains("plug:kit"));
    EXPECT_TRUE(uris.contains("plug:volume3"));

    Host host;
    auto plugin = host.load(GetParam());
    ASSERT_NE(plugin, nullptr);
    int listed = 0;
    for (auto* p : plugin->getParameters())
        listed += p->getName(100).startsWith("MIDI CC") || p == plugin->getBypassParameter() ? 0 : 1;
    EXPECT_EQ(listed, uris.size()) << "the host lists every parameter";
    juce::AudioProcessorParameter* kit = parameterNamed(*plugin, "kit");
    ASSERT_NE(kit, nullptr);
    EXPECT_TRUE(kit->isDiscrete());
    EXPECT_EQ(kit->getNumSteps(), 5) << "five kits";
    EXPECT_EQ(kit->getText(0.25f, 100), "Vintage");
    juce::AudioProcessorParameter* mute = parameterNamed(*plugin, "mute1");
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(mute->isBoolean() || mute->getNumSteps() == 2);
    juce::AudioProcessorParameter* volume = parameterNamed(*plugin, "volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->isDiscrete());
    juce::AudioProcessorParameter* output = parameterNamed(*plugin, "output1");
    ASSERT_NE(output, nullptr) << "each sound's output";
    EXPECT_TRUE(output->isDiscrete());
    EXPECT_EQ(output->getNumSteps(), 8) << "the main output and seven of their own";
    EXPECT_EQ(output->getText(output->getValue(), 100), "Kick");
    EXPECT_TRUE(uris.contains("plug:output16"));
}

// A host write to "kit" changes the kit and nothing else.
TEST_P(HostedPlugin, AWriteToKitChangesOnlyTheKit)
{
    Host host;
    auto plugin = host.load(GetParam());
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin);
    std::vector<float> before;
    for (auto* p : plugin->getParameters())
        before.push_back(p->getValue());
    juce::AudioProcessorParameter* kit = parameterNamed(*plugin, "kit");
    ASSERT_NE(kit, nullptr);
    kit->setValueNotifyingHost(0.5f); // "Electronic"
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer none;
    plugin->processBlock(buffer, none);
    const juce::MemoryBlock state = stateOf(*plugin);
    const juce::var parsed = juce::JSON::parse(state.toString().fromFirstOccurrenceOf("{", true, false));
    int changed = 0;
    for (int i = 0; i < plugin->getParameters().size(); ++i)
    {
        auto* p = plugin->getParameters()[i];
        if (p == kit)
            EXPECT_FLOAT_EQ(p->getValue(), 0.5f);
        else if (p->getValue() != before[static_cast<size_t>(i)])
        {
            ++changed;
            ADD_FAILURE() << p->getName(100) << " moved from " << before[static_cast<size_t>(i)] << " to " << p->getValue();
        }
    }
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(kit->getText(kit->getValue(), 100), "Electronic");
}

// One song through the hosted plug-in: one-shots at odd offsets, pitch bend and the kit switched to
// "Electronic" at sample 24,000, by its controller (20) or by host automation arriving with the block
// that starts there. In host blocks of 32, 64, 441 and 4096 samples the song sounds the same, and the
// same change gives the same audio whichever way it comes; the plug-in reports one engine block (64
// samples) of latency.
TEST_P(HostedPlugin, OneSongInAnyHostBlockSizeAndOneChangeEitherWay)
{
    constexpr int kLength = 72000, kChange = 24000;
    Host host;
    auto render = [&](int hostBlock, bool byController, bool change = true) {
        juce::AudioBuffer<float> out(2, kLength);
        out.clear();
        auto plugin = host.load(GetParam());
        if (plugin == nullptr)
            return out;
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(kRate, hostBlock);
        juce::AudioBuffer<float> buffer(2, hostBlock);
        for (int at = 0; at < kLength; at += hostBlock)
        {
            const int n = std::min(hostBlock, kLength - at);
            juce::MidiBuffer midi;
            for (int i = 0; i < kLength; i += 2999)
                if (i + 17 >= at && i + 17 < at + n)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (i / 2999) % 16, 0.9f), i + 17 - at);
            // JUCE's VST3 hosting passes one value of a controller per block: a bend at most every 4096 samples.
            for (int i = 30000; i < 50000; i += 4500)
                if (i >= at && i < at + n)
                    midi.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + (i - 30000) / 4), i - at);
            if (change && kChange >= at && kChange < at + n)
            {
                if (byController)
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 64), kChange - at);
                else if (auto* kit = parameterNamed(*plugin, "kit"))
                    kit->setValueNotifyingHost(kit->getValueForText("Electronic"));
            }
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, at, buffer, c, 0, n);
        }
        EXPECT_EQ(plugin->getLatencySamples(), 64) << "host blocks of " << hostBlock;
        plugin->releaseResources();
        return out;
    };
    auto largestDifference = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        float d = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                d = std::max(d, std::fabs(a.getSample(c, i) - b.getSample(c, i)));
        return d;
    };
    const juce::AudioBuffer<float> reference = render(64, true);
    EXPECT_GT(reference.getMagnitude(0, 0, kLength), 0.05f) << "the song sounds";
    // JUCE's VST3 hosting hands a controller over at the start of its block (it keeps no sample offset
    // for the controller's parameter), so in 4096-sample blocks the VST3 hears the kit change early.
    const bool vst3 = juce::String(GetParam().name) == "VST3";
    for (int hostBlock : {32, 441, 4096})
        if (!(vst3 && hostBlock == 4096))
            EXPECT_LE(largestDifference(render(hostBlock, true), reference), 3.2e-5f) << "host blocks of " << hostBlock;
    // 24,000 is a whole number of 480-sample blocks: the automation arrives with the block the change starts.
    EXPECT_EQ(largestDifference(render(480, true), render(480, false)), 0.0f) << "controller and automation";
    EXPECT_GT(largestDifference(render(480, false), render(480, false, false)), 0.01f) << "the kit change sounds";
}

namespace
{
// A host transport playing from the song's start at a steady tempo; the host moves it on after each block.
class SteadyPlayHead : public juce::AudioPlayHead
{
public:
    explicit SteadyPlayHead(double bpm) : tempo(bpm) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double beats = static_cast<double>(sample) * tempo / (60.0 * kRate);
        info.setBpm(tempo);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
        info.setTimeInSamples(sample);
        info.setTimeInSeconds(static_cast<double>(sample) / kRate);
        info.setPpqPosition(beats);
        info.setPpqPositionOfLastBarStart(std::floor(beats / 4.0) * 4.0);
        info.setIsPlaying(true);
        return info;
    }

    double tempo;
    juce::int64 sample = 0;
};

float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int* at = nullptr)
{
    float d = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float e = std::fabs(a.getSample(c, i) - b.getSample(c, i));
            if (e > d)
            {
                d = e;
                if (at != nullptr)
                    *at = i;
            }
        }
    return d;
}
} // namespace

// A phrase held from the first sample on a playing transport at 120 bpm, one-shots through all sixteen
// sounds every 6,000 samples, each released 3,000 samples later, pitch bend and the mod wheel moving:
// the same audio within -90 dBFS in host blocks of 1, 32, 441 and 4096 samples as in blocks of 64.
// JUCE's VST3 hosting turns a controller into a parameter change at the start of the host block that
// holds it, so for the VST3 the song's controllers sit on block starts and each block size is compared
// with single-sample blocks given the same song.
TEST_P(HostedPlugin, PhraseAndOneShotsWithReleasesInAnyHostBlockSize)
{
    constexpr int kLength = 96000;
    constexpr int kPhraseKey = 62;
    Host host;
    auto render = [&](int hostBlock, int controllerGrid) {
        juce::AudioBuffer<float> out(2, kLength);
        out.clear();
        auto plugin = host.load(GetParam());
        if (plugin == nullptr)
            return out;
        SteadyPlayHead playHead(120.0);
        plugin->setPlayHead(&playHead);
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(kRate, hostBlock);
        juce::AudioBuffer<float> buffer(2, hostBlock);
        for (int at = 0; at < kLength; at += hostBlock)
        {
            const int n = std::min(hostBlock, kLength - at);
            juce::MidiBuffer midi;
            auto inBlock = [&](int i) { return i >= at && i < at + n; };
            if (at == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, kPhraseKey, juce::uint8(100)), 0);
            for (int i = 0, k = 0; i < kLength; i += 6000, ++k)
            {
                if (inBlock(i))
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + k % 16, juce::uint8(100)), i - at);
                if (inBlock(i + 3000))
                    midi.addEvent(juce::MidiMessage::noteOff(1, 36 + k % 16), i + 3000 - at);
            }
            for (int i = 20000, k = 0; i < 80000; i += 8192, ++k)
            {
                const int bend = i / controllerGrid * controllerGrid;
                const int wheel = (i + 4096) / controllerGrid * controllerGrid;
                if (inBlock(bend))
                    midi.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + 900 * (k % 5) - 1800), bend - at);
                if (inBlock(wheel))
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 20 * (k % 6)), wheel - at);
            }
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            playHead.sample += n;
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, at, buffer, c, 0, n);
        }
        plugin->releaseResources();
        plugin->setPlayHead(nullptr);
        return out;
    };
    const bool vst3 = juce::String(GetParam().name) == "VST3";
    const juce::AudioBuffer<float> reference = render(64, 1);
    EXPECT_GT(reference.getMagnitude(0, 0, kLength), 0.05f) << "the song sounds";
    for (int hostBlock : {1, 32, 64, 441, 4096})
    {
        if (!vst3 && hostBlock == 64)
            continue;
        int at = -1;
        const float d = vst3 ? largestDifference(render(hostBlock, hostBlock), render(1, hostBlock), &at)
                             : largestDifference(render(hostBlock, 1), reference, &at);
        EXPECT_LE(d, 3.2e-5f) << "host blocks of " << hostBlock << ", largest difference at sample " << at;
    }
}

// MIDI controllers, learned controllers and pitch bend reach the plug-in in every format: the VST3
// (through its controller mapping) plays exactly what the LV2 (which takes MIDI as it is) plays.
TEST(HostedControllers, ControllersReachTheVst3AsTheyReachTheLv2)
{
    Host host;
    // Volume learned on controller 30, in both.
    const std::string learned = "{\"dsp_settings\":[{\"key\":\"volume\",\"value\":0.8,\"cc\":30}]}";
    auto render = [&](const Format& format, bool withControllers) {
        auto plugin = host.load(format);
        juce::AudioBuffer<float> out(2, 40 * kBlock);
        if (plugin == nullptr)
            return out;
        plugin->setStateInformation(learned.data(), static_cast<int>(learned.size()));
        prepare(*plugin);
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int block = 0; block < 40; ++block)
        {
            juce::MidiBuffer midi;
            if (withControllers && block == 2)
            {
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 64), 0); // kit: "Electronic"
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 30, 20), 0); // learned: volume down
                midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 0);      // bend up
            }
            if (block % 8 == 4)
                midi.addEvent(juce::MidiMessage::noteOn(1, 38 + block / 8, 0.9f), 10);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, block * kBlock, buffer, c, 0, kBlock);
        }
        plugin->releaseResources();
        return out;
    };
    const juce::AudioBuffer<float> lv2 = render(kFormats[1], true);
    const juce::AudioBuffer<float> vst3 = render(kFormats[0], true);
    const juce::AudioBuffer<float> plain = render(kFormats[0], false);
    float fromLv2 = 0, fromPlain = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < lv2.getNumSamples(); ++i)
        {
            fromLv2 = std::max(fromLv2, std::fabs(vst3.getSample(c, i) - lv2.getSample(c, i)));
            fromPlain = std::max(fromPlain, std::fabs(vst3.getSample(c, i) - plain.getSample(c, i)));
        }
    EXPECT_GT(lv2.getMagnitude(0, 0, lv2.getNumSamples()), 0.01f) << "the notes sound";
    EXPECT_EQ(fromLv2, 0.0f) << "the VST3 plays what the LV2 plays";
    EXPECT_GT(fromPlain, 0.01f) << "the controllers changed the sound";
}

// Changes the plug-in makes itself reach the host: after the kit's controller (20), the mix
// character's controller (21) and a program change (5: "Arena" in this run's
// ProgramChange.json), the host reads the new values back, and a state saved then and restored into a
// new instance sounds the same as the instance it came from. JUCE's VST3 hosting passes no program
// changes, so the VST3 hears the controllers only.
TEST_P(HostedPlugin, ChangesByControllerAndProgramChangeReachTheHost)
{
    Host host;
    auto plugin = host.load(GetParam());
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin);
    juce::AudioProcessorParameter* kit = parameterNamed(*plugin, "kit");
    juce::AudioProcessorParameter* character = parameterNamed(*plugin, "character");
    ASSERT_NE(kit, nullptr);
    ASSERT_NE(character, nullptr);
    int played = 0;
    auto play = [&](juce::AudioPluginInstance& instance, juce::MidiBuffer midi) {
        ++played;
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        instance.processBlock(buffer, midi);
        // The plug-in tells the host from the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    };
    auto textOf = [](juce::AudioProcessorParameter* p) { return p->getText(p->getValue(), 100); };
    EXPECT_EQ(textOf(kit), "Acoustic");
    EXPECT_EQ(textOf(character), "Studio");

    juce::MidiBuffer controllers;
    controllers.addEvent(juce::MidiMessage::controllerEvent(1, 20, 64), 0);  // "Electronic"
    controllers.addEvent(juce::MidiMessage::controllerEvent(1, 21, 102), 0); // "Room"
    play(*plugin, controllers);
    play(*plugin, {});
    EXPECT_EQ(textOf(kit), "Electronic");
    EXPECT_EQ(textOf(character), "Room");

    const bool vst3 = juce::String(GetParam().name) == "VST3";
    if (!vst3)
    {
        juce::MidiBuffer program;
        program.addEvent(juce::MidiMessage::programChange(1, 5), 0);
        play(*plugin, program);
        play(*plugin, {});
        const juce::var preset = juce::JSON::parse(juce::File(RHFUNX_PRESETS_PATH).getChildFile("Arena.patch"));
        int compared = 0;
        for (const juce::var& setting : *preset["dsp_settings"].getArray())
            if (auto* p = parameterNamed(*plugin, setting["key"].toString()); p != nullptr && setting.hasProperty("step"))
            {
                EXPECT_EQ(textOf(p), setting["step"].toString()) << setting["key"].toString().toStdString();
                ++compared;
            }
        EXPECT_GE(compared, 2) << "the preset sets the kit and the character";
    }

    // The state the host saves now holds what plays: a new instance given it sounds the same, once the
    // changes have faded in (a second) on the first.
    juce::AudioBuffer<float> silence(2, kBlock);
    juce::MidiBuffer none;
    for (int block = 0; block < 200; ++block, ++played)
        plugin->processBlock(silence, none);
    const juce::MemoryBlock state = stateOf(*plugin);
    auto restored = host.load(GetParam());
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    prepare(*restored);
    // As many blocks as the first instance played since it was prepared.
    for (int block = 0; block < played; ++block)
        restored->processBlock(silence, none);
    EXPECT_EQ(textOf(parameterNamed(*restored, "kit")), textOf(kit));
    const juce::AudioBuffer<float> a = playOneShots(*plugin);
    const juce::AudioBuffer<float> b = playOneShots(*restored);
    EXPECT_GT(a.getMagnitude(0, 0, a.getNumSamples()), 0.05f);
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differing += a.getSample(c, i) != b.getSample(c, i) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    plugin->releaseResources();
    restored->releaseResources();
}

// ---- One output per drum ----

namespace
{
// The output busses: the main mix, then one per drum family.
const char* const kOutputNames[] = {"Output", "Kick", "Snare", "Hats", "Toms", "Cymbals", "Percussion", "Ambience"};
constexpr int kOutputBusses = 8;
constexpr int kKickBus = 1, kSnareBus = 2;
// -90 dBFS
constexpr float kSameMix = 3.1623e-5f;
// One-shots a second apart, after a second in which the settings glide to their values.
constexpr int kSettleBlocks = static_cast<int>(kRate) / kBlock;
constexpr int kHitBlocks = static_cast<int>(kRate) / kBlock;

// Enables the output busses whose bits are set (the main output always).
bool useOutputs(juce::AudioPluginInstance& plugin, juce::uint32 busses)
{
    auto layout = plugin.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference(i) =
            (busses & (1u << i)) != 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    return plugin.setBusesLayout(layout);
}

// A mix without any effect of the mix character: "Studio" with "special", "filter" and "reverb" at
// their neutral places; every sound's "output" as given (-1: left as it is).
void neutralMix(juce::AudioPluginInstance& plugin, int output = -1)
{
    const std::pair<const char*, const char*> settings[] = {{"character", "Studio"}, {"special", "0"}};
    for (const auto& [key, text] : settings)
        if (auto* p = parameterNamed(plugin, key))
            p->setValueNotifyingHost(p->getValueForText(text));
    if (auto* p = parameterNamed(plugin, "filter"))
        p->setValueNotifyingHost(0.5f);
    if (auto* p = parameterNamed(plugin, "reverb"))
        p->setValueNotifyingHost(0.0f);
    for (int n = 1; n <= 16 && output >= 0; ++n)
        if (auto* p = parameterNamed(plugin, "output" + juce::String(n)))
            p->setValueNotifyingHost(static_cast<float>(output) / 7.0f);
}

// Every channel of every block the plug-in renders, the one-shots `keys` a second apart after a second
// of settling; one buffer of as many channels as the layout has.
juce::AudioBuffer<float> playKeys(juce::AudioPluginInstance& plugin, const std::vector<int>& keys)
{
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(kRate, kBlock);
    const int channels = plugin.getTotalNumOutputChannels();
    const int blocks = kSettleBlocks + kHitBlocks * static_cast<int>(keys.size());
    juce::AudioBuffer<float> out(channels, blocks * kBlock), buffer(channels, kBlock);
    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        const int hit = block - kSettleBlocks;
        if (hit >= 0 && hit % kHitBlocks == 0)
        {
            const int key = keys[static_cast<size_t>(hit / kHitBlocks)];
            midi.addEvent(juce::MidiMessage::noteOn(1, key, 0.85f), 17);
            midi.addEvent(juce::MidiMessage::noteOff(1, key), 40);
        }
        buffer.clear();
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            out.copyFrom(c, block * kBlock, buffer, c, 0, kBlock);
    }
    plugin.releaseResources();
    return out;
}

// The peak of output bus `bus` in a rendering, over hit `hit` (0: the first key), or 0 when the
// layout has no such bus.
float busPeak(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& out, int bus, int hit)
{
    const auto* b = plugin.getBus(false, bus);
    if (b == nullptr || !b->isEnabled())
        return 0.0f;
    const int first = b->getChannelIndexInProcessBlockBuffer(0);
    const int start = (kSettleBlocks + hit * kHitBlocks) * kBlock;
    return std::max(out.getMagnitude(first, start, kHitBlocks * kBlock), out.getMagnitude(first + 1, start, kHitBlocks * kBlock));
}
} // namespace

TEST_P(HostedPlugin, OffersSevenOptionalStereoOutputs)
{
    Host host;
    auto plugin = host.load(GetParam());
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->getBusCount(false), kOutputBusses);
    for (int i = 0; i < kOutputBusses; ++i)
    {
        const auto* bus = plugin->getBus(false, i);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->getName(), kOutputNames[i]);
        EXPECT_EQ(bus->isEnabled(), i == 0) << kOutputNames[i] << ": only the main output is on at first";
        EXPECT_EQ(bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << kOutputNames[i];
    }
    plugin->enableAllBuses();
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2 * kOutputBusses);
    EXPECT_TRUE(useOutputs(*plugin, 1u << kSnareBus));
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 4);
}

// With the outputs enabled, a sound plays on its family's output and nowhere else; an output the host
// leaves off sends its sounds back into the main mix.
TEST_P(HostedPlugin, EachDrumPlaysOnItsOwnOutput)
{
    struct Case
    {
        const char* name;
        juce::uint32 busses;
        int key;
        int heardOn; // bus index
    };
    const Case cases[] = {
        {"kick, every output on", 0xFF, 36, kKickBus},
        {"snare, every output on", 0xFF, 38, kSnareBus},
        {"snare, the snare output alone", 1u << kSnareBus, 38, kSnareBus},
        {"kick, the snare output alone", 1u << kSnareBus, 36, 0},
        {"kick, two channels", 0, 36, 0},
    };
    Host host;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto plugin = host.load(GetParam());
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(useOutputs(*plugin, c.busses));
        neutralMix(*plugin);
        const juce::AudioBuffer<float> out = playKeys(*plugin, {c.key});
        for (int bus = 0; bus < kOutputBusses; ++bus)
            if (bus == c.heardOn)
                EXPECT_GT(busPeak(*plugin, out, bus, 0), 0.01f) << kOutputNames[bus];
            else
                EXPECT_EQ(busPeak(*plugin, out, bus, 0), 0.0f) << kOutputNames[bus];
    }
}

// Every sound once, with every output on: the outputs add up to the two-channel mix within -90 dBFS
// while no effect of the mix character runs; and with every sound set to "Main" the main output is the
// two-channel mix, sample for sample.
TEST_P(HostedPlugin, TheOutputsAddUpToTheTwoChannelMix)
{
    std::vector<int> everySound;
    for (int key = 36; key <= 51; ++key)
        everySound.push_back(key);
    Host host;
    auto two = host.load(GetParam());
    auto all = host.load(GetParam());
    auto allOnMain = host.load(GetParam());
    ASSERT_TRUE(two != nullptr && all != nullptr && allOnMain != nullptr);
    all->enableAllBuses();
    allOnMain->enableAllBuses();
    neutralMix(*two);
    neutralMix(*all);
    neutralMix(*allOnMain, 0);
    const juce::AudioBuffer<float> reference = playKeys(*two, everySound);
    const juce::AudioBuffer<float> split = playKeys(*all, everySound);
    const juce::AudioBuffer<float> main = playKeys(*allOnMain, everySound);
    ASSERT_EQ(reference.getNumChannels(), 2);
    ASSERT_EQ(split.getNumChannels(), 2 * kOutputBusses);
    EXPECT_GT(reference.getMagnitude(0, reference.getNumSamples()), 0.05f);
    float largest = 0, onMain = 0;
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            float sum = 0;
            for (int bus = 0; bus < kOutputBusses; ++bus)
                sum += split.getSample(2 * bus + c, i);
            largest = std::max(largest, std::fabs(sum - reference.getSample(c, i)));
            onMain = std::max(onMain, std::fabs(split.getSample(c, i)));
            differing += main.getSample(c, i) != reference.getSample(c, i) ? 1 : 0;
        }
    EXPECT_LT(largest, kSameMix);
    EXPECT_EQ(onMain, 0.0f) << "every sound left the main mix for its own output";
    EXPECT_EQ(differing, 0) << "every sound on Main: the two-channel mix";
    for (int c = 2; c < main.getNumChannels(); ++c)
        EXPECT_EQ(main.getMagnitude(c, 0, main.getNumSamples()), 0.0f) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// Every folder the plug-in reads and writes lies below a home of this run's own, whose share folder
// holds the content file the build packed; HOME moves too, so that no plug-in installed for the user
// (~/.lv2, ~/.vst3) is seen.
int main(int argc, char** argv)
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("rhfunx-host-test-" + juce::String(static_cast<int>(getpid())));
    home.deleteRecursively();
    const juce::File share = home.getChildFile("share/ZUVO/RH-FUNX");
    share.createDirectory();
    juce::File(RHFUNX_BLOB_PATH).createSymbolicLink(share.getChildFile("RH-FUNX.blob"), true);
    juce::File(RHFUNX_PRESETS_PATH).createSymbolicLink(share.getChildFile("Presets"), true);
    const juce::File settings = home.getChildFile("data/ZUVO/RH-FUNX/Settings");
    settings.createDirectory();
    settings.getChildFile("ProgramChange.json").replaceWithText(R"([{"bank":"Factory","name":"Arena","midi_note":5}])");
    setenv("RHFUNX_HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}

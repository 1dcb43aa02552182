// The processor's output busses: the main stereo output and seven optional stereo ones (but in the
// Standalone), the layouts it takes, and where its engine outputs land in the host's buffer. The kit
// of ProcessorFixture.h with its group routed to the engine's output 3 (the "Snare" bus, index 2):
// key 36 plays the ramp sample there while the host has that bus on, into the main output otherwise.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fixture;

namespace
{
constexpr int kBusses = 8;
constexpr int kSnareBus = 2;
constexpr int kBlock = 256;
constexpr int kLength = 4096;

juce::AudioProcessor::BusesLayout layoutWith(juce::AudioProcessor& processor, juce::uint32 busses)
{
    auto layout = processor.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference(i) =
            (busses & (1u << i)) != 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    return layout;
}

// Turns on the busses, prepares and plays key 36 for kLength samples: the peak of every channel of the
// host's buffer.
std::vector<float> channelPeaks(RoduvazAudioProcessor& processor, juce::uint32 busses)
{
    EXPECT_TRUE(processor.setBusesLayout(layoutWith(processor, busses)));
    processor.setNonRealtime(true);
    processor.prepareToPlay(kRate, kBlock);
    EXPECT_TRUE(waitForSampleData(processor));
    const int channels = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer(channels, kBlock);
    std::vector<float> peak(static_cast<size_t>(channels), 0.0f);
    for (int start = 0; start < kLength; start += kBlock)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, kKey, 1.0f), 10);
        buffer.clear();
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            peak[static_cast<size_t>(ch)] = std::max(peak[static_cast<size_t>(ch)], buffer.getMagnitude(ch, 0, kBlock));
    }
    processor.releaseResources();
    return peak;
}

std::unique_ptr<RoduvazAudioProcessor> snareRoutedKit()
{
    juce::String text = instrumentText();
    text = text.replace("'Quality':'Hermite'", "'Quality':'Hermite', 'Output':3");
    auto processor = std::make_unique<RoduvazAudioProcessor>(text);
    processor->initializeAllParameters();
    return processor;
}
} // namespace

TEST(OutputBusses, AMainOutputAndSevenOptionalOnesOffAtFirst)
{
    auto processor = makeProcessor();
    const char* const names[] = {"Output", "Kick", "Snare", "Hats", "Toms", "Cymbals", "Percussion", "Ambience"};
    ASSERT_EQ(processor->getBusCount(false), kBusses);
    for (int i = 0; i < kBusses; ++i)
    {
        EXPECT_EQ(processor->getBus(false, i)->getName(), names[i]);
        EXPECT_EQ(processor->getBus(false, i)->isEnabled(), i == 0) << names[i];
    }
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST(OutputBusses, TheStandaloneKeepsOneStereoOutput)
{
    const auto before = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    auto processor = makeProcessor();
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = before;
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_TRUE(processor->checkBusesLayoutSupported(processor->getBusesLayout()));
}

TEST(OutputBusses, LayoutsWithAStereoMainOutputAndStereoOrSilentOthers)
{
    auto processor = makeProcessor();
    const juce::AudioProcessor::BusesLayout all = layoutWith(*processor, 0xFF);
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    };
    std::vector<Case> cases = {{"main alone", layoutWith(*processor, 0), true},
                               {"every output", all, true},
                               {"the snare output alone", layoutWith(*processor, 1u << kSnareBus), true}};
    auto changed = [&](const char* name, auto edit) {
        juce::AudioProcessor::BusesLayout layout = all;
        edit(layout);
        cases.push_back({name, layout, false});
    };
    changed("a mono main output", [](auto& l) { l.outputBuses.getReference(0) = juce::AudioChannelSet::mono(); });
    changed("no main output", [](auto& l) { l.outputBuses.getReference(0) = juce::AudioChannelSet::disabled(); });
    changed("a mono kick output", [](auto& l) { l.outputBuses.getReference(1) = juce::AudioChannelSet::mono(); });
    changed("a 5.1 ambience output", [](auto& l) { l.outputBuses.getReference(7) = juce::AudioChannelSet::create5point1(); });
    changed("an input", [](auto& l) { l.inputBuses.add(juce::AudioChannelSet::stereo()); });
    changed("a ninth output", [](auto& l) { l.outputBuses.add(juce::AudioChannelSet::stereo()); });
    for (const Case& c : cases)
        EXPECT_EQ(processor->checkBusesLayoutSupported(c.layout), c.supported) << c.name;
}

// Where the sound routed to the engine's output 3 lands in the host's buffer: on the Snare bus's
// channels, wherever the enabled busses put them, or in the main output while the Snare bus is off.
TEST(OutputBusses, EachOutputLandsOnItsBussChannelsOrInTheMainOutput)
{
    struct Case
    {
        const char* name;
        juce::uint32 busses;
        int channels;
        int heardOn; // first channel
    };
    const Case cases[] = {
        {"main alone", 0, 2, 0},
        {"every output", 0xFF, 16, 4},
        {"kick and snare", 0b110, 6, 4},
        {"snare alone", 1u << kSnareBus, 4, 2},
        {"kick alone", 0b10, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto processor = snareRoutedKit();
        const std::vector<float> peak = channelPeaks(*processor, c.busses);
        ASSERT_EQ(static_cast<int>(peak.size()), c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
            if (ch == c.heardOn || ch == c.heardOn + 1)
                EXPECT_GT(peak[static_cast<size_t>(ch)], 0.1f) << "channel " << ch;
            else
                EXPECT_EQ(peak[static_cast<size_t>(ch)], 0.0f) << "channel " << ch;
    }
}

// A host that turns outputs on and off between two plays: the sound follows the layout of each.
TEST(OutputBusses, TheLayoutOfEachPrepareHolds)
{
    auto processor = snareRoutedKit();
    auto play = [&](juce::uint32 busses) {
        const std::vector<float> peak = channelPeaks(*processor, busses);
        return std::make_pair(peak[0], peak.size() > 2 ? peak[2] : 0.0f);
    };
    for (int round = 0; round < 2; ++round)
    {
        const auto [mainAlone, noSnare] = play(0);
        EXPECT_GT(mainAlone, 0.1f);
        const auto [silentMain, snare] = play(1u << kSnareBus);
        EXPECT_EQ(silentMain, 0.0f);
        EXPECT_GT(snare, 0.1f);
    }
}

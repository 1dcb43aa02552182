// Content chosen while an instance runs: a processor on RH-FUNX's own content takes a kit packed by qe
// pack (a 1 kHz sine on the kick, 3 kHz on the snare, with a groove folder as a third style) between
// two blocks; the next note plays the new kit, the parameters keep their places and values and follow
// the new names, the host is told, the settings remember the file. Files that do not fit are refused
// with the file and the reason while the old content plays on; an instance that started without
// content plays what is chosen then.

#include "ProcessorFixture.h"

#include "PlatformPaths.h"
#include "HostEar.h"
#include "SineKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace fixture;
using sinekit::kKick;
using sinekit::kKickHz;
using sinekit::kSnare;
using sinekit::kSnareHz;
constexpr int kBlock = 512;

class ContentSwap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("rhfunx-content-swap-" + juce::String(static_cast<int>(getpid())) + "-"
                                   + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder.deleteRecursively();
        folder.createDirectory();
        // A home of the test's own: the settings it writes stay here.
        previousHome = juce::SystemStats::getEnvironmentVariable(PlatformPaths::kHomeVariable, {});
        setenv(PlatformPaths::kHomeVariable, folder.getChildFile("home").getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        if (previousHome.isNotEmpty())
            setenv(PlatformPaths::kHomeVariable, previousHome.toRawUTF8(), 1);
        else
            unsetenv(PlatformPaths::kHomeVariable);
        folder.deleteRecursively();
    }

    // The sine kit with a groove folder, packed on RH-FUNX's own content.
    juce::String packKit()
    {
        const juce::File blob = folder.getChildFile("Sines.blob");
        juce::String out;
        EXPECT_EQ(sinekit::packSines(folder, "-o \"" + blob.getFullPathName() + "\"", out), 0) << out;
        return blob.getFullPathName();
    }

    static std::unique_ptr<RoduvazAudioProcessor> builtIn()
    {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        if (!reader->setPath(RHFUNX_BLOB_PATH))
            return nullptr;
        auto processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
        processor->initializeAllParameters();
        processor->prepareToPlay(kRate, kBlock);
        EXPECT_TRUE(waitForSampleData(*processor));
        return processor;
    }

    // The frequency heard from a note of `key` played now (the reverb send shut, so that it is the kit).
    static double noteFrequency(RoduvazAudioProcessor& processor, int key)
    {
        processor.getDSPParameter(processor.getParameterIndex("reverb"))->setValue(0.0f);
        return sinekit::noteFrequency(processor, key, kBlock);
    }

    static void pumpMessages(int milliseconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until)
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    juce::File folder;
    juce::String previousHome;
};

} // namespace

TEST_F(ContentSwap, AKitChosenWhileRunningPlaysOnTheNextNoteAndTheParametersFollow)
{
    const juce::String kit = packKit();
    auto processor = builtIn();
    ASSERT_NE(processor, nullptr);
    const double before = noteFrequency(*processor, kKick);
    EXPECT_LT(before, 400.0) << "RH-FUNX's own kick";

    const int style = processor->getParameterIndex("style"), swing = processor->getParameterIndex("swing"),
              kitIndex = processor->getParameterIndex("kit");
    ASSERT_GE(style, 0);
    processor->getDSPParameter(style)->setValue(1.0f); // Hip-Hop, the second of two styles
    processor->getDSPParameter(swing)->setValue(0.7f);
    const int parameters = processor->getParameters().size();
    std::map<juce::String, int> indices;
    for (const auto& entry : processor->getDSPParameters())
        indices[entry.second->getKey()] = entry.first;
    HostEar ear;
    processor->addListener(&ear);

    juce::String why;
    ASSERT_TRUE(processor->loadContentFile(kit, why)) << why;
    EXPECT_TRUE(processor->getContentMessage().isEmpty());
    EXPECT_EQ(processor->getLoadedContentPath(), kit);

    // The next note plays the new kit's samples, kick and snare.
    EXPECT_NEAR(noteFrequency(*processor, kKick), kKickHz, kKickHz * 0.03);
    EXPECT_NEAR(noteFrequency(*processor, kSnare), kSnareHz, kSnareHz * 0.03);

    // The same parameters in the same places; the names and values follow.
    EXPECT_EQ(processor->getParameters().size(), parameters);
    for (const auto& [key, index] : indices)
        EXPECT_EQ(processor->getParameterIndex(key), index) << key;
    const DSPParameter* kitParameter = processor->getDSPParameter(kitIndex);
    ASSERT_EQ(kitParameter->getStepNames().size(), 5u);
    EXPECT_EQ(kitParameter->getStepNames()[0], "Sines");
    EXPECT_EQ(kitParameter->getText(), "Sines");
    const DSPParameter* styleParameter = processor->getDSPParameter(style);
    ASSERT_EQ(styleParameter->getStepNames().size(), 3u) << "the groove folder is a style of its own";
    EXPECT_EQ(styleParameter->getStepNames()[2], "My Grooves");
    EXPECT_EQ(styleParameter->getText(), "Hip-Hop") << "a stepped parameter keeps its step";
    EXPECT_FLOAT_EQ(styleParameter->getValue(), 0.5f);
    EXPECT_NEAR(processor->getDSPParameter(swing)->getValue(), 0.7f, 0.006f) << "the others keep their values";

    // The host hears of the new descriptions and of the style's new place in its range.
    pumpMessages(150);
    EXPECT_EQ(ear.descriptionChanges, 1);
    ASSERT_EQ(ear.values.count(style), 1u);
    EXPECT_FLOAT_EQ(ear.values[style], 0.5f);
    processor->removeListener(&ear);

    // The settings remember the file: a new instance starts with it.
    EXPECT_EQ(processor->getContentPathFromSettingsFile(true), kit);
    EXPECT_EQ(processor->getContentPath(), kit);

    // A state saved now names the new kit; the old engine is gone once nothing uses it.
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    EXPECT_TRUE(state.toString().contains("\"step\": \"Sines\"")) << state.toString();
}

// Each file is refused with the file and the reason; the old content keeps playing, its parameters
// work and the settings stay as they were.
TEST_F(ContentSwap, AFileThatDoesNotFitIsRefusedAndTheOldContentPlaysOn)
{
    const juce::File garbage = folder.getChildFile("garbage.blob");
    garbage.replaceWithText("this is not a content file");
    struct Case
    {
        const char* name;
        juce::String path, reason;
    } cases[] = {
        {"no such file", folder.getChildFile("nowhere.blob").getFullPathName(), "there is no such file"},
        {"not a content file", garbage.getFullPathName(), "it is not a content file"},
        {"other controls", contentPath(), "its controls are not this instance's"},
    };
    auto processor = builtIn();
    ASSERT_NE(processor, nullptr);
    const double before = noteFrequency(*processor, kKick);
    ASSERT_GT(before, 0.0);
    const juce::String settingsBefore = processor->getContentPathFromSettingsFile(true);
    for (const Case& c : cases)
    {
        juce::String why;
        EXPECT_FALSE(processor->loadContentFile(c.path, why)) << c.name;
        EXPECT_TRUE(why.startsWith(c.reason)) << c.name << ": " << why;
        EXPECT_TRUE(processor->getContentMessage().contains(c.path)) << c.name << ": " << processor->getContentMessage();
        EXPECT_TRUE(processor->getContentMessage().contains(c.reason)) << c.name << ": " << processor->getContentMessage();
        EXPECT_EQ(processor->getLoadedContentPath(), juce::String(RHFUNX_BLOB_PATH)) << c.name;
        EXPECT_NEAR(noteFrequency(*processor, kKick), before, 1.0) << c.name << ": the old content plays on";
        DSPParameter* kit = processor->getDSPParameter(processor->getParameterIndex("kit"));
        kit->setValue(0.25f);
        EXPECT_EQ(kit->getText(), "Vintage") << c.name;
        kit->setValue(0.0f);
        EXPECT_EQ(processor->getContentPathFromSettingsFile(true), settingsBefore) << c.name;
    }
}

// No content at start: one message, no parameters; the content chosen then plays at once (its
// parameters are the window's and the state's: the host has read the list already).
TEST_F(ContentSwap, AnInstanceStartedWithoutContentPlaysWhatIsChosen)
{
    RoduvazAudioProcessor processor;
    processor.initializeAllParameters();
    EXPECT_TRUE(processor.getDSPParameters().empty());
    EXPECT_TRUE(processor.getContentMessage().contains("was not found")) << processor.getContentMessage();
    processor.prepareToPlay(kRate, kBlock);
    EXPECT_TRUE(waitForSampleData(processor));
    EXPECT_EQ(firstSound(render(processor, kBlock * 8, kBlock, {{0, 0x90, kKick, 100}})), -1);

    const juce::String kit = packKit();
    juce::String why;
    ASSERT_TRUE(processor.loadContentFile(kit, why)) << why;
    EXPECT_GT(processor.getDSPParameters().size(), 90u);
    EXPECT_EQ(processor.getParameters().size(), 0) << "not the host's";
    EXPECT_NEAR(noteFrequency(processor, kKick), kKickHz, kKickHz * 0.03);
    DSPParameter* style = processor.getDSPParameter(processor.getParameterIndex("style"));
    ASSERT_NE(style, nullptr);
    style->setValue(1.0f);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    EXPECT_TRUE(state.toString().contains("\"step\": \"My Grooves\"")) << state.toString();
}

// Content swapped again and again while an audio thread renders and a host thread automates every
// parameter: nothing crashes, the output stays finite, and every swap is heard.
TEST_F(ContentSwap, SwapsWhileTheAudioThreadRendersAndTheHostAutomates)
{
    const juce::String kits[2] = {contentPath(false), contentPath(true)};
    auto processor = makeProcessor(false);
    processor->prepareToPlay(kRate, 256);
    EXPECT_TRUE(waitForSampleData(*processor));
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; !done.load(); ++block)
        {
            midi.clear();
            const juce::uint8 on[3] = {0x90, kKey, static_cast<juce::uint8>(1 + block % 127)};
            const juce::uint8 off[3] = {0x80, kKey, 0};
            midi.addEvent(on, 3, block % 256);
            midi.addEvent(off, 3, 255);
            buffer.clear();
            processor->processBlock(buffer, midi);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(buffer.getSample(0, i)))
                    finite.store(false);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread host([&] {
        for (int i = 0; !done.load(); ++i)
            for (auto* parameter : processor->getParameters())
            {
                parameter->setValue(static_cast<float>(i % 10) / 9.0f);
                (void)parameter->getValue();
            }
    });
    for (int swap = 0; swap < 8; ++swap)
    {
        const long at = blocks.load();
        juce::String why;
        ASSERT_TRUE(processor->loadContentFile(kits[swap % 2], why)) << why;
        // Each swap also destroys the engines retired before it that no thread uses any more. (The
        // message loop is not run here: its check of changes made inside the engine reads the engine's
        // values while the host thread writes them, which is no matter of the swap.)
        while (blocks.load() < at + 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(processor->getLoadedContentPath(), kits[swap % 2]);
    }
    done.store(true);
    audio.join();
    host.join();
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(processor->getContentGeneration(), 8);
}

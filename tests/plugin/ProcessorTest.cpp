// The processor around the fixture kit (ProcessorFixture.h): host answers, parameters from the
// instrument, the state format and its validation, direct and delay mode, MIDI at exact offsets,
// learned controllers, the on-screen keyboard and program changes.

#include "ProcessorFixture.h"
#include "state/DebugText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

using namespace fixture;

namespace
{
// Indices of the five script controls, in the order the fixture's init script declares them; the
// tests use each one both as a DSP parameter index and as a script control index.
constexpr int kKit = 0, kVolume = 1, kLatch = 2, kShown = 3, kHidden = 4;

// The state block's bytes are read back as text so that tests can parse it as JSON or compare two
// states byte for byte.
std::string stateText(RoduvazAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block.toString().toStdString();
}

// The explicit length passes every byte, so a state with an embedded NUL byte reaches the
// processor whole instead of ending at the NUL.
void setState(RoduvazAudioProcessor& processor, const std::string& text)
{
    processor.setStateInformation(text.data(), static_cast<int>(text.size()));
}

// Everything a state could change, keyed by parameter index. Map equality between two snapshots
// shows a changed value, a changed controller and an index that appeared or vanished alike.
struct Snapshot
{
    std::map<int, float> values;
    std::map<int, int> controllers;
    int oneShotKey = 0;

    // An unassigned parameter records -1, the value getAssignedCC gives when a parameter has no
    // controller.
    explicit Snapshot(RoduvazAudioProcessor& processor)
    {
        for (const auto& entry : processor.getDSPParameters())
        {
            values[entry.first] = entry.second->getValue();
            controllers[entry.first] = processor.getMidiLearnManager().getAssignedCC(entry.first);
        }
        oneShotKey = processor.getLastOneShotKeyPressed();
    }
};

// Reads the value as the engine's script sees it, not as the parameter object holds it. This shows
// that a parameter write actually reached the engine. The chain assumes the instrument and its
// first script were loaded.
int scriptValue(RoduvazAudioProcessor& processor, int control)
{
    return processor.getEngine().getInstrument()->getScript(0)->getControl(control)->variable->intAt(0);
}
} // namespace

// A fresh processor that was never prepared, so every answer here is a default.
TEST(Processor, HostAnswers)
{
    auto processor = makeProcessor();
    EXPECT_EQ(processor->getName(), "RH-FUNX");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getProgramName(0), "");
    EXPECT_EQ(processor->getOutputChannelName(1), "2");
    EXPECT_EQ(processor->getBusCount(true), 0);
    // The main output, then the optional ones (OutputBussesTest.cpp), which start off.
    ASSERT_EQ(processor->getBusCount(false), 8);
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
    // 36 is the default one-shot key; the validation cases show that only keys 36 to 51 are
    // accepted.
    EXPECT_EQ(processor->getLastOneShotKeyPressed(), 36);
    EXPECT_FALSE(processor->wasContentErrorShown());
}

// Each row follows the fixture header's table of controls: host visibility, persistence and the
// controller the script declared.
TEST(Processor, ParametersComeFromTheInstrument)
{
    auto processor = makeProcessor();
    struct Case
    {
        int index;
        const char* key;
        bool hostVisible;
        bool automatable;
        int persistence;
        int controller;
    };
    const Case cases[] = {
        {kKit, "kit", true, true, 7, -1},
        {kVolume, "volume", true, true, 7, 7},  // its script controller becomes a learned one
        {kLatch, "latch", false, false, 4, -1},
        {kShown, "shown", false, false, 0, -1},
        {kHidden, "hidden", false, false, 6, -1},
    };
    // There are five DSP parameters, but only kit and volume are host-visible, so the host's own
    // list holds two.
    ASSERT_EQ(processor->getDSPParameters().size(), std::size(cases));
    EXPECT_EQ(processor->getParameters().size(), 2) << "only host-visible parameters reach the host";
    for (const Case& c : cases)
    {
        DSPParameter* p = processor->getDSPParameter(c.index);
        ASSERT_NE(p, nullptr) << c.key;
        EXPECT_EQ(p->key, c.key);
        EXPECT_EQ(processor->getParameterIndex(c.key), c.index);
        // A parameter that is not host-visible has a negative host index.
        EXPECT_EQ(p->getParameterIndex() >= 0, c.hostVisible) << c.key;
        EXPECT_EQ(p->automatable, c.automatable) << c.key;
        EXPECT_EQ(p->persistence, c.persistence) << c.key;
        EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(c.index), c.controller) << c.key;
    }
    EXPECT_EQ(processor->getDSPParameter(kKit)->getStepNames(), (std::vector<juce::String>{"Rock", "Funk", "Soul"}));
    EXPECT_EQ(processor->getDSPParameter(99), nullptr);
    // The size is checked again after the lookup of index 99, so the lookup cannot have inserted
    // an empty entry.
    EXPECT_EQ(processor->getDSPParameters().size(), 5u) << "a lookup adds nothing";
    EXPECT_EQ(processor->getParameterIndex("nothing"), -1);
    // Volume's script controller 7 now lives only in the MIDI learn manager.
    EXPECT_TRUE(processor->getEngine().getMidiCCAssignment(7).empty()) << "the engine keeps no controllers of its own";
    EXPECT_EQ(processor->getParameterText(kKit, 0), "Rock");
}

TEST(Processor, ValuesReachTheEngineAndTheChangeSet)
{
    auto processor = makeProcessor();
    // The first call drains whatever the construction left in the change set, so the next call
    // sees only this case's writes.
    processor->getChangeSet();
    // Kit's three steps span 0..1, so 1.0 selects step 2 (Soul). Shown spans 0..10, so 0.5 gives
    // 5.
    processor->getDSPParameter(kKit)->setValueNotifyingHost(1.0f);
    processor->getDSPParameter(kShown)->setValue(0.5f);
    EXPECT_EQ(scriptValue(*processor, kKit), 2);
    EXPECT_EQ(scriptValue(*processor, kShown), 5) << "a parameter without persistence still reaches the engine";
    EXPECT_EQ(processor->getChangeSet(), std::set<int>{kKit}) << "only parameters with persistence enter the change set";
    EXPECT_TRUE(processor->getChangeSet().empty()) << "the set is handed over once";
    // Kit already holds 1.0 from the earlier notifying write.
    processor->getDSPParameter(kKit)->setValue(1.0f);
    EXPECT_TRUE(processor->getChangeSet().empty()) << "the same value again is no change";

    // Reinitializing returns kit to its script default, step 0, and to normalized 0.
    processor->reinitializeAllParameters();
    EXPECT_EQ(scriptValue(*processor, kKit), 0);
    EXPECT_FLOAT_EQ(processor->getDSPParameter(kKit)->getValue(), 0.0f);
}

TEST(ProcessorState, RoundTripIntoANewInstance)
{
    auto first = makeProcessor();
    // 0.5 on kit's three steps is step 1 (Funk). 0.25 on volume's 0..100 is 25, and 0.7 on
    // hidden's 0..10 is 7. Latch is presets-only, so its 1.0 must not survive into the new
    // instance.
    first->getDSPParameter(kKit)->setValueNotifyingHost(0.5f);
    first->getDSPParameter(kVolume)->setValueNotifyingHost(0.25f);
    first->getDSPParameter(kHidden)->setValue(0.7f);
    first->getDSPParameter(kLatch)->setValue(1.0f);
    first->getMidiLearnManager().assign(kKit, 20);
    // Removing volume's default controller 7 is what leaves its setting without a "cc" member.
    first->getMidiLearnManager().assign(kVolume, MidiLearnManager::kRemove);
    first->setLastOneShotKeyPressed(44);
    const std::string text = stateText(*first);

    juce::var parsed = juce::JSON::parse(juce::String(text));
    ASSERT_TRUE(parsed.isObject()) << text;
    const juce::var& info = parsed["general_program_information"];
    for (const char* member : {"category", "author", "bank", "name", "is_edited"})
        EXPECT_TRUE(info.hasProperty(member)) << member;
    const juce::Array<juce::var>* settings = parsed["dsp_settings"].getArray();
    ASSERT_NE(settings, nullptr);
    std::vector<std::string> keys;
    for (const juce::var& setting : *settings)
        keys.push_back(setting["key"].toString().toStdString());
    // Latch (presets only) and shown (no persistence) are left out, and the rest follow index
    // order 0, 1, 4.
    EXPECT_EQ(keys, (std::vector<std::string>{"kit", "volume", "hidden"})) << "parameters kept in the host state, by index";
    EXPECT_EQ((*settings)[0]["step"].toString(), "Funk");
    EXPECT_EQ(static_cast<int>((*settings)[0]["cc"]), 20);
    EXPECT_FALSE((*settings)[1].hasProperty("cc"));
    EXPECT_EQ(static_cast<int>(parsed["product_specific_state"]["Last_One_Shot_Key_Pressed"]), 44);

    auto second = makeProcessor();
    setState(*second, text);
    EXPECT_EQ(scriptValue(*second, kKit), 1);
    EXPECT_EQ(scriptValue(*second, kVolume), 25);
    EXPECT_EQ(scriptValue(*second, kHidden), 7);
    EXPECT_EQ(scriptValue(*second, kLatch), 0) << "a presets-only value is not in the host state";
    EXPECT_EQ(second->getMidiLearnManager().getAssignedCC(kKit), 20);
    EXPECT_EQ(second->getMidiLearnManager().getAssignedCC(kVolume), -1) << "the state's assignments replace the defaults";
    EXPECT_EQ(second->getLastOneShotKeyPressed(), 44);
    // A byte-identical second state shows that the restore neither lost nor added anything.
    EXPECT_EQ(stateText(*second), text);
}

TEST(ProcessorState, PresetBodyHoldsOnlyPresetValues)
{
    auto processor = makeProcessor();
    processor->getMidiLearnManager().assign(kKit, 20);
    // The preset body carries no bank, no product state and no controllers, but it does include
    // the presets-only latch.
    juce::DynamicObject::Ptr body = processor->collectStateInformation(false, true);
    const juce::var state(body.get());
    EXPECT_FALSE(state["general_program_information"].hasProperty("bank"));
    EXPECT_FALSE(state.hasProperty("product_specific_state"));
    std::vector<std::string> keys;
    for (const juce::var& setting : *state["dsp_settings"].getArray())
    {
        keys.push_back(setting["key"].toString().toStdString());
        EXPECT_FALSE(setting.hasProperty("cc"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"kit", "volume", "latch", "hidden"}));

    // Both values move away from the body's defaults so that applying the body can be seen to
    // bring them back to 0.
    processor->getDSPParameter(kLatch)->setValue(1.0f);
    processor->getDSPParameter(kKit)->setValueNotifyingHost(1.0f);
    // Applying a preset body restores values only; the learned controller from before must remain.
    processor->processStateInformation(body.get(), false);
    EXPECT_EQ(scriptValue(*processor, kLatch), 0);
    EXPECT_EQ(scriptValue(*processor, kKit), 0);
    EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(kKit), 20) << "a preset leaves the assignments alone";
}

TEST(ProcessorState, ValuesAreValidated)
{
    struct Case
    {
        const char* what;
        std::string state;
        int kit;           // script value of kit afterwards
        int kitController; // controller of kit afterwards
        int oneShotKey;
    };
    // Builds a state that names only kit, so each case varies just the members of that one
    // setting.
    const auto kitSetting = [](const std::string& members) {
        return "{\"dsp_settings\":[{\"key\":\"kit\"," + members + "}]}";
    };
    // Worked values: 7.5 and 1e300 are held to 1, giving kit's last step, 2. "Soul" overrides
    // value 0 and gives 2. The unknown "Jazz" falls back to 0.5, which gives step 1. Every refused
    // value leaves kit at 0, with no controller and the default key 36.
    const Case cases[] = {
        {"a value above 1 is held to 1", kitSetting("\"value\":7.5"), 2, -1, 36},
        {"a value below 0 is held to 0", kitSetting("\"value\":-3"), 0, -1, 36},
        {"a huge value is held to 1", kitSetting("\"value\":1e300"), 2, -1, 36},
        {"an overflowing value is refused", kitSetting("\"value\":1e999"), 0, -1, 36},
        {"a text value is refused", kitSetting("\"value\":\"1\""), 0, -1, 36},
        {"the step name wins over the value", kitSetting("\"value\":0,\"step\":\"Soul\""), 2, -1, 36},
        {"an unknown step keeps the value", kitSetting("\"value\":0.5,\"step\":\"Jazz\""), 1, -1, 36},
        {"a controller is assigned", kitSetting("\"value\":0,\"cc\":20"), 0, 20, 36},
        {"a controller above 127 is refused", kitSetting("\"value\":0,\"cc\":128"), 0, -1, 36},
        {"a negative controller is refused", kitSetting("\"value\":0,\"cc\":-2"), 0, -1, 36},
        {"a fractional controller is refused", kitSetting("\"value\":0,\"cc\":20.5"), 0, -1, 36},
        {"a one-shot key in range is taken", "{\"dsp_settings\":[],\"product_specific_state\":{\"Last_One_Shot_Key_Pressed\":51}}", 0, -1, 51},
        {"a one-shot key above 51 is refused", "{\"dsp_settings\":[],\"product_specific_state\":{\"Last_One_Shot_Key_Pressed\":52}}", 0, -1, 36},
        {"a one-shot key below 36 is refused", "{\"dsp_settings\":[],\"product_specific_state\":{\"Last_One_Shot_Key_Pressed\":35}}", 0, -1, 36},
        {"a one-shot key as text is refused", "{\"dsp_settings\":[],\"product_specific_state\":{\"Last_One_Shot_Key_Pressed\":\"40\"}}", 0, -1, 36},
    };
    // Each case gets a fresh processor, so a case cannot inherit another's result.
    for (const Case& c : cases)
    {
        auto processor = makeProcessor();
        setState(*processor, c.state);
        EXPECT_EQ(scriptValue(*processor, kKit), c.kit) << c.what;
        EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(kKit), c.kitController) << c.what;
        EXPECT_EQ(processor->getLastOneShotKeyPressed(), c.oneShotKey) << c.what;
    }
}

TEST(ProcessorState, BadStatesChangeNothing)
{
    std::string huge = "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1,\"name\":\"";
    // The name member alone holds kMaxStateBytes bytes, so with the surrounding JSON the whole
    // state is larger than the limit.
    huge.append(PluginProcessorBase::kMaxStateBytes, 'x');
    huge += "\"}]}";
    // 100,000 nested arrays at the top level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 5,000 levels of nesting placed under the settings member, so the depth limit must also apply
    // inside an object.
    const std::string deepInside = "{\"dsp_settings\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    // 0xFF and 0xFE can never appear in UTF-8.
    std::string notUtf8 = "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1,\"x\":\"\xff\xfe\"}]}";
    std::string withNul = "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1}]}";
    // Offset 5 falls between "dsp" and "_settings", splitting the member name with a NUL.
    withNul.insert(5, 1, '\0');
    // Rejected states change nothing at all. A state that is an object with parameter settings is
    // taken as a full state: its controller assignments replace the old ones even when its elements
    // are of no use, and the values it does not name stay.
    const struct Case
    {
        const char* what;
        std::string state;
        // Rejected states must leave the controllers alone too. An accepted full state names no
        // controller for kit, so kit's assignment is cleared to -1.
        bool rejected;
    } cases[] = {
        {"not JSON", "this is not a state", true},
        {"truncated JSON", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1", true},
        {"an array", "[{\"key\":\"kit\",\"value\":1}]", true},
        {"a number", "42", true},
        {"settings that are not an array", "{\"dsp_settings\":{\"key\":\"kit\",\"value\":1}}", true},
        {"unknown members only", "{\"something\":[1,2,3],\"else\":{}}", true},
        {"NaN", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":NaN}]}", true},
        {"a state larger than the limit", huge, true},
        {"nesting deeper than the limit", deep, true},
        {"deep nesting inside a member", deepInside, true},
        {"bytes that are not UTF-8", notUtf8, true},
        {"a NUL byte", withNul, true},
        {"empty", "", true},
        {"elements that are not objects", "{\"dsp_settings\":[1,\"kit\",null,[]]}", false},
        {"a key that is not a text", "{\"dsp_settings\":[{\"key\":0,\"value\":1}]}", false},
        {"an unknown key", "{\"dsp_settings\":[{\"key\":\"tempo\",\"value\":1}]}", false},
        {"a key without persistence", "{\"dsp_settings\":[{\"key\":\"shown\",\"value\":1}]}", false},
        {"a value of null", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":null}]}", false},
        {"a value that is an object", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":{\"a\":1}}]}", false},
        {"a key of 100,000 characters", "{\"dsp_settings\":[{\"key\":\"" + std::string(100000, 'k') + "\",\"value\":1}]}", false},
    };
    // Volume and the one-shot key are moved off their defaults, so a state that reset them would
    // show in the snapshot.
    auto processor = makeProcessor();
    processor->getDSPParameter(kVolume)->setValueNotifyingHost(0.3f);
    processor->setLastOneShotKeyPressed(40);
    for (const Case& c : cases)
    {
        // The assignment is made again on every pass, because each accepted case clears it.
        processor->getMidiLearnManager().assign(kKit, 22);
        const Snapshot before(*processor);
        setState(*processor, c.state);
        const Snapshot after(*processor);
        // Values are compared for every case, because even the accepted states name nothing that
        // could change a value.
        EXPECT_EQ(after.values, before.values) << c.what;
        EXPECT_EQ(after.oneShotKey, before.oneShotKey) << c.what;
        if (c.rejected)
            EXPECT_EQ(after.controllers, before.controllers) << c.what;
        else
            EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(kKit), -1) << c.what;
    }
}

TEST(ProcessorState, ParametersNotNamedKeepTheirValues)
{
    auto processor = makeProcessor();
    processor->getDSPParameter(kVolume)->setValueNotifyingHost(0.3f);
    processor->getDSPParameter(kHidden)->setValue(0.4f);
    // Index 1 is volume, yet kit changes: the setting is matched by its key. Kit's 1 gives step 2,
    // while volume keeps its 0.3 (30) and hidden its 0.4 (4).
    setState(*processor, "{\"dsp_settings\":[{\"index\":1,\"key\":\"kit\",\"value\":1}]}");
    EXPECT_EQ(scriptValue(*processor, kKit), 2) << "found by key; the index is not used";
    EXPECT_EQ(scriptValue(*processor, kVolume), 30);
    EXPECT_EQ(scriptValue(*processor, kHidden), 4);
}

// The engine renders whole engine blocks one engine block behind the host, whatever the host's block
// size: the latency reported is one engine block, and the same notes give the same samples in host
// blocks of any size, releases (whose ramps advance per render call) included.
TEST(ProcessorAudio, OneEngineBlockLateAndTheSameInAnyHostBlockSize)
{
    // A note-on, its note-off, a quieter retrigger, a note on the next key up and a final
    // note-off, spread over 3000 samples so that the blocks cut them at many different offsets.
    const std::vector<Event> notes = {{10, 0x90, kKey, 100}, {777, 0x80, kKey, 0}, {800, 0x90, kKey, 60},
                                      {1500, 0x90, kKey + 1, 100}, {2100, 0x80, kKey, 0}};
    const int total = 3000;
    std::vector<float> reference;
    int n = 0;
    for (bool withConvolution : {false, true})
    {
        // Each kit variant renders with 64 first, and that render becomes the reference for the
        // other sizes of the same variant. The sizes include 1 and odd sizes that never line up
        // with the engine block.
        for (int hostBlock : {64, 1, 17, 32, 100, 441, 1000, 1024})
        {
            auto processor = makeProcessor(withConvolution);
            processor->prepareToPlay(kRate, hostBlock);
            // The engine block size is read after preparing, for each variant, and the latency
            // must equal it.
            n = processor->getEngineBlockSize();
            ASSERT_EQ(processor->getLatencySamples(), n);
            ASSERT_TRUE(waitForSample(*processor));
            std::vector<float> out = render(*processor, total, hostBlock, notes);
            if (hostBlock == 64)
            {
                reference = out;
                // The first note sits at sample 10, so nothing may sound before one engine block
                // has passed. The voice may then start up to 4 samples later.
                ASSERT_GE(firstSound(out), 10 + n) << "nothing before the first note's engine block has passed";
                ASSERT_LE(firstSound(out), 10 + n + 4);
                continue;
            }
            // Exact float equality: splitting the blocks differently must not change a single
            // sample.
            for (int i = 0; i < total; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], reference[static_cast<size_t>(i)])
                    << "host block " << hostBlock << ", sample " << i << (withConvolution ? ", convolution" : "");
        }
    }
}

TEST(ProcessorAudio, MidiTakesEffectAtItsExactSample)
{
    struct Case
    {
        int hostBlock;
        int noteAt;
    };
    // The note falls at block start, mid-block, on the last sample, in the third of several blocks
    // (250 is offset 50 of 200..299), on a block boundary and with one-sample blocks.
    const Case cases[] = {{512, 0}, {512, 37}, {512, 511}, {100, 250}, {64, 64}, {1, 5}};
    // The note must sound at all: a silent render gives -1 on both sides of the comparison below.
    ASSERT_GE(voiceOnset(), 0);
    for (const Case& c : cases)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay(kRate, c.hostBlock);
        ASSERT_TRUE(waitForSample(*processor));
        std::vector<float> out = render(*processor, 1200, c.hostBlock, {{c.noteAt, 0x90, kKey, 100}});
        EXPECT_EQ(firstSound(out), c.noteAt + voiceOnset()) << "host block " << c.hostBlock;
    }
}

TEST(ProcessorAudio, ShortEventsAndEventsOnOneSample)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, 256);
    ASSERT_TRUE(waitForSample(*processor));
    // A one-byte real-time message is skipped; the note-on and note-off at one position meet no
    // rendering in between, so the key is not left held (the voice only fades out).
    Event clock{20, 0xF8, 0, 0, 1};
    render(*processor, 512, 256, {clock, {40, 0x90, kKey, 100}, {40, 0x80, kKey, 0}});
    EXPECT_EQ(processor->getKeyboardStateManager().getHeldKeyCount(), 0);
    // 4096 silent samples let the released voice die away, so the next note's first sample is not
    // masked by the earlier tail.
    render(*processor, 4096, 256, {}); // until the fade has ended
    std::vector<float> later = render(*processor, 512, 256, {{0, 0x90, kKey, 100}});
    ASSERT_GE(voiceOnset(), 0);
    EXPECT_EQ(firstSound(later), voiceOnset()) << "an event at position 0 comes before any sample of the block";
}

TEST(ProcessorMidi, LearnedControllersMoveTheirParameters)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(*processor));
    // Controller 7 at 127 gives volume its top value, 100 of 0..100.
    std::vector<Event> events = {{0, 0xB0, 7, 127}};
    render(*processor, 128, 128, events);
    EXPECT_EQ(scriptValue(*processor, kVolume), 100) << "the default controller moves volume";

    // kLearn puts kit into learning; the next controller that is accepted gets assigned to it.
    processor->getMidiLearnManager().assign(kKit, MidiLearnManager::kLearn);
    // 1 is the mod wheel and 121 resets all controllers.
    render(*processor, 128, 128, {{0, 0xB0, 1, 127}, {1, 0xB0, 121, 0}});
    EXPECT_EQ(processor->getMidiLearnManager().getLearnTarget(), kKit) << "controllers 1 and 121 never learn";
    // Status 0xB3 is channel 4, so a controller on any channel can be learned.
    render(*processor, 128, 128, {{5, 0xB3, 30, 64}});
    EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(kKit), 30);
    // 64/127 is about 0.504; on kit's steps 0..2 that is 1.008, which gives step 1.
    EXPECT_EQ(scriptValue(*processor, kKit), 1) << "the learning controller also moves its parameter (64/127)";
    render(*processor, 128, 128, {{5, 0xB0, 30, 127}});
    EXPECT_EQ(scriptValue(*processor, kKit), 2);
    // A controller move counts as a persistent change, like a host write.
    EXPECT_TRUE(processor->getChangeSet().count(kKit) == 1);
}

TEST(ProcessorMidi, HostNotesAndWheelsAreTracked)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(*processor));
    KeyboardStateManager& keys = processor->getKeyboardStateManager();
    // 0x91 is a note-on on channel 2, and note 40 with velocity 0 counts as its note-off, so only
    // 41 stays held.
    render(*processor, 128, 128, {{0, 0x90, 40, 100}, {1, 0x91, 41, 100}, {2, 0x90, 40, 0}});
    EXPECT_EQ(keys.getHeldKeyCount(), 1);
    EXPECT_EQ(keys.getHeldKey(0), 41);
    EXPECT_EQ(keys.getLastAddedKey(), 41);
    // The pitch bend bytes are LSB 0 and MSB 96: 96*128 = 12288, and (12288-8192)/8192 = 0.5.
    // Controller 123 is all notes off.
    render(*processor, 128, 128, {{0, 0xB0, 1, 127}, {0, 0xE0, 0, 96}, {3, 0xB0, 123, 0}});
    EXPECT_FLOAT_EQ(keys.modWheelShown.load(), 1.0f);
    EXPECT_FLOAT_EQ(keys.pitchWheelShown.load(), 0.5f);
    EXPECT_EQ(keys.getHeldKeyCount(), 0) << "all notes off clears the held keys";
}

TEST(ProcessorMidi, OnScreenKeyboardPlaysTheEngine)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, 256);
    ASSERT_TRUE(waitForSample(*processor));
    KeyboardStateManager& keys = processor->getKeyboardStateManager();
    EXPECT_EQ(firstSound(render(*processor, 256, 256, {})), -1);
    // noteRequest is an atomic handoff from the editor; the processor copies what it sent into
    // noteSent.
    keys.noteRequest.store(KeyboardStateManager::noteRequestOf(kKey, 100));
    EXPECT_EQ(firstSound(render(*processor, 256, 256, {})), voiceOnset()) << "the request becomes a note at the block start";
    EXPECT_EQ(keys.noteSent.load(), keys.noteRequest.load());
    // A NaN pitch request is ignored, so the sent wheel stays at its rest value of 0.
    keys.pitchWheelRequest.store(std::nanf(""));
    keys.modWheelRequest.store(0.5f);
    render(*processor, 256, 256, {});
    EXPECT_FLOAT_EQ(keys.pitchWheelSent.load(), 0.0f) << "a wheel request that is not a number rests";
    EXPECT_FLOAT_EQ(keys.modWheelShown.load(), 0.5f);
}

TEST(ProcessorMidi, ProgramChangesActOncePerNumber)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(*processor));
    // The event keeps the default size of 3 bytes even though a program change uses two.
    render(*processor, 128, 128, {{0, 0xC0, 5, 0}});
    EXPECT_EQ(processor->getPendingMidiProgramChange(), 5);
    EXPECT_EQ(processor->getPendingMidiProgramChange(), -1) << "handled once";
    render(*processor, 128, 128, {{0, 0xC0, 5, 0}});
    EXPECT_EQ(processor->getPendingMidiProgramChange(), -1) << "the same number again is ignored";
    render(*processor, 128, 128, {{0, 0xC0, 6, 0}});
    // handleAsyncUpdate acts as the message thread and consumes the pending 6.
    processor->handleAsyncUpdate();
    EXPECT_EQ(processor->getPendingMidiProgramChange(), -1) << "the message thread handled 6";
}

TEST(Processor, ChangesInsideTheEngineRereadEveryParameter)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(*processor));
    processor->getChangeSet();
    // Key 50 has no zone, but the script's note callback still runs and sets shown to 7.
    render(*processor, 128, 128, {{0, 0x90, 50, 100}});
    EXPECT_EQ(scriptValue(*processor, kShown), 7);
    // A change made inside the engine puts every parameter in the change set, not just shown.
    EXPECT_EQ(processor->getChangeSet(), (std::set<int>{kKit, kVolume, kLatch, kShown, kHidden}));
    // 7 on shown's 0..10 range is 0.7 normalized.
    EXPECT_FLOAT_EQ(processor->getDSPParameter(kShown)->getCurrentValue(), 0.7f);
    EXPECT_FLOAT_EQ(processor->getDSPParameter(kShown)->currentUIValue(), 7.0f);
    EXPECT_TRUE(processor->getChangeSet().empty());
}

namespace
{
// Records what the processor asks of its preset manager.
class RecordingPrograms : public ProgramManagerBase
{
public:
    using ProgramManagerBase::ProgramManagerBase;
    // Stores the program in the recorder itself and makes it current. The fixed author "someone"
    // lets the state output be traced back to this call.
    void setCurrentProgram(const juce::String& bank, const juce::String& category, const juce::String& name) override
    {
        current = {name, bank, category, "someone", {}, false};
        currentProgram = &current;
    }
    void triggerProgramChange(int number) override { triggered.push_back(number); }
    void handleProgramRestored() override { ++restored; }

    // The last program set, the program numbers passed on from MIDI, and a count of restored
    // presets.
    Presets::Program current;
    std::vector<int> triggered;
    int restored = 0;
};

class ProcessorWithPrograms : public RoduvazAudioProcessor
{
public:
    ProcessorWithPrograms() : RoduvazAudioProcessor(fixture::openContent())
    {
        // The base constructor's program manager is deleted before the recording one replaces it.
        // Parameters are initialized only after the swap, in the same order makeProcessor uses
        // after construction.
        delete programManager; // the product's own, replaced by the recording one
        programManager = programs = new RecordingPrograms(this);
        initializeAllParameters();
    }
    // A typed alias of programManager, so that tests can read what was recorded.
    RecordingPrograms* programs;
};
} // namespace

TEST(ProcessorPrograms, EditsPresetsAndProgramChanges)
{
    ProcessorWithPrograms processor;
    RecordingPrograms& programs = *processor.programs;
    // Shown has no persistence, so writing it does not mark the preset as edited, while the
    // presets-only latch does.
    processor.getDSPParameter(kShown)->setValue(0.3f);
    EXPECT_FALSE(programs.isProgramEdited()) << "a value outside presets does not edit the preset";
    processor.getDSPParameter(kLatch)->setValue(1.0f);
    EXPECT_TRUE(programs.isProgramEdited());

    const int restoredBefore = programs.restored;
    // The body is collected and then applied at once, so no value changes; only the edited flag
    // and the restore count move.
    juce::DynamicObject::Ptr body = processor.collectStateInformation(false, true);
    processor.processStateInformation(body.get(), false);
    EXPECT_FALSE(programs.isProgramEdited()) << "a preset body clears the edited flag";
    EXPECT_EQ(programs.restored, restoredBefore + 1);

    // A host state with program information sets the current program through setCurrentProgram and
    // carries its edited flag along.
    setState(processor, "{\"general_program_information\":{\"bank\":\"User\",\"category\":\"Funk\",\"name\":\"Tight\","
                        "\"is_edited\":true},\"dsp_settings\":[]}");
    EXPECT_EQ(programs.current.name, "Tight");
    EXPECT_EQ(programs.current.bank, "User");
    EXPECT_TRUE(programs.isProgramEdited());
    juce::var state = juce::JSON::parse(juce::String(stateText(processor)));
    EXPECT_EQ(state["general_program_information"]["name"].toString(), "Tight");
    EXPECT_EQ(state["general_program_information"]["category"].toString(), "Funk");
    EXPECT_EQ(state["general_program_information"]["author"].toString(), "someone");
    EXPECT_TRUE(static_cast<bool>(state["general_program_information"]["is_edited"]));

    // The bank is a number, the name an array and the edited flag a string.
    setState(processor, "{\"general_program_information\":{\"bank\":7,\"name\":[1],\"is_edited\":\"yes\"},\"dsp_settings\":[]}");
    EXPECT_EQ(programs.current.name, "") << "members of the wrong type read as empty";
    EXPECT_FALSE(programs.isProgramEdited());

    processor.prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(processor));
    // 3 is passed on, the repeated 3 is ignored and 4 is passed on. -1 sends nothing and only runs
    // the update again, to show that nothing is left pending.
    for (int number : {3, 3, 4, -1})
    {
        if (number >= 0)
            render(processor, 128, 128, {{0, 0xC0, static_cast<juce::uint8>(number), 0, 2}});
        processor.handleAsyncUpdate();
    }
    EXPECT_EQ(programs.triggered, (std::vector<int>{3, 4})) << "a repeated number acts once";
}

namespace
{
// The debug text sink's callback: into is the std::string given to setDebugTextSink, and each
// piece of text is appended to it.
void collect(void* into, const char* text)
{
    *static_cast<std::string*>(into) += text;
}
} // namespace

// In a host the plug-in writes nothing to standard output while it loads, plays, streams and goes away:
// the engine's streaming trace is off unless asked for, and then it is all there.
TEST(ProcessorOutput, QuietUnlessTheTraceIsAskedFor)
{
    // The trace flag is global, so it is restored after both passes.
    const bool traceWas = traceEnabled();
    for (bool trace : {false, true})
    {
        std::string printed;
        setTraceEnabled(trace);
        // The sink is set before the processor exists, so output from loading counts too.
        setDebugTextSink(&collect, &printed);
        {
            auto processor = makeProcessor();
            processor->prepareToPlay(kRate, 512);
            EXPECT_TRUE(waitForSampleData(*processor));
            // One second of the note on key 36 plays the whole sample, which drives the streaming
            // that the trace reports on.
            render(*processor, 48000, 512, {{0, 0x90, kKey, 100}});
        }
        resetDebugTextSink();
        if (trace)
        {
            EXPECT_NE(printed.find("prebuffer "), std::string::npos) << printed;
            EXPECT_NE(printed.find("unbuffer "), std::string::npos) << printed;
        }
        else
        {
            EXPECT_EQ(printed, "");
        }
    }
    setTraceEnabled(traceWas);
}

namespace juce
{
// The message loop's single step (juce_events); the test runs it as a host's message thread would.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A processor on an instrument whose script sets "volume" (host-visible, controller 7) to 42 on every
// note: a change made inside the engine.
class ScriptedProcessor : public PluginProcessorQE
{
public:
    // No content reader; the instrument text has no groups, so notes make no sound but still run
    // the script. startNotifications starts the timer that reports changes to the host, and the
    // destructor stops it.
    ScriptedProcessor()
        : PluginProcessorQE(nullptr,
                            "{ 'Module':'Instrument', 'Voice Groups':[ {'Module':'VoiceGroup'} ],"
                            "  'Scripts':[ {'Module':'Script', 'Script':\"on init\\n"
                            "declare ui_menu $kit\\nadd_menu_item($kit, \\\"Rock\\\", 0)\\nadd_menu_item($kit, \\\"Funk\\\", 1)\\n"
                            "declare ui_knob $volume (0, 100, 1)\\nset_control_par($volume, PROP_MIDI_CC, 7)\\n"
                            "end on\\non note\\n$volume := 42\\nend on\"} ] }")
    {
        initializeAllParameters();
        startNotifications();
    }
    ~ScriptedProcessor() override { stopNotifications(); }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
};

// What a host hears from the processor: parameter values and gestures, and on which thread.
struct HostEar : juce::AudioProcessorListener
{
    // gesturesOpen is the number of gestures open at the moment the value arrived.
    struct Heard
    {
        int index;
        float value;
        bool onMessageThread;
        int gesturesOpen;
    };
    std::vector<Heard> values;
    // gestures counts every begin; open rises on begin and falls on end, so it must end at 0.
    int gestures = 0, open = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        values.push_back({index, value, juce::MessageManager::getInstance()->isThisTheMessageThread(), open});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override
    {
        ++open;
        ++gestures;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { --open; }
};
} // namespace

// A learned controller and a script's write reach the host as the parameter's new value, inside a
// gesture, on the message thread; a host's own write is not told back to it, and changes of one
// parameter between two ticks are told once, as the value they left.
TEST(ProcessorHost, ChangesMadeInsideThePlugInAreToldToTheHostFromTheMessageThread)
{
    constexpr int kKitIndex = 0, kVolumeIndex = 1;
    ScriptedProcessor processor;
    HostEar ear;
    processor.addListener(&ear);
    processor.prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(processor));
    // Rendering runs on its own thread, so the message-thread flag records where the notification
    // was made, not where the audio ran. Afterwards the message loop is pumped long enough for the
    // timer to fire.
    auto playOnAnAudioThread = [&](std::vector<Event> events, std::function<void()> alsoThere = nullptr) {
        std::thread audio([&] {
            if (alsoThere)
                alsoThere();
            render(processor, 128, 128, events);
        });
        audio.join();
        // The notification timer ticks every few tens of milliseconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < until)
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };

    // Controller 7 at 127 sets volume to 1.0.
    playOnAnAudioThread({{0, 0xB0, 7, 127}});
    ASSERT_EQ(ear.values.size(), 1u) << "the controller's parameter, once";
    EXPECT_EQ(ear.values[0].index, kVolumeIndex);
    EXPECT_FLOAT_EQ(ear.values[0].value, 1.0f);
    EXPECT_TRUE(ear.values[0].onMessageThread);
    EXPECT_EQ(ear.values[0].gesturesOpen, 1) << "inside a gesture";

    playOnAnAudioThread({{0, 0x90, 60, 100}});
    ASSERT_EQ(ear.values.size(), 2u) << "the script's write";
    EXPECT_EQ(ear.values[1].index, kVolumeIndex);
    // The script's 42 on volume's 0..100 range is 0.42.
    EXPECT_FLOAT_EQ(ear.values[1].value, 0.42f);
    EXPECT_TRUE(ear.values[1].onMessageThread);

    // The host's kit write happens on the audio thread before rendering. The note then writes 42,
    // and controller 7 at 20 writes 20/127, about 0.157.
    playOnAnAudioThread({{0, 0x90, 60, 100}, {1, 0xB0, 7, 20}}, [&] { processor.getDSPParameter(kKitIndex)->setValue(1.0f); });
    ASSERT_EQ(ear.values.size(), 3u) << "the host's own write of the kit is not told back";
    EXPECT_EQ(ear.values[2].index, kVolumeIndex);
    EXPECT_NEAR(ear.values[2].value, 20.0f / 127.0f, 0.005f) << "the script's 42, then the controller's 20/127: told once";
    // One gesture for each of the three reported values, all closed by the end.
    EXPECT_EQ(ear.gestures, 3);
    EXPECT_EQ(ear.open, 0);
    processor.removeListener(&ear);
}

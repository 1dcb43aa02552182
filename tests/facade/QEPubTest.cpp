// The facade driven as the plug-in drives it: a content delegate that serves instrument texts from
// memory, two stereo outputs over test buffers, and render calls split at MIDI event positions.

#include "TestSupport.h"

#include "QEPub.h"
#include "audio/SamplePool.h"
#include "effects/EffectBus.h"
#include "state/Context.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/VoiceGroup.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace QuarnEngine;

namespace
{
// Length of each output buffer set up in SetUp. Renders of kBlock samples fit these buffers, and
// the engine's initial max block size also reads 64.
constexpr int kBlock = 64;

// One group named Kick with a zone on key 36 only, one voice group, one effect bus and one script.
// Tests reach these through paths such as Groups/0/Name and FX Busses/0, and key 36 is the note
// the note-ons play.
const char* const kKit =
    "{ 'Module':'Instrument', 'Name':'Kit',"
    "  'Groups':[ { 'Module':'Group', 'Name':'Kick', 'Zones':[ {'Module':'Zone','Low Key':36,'High Key':36} ] } ],"
    "  'Voice Groups':[ {'Module':'VoiceGroup'} ],"
    "  'FX Busses':[ {'Module':'EffectBus'} ],"
    "  'Scripts':[ {'Module':'Script'} ] }";

// Every blob read fails. The content declares no samples, so nothing needs reading, but
// loadContent refuses to run without a blob access delegate.
class NoBlob : public IBlobAccess
{
public:
    bool readBlob(void*, unsigned long long, unsigned) override { return false; }
};

// Serves instrument descriptions from a map by name. std::map keeps its keys sorted, so the
// identifiers come out as Broken, then Kit.
class MemoryContent : public IContentManager
{
public:
    explicit MemoryContent(std::map<std::string, std::string> instruments_) : instruments(std::move(instruments_)) {}
    void setBlobAccessAdapter(BlobAccessAdapter*) override {}
    int getNumSamples() override { return 0; }
    std::string getContentSetUUID() override { return "00000000-0000-0000-0000-000000000000"; }
    std::vector<std::string> getInstrumentIdentifiers() override
    {
        std::vector<std::string> names;
        for (auto& entry : instruments)
            names.push_back(entry.first);
        return names;
    }
    // An unknown name yields an empty description, and loadInstrument("Nope") fails.
    std::string getInstrumentState(const std::string& name) override
    {
        auto it = instruments.find(name);
        return it != instruments.end() ? it->second : std::string();
    }
    // Reports success with an empty index, matching the sample count of 0.
    bool getSampleIndex(std::vector<BlobSampleIndex>& records) override
    {
        records.clear();
        return true;
    }
    bool readBlob(void*, unsigned long long, unsigned) override { return false; }

private:
    std::map<std::string, std::string> instruments;
};

class Facade : public ::testing::Test
{
protected:
    // The delegates must be set before loadContent, which fails without them, and content must be
    // loaded before an instrument. A failed ASSERT here ends SetUp early, and gtest then skips the
    // test body.
    void SetUp() override
    {
        engine = std::make_unique<QEPub>();
        engine->setBlobAccessAdapterDelegate(new NoBlob);
        engine->setContentAdapterDelegate(new MemoryContent({{"Kit", kKit}, {"Broken", "{ 'Module':'Group', 'Active': true }"}}));
        ASSERT_TRUE(engine->loadContent());
        ASSERT_TRUE(engine->loadInstrument("Kit"));
        for (auto& channel : buffers)
            channel.assign(kBlock, 0.0f);
        for (int i = 0; i < 4; ++i)
            pointers[i] = buffers[i].data();
        // Two channels per output: output 0 takes pointers[0] and pointers[1], output 1 takes
        // pointers[2] and pointers[3], and the trailing 0 adds no third output.
        const int counts[] = {2, 2, 0};
        // The song-position check in SampleCounterFollowsTheSamplesRendered divides by this same
        // 48000.
        engine->setSampleRate(48000.0f);
        engine->setAudioOutputBuffers(pointers, counts);
        engine->startAudio();
    }

    std::unique_ptr<QEPub> engine;
    // Four mono channel buffers of kBlock floats, zeroed in SetUp and handed to the engine through
    // pointers.
    std::vector<float> buffers[4];
    float* pointers[4] = {};
};
} // namespace

TEST(FacadeContent, LoadingNeedsContent)
{
    QEPub engine;
    // A fresh facade with no delegates: loading content fails, and so do instrument loads and the
    // name list.
    EXPECT_FALSE(engine.loadContent()) << "no blob access delegate";
    EXPECT_FALSE(engine.loadInstrument("Kit"));
    EXPECT_TRUE(engine.getInstrumentNames().empty());
}

TEST_F(Facade, InstrumentsByName)
{
    EXPECT_EQ(engine->getInstrumentNames(), (std::vector<std::string>{"Broken", "Kit"}));
    Instrument* kit = engine->getInstrument();
    // Created before the failing loads so that it captures the deserialize error printed when the
    // lone Group description of Broken fails to load as an instrument.
    CapturedText out;
    EXPECT_FALSE(engine->loadInstrument("Nope"));
    EXPECT_EQ(engine->getInstrument(), kit) << "an unknown name keeps the current instrument";
    EXPECT_FALSE(engine->loadInstrument("Broken"));
    EXPECT_EQ(engine->getInstrument(), kit) << "a broken description keeps the current instrument";
    EXPECT_TRUE(out.contains(" deserialize failed at line 1: "));
}

TEST_F(Facade, BlockSizes)
{
    EXPECT_EQ(engine->getMaxBlockSize(), 64);
    // getMaxBlockSize follows only an accepted setRenderBlockSize, so the refused 48 leaves it at
    // 64.
    EXPECT_FALSE(engine->setRenderBlockSize(48));
    EXPECT_EQ(engine->getMaxBlockSize(), 64);
    EXPECT_TRUE(engine->setRenderBlockSize(32));
    EXPECT_EQ(engine->getMaxBlockSize(), 32);
    EXPECT_EQ(engine->getMinBlockSize(), 0) << "no effect asks for fixed blocks";
}

TEST_F(Facade, AConvolutionReverbAsksForFixedBlocks)
{
    EXPECT_EQ(engine->getMinBlockSize(), 0);
    // ValueAtPath is {type, count, data}. Type 4 carries a module description as text, so this
    // inserts a convolution effect as effect 0 of bus 0, and writing the text null at the same
    // path removes it again.
    ASSERT_TRUE(engine->setValueAtPath("FX Busses/0/Effects/0", ValueAtPath{4, 1, "{ 'Module':'EffectConvolution' }"}));
    EXPECT_EQ(engine->getMinBlockSize(), 64);
    ASSERT_TRUE(engine->setValueAtPath("FX Busses/0/Effects/0", ValueAtPath{4, 1, "null"}));
    EXPECT_EQ(engine->getMinBlockSize(), 64) << "the need stays for the instrument's life";
}

TEST_F(Facade, OutputsAreSeparateBusses)
{
    // The outputs wrap the fixture's pointers directly, two per output, so output 1's second
    // channel is pointers[3].
    Context* context = engine->getContext();
    ASSERT_EQ(context->numOutputs(), 2);
    EXPECT_EQ(context->output(0)->channels[0], pointers[0]);
    EXPECT_EQ(context->output(1)->channels[1], pointers[3]);
    // activeMask is written straight into the context's output busses and read back by
    // getActiveOutputs: 0 with both cleared, 2 with output 1 set to 2, and 3 once output 0 is set
    // to 1.
    context->output(0)->activeMask = 0;
    context->output(1)->activeMask = 0;
    EXPECT_EQ(engine->getActiveOutputs(), 0u);
    context->output(1)->activeMask = 2;
    EXPECT_EQ(engine->getActiveOutputs(), 2u);
    context->output(0)->activeMask = 1;
    EXPECT_EQ(engine->getActiveOutputs(), 3u);
}

TEST_F(Facade, SampleCounterFollowsTheSamplesRendered)
{
    // A host block of 512 samples split at many MIDI events, as the processor does it.
    const int eventOffsets[] = {0, 1, 7, 8, 63, 64, 65, 200, 201, 202, 511};
    Context* context = engine->getContext();
    TransportInfo transport;
    transport.tempo = 120;
    transport.playing = true;
    transport.songPositionBeats = 8.0;
    engine->syncToHostTransport(transport);
    const uint64_t start = context->sampleCounter;
    const double startBeats = context->songPositionBeats;
    int done = 0;
    // Each event offset ends a chunk. The samples up to it are rendered in pieces no larger than
    // getMaxBlockSize, voices then effects with the same length, before the note-on on key 36.
    // Offset 0 renders nothing first, and 64 followed by 65 gives a chunk of 1.
    for (int offset : eventOffsets)
    {
        while (done < offset)
        {
            int n = std::min(offset - done, engine->getMaxBlockSize());
            engine->renderVoices(0, n);
            engine->renderEffects(n);
            done += n;
        }
        engine->receiveMidi(0x90, 36, 100, 0.0f);
    }
    // The tail from 511 to 512 is a single sample; however the block was cut, the counter must
    // total 512.
    while (done < 512)
    {
        int n = std::min(512 - done, engine->getMaxBlockSize());
        engine->renderVoices(0, n);
        engine->renderEffects(n);
        done += n;
    }
    EXPECT_EQ(context->sampleCounter - start, 512u);
    // 512 samples at 48000 Hz last 512 / 48000 s; at 120 beats per minute that is 512 x 120 /
    // (48000 x 60) = 0.021333 beats.
    EXPECT_NEAR(context->songPositionBeats - startBeats, 512.0 * 120.0 / (48000.0 * 60.0), 1e-9);
}

TEST_F(Facade, TransportSync)
{
    Context* context = engine->getContext();
    uint32_t changes = context->transportChangeCount;
    // First a default TransportInfo with tempo 0, then tempo 100 with a numerator of 0. Both calls
    // are ignored, so the change count and the tempo of 120 stay.
    TransportInfo bad;
    bad.tempo = 0;
    engine->syncToHostTransport(bad);
    bad.tempo = 100;
    bad.timeSigNumerator = 0;
    engine->syncToHostTransport(bad);
    EXPECT_EQ(context->transportChangeCount, changes) << "a tempo of 0 or a numerator of 0 changes nothing";
    EXPECT_DOUBLE_EQ(context->tempo, 120.0);

    TransportInfo info;
    info.tempo = 90;
    info.timeSigNumerator = 3;
    info.timeSigDenominator = 4;
    info.barStartBeats = 12;
    info.songPositionBeats = 13.5;
    info.playing = true;
    // A valid update writes tempo, time signature, bar start, song position and play state into
    // the context and raises transportChangeCount.
    engine->syncToHostTransport(info);
    EXPECT_DOUBLE_EQ(context->tempo, 90.0);
    EXPECT_EQ(context->timeSigNumerator, 3);
    EXPECT_DOUBLE_EQ(context->barStartBeats, 12.0);
    EXPECT_DOUBLE_EQ(context->songPositionBeats, 13.5);
    EXPECT_TRUE(context->playing);
    EXPECT_GT(context->transportChangeCount, changes);

    uint32_t before = context->transportChangeCount;
    info.songPositionBeats = 14.0;
    engine->syncToHostTransport(info);
    EXPECT_EQ(context->transportChangeCount, before) << "the song position alone is no transport change";
    EXPECT_DOUBLE_EQ(context->songPositionBeats, 14.0);

    // The instrument's change count registers the all-notes-off the stop sends; a second stop,
    // with playing already false, sends none.
    uint32_t midiBefore = engine->getInstrument()->getChangeCount();
    info.playing = false;
    engine->syncToHostTransport(info);
    EXPECT_EQ(engine->getInstrument()->getChangeCount(), midiBefore + 1) << "stopping sends all-notes-off once";
    engine->syncToHostTransport(info);
    EXPECT_EQ(engine->getInstrument()->getChangeCount(), midiBefore + 1);
}

TEST_F(Facade, ValuesByPath)
{
    // Type codes as used in this test: 3 is a string, 2 an int32, 1 doubles, and 4 a module or
    // list as description text. count is the number of elements at data.
    ValueAtPath value;
    ASSERT_TRUE(engine->getValueAtPath("Groups/0/Name", value));
    EXPECT_EQ(value.type, 3);
    EXPECT_STREQ(static_cast<const char*>(value.data), "Kick");

    int32_t key = 38;
    EXPECT_TRUE(engine->setValueAtPath("Groups/0/Zones/0/Low Key", ValueAtPath{2, 1, &key}));
    ASSERT_TRUE(engine->getValueAtPath("Groups/0/Zones/0/Low Key", value));
    EXPECT_EQ(*static_cast<const int32_t*>(value.data), 38);

    const char* group = "{ 'Module':'Group', 'Name':'Snare' }";
    // Index 1 is one past the last group, so the write appends a second group. Reading it back
    // gives description text with double quotes and a space after each colon.
    EXPECT_TRUE(engine->setValueAtPath("Groups/1", ValueAtPath{4, 1, group}));
    ASSERT_TRUE(engine->getValueAtPath("Groups/1", value));
    EXPECT_EQ(value.type, 4);
    EXPECT_NE(std::string(static_cast<const char*>(value.data)).find("\"Name\": \"Snare\""), std::string::npos);

    ASSERT_TRUE(engine->getValueAtPath("Groups", value));
    EXPECT_EQ(value.count, 2);
    // The empty path addresses the whole instrument, written out with CRLF line ends and two-space
    // indentation.
    ASSERT_TRUE(engine->getValueAtPath("", value));
    EXPECT_EQ(std::string(static_cast<const char*>(value.data)).rfind("{\r\n  \"Module\": \"Instrument\"", 0), 0u);

    double curve[3] = {0.5, 0.25, 0.125};
    ASSERT_TRUE(engine->setValueAtPath("Groups/0/ModRoutings/0", ValueAtPath{4, 1, "{ 'Module':'ModRouting' }"}));
    // Three doubles written at Curve/10 fill elements 10, 11 and 12 of the 128-element curve, so
    // element 12 holds the third value, 0.125.
    EXPECT_TRUE(engine->setValueAtPath("Groups/0/ModRoutings/0/Curve/10", ValueAtPath{1, 3, curve}));
    ASSERT_TRUE(engine->getValueAtPath("Groups/0/ModRoutings/0/Curve", value));
    EXPECT_EQ(value.count, 128);
    EXPECT_DOUBLE_EQ(static_cast<const double*>(value.data)[12], 0.125);

    CapturedText out;
    // An unknown path returns false and prints Path not found followed by the path, each on its
    // own line.
    EXPECT_FALSE(engine->getValueAtPath("Groups/7", value));
    EXPECT_EQ(out.text(), "Path not found\nGroups/7\n");
}

TEST_F(Facade, StructuralWritesWhileAudioRuns)
{
    // Audio is initialised in SetUp: the write takes the facade's render lock and releases it again.
    const char* bus = "{ 'Module':'EffectBus', 'Name':'Second' }";
    EXPECT_TRUE(engine->setValueAtPath("FX Busses/1", ValueAtPath{4, 1, bus}));
    // The kit had only bus 0, so writing at index 1 appended a second bus.
    EXPECT_EQ(engine->getInstrument()->getNumFXBusses(), 2);
    EXPECT_FALSE(engine->getInstrument()->holdsRenderLock());
    engine->renderVoices(0, kBlock); // the lock is free again: rendering goes on
}

TEST_F(Facade, ControllerAssignments)
{
    // An assignment can be looked up by controller number and by path. A full 127 on controller
    // 119 sets group 0's volume to 1.0 and raises the internal-change flag, which reading clears,
    // so the second read is false.
    EXPECT_TRUE(engine->setMidiCCAssignment(119, "Groups/0/Volume"));
    EXPECT_EQ(engine->getMidiCCAssignment(119), "Groups/0/Volume");
    EXPECT_EQ(engine->getMidiCCAssignment("Groups/0/Volume"), 119);
    engine->receiveMidi(0xB0, 119, 127, 0.0f);
    EXPECT_DOUBLE_EQ(engine->getInstrument()->getGroup(0)->getReal(Group::kVolume), 1.0);
    EXPECT_TRUE(engine->internalParamChangeOccurred());
    EXPECT_FALSE(engine->internalParamChangeOccurred());

    // Number -1 removes the path's assignment; afterwards the number gives an empty path and the
    // path gives 0.
    EXPECT_TRUE(engine->setMidiCCAssignment(-1, "Groups/0/Volume"));
    EXPECT_EQ(engine->getMidiCCAssignment(119), "");
    EXPECT_EQ(engine->getMidiCCAssignment("Groups/0/Volume"), 0);

    EXPECT_FALSE(engine->setMidiCCAssignment(5, "Voices")) << "read-only counters cannot be assigned";
    EXPECT_FALSE(engine->setMidiCCAssignment(5, "Groups")) << "lists cannot be assigned";
    EXPECT_FALSE(engine->setMidiCCAssignment(120, "Groups/0/Volume"));

    // Number 0 arms learning: the next controller message, 21 with value 0, is bound to Pan, and
    // pan then reads 0.0.
    EXPECT_TRUE(engine->setMidiCCAssignment(0, "Groups/0/Pan")) << "0 arms learning";
    engine->receiveMidi(0xB0, 21, 0, 0.0f);
    EXPECT_EQ(engine->getMidiCCAssignment(21), "Groups/0/Pan");
    EXPECT_DOUBLE_EQ(engine->getInstrument()->getGroup(0)->getReal(Group::kPan), 0.0);

    // Writing null over group 0 removes the group, and with it the Pan assignment learned above.
    ASSERT_TRUE(engine->setValueAtPath("Groups/0", ValueAtPath{4, 1, "null"}));
    EXPECT_EQ(engine->getMidiCCAssignment(21), "") << "removing a module drops its assignments";
}

TEST_F(Facade, TuningAndPolyphony)
{
    // Each setter writes into the instrument's own state: pitch bend range, voice group 0's max
    // voices, the tune, and real 1 of the sample pool, where a request of 0.01 s reads back as
    // 0.05.
    engine->setPitchBendRange(24);
    EXPECT_EQ(engine->getInstrument()->getInt(Instrument::kPitchBendRange), 24);
    engine->setMaxPolyphony(16);
    EXPECT_EQ(engine->getInstrument()->getChild(Instrument::kVoiceGroups, 0)->getInt(VoiceGroup::kMaxVoices), 16);
    engine->setFineTune(12.0);
    EXPECT_DOUBLE_EQ(engine->getInstrument()->getTune(), 1.0);
    engine->setStreambufferSizeSeconds(0.01);
    EXPECT_DOUBLE_EQ(engine->getSamplePool()->getReal(1), 0.05);
    // No note has been played, so no voices are counted.
    EXPECT_EQ(engine->getCurrentPolyphony(), 0);
}

TEST_F(Facade, AudioInputIntoABus)
{
    std::vector<float> left(256, 0.5f), right(256, -0.5f);
    const float* channels[2] = {left.data(), right.data()};
    EXPECT_FALSE(engine->audioInput(channels, 2, 64, 3)) << "no such bus";
    ASSERT_TRUE(engine->audioInput(channels, 2, 256, 0)) << "longer input is cut to the bus block";
    // The second 64-sample input adds onto the first: 0.5 + 0.5 = 1.0 on the left and -0.5 + -0.5
    // = -1.0 on the right. Both channels mark the input active, giving mask 3.
    ASSERT_TRUE(engine->audioInput(channels, 2, 64, 0));
    Bus* input = engine->getInstrument()->getFXBus(0)->getInput();
    EXPECT_EQ(input->activeMask, 3u);
    EXPECT_FLOAT_EQ(input->channels[0][10], 1.0f) << "a second input mixes onto the first";
    EXPECT_FLOAT_EQ(input->channels[1][63], -1.0f);
}

// The sample pool: sharing samples by name, and the preload regions it asks the stream server to hold.

#include "TestSupport.h"

#include "audio/PreloadRanges.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"
#include "scripting/Script.h"
#include "scripting/ScriptInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Ranges = std::vector<std::pair<int, int>>;

// A sample whose format is known at once: 44.1 kHz mono, 10 seconds.
class KnownSample : public Sample
{
public:
    // The constructor marks the sample Loaded and gives it 441,000 frames at 44,100 Hz, 10
    // seconds, so the pool can size zones and preload ranges without any file. The script test
    // reads this length back as 10000000.
    KnownSample(SamplePool* pool, const char* name) : Sample(pool, name)
    {
        status = Loaded;
        sampleRate = 44100;
        length = 441000;
    }
    // Reports success without writing anything, because RecordingServer marks buffers and samples
    // loaded itself.
    bool loadSampleData(StreamBuffer*) override { return true; }
};

// Matches the factory signature handed to setSampleFactory with a null context. The third argument
// is ignored and each call makes a fresh KnownSample under the name it was given.
Sample* makeKnown(SamplePool* pool, const char* name, void*)
{
    return new KnownSample(pool, name);
}

// Loads at once and records what it was handed.
class RecordingServer : public StreamServer
{
public:
    // Marks every buffer in the linked list, and the sample it belongs to, Loaded at once. fills
    // counts calls, not buffers, so the tests can see whether the pool asked again.
    void fillPreloadBuffers(StreamBuffer* list) override
    {
        ++fills;
        for (StreamBuffer* b = list; b != nullptr; b = b->next)
        {
            b->state = StreamBuffer::Loaded;
            b->sample->status = Sample::Loaded;
        }
    }
    // next is read before the node is deleted. deleted counts buffers, so purging a sample that
    // has one region adds exactly 1.
    void deletePreloadBuffers(StreamBuffer* list) override
    {
        while (list != nullptr)
        {
            StreamBuffer* next = list->next;
            ++deleted;
            delete list;
            list = next;
        }
    }
    void stream(StreamBuffer*) override {}

    int fills = 0;
    int deleted = 0;
};

// Reads the head of the sample's region list through load() and returns each region's firstFrame
// and endFrame in list order, or an empty vector when there are no regions. The expected Ranges in
// the tests are written in that same order.
Ranges rangesOf(const Sample* sample)
{
    Ranges ranges;
    for (const StreamBuffer* b = sample->regions.load(); b != nullptr; b = b->next)
        ranges.emplace_back(b->firstFrame, b->endFrame);
    return ranges;
}

// Builds a pool wired to a RecordingServer and an instrument with one group whose Zones array is
// the given JSON text. An empty string gives a group with no zones.
struct Rig
{
    explicit Rig(const std::string& zones)
    {
        // The factory is set before deserialize, so every sample the zones name is made as a
        // KnownSample.
        pool.setSampleFactory(&makeKnown, nullptr);
        pool.setStreamServer(&server);
        CapturedText quiet;
        // The result is cast to Instrument because the top module is 'Instrument'. The tests check
        // for null after construction before using it.
        instrument.reset(static_cast<Instrument*>(deserialize(
            ("{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[" + zones + "]}] }").c_str(), &pool)));
    }
    // Releases the instrument, and with it the zones' sample references, while pool and server are
    // still alive.
    ~Rig()
    {
        instrument.reset();
    }
    // Zone k of the only group, with no bounds check here.
    Zone* zone(int k) const { return instrument->getGroup(0)->getZone(k); }

    SamplePool pool;
    RecordingServer server;
    std::unique_ptr<Instrument> instrument;
};
} // namespace

TEST(SamplePool, NamesMatchWithoutCaseAndWithEitherSlash)
{
    // The first two names differ only in letter case and slash direction, and the third names
    // another file. The doubled escapes reach the parser as a backslash.
    Rig rig("{'Module':'Zone','Sample':'<Kits/Funk/KICK.wav'}, {'Module':'Zone','Sample':'<kits\\\\funk\\\\kick.WAV'},"
            "{'Module':'Zone','Sample':'<kits/funk/snare.wav'}");
    ASSERT_NE(rig.instrument, nullptr);
    EXPECT_EQ(rig.zone(0)->getSample(), rig.zone(1)->getSample());
    EXPECT_NE(rig.zone(0)->getSample(), rig.zone(2)->getSample());
    // Two samples: the kick shared by zones 0 and 1, and the snare used by zone 2.
    EXPECT_EQ(rig.pool.getInt(SamplePool::kSamples), 2);
    EXPECT_EQ(rig.zone(0)->getSample()->name, "<Kits/Funk/KICK.wav") << "the first name is kept, '\\' stored as '/'";
    // find folds case and slashes the same way loading does.
    EXPECT_EQ(rig.pool.find("<KITS\\FUNK\\kick.wav"), rig.zone(0)->getSample());
    EXPECT_EQ(rig.zone(0)->getInt(Zone::kEnd), 441000) << "End takes the sample length when it was 0";
    // Length follows the End that was filled in from the sample.
    EXPECT_EQ(rig.zone(0)->getInt(Zone::kLength), 441000);

    Sample* kick = rig.zone(0)->getSample();
    const char* sameInOtherCase = "<KITS/funk/kick.wav";
    rig.zone(1)->setString(Zone::kSample, sameInOtherCase);
    EXPECT_EQ(rig.zone(1)->getSample(), kick) << "the same name in other letters keeps the sample";

    // Clearing zone 2's sample drops the snare's only reference, so the pool removes it.
    rig.zone(2)->setString(Zone::kSample, "");
    EXPECT_EQ(rig.pool.getInt(SamplePool::kSamples), 1) << "the last reference of snare went";
    EXPECT_EQ(rig.pool.find("<kits/funk/snare.wav"), nullptr);
    // Destroying the instrument releases both references to the kick, which leaves the pool empty.
    rig.instrument.reset();
    EXPECT_EQ(rig.pool.getInt(SamplePool::kSamples), 0);
}

TEST(SamplePool, NameHashIgnoresTheFirstByteAndFoldsCase)
{
    // With one byte, only the ignored first byte remains, so the bucket is 0.
    EXPECT_EQ(SamplePool::bucketOf("x"), 0u);
    // 'A' and 'z' are skipped as first bytes, and 'b' and 'B' fold to the same value.
    EXPECT_EQ(SamplePool::bucketOf("Ab"), SamplePool::bucketOf("zB"));
    EXPECT_EQ(SamplePool::bucketOf("ab"), 2u) << "('b' & 31) * 1";
    std::string longName(3000, 'a');
    // A 3000-character name is stored as its first 1023 characters.
    EXPECT_EQ(SamplePool::storedName(longName.c_str()).size(), 1023u);
}

TEST(SamplePool, PreloadRegions)
{
    // Each case lists the regions of sample 'a' in list order and the expected fullyPreloaded. A
    // half second is 22,050 frames. For a start at 0, 22,050 + 256 = 22,306, rounded down to 256
    // gives 22,272. For starts 20,000 and 21,000, the start 20,000 rounds down to 19,968, and the
    // end 21,000 + 22,050 + 256 = 43,306 rounds down to 43,264, so both fall in one region.
    struct Case
    {
        // For the reversed loop with loop end 100,000, the start 100,000 − 22,050 = 77,950 rounds
        // down to 77,824 and the end rounds up to 100,096. The zone end 300,000 gives 277,760 to
        // 300,032 in the same way.
        const char* what;
        // For the forward loop at 200,000, the start rounds down to 199,936, and 200,000 + 22,050
        // + 256 = 222,306 rounds down to 222,208. The zone start 5 still gives 0 to 22,272.
        std::string zones;
        // The whole-loop cases are 66,150 frames (1.5 s) and 50,000 frames long. The forward
        // loop's end, 266,150, is kept unrounded.
        Ranges expected;
        // Only the plain zone and the inactive group expect true.
        bool fully;
    } cases[] = {
        {"a plain zone keeps the first half second, rounded to 256 frames", "{'Module':'Zone','Sample':'a'}",
         {{0, 22272}}, true},
        {"starts 1,000 frames apart share one region",
         "{'Module':'Zone','Sample':'a','Start':20000}, {'Module':'Zone','Sample':'a','Start':21000}",
         {{19968, 43264}}, false},
        {"a reversed loop keeps the half second before its end",
         "{'Module':'Zone','Sample':'a','Reverse':'On','Loop':'On','Loop Start':10000,'Loop End':100000,"
         "'End':300000}",
         {{77824, 100096}, {277760, 300032}}, false},
        {"a forward loop keeps its start", "{'Module':'Zone','Sample':'a','Loop':'On','Loop Start':200000,'Loop End':300000,'Start':5}",
         {{199936, 222208}, {0, 22272}}, false},
        {"a forward loop of up to two seconds is kept whole",
         "{'Module':'Zone','Sample':'a','Loop':'On','Loop Start':200000,'Loop End':266150,'Start':5}",
         {{199936, 266150}, {0, 22272}}, false},
        {"so is a reversed one",
         "{'Module':'Zone','Sample':'a','Reverse':'On','Loop':'On','Loop Start':10000,'Loop End':60000,'End':300000}",
         {{9984, 60160}, {277760, 300032}}, false},
        {"an inactive group needs nothing", "", {}, true},
    };
    for (const Case& c : cases)
    {
        Rig rig(c.zones);
        ASSERT_NE(rig.instrument, nullptr) << c.what;
        // The zone is added after the group is made inactive. Sample 'a' then exists in the pool
        // but no region is asked for it.
        if (c.zones.empty())
        {
            rig.instrument->getGroup(0)->setInt(Group::kActive, 0);
            Module* zone = deserialize("{'Module':'Zone','Sample':'a'}", rig.instrument->getGroup(0));
            // Hands the new zone to the group's Zones parameter as element 0.
            ParamValue v = ParamValue::element(&zone, 0);
            rig.instrument->getGroup(0)->setParameter(Group::kZones, v);
        }
        // Computes the ranges and hands any new regions to the server, which loads them at once.
        rig.pool.updatePreloadIfNeeded();
        Sample* a = rig.pool.find("a");
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(rangesOf(a), c.expected) << c.what;
        EXPECT_EQ(a->fullyPreloaded, c.fully) << c.what;
    }
}

TEST(SamplePool, RegionsChangeOnlyWhenTheRangesDo)
{
    Rig rig("{'Module':'Zone','Sample':'a'}");
    // The first update fills once.
    rig.pool.updatePreloadIfNeeded();
    Sample* a = rig.pool.find("a");
    EXPECT_EQ(rig.server.fills, 1);
    // Returns false when nothing requested an update.
    EXPECT_FALSE(rig.pool.updatePreloadIfNeeded()) << "no request, no work";

    // A requested update that works out the same ranges reuses the loaded regions, so fills stays
    // 1.
    rig.pool.requestUpdatePreload();
    rig.pool.updatePreloadIfNeeded();
    EXPECT_EQ(rig.server.fills, 1) << "the same ranges keep the loaded regions";
    EXPECT_EQ(a->status.load(), Sample::Loaded) << "and the sample stays loaded";

    // Purging drops the only region, deletes it through the server and marks the sample NotLoaded.
    rig.pool.setInt(SamplePool::kPurge, 1);
    rig.pool.updatePreloadIfNeeded();
    EXPECT_EQ(rangesOf(a), Ranges{});
    EXPECT_EQ(rig.server.deleted, 1);
    EXPECT_EQ(a->status.load(), Sample::NotLoaded);

    rig.pool.setInt(SamplePool::kPurge, 0);
    rig.pool.setReal(SamplePool::kPreload, 0.25);
    // Here 11,025 + 256 = 11,281, which rounds down to 11,264.
    rig.pool.updatePreloadIfNeeded();
    EXPECT_EQ(rangesOf(a), (Ranges{{0, 11264}})) << "floor(0.25 * 44100) + 256, rounded down to 256";
}

TEST(PreloadRanges, NewRangesJoinTheFirstNearRegion)
{
    // The argument is the distance within which ranges join. Here 10,240 to 102,400 is a gap of
    // 92,160, far more than 22,050.
    PreloadRanges ranges(22050);
    ranges.add(102400, 112640);
    ranges.add(0, 10240);
    ASSERT_EQ(ranges.ranges.size(), 2u) << "92,160 frames apart";
    // This range overlaps both. join() then merges whatever is left, so a single range from 0 to
    // 204,800 remains.
    ranges.add(0, 204800);
    ranges.join();
    ASSERT_EQ(ranges.ranges.size(), 1u);
    EXPECT_EQ(ranges.ranges[0].first, 0);
    EXPECT_EQ(ranges.ranges[0].end, 204800);

    PreloadRanges gaps(100);
    gaps.add(0, 1000);
    gaps.add(1100, 2000);
    gaps.add(2101, 3000);
    ASSERT_EQ(gaps.ranges.size(), 2u) << "100 frames apart joins, 101 does not";
    // The range that did not join is expected at index 0.
    EXPECT_EQ(gaps.ranges[0].first, 2101);
}

TEST(SamplePool, SetFromSampleTakesTheSamplesMetadata)
{
    struct Case
    {
        int bits;
        std::vector<std::pair<int, double>> expected; // row, value
    } cases[] = {
        {0x01, {{Zone::kRootKey, 62}}},
        {0x02, {{Zone::kTune, -0.25}}},
        {0x04, {{Zone::kLowKey, 40}, {Zone::kHighKey, 44}}},
        {0x08, {{Zone::kLowVel, 10}, {Zone::kHighVel, 90}}},
        {0x10, {{Zone::kLoop, 1}, {Zone::kLoopStart, 1000}, {Zone::kLoopEnd, 5000}, {Zone::kSliceLength, 8},
                {Zone::kOrigTempo, 44100.0 * 60 * 8 / 441000}, {Zone::kStartModRange, 441000}}},
        {0x20, {{Zone::kEnd, 441000}}},
        {0x80, {{Zone::kLowKey, 60}, {Zone::kHighKey, 60}}},
        {0x04 | 0x100, {{Zone::kRootKey, 42}}},
    };
    // Every case starts from End 3000 and keys 0 to 127, then copies only the fields its bits
    // select. For 0x10 the tempo is 44,100 × 60 × 8 / 441,000 = 48 beats per minute, 8 beats over
    // 10 seconds, and the start modulation range is the full 441,000 frames. For 0x04 | 0x100 the
    // root key is the key range's midpoint, (40 + 44) / 2 = 42.
    for (const Case& c : cases)
    {
        Rig rig("{'Module':'Zone','Sample':'a','End':3000,'Low Key':0,'High Key':127}");
        Zone* zone = rig.zone(0);
        Sample* a = zone->getSample();
        a->rootKey = 62;
        a->fineTune = -0.25f;
        a->lowKey = 40;
        a->highKey = 44;
        a->lowVelocity = 10;
        a->highVelocity = 90;
        a->loopStart = 1000;
        a->loopEnd = 5000;
        a->beats = 8;
        // The first entry counts the slices and -1 ends the list.
        a->slices = {2, 0, 2000, 441000, -1};
        // Setting this row applies the selected metadata at once.
        zone->setInt(Zone::kSetFromSample, c.bits);
        for (const auto& [row, value] : c.expected)
            EXPECT_DOUBLE_EQ(zone->getNumber(row), value) << "bits " << c.bits << ", row " << row;
        // The slices are copied in every case, whatever the bits are.
        EXPECT_EQ(zone->getInt(Zone::kSlices, 0), 2) << "the sample's slices are copied into an empty list";
        EXPECT_EQ(zone->getInt(Zone::kSlices, 2), 2000);
        EXPECT_EQ(zone->getInt(Zone::kSlices, 4), -1);
    }

    // None of this sample's metadata fields are assigned, so the selected rows keep Root Key 50
    // and Low Key 0.
    Rig unknown("{'Module':'Zone','Sample':'a','Root Key':50}");
    unknown.zone(0)->setInt(Zone::kSetFromSample, 0x01 | 0x04);
    EXPECT_EQ(unknown.zone(0)->getInt(Zone::kRootKey), 50) << "unknown metadata leaves the rows alone";
    EXPECT_EQ(unknown.zone(0)->getInt(Zone::kLowKey), 0);
}

TEST(SamplePool, ScriptsReadSampleLengthsAndSlices)
{
    // No stream server is set here. The zones only need their samples' formats, which KnownSample
    // gives without loading.
    SamplePool pool;
    pool.setSampleFactory(&makeKnown, nullptr);
    CapturedText quiet;
    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(deserialize(
        "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Zones':[{'Module':'Zone','Sample':'a',"
        "'Slices':[2,0,22050,441000,-1]}, {'Module':'Zone'}]}] }",
        &pool)));
    ASSERT_NE(instrument, nullptr);
    // After loading, the sample gets 3 slices of its own, while the zone keeps its own list [2, 0,
    // 22050, 441000, -1].
    instrument->getGroup(0)->getZone(0)->getSample()->slices = {3, 0, 100, 200, 441000, -1};
    std::vector<std::string> messages;
    Module* made = deserialize("{'Module':'Script'}", instrument.get());
    auto* script = static_cast<Script*>(made);
    ParamValue v = ParamValue::element(&made, 0);
    // The script is attached as element 0 of the instrument's Scripts before a listener and source
    // are set.
    instrument->setParameter(Instrument::kScripts, v);
    script->setMessageListener(
        [](void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
        &messages);
    // The messages are checked straight after this call, so setting the source compiles it and
    // runs on init. Zone slice 1 starts at 22,050 / 44,100 s = 500000 µs. Its lengths are 22,050
    // and 441,000 − 22,050 = 418,950 frames, which are 500000 and 9500000 µs.
    script->setString(Script::kScript,
                      "on init\nmessage(get_sample_length(1) & \" \" & num_slices_zone(1) & \" \" & zone_slice_start(1, 1))\n"
                      "message(get_sample_length(2) & \" \" & num_slices_zone(2) & \" \" & zone_slice_start(1, 5))\n"
                      "message(zone_slice_length(1, 0) & \" \" & zone_slice_length(1, 1) & \" \" & zone_slice_length(2, 0))\n"
                      "end on");
    ASSERT_TRUE(script->isCompiled()) << script->getStatus();
    EXPECT_EQ(messages, (std::vector<std::string>{"10000000 3 500000", "0 0 0", "500000 9500000 0"}))
        << "10 s; the sample's 3 slices; zone slice 1 starts at frame 22050; no sample or no slice gives 0; "
           "slice lengths at the sample's own speed without a tempo of their own";

    // With "Slice Length" the zone's beats are shared out by frames and played at the current tempo.
    std::vector<std::string> beats;
    // Gives zone 1 a slice length of 8 beats.
    instrument->getGroup(0)->getZone(0)->setReal(Zone::kSliceLength, 8);
    script->setMessageListener(
        [](void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
        &beats);
    script->setString(Script::kScript, "on init\nmessage(zone_slice_length(1, 0))\nend on");
    const double bps = instrument->getScriptInterface().getBeatsPerSecond();
    ASSERT_EQ(beats.size(), 1u);
    // Slice 0 covers 22,050 of 441,000 frames, a twentieth of 8 beats, so 0.4 beat. At 2 beats per
    // second that is 200000 µs.
    EXPECT_EQ(beats[0], std::to_string(static_cast<long long>(std::llround(22050.0 / 441000 * 8 * 1e6 / bps))));
}

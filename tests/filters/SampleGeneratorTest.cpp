// The sample oscillator and the waveform modulator heard through the engine. Group 0 plays a looping
// 48 kHz sample at root key 60 (silent for the oscillator, a constant 0.5 for the modulator, so that
// levels are multiples of an unmodulated voice's); instrument mapping 1 holds one zone at root key 60
// for every key: a 480 Hz sine of amplitude 0.5, or a staircase 0.25, 0.5, 0.75, 1.0 of a tenth of a
// second per step.

#include "audio/VoiceFixture.h"

#include "state/Mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace VoiceFixture;

constexpr int kStepFrames = 4800; // a tenth of a second (the steps lie in the resident start of the sample)

const std::string& silentSample()
{
    static const std::string path = writeMono("gen-silence", std::vector<int16_t>(kSampleFrames, 0));
    return path;
}

const std::string& shortSilence()
{
    static const std::string path = writeMono("gen-short-silence", std::vector<int16_t>(4800, 0));
    return path;
}

const std::string& staircase()
{
    static const std::string path = [] {
        std::vector<int16_t> frames(4 * kStepFrames);
        for (int k = 0; k < 4 * kStepFrames; ++k)
            frames[static_cast<size_t>(k)] = static_cast<int16_t>(8192 * (k / kStepFrames + 1) - (k >= 3 * kStepFrames ? 1 : 0));
        return writeMono("staircase", frames);
    }();
    return path;
}

// Group 0 plays `groupSample` (looping unless `zoneRows` says otherwise) through `filter`; mapping 1
// holds `mappedSample`.
std::string withMapping(const std::string& filter, const std::string& mappedSample, const std::string& groupSample,
                        const std::string& groupRows = "", const std::string& zoneRows = ",'Loop':'On','Loop Start':1000,'Loop End':90000")
{
    return "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Quality':'Hermite'" + groupRows + ",'Filters':[" + filter
           + "],'Zones':[{'Module':'Zone','Sample':'<" + groupSample + "','Root Key':60" + zoneRows
           + "}]}], 'Mappings':[{'Module':'Mapping','Zones':[{'Module':'Zone','Sample':'<" + mappedSample
           + "','Root Key':60,'Loop':'On','Loop Start':1000,'Loop End':90000}]}], 'Voice Groups':[{'Module':'VoiceGroup'}] }";
}

// The group's samples and those of the instrument's mappings are resident.
bool waitForMappings(TestEngine& engine)
{
    if (!waitForPreload(engine))
        return false;
    Instrument* instrument = engine.instrument();
    for (int i = 0; i < 500; ++i)
    {
        bool ready = true;
        for (int m = 0; m < instrument->getNumMappings() && ready; ++m)
        {
            Mapping* mapping = instrument->getMapping(m);
            for (int z = 0; z < mapping->getNumZones() && ready; ++z)
            {
                Sample* s = mapping->getZone(z)->getSample();
                ready = s != nullptr && s->regions.load() != nullptr && s->regions.load()->isReady();
            }
        }
        if (ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<float> play(const std::string& text, int key, double seconds, int* voicesLeft = nullptr)
{
    TestEngine engine(text, kRate, 64);
    if (!engine.loaded())
        return {};
    engine.engine().setOfflineRenderingMode(true);
    if (!waitForMappings(engine))
        return {};
    engine.run(at(seconds), {{0, 0x90, static_cast<unsigned char>(key), 127}});
    if (voicesLeft != nullptr)
        *voicesLeft = engine.instrument()->getGroup(0)->voiceCount;
    return engine.outLeft;
}

double peakBetween(const std::vector<float>& out, double from, double to)
{
    double p = 0;
    for (long long i = at(from); i < at(to) && i < static_cast<long long>(out.size()); ++i)
        p = std::max(p, static_cast<double>(std::fabs(out[static_cast<size_t>(i)])));
    return p;
}
} // namespace

TEST(SampleOsc, PlaysTheMappedZoneAtTheKeysPitch)
{
    struct Case
    {
        int key;
        std::string rows;
        double hz;
    };
    const std::vector<Case> cases = {
        {60, "", kSineHz},
        {72, "", 2 * kSineHz},
        {72, ",'Keytrack':'Off'", kSineHz},
        {60, ",'Tune':0.6666667", 2 * kSineHz}, // +12 semitones
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.key) + c.rows);
        const std::vector<float> out =
            play(withMapping("{'Module':'FilterSampleOsc'" + c.rows + "}", sineSample(), silentSample()), c.key, 0.5);
        ASSERT_GT(out.size(), 20000u);
        EXPECT_NEAR(frequency(out, at(0.1), at(0.5)) / c.hz, 1.0, 0.001);
        // The sine's 0.5 at the voice's gain of 0.5.
        EXPECT_NEAR(peakBetween(out, 0.1, 0.5), 0.25, 0.01);
    }
}

TEST(SampleOsc, GrainsKeepThePitchWithoutRandomness)
{
    const std::vector<float> out = play(
        withMapping("{'Module':'FilterSampleOsc','Grain Mode':'On','Grain Size':0.6}", sineSample(), silentSample()), 60, 0.5);
    ASSERT_GT(out.size(), 20000u);
    EXPECT_NEAR(frequency(out, at(0.1), at(0.5)) / kSineHz, 1.0, 0.01);
    EXPECT_GT(peakBetween(out, 0.1, 0.5), 0.1);
}

TEST(SampleOsc, AMissingMappingIsSilentAndDoesNotKeepTheVoice)
{
    // The group's own sample is 0.1 s of silence without a loop: the voice ends with it unless a
    // generator keeps it.
    int voices = -1;
    const std::vector<float> missing = play(withMapping("{'Module':'FilterSampleOsc','Mapping':5}", sineSample(), shortSilence(), "", ""), 60, 0.3, &voices);
    ASSERT_FALSE(missing.empty());
    EXPECT_EQ(peakBetween(missing, 0.0, 0.3), 0.0);
    EXPECT_EQ(voices, 0);

    const std::vector<float> found = play(withMapping("{'Module':'FilterSampleOsc'}", sineSample(), shortSilence(), "", ""), 60, 0.3, &voices);
    EXPECT_EQ(voices, 1);
    EXPECT_GT(peakBetween(found, 0.2, 0.3), 0.2);
}

TEST(ModWaveform, PlaysTheZoneIntoEventParameterZero)
{
    // Event parameter 0 scales the group's volume (a full-depth multiplying routing), so the output
    // climbs the staircase: 0.25, 0.5, 0.75, 1 of an unmodulated voice, a tenth of a second each at
    // "Speed" 100 %, four times as fast at 400 %.
    const std::string routing = ",'ModRoutings':[{'Module':'ModRouting','Source':'Event Param 0','Depth':1.0,'Dest':'Volume'}]";
    struct Case
    {
        std::string rows;
        double stepSeconds;
    };
    for (const Case& c : {Case{"", 0.1}, Case{",'Speed':1.0", 0.025}})
    {
        SCOPED_TRACE(c.rows);
        const std::vector<float> out =
            play(withMapping("{'Module':'FilterModWaveform'" + c.rows + "}", staircase(), dcSample(), routing), 60, 0.9);
        ASSERT_GT(out.size(), 40000u);
        for (int step = 0; step < 4; ++step)
        {
            const double t = (step + 0.5) * c.stepSeconds;
            EXPECT_NEAR(out[static_cast<size_t>(at(t))] / kUnitLevel, 0.25 * (step + 1), 0.02) << "step " << step;
        }
    }
}

TEST(ModWaveform, AsPlayedReadsThePlayedKeysZoneAtItsOwnRate)
{
    // "Key" -1 ("As Played") with "Keytrack": key 72 reads the same zone at the zone's own rate.
    const std::string routing = ",'ModRoutings':[{'Module':'ModRouting','Source':'Event Param 0','Depth':1.0,'Dest':'Volume'}]";
    const std::vector<float> out =
        play(withMapping("{'Module':'FilterModWaveform','Key':-1}", staircase(), dcSample(), routing + ",'Tracking':0"), 72, 0.9);
    ASSERT_GT(out.size(), 40000u);
    EXPECT_NEAR(out[static_cast<size_t>(at(0.05))] / kUnitLevel, 0.25, 0.02);
    EXPECT_NEAR(out[static_cast<size_t>(at(0.15))] / kUnitLevel, 0.5, 0.02);
}

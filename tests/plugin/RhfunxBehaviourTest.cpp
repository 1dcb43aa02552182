// RH-FUNX's own content through the plug-in processor: phrases follow the host transport, and latch,
// mute, solo, speed, swing and kit switching do what the plug-in's controls promise. Notes are observed
// where they reach the instrument's groups (engine samples).

#include "RoduvazAudioProcessor.h"
#include "SampleDataWait.h"
#include "DSPParameter.h"
#include "ProgramManagerBase.h"
#include "QEBlobFileReader.h"
#include "audio/SamplePool.h"
#include "audio/Voice.h"
#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>


namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 441;

struct Note
{
    long long sample;
    int key;
};

class Recorder : public InstrumentObserver
{
public:
    explicit Recorder(const Context* context_) : context(context_) {}
    void noteEvent(const ScriptEvent& event) override
    {
        if (!event.released)
            notes.push_back({now(), event.note});
    }
    void voiceStarted(int groupIndex, const Voice&) override { groups.push_back({now(), groupIndex}); }

    std::vector<Note> notes;
    std::vector<Note> groups; // (sample, group index) of every voice started

private:
    long long now() const { return static_cast<long long>(context->renderSample()); }
    const Context* context;
};

class Transport : public juce::AudioPlayHead
{
public:
    double tempo = 120;
    bool playing = true;
    long long sample = 0;       // host position of the block
    long long playStart = 0;    // where the song position is 0

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double quarters = static_cast<double>(sample - playStart) / kRate * tempo / 60.0;
        info.setBpm(tempo);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(sample);
        info.setPpqPosition(playing ? quarters : 0.0);
        info.setPpqPositionOfLastBarStart(playing ? std::floor(quarters / 4.0) * 4.0 : 0.0);
        info.setIsPlaying(playing);
        return info;
    }
};

class Rhfunx : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        ASSERT_TRUE(reader->setPath(RHFUNX_BLOB_PATH));
        processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
        processor->initializeAllParameters();
        ASSERT_NE(processor->getEngine().getInstrument(), nullptr);
        recorder = std::make_unique<Recorder>(processor->getEngine().getContext());
        processor->getEngine().getInstrument()->setObserver(recorder.get());
        processor->setPlayHead(&transport);
        processor->setNonRealtime(true);
        processor->prepareToPlay(kRate, kBlock);
        EXPECT_TRUE(waitForSampleData(*processor));
    }
    void TearDown() override
    {
        if (processor != nullptr && processor->getEngine().getInstrument() != nullptr)
            processor->getEngine().getInstrument()->setObserver(nullptr);
        if (processor != nullptr)
            processor->setPlayHead(nullptr);
    }

    void set(const char* key, const char* text)
    {
        DSPParameter* parameter = processor->getDSPParameter(processor->getParameterIndex(key));
        ASSERT_NE(parameter, nullptr) << "no parameter " << key;
        parameter->setValueNotifyingHost(parameter->getValueForText(text));
    }

    // Renders until the host position reaches `until`, with MIDI at absolute samples.
    void runTo(long long until, std::vector<std::pair<long long, juce::MidiMessage>> midi = {})
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        while (transport.sample < until)
        {
            const int n = static_cast<int>(std::min<long long>(kBlock, until - transport.sample));
            juce::MidiBuffer events;
            for (const auto& [at, message] : midi)
                if (at >= transport.sample && at < transport.sample + n)
                    events.addEvent(message, static_cast<int>(at - transport.sample));
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            processor->processBlock(buffer, events);
            transport.sample += n;
        }
    }

    long long bar(double bars) const { return std::llround(bars * 4 * 60.0 / transport.tempo * kRate); }

    std::vector<Note> notesBetween(long long from, long long to) const
    {
        std::vector<Note> found;
        for (const Note& n : recorder->notes)
            if (n.sample >= from && n.sample < to)
                found.push_back(n);
        return found;
    }

    static juce::MidiMessage on(int key) { return juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)); }
    static juce::MidiMessage off(int key) { return juce::MidiMessage::noteOff(1, key); }

    Transport transport;
    std::unique_ptr<RoduvazAudioProcessor> processor;
    std::unique_ptr<Recorder> recorder;
};

// The factory presets installed below a home of their own, as cmake --install puts them; restores the
// previous home when it goes.
class InstalledPresets
{
public:
    InstalledPresets()
    {
        previousHome = juce::SystemStats::getEnvironmentVariable("RHFUNX_HOME", {});
        home = juce::File::createTempFile("rhfunx-presets-home");
        const juce::File share = home.getChildFile("share/ZUVO/RH-FUNX");
        copied = juce::File(RHFUNX_FACTORY_PRESETS).copyDirectoryTo(share.getChildFile("Presets"));
        setenv("RHFUNX_HOME", home.getFullPathName().toRawUTF8(), 1);
        ProgramManagerBase::resetSharedState();
    }
    ~InstalledPresets()
    {
        ProgramManagerBase::resetSharedState();
        if (previousHome.isNotEmpty())
            setenv("RHFUNX_HOME", previousHome.toRawUTF8(), 1);
        else
            unsetenv("RHFUNX_HOME");
        home.deleteRecursively();
    }
    bool copied = false;

private:
    juce::String previousHome;
    juce::File home;
};
} // namespace

// A fresh instance, and every factory preset, plays the held phrase at the speed it means: at normal
// speed a one- or two-bar phrase fills four bars two or four times, at half speed half as often, at
// double speed twice as often. Each count is compared with the same set-up switched to "Normal".
TEST_F(Rhfunx, FreshInstanceAndFactoryPresetsPlayPhrasesAtTheirOwnSpeed)
{
    // The presets are scanned once per process: this test's processors are the only ones alive.
    processor->getEngine().getInstrument()->setObserver(nullptr);
    processor->setPlayHead(nullptr);
    processor.reset();
    InstalledPresets installed;
    ASSERT_TRUE(installed.copied);
    const std::map<juce::String, double> speedOf = {{"Half-Time Haze", 0.5}, {"Double Trouble", 2.0}};

    // Four bars of the phrase of key 60 from bar 1, latched, on a processor made as a host makes it.
    auto playFourBars = [&](const juce::String& preset, bool forceNormal, juce::String& speedText) -> long long {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        if (!reader->setPath(RHFUNX_BLOB_PATH))
            return -1;
        processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
        processor->initializeAllParameters();
        ProgramManagerBase* manager = processor->getProgramManager();
        if (preset.isNotEmpty())
        {
            const ProgramManagerBase::Program* chosen = nullptr;
            for (const auto& bank : ProgramManagerBase::getPrograms())
                for (const auto& category : bank.second)
                    for (const auto& program : category.second)
                        if (program.second.name == preset)
                            chosen = &program.second;
            if (chosen == nullptr || !manager->loadProgram(chosen))
                return -1;
        }
        if (forceNormal)
            set("speed", "Normal");
        set("latch", "1");
        DSPParameter* speed = processor->getDSPParameter(processor->getParameterIndex("speed"));
        speedText = speed->getText(speed->getValue(), 0);
        recorder = std::make_unique<Recorder>(processor->getEngine().getContext());
        processor->getEngine().getInstrument()->setObserver(recorder.get());
        transport = Transport();
        processor->setPlayHead(&transport);
        processor->setNonRealtime(true);
        processor->prepareToPlay(kRate, kBlock);
        EXPECT_TRUE(waitForSampleData(*processor));
        runTo(bar(5.5), {{100, on(60)}});
        processor->getEngine().getInstrument()->setObserver(nullptr);
        processor->setPlayHead(nullptr);
        const std::vector<Note> notes = notesBetween(bar(1), bar(5));
        if (notes.empty() || notes.front().sample != bar(1))
            return -2; // not started on the host's bar line
        return static_cast<long long>(notes.size());
    };

    juce::String speedText;
    // Without a preset the controls start at the script's defaults; the installed initial patch too.
    const long long fresh = playFourBars({}, false, speedText);
    EXPECT_EQ(speedText, "Normal");
    ASSERT_GT(fresh, 0);
    for (const juce::String& preset : {"Preemotive", "Vintage Soul", "Electro Punch", "Dusty Tape", "Arena",
                                       "Wide Open", "Half-Time Haze", "Double Trouble", "Pocket Ghost"})
    {
        const long long played = playFourBars(preset, false, speedText);
        juce::String normalText;
        const long long normal = playFourBars(preset, true, normalText);
        ASSERT_GT(played, 0) << preset;
        ASSERT_GT(normal, 0) << preset;
        const auto it = speedOf.find(preset);
        const double factor = it != speedOf.end() ? it->second : 1.0;
        EXPECT_EQ(speedText, factor == 1.0 ? "Normal" : factor < 1.0 ? "Half" : "Double") << preset;
        EXPECT_EQ(static_cast<double>(played), factor * static_cast<double>(normal)) << preset;
    }
}

TEST_F(Rhfunx, PhraseStartsOnTheNextBarAndStopsWithTheTransport)
{
    set("latch", "1");
    runTo(bar(4), {{bar(0.5), on(60)}, {bar(0.5) + 1000, off(60)}});
    ASSERT_FALSE(recorder->notes.empty());
    EXPECT_EQ(recorder->notes.front().sample, bar(1)) << "queued in the first bar, it starts on the second";
    EXPECT_TRUE(notesBetween(0, bar(1)).empty());
    EXPECT_GT(notesBetween(bar(2), bar(4)).size(), 8u) << "latched, it keeps playing";

    transport.playing = false;
    const long long stopped = transport.sample;
    runTo(stopped + bar(2));
    EXPECT_TRUE(notesBetween(stopped, stopped + bar(2)).empty()) << "the transport stopped the phrase";
}

TEST_F(Rhfunx, WithoutLatchThePhraseEndsWithItsKey)
{
    runTo(bar(4), {{100, on(60)}, {bar(2) + 100, off(60)}});
    EXPECT_GT(notesBetween(0, bar(2)).size(), 8u) << "a key pressed at the bar line starts there";
    EXPECT_TRUE(notesBetween(bar(2) + 100 + kBlock, bar(4)).empty());
}

TEST_F(Rhfunx, MuteAndSoloActOnPhrasesAndOneShots)
{
    set("latch", "1");
    runTo(bar(2), {{100, on(60)}});
    std::set<int> keys;
    for (const Note& n : notesBetween(bar(1), bar(2)))
        keys.insert(n.key);
    ASSERT_TRUE(keys.count(36) == 1 && keys.size() > 1) << "the phrase plays bass drum 1 and more";

    set("mute1", "1");
    runTo(bar(4), {{bar(3) + 500, on(36)}});
    const std::vector<Note> muted = notesBetween(bar(2) + kBlock, bar(4));
    ASSERT_GT(muted.size(), 4u) << "the other sounds of the phrase play on";
    for (const Note& n : muted)
        EXPECT_NE(n.key, 36) << "muted bass drum 1 at " << n.sample;

    set("mute1", "0");
    set("solo3", "1"); // snare 1 alone
    runTo(bar(6), {{bar(5) + 500, on(36)}});
    const std::vector<Note> soloed = notesBetween(bar(4) + kBlock, bar(6));
    EXPECT_FALSE(soloed.empty());
    for (const Note& n : soloed)
        EXPECT_EQ(n.key, 38) << "only the soloed snare, at " << n.sample;
}

// The held phrase (one or two bars long) over two bars straight; then with swing 100, where every
// off-beat sixteenth (ticks 180..359 of each eighth of 480) moves half a sixteenth later (120 ticks,
// 3000 samples at 120 bpm) and every other note stays; then at double speed, where two bars' notes fit
// into one.
TEST_F(Rhfunx, SpeedAndSwingMoveThePhraseNotes)
{
    constexpr long long kSamplesPerTick = 25; // 48 kHz, 120 bpm, 960 ticks per quarter
    set("latch", "1");
    runTo(bar(3), {{100, on(60)}});
    std::multiset<std::pair<long long, int>> straight, expectedSwung;
    for (const Note& n : notesBetween(bar(1), bar(3)))
    {
        const long long offset = n.sample - bar(1);
        ASSERT_EQ(offset % kSamplesPerTick, 0) << "straight notes sit on ticks";
        const long long tick = offset / kSamplesPerTick;
        straight.insert({offset, n.key});
        const bool offBeat = tick % 480 >= 180 && tick % 480 < 360;
        expectedSwung.insert({offset + (offBeat ? 120 * kSamplesPerTick : 0), n.key});
    }
    ASSERT_GT(straight.size(), 8u);
    ASSERT_NE(straight, expectedSwung) << "the phrase has off-beat sixteenths";

    set("swing", "100");
    runTo(bar(7));
    std::multiset<std::pair<long long, int>> swung;
    for (const Note& n : notesBetween(bar(5), bar(7)))
        swung.insert({n.sample - bar(5), n.key});
    EXPECT_EQ(swung, expectedSwung) << "off-beat sixteenths half a sixteenth later, the rest in place";

    set("swing", "0");
    set("speed", "Double");
    runTo(bar(10));
    EXPECT_EQ(notesBetween(bar(8), bar(9)).size(), straight.size())
        << "double speed plays two bars of the phrase in one";
}

TEST_F(Rhfunx, KitSwitchKeepsTheGrooveAndChangesTheSounds)
{
    set("latch", "1");
    runTo(bar(2), {{100, on(60)}});
    std::vector<long long> before;
    for (const Note& n : notesBetween(bar(1), bar(2)))
        before.push_back(n.sample - bar(1));

    set("kit", "Electronic");
    runTo(bar(4));
    std::vector<long long> after;
    for (const Note& n : notesBetween(bar(3), bar(4)))
        after.push_back(n.sample - bar(3));
    EXPECT_EQ(after, before) << "the groove goes on on the same grid";
    // Kit k's groups are k * 32 .. k * 32 + 31.
    int voicesBefore = 0, voicesAfter = 0;
    for (const Note& g : recorder->groups)
    {
        if (g.sample >= bar(1) && g.sample < bar(2))
        {
            ++voicesBefore;
            EXPECT_LT(g.key, 32) << "the first kit before the switch";
        }
        if (g.sample >= bar(3) && g.sample < bar(4))
        {
            ++voicesAfter;
            EXPECT_TRUE(g.key >= 64 && g.key < 96) << "the Electronic kit after it, group " << g.key;
        }
    }
    EXPECT_GT(voicesBefore, 4);
    EXPECT_GT(voicesAfter, 4);
}


// A bounce started the moment the plug-in is created has every hit from the first note on: the
// processor loads the kit's preload before the host gets it, and offline rendering waits for any
// preload still in flight. The same render after a long wait is identical, sample for sample.
// Each sound's "output" starts on its family's output, is kept in the host state but not in presets (a
// preset never moves a sound to another mixer channel), and a state from before the sounds had outputs
// of their own plays every sound in the main mix.
TEST_F(Rhfunx, OutputsLiveInTheHostStateAndOldStatesPlayEverySoundOnMain)
{
    auto textOf = [](RoduvazAudioProcessor& p, const juce::String& key) {
        DSPParameter* parameter = p.getDSPParameter(p.getParameterIndex(key));
        return parameter != nullptr ? parameter->getText() : juce::String("(none)");
    };
    const std::pair<const char*, const char*> families[] = {{"output1", "Kick"},   {"output3", "Snare"},
                                                            {"output7", "Hats"},   {"output8", "Toms"},
                                                            {"output14", "Cymbals"}, {"output15", "Percussion"}};
    for (const auto& [key, family] : families)
        EXPECT_EQ(textOf(*processor, key), family) << key;

    set("output1", "Toms");
    juce::MemoryBlock block;
    processor->getStateInformation(block);
    const juce::var state = juce::JSON::parse(block.toString());
    int outputsInState = 0;
    juce::Array<juce::var> before;
    for (const juce::var& setting : *state["dsp_settings"].getArray())
    {
        const bool output = setting["key"].toString().startsWith("output");
        outputsInState += output ? 1 : 0;
        if (!output)
            before.add(setting);
    }
    EXPECT_EQ(outputsInState, 16);
    const juce::var preset(processor->collectStateInformation(false, true).get());
    for (const juce::var& setting : *preset["dsp_settings"].getArray())
        EXPECT_FALSE(setting["key"].toString().startsWith("output")) << setting["key"].toString();

    auto restore = [](const juce::var& text) {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        reader->setPath(RHFUNX_BLOB_PATH);
        auto fresh = std::make_unique<RoduvazAudioProcessor>(reader.release());
        fresh->initializeAllParameters();
        const juce::String json = juce::JSON::toString(text);
        fresh->setStateInformation(json.toRawUTF8(), static_cast<int>(json.getNumBytesAsUTF8()));
        return fresh;
    };
    auto same = restore(state);
    EXPECT_EQ(textOf(*same, "output1"), "Toms");
    EXPECT_EQ(textOf(*same, "output3"), "Snare");

    juce::DynamicObject::Ptr old = state.getDynamicObject()->clone();
    old->setProperty("dsp_settings", before);
    auto fromOld = restore(juce::var(old.get()));
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(textOf(*fromOld, "output" + juce::String(n)), "Main") << n;
}

TEST(RhfunxLoading, BounceRightAfterCreationHasItsFirstHits)
{
    auto render = [](bool waitFirst) {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        EXPECT_TRUE(reader->setPath(RHFUNX_BLOB_PATH));
        auto processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
        processor->initializeAllParameters();
        if (waitFirst)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        processor->setNonRealtime(true);
        processor->prepareToPlay(kRate, 512);
        EXPECT_FALSE(processor->getEngine().getLoadingStatus()) << "prepared means loaded";
        // A dense first bar of one-shots: every sound of the kit once, a sixteenth apart, from sample 0.
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, 512);
        for (int block = 0; block < 48; ++block)
        {
            juce::MidiBuffer events;
            for (int key = 36; key <= 51; ++key)
            {
                const int at = (key - 36) * 6000 - block * 512;
                if (at >= 0 && at < 512)
                    events.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(110)), at);
            }
            buffer.clear();
            processor->processBlock(buffer, events);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
        }
        return out;
    };
    const std::vector<float> immediate = render(false);
    const std::vector<float> waited = render(true);
    ASSERT_EQ(immediate.size(), waited.size());
    float peakFirstHit = 0;
    for (size_t i = 0; i < 2000; ++i)
        peakFirstHit = std::max(peakFirstHit, std::fabs(immediate[i]));
    EXPECT_GT(peakFirstHit, 0.05f) << "the bass drum on sample 0 sounds";
    EXPECT_EQ(immediate, waited);
}

namespace
{
// RH-FUNX with "latch" on, bouncing offline in host blocks of hostBlock against transport.
std::unique_ptr<RoduvazAudioProcessor> latchedBounce(Transport& transport, int hostBlock)
{
    auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
    EXPECT_TRUE(reader->setPath(RHFUNX_BLOB_PATH));
    auto processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
    processor->initializeAllParameters();
    DSPParameter* latch = processor->getDSPParameter(processor->getParameterIndex("latch"));
    latch->setValueNotifyingHost(1.0f);
    processor->setPlayHead(&transport);
    processor->setNonRealtime(true);
    processor->prepareToPlay(kRate, hostBlock);
    EXPECT_TRUE(waitForSampleData(*processor));
    return processor;
}
} // namespace

// One change, two ways: the kit switched by its default controller (20) at the first sample of a bar,
// or by host automation arriving with the block that starts there. Both give the same audio.
TEST(RhfunxChanges, ControllerAndAutomationAtTheSameSampleSoundTheSame)
{
    constexpr int kHostBlock = 480; // divides the bar (96,000 samples at 120 bpm)
    auto render = [](bool byController) {
        Transport transport;
        auto processor = latchedBounce(transport, kHostBlock);
        const long long bar = 96000, change = 2 * bar;
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, kHostBlock);
        for (long long at = 0; at < 4 * bar; at += kHostBlock)
        {
            juce::MidiBuffer midi;
            if (at == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 100);
            if (at == change)
            {
                if (byController)
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 64), 0);
                else
                {
                    DSPParameter* kit = processor->getDSPParameter(processor->getParameterIndex("kit"));
                    kit->setValueNotifyingHost(kit->getValueForText("Electronic"));
                }
            }
            transport.sample = at;
            buffer.clear();
            processor->processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kHostBlock);
        }
        processor->setPlayHead(nullptr);
        return out;
    };
    const std::vector<float> controller = render(true), automation = render(false);
    ASSERT_EQ(controller.size(), automation.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < controller.size(); ++i)
        if (controller[i] != automation[i] && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << "the first difference at sample " << first;
}

// One song, any host block size: a latched phrase with one-shots between its hits, the kit, character,
// style and special changed by their controllers, pitch bend and the mod wheel, played offline through
// the processor in host blocks of 32, 64, 256, 441 and 4096 samples. Notes, envelopes, smoothing and the
// effects advance on the same samples whatever the block size, so every render matches the one in
// blocks of 64 within -90 dBFS.
TEST(RhfunxBlocks, TheSameSongInAnyHostBlockSizeSoundsTheSame)
{
    constexpr long long kBar = 96000; // 120 bpm at 48 kHz
    constexpr long long kSongLength = 4 * kBar;
    std::vector<std::pair<long long, juce::MidiMessage>> song = {
        {100, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100))},
        {kBar + 1234, juce::MidiMessage::controllerEvent(1, 20, 64)},  // kit
        {kBar + 20000, juce::MidiMessage::controllerEvent(1, 21, 80)}, // character
        {2 * kBar + 777, juce::MidiMessage::controllerEvent(1, 23, 40)}, // style
        {2 * kBar + 5000, juce::MidiMessage::controllerEvent(1, 25, 100)}, // special
        {3 * kBar + 31, juce::MidiMessage::controllerEvent(1, 1, 127)},
    };
    for (long long at = 37; at < kSongLength; at += 6000 * 3)
    {
        const int key = 36 + static_cast<int>((at / 6000) % 16);
        song.push_back({at, juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(90))});
        song.push_back({at + 2999, juce::MidiMessage::noteOff(1, key)});
    }
    for (int step = 0; step < 64; ++step)
        song.push_back({kBar + 50000 + step * 301, juce::MidiMessage::pitchWheel(1, 8192 + step * 100)});

    auto render = [&song](int hostBlock) {
        Transport transport;
        auto processor = latchedBounce(transport, hostBlock);
        std::vector<float> out;
        out.reserve(static_cast<size_t>(2 * kSongLength));
        juce::AudioBuffer<float> buffer(2, hostBlock);
        for (long long at = 0; at < kSongLength; at += hostBlock)
        {
            const int n = static_cast<int>(std::min<long long>(hostBlock, kSongLength - at));
            juce::MidiBuffer midi;
            for (const auto& [when, message] : song)
                if (when >= at && when < at + n)
                    midi.addEvent(message, static_cast<int>(when - at));
            transport.sample = at;
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            processor->processBlock(buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                out.push_back(buffer.getSample(0, i));
                out.push_back(buffer.getSample(1, i));
            }
        }
        processor->setPlayHead(nullptr);
        return out;
    };

    const std::vector<float> reference = render(64);
    double referencePeak = 0;
    for (float v : reference)
        referencePeak = std::max(referencePeak, static_cast<double>(std::fabs(v)));
    ASSERT_GT(referencePeak, 0.05) << "the song sounds";
    const double limit = std::pow(10.0, -90.0 / 20.0);
    for (int hostBlock : {32, 256, 441, 4096})
    {
        const std::vector<float> other = render(hostBlock);
        ASSERT_EQ(other.size(), reference.size());
        double worst = 0;
        size_t worstAt = 0, firstAt = 0;
        for (size_t i = 0; i < other.size(); ++i)
        {
            const double d = std::fabs(static_cast<double>(other[i]) - reference[i]);
            if (d > limit && firstAt == 0)
                firstAt = i / 2 + 1;
            if (d > worst)
            {
                worst = d;
                worstAt = i / 2;
            }
        }
        EXPECT_LE(worst, limit) << "host blocks of " << hostBlock << ": " << 20 * std::log10(worst)
                                << " dBFS at sample " << worstAt << ", first difference at " << static_cast<long long>(firstAt) - 1;
    }
}

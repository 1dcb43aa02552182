// RH-FUNX's own content through the plug-in processor: phrases follow the host transport, and latch,
// mute, solo, speed, swing and kit switching do what the plug-in's controls promise. Notes are observed
// where they reach the instrument's groups (engine samples).

#include "RoduvazAudioProcessor.h"
#include "DSPParameter.h"
#include "QEBlobFileReader.h"
#include "audio/SamplePool.h"
#include "audio/Voice.h"
#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/Instrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#ifdef RHFUNX_BLOB_PATH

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
    long long now() const { return static_cast<long long>(context->sampleCounter) + context->renderOffset; }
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
        SamplePool* pool = processor->getEngine().getSamplePool();
        pool->updatePreloadIfNeeded();
        for (int i = 0; pool->loading() && i < 30000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
} // namespace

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
    for (const Note& n : notesBetween(bar(2) + kBlock, bar(4)))
        EXPECT_NE(n.key, 36) << "muted bass drum 1 at " << n.sample;

    set("mute1", "0");
    set("solo3", "1"); // snare 1 alone
    runTo(bar(6), {{bar(5) + 500, on(36)}});
    const std::vector<Note> soloed = notesBetween(bar(4) + kBlock, bar(6));
    EXPECT_FALSE(soloed.empty());
    for (const Note& n : soloed)
        EXPECT_EQ(n.key, 38) << "only the soloed snare, at " << n.sample;
}

TEST_F(Rhfunx, SpeedAndSwingMoveThePhraseNotes)
{
    set("latch", "1");
    runTo(bar(3), {{100, on(60)}});
    const size_t normal = notesBetween(bar(1), bar(2)).size();
    std::set<long long> straight;
    for (const Note& n : notesBetween(bar(1), bar(2)))
        straight.insert((n.sample - bar(1)));

    set("speed", "Double");
    runTo(bar(6));
    const size_t doubled = notesBetween(bar(4), bar(5)).size();
    EXPECT_NEAR(static_cast<double>(doubled), 2.0 * normal, 0.25 * normal) << "double speed plays the phrase twice per bar";

    set("speed", "Normal");
    set("swing", "100");
    runTo(bar(10));
    std::set<long long> swung;
    for (const Note& n : notesBetween(bar(8), bar(9)))
        swung.insert(n.sample - bar(8));
    EXPECT_NE(swung, straight) << "swing moves the off-beat sixteenths";
    const long long quarter = bar(0.25);
    for (long long beat = 0; beat < 4; ++beat)
        EXPECT_EQ(straight.count(beat * quarter), swung.count(beat * quarter)) << "notes on the beat stay, beat " << beat;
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

#endif

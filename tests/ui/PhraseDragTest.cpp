// Dragging a phrase out of the phrase keyboard, in the real window on RH-FUNX's own content, shown on
// the display so that the window system can take the drag. The host's tempo reaches the processor
// through one block with a play head. What the dragged file must hold is recorded independently: a
// fresh processor on the same content with the same settings, played by PhraseExport.

#include "EditorFixture.h"
#include "SampleDataWait.h"
#include "KeyboardGestures.h"

#include "PhraseExport.h"
#include "RoduvazKeyboard.h"
#include "state/DebugText.h"

#include <vector>

using namespace editorfixture;
using namespace keyboardgestures;

namespace
{
// A stopped transport at one tempo.
class TempoOnly : public juce::AudioPlayHead
{
public:
    explicit TempoOnly(double bpm_) : bpm(bpm_) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        return info;
    }

private:
    double bpm;
};

struct Setting
{
    const char* key;
    const char* text; // as rhfunx-render --set takes it
};

void apply(RoduvazAudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (const Setting& s : settings)
    {
        DSPParameter* p = processor.getDSPParameter(processor.getParameterIndex(s.key));
        ASSERT_NE(p, nullptr) << s.key;
        p->setValueNotifyingHost(p->getValueForText(s.text));
    }
}

// The note-ons of a MIDI file: tick, key, velocity.
std::vector<PhraseExport::Note> noteOnsOf(const juce::File& file, int& ticksPerQuarter)
{
    std::vector<PhraseExport::Note> notes;
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    if (!in.openedOk() || !midi.readFrom(in) || midi.getNumTracks() != 1)
        return notes;
    ticksPerQuarter = midi.getTimeFormat();
    for (const auto* holder : *midi.getTrack(0))
        if (holder->message.isNoteOn())
            notes.push_back({static_cast<int>(holder->message.getTimeStamp()), holder->message.getNoteNumber(),
                             holder->message.getVelocity()});
    return notes;
}

// Debug lines printed while a test runs.
void collect(void* lines, const char* text)
{
    static_cast<juce::StringArray*>(lines)->add(text);
}

class PhraseDragTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        PlatformPaths::cacheFolder().deleteRecursively();
        setDebugTextSink(&collect, &printed);
    }

    void TearDown() override
    {
        resetDebugTextSink();
        EditorTest::TearDown();
    }

    void useContent()
    {
        processor.reset();
        processor = makeContentProcessor();
        ASSERT_NE(processor, nullptr) << RHFUNX_BLOB_PATH;
        ASSERT_NE(processor->getEngine().getInstrument(), nullptr);
    }

    // One block under a transport at this tempo.
    void hostPlaysAt(double bpm)
    {
        TempoOnly head(bpm);
        processor->setPlayHead(&head);
        processor->setNonRealtime(true);
        processor->prepareToPlay(48000.0, 256);
        EXPECT_TRUE(waitForSampleData(*processor));
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        processor->setPlayHead(nullptr);
    }

    // The editor on the display (when there is one) and its phrase keyboard.
    RoduvazKeyboard* openKeyboard()
    {
        RoduvazEditor& e = openEditor();
        if (hasDisplay())
        {
            e.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
            e.setVisible(true);
            pumpMessages();
        }
        return control<RoduvazKeyboard>("roduvaz_keyboard");
    }

    int noteRequest() const { return processor->getKeyboardStateManager().noteRequest.load(); }

    static juce::Array<juce::File> cachedFiles()
    {
        return PlatformPaths::cacheFolder().findChildFiles(juce::File::findFiles, false);
    }

    juce::StringArray printed;
};
} // namespace

// Out of the keyboard from a phrase key: the key stops, the phrase as the plug-in plays it now (style,
// speed, swing, mutes; the host's tempo) lies in the cache folder under its readable name, and the
// window system has the drag. Back over the keys during the drag nothing plays.
TEST_F(PhraseDragTest, ADragFromAPhraseKeyOutOfTheKeyboardOffersThePhraseAsAMidiFile)
{
    useContent();
    const struct Case
    {
        int key;
        double bpm;
        std::vector<Setting> settings; // on top of the earlier rows'
        const char* fileName;
        int mutedKey; // a sound key the phrase must not play, or -1
    } cases[] = {
        {62, 104.0, {}, "Funk 03 - 104 bpm.mid", -1},
        {72, 92.5, {{"style", "Hip-Hop"}, {"speed", "Double"}, {"swing", "40"}, {"mute3", "1"}}, "Hip-Hop 13 - 92.5 bpm.mid", 38},
        {83, 140.0, {{"style", "Funk"}, {"speed", "Half"}, {"swing", "-30"}, {"mute3", "0"}}, "Funk 24 - 140 bpm.mid", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        apply(*processor, c.settings);
        hostPlaysAt(c.bpm);
        RoduvazKeyboard* keyboard = openKeyboard();
        ASSERT_NE(keyboard, nullptr);

        const juce::Point<int> down(keyLeft(c.key) + 12, 20);
        press(*keyboard, down);
        EXPECT_EQ(noteRequest() & 0xFF, c.key);
        drag(*keyboard, down.translated(2, 30), down);
        EXPECT_EQ(keyboard->getDragOut().count, 0) << "along the key it only plays";
        const juce::Point<int> out(down.x + 10, kKeyboardHeight + 30);
        drag(*keyboard, out, down);
        ASSERT_EQ(keyboard->getDragOut().count, 1) << juce::String(printed.joinIntoString("\n"));
        EXPECT_EQ(noteRequest(), 0) << "the phrase key is let go";
        drag(*keyboard, {keyLeft(60) + 12, 20}, down);
        EXPECT_EQ(noteRequest(), 0) << "back over the keys the drag plays nothing";
        release(*keyboard, {keyLeft(60) + 12, 20});

        const juce::File file = keyboard->getDragOut().file;
        EXPECT_EQ(file, PlatformPaths::cacheFolder().getChildFile(c.fileName));
        EXPECT_EQ(keyboard->getDragOut().taken, hasDisplay()) << "the window system took the drag";
        int ticksPerQuarter = 0;
        const std::vector<PhraseExport::Note> notes = noteOnsOf(file, ticksPerQuarter);

        // What the plug-in plays for the key with these settings.
        std::unique_ptr<RoduvazAudioProcessor> fresh = makeContentProcessor();
        ASSERT_NE(fresh, nullptr);
        for (const Case& earlier : cases)
        {
            apply(*fresh, earlier.settings);
            if (&earlier == &c)
                break;
        }
        PhraseExport::Phrase expected;
        juce::String error;
        ASSERT_TRUE(PhraseExport::record(*fresh, c.key, 0, c.bpm, expected, error)) << error;
        fresh.reset();
        ASSERT_GT(expected.notes.size(), 4u);
        EXPECT_EQ(ticksPerQuarter, expected.ticksPerQuarter);
        ASSERT_EQ(notes.size(), expected.notes.size());
        for (size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ(notes[i].tick, expected.notes[i].tick) << "note " << i;
            EXPECT_EQ(notes[i].key, expected.notes[i].key) << "note " << i;
            EXPECT_EQ(notes[i].velocity, expected.notes[i].velocity) << "note " << i;
            EXPECT_NE(notes[i].key, c.mutedKey) << "note " << i;
        }
        editor.reset();
        pumpMessages();
    }
    EXPECT_EQ(cachedFiles().size(), 3) << "one file per drag";
}

// A click, a drag along the keys, a few pixels off the keyboard, or off it from a one-shot key: the keys
// play as ever, and nothing is dragged or written.
TEST_F(PhraseDragTest, ClicksAndDragsThatStayNearTheKeysOnlyPlay)
{
    useContent();
    RoduvazKeyboard* keyboard = openKeyboard();
    ASSERT_NE(keyboard, nullptr);

    const juce::Point<int> onPhrase(keyLeft(60) + 12, 20);
    press(*keyboard, onPhrase);
    EXPECT_EQ(noteRequest() & 0xFF, 60);
    release(*keyboard, onPhrase);
    EXPECT_EQ(noteRequest(), 0);

    press(*keyboard, onPhrase);
    drag(*keyboard, {keyLeft(62) + 12, 20}, onPhrase);
    EXPECT_EQ(noteRequest() & 0xFF, 62) << "a drag along the phrase keys plays each";
    release(*keyboard, {keyLeft(62) + 12, 20});

    // Pressed near the keyboard's lower edge, then just below it: fewer than the drag distance away.
    const juce::Point<int> nearEdge(keyLeft(64) + 12, kKeyboardHeight - 2);
    press(*keyboard, nearEdge);
    drag(*keyboard, nearEdge.translated(0, RoduvazKeyboard::kDragOutDistance - 1), nearEdge);
    EXPECT_EQ(noteRequest() & 0xFF, 64) << "the key sounds on";
    EXPECT_EQ(keyboard->getDragOut().count, 0);
    release(*keyboard, nearEdge);

    const juce::Point<int> onSound(keyLeft(38) + 12, 50);
    press(*keyboard, onSound);
    drag(*keyboard, onSound.translated(0, 100), onSound);
    EXPECT_EQ(noteRequest() & 0xFF, 38) << "off the keyboard a one-shot key sounds on";
    release(*keyboard, onSound.translated(0, 100));

    EXPECT_EQ(keyboard->getDragOut().count, 0);
    EXPECT_TRUE(cachedFiles().isEmpty());
}

// Content without a phrase on the key (the test instrument has none): the key stops, a message names
// the key, and nothing is written or dragged.
TEST_F(PhraseDragTest, WithoutAPhraseOnTheKeyNothingIsDragged)
{
    RoduvazKeyboard* keyboard = openKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const juce::Point<int> down(keyLeft(62) + 12, 20);
    press(*keyboard, down);
    drag(*keyboard, {down.x, -30}, down);
    EXPECT_EQ(noteRequest(), 0);
    EXPECT_EQ(keyboard->getDragOut().count, 0);
    EXPECT_TRUE(cachedFiles().isEmpty());
    EXPECT_TRUE(printed.joinIntoString("\n").contains("no phrase on key 62")) << printed.joinIntoString("\n");
    release(*keyboard, {down.x, -30});
}

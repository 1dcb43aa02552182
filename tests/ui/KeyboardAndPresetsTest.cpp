// The phrase keyboard and the preset browser in the real window: presses at each key and what the
// engine makes of them at the next block, the playing, queued and varied phrase, the solo lamps; the
// preset menu over the factory presets, loading, stepping, the edited mark and the question before
// unsaved edits are dropped.

#include "EditorFixture.h"
#include "SampleDataWait.h"
#include "KeyboardGestures.h"

#include "RoduvazKeyboard.h"
#include "controls/JSKeyboard.h"
#include "controls/PatchLoader.h"

#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/Instrument.h"

#include <cstdlib>

using namespace editorfixture;
using namespace keyboardgestures;

namespace
{
bool isBlack(int key)
{
    const int pc = key % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The colour of the centre of a key's lamp (its innermost bar).
juce::Colour lampCentre(juce::Component& keyboard, int key)
{
    const juce::Image shot = keyboard.createComponentSnapshot(keyboard.getLocalBounds(), true, 1.0f);
    return shot.getPixelAt(keyLeft(key) + 12, 5);
}
// ... and the outer rectangle's top row, beside the inner bar.
juce::Colour lampEdge(juce::Component& keyboard, int key)
{
    const juce::Image shot = keyboard.createComponentSnapshot(keyboard.getLocalBounds(), true, 1.0f);
    return shot.getPixelAt(keyLeft(key) + 12, 2);
}

const juce::Colour kGreen(38, 222, 129);
const juce::Colour kGrey(67, 65, 61);
const juce::Colour kOrange(255, 133, 51);
const juce::Colour kPink(255, 0, 102);

bool sameRgb(juce::Colour a, juce::Colour b)
{
    return a.getRed() == b.getRed() && a.getGreen() == b.getGreen() && a.getBlue() == b.getBlue();
}

std::string rgb(juce::Colour c)
{
    return juce::String::formatted("(%d, %d, %d)", c.getRed(), c.getGreen(), c.getBlue()).toStdString();
}

// The note events that reach the groups and the voices that start, with their sample.
class Recorder : public InstrumentObserver
{
public:
    explicit Recorder(const Context* context_) : context(context_) {}
    void noteEvent(const ScriptEvent& event) override
    {
        if (!event.released)
            notes.push_back({now(), event.sourceKey});
    }
    void voiceStarted(int groupIndex, const Voice&) override { voices.push_back({now(), groupIndex}); }

    struct Entry
    {
        long long sample;
        int value;
    };
    std::vector<Entry> notes;
    std::vector<Entry> voices;

private:
    long long now() const { return static_cast<long long>(context->renderSample()); }
    const Context* context;
};

// The editor tests' fixture with the factory presets installed where the plug-in looks for them.
class PresetBrowserTest : public EditorTest
{
protected:
    void SetUp() override
    {
        PlatformPaths::userPresetFolder().deleteRecursively();
        PlatformPaths::factoryPresetFolder().deleteRecursively();
        ASSERT_TRUE(juce::File(RHFUNX_FACTORY_PRESETS).copyDirectoryTo(PlatformPaths::factoryPresetFolder()));
        ASSERT_TRUE(ProgramManagerBase::resetSharedState());
        processor = makeProcessor();
        ASSERT_GT(processor->getDSPParameters().size(), 90u);
    }

    ProgramManagerBase& presets() { return *processor->getProgramManager(); }
    juce::String currentName() { return presets().getCurrentProgram() != nullptr ? presets().getCurrentProgram()->name : juce::String(); }
    const ProgramManagerBase::Program* factory(const juce::String& name) { return presets().findProgram("Factory", "Presets", name); }
    void edit()
    {
        DSPParameter* reverb = parameter("reverb");
        reverb->setValueNotifyingHost(reverb->getValue() > 0.5f ? 0.1f : 0.9f);
        pumpMessages();
    }
};

const juce::StringArray kFactoryNames{"Arena",         "Broken Speaker", "Double Trouble", "Dusty Tape",
                                      "Electro Punch", "Half-Time Haze", "Pocket Ghost",   "Preemotive",
                                      "Vintage Soul",  "Wide Open"};
} // namespace

// ---- Phrase keyboard ---------------------------------------------------------------------------------------

TEST_F(EditorTest, APressAtTheCentreOfEachKeyRequestsThatKeyWithTheVelocityOfItsHeight)
{
    openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(keyboard->getWidth(), 1000);
    ASSERT_EQ(keyboard->getHeight(), kKeyboardHeight);
    KeyboardStateManager& keys = processor->getKeyboardStateManager();
    struct Height
    {
        int y;
        int whiteVelocity, blackVelocity; // 127 - y * 126 / h, h = 76 (white) or 37 (black key)
    };
    // The keys' centre, their top row, and a point below the black keys' height (a black key's pad
    // ends at 30: below it the white neighbour's focus area takes the press).
    for (const Height& h : {Height{15, 103, 76}, Height{0, 127, 127}, Height{29, 79, 29}})
        for (int key = 36; key <= 83; ++key)
        {
            const int left = keyLeft(key);
            if (left < 0)
                continue;
            const juce::Point<int> centre(left + 12, h.y);
            press(*keyboard, centre);
            EXPECT_EQ(keys.noteRequest.load(), key + 256 * (isBlack(key) ? h.blackVelocity : h.whiteVelocity)) << "key " << key << " y " << h.y;
            EXPECT_EQ(keyboard->getHeldKey(), key);
            release(*keyboard, centre);
            EXPECT_EQ(keys.noteRequest.load(), 0) << "released key " << key;
        }
    // Low on the keyboard (below the black-key height) the white keys' wider areas take the press:
    // x 0-39 is key 36, 40-79 key 38.
    press(*keyboard, {30, 60});
    EXPECT_EQ(keys.noteRequest.load() & 0xFF, 36);
    EXPECT_EQ(keys.noteRequest.load() >> 8, 127 - 60 * 126 / kKeyboardHeight);
    release(*keyboard, {30, 60});
    press(*keyboard, {45, 60});
    EXPECT_EQ(keys.noteRequest.load() & 0xFF, 38);
    release(*keyboard, {45, 60});
}

TEST_F(EditorTest, KeysFiftyTwoToFiftyNineAndTheSpaceAroundTheKeysRequestNothing)
{
    openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    KeyboardStateManager& keys = processor->getKeyboardStateManager();
    // Where 52 and 53 would lie after 51 (x 384-425), below the keys, and right of the last key.
    for (const juce::Point<int> at : {juce::Point<int>(400, 15), juce::Point<int>(420, 50), juce::Point<int>(390, 70), juce::Point<int>(999, 80)})
    {
        press(*keyboard, at);
        EXPECT_EQ(keys.noteRequest.load(), 0) << at.toString();
        EXPECT_EQ(keyboard->getHeldKey(), -1);
        release(*keyboard, at);
    }
    EXPECT_EQ(RoduvazKeyboard::keyX(52), -1);
    EXPECT_EQ(RoduvazKeyboard::keyX(59), -1);
}

TEST_F(EditorTest, DraggingAcrossKeysRequestsEachKeyOnceWithTheVelocityOfItsHeight)
{
    openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    KeyboardStateManager& keys = processor->getKeyboardStateManager();
    const juce::Point<int> down(12, 10);
    press(*keyboard, down);
    std::vector<int> requests{keys.noteRequest.load()};
    // Along key 36, onto key 37, along it, onto the gap after 51 (nothing there: 51 keeps sounding).
    for (const juce::Point<int> at : {juce::Point<int>(18, 10), juce::Point<int>(30, 20), juce::Point<int>(40, 25), juce::Point<int>(370, 5),
                                      juce::Point<int>(400, 5)})
    {
        drag(*keyboard, at, down);
        if (keys.noteRequest.load() != requests.back())
            requests.push_back(keys.noteRequest.load());
    }
    EXPECT_EQ(requests, (std::vector<int>{36 + 256 * (127 - 10 * 126 / 76), 37 + 256 * (127 - 20 * 126 / 37), 51 + 256 * (127 - 5 * 126 / 37)}));
    EXPECT_EQ(processor->getLastOneShotKeyPressed(), 51) << "a one-shot key played here selects its sound";
    release(*keyboard, {400, 5});
    EXPECT_EQ(keys.noteRequest.load(), 0);
}

TEST_F(EditorTest, ClosingTheWindowWhileAKeyIsHeldReleasesIt)
{
    openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    press(*keyboard, {keyLeft(62) + 12, 10});
    EXPECT_EQ(processor->getKeyboardStateManager().noteRequest.load() & 0xFF, 62);
    editor.reset();
    EXPECT_EQ(processor->getKeyboardStateManager().noteRequest.load(), 0);
}

// With RH-FUNX's own content: a press on the keyboard reaches the engine as MIDI at the start of the
// next block, as host MIDI at offset 0 would.
TEST_F(EditorTest, PressesReachTheEngineAtTheStartOfTheNextBlock)
{
    processor.reset();
    processor = makeContentProcessor();
    ASSERT_NE(processor, nullptr) << RHFUNX_BLOB_PATH;
    ASSERT_NE(processor->getEngine().getInstrument(), nullptr);
    Recorder recorder(processor->getEngine().getContext());
    processor->getEngine().getInstrument()->setObserver(&recorder);
    processor->setNonRealtime(true);
    constexpr int kBlock = 256;
    processor->prepareToPlay(48000.0, kBlock);
    EXPECT_TRUE(waitForSampleData(*processor));
    juce::AudioBuffer<float> buffer(2, kBlock);
    long long rendered = 0;
    auto block = [&] {
        juce::MidiBuffer none;
        buffer.clear();
        processor->processBlock(buffer, none);
        rendered += kBlock;
    };
    openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    block();

    // One-shot keys: the key's own note, at the block's first sample, and a voice of its sound.
    for (int key : {36, 38, 42, 51})
    {
        const size_t notesBefore = recorder.notes.size();
        const size_t voicesBefore = recorder.voices.size();
        press(*keyboard, {keyLeft(key) + 12, 15});
        EXPECT_EQ(recorder.notes.size(), notesBefore) << "nothing before the next block";
        const long long start = rendered;
        block();
        ASSERT_EQ(recorder.notes.size(), notesBefore + 1) << "key " << key;
        EXPECT_EQ(recorder.notes.back().sample, start);
        EXPECT_EQ(recorder.notes.back().value, key);
        ASSERT_GT(recorder.voices.size(), voicesBefore) << "key " << key << " sounds";
        EXPECT_EQ(recorder.voices[voicesBefore].sample, start);
        release(*keyboard, {keyLeft(key) + 12, 15});
        block();
    }
    // Phrase keys: the phrase starts (the host is stopped: at once) and its notes follow.
    DSPParameter* phrase = processor->getDSPParameter(processor->getParameterIndex("phrase"));
    ASSERT_NE(phrase, nullptr);
    for (int key : {62, 60, 71})
    {
        press(*keyboard, {keyLeft(key) + 12, 15});
        EXPECT_NE(juce::roundToInt(phrase->getMinValue() + (phrase->getMaxValue() - phrase->getMinValue()) * phrase->getValue()), key - 60);
        const size_t notesBefore = recorder.notes.size();
        block();
        EXPECT_EQ(juce::roundToInt(phrase->getMinValue() + (phrase->getMaxValue() - phrase->getMinValue()) * phrase->getValue()), key - 60)
            << "key " << key << " starts its phrase";
        for (int i = 0; i < 2 * 48000 / kBlock; ++i)
            block();
        EXPECT_GT(recorder.notes.size(), notesBefore + 2) << "phrase of key " << key << " plays";
        release(*keyboard, {keyLeft(key) + 12, 15});
        block();
    }
    // Keys 52-59: no request, and no note of theirs reaches the engine.
    const size_t notesBefore = recorder.notes.size();
    press(*keyboard, {400, 15});
    EXPECT_EQ(processor->getKeyboardStateManager().noteRequest.load(), 0);
    block();
    block();
    for (size_t i = notesBefore; i < recorder.notes.size(); ++i)
        EXPECT_FALSE(recorder.notes[i].value >= 52 && recorder.notes[i].value <= 59) << recorder.notes[i].value;
    release(*keyboard, {400, 15});
    processor->getEngine().getInstrument()->setObserver(nullptr);
}

TEST_F(EditorTest, ThePlayingPhraseAndItsVariationLightTheirKeys)
{
    RoduvazEditor& e = openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    DSPParameter* phrase = parameter("phrase");
    auto show = [&](float value) {
        phrase->setValueNotifyingHost(phrase->calculateDSPValue(value));
        e.timerCallback();
    };
    show(2);
    EXPECT_EQ(keyboard->getSelectedPhraseKey(), 62);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 62), kGreen)) << rgb(lampCentre(*keyboard, 62));
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 64), kGrey));
    show(3); // a black key: the variation of the phrase on its left
    EXPECT_EQ(keyboard->getSelectedPhraseKey(), 62);
    EXPECT_EQ(keyboard->getSelectedVariationKey(), 63);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 63), kGreen));
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 62), kGreen));
    show(-1);
    EXPECT_EQ(keyboard->getSelectedPhraseKey(), -1);
    EXPECT_EQ(keyboard->getSelectedVariationKey(), -1);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 62), kGrey));
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 63), kGrey));
    // Phrase 0 is a phrase like any other.
    show(0);
    EXPECT_EQ(keyboard->getSelectedPhraseKey(), 60);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 60), kGreen));

    // Values past 23 fold into 24..34; black keys there are variations too (32 and 34 included).
    struct Case
    {
        float value;
        int phraseKey, variationKey;
    };
    keyboard->update(-1);
    for (const Case& c : {Case{2.4f, 62, -1}, Case{25, 62, 85}, Case{32, 62, 92}, Case{34, 62, 94}, Case{36, 62, 85}, Case{33, 93, -1},
                          Case{-0.2f, -1, -1}})
    {
        keyboard->update(c.value);
        EXPECT_EQ(keyboard->getSelectedPhraseKey(), c.phraseKey) << c.value;
        EXPECT_EQ(keyboard->getSelectedVariationKey(), c.variationKey) << c.value;
    }
}

TEST_F(EditorTest, TheQueuedPhraseBlinksEveryHundredMillisecondsUntilItPlays)
{
    RoduvazEditor& e = openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    DSPParameter* phrase = parameter("phrase");
    DSPParameter* queue = parameter("phraseinque");
    auto set = [&](DSPParameter* p, float value) {
        p->setValueNotifyingHost(p->calculateDSPValue(value));
        e.timerCallback();
    };
    set(phrase, 2);
    EXPECT_FALSE(keyboard->isBlinking());
    set(queue, 5);
    EXPECT_EQ(keyboard->getQueuedKey(), 65);
    ASSERT_TRUE(keyboard->isBlinking());
    EXPECT_EQ(keyboard->getBlinkInterval(), 100);
    // Each blink step turns the queued key's lamp on or off; the playing phrase stays lit.
    std::vector<bool> lit;
    for (int i = 0; i < 4; ++i)
    {
        const juce::Colour c = lampCentre(*keyboard, 65);
        EXPECT_TRUE(sameRgb(c, kGreen) || sameRgb(c, kGrey)) << rgb(c);
        lit.push_back(sameRgb(c, kGreen));
        EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 62), kGreen));
        keyboard->blink();
    }
    EXPECT_EQ(lit, (std::vector<bool>{true, false, true, false}));
    // The queued phrase starts: the blinking ends.
    set(phrase, 5);
    set(queue, -1);
    EXPECT_FALSE(keyboard->isBlinking());
    EXPECT_EQ(keyboard->getQueuedKey(), -1);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 65), kGreen));
    // A queue holding the playing phrase shows no queue; a queue before any phrase plays blinks.
    set(queue, 5);
    EXPECT_FALSE(keyboard->isBlinking());
    set(phrase, -1);
    EXPECT_TRUE(keyboard->isBlinking());
    set(queue, -1);
    EXPECT_FALSE(keyboard->isBlinking());
}

TEST_F(EditorTest, TheQueueIsFollowedWhateverTheIndexOfItsParameter)
{
    // An instrument whose first control is "phraseinque": its parameter has index 0.
    processor.reset();
    const juce::String script = "on init\\ndeclare ui_value_edit $phraseinque (-1, 23, 1)\\ndeclare ui_value_edit $phrase (-1, 23, 1)\\nend on";
    processor = std::make_unique<RoduvazAudioProcessor>(
        "{ 'Module':'Instrument', 'Name':'Kit', 'Groups':[ { 'Module':'Group' } ], 'Voice Groups':[ {'Module':'VoiceGroup'} ],"
        "  'Scripts':[ {'Module':'Script', 'Script':\"" + script + "\"} ] }");
    processor->initializeAllParameters();
    ASSERT_EQ(processor->getParameterIndex("phraseinque"), 0);
    const juce::StringArray ui{"JSObject.addControl({type: 'roduvaz_keyboard', param_identifier: 'phrase', component_id: 'roduvaz_keyboard',"
                               " x: 0, y: 0, width: 1000, height: 76, low_key: 36, high_key: 83, black_height: 37});"};
    RoduvazEditor& e = openEditorWith(ui);
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    DSPParameter* queue = processor->getDSPParameter(0);
    queue->setValueNotifyingHost(queue->calculateDSPValue(4));
    e.timerCallback();
    EXPECT_TRUE(keyboard->isBlinking());
    EXPECT_EQ(keyboard->getQueuedKey(), 64);
}

TEST_F(EditorTest, SoloLampsFollowTheSoloStates)
{
    RoduvazEditor& e = openEditor();
    auto* keyboard = control<RoduvazKeyboard>("roduvaz_keyboard");
    ASSERT_NE(keyboard, nullptr);
    auto set = [&](const juce::String& key, float value) {
        parameter(key)->setValueNotifyingHost(value);
        e.timerCallback();
        e.timerCallback(); // the keyboard reads its lamps before the change set of the tick arrives
    };
    processor->setLastOneShotKeyPressed(51); // keep the last one-shot lamp away from the keys looked at
    // Every sound heard, none soloed: no solo lamps.
    for (int n = 1; n <= 16; ++n)
        parameter("solostate" + juce::String(n))->setValueNotifyingHost(1.0f);
    e.timerCallback();
    e.timerCallback();
    EXPECT_EQ(keyboard->getSoloStates(), 0xFFFF);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 38), kGrey));
    // Sound 3 soloed: it is heard (orange), the others are not (pink).
    set("solo3", 1.0f);
    for (int n = 1; n <= 16; ++n)
        if (n != 3)
            parameter("solostate" + juce::String(n))->setValueNotifyingHost(0.0f);
    e.timerCallback();
    e.timerCallback();
    EXPECT_EQ(keyboard->getSoloStates(), 1 << 2);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 38), kOrange)) << rgb(lampCentre(*keyboard, 38));
    for (int key : {36, 37, 39, 50})
        EXPECT_TRUE(sameRgb(lampCentre(*keyboard, key), kPink)) << key << " " << rgb(lampCentre(*keyboard, key));
    // The outer rectangle of a pink lamp on a white key: pink at alpha 81 over the key.
    EXPECT_GT(lampEdge(*keyboard, 36).getRed(), lampEdge(*keyboard, 36).getGreen() + 40);
    // The same count of heard sounds, another sound: the lamps move.
    set("solostate3", 0.0f);
    set("solostate5", 1.0f);
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 38), kPink));
    EXPECT_TRUE(sameRgb(lampCentre(*keyboard, 40), kGrey)) << "heard, not soloed";
    // Solo off again, everything heard: no lamps.
    set("solo3", 0.0f);
    for (int n = 1; n <= 16; ++n)
        parameter("solostate" + juce::String(n))->setValueNotifyingHost(1.0f);
    e.timerCallback();
    e.timerCallback();
    for (int key : {36, 38, 40})
        EXPECT_TRUE(sameRgb(lampCentre(*keyboard, key), kGrey)) << key;
}

// ---- Preset browser -----------------------------------------------------------------------------------------

TEST_F(PresetBrowserTest, TheMenuListsTheFactoryPresetsUnderTheirCategoryWithTheCurrentOneTicked)
{
    openEditor();
    auto* browser = control<PatchLoaderComponent>("patch_loader");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(currentName(), "Preemotive") << "the initial patch";
    EXPECT_EQ(browser->getText(), "Preemotive");
    const juce::PopupMenu menu = browser->buildMenu();
    juce::StringArray top;
    const juce::PopupMenu* factoryMenu = nullptr;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        top.add(item.isSeparator ? "-" : item.text);
        if (item.text == "Factory")
            factoryMenu = item.subMenu.get();
    }
    // The factory bank's one category, then its separator (the empty user bank adds nothing more).
    EXPECT_EQ(top, juce::StringArray({"Factory", "-"}));
    ASSERT_NE(factoryMenu, nullptr);
    juce::StringArray names;
    juce::StringArray ticked;
    for (juce::PopupMenu::MenuItemIterator it(*factoryMenu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        names.add(item.text);
        if (item.isTicked)
            ticked.add(item.text);
        EXPECT_EQ(browser->getMenuProgram(item.itemID)->name, item.text);
        EXPECT_EQ(item.itemID, names.size()) << "numbered from 1 in order";
    }
    EXPECT_EQ(names, kFactoryNames);
    EXPECT_EQ(ticked, juce::StringArray({"Preemotive"}));
}

TEST_F(PresetBrowserTest, ChoosingAPresetLoadsIt)
{
    openEditor();
    auto* browser = control<PatchLoaderComponent>("patch_loader");
    ASSERT_NE(browser, nullptr);
    browser->buildMenu();
    const int arena = kFactoryNames.indexOf("Arena") + 1;
    ASSERT_EQ(browser->getMenuProgram(arena)->name, "Arena");
    browser->menuItemChosen(arena);
    EXPECT_EQ(currentName(), "Arena");
    EXPECT_EQ(browser->getText(), "Arena");
    EXPECT_EQ(parameter("kit")->getText(), "Big Room") << "Arena's kit";
    // Choosing nothing changes nothing.
    browser->menuItemChosen(0);
    EXPECT_EQ(currentName(), "Arena");
    // With a display the menu opens on a click (and never blocks).
    if (hasDisplay())
    {
        browser->openPatchLoader();
        EXPECT_TRUE(browser->isMenuOpen());
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages();
    }
}

TEST_F(PresetBrowserTest, PreviousAndNextWrapAroundTheBank)
{
    RoduvazEditor& e = openEditor();
    ASSERT_TRUE(presets().loadProgram(factory("Arena")));
    e.getActionListener().run("prev_preset", nullptr, false);
    EXPECT_EQ(currentName(), "Wide Open");
    e.getActionListener().run("next_preset", nullptr, false);
    EXPECT_EQ(currentName(), "Arena");
    e.getActionListener().run("next_preset", nullptr, false);
    EXPECT_EQ(currentName(), "Broken Speaker");
    EXPECT_EQ(control<juce::Label>("patch_loader")->getText(), "Broken Speaker");
}

TEST_F(PresetBrowserTest, EditsAreMarkedAndEnableSave)
{
    openEditor();
    auto* browser = control<PatchLoaderComponent>("patch_loader");
    juce::Component* save = find("savebutton");
    ASSERT_TRUE(browser != nullptr && save != nullptr);
    EXPECT_EQ(browser->getText(), "Preemotive");
    EXPECT_TRUE(save->isEnabled()) << "a factory preset is saved under a new name";
    edit();
    EXPECT_EQ(browser->getText(), "Preemotive *");
    EXPECT_TRUE(save->isEnabled());

    // A user preset without edits cannot be saved again; once edited it can.
    auto* name = control<juce::TextEditor>(RoduvazEditor::kNameBox);
    ASSERT_NE(name, nullptr);
    editor->openPatchSaver();
    name->setText("Mine", false);
    editor->savePatchAs();
    pumpMessages();
    EXPECT_EQ(browser->getText(), "Mine");
    EXPECT_FALSE(save->isEnabled());
    edit();
    EXPECT_EQ(browser->getText(), "Mine *");
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(PresetBrowserTest, LongNamesAreCutAndCategoriesTitled)
{
    EXPECT_EQ(PatchLoaderComponent::shortened(juce::String::repeatedString("a", 30), 30), juce::String::repeatedString("a", 30));
    EXPECT_EQ(PatchLoaderComponent::shortened(juce::String::repeatedString("a", 31), 30), juce::String::repeatedString("a", 30) + "...");
    EXPECT_EQ(PatchLoaderComponent::categoryTitle("Factory", "Presets"), "Factory");
    EXPECT_EQ(PatchLoaderComponent::categoryTitle("User", ">1Drums"), "Drums");
    EXPECT_EQ(PatchLoaderComponent::categoryTitle("User", ">a>bKeys"), "Keys");
    EXPECT_EQ(PatchLoaderComponent::categoryTitle("User", "User"), "User");

    openEditor();
    auto* browser = control<PatchLoaderComponent>("patch_loader");
    const juce::String longName = "A Very Long Preset Name That Goes On And On";
    ASSERT_EQ(longName.length(), 43);
    presets().saveUserProgram("User", longName, {});
    pumpMessages();
    EXPECT_EQ(browser->getText(), longName.substring(0, 30) + "...");
    const juce::PopupMenu menu = browser->buildMenu();
    juce::StringArray userItems;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == "User" && it.getItem().subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator sub(*it.getItem().subMenu); sub.next();)
                userItems.add(sub.getItem().text + (sub.getItem().isTicked ? " [ticked]" : ""));
    EXPECT_EQ(userItems, juce::StringArray({longName.substring(0, 40) + "... [ticked]"}));
}

TEST_F(PresetBrowserTest, ChoosingAnotherPresetAsksBeforeDroppingEdits)
{
    RoduvazEditor& e = openEditor();
    auto* browser = control<PatchLoaderComponent>("patch_loader");
    ASSERT_NE(browser, nullptr);
    edit();
    const float edited = parameter("reverb")->getValue();

    // The wish waits for the answer; nothing is loaded meanwhile. With a display a dialog asks.
    e.requestProgram(factory("Arena"));
    EXPECT_TRUE(e.isAskingAboutUnsavedEdits());
    EXPECT_EQ(e.getUnsavedEditsDialog() != nullptr, hasDisplay());
    EXPECT_EQ(currentName(), "Preemotive");
    // Cancel: everything stays.
    e.answerUnsavedEdits(RoduvazEditor::UnsavedEditsChoice::Cancel);
    EXPECT_FALSE(e.isAskingAboutUnsavedEdits());
    EXPECT_EQ(e.getUnsavedEditsDialog(), nullptr);
    EXPECT_EQ(currentName(), "Preemotive");
    EXPECT_EQ(parameter("reverb")->getValue(), edited);
    EXPECT_TRUE(presets().isProgramEdited());
    pumpMessages(); // the dismissed dialog's own answer comes later and changes nothing
    EXPECT_EQ(currentName(), "Preemotive");

    // Previous and next ask too; the later wish replaces the earlier one. Discard loads it.
    e.requestProgram(factory("Arena"));
    e.getActionListener().run("next_preset", nullptr, false);
    ASSERT_TRUE(e.isAskingAboutUnsavedEdits());
    EXPECT_EQ(e.getPendingProgram()->name, "Vintage Soul");
    e.answerUnsavedEdits(RoduvazEditor::UnsavedEditsChoice::Discard);
    EXPECT_EQ(currentName(), "Vintage Soul");
    EXPECT_FALSE(presets().isProgramEdited());

    // Save on a factory preset: the save overlay opens, nothing else is loaded.
    edit();
    e.requestProgram(factory("Arena"));
    e.answerUnsavedEdits(RoduvazEditor::UnsavedEditsChoice::Save);
    EXPECT_EQ(e.getCurrentUIState("SavePatchOverlay"), "VISIBLE");
    EXPECT_EQ(currentName(), "Vintage Soul");
    control<juce::TextEditor>(RoduvazEditor::kNameBox)->setText("Kept", false);
    e.savePatchAs();
    EXPECT_EQ(currentName(), "Kept");

    // Save on a user preset: written, then the wanted one is loaded.
    edit();
    e.getActionListener().run("next_preset", nullptr, false); // within the user bank: Kept again
    e.answerUnsavedEdits(RoduvazEditor::UnsavedEditsChoice::Discard);
    edit();
    const float savedValue = parameter("reverb")->getValue();
    e.requestProgram(factory("Arena"));
    e.answerUnsavedEdits(RoduvazEditor::UnsavedEditsChoice::Save);
    EXPECT_EQ(currentName(), "Arena");
    const juce::var kept = ProgramManagerBase::readFileFromDisc(presets().findProgram("User", "User", "Kept")->file);
    bool found = false;
    for (const juce::var& entry : *kept["dsp_settings"].getArray())
        if (entry["key"].toString() == "reverb")
        {
            found = true;
            EXPECT_NEAR(static_cast<float>(entry["value"]), savedValue, 1e-6);
        }
    EXPECT_TRUE(found);

    // Without edits nothing is asked.
    e.requestProgram(factory("Dusty Tape"));
    EXPECT_FALSE(e.isAskingAboutUnsavedEdits());
    EXPECT_EQ(currentName(), "Dusty Tape");
}

TEST_F(PresetBrowserTest, WithoutADisplayTheQuestionWaitsWithoutADialog)
{
    RoduvazEditor& e = openEditor();
    edit();
    NoDisplay headless;
    e.requestProgram(factory("Arena"));
    EXPECT_TRUE(e.isAskingAboutUnsavedEdits());
    EXPECT_EQ(e.getUnsavedEditsDialog(), nullptr);
    e.answerUnsavedEdits(RoduvazEditor::UnsavedEditsChoice::Discard);
    EXPECT_EQ(currentName(), "Arena");
}

TEST_F(PresetBrowserTest, ClosingTheWindowUnregistersTheBrowserAndDropsTheQuestion)
{
    const int before = presets().getNumProgramListeners();
    {
        RoduvazEditor& e = openEditor();
        EXPECT_EQ(presets().getNumProgramListeners(), before + 1);
        edit();
        e.requestProgram(factory("Arena"));
        editor.reset();
    }
    EXPECT_EQ(presets().getNumProgramListeners(), before);
    // Notifications after the window closed reach nobody (AddressSanitizer would see a stale browser).
    presets().setProgramEdited(false);
    presets().setProgramEdited(true);
    pumpMessages();
    ASSERT_TRUE(presets().loadProgram(factory("Arena")));
    pumpMessages();
    EXPECT_EQ(currentName(), "Arena");
}

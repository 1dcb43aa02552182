// The preset manager with real preset files: each test gets its own RHFUNX_HOME folder, writes
// factory presets below share/ZUVO/RH-FUNX/Presets, user presets below data/ZUVO/RH-FUNX/Presets and
// the favourites and program-change files below data/ZUVO/RH-FUNX/Settings, then creates processors
// of the fixture kit (ProcessorFixture.h: kit Rock|Funk|Soul, volume 0..100, latch for presets only,
// shown without persistence, hidden for state and presets).

#include "PlatformPaths.h"
#include "ProcessorFixture.h"
#include "ProgramManager.h"
#include "state/DebugText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace juce
{
// The message loop's single step (juce_events); tests run it to deliver posted notifications.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace fixture;

namespace
{
// Control indices of the fixture kit's script, in declaration order. The normalised kit values
// read back as script values: kFunk 0.5 gives 1 and kSoul 1.0 gives 2, as the expectations below
// rely on.
constexpr int kKit = 0, kVolume = 1, kLatch = 2, kShown = 3, kHidden = 4;
constexpr float kFunk = 0.5f, kSoul = 1.0f;

using Values = std::vector<std::pair<std::string, double>>;

// Builds a preset body by plain concatenation with no JSON escaping, so a category or author
// containing a quote or backslash would make broken JSON. Each value goes through std::to_string,
// so 0.8 is written as 0.800000.
std::string presetText(const std::string& category, const Values& values, const std::string& author = "")
{
    std::string text = "{\"general_program_information\":{\"category\":\"" + category + "\",\"author\":\"" + author
                       + "\"},\"dsp_settings\":[";
    // Puts a comma before every entry except the first, so an empty list gives "dsp_settings":[].
    for (size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? "," : "") + std::string("{\"key\":\"") + values[i].first + "\",\"value\":" + std::to_string(values[i].second) + "}";
    return text + "]}";
}

// ASSERT_TRUE inside a void helper returns only from this helper, so the calling test goes on
// after a failed write. The parent folder is made first, for example Grooves for
// Grooves/Deep.patch.
void writeText(const juce::File& file, const std::string& text)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size())) << file.getFullPathName();
}

// Reads element 0 of the control's script variable through an unchecked chain of pointers. The
// chain needs an instrument whose script 0 is loaded, which processors from makeProcessor have.
int scriptValue(RoduvazAudioProcessor& processor, int control)
{
    return processor.getEngine().getInstrument()->getScript(0)->getControl(control)->variable->intAt(0);
}

// With true, the call returns false once nothing is pending. The loop therefore delivers every
// posted notification, including ones posted while it runs, and then returns.
void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// Turns each listener callback into a short string in call order, so tests can compare whole
// sequences such as {"restored", "not edited"}.
struct Recorder : IProgramListener
{
    std::vector<std::string> events;
    void programRestored() override { events.push_back("restored"); }
    void programWillBeSaved() override { events.push_back("will save"); }
    void programSaved() override { events.push_back("saved"); }
    void programChangeTriggered(int n) override { events.push_back("change " + std::to_string(n)); }
    void programEditedChanged(bool edited) override { events.push_back(edited ? "edited" : "not edited"); }
};

// Lists the direct children of a folder, files and folders alike, sorted. Before-and-after
// comparisons therefore do not depend on the order the directory returns entries in.
std::vector<std::string> namesIn(const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.push_back(entry.getFile().getFileName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// Messages the engine and the preset manager print, kept for assertions.
std::string printed;
// Debug text sink; the context pointer is not used. Text is appended so one test can search
// everything printed since SetUp cleared it.
void capture(void*, const char* text)
{
    printed += text;
}

// Gives every test an empty home folder and a freshly reset shared preset state. Whatever a test
// writes or scans is gone before the next test starts.
class PresetManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The previous value is kept so TearDown can restore it; an empty string stands for an
        // unset variable.
        const char* previous = std::getenv(PlatformPaths::kHomeVariable);
        previousHome = previous != nullptr ? previous : "";
        // A random 64-bit suffix keeps two runs or two tests from sharing a folder.
        home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("rhfunx-presets-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE(home.createDirectory().wasOk());
        setenv(PlatformPaths::kHomeVariable, home.getFullPathName().toRawUTF8(), 1);
        // The scanned tree is shared by the whole process, so it must be emptied for this test to
        // scan its own folders. The call reports false while a processor from an earlier test
        // still exists.
        ASSERT_TRUE(ProgramManagerBase::resetSharedState()) << "a processor of another test is still alive";
        printed.clear();
        // Routes engine and preset-manager messages into capture, so tests can assert on messages
        // such as "Broken.patch is invalid".
        setDebugTextSink(capture, nullptr);
    }

    void TearDown() override
    {
        // The sink is reset first so later text no longer goes to printed. Pending notifications
        // are delivered before the shared state is reset, and the home variable is restored before
        // the folder is deleted.
        resetDebugTextSink();
        pumpMessages();
        ProgramManagerBase::resetSharedState();
        if (previousHome.empty())
            unsetenv(PlatformPaths::kHomeVariable);
        else
            setenv(PlatformPaths::kHomeVariable, previousHome.c_str(), 1);
        home.deleteRecursively();
    }

    // These resolve through PlatformPaths on every call, so they follow the home variable set in
    // SetUp.
    static juce::File factory() { return PlatformPaths::factoryPresetFolder(); }
    static juce::File user() { return PlatformPaths::userPresetFolder(); }
    static juce::File settings() { return PlatformPaths::userSettingsFolder(); }

    // Preemotive (the initial patch), Deep in a sub-folder of category Grooves, and Mine of the user.
    void writeStandardPresets()
    {
        // Preemotive sets kit to Soul and volume to 0.8, which reads back as script values 2 and
        // 80.
        writeText(factory().getChildFile("Preemotive.patch"), presetText("Presets", {{"kit", kSoul}, {"volume", 0.8}}, "ZUVO"));
        // Deep sets kit to Funk (script value 1) and latch; it does not name volume or hidden.
        writeText(factory().getChildFile("Grooves/Deep.patch"), presetText("Grooves", {{"kit", kFunk}, {"latch", 1}}, "ZUVO"));
        // Mine has no author and touches only volume and hidden.
        writeText(user().getChildFile("Mine.patch"), presetText("User", {{"volume", 0.1}, {"hidden", 0.3}}));
    }

    // Dereferences without a check; every processor the tests make has a program manager.
    ProgramManagerBase& presetsOf(RoduvazAudioProcessor& processor) { return *processor.getProgramManager(); }

    juce::File home;
    std::string previousHome;
};
} // namespace

TEST_F(PresetManager, FoldersAreScannedOncePerProcessIntoOneTree)
{
    writeStandardPresets();
    // A body without general_program_information; it is listed under the category "".
    writeText(factory().getChildFile("Loose.patch"), "{\"dsp_settings\":[]}");
    writeText(factory().getChildFile("Broken.patch"), "{ not json");
    writeText(factory().getChildFile("Notes.txt"), presetText("Presets", {}));
    // Names a save in progress; it must not appear in the tree.
    writeText(user().getChildFile(".Mine.patch.1234.saving"), presetText("User", {}));

    auto processor = makeProcessor();
    using Tree = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
    Tree tree;
    // Walks bank, then category, then name. Each entry must carry its own bank and category and
    // point at a file that exists.
    for (const auto& bank : ProgramManagerBase::getPrograms())
        for (const auto& category : bank.second)
            for (const auto& entry : category.second)
            {
                tree[bank.first.toStdString()][category.first.toStdString()].push_back(entry.first.toStdString());
                EXPECT_EQ(entry.second.bank, bank.first);
                EXPECT_EQ(entry.second.category, category.first);
                EXPECT_TRUE(entry.second.file.existsAsFile());
            }
    const Tree expected = {
        {"Factory", {{"", {"Loose"}}, {"Grooves", {"Deep"}}, {"Presets", {"Preemotive"}}}},
        {"User", {{"User", {"Mine"}}}},
    };
    EXPECT_EQ(tree, expected) << "a file without its information is listed by name; broken files, other files and "
                                 "temporary files of a save are left out";
    EXPECT_NE(printed.find("Broken.patch is invalid"), std::string::npos) << printed;
    // The author is read from the file's general_program_information.
    EXPECT_EQ(presetsOf(*processor).findProgram("Factory", "Grooves", "Deep")->author, "ZUVO");

    auto& manager = static_cast<ProgramManager&>(presetsOf(*processor));
    // Only Grooves and Presets are expected here; Loose's empty category is not among the names.
    EXPECT_EQ(manager.getCategorieNames(), juce::StringArray({"Grooves", "Presets"}));

    // The initial patch is loaded into a new instance.
    EXPECT_TRUE(manager.wasInitialPatchLoaded());
    ASSERT_NE(manager.getCurrentProgram(), nullptr);
    EXPECT_EQ(manager.getCurrentProgram()->name, "Preemotive");
    // Preemotive's kit 1.0 and volume 0.8 arrive as 2 and 80, and loading the initial patch leaves
    // the edited flag clear.
    EXPECT_EQ(scriptValue(*processor, kKit), 2);
    EXPECT_EQ(scriptValue(*processor, kVolume), 80);
    EXPECT_FALSE(manager.isProgramEdited());

    // A preset installed later is not seen by later instances of the same process.
    writeText(factory().getChildFile("Late.patch"), presetText("Presets", {}));
    // Late.patch is written after the scan. The second processor does not see it but shares the
    // same Deep entry, compared by pointer.
    auto second = makeProcessor();
    EXPECT_EQ(presetsOf(*second).findProgram("Factory", "Presets", "Late"), nullptr);
    EXPECT_EQ(presetsOf(*second).findProgram("Factory", "Grooves", "Deep"), manager.findProgram("Factory", "Grooves", "Deep"));
}

// With empty folders there is no current program, kit keeps 0, prev/next has nothing to return,
// and both banks still exist.
TEST_F(PresetManager, WithoutPresetsEverythingStaysAtItsInitialValue)
{
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    EXPECT_EQ(manager.getCurrentProgram(), nullptr);
    EXPECT_FALSE(static_cast<ProgramManager&>(manager).wasInitialPatchLoaded());
    EXPECT_EQ(scriptValue(*processor, kKit), 0);
    EXPECT_TRUE(settings().isDirectory()) << "the settings folder is made at start";
    EXPECT_EQ(manager.getPrevOrNextProgram(true), nullptr);
    const auto& banks = ProgramManagerBase::getPrograms();
    EXPECT_EQ(banks.size(), 2u) << "both banks exist, empty";
}

// Both setValueNotifyingHost and setValue mark the program edited. A save clears the flag and
// makes the new file the current program.
TEST_F(PresetManager, SaveAndLoadThroughTheProcessor)
{
    writeStandardPresets();
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    Recorder recorder;
    manager.addProgramListener(&recorder);

    processor->getDSPParameter(kKit)->setValueNotifyingHost(kFunk);
    processor->getDSPParameter(kVolume)->setValueNotifyingHost(0.25f);
    // Latch and hidden are changed without notifying the host; they are still saved, as the key
    // list below shows.
    processor->getDSPParameter(kLatch)->setValue(1.0f);
    processor->getDSPParameter(kHidden)->setValue(0.7f);
    EXPECT_TRUE(manager.isProgramEdited());
    ASSERT_NO_THROW(manager.saveUserProgram("User", "My Groove", ""));
    EXPECT_FALSE(manager.isProgramEdited());

    const juce::File file = user().getChildFile("My Groove.patch");
    ASSERT_TRUE(file.existsAsFile());
    const juce::var saved = juce::JSON::parse(file);
    EXPECT_EQ(saved["general_program_information"]["category"].toString(), "User");
    EXPECT_EQ(saved["general_program_information"]["author"].toString(), "");
    // A saved preset has category and author but no bank, unlike a host state.
    EXPECT_FALSE(saved["general_program_information"].hasProperty("bank")) << "a preset body, not a host state";
    std::vector<std::string> keys;
    for (const juce::var& setting : *saved["dsp_settings"].getArray())
        keys.push_back(setting["key"].toString().toStdString());
    // The shown parameter is not saved, because it is not persisted for presets. Keys follow the
    // control order: kit, volume, latch, hidden.
    EXPECT_EQ(keys, (std::vector<std::string>{"kit", "volume", "latch", "hidden"}));

    Presets::Program* current = manager.getCurrentProgram();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, manager.findProgram("User", "User", "My Groove")) << "the saved preset is in the tree and current";
    EXPECT_TRUE(manager.currentProgramCanBeOverwritten());

    // Away from the preset and back.
    processor->getDSPParameter(kKit)->setValueNotifyingHost(0.0f);
    processor->getDSPParameter(kVolume)->setValueNotifyingHost(1.0f);
    processor->getDSPParameter(kLatch)->setValue(0.0f);
    EXPECT_TRUE(manager.isProgramEdited());
    // Loading brings back every saved value: kit 0.5 gives 1, volume 0.25 gives 25, hidden 0.7
    // gives 7.
    ASSERT_TRUE(manager.loadProgram(current));
    EXPECT_EQ(scriptValue(*processor, kKit), 1);
    EXPECT_EQ(scriptValue(*processor, kVolume), 25);
    EXPECT_EQ(scriptValue(*processor, kLatch), 1);
    EXPECT_EQ(scriptValue(*processor, kHidden), 7);
    EXPECT_FALSE(manager.isProgramEdited());

    // Overwriting the current user preset.
    processor->getDSPParameter(kVolume)->setValueNotifyingHost(0.5f);
    ASSERT_NO_THROW(manager.saveCurrentProgram());
    EXPECT_FALSE(manager.isProgramEdited());
    // Index 1 of dsp_settings is volume, by the key order checked above, so 0.5 shows that the
    // overwrite rewrote the file.
    EXPECT_NEAR(static_cast<double>(juce::JSON::parse(file)["dsp_settings"][1]["value"]), 0.5, 1e-6);

    // Another instance sees the preset; a preset restores only what it names.
    auto other = makeProcessor();
    // Deep does not name hidden, so hidden's 0.2, read as 2, survives loading Deep.
    other->getDSPParameter(kHidden)->setValue(0.2f);
    ASSERT_TRUE(presetsOf(*other).loadProgram(presetsOf(*other).findProgram("Factory", "Grooves", "Deep")));
    EXPECT_EQ(scriptValue(*other, kKit), 1);
    EXPECT_EQ(scriptValue(*other, kHidden), 2) << "not in the preset: kept";
    ASSERT_TRUE(presetsOf(*other).loadProgram(presetsOf(*other).findProgram("User", "User", "My Groove")));
    EXPECT_EQ(scriptValue(*other, kVolume), 50);

    // A factory preset is never overwritten.
    ASSERT_TRUE(presetsOf(*other).loadProgram(presetsOf(*other).findProgram("Factory", "Presets", "Preemotive")));
    EXPECT_FALSE(presetsOf(*other).currentProgramCanBeOverwritten());
    // Saving over a current factory preset throws instead of writing.
    EXPECT_THROW(presetsOf(*other).saveCurrentProgram(), ProgramManagerException);

    // Notifications are posted, so they are counted only after the queue is pumped. The first two
    // come from the first save; "restored" comes from a later load.
    pumpMessages();
    const std::vector<std::string> expectedStart = {"will save", "saved"};
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(recorder.events.begin(), recorder.events.begin() + 2), expectedStart);
    EXPECT_NE(std::find(recorder.events.begin(), recorder.events.end(), "restored"), recorder.events.end());
    manager.removeProgramListener(&recorder);
}

// Only parameters that presets keep mark the program edited. The listener hears of a change once
// per change of the flag, after messages are pumped.
TEST_F(PresetManager, EditedFlagFollowsPresetParameters)
{
    writeStandardPresets();
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    pumpMessages();
    Recorder recorder;
    manager.addProgramListener(&recorder);

    // The shown parameter is not kept in presets, so changing it does not mark the program edited.
    processor->getDSPParameter(kShown)->setValueNotifyingHost(0.5f);
    EXPECT_FALSE(manager.isProgramEdited()) << "a parameter that presets do not keep";
    processor->getDSPParameter(kHidden)->setValue(0.5f);
    EXPECT_TRUE(manager.isProgramEdited());
    // A second edit while already edited must not add a second "edited" event.
    processor->getDSPParameter(kVolume)->setValue(0.5f);
    pumpMessages();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"edited"})) << "told once, on the message thread";

    recorder.events.clear();
    // Reloading the current program clears the flag and posts "restored" before "not edited".
    manager.loadProgram(manager.getCurrentProgram());
    EXPECT_FALSE(manager.isProgramEdited());
    pumpMessages();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"restored", "not edited"}));

    // The host state brings back the edited flag and the preset.
    processor->getDSPParameter(kKit)->setValueNotifyingHost(0.0f);
    juce::MemoryBlock state;
    // The host state carries the edited flag and the name of the current preset. The new processor
    // finds the same Program object in the shared tree.
    processor->getStateInformation(state);
    auto restored = makeProcessor();
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_TRUE(presetsOf(*restored).isProgramEdited());
    EXPECT_EQ(presetsOf(*restored).getCurrentProgram(), manager.findProgram("Factory", "Presets", "Preemotive"));

    // A notification still on its way when its manager goes finds nothing.
    restored->getDSPParameter(kKit)->setValueNotifyingHost(kSoul);
    presetsOf(*restored).setProgramEdited(false);
    restored.reset();
    pumpMessages();
    manager.removeProgramListener(&recorder);
}

TEST_F(PresetManager, HostStateNamesItsPreset)
{
    writeStandardPresets();
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    // Each case writes a host state naming bank, category and name. A preset is found only when
    // all three match; otherwise its name is kept as the unknown program name.
    const struct Case
    {
        const char* what;
        const char* bank;
        const char* category;
        const char* name;
        bool found;
    } cases[] = {
        {"an installed preset", "Factory", "Grooves", "Deep", true},
        {"a preset no longer installed", "Factory", "Grooves", "Gone", false},
        {"a name in another category", "Factory", "Presets", "Deep", false},
        {"no preset", "", "", "", false},
    };
    for (const Case& c : cases)
    {
        // dsp_settings is empty, so only the preset lookup is exercised.
        const std::string state = std::string("{\"general_program_information\":{\"bank\":\"") + c.bank + "\",\"category\":\""
                                  + c.category + "\",\"name\":\"" + c.name + "\"},\"dsp_settings\":[]}";
        processor->setStateInformation(state.data(), static_cast<int>(state.size()));
        EXPECT_EQ(manager.getCurrentProgram() != nullptr, c.found) << c.what;
        // A found preset leaves the unknown name empty. A missing one keeps the name given, which
        // is "" in the last case.
        EXPECT_EQ(manager.getUnknownProgramName(), c.found ? "" : c.name) << c.what;
    }
}

// ProgramChange.json maps program numbers to presets found by bank and name, without a category.
TEST_F(PresetManager, ProgramChangesLoadTheirPresets)
{
    writeStandardPresets();
    writeText(factory().getChildFile("A/Twin.patch"), presetText("A", {{"volume", 0.1}}));
    writeText(factory().getChildFile("B/Twin.patch"), presetText("B", {{"volume", 0.2}}));
    // Only 5, 7 and 8 survive. The other entries are dropped: 200 is above the 7-bit range of a
    // MIDI program change, "3" and 4.5 are not integers, one entry has no bank, Nothing matches no
    // preset, and 17 and null are not objects.
    writeText(settings().getChildFile("ProgramChange.json"),
              "[{\"bank\":\"Factory\",\"name\":\"Deep\",\"midi_note\":5},"
              " {\"bank\":\"User\",\"name\":\"Mine\",\"midi_note\":7},"
              " {\"bank\":\"Factory\",\"name\":\"Twin\",\"midi_note\":8},"
              " {\"bank\":\"Factory\",\"name\":\"Deep\",\"midi_note\":200},"
              " {\"bank\":\"Factory\",\"name\":\"Deep\",\"midi_note\":\"3\"},"
              " {\"bank\":\"Factory\",\"name\":\"Deep\",\"midi_note\":4.5},"
              " {\"name\":\"Deep\",\"midi_note\":6},"
              " {\"bank\":\"Factory\",\"name\":\"Nothing\",\"midi_note\":9}, 17, null]");
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    std::vector<int> mapped;
    for (const auto& entry : ProgramManagerBase::getProgramChangeList())
        mapped.push_back(entry.first);
    EXPECT_EQ(mapped, (std::vector<int>{5, 7, 8}));
    // Twin exists in categories A and B; the entry for 8 holds the one from B.
    EXPECT_EQ(ProgramManagerBase::getProgramChangeList().at(8)->category, "B") << "the last category wins";

    Recorder recorder;
    manager.addProgramListener(&recorder);
    // Audio must be prepared and the samples loaded before render processes MIDI. The event
    // carries status 0xC0, a program change, with program 5.
    processor->prepareToPlay(kRate, 128);
    EXPECT_TRUE(waitForSampleData(*processor));
    render(*processor, 128, 128, {{0, 0xC0, 5, 0}});
    // Called directly so the deferred load runs now instead of waiting for the message loop.
    processor->handleAsyncUpdate();
    EXPECT_EQ(manager.getCurrentProgram()->name, "Deep");
    EXPECT_EQ(scriptValue(*processor, kLatch), 1);
    EXPECT_EQ(recorder.events.front(), "change 5");

    // Mapped: loads again even when current. Not mapped: nothing.
    processor->getDSPParameter(kLatch)->setValue(0.0f);
    // Latch was reset to 0, and re-triggering 5 sets it back to Deep's 1 though Deep is already
    // current.
    manager.triggerProgramChange(5);
    EXPECT_EQ(scriptValue(*processor, kLatch), 1);
    recorder.events.clear();
    // 9 points at a preset that was not found and -1 at nothing, so neither loads or notifies.
    manager.triggerProgramChange(9);
    manager.triggerProgramChange(-1);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(manager.getCurrentProgram()->name, "Deep");
    manager.removeProgramListener(&recorder);
}

// Favourites.json maps a bank to a list of names. Entries that are not strings, members that are
// not lists and unknown banks mark nothing.
TEST_F(PresetManager, FavouritesComeFromTheirFile)
{
    writeStandardPresets();
    writeText(settings().getChildFile("Favourites.json"),
              "{\"Factory\":[\"Deep\",42,null], \"User\":\"Mine\", \"Elsewhere\":[\"Preemotive\"]}");
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    EXPECT_TRUE(manager.findProgram("Factory", "Grooves", "Deep")->favourite);
    EXPECT_FALSE(manager.findProgram("Factory", "Presets", "Preemotive")->favourite) << "listed under another bank";
    EXPECT_FALSE(manager.findProgram("User", "User", "Mine")->favourite) << "the bank's member is not a list";
    // isInFavouritesFile reads the file again on each call, so rewriting the file changes its
    // answer without a new processor.
    EXPECT_TRUE(ProgramManagerBase::isInFavouritesFile("Factory", "Grooves", "Deep"));
    EXPECT_FALSE(ProgramManagerBase::isInFavouritesFile("Factory", "Grooves", "Shallow"));

    writeText(settings().getChildFile("Favourites.json"), "[1,2,");
    EXPECT_FALSE(ProgramManagerBase::isInFavouritesFile("Factory", "Grooves", "Deep")) << "an unreadable file marks nothing";
}

// Prev/next walks the bank in tree order, category then name, and wraps at both ends.
TEST_F(PresetManager, PreviousAndNextWrapWithinTheBank)
{
    writeStandardPresets();
    writeText(factory().getChildFile("Grooves/Alpha.patch"), presetText("Grooves", {}));
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    // Factory in tree order: Grooves/Alpha, Grooves/Deep, Presets/Preemotive; the initial patch is current.
    const struct Case
    {
        const char* from;
        bool next;
        const char* to;
    } cases[] = {
        {"Preemotive", true, "Alpha"}, {"Alpha", false, "Preemotive"}, {"Alpha", true, "Deep"}, {"Deep", false, "Alpha"},
    };
    for (const Case& c : cases)
    {
        Presets::Program* from = nullptr;
        // The cases give only a name, so both categories are searched, stopping at the first hit.
        for (const char* category : {"Grooves", "Presets"})
            if (from == nullptr)
                from = manager.findProgram("Factory", category, c.from);
        ASSERT_TRUE(manager.loadProgram(from)) << c.from;
        Presets::Program* to = manager.getPrevOrNextProgram(c.next);
        ASSERT_NE(to, nullptr);
        EXPECT_EQ(to->name, c.to) << c.from << (c.next ? " next" : " previous");
    }
}

TEST_F(PresetManager, UserPresetNamesAreChecked)
{
    writeStandardPresets();
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    // The legality check and saveUserProgram must agree. A legal name gives exactly name.patch; an
    // illegal one throws and changes no file, no current program and no tree entry.
    const struct Case
    {
        std::string name;
        bool legal;
    } cases[] = {
        {"Groove 1", true},
        {"Zwölf Ünïcode", true},
        {"a.b", true},
        {"COM10", true},
        {"", false},
        {"   ", false},
        {"a/b", false},
        {"a\\b", false},
        {"..", false},
        {"../escape", false},
        {"/etc/passwd", false},
        {".hidden", false},
        {"trailing.", false},
        {"x..y", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {"bell\x07", false},
        {" lead", false},
        {"trail ", false},
        {"a:b", false},
        {"what?", false},
        {"CON", false},
        {"nul", false},
        {"lpt1.txt", false},
        {std::string(129, 'n'), false},
        {std::string(128, 'n'), true},
        {[] { std::string s; for (int i = 0; i < 70; ++i) s += "\xE2\x82\xAC"; return s; }(), false},
    };
    // Snapshot of the folder above the presets, to check that names such as ../escape create
    // nothing outside.
    const std::vector<std::string> outsideBefore = namesIn(user().getParentDirectory());
    for (const Case& c : cases)
    {
        // Converts from UTF-8 so the non-ASCII cases reach the manager as the intended characters.
        const juce::String name = juce::String::fromUTF8(c.name.c_str());
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgramManagerBase::userProgramNameLegal(name), c.legal);
        const std::vector<std::string> before = namesIn(user());
        if (c.legal)
        {
            EXPECT_NO_THROW(manager.saveUserProgram("User", name, ""));
            EXPECT_TRUE(user().getChildFile(name + ".patch").existsAsFile());
            continue;
        }
        Presets::Program* current = manager.getCurrentProgram();
        try
        {
            manager.saveUserProgram("User", name, "");
            ADD_FAILURE() << "saved";
        }
        catch (const ProgramManagerException& e)
        {
            // The message begins with the quoted name; the reason follows the colon.
            EXPECT_TRUE(e.getMessage().startsWith("The preset name \"" + name + "\" cannot be used: ")) << e.what();
        }
        EXPECT_EQ(namesIn(user()), before);
        EXPECT_EQ(manager.getCurrentProgram(), current);
        EXPECT_EQ(manager.findProgram("User", "User", name), nullptr);
    }
    EXPECT_EQ(namesIn(user().getParentDirectory()), outsideBefore) << "nothing beside the presets folder";
    // An absolute name must not be written at its own path either.
    EXPECT_FALSE(juce::File("/etc/passwd.patch").exists());

    // Names that differ only in case or blanks are taken.
    const struct Available
    {
        const char* name;
        bool available;
    } available[] = {{"Mine", false}, {"mine", false}, {"  MINE ", false}, {"Mine 2", true}, {"Deep", true}};
    for (const Available& a : available)
        EXPECT_EQ(ProgramManagerBase::userProgramNameAvailable(a.name, "User"), a.available) << a.name;
}

// For each file the preset is either refused whole, so kit stays at Deep's 1, the current program
// stays and the edited flag stays set, or loaded. A loaded file outside the tree leaves no current
// program and clears the flag.
TEST_F(PresetManager, BadPresetFilesChangeNothing)
{
    writeStandardPresets();
    // Ten MiB, under the 16 MB read limit, so the file is read and loaded.
    const std::string hugeCategory = presetText(std::string(10 * 1024 * 1024, 'c'), {{"kit", kSoul}});
    // Ten thousand nested arrays; this file must be refused.
    const std::string deep = "{\"dsp_settings\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
    const struct Case
    {
        const char* what;
        std::string text;
        int kit; // script value of kit after loading; -1: refused, nothing changes
    } cases[] = {
        {"not JSON", "this is no preset", -1},
        {"empty", "", -1},
        {"an array", "[{\"key\":\"kit\",\"value\":1}]", -1},
        {"an object without settings", "{\"general_program_information\":{\"category\":\"X\"}}", -1},
        {"settings that are an object", "{\"dsp_settings\":{\"key\":\"kit\",\"value\":1}}", -1},
        {"NaN", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":NaN}]}", -1},
        {"not UTF-8", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1,\"x\":\"\xff\"}]}", -1},
        {"a NUL byte", presetText("X", {{"kit", kSoul}}) + std::string(1, '\0'), -1},
        {"deep nesting", deep, -1},
        {"truncated", presetText("X", {{"kit", kSoul}}).substr(0, 40), -1},
        {"a value too large for a number", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1e999}]}", 1},
        {"a huge value", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1e300}]}", 2},
        {"a text value", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":\"1\"}]}", 1},
        {"unknown keys and members", "{\"x\":1,\"dsp_settings\":[{\"key\":\"tempo\",\"value\":1},7,null],\"y\":[]}", 1},
        {"wrong information types", "{\"general_program_information\":[1],\"dsp_settings\":[{\"key\":\"kit\",\"value\":0}]}", 0},
        {"a 10 MB category", hugeCategory, 2},
        {"an integer too long for the parser", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":18446744073709551616}]}", -1},
        {"an exponent too long for the parser", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1e99999999999}]}", -1},
        {"a long fraction", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":0.0000000000000000000000000000001}]}", 0},
        {"a byte-order mark", "\xEF\xBB\xBF" + presetText("X", {{"kit", 0}}), 0},
    };
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    ASSERT_TRUE(manager.loadProgram(manager.findProgram("Factory", "Grooves", "Deep")));
    const juce::File file = user().getChildFile("Odd.patch");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from Deep (kit 1) with volume at 0.3 and the edited flag forced on, so
        // every effect of the load can be seen.
        ASSERT_TRUE(manager.loadProgram(manager.findProgram("Factory", "Grooves", "Deep")));
        processor->getDSPParameter(kVolume)->setValueNotifyingHost(0.3f);
        manager.setProgramEdited(true);
        Presets::Program* current = manager.getCurrentProgram();
        writeText(file, c.text);
        // A Program built here rather than taken from the tree, so loading it can never make it
        // current.
        Presets::Program odd;
        odd.name = "Odd";
        odd.bank = "User";
        odd.file = file;
        EXPECT_EQ(manager.loadProgram(&odd), c.kit >= 0);
        EXPECT_EQ(scriptValue(*processor, kVolume), 30) << "not named: kept";
        if (c.kit < 0)
        {
            EXPECT_EQ(scriptValue(*processor, kKit), 1);
            EXPECT_EQ(manager.getCurrentProgram(), current);
            EXPECT_TRUE(manager.isProgramEdited());
        }
        else
        {
            EXPECT_EQ(scriptValue(*processor, kKit), c.kit);
            EXPECT_EQ(manager.getCurrentProgram(), nullptr) << "a file outside the tree is never current";
            EXPECT_FALSE(manager.isProgramEdited());
        }
        // getProgramInfoFromFile throws on exactly the files that loadProgram refuses.
        if (c.kit >= 0)
            EXPECT_NO_THROW(ProgramManagerBase::getProgramInfoFromFile(file));
        else
            EXPECT_THROW(ProgramManagerBase::getProgramInfoFromFile(file), ProgramManagerException);
    }
    ASSERT_TRUE(manager.loadProgram(manager.findProgram("Factory", "Grooves", "Deep")));

    // Files that are no plain files, or too large to read, are refused without waiting or reading.
    const juce::File fifo = user().getChildFile("Pipe.patch");
    // A FIFO would block a reader with no writer, so it must be refused without being opened for
    // reading.
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File folder = user().getChildFile("Folder.patch");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const juce::File large = user().getChildFile("Large.patch");
    {
        juce::FileOutputStream out(large);
        ASSERT_TRUE(out.openedOk());
        // Seeking to 100 MiB and writing one byte gives a file larger than 16 MB that holds almost
        // no data.
        ASSERT_TRUE(out.setPosition(100 * 1024 * 1024));
        out.writeByte('}');
    }
    const struct Refused
    {
        juce::File file;
        const char* message;
    } refused[] = {
        {fifo, "Could not read file "},
        {folder, "File "},
        {large, "is invalid: it is larger than 16 MB."},
        {user().getChildFile("Missing.patch"), "does not exist on disc."},
    };
    // Each file is refused by readFileFromDisc with its message and by loadProgram with false, and
    // the kit value from Deep is untouched.
    for (const Refused& r : refused)
    {
        try
        {
            ProgramManagerBase::readFileFromDisc(r.file);
            ADD_FAILURE() << r.file.getFullPathName();
        }
        catch (const ProgramManagerException& e)
        {
            EXPECT_TRUE(e.getMessage().contains(r.message)) << e.what();
        }
        Presets::Program program;
        program.file = r.file;
        EXPECT_FALSE(manager.loadProgram(&program));
    }
    EXPECT_EQ(scriptValue(*processor, kKit), 1);
}

// A write failure at save time must leave the old file byte for byte, leave no temporary file,
// keep the edits marked as unsaved and keep the current program.
TEST_F(PresetManager, AFailedSaveLeavesTheOldFileWhole)
{
    writeStandardPresets();
    auto processor = makeProcessor();
    ProgramManagerBase& manager = presetsOf(*processor);
    ASSERT_NO_THROW(manager.saveUserProgram("User", "Keep", ""));
    const juce::File file = user().getChildFile("Keep.patch");
    juce::MemoryBlock before;
    ASSERT_TRUE(file.loadFileAsData(before));
    Presets::Program* keep = manager.getCurrentProgram();
    processor->getDSPParameter(kVolume)->setValueNotifyingHost(0.9f);

    // Files may grow to a few bytes only, so every write of a preset fails (as on a full disc; a
    // read-only folder does not stop root).
    struct rlimit previous = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Past the size limit a write raises SIGXFSZ, which ends the process by default. Once ignored,
    // the write fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // Sixteen bytes is less than any preset body, so both the overwrite and the new file fail.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string overwrite, create;
    try
    {
        manager.saveCurrentProgram();
    }
    catch (const ProgramManagerException& e)
    {
        overwrite = e.what();
    }
    try
    {
        manager.saveUserProgram("User", "Fresh", "");
    }
    catch (const ProgramManagerException& e)
    {
        create = e.what();
    }
    // The limit and handler are restored before any assertion, so gtest output is not cut short.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(overwrite, "Could not overwrite file " + file.getFullPathName().toStdString() + ".");
    EXPECT_EQ(create, "Could not create file " + user().getChildFile("Fresh.patch").getFullPathName().toStdString() + ".");
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after, before) << "the old preset is whole";
    // Only Keep and Mine remain; neither Fresh.patch nor a temporary file is left behind.
    EXPECT_EQ(namesIn(user()), (std::vector<std::string>{"Keep.patch", "Mine.patch"})) << "no temporary file is left";
    EXPECT_TRUE(manager.isProgramEdited()) << "the edits are still unsaved";
    EXPECT_EQ(manager.getCurrentProgram(), keep);
    EXPECT_EQ(manager.findProgram("User", "User", "Fresh"), nullptr) << "a preset that was not written is not listed";
}

// The parser of the framework reads integer digits into 64 bits and exponent digits into 32 bits
// without checking: 2^64 + 20 would come back as 20. States holding such numbers are refused whole.
TEST(HostState, NumbersTooLongToReadAreRefused)
{
    const struct Case
    {
        const char* what;
        std::string state;
    } cases[] = {
        {"a controller of 2^64 + 20", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":0,\"cc\":18446744073709551636}]}"},
        {"a value of 2^64 + 1", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":18446744073709551617}]}"},
        {"a value with a 10-digit exponent", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":1e-4294967295}]}"},
        {"a one-shot key of 2^64 + 44",
         "{\"dsp_settings\":[],\"product_specific_state\":{\"Last_One_Shot_Key_Pressed\":18446744073709551660}}"},
        // The parser reads the character after a minus as a digit: a point or a quote there would make
        // the digits behind it an integer that overflows.
        {"a minus before a point", "{\"a\":-.11111111111111111111}"},
        {"a minus before a quoted number", "{\"a\":-\"12345678901234567890\"}"},
        {"a minus before a point, as the fuzzer found it",
         "{\"gation\":{\"cate\":-.8000000002971381220773054232e99988888rogram#_info/mjtion\":.\"cate\":-0.}"},
        {"digits after a point with no digit before it", "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":.11111111111111111111}]}"},
    };
    // Kit is set to Soul (2) first. Each refused state must leave kit at 2, no controller assigned
    // (-1) and the last one-shot key at its initial 36.
    auto processor = makeProcessor();
    processor->getDSPParameter(kKit)->setValueNotifyingHost(kSoul);
    for (const Case& c : cases)
    {
        processor->setStateInformation(c.state.data(), static_cast<int>(c.state.size()));
        EXPECT_EQ(scriptValue(*processor, kKit), 2) << c.what;
        EXPECT_EQ(processor->getMidiLearnManager().getAssignedCC(kKit), -1) << c.what;
        EXPECT_EQ(processor->getLastOneShotKeyPressed(), 36) << c.what;
    }
    // A long run of digits inside a quoted string is text, so this state is accepted and sets kit
    // to 0.
    const std::string digitsInText = "{\"dsp_settings\":[{\"key\":\"kit\",\"value\":0,\"step\":\"123456789012345678901234567890\"}]}";
    processor->setStateInformation(digitsInText.data(), static_cast<int>(digitsInText.size()));
    EXPECT_EQ(scriptValue(*processor, kKit), 0) << "digits inside a text are no number";
}

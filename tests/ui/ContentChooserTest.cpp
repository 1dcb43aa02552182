// The content chooser in the real window. The test's home holds RH-FUNX's own content where the
// product installs it, a kit installed by `qe pack --install` (SineKit.h: 1 kHz on the kick, 3 kHz on
// the snare, a groove folder "My Grooves" as a third style) and a broken file "Broken.blob" in the
// user's content folder. The processor plays RH-FUNX's content; what it plays after a choice is
// measured by the frequency of a kick.

#include "EditorFixture.h"
#include "SampleDataWait.h"
#include "HostEar.h"
#include "SineKit.h"

#include "controls/ContentChooser.h"
#include "controls/JSComboBox.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace editorfixture;

namespace
{
constexpr int kBlock = 512;
const char* const kInstalledName = "Sines + My Grooves";

// Dispatches messages for a while: timers, asynchronous windows and host notifications.
void pumpFor(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The windows of a kind on screen.
template <typename T>
std::vector<T*> onScreen()
{
    std::vector<T*> found;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = dynamic_cast<T*>(juce::Desktop::getInstance().getComponent(i)))
            found.push_back(c);
    return found;
}

std::vector<juce::AlertWindow*> alerts()
{
    return onScreen<juce::AlertWindow>();
}

template <typename T>
T* findInside(juce::Component& parent, const std::function<bool(T&)>& wanted = [](T&) { return true; })
{
    for (juce::Component* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<T*>(child); c != nullptr && wanted(*c))
            return c;
        if (T* inner = findInside<T>(*child, wanted))
            return inner;
    }
    return nullptr;
}

// Answers every alert window on screen with its button "OK".
void answerAlerts()
{
    for (juce::AlertWindow* alert : alerts())
        alert->triggerButtonClick("OK");
    pumpFor(50);
}

class ContentChooserTest : public EditorTest
{
protected:
    void SetUp() override
    {
        clearContent();
        work = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("rhfunx-content-chooser-" + juce::String(static_cast<int>(getpid())));
        work.deleteRecursively();
        EditorTest::SetUp();
    }
    void TearDown() override
    {
        answerAlerts();
        for (juce::FileChooserDialogBox* dialog : onScreen<juce::FileChooserDialogBox>())
            dialog->exitModalState(0);
        EditorTest::TearDown();
        work.deleteRecursively();
        clearContent();
    }

    static void clearContent()
    {
        PlatformPaths::userContentFolder().deleteRecursively();
        PlatformPaths::installedShareFolder().getChildFile(PluginProcessorQE::expectedContentFileName()).deleteFile();
        PlatformPaths::userSettingsFile().deleteFile();
    }

    // RH-FUNX's own content where the product installs it, the sine kit installed by qe pack and a
    // broken file beside it; the installed kit's path.
    juce::String installContent()
    {
        const juce::File builtIn = PlatformPaths::installedShareFolder().getChildFile(PluginProcessorQE::expectedContentFileName());
        builtIn.getParentDirectory().createDirectory();
        EXPECT_TRUE(juce::File(RHFUNX_BLOB_PATH).copyFileTo(builtIn));
        juce::String out;
        EXPECT_EQ(sinekit::packSines(work, "--install", out), 0) << out;
        EXPECT_TRUE(out.contains(juce::String("\"") + kInstalledName + "\"")) << out;
        const juce::File installed = PlatformPaths::userContentFolder().getChildFile(juce::String(kInstalledName) + ".blob");
        EXPECT_TRUE(installed.existsAsFile()) << out;
        PlatformPaths::userContentFolder().getChildFile("Broken.blob").replaceWithText("not content at all");
        return installed.getFullPathName();
    }

    ContentChooser* chooser() const { return control<ContentChooser>("content_chooser"); }

    // The menu's file items by name, and their ids.
    std::vector<std::pair<juce::String, int>> menuFiles(bool* playingTicked = nullptr, const juce::String& playing = {})
    {
        std::vector<std::pair<juce::String, int>> files;
        const juce::PopupMenu menu = chooser()->buildMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const juce::PopupMenu::Item& item = it.getItem();
            if (item.itemID >= ContentChooser::kFirstFileItem)
            {
                files.emplace_back(item.text, item.itemID);
                if (playingTicked != nullptr && item.text == playing)
                    *playingTicked = item.isTicked;
            }
        }
        return files;
    }
    int menuId(const juce::String& name)
    {
        for (const auto& [text, id] : menuFiles())
            if (text == name)
                return id;
        return 0;
    }

    // Picks file in the one file dialog on screen and presses its button, as the user would.
    static void pickInDialog(const juce::File& file)
    {
        const auto dialogs = onScreen<juce::FileChooserDialogBox>();
        ASSERT_EQ(dialogs.size(), 1u) << "one file dialog";
        auto* browser = findInside<juce::FileBrowserComponent>(*dialogs[0]);
        ASSERT_NE(browser, nullptr);
        browser->setRoot(file.getParentDirectory());
        browser->setFileName(file.getFileName());
        auto* open = findInside<juce::TextButton>(*dialogs[0], [browser](juce::TextButton& b) { return b.getButtonText() == browser->getActionVerb(); });
        ASSERT_NE(open, nullptr);
        open->triggerClick();
        pumpFor(300);
        EXPECT_TRUE(onScreen<juce::FileChooserDialogBox>().empty());
    }

    double kickFrequency()
    {
        parameter("reverb")->setValue(0.0f);
        return sinekit::noteFrequency(*processor, sinekit::kKick, kBlock);
    }

    juce::File work;
};
} // namespace

// The window lists the installed content (the product's own first) and plays the one chosen from the
// next note on; a broken one is refused with a message naming it and why, the playing kit plays on,
// and it can be chosen again.
TEST_F(ContentChooserTest, ChoosingInstalledContentPlaysItAndABrokenFileIsRefused)
{
    const juce::String installed = installContent();
    processor.reset();
    processor = makeContentProcessor();
    ASSERT_NE(processor, nullptr);
    processor->prepareToPlay(sinekit::kRate, kBlock);
    EXPECT_TRUE(waitForSampleData(*processor));
    RoduvazEditor& e = openEditor();
    ASSERT_NE(chooser(), nullptr);
    EXPECT_EQ(chooser()->getContentName(), "RH-FUNX");
    const auto listed = menuFiles();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].first, "RH-FUNX") << "the product's own content first";
    EXPECT_EQ(listed[1].first, "Broken");
    EXPECT_EQ(listed[2].first, kInstalledName);
    EXPECT_LT(kickFrequency(), 400.0) << "RH-FUNX's own kick";

    // The kit buttons' second cell, where the name is written.
    auto kitName = [this] {
        juce::Component* grid = find("Drum Kit");
        return grid != nullptr ? grid->createComponentSnapshot({grid->getWidth() / 3, 10, grid->getWidth() / 3, grid->getHeight() / 4}, true, 1.0f)
                               : juce::Image();
    };
    const juce::Image nameBefore = kitName();

    HostEar ear;
    processor->addListener(&ear);
    const int style = processor->getParameterIndex("style");
    parameter("style")->setValue(1.0f);

    // The installed kit: it plays, the window's controls follow it, the host hears of it, the settings
    // keep it.
    chooser()->menuItemChosen(menuId(kInstalledName));
    pumpFor(200);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(processor->getLoadedContentPath(), installed);
    EXPECT_NEAR(kickFrequency(), sinekit::kKickHz, sinekit::kKickHz * 0.03);
    EXPECT_NEAR(sinekit::noteFrequency(*processor, sinekit::kSnare, kBlock), sinekit::kSnareHz, sinekit::kSnareHz * 0.03);
    ASSERT_NE(chooser(), nullptr) << "the rebuilt window has its chooser";
    EXPECT_EQ(chooser()->getContentName(), kInstalledName);
    bool ticked = false;
    menuFiles(&ticked, kInstalledName);
    EXPECT_TRUE(ticked) << "the playing content is ticked";
    EXPECT_EQ(parameter("kit")->getText(), "Sines");
    const juce::Image nameAfter = kitName();
    ASSERT_TRUE(nameBefore.isValid() && nameAfter.isValid());
    int changed = 0;
    for (int y = 0; y < nameAfter.getHeight(); ++y)
        for (int x = 0; x < nameAfter.getWidth(); ++x)
            changed += nameAfter.getPixelAt(x, y) != nameBefore.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(changed, 50) << "the kit button names the new kit";
    {
        // The window on the new content, for the eye.
        const juce::File file = juce::File(RHFUNX_SCREENSHOT_DIR).getChildFile("rhfunx-editor-content.png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat().writeImageToStream(e.createComponentSnapshot(e.getLocalBounds(), true, 1.0f), stream);
    }
    auto* styles = control<JSComboBox>("style");
    ASSERT_NE(styles, nullptr);
    ASSERT_EQ(styles->getNumItems(), 3);
    EXPECT_EQ(styles->getItemText(2), "My Grooves");
    EXPECT_EQ(styles->getText(), "Hip-Hop") << "the style chosen before stays";
    EXPECT_EQ(e.getBoundControls().count(style), 3u) << "the style's combo box and its two buttons are bound";
    EXPECT_GE(ear.descriptionChanges, 1);
    ASSERT_EQ(ear.values.count(style), 1u);
    EXPECT_FLOAT_EQ(ear.values[style], 0.5f) << "Hip-Hop is the middle of three styles";
    EXPECT_EQ(processor->getContentPathFromSettingsFile(true), installed);

    // The broken file, twice: refused each time with its name and why, the sine kit plays on.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const int id = menuId("Broken");
        ASSERT_NE(id, 0) << "still offered, attempt " << attempt;
        chooser()->menuItemChosen(id);
        pumpFor(100);
        const juce::String message = processor->getContentMessage();
        EXPECT_TRUE(message.contains(PlatformPaths::userContentFolder().getChildFile("Broken.blob").getFullPathName())) << message;
        EXPECT_TRUE(message.contains("it is not a content file")) << message;
        if (hasDisplay())
        {
            const auto shown = alerts();
            ASSERT_EQ(shown.size(), 1u) << "attempt " << attempt;
            EXPECT_TRUE(shown[0]->getDescription().contains("Broken.blob")) << shown[0]->getDescription();
            EXPECT_TRUE(shown[0]->getDescription().contains("could not be loaded: it is not a content file")) << shown[0]->getDescription();
            answerAlerts();
        }
        EXPECT_EQ(processor->getLoadedContentPath(), installed);
        EXPECT_EQ(chooser()->getContentName(), kInstalledName);
        EXPECT_NEAR(kickFrequency(), sinekit::kKickHz, sinekit::kKickHz * 0.03) << "attempt " << attempt;
        EXPECT_EQ(processor->getContentPathFromSettingsFile(true), installed);
    }

    // "Choose a content file..." ("change_blob"): a file dialog; a broken file picked there is refused
    // the same way, a good one plays.
    if (hasDisplay())
    {
        chooser()->menuItemChosen(ContentChooser::kOtherFileItem);
        pumpFor(50);
        pickInDialog(PlatformPaths::userContentFolder().getChildFile("Broken.blob"));
        EXPECT_EQ(alerts().size(), 1u);
        answerAlerts();
        EXPECT_EQ(processor->getLoadedContentPath(), installed);
        chooser()->menuItemChosen(ContentChooser::kOtherFileItem);
        pumpFor(50);
        pickInDialog(juce::File(RHFUNX_BLOB_PATH));
        EXPECT_TRUE(alerts().empty());
        EXPECT_EQ(processor->getLoadedContentPath(), juce::String(RHFUNX_BLOB_PATH));
        EXPECT_LT(kickFrequency(), 400.0);
    }

    // Back to the product's own content.
    chooser()->menuItemChosen(menuId("RH-FUNX"));
    pumpFor(100);
    EXPECT_LT(kickFrequency(), 400.0);
    EXPECT_EQ(chooser()->getContentName(), "RH-FUNX");
    EXPECT_EQ(control<JSComboBox>("style")->getNumItems(), 2);
    processor->removeListener(&ear);
}

// No content at start: one message, then the file dialog once; the file chosen there plays in the
// running instance and the window binds its controls. Without a display nothing opens or waits.
TEST_F(ContentChooserTest, AMissingContentFileAtStartAsksOnceAndTheChoicePlays)
{
    // The display is opened (when there is one) before the test hides it.
    const bool withDisplay = hasDisplay();
    juce::String out;
    ASSERT_EQ(sinekit::packSines(work, "-o \"" + work.getChildFile("Chosen.blob").getFullPathName() + "\"", out), 0) << out;
    processor.reset();
    pumpMessages();
    {
        NoDisplay headless;
        RoduvazAudioProcessor quiet;
        quiet.initializeAllParameters();
        EXPECT_TRUE(quiet.getContentMessage().contains("was not found")) << quiet.getContentMessage();
        pumpFor(50);
        EXPECT_TRUE(alerts().empty());
        EXPECT_TRUE(onScreen<juce::FileChooserDialogBox>().empty());
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
    if (!withDisplay)
        GTEST_SKIP() << "no display";

    processor = std::make_unique<RoduvazAudioProcessor>();
    processor->initializeAllParameters();
    processor->prepareToPlay(sinekit::kRate, kBlock);
    EXPECT_TRUE(waitForSampleData(*processor));
    EXPECT_TRUE(processor->getDSPParameters().empty());
    RoduvazEditor& e = openEditor();
    ASSERT_NE(chooser(), nullptr);
    EXPECT_EQ(chooser()->getContentName(), "none");
    pumpFor(100);
    const auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u) << "one message";
    EXPECT_TRUE(shown[0]->getDescription().contains("RH-FUNX.blob was not found")) << shown[0]->getDescription();
    EXPECT_TRUE(onScreen<juce::FileChooserDialogBox>().empty()) << "the dialog follows the message";
    answerAlerts();
    EXPECT_EQ(onScreen<juce::FileChooserDialogBox>().size(), 1u) << "the file dialog, once";
    EXPECT_TRUE(alerts().empty());

    // The user picks the file in the dialog and presses its button.
    pickInDialog(work.getChildFile("Chosen.blob"));
    EXPECT_TRUE(alerts().empty()) << "nothing more is asked";

    EXPECT_EQ(processor->getLoadedContentPath(), work.getChildFile("Chosen.blob").getFullPathName());
    EXPECT_TRUE(processor->getContentMessage().isEmpty()) << processor->getContentMessage();
    ASSERT_GT(processor->getDSPParameters().size(), 90u);
    EXPECT_NEAR(kickFrequency(), sinekit::kKickHz, sinekit::kKickHz * 0.03);
    EXPECT_EQ(chooser()->getContentName(), "Chosen");
    EXPECT_GT(e.getBoundControls().count(processor->getParameterIndex("reverb")), 0u) << "the window's knobs work the new parameters";
    EXPECT_EQ(processor->getContentPathFromSettingsFile(true), work.getChildFile("Chosen.blob").getFullPathName());
}

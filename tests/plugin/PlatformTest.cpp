// Where the plug-in keeps its files, with RHFUNX_HOME pointing at a fresh temporary folder for each
// test: the folder layout below it, and the order in which the content file is looked for (user
// settings, all-users settings, the installed share folder, then the user, who cannot be asked here).

#include "PlatformPaths.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Each test gets its own RHFUNX_HOME folder, and the variable's previous value is restored
// afterwards.
class Platform : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv(PlatformPaths::kHomeVariable);
        // An unset variable is saved as empty, so TearDown unsets it again. A variable that was
        // set to an empty string is unset too.
        previous = old != nullptr ? old : "";
        // createTempFile only picks an unused name, so createDirectory turns it into the fresh
        // folder.
        home = juce::File::createTempFile("rhfunx-home");
        ASSERT_TRUE(home.createDirectory());
        setenv(PlatformPaths::kHomeVariable, home.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        // The folder is deleted before the variable is restored.
        home.deleteRecursively();
        if (previous.isEmpty())
            unsetenv(PlatformPaths::kHomeVariable);
        else
            setenv(PlatformPaths::kHomeVariable, previous.toRawUTF8(), 1);
    }
    // Writes "content" to a file below home, first creating its parent folder. JUCE's
    // createDirectory also creates any missing parents.
    juce::File makeFile(const juce::String& relative)
    {
        juce::File file = home.getChildFile(relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText("content");
        return file;
    }

    juce::File home;
    juce::String previous;
};
} // namespace

TEST_F(Platform, EveryFolderLiesBelowTheRedirectedHome)
{
    // Each location lives under its own top folder below home: config, etc/xdg, data, share and
    // cache.
    const struct Case
    {
        juce::File file;
        const char* expected;
    } cases[] = {
        {PlatformPaths::userSettingsFile(), "config/ZUVO/RH-FUNX/RH-FUNX.settings"},
        {PlatformPaths::allUsersSettingsFile(), "etc/xdg/ZUVO/RH-FUNX/RH-FUNX.settings"},
        {PlatformPaths::userPresetFolder(), "data/ZUVO/RH-FUNX/Presets"},
        {PlatformPaths::userSettingsFolder(), "data/ZUVO/RH-FUNX/Settings"},
        {PlatformPaths::factoryPresetFolder(), "share/ZUVO/RH-FUNX/Presets"},
        {PlatformPaths::cacheFolder(), "cache/ZUVO/RH-FUNX"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.file.getRelativePathFrom(home), c.expected);
}

TEST_F(Platform, ContentIsLookedForInOrder)
{
    // Home starts empty and no display can be asked, so no content path is found.
    auto processor = fixture::makeProcessor();
    const juce::String expected = PluginProcessorQE::expectedContentFileName();
    EXPECT_TRUE(expected.endsWith(".blob"));
    EXPECT_EQ(processor->getContentPath(), "") << "nothing anywhere, and no display to ask on";

    const juce::File installed = makeFile("share/ZUVO/RH-FUNX/" + expected);
    EXPECT_EQ(processor->getContentPath(), installed.getFullPathName());

    const juce::File forAll = makeFile("elsewhere/all.blob");
    // The false argument writes the all-users settings file, and the true argument below writes
    // the user's.
    ASSERT_TRUE(processor->updateContentPath(false, forAll.getFullPathName()));
    EXPECT_EQ(processor->getContentPath(), forAll.getFullPathName()) << "the all-users settings come before the share folder";

    const juce::File mine = makeFile("elsewhere/mine.blob");
    ASSERT_TRUE(processor->updateContentPath(true, mine.getFullPathName()));
    EXPECT_EQ(processor->getContentPathFromSettingsFile(true), mine.getFullPathName());
    EXPECT_EQ(processor->getContentPath(), mine.getFullPathName()) << "the user's settings come first";

    // Once the user's file is gone, lookup falls back to the all-users path, which still opens.
    mine.deleteFile();
    EXPECT_EQ(processor->getContentPath(), forAll.getFullPathName()) << "a path that does not open is passed over";
    // A relative all-users path fails validation, so the share folder's file is found again.
    ASSERT_TRUE(processor->updateContentPath(false, "relative/path.blob"));
    EXPECT_EQ(processor->getContentPath(), installed.getFullPathName()) << "a relative path is not valid";
}

// Only an absolute path to an existing file passes. A missing file, a folder, an empty path and a
// relative name all fail.
TEST_F(Platform, ValidPathsOpen)
{
    const juce::File file = makeFile("a.blob");
    const struct Case
    {
        juce::String path;
        bool valid;
    } cases[] = {{file.getFullPathName(), true}, {home.getChildFile("missing.blob").getFullPathName(), false},
                 {home.getFullPathName(), false}, {"", false}, {"a.blob", false}};
    for (const Case& c : cases)
        EXPECT_EQ(PluginProcessorQE::isValidContentPath(c.path), c.valid) << c.path;
}

// Without RHFUNX_HOME the cache follows XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
TEST_F(Platform, TheCacheFollowsXdgCacheHome)
{
    // XDG_CACHE_HOME is saved and RHFUNX_HOME cleared so the ordinary lookup applies. Both are set
    // back at the end. EXPECT rather than ASSERT is used, so the restore always runs.
    const char* old = std::getenv("XDG_CACHE_HOME");
    const juce::String previousCache = old != nullptr ? old : "";
    unsetenv(PlatformPaths::kHomeVariable);
    const juce::File userHome = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const struct Case
    {
        juce::String variable;
        juce::File expected;
    } cases[] = {
        {home.getChildFile("xdg-cache").getFullPathName(), home.getChildFile("xdg-cache/ZUVO/RH-FUNX")},
        {"relative/cache", userHome.getChildFile(".cache/ZUVO/RH-FUNX")},
        {"", userHome.getChildFile(".cache/ZUVO/RH-FUNX")},
    };
    for (const Case& c : cases)
    {
        setenv("XDG_CACHE_HOME", c.variable.toRawUTF8(), 1);
        EXPECT_EQ(PlatformPaths::cacheFolder(), c.expected) << "XDG_CACHE_HOME=" << c.variable;
    }
    if (previousCache.isEmpty())
        unsetenv("XDG_CACHE_HOME");
    else
        setenv("XDG_CACHE_HOME", previousCache.toRawUTF8(), 1);
    // RHFUNX_HOME is set back to the test folder, as SetUp left it, before TearDown restores the
    // saved value.
    setenv(PlatformPaths::kHomeVariable, home.getFullPathName().toRawUTF8(), 1);
}

// Without RHFUNX_HOME the installed data (content, factory presets, acknowledgments) is looked for in the
// XDG data folders (XDG_DATA_DIRS, else /usr/local/share and /usr/share, where the Debian package puts
// it), then below the build's install prefix; the first folder that exists is the installation's.
TEST_F(Platform, InstalledDataFollowsXdgDataDirs)
{
    const char* old = std::getenv("XDG_DATA_DIRS");
    const juce::String previousDirs = old != nullptr ? old : "";
    unsetenv(PlatformPaths::kHomeVariable);
    const juce::File first = home.getChildFile("first"), second = home.getChildFile("second");
    // RHFUNX_INSTALL_PREFIX comes from the build, and its share folder is always searched last.
    const juce::File prefix = juce::File(RHFUNX_INSTALL_PREFIX).getChildFile("share/ZUVO/RH-FUNX");
    const juce::String content = PluginProcessorQE::expectedContentFileName();
    const struct Case
    {
        juce::String variable;
        juce::Array<juce::File> folders;
    } cases[] = {
        {"relative/share:" + first.getFullPathName() + "::" + second.getFullPathName(),
         {first.getChildFile("ZUVO/RH-FUNX"), second.getChildFile("ZUVO/RH-FUNX"), prefix}},
        {"", {juce::File("/usr/local/share/ZUVO/RH-FUNX"), juce::File("/usr/share/ZUVO/RH-FUNX"), prefix}},
    };
    for (const Case& c : cases)
    {
        setenv("XDG_DATA_DIRS", c.variable.toRawUTF8(), 1);
        // addIfNotAlreadyThere drops a repeat. A prefix of /usr, for example, gives
        // /usr/share/ZUVO/RH-FUNX, which is already listed.
        juce::Array<juce::File> expected; // the prefix's folder may be one of the XDG folders
        for (const juce::File& folder : c.folders)
            expected.addIfNotAlreadyThere(folder);
        EXPECT_EQ(PlatformPaths::installedShareFolders(), expected) << "XDG_DATA_DIRS=" << c.variable;
        for (const juce::File& folder : expected)
            EXPECT_TRUE(PlatformPaths::contentCandidates(content).contains(folder.getChildFile(content))) << folder.getFullPathName();
    }

    // Neither folder exists yet. Creating only the second makes it the installation's, and its
    // Presets subfolder becomes the factory preset folder.
    setenv("XDG_DATA_DIRS", (first.getFullPathName() + ":" + second.getFullPathName()).toRawUTF8(), 1);
    ASSERT_TRUE(second.getChildFile("ZUVO/RH-FUNX").createDirectory());
    EXPECT_EQ(PlatformPaths::installedShareFolder(), second.getChildFile("ZUVO/RH-FUNX")) << "the first folder that exists";
    EXPECT_EQ(PlatformPaths::factoryPresetFolder(), second.getChildFile("ZUVO/RH-FUNX/Presets"));
    // Once the first folder exists it wins, because it comes earlier in XDG_DATA_DIRS.
    ASSERT_TRUE(first.getChildFile("ZUVO/RH-FUNX").createDirectory());
    EXPECT_EQ(PlatformPaths::installedShareFolder(), first.getChildFile("ZUVO/RH-FUNX"));

    if (previousDirs.isEmpty())
        unsetenv("XDG_DATA_DIRS");
    else
        setenv("XDG_DATA_DIRS", previousDirs.toRawUTF8(), 1);
    setenv(PlatformPaths::kHomeVariable, home.getFullPathName().toRawUTF8(), 1);
}

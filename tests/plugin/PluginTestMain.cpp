// The plug-in tests run with a JUCE message manager on the main thread, as a host would have, and
// with every settings and preset folder below a test folder.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv)
{
    // Run outside ctest (which gives a home in the build tree), the tests get a home of this run's own,
    // removed at the end, and never see the user's folders.
    juce::File ownHome;
    if (std::getenv("RHFUNX_HOME") == nullptr)
    {
        ownHome = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("rhfunx-test-home-" + juce::String(static_cast<int>(getpid())));
        ownHome.deleteRecursively();
        ownHome.createDirectory();
        setenv("RHFUNX_HOME", ownHome.getFullPathName().toRawUTF8(), 1);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (ownHome != juce::File())
        ownHome.deleteRecursively();
    return result;
}

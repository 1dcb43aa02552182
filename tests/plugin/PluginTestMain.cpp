// The plug-in tests run with a JUCE message manager on the main thread, as a host would have, and
// with every settings and preset folder below a test folder.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (std::getenv("RHFUNX_HOME") == nullptr)
        setenv("RHFUNX_HOME", (juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName() + "/rhfunx-test-home").toRawUTF8(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

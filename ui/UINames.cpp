/*
 * Applies the UI scripts' name rules: type, font and image names go through one character filter,
 * image names can gain a double-resolution stem, and state names are upper-cased.
 */
#include "UINames.h"

namespace UINames
{
juce::String normalise(const juce::String& name, bool keepAt)
{
    const juce::String allowed = keepAt ? "abcdefghijklmnopqrstuvwxyz_0123456789@" : "abcdefghijklmnopqrstuvwxyz_0123456789";
    return name.toLowerCase().replaceCharacter(' ', '_').replaceCharacter('.', '_').retainCharacters(allowed);
}

juce::String doubleResolutionFileName(const juce::String& fileName)
{
    const int dot = fileName.lastIndexOfChar('.');
    const juce::String stem = dot >= 0 ? fileName.substring(0, dot) : fileName;
    const juce::String extension = dot >= 0 ? fileName.substring(dot) : juce::String();
    return (stem.endsWith("@2x") ? stem : stem + "@2x") + extension;
}

juce::String stateName(const juce::String& name)
{
    return name.trim().replaceCharacter(' ', '_').toUpperCase();
}
} // namespace UINames

#pragma once

#include <juce_core/juce_core.h>

// Name rules of the UI scripts: type names of controls and styles, resource names of images and
// fonts, and names of UI states.
namespace UINames
{
// Lower case, blanks and dots to "_", then only a-z, 0-9 and "_" (and "@" when keepAt).
juce::String normalise(const juce::String& name, bool keepAt = false);
// "Image Button" -> "image_button".
inline juce::String typeName(const juce::String& name) { return normalise(name); }
// A font file name as the script writes it -> its resource name ("Poppins-Regular.ttf" ->
// "poppinsregular_ttf").
inline juce::String fontResourceName(const juce::String& fileName) { return normalise(fileName); }
// An image file name -> its resource name ("Icon Info.png" -> "icon_info_png").
inline juce::String imageResourceName(const juce::String& fileName) { return normalise(fileName, true); }
// The double-resolution variant of an image file name: "@2x" before the extension, unless the name
// (without extension) ends with it already.
juce::String doubleResolutionFileName(const juce::String& fileName);
// State names: blanks to "_", upper case, trimmed.
juce::String stateName(const juce::String& name);
} // namespace UINames

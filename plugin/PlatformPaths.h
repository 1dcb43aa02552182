#pragma once

#include <juce_core/juce_core.h>

// Where the plug-in keeps its files on this platform.
//
// Linux follows the XDG base directories:
//   settings (user)       $XDG_CONFIG_HOME (or ~/.config)/ZUVO/RH-FUNX/RH-FUNX.settings
//   update choice         $XDG_CONFIG_HOME (or ~/.config)/ZUVO/RH-FUNX.settings
//   settings (all users)  /etc/xdg/ZUVO/RH-FUNX/RH-FUNX.settings
//   user presets          $XDG_DATA_HOME (or ~/.local/share)/ZUVO/RH-FUNX/Presets
//   user settings folder  $XDG_DATA_HOME (or ~/.local/share)/ZUVO/RH-FUNX/Settings
//   user content          $XDG_DATA_HOME (or ~/.local/share)/ZUVO/RH-FUNX/Content (qe pack --install)
//   installed data        $XDG_DATA_DIRS (or /usr/local/share:/usr/share), then <install prefix>/share,
//                         each followed by ZUVO/RH-FUNX: the first of these folders that exists
//   factory presets       <installed data>/Presets
//   content               <installed data>/RH-FUNX.blob (each of the folders in turn); more content
//                         files to choose from in <installed data>/Content
//   acknowledgments       <installed data>/acknowledgments.rtf
//   cache                 $XDG_CACHE_HOME (or ~/.cache)/ZUVO/RH-FUNX
// When the environment variable RHFUNX_HOME names a folder, every one of these lives below it
// instead (config/, etc/xdg/, data/, cache/ and share/), so that tests and tools never touch the user's
// files.
namespace PlatformPaths
{
constexpr const char* kCompany = "ZUVO";
constexpr const char* kProduct = "RH-FUNX";
constexpr const char* kHomeVariable = "RHFUNX_HOME";

juce::File userSettingsFile();
// The user's answer to the update notice (the build whose pop-up was dismissed) and whether the
// window asks for updates at all.
juce::File updateChoiceFile();
juce::File allUsersSettingsFile();
juce::File userPresetFolder();
juce::File userSettingsFolder();
// Content files the user installed (qe pack --install writes them there).
juce::File userContentFolder();
juce::File factoryPresetFolder();
// Files the plug-in makes for others to take and may lose at any time (the phrases dragged out of the
// editor).
juce::File cacheFolder();
// The folders an installation's shared data may lie in, in the order they are tried.
juce::Array<juce::File> installedShareFolders();
// The shared data folder of the installation: the first of those that exists, else the install
// prefix's.
juce::File installedShareFolder();
// The plug-in's own binary (the shared library of a plug-in, the program of the Standalone).
juce::File pluginBinary();
// Places where an installed content file may lie, in the order they are tried.
juce::Array<juce::File> contentCandidates(const juce::String& contentFileName);
// True when a window can be shown (an X11 or Wayland display is named). Headless runs print their
// messages and never wait on a dialog.
bool hasDisplay();
} // namespace PlatformPaths

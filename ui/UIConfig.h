#pragma once

// Fixed values of the editor: sizes, timings, names of the embedded resources and the addresses the
// about box opens.
namespace UIConfig
{
// The editor's own tick: follows parameters, lamps and overlays.
static constexpr int kTimerIntervalMs = 50;
// A UI script that runs longer than this is stopped (its controls are discarded).
static constexpr double kScriptTimeLimitSeconds = 5.0;
// Room left for the host's window decoration when the editor has to scroll.
static constexpr int kDefaultHostMargin = 128;
// Used until a script says otherwise.
static constexpr int kDefaultWidth = 1096;
static constexpr int kDefaultHeight = 632;

// The family of the embedded interface font. Scripts name its files; the editor maps those names to
// the embedded weights (see UIResources).
static constexpr const char* kFontFamily = "Inter";

// The product's web site (ends with "/"); the about box's links are built on it. A text file
// "RH-FUNX.settings" in the user's home folder may name another base address.
static constexpr const char* kWebBase = "https://zuvo.example/";
static constexpr const char* kSupportMail = "mailto:support@zuvo.example";
static constexpr const char* kProductName = "RH-FUNX";
static constexpr const char* kWindowTitle = "Rhythmoid FUNX";
static constexpr const char* kVersion = "1.0.0";
static constexpr const char* kBuild = "3010";

// Preset names: longer names are cut, and the counter appears past kNameCounterFrom characters.
static constexpr int kMaxPresetNameLength = 128;
static constexpr int kNameCounterFrom = 100;
} // namespace UIConfig

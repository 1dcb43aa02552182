/*
 * Fixed pixel positions for the RH-FUNX window, in logical coordinates of a 1096 by 632 window
 * with the origin at the top left. Each function returns a rectangle as x, y, width, height. Knob
 * rectangles are built from kBigKnob or kSmallKnob, so they are always square. Changing a value
 * moves the drawn artwork and the script's controls only if both sides are rebuilt from the same
 * numbers.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// Where things sit in the RH-FUNX window. The artwork is drawn around these places and the UI script
// (ui/scripts/zibzib_ui.js) puts its controls on them; the two must agree.
namespace Layout
{
using R = juce::Rectangle<int>;

// Logical size, so the double-resolution artwork is 2192 by 1264 pixels.
static constexpr int kWidth = 1096;
static constexpr int kHeight = 632;
static constexpr int kTopBarHeight = 52;
static constexpr int kBigKnob = 76;
static constexpr int kSmallKnob = 48;
static constexpr int kNavButton = 28;
static constexpr int kKeyHeight = 30;
static constexpr int kFocusHeight = 45;

inline R presetWell() { return {376, 11, 344, 30}; }
inline R kitPanel() { return {20, 64, 352, 236}; }
inline R kitGrid() { return {34, 100, 324, 186}; }
inline R characterPanel() { return {384, 64, 328, 236}; }
inline R mixList() { return {402, 104, 170, 174}; }
inline R amountSlider() { return {592, 96, 44, 170}; }
inline R specialSlider() { return {650, 96, 44, 170}; }
inline R fxPanel() { return {724, 64, 352, 236}; }
// The three big knobs sit 118 px apart (744, 862, 980). Each value box below is 4 px further left
// and 8 px wider, so both centre on the same x: 744 + 76/2 = 740 + 84/2 = 782.
inline R filterKnob() { return {744, 118, kBigKnob, kBigKnob}; }
inline R reverbKnob() { return {862, 118, kBigKnob, kBigKnob}; }
inline R volumeKnob() { return {980, 118, kBigKnob, kBigKnob}; }
inline R filterValue() { return {740, 220, 84, 24}; }
inline R reverbValue() { return {858, 220, 84, 24}; }
inline R volumeValue() { return {976, 220, 84, 24}; }
inline R groovePanel() { return {20, 312, 352, 176}; }
inline R styleBox() { return {36, 362, 238, 32}; }
inline R latchToggle() { return {36, 418, 76, 30}; }
inline R speedKnob() { return {160, 412, kSmallKnob, kSmallKnob}; }
inline R swingKnob() { return {262, 412, kSmallKnob, kSmallKnob}; }
inline R soundPanel() { return {384, 312, 692, 176}; }
inline R soundNameWell() { return {400, 352, 214, 58}; }
inline R muteToggle() { return {400, 424, 64, 30}; }
inline R soloToggle() { return {474, 424, 64, 30}; }
inline R soundVolumeKnob() { return {646, 370, kSmallKnob, kSmallKnob}; }
inline R soundDecayKnob() { return {730, 370, kSmallKnob, kSmallKnob}; }
inline R soundTuneKnob() { return {814, 370, kSmallKnob, kSmallKnob}; }
// Same x as pitchSlider and modSlider, which form this column.
inline int wheelsColumnX() { return 906; }
inline R pitchSlider() { return {906, 378, 150, 20}; }
inline R modSlider() { return {906, 436, 150, 20}; }
// Runs from y 500 to the bottom, so its height is 632 - 500 = 132.
inline R keyboardStrip() { return {0, 500, kWidth, kHeight - 500}; }
// Centred across the window: 48 + 1000 = 1048, which leaves 48 px on each side.
inline R keyboard() { return {48, 534, 1000, 76}; }
} // namespace Layout

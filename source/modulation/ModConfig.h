#pragma once

// Fixed sizes and limits of the modulation subsystem.

// Per voice: the first 16 modulation sources of a group, and at most 64 routing instances in all.
constexpr int kMaxVoiceModSources = 16;
constexpr int kMaxVoiceMods = 64;

// Destination slots of a source state: slot 0 is its output ("Intensity"), slots 1..9 its inputs
// (1 scales its speed; the others move the level or time of one of its first points).
constexpr int kModSourceSlots = 10;
constexpr int kModSourceInputs = kModSourceSlots - 1;

// Segments of a source's shape: a step sequencer's 32 steps are the most.
constexpr int kMaxModSegments = 32;
// Points whose level or time an input may move, and the mark for "no input".
constexpr int kModInputPoints = 5;
constexpr int kNoModInput = 99;

// Live source values are held to this magnitude (octaves of key and glide, event parameters, curve
// tables); destination slots to kMaxModSlotValue, so that products of many routings stay finite.
constexpr float kMaxModSourceValue = 64.0f;
constexpr float kMaxModSlotValue = 10000.0f;

// Segments a source may enter in one update: beyond that a runaway rate (or a loop of zero-length
// segments) cannot make one update walk on and on; the position is folded into the current segment.
constexpr int kMaxModStepsPerUpdate = 64;

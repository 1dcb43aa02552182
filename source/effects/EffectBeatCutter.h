#pragma once

#include "Effect.h"

// Tempo-locked slicer. It cuts the bus into grid steps that follow the song position and, step by step
// and at random within the actions the beat mask allows, gates, filters, repeats, reverses or repitches
// them, crossfading between slices. "Beat Mask" holds eight decimal digits, one action mask per group
// of "Grid Per Beat" steps.
class EffectBeatCutter : public Effect
{
public:
    static constexpr int kGrid = 3;
    static constexpr int kSwing = 4;
    static constexpr int kGridPerBeat = 5;
    static constexpr int kBeatMask = 6;
    static constexpr int kCanGate = 7;
    static constexpr int kGateLength = 8;
    static constexpr int kGateDepth = 9;
    static constexpr int kGateFilter = 10;
    static constexpr int kFilterRandom = 11;
    static constexpr int kCanRepeat = 12;
    static constexpr int kCanReverse = 13;
    static constexpr int kReverseOffset = 14;
    static constexpr int kCanRepitch = 15;
    static constexpr int kSmooth = 16;
    static constexpr int kMix = 17;

    explicit EffectBeatCutter(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};

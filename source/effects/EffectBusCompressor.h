#pragma once

#include "Effect.h"

// Mix-bus compressor: a detector with optional high-band emphasis and phase-shifted copies, a gain
// computer with "Slam" beyond infinite ratio, make-up gain, parallel mix, and a sidechain that may key
// from the next bus's input.
class EffectBusCompressor : public Effect
{
public:
    static constexpr int kDetectorLF = 3;
    static constexpr int kDetectorHF = 4;
    static constexpr int kDetectorAtt = 5;
    static constexpr int kDetectorRel = 6;
    static constexpr int kDetectorMode = 7;
    static constexpr int kThreshold = 8;
    static constexpr int kRatio = 9;
    static constexpr int kSlam = 10;
    static constexpr int kAttack = 11;
    static constexpr int kRelease = 12;
    static constexpr int kOutput = 13;
    static constexpr int kParallelMix = 14;
    static constexpr int kSidechain = 15;

    explicit EffectBusCompressor(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();
};

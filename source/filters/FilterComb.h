#pragma once

#include "filters/Filter.h"
#include "filters/FilterConfig.h"

// Tuned feedback delay with damping, a fractional-delay allpass and optional stiffness (dispersion).
// Its delay line lives in the voice's scratch memory.
class FilterComb : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kKeytrack = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kDamping = 6;
    static constexpr int kStiffness = 7;
    static constexpr int kMix = 8;
    static constexpr int kMixMode = 9;

    explicit FilterComb(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;

    int getRequiredMemoryBufferBytes() const override { return kCombScratchBytes; }

protected:
    // For types that process exactly as the comb filter under a name of their own.
    FilterComb(Module* parent, const Param* table);
    // The comb rows under the type name "FilterPhaseMod".
    static const Param* phaseModTable();
};

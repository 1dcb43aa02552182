#pragma once

#include "Filter.h"
#include "FilterConfig.h"

// Same structure and settings as the comb filter, with its own type name; its delay line lives in
// the voice's scratch memory.
class FilterPhaseMod : public Filter
{
public:
    static constexpr int kTune = 3;
    static constexpr int kKeytrack = 4;
    static constexpr int kFeedback = 5;
    static constexpr int kDamping = 6;
    static constexpr int kStiffness = 7;
    static constexpr int kMix = 8;
    static constexpr int kMixMode = 9;

    explicit FilterPhaseMod(Module* parent);

    int getRequiredMemoryBufferBytes() const override { return kCombScratchBytes; }
};

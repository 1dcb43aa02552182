#pragma once

#include "filters/Filter.h"
#include "filters/FilterConfig.h"

// Installs a phase vocoder as the voice's sample reader, so the sample plays at a speed
// independent of its pitch (for instance locked to the host tempo).
class FilterTimestretch : public Filter
{
public:
    static constexpr int kSpeed = 3;
    static constexpr int kKeytrack = 4;
    static constexpr int kTempoTrack = 5;
    static constexpr int kSmoothing = 6;
    static constexpr int kFormantShift = 7;
    static constexpr int kFormantTrack = 8;
    static constexpr int kEndDecay = 9;
    static constexpr int kEndDamping = 10;

    explicit FilterTimestretch(Module* parent);

    int getRequiredMemoryBufferBytes() const override { return kTimestretchScratchBytes; }
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;

private:
    struct TimestretchState;
    void update(FilterState* state, TimestretchState& st) const;
};

#pragma once

#include "filters/Filter.h"

// Plays a zone's sample as a control signal into the voice's event parameters.
class FilterModWaveform : public Filter
{
public:
    static constexpr int kMapping = 3;
    static constexpr int kKey = 4;
    static constexpr int kKeytrack = 5;
    static constexpr int kTempoTrack = 6;
    static constexpr int kStartPos = 7;
    static constexpr int kSpeed = 8;

    explicit FilterModWaveform(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
    void free(FilterState* state) override;
};

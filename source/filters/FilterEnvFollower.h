#pragma once

#include "filters/Filter.h"

#include <cstdint>

// Follows the voice's level once per block and passes it on to an event parameter and,
// optionally, a MIDI controller.
class FilterEnvFollower : public Filter
{
public:
    static constexpr int kAttack = 3;
    static constexpr int kRelease = 4;
    static constexpr int kMode = 5;
    static constexpr int kRange = 6;
    static constexpr int kDest = 7;
    static constexpr int kOutputCC = 8;

    explicit FilterEnvFollower(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;

private:
    // The controller written last, and in which render block: a voice that follows in the same block
    // only raises it.
    uint64_t lastControllerSample = UINT64_MAX;
    int lastControllerOffset = -1;
    float lastControllerValue = 0.0f;
};

#pragma once

#include "Filter.h"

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
};

#pragma once

#include "../state/Module.h"

// The root module of an engine and the parent of its instrument. It holds every sample that any zone
// names and decides which parts of each are kept in memory.
class SamplePool : public Module
{
public:
    static constexpr int kPreload = 1;
    static constexpr int kPurge = 2;
    static constexpr int kSamples = 3;
    static constexpr int kMB = 4;

    SamplePool();

    bool acceptsChild(int, const Module*) const override { return false; }

    // Points per waveform overview (the instrument's "Overview Size").
    int overviewSize = 0;
};

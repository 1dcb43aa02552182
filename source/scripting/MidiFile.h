#pragma once

#include "../state/Module.h"

// Drum phrase data in the engine's own compact form: a list of 32-bit integers holding a small
// header and 8-byte event records at 960 ticks per quarter note.
class MidiFile : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kTracks = 2;
    static constexpr int kData = 3;

    explicit MidiFile(Module* parent);

    // Builds the per-track event lists from "Data" (when the module joins an instrument).
    void prepare();
};

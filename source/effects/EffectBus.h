#pragma once

#include "../audio/Bus.h"
#include "../state/Module.h"

struct Context;

// An effect bus: collects audio routed to it during a block, runs it through its effect chain and
// mixes the result into its own destination.
class EffectBus : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kVolume = 2;
    static constexpr int kOutput = 3;
    static constexpr int kEffects = 4;

    explicit EffectBus(Module* parent);

    bool acceptsChild(int index, const Module* child) const override;

    virtual void initAudio(Context* context);
    virtual void wakeUp() { sleeping = false; }

    Bus* getInput() { return &input; }
    // Output number as groups and sends address this bus: -(index + 1).
    int outputNumber = -1;

protected:
    Bus input{Bus::kMaxChannels, Bus::kBlockSamples};
    Context* context = nullptr;
    bool sleeping = true;
};

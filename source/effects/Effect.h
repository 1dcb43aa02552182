#pragma once

#include "../state/Module.h"

struct Context;
class Bus;

// Base of every effect placed in an effect bus's chain. Rows 0..2 of every effect are "Module",
// "Bypass" and "EffectMods"; the bus crossfades bypass changes and renders the modulators first.
class Effect : public Module
{
public:
    static constexpr int kBypass = 1;
    static constexpr int kEffectMods = 2;

    explicit Effect(Module* parent);

    // Sizes memories and resets state for the context's sample rate (message thread).
    virtual void initAudio(Context* context);
    // Processes the bus in place (audio thread). An effect without audio of its own passes it on.
    virtual void renderAudio(Bus* bus, int n);

    bool acceptsChild(int index, const Module* child) const override;
    bool isBypassed() const { return getInt(kBypass) != 0; }

    // Bypass crossfade gain kept by the bus (1 when fully on).
    float crossfadeGain = 1.0f;
    // -1 after initAudio: the next render is a first render.
    int firstRender = -1;

protected:
    Context* context = nullptr;
};

// The rows every effect table starts with.
#define QE_EFFECT_COMMON_ROWS(typeName) paramModuleName(typeName), paramSwitch("Bypass"), paramModuleList("EffectMods")

// Creates the member of the effect family named by the text after "Effect" ("Reverb", "EQ", ...), or
// nullptr when there is no such member.
Module* createEffect(const char* member, Module* parent);

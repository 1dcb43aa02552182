#pragma once

#include "state/Module.h"

#include <atomic>
#include <vector>

struct Context;
class Bus;
class EffectBus;
class EffectMod;
class RenderServices;

// Base of every effect placed in an effect bus's chain. Rows 0..2 of every effect are "Module",
// "Bypass" and "EffectMods"; the bus crossfades bypass changes and renders the modulators first.
//
// Modulated rows: when modulators drive a normalized row, the row's value view (what paths, the text
// writer and controller assignments read and write) points at the first modulator's base value, while
// the row's own storage receives the modulated result. The last modulator of the chain writes that
// storage and calls setParameter with it, so an effect that derives its state in setParameter (reading
// the passed value or getReal of the row during that call) follows the modulation. Code that reads a
// row at other times uses modulatedReal() to see the modulated value.
class Effect : public Module
{
public:
    static constexpr int kBypass = 1;
    static constexpr int kEffectMods = 2;

    explicit Effect(Module* parent);
    ~Effect() override;

    // Sizes memories and resets state for the context's sample rate (message thread). Concrete
    // effects call the base first.
    virtual void initAudio(Context* context);
    // Processes the bus in place (audio thread: no allocation, no locks). An effect without audio of
    // its own leaves the bus as it is.
    virtual void renderAudio(Bus* bus, int n);

    // Every row write marks the design dirty; an effect that derives state from a row in the write
    // itself overrides this and calls the base first.
    void setParameter(int index, ParamValue& value) override;
    bool acceptsChild(int index, const Module* child) const override;
    bool isBypassed() const { return getInt(kBypass) != 0; }

    EffectMod* getModulator(int index) const;
    int getNumModulators() const { return getCount(kEffectMods); }

    // Value of a normalized row as the effect should use it: the last modulator's output when
    // modulators drive the row, else the row's own value.
    double modulatedReal(int row) const;

    // Rebuilds the modulator chains from the "EffectMods" list (message thread): every row goes back
    // to its own storage with the value the user set, then each modulator in list order either takes
    // the row (keeping the row's value as its base) or joins the end of the row's chain. `leaving` is
    // a modulator that is going away and must not be connected again.
    void connectModulators(EffectMod* leaving = nullptr);
    // Writes a modulated value to a driven row's own storage and lets the effect recompute from it
    // (audio thread; the row's setParameter must not allocate, which holds for normalized rows).
    void writeModulatedValue(int row, double value);

    // The bus this effect sits in and what it may ask of the instrument (through the render context),
    // found when audio is initialised.
    EffectBus* getEffectBus() const { return ownerBus; }
    RenderServices* getServices() const { return services; }
    Context* getContext() const { return context; }

    // Bypass crossfade gain kept by the bus (1 when fully on).
    float crossfadeGain = 1.0f;
    // Set while at least one modulator drives a row; the bus skips modulator rendering without it.
    bool hasModulators = false;
    // -1 after initAudio: the next render is a first render (glides jump, gains jump).
    int firstRender = -1;
    // Per-sample fraction of a parameter glide that takes 1/60 s (60 / sample rate).
    float glideRate = 60.0f / 44100.0f;

protected:
    // Raised by every row write (any thread); the effect takes it on the audio thread and works its
    // design out again from the rows. Raised at the start, so the first render designs.
    std::atomic<bool> dirty{true};
    Context* context = nullptr;
    EffectBus* ownerBus = nullptr;
    RenderServices* services = nullptr;

private:
    // Puts every driven row back on its own storage, holding the value its chain's base held; with
    // notify the effect recomputes from it.
    void releaseRows(bool notify);

    // Per row: the row's own storage while modulators drive it (the value view then points at the
    // first modulator's base), else nullptr. Sized when modulators first connect.
    std::vector<double*> drivenStorage;
};

// The rows every effect table starts with.
#define QE_EFFECT_COMMON_ROWS(typeName) paramModuleName(typeName), paramSwitch("Bypass"), paramModuleList("EffectMods")

// Creates the member of the effect family named by the text after "Effect" ("Reverb", "EQ", ...), or
// nullptr when there is no such member.
Module* createEffect(const char* member, Module* parent);

#pragma once

#include "audio/DspRamps.h"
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
//
// Life cycle: the bus calls process() once per block while it is awake. The base decides from the
// effect's Silence rule, its input and its tail whether renderAudio runs, and keeps the first render
// (after initAudio and after the effect fell asleep glides jump and states start from rest) and the
// tail. The effects say how long they ring (setTailLength) and, through the hooks below, what keeps
// them ringing, what a silent block still does and what they clear when they fall asleep.
class Effect : public Module
{
public:
    static constexpr int kBypass = 1;
    static constexpr int kEffectMods = 2;
    // The first row of a member's own, after the common rows.
    static constexpr int kFirstRow = 3;

    // What a block without input does.
    enum class Silence
    {
        // Every block renders; the effect reads its input itself.
        Renders,
        // Nothing rings: a silent block does not render (renderSilence may still let something decay)
        // and the effect falls asleep; the next block with input is a first render.
        Stops,
        // Silent blocks render while the tail runs: input, ringing() and audible output restart it,
        // silence runs it down. The block in which it runs out makes the next block a first render;
        // silent blocks after it do not render.
        Rings,
        // As Rings, but the effect falls asleep only at the first silent block after the tail has run
        // out (rest() clears then): input arriving right at the end of the tail carries on.
        RingsThenSleeps,
    };

    explicit Effect(Module* parent, Silence silence = Silence::Renders);
    ~Effect() override;

    // Sizes memories and resets state for the context's sample rate (message thread). Concrete
    // effects call the base first; it stops the tail and makes the next render a first render.
    virtual void initAudio(Context* context);
    // One block of the bus, processed in place (audio thread: no allocation, no locks): the life
    // cycle above around renderAudio, which always gets 1 .. Bus::kBlockSamples samples.
    void process(Bus* bus, int n);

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
    // Per-sample fraction of a parameter glide that takes 1/60 s (60 / sample rate).
    float glideRate = 60.0f / 44100.0f;

protected:
    // The effect's audio for one block (audio thread), run when the life cycle says so. An effect
    // without audio of its own leaves the bus as it is.
    virtual void renderAudio(Bus* bus, int n);

    // Hooks of the life cycle (audio thread, except where said).
    // Whether the effect can render at all (its memories are there); false skips the block entirely.
    virtual bool canRender() const { return context != nullptr; }
    // Runs at the start of every block, with input or without, before the life cycle decides.
    virtual void beginBlock() {}
    // Whether the block brings input: by default either channel of the stereo pair is active.
    virtual bool hasInput(const Bus* bus) const;
    // A silent block that does not render: the effect may still let something decay (claiming its
    // channels to keep the bus awake). Returns true while it does; false lets it fall asleep.
    virtual bool renderSilence(Bus* bus, int n);
    // What the effect clears when it falls asleep after having rendered.
    virtual void rest() {}
    // True while the effect still rings without input (after a rendered block); keeps the tail full.
    virtual bool ringing() const { return false; }
    // Whether the block's output (silent input) is still audible; by default a sample of the stereo
    // pair above the tail counter's audible level.
    virtual bool audibleTail(const Bus* bus, int n) const;

    // How long the effect rings after its input stops, in samples (message thread, or the audio
    // thread when an impulse or memory changes).
    void setTailLength(int samples) { tail.setLength(samples); }
    bool tailRunning() const { return tail.running(); }
    // True during a first render: glides jump to their targets, states start from rest.
    bool isFirstRender() const { return firstRender; }
    // Called from renderAudio: the block changed nothing, so it neither ends a first render nor moves
    // the tail.
    void skipBlock() { skipped = true; }

    // Raised by every row write (any thread); the effect takes it on the audio thread and works its
    // design out again from the rows. Raised at the start, so the first render designs.
    std::atomic<bool> dirty{true};
    Context* context = nullptr;
    EffectBus* ownerBus = nullptr;
    RenderServices* services = nullptr;

private:
    const Silence silence;
    dsp::TailCounter tail;
    // True after initAudio and after the effect fell asleep: the next render is a first render.
    bool firstRender = true;
    bool skipped = false;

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

#pragma once

#include "state/Module.h"

#include <cstdint>
#include <string>
#include <vector>

class Bus;
class Effect;
struct Context;

// A modulator of one normalized parameter of its parent effect: a smoothed source value, optionally
// driving a step LFO, added to the parameter's own value.
//
// The modulator sits in front of the parameter ("Dest"): the parameter's own value becomes the
// modulator's base and the effect receives base + modulation x depth. Several modulators on one
// parameter form a chain in list order; each takes the previous one's output as its base and only
// the last one writes the effect (limited to 0..1).
class EffectMod : public Module
{
public:
    static constexpr int kActive = 1;
    static constexpr int kSource = 2;
    static constexpr int kCC = 3;
    static constexpr int kSmooth = 4;
    static constexpr int kLFO = 5;
    static constexpr int kSteps = 6;
    static constexpr int kStart = 7;
    static constexpr int kLength = 8;
    static constexpr int kRate = 9;
    static constexpr int kSync = 10;
    static constexpr int kRetrig = 11;
    static constexpr int kRandomize = 12;
    static constexpr int kRamp = 13;
    static constexpr int kRateMod = 14;
    static constexpr int kDepthMod = 15;
    static constexpr int kInvert = 16;
    static constexpr int kDepth = 17;
    static constexpr int kDest = 18;
    static constexpr int kMaxSteps = 128;

    // Values of "Source".
    enum SourceKind
    {
        kConstant = 0,
        kPitchBend = 1,
        kAftertouch = 2,
        kMidiCC = 3,
        kEnvFollower = 4,
        kPrevMod = 5
    };

    // The "Dest" options are built from the parent effect's normalized rows when the modulator is
    // created, so every modulator owns a copy of the table.
    explicit EffectMod(Module* parent);
    ~EffectMod() override;

    void setParameter(int index, ParamValue& value) override;

    // Row of the parent effect that option k of "Dest" names, or -1.
    int destinationRow(int option) const;

    // Reconnects the parent effect's modulator chains after "Dest" changed (message thread). Does
    // nothing while the modulator is not yet in its effect's list.
    void connectToDest();
    // Connects, takes the source's current value as the smoothed value and restarts the LFO
    // (message thread).
    void initAudio(Context* context);
    // Once per render block, before the effect renders (audio thread). transportFlags carries the
    // bus's restart and jump flags (EffectBus::kRestart, EffectBus::kJump).
    void renderAudio(Bus* bus, int n, int transportFlags);
    // align: place the step sequence where it would be had it run from the bar start (synced
    // modulators); otherwise restart it so that the next step is the first.
    void retriggerLFO(bool align);
    // Derived state of "Rate", "Sync" and "Rate Mod"; of "Smooth".
    void setRate();
    void setSmoothing();
    // Cycle length in steps (1..128); a running sequence wraps into the new length.
    void setNumSteps(int steps);
    // Level of the step after the current one, with its random scaling drawn now.
    void setNextLevel();
    // Seeds the generator behind "Randomize".
    void seedRandom(uint32_t seed);

    // Observable state.
    int getDestRow() const { return row; }
    bool isLastInChain() const { return last; }
    double getOutput() const { return output; }
    double getModulation() const { return modulation; }
    double getSmoothedSource() const { return smoothed; }
    int getStepIndex() const { return stepIndex; }
    double getStepsPerUnit() const { return rate; }

protected:
    int listLimit(int row) const override;

private:
    friend class Effect;

    double sourceValue() const;
    double stepValue(int step) const;
    double randomized(double level);
    void advanceSteps(long count);
    double lfoValue() const;

    std::vector<Param> table;
    std::string destOptions;
    std::vector<int> destRows;

    // Connection, maintained by the parent effect.
    Effect* connected = nullptr;
    int row = -1;
    // The parameter's own value while this modulator heads its row's chain (the row's value view
    // points here).
    double base = 0;
    EffectMod* previous = nullptr;
    double* storage = nullptr;
    bool last = false;
    double lastWritten = 0;
    double lastBase = 0;

    Context* context = nullptr;

    // Derived parameter state.
    double smoothSeconds = 0.01;
    double rate = 1;       // steps per second, or per beat when synced
    double rateMod = 0;    // exponent scale of the source on the rate
    double depthMod = 0;   // -1..1
    double depth = 0.25;   // signed square of "Depth"
    int numSteps = 16;

    // Render state.
    double smoothed = 0;
    double modulation = 0;
    double output = 0;
    double phase = 0;
    int stepIndex = 15;
    double level = 0;
    double nextLevel = 0;
    uint32_t randomState = 0x9e3779b9u;
};

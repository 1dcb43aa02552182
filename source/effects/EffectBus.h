#pragma once

#include "audio/Bus.h"
#include "state/MeterSource.h"
#include "state/Module.h"

#include <algorithm>
#include <climits>
#include <cstdint>

struct Context;
class Effect;
class RenderServices;

// An effect bus: collects audio routed to it during a block, runs it through its effect chain and
// mixes the result into its own destination. A bus whose input stays silent and whose effects have
// rung out sleeps and costs nothing until audio reaches it again.
class EffectBus : public Module, public MeterSource
{
public:
    static constexpr int kName = 1;
    static constexpr int kVolume = 2;
    static constexpr int kOutput = 3;
    static constexpr int kEffects = 4;

    // Transport flags handed to the modulators of a block.
    static constexpr int kRestart = 1; // the input was silent for more than a second before this block
    static constexpr int kJump = 2;    // the bar start moved by anything other than one bar

    // Bypass crossfades take 1/30 s.
    static constexpr float kCrossfadesPerSecond = 30.0f;
    // Gain below which the two ends of a crossfade count as fully bypassed, and the gain a fade to
    // zero leaves behind.
    static constexpr float kSilentFadeSum = 0.000002f;
    static constexpr float kFadedOutGain = 0.000001f;
    // Silent samples counted right after initAudio, so the first audio counts as a restart.
    static constexpr int64_t kInitialSilentCount = 1000000;
    // A displayed level above this keeps the bus awake.
    static constexpr float kMeterAwakeLevel = 0.0001f;

    explicit EffectBus(Module* parent);
    // Destroys the effects while the bus is still whole, so that an effect leaving can still tell its
    // bus (a sidechain user lowering the partner count).
    ~EffectBus() override;

    bool acceptsChild(int index, const Module* child) const override;
    // An effect that joins the chain while audio runs is initialised at once.
    void setParameter(int index, ParamValue& value) override;

    // Resets the render state for the context and initialises every effect and modulator (message
    // thread).
    virtual void initAudio(Context* context);
    // The per-effect part of initAudio; also used when an effect is inserted while audio runs.
    void initEffectAndMods(Effect* effect);
    virtual void wakeUp() { sleeping = false; }
    // Once per render block, after the voices (audio thread: no allocation, no locks). n <= 64.
    void renderAudio(int n);
    // What renderAudio does for a bus asleep with a silent input and no sidechain partner to watch:
    // it counts the silence. True when that is all the block asks of the bus, which then needs no
    // renderAudio (audio thread).
    bool sleepsThrough(int n)
    {
        if (!sleeping || input.activeMask != 0 || sidechainUsers > 0 || context == nullptr || n <= 0)
            return false;
        prevModValue = 0.0f;
        silentCount = std::min<int64_t>(silentCount + std::min(n, Bus::kBlockSamples), INT64_MAX / 2);
        return true;
    }

    Bus* getInput() { return &input; }
    Effect* getEffect(int index) const;
    int getNumEffects() const { return getCount(kEffects); }
    bool isSleeping() const { return sleeping; }
    // Flags of the last block that ran the chain (kRestart, kJump).
    int getTransportFlags() const { return transportFlags; }
    float getOutputGain() const { return outputGain; }
    // "Volume" as a gain: 4 v^3, exactly 1 near the default.
    float volumeGain() const;

    // The sidechain partner: the next bus's input, or the instrument's main output for the last bus.
    // Effects read it while this bus renders, before the next bus's own effects run.
    Bus* getSidechainPartner() const;
    // Effects that key from the partner raise the count when their sidechain goes on, lower it when
    // it goes off. While it is above zero, audio at the partner keeps this bus running.
    void changeSidechainUsers(int delta) { sidechainUsers += delta; }
    int getSidechainUsers() const { return sidechainUsers; }

    // Output number as groups and sends address this bus: -(index + 1).
    int outputNumber = -1;
    // Published by an envelope follower in the chain for the modulators that read it.
    float envelopeFollowerValue = 0;
    // Modulation value of the last modulator rendered in this block (0 at the start of the block).
    float prevModValue = 0;
    // Level display: while a meter control is attached (MeterSource) the bus keeps a decaying peak of
    // its output, per channel, and writes it into the control.
    bool meterAttached = false;
    float meterValue = 0;
    float channelMeter[Bus::kMaxChannels] = {};

protected:
    void meterAttachmentChanged(bool attached) override { meterAttached = attached; }
    // Runs a bypassed or fading effect on a scaled copy of the input in the context's second bus and
    // mixes it back as dry x (1 - g^2) + g x processed.
    void renderCrossfade(Effect* effect, int n);
    void updateMeter(int n);
    // Whether the sidechain partner holds audio for this block.
    bool partnerHasAudio(const Bus* partner, int n) const;
    // Destination by "Output", the target gain multiplied in for instrument outputs, and the sample
    // offset to mix at.
    Bus* destination(float& gain, int& offset) const;

    Bus input{Bus::kMaxChannels, Bus::kBlockSamples};
    Context* context = nullptr;
    RenderServices* services = nullptr;
    bool sleeping = true;
    float crossfadeStep = kCrossfadesPerSecond / 44100.0f;
    float outputGain = 1.0f;
    double lastBarStart = -1;
    int64_t silentCount = kInitialSilentCount;
    int sidechainUsers = 0;
    int transportFlags = 0;
};

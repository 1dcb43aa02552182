#pragma once

// Shared fixture pieces for the effect bus tests: an instrument read from a description text, rendered
// at 48 kHz in 64-sample blocks into stereo host outputs, two test-only members of the effect family
// whose behaviour the tests can predict exactly, and the rig every one-effect test builds on: one
// effect alone in the only effect bus of an instrument (OneEffect).

#include "audio/Bus.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "effects/EffectMod.h"
#include "state/Context.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace EffectTestRig
{
constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 64;

constexpr Param kProbeTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectTestProbe"),
    paramPercent("Amount", 0.5),
    paramPercent("Other", 0.5),
    paramEnd(),
};

// Scales every active channel by `scale`. After its input stops it keeps channel 0 alive at
// kTailLevel for `tailBlocks` blocks (a tail). Records what it saw and every "Amount" value that
// setParameter handed it.
class ProbeEffect : public Effect
{
public:
    static constexpr int kAmount = 3;
    static constexpr int kOther = 4;
    static constexpr float kTailLevel = 0.01f;

    explicit ProbeEffect(Module* parent, float scale_ = 1.0f, int tailBlocks_ = 0)
        : Effect(parent), scale(scale_), tailBlocks(tailBlocks_)
    {
        initParams(kProbeTable, nullptr, false);
    }

    void setParameter(int index, ParamValue& value) override
    {
        Effect::setParameter(index, value);
        if (index == kAmount)
            amountWrites.push_back(getReal(kAmount));
    }

    void initAudio(Context* context) override
    {
        Effect::initAudio(context);
        ++inits;
    }

    void renderAudio(Bus* bus, int n) override
    {
        ++renders;
        seenMask = bus->activeMask;
        for (int c = 0; c < Bus::kMaxChannels; ++c)
            seenPeak[c] = VectorMath::peakLevel(bus->channels[c], n);
        if (bus->activeMask == 0)
        {
            if (tailLeft > 0)
            {
                --tailLeft;
                std::fill(bus->channels[0], bus->channels[0] + n, kTailLevel);
                bus->activeMask |= 1u;
            }
            return;
        }
        tailLeft = tailBlocks;
        for (int c = 0; c < bus->numChannels; ++c)
            if ((bus->activeMask & (1u << c)) != 0)
                for (int i = 0; i < n; ++i)
                    bus->channels[c][i] *= scale;
    }

    float scale;
    int tailBlocks;
    int tailLeft = 0;
    int renders = 0;
    int inits = 0;
    uint32_t seenMask = 0;
    float seenPeak[Bus::kMaxChannels] = {};
    std::vector<double> amountWrites;
};

constexpr Param kBareTable[] = {
    QE_EFFECT_COMMON_ROWS("EffectTestBare"),
    paramPercent("Amount", 0.5),
    paramEnd(),
};

// A member of the family without audio of its own.
class BareEffect : public Effect
{
public:
    explicit BareEffect(Module* parent) : Effect(parent) { initParams(kBareTable, nullptr, false); }
};

// Inserts `module` at `position` of the list row `row` of `owner`.
inline void insertChild(Module* owner, int row, int position, Module* module)
{
    ParamValue pv = ParamValue::element(&module, position);
    owner->setParameter(row, pv);
}

template <typename T, typename... Args>
T* appendEffect(EffectBus* bus, Args... args)
{
    T* effect = new T(bus, args...);
    insertChild(bus, EffectBus::kEffects, bus->getNumEffects(), effect);
    return effect;
}

// A modulator read from its description text and appended to the effect's "EffectMods".
inline EffectMod* appendModulator(Effect* effect, const std::string& text)
{
    auto* mod = dynamic_cast<EffectMod*>(deserialize(text.c_str(), effect));
    if (mod != nullptr)
        insertChild(effect, Effect::kEffectMods, effect->getNumModulators(), mod);
    return mod;
}

// An instrument with `numOutputs` stereo host outputs of one block each.
class Rig
{
public:
    explicit Rig(const std::string& text, int numOutputs = 1)
    {
        context.setSampleRate(kSampleRate);
        buffers.assign(static_cast<size_t>(numOutputs) * 2, std::vector<float>(kBlock, 0.0f));
        for (int o = 0; o < numOutputs; ++o)
        {
            float* channels[2] = {buffers[static_cast<size_t>(o) * 2].data(), buffers[static_cast<size_t>(o) * 2 + 1].data()};
            context.outputs.push_back(std::make_unique<Bus>(channels, 2));
        }
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), nullptr)));
    }

    void start() { instrument->initAudio(&context); }
    EffectBus* bus(int index) const { return instrument->getFXBus(index); }

    // Writes a DC level into a channel of a bus's input and marks it active.
    void feed(int busIndex, int channel, float level)
    {
        Bus* input = bus(busIndex)->getInput();
        std::fill(input->channels[channel], input->channels[channel] + kBlock, level);
        input->activeMask |= 1u << channel;
    }

    // Zeroes the host outputs (they stay active, so busses add into them).
    void clearOutputs()
    {
        for (auto& b : buffers)
            std::fill(b.begin(), b.end(), 0.0f);
    }

    float out(int output, int channel, int sample) const
    {
        return buffers[static_cast<size_t>(output) * 2 + static_cast<size_t>(channel)][static_cast<size_t>(sample)];
    }

    // Clears the outputs and renders every bus once, in list order.
    void renderBlock()
    {
        clearOutputs();
        for (int i = 0; i < instrument->getNumFXBusses(); ++i)
            bus(i)->renderAudio(kBlock);
    }

    Context context;
    std::vector<std::vector<float>> buffers;
    std::unique_ptr<Instrument> instrument;
};

// The instrument of the one-effect tests: the effect (its description text, e.g.
// "{'Module':'EffectDelay', 'Mix':1}") alone in the only effect bus.
inline std::string instrumentWith(const std::string& effectText)
{
    return "{ 'Module':'Instrument', 'FX Busses':[ {'Module':'EffectBus', 'Effects':[ " + effectText + " ]} ] }";
}

// A stereo signal, or what a stereo output received.
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;

    size_t size() const { return left.size(); }
    int frames() const { return static_cast<int>(left.size()); }
    void resize(size_t n)
    {
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
    }
};

// One effect alone in the only effect bus of an instrument, rendered block by block into the stereo
// main output (host output 0), whose samples are collected. The bus's volume is at its default (gain
// 1), so the output shows exactly what the effect produced.
class OneEffect
{
public:
    explicit OneEffect(const std::string& effectText, float sampleRate = kSampleRate) : rig(instrumentWith(effectText))
    {
        rig.context.setSampleRate(sampleRate);
    }

    bool loaded() const { return bus() != nullptr && effect() != nullptr; }
    EffectBus* bus() const { return rig.instrument != nullptr ? rig.bus(0) : nullptr; }
    Effect* effect() const { return bus() != nullptr ? bus()->getEffect(0) : nullptr; }
    template <typename T>
    T* as() const
    {
        return dynamic_cast<T*>(effect());
    }
    Context& context() { return rig.context; }
    float sampleRate() const { return rig.context.sampleRate; }
    void start() { rig.start(); }
    bool sleeping() const { return bus()->isSleeping(); }

    // One block of n <= kBlock samples. Each channel given is written into the bus's input and marked
    // active; a channel not given (nullptr) stays silent: zeroed and inactive, as the engine leaves it.
    // With moveTransport the song position moves on by the block first, as the engine moves it before
    // the effects of the block run. The main output's n samples are appended to `out`.
    void renderBlock(const float* left, const float* right, int n, Stereo& out)
    {
        Bus* input = bus()->getInput();
        const float* sources[2] = {left, right};
        for (int c = 0; c < 2; ++c)
        {
            if (sources[c] != nullptr)
            {
                std::copy(sources[c], sources[c] + n, input->channels[c]);
                input->activeMask |= 1u << c;
            }
            else if ((input->activeMask & (1u << c)) == 0)
            {
                std::fill(input->channels[c], input->channels[c] + n, 0.0f);
            }
        }
        if (moveTransport)
            rig.context.songPositionBeats += n * rig.context.beatsPerSample;
        rig.clearOutputs();
        bus()->renderAudio(n);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back(rig.out(0, 0, i));
            out.right.push_back(rig.out(0, 1, i));
        }
    }

    // Renders silent blocks until the bus sleeps (appending them to `out`): the samples that took, or
    // -1 when it was still awake after `limit` samples.
    long long renderUntilAsleep(long long limit, Stereo& out)
    {
        for (long long done = 0; done < limit; done += kBlock)
        {
            if (sleeping())
                return done;
            renderBlock(nullptr, nullptr, kBlock, out);
        }
        return sleeping() ? limit : -1;
    }

    bool moveTransport = false;
    Rig rig;
};
} // namespace EffectTestRig

#pragma once

class Bus;
class EffectBus;
class Mapping;
class Wavetable;
struct Context;

// What the DSP modules (effects, filters, modulation) ask of the instrument they render for: the
// busses they write into, controller values, the pitch-bend range, fixed render blocks, the mapping
// and wavetable lists. The instrument implements it and hands it out through the render context
// (Context::services) once its audio is initialised, so that a module needs this small door instead of
// the whole instrument. The calls marked as such run on the audio thread and neither allocate nor lock.
class RenderServices
{
public:
    // The render context the instrument renders with (nullptr before its audio is initialised).
    virtual Context* getContext() const = 0;
    // Audio thread. The bus an output number addresses: output < 0 is the input of FX bus -output
    // (nullptr when it does not exist); otherwise instrument output 1..n, where 0 or a number out of
    // range means the instrument's "Output" row. For instrument outputs `gain` is multiplied by the
    // instrument's output gain.
    virtual Bus* getBus(int output, float& gain) = 0;
    // Audio thread. FX bus index (from 0), or nullptr.
    virtual EffectBus* getFXBus(int index) const = 0;
    // Audio thread. Last value of controller cc as 0..1 (128: pitch bend as -1..1, 129: channel
    // pressure), over all channels or for one MIDI channel 0..15; 0 outside the range.
    virtual double getControllerValue(int cc) const = 0;
    virtual double getControllerValue(int cc, int channel) const = 0;
    // Audio thread. Writes a controller value from inside the engine (a level published as a controller).
    virtual void setControllerValue(int cc, double value, int value7Bit) = 0;
    virtual double getPitchBendRangeOctaves() const = 0;
    // An effect that works on whole render blocks joined: the engine renders in fixed blocks from then on.
    virtual void setNeedsFixedBlocks() = 0;
    // A trigger condition's range rows changed: the instrument-wide ranges are worked out again.
    virtual void requestConditionRecalc() = 0;
    virtual int getNumMappings() const = 0;
    virtual Mapping* getMapping(int index) const = 0;
    // The wavetable module at position index of the instrument's list, or nullptr.
    virtual Wavetable* getWavetable(int index) const = 0;

protected:
    ~RenderServices() = default;
};

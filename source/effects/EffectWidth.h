#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

// Haas widener: delays the right channel by up to 100 ms and trims its level.
class EffectWidth : public Effect
{
public:
    static constexpr int kDelay = 3;
    static constexpr int kTrim = 4;

    // The ring buffer holds this many seconds; the tail is as long.
    static constexpr float kMemorySeconds = 0.11f;

    explicit EffectWidth(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // The right channel's delay in whole samples.
    int delaySamples() const { return delay; }

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;
    void rest() override;

private:
    void setDelay();

    dsp::DelayLine line;
    int delay = 0;
    dsp::SampleGlide trim;
};

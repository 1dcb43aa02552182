#pragma once

#include "effects/Effect.h"

// Copies two channels of the bus ("Source Chan L", "Source Chan R", counted from 1) to the first two
// channels of another destination: the instrument's output, an audio output or an effect bus. With
// "Mute Source" on it moves them instead.
class EffectSend : public Effect
{
public:
    static constexpr int kOutput = 3;
    static constexpr int kSendLevel = 4;
    static constexpr int kSourceChanL = 5;
    static constexpr int kSourceChanR = 6;
    static constexpr int kMuteSource = 7;

    explicit EffectSend(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    // Audio thread: copies (or moves) the two source channels to the destination.
    // 4 v^3 of "Send Level" (modulated), exactly 1 near the default.
    float sendGain() const;

protected:
    void renderAudio(Bus* bus, int n) override;
    bool canRender() const override;
    bool hasInput(const Bus* bus) const override;

private:
    // The smoothed send gain.
    float gain = 0.0f;
};

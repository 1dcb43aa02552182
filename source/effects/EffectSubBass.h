#pragma once

#include "audio/DspHelpers.h"
#include "effects/Effect.h"

#include <atomic>

// Octave-down generator: the low band below "Max Freq" is flipped in sign at every second cycle and
// filtered by "Tone" into a sub signal added to both channels.
class EffectSubBass : public Effect
{
public:
    static constexpr int kMaxFreq = 3;
    static constexpr int kTone = 4;
    static constexpr int kDry = 5;
    static constexpr int kWet = 6;
    static constexpr int kMix = 7;

    explicit EffectSubBass(Module* parent);

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void initAudio(Context* context) override;

    // Targets of the two corners and the gains from the rows.
    void setCutoff();

    static constexpr double kTailSeconds = 0.5;

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void jumpToTargets();

    double sampleRate = 44100.0;
    // Corners in Hz ("Max Freq" and "Tone"), gliding once per block; gains in per-sample steps.
    dsp::Glide maxHz, toneHz;
    dsp::AllpassPairCoefficients band, tone;
    dsp::LinearGlide dry, wet;

    dsp::AllpassPair bandPair, tonePair;
    float previous = 0.0f; // the last low-band sample, for zero crossings
    float sign = 1.0f;
};

#pragma once

#include "audio/Bus.h"
#include "audio/DspHelpers.h"
#include "effects/Effect.h"
#include "effects/amps/GuitarAmp.h"

#include <atomic>
#include <memory>

// Oversampled guitar amp with four models ("F", "V", "M", "M HOT"); it processes the left channel
// and writes the result to both.
class EffectGuitarAmps : public Effect
{
public:
    static constexpr int kModel = 3;
    static constexpr int kGain = 4;
    static constexpr int kBass = 5;
    static constexpr int kMid = 6;
    static constexpr int kTreble = 7;
    static constexpr int kVolume = 8;
    static constexpr int kOutput = 9;

    static constexpr int kModels = 4;
    static constexpr int kMaxFactor = 4;
    // Seconds the effect rings on after its input stops.
    static constexpr float kTailSeconds = 0.5f;

    explicit EffectGuitarAmps(Module* parent);
    ~EffectGuitarAmps() override;

    // The parameter table shared by every instance of this type.
    static const Param* parameterTable();

    void setParameter(int index, ParamValue& value) override;
    void initAudio(Context* context) override;

    // Selects the model that renders from the next render call on; it starts from cleared state with
    // all five settings.
    void setCurrent(int model);

    // The oversampling factor for a sample rate: 4 below 64 kHz, 2 below 128 kHz, else 1.
    static int oversampling(float sampleRate);
    int getOversampling() const { return factor; }

protected:
    void renderAudio(Bus* bus, int n) override;

private:
    void sendParameters(GuitarAmp& model);

    std::unique_ptr<GuitarAmp> models[kModels];
    int current = 0;
    // The model asked for by "Model", switched in by the render call.
    std::atomic<int> requested{0};
    int factor = kMaxFactor;
    float period = 0.0f;
    // Input scale that gives the model the same drive at every oversampling factor.
    float inputScale = 1.0f;
    QuarterBandFilter upFilter;
    QuarterBandFilter downFilter;
    float work[Bus::kBlockSamples * kMaxFactor] = {};
    dsp::SampleGlide output;
};

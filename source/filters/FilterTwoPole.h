#pragma once

// The zero-delay-feedback two-pole filter shared by FilterLP12, FilterHP12 and FilterBP6: one
// state-variable section per channel, coefficients once per render call from the common "Cutoff" and
// "Resonance" laws. Audio thread only.

#include "filters/Filter.h"
#include "filters/FilterSupport.h"

namespace TwoPole
{
enum class Output
{
    Low,  // y
    High, // x - k b - y
    Band  // b (gain 1 / k at the cutoff)
};

struct State
{
    FilterSupport::Head head;
    dsp::ZdfSvf svf[FilterSupport::kMaxChannels];
    // The coefficients of the last render and the settings they came from: the laws run again only
    // when the cutoff or the resonance moved.
    dsp::ZdfCoefficients last;
    double lastCutoff;
    double lastResonance;
    bool hasLast;
};

inline dsp::ZdfCoefficients coefficients(double cutoff, double resonance, float sampleRate)
{
    return dsp::ZdfCoefficients::make(dsp::prewarpedGain(dsp::cutoffHz(cutoff), sampleRate),
                                      dsp::resonanceDamping(resonance));
}
} // namespace TwoPole

// A member of the two-pole family: "Cutoff" at row 3 and "Resonance" at row 4 of its table, one output
// of the section. Its render touches only its own state, so several voices' sections run side by side
// (renderVoices), four recursions to a vector.
class TwoPoleFilter : public Filter
{
public:
    static constexpr int kCutoff = 3;
    static constexpr int kResonance = 4;

    TwoPoleFilter(Module* parent, const Param* table, TwoPole::Output output);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int n, int& channelCount) override;
    bool rendersAlone() const override { return true; }
    void renderVoices(FilterState* const* states, float** const* channels, int count, int n,
                      int* channelCounts) override;

private:
    // The coefficients of this render call for one voice's state (and its parameter block put back to
    // rest); false when there is nothing to render.
    bool begin(FilterState* state, int n, dsp::ZdfCoefficients& c) const;

    TwoPole::Output output;
    int cutoffSlot = -1;
    int resonanceSlot = -1;
};

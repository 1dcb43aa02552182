#pragma once

// The zero-delay-feedback two-pole filter shared by FilterLP12, FilterHP12 and FilterBP6: one
// state-variable section per channel, coefficients once per render call from the common "Cutoff" and
// "Resonance" laws. Audio thread only.

#include "Filter.h"
#include "FilterSupport.h"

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
};

inline dsp::ZdfCoefficients coefficients(double cutoff, double resonance, float sampleRate)
{
    return dsp::ZdfCoefficients::make(dsp::prewarpedGain(dsp::cutoffHz(cutoff), sampleRate),
                                      dsp::resonanceDamping(resonance));
}

template <Output kOut>
inline float pick(float x, const dsp::ZdfSvf::Out& o, const dsp::ZdfCoefficients& c)
{
    if constexpr (kOut == Output::Low)
        return o.low;
    else if constexpr (kOut == Output::High)
        return dsp::ZdfSvf::highPass(x, o, c);
    else
        return o.band;
}

template <Output kOut>
void process(State& st, float** channels, int n, int channelCount, const dsp::ZdfCoefficients& c)
{
    const int count = FilterSupport::channelsIn(channelCount);
    int ch = 0;
    // Two channels side by side: two independent recursions keep the processor busy.
    if (count >= 2)
    {
        float* left = channels[0];
        float* right = channels[1];
        dsp::ZdfSvf a = st.svf[0];
        dsp::ZdfSvf b = st.svf[1];
        for (int i = 0; i < n; ++i)
        {
            float xl = left[i];
            float xr = right[i];
            dsp::ZdfSvf::Out ol = a.tick(xl, c);
            dsp::ZdfSvf::Out orr = b.tick(xr, c);
            left[i] = pick<kOut>(xl, ol, c);
            right[i] = pick<kOut>(xr, orr, c);
        }
        a.flush();
        b.flush();
        st.svf[0] = a;
        st.svf[1] = b;
        ch = 2;
    }
    for (; ch < count; ++ch)
    {
        float* x = channels[ch];
        dsp::ZdfSvf s = st.svf[ch];
        for (int i = 0; i < n; ++i)
        {
            float in = x[i];
            x[i] = pick<kOut>(in, s.tick(in, c), c);
        }
        s.flush();
        st.svf[ch] = s;
    }
}

// init and render of a member of the family whose table has "Cutoff" and "Resonance" at the given
// rows and slots.
inline void init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->state<State>().head.start(voice, samplePeriod);
}

template <Output kOut>
void render(const Filter& filter, FilterState* state, float** channels, int n, int& channelCount, int cutoffRow,
            int cutoffSlot, int resonanceRow, int resonanceSlot)
{
    if (filter.isBypassed())
    {
        filter.resetParamBlock(state);
        return;
    }
    State& st = state->state<State>();
    double cutoff = FilterSupport::plus(filter.realRow(cutoffRow), state->params[cutoffSlot]);
    double resonance = FilterSupport::plus(filter.realRow(resonanceRow), state->params[resonanceSlot]);
    filter.resetParamBlock(state);
    if (n <= 0)
        return;
    st.head.rendered();
    process<kOut>(st, channels, n, channelCount, coefficients(cutoff, resonance, st.head.sampleRate));
}
} // namespace TwoPole

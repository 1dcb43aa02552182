#include "filters/FilterEQ.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// The width law is close to quadratic, so the squared display puts 1 octave at the middle;
// the gain is exponential in the value, which makes it linear in dB.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterEQ"),
    paramFrequency("Freq", "Hz", 40, 0.5, 16000),
    paramSquared("Width", "oct", 0.333, 0.5, 3),
    paramNormalized("Gain", "dB", -20, 0.5, 20),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterEQ::kFreq, "Freq"},
                                                    {FilterEQ::kWidth, "Width"},
                                                    {FilterEQ::kGain, "Gain"}}),
              "the row constants must name the rows in table order");

constexpr int kFreqSlot = filterSlotOf(kTable, FilterEQ::kFreq);
constexpr int kWidthSlot = filterSlotOf(kTable, FilterEQ::kWidth);
constexpr int kGainSlot = filterSlotOf(kTable, FilterEQ::kGain);

// The width factor reaches 0 at the narrow end, where the band has no damping at all. Near the Nyquist
// frequency such a band pumps energy into its states whenever modulation makes its coefficients jump
// (up to a hundredfold gain at 0.49 of the sample rate, none to speak of at 0.4); the limit matters
// only below 40 kHz, where 16 kHz is beyond it.
constexpr double kMaxCentreRatio = 0.4;

struct EQState
{
    FilterSupport::Head head;
    float freq, width, gain; // the values the coefficients were made from
    dsp::PeakingBandCoefficients c;
    dsp::PeakingBand band[FilterSupport::kMaxChannels];
};
} // namespace

FilterEQ::FilterEQ(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterEQ::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<EQState>().head.start(voice, samplePeriod);
}

// One peaking band of the equaliser: centre 40 e^(5.99146 v) Hz (40 Hz .. 16 kHz, at most 0.4 of the
// sample rate), width factor 5.38 v^2 + 0.67 v, amount
// (e^(4.6 (v - 0.5)) - 1) / 2 (-20 .. 20 dB). The coefficients need a square root and a cosine, so they
// are made again only when one of the three values moved.
void FilterEQ::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    EQState& st = state->state<EQState>();
    const float freq = static_cast<float>(FilterSupport::plus01(realRow(kFreq), state->params[kFreqSlot]));
    const float width = static_cast<float>(FilterSupport::plus01(realRow(kWidth), state->params[kWidthSlot]));
    const float gain = static_cast<float>(FilterSupport::plus01(realRow(kGain), state->params[kGainSlot]));
    resetParamBlock(state);
    if (n <= 0)
        return;

    if (st.head.firstRender() || freq != st.freq || width != st.width || gain != st.gain)
    {
        st.freq = freq;
        st.width = width;
        st.gain = gain;
        const double widthFactor = 5.38 * width * width + 0.67 * width;
        st.c = dsp::PeakingBandCoefficients::make(dsp::peakingBandOmega(freq, st.head.sampleRate, kMaxCentreRatio),
                                                  dsp::eqBandAmount(gain), widthFactor);
    }
    st.head.rendered();

    const dsp::PeakingBandCoefficients c = st.c;
    const int count = FilterSupport::channelsIn(channelCount);
    for (int ch = 0; ch < count; ++ch)
    {
        float* x = channels[ch];
        dsp::PeakingBand band = st.band[ch];
        for (int i = 0; i < n; ++i)
            x[i] = band.tick(x[i], c);
        band.flush();
        st.band[ch] = band;
    }
}

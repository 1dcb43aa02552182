/*
 * Implements a first-order tilt shelf: block-level settings become two ramped gains and one
 * coefficient, which are then applied to each channel using one state value per channel. init
 * clears the state through beginInit and starts the head. render reads each row plus its
 * modulation slot and clears the slot block before any early return, so modulation never carries
 * into a later block. After the first render the gains glide over kRampSamples, and every channel
 * replays the same ramp from its stored start.
 */
#include "filters/FilterShelf.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// Both gains are exponential in the value (0.1 .. 10), linear in dB.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterShelf"),
    paramFrequency("Freq", "Hz", 40, 0.5, 16000),
    paramNormalized("Low Gain", "dB", -20, 0.5, 20),
    paramNormalized("High Gain", "dB", -20, 0.5, 20),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterShelf::kFreq, "Freq"},
                                                    {FilterShelf::kLowGain, "Low Gain"},
                                                    {FilterShelf::kHighGain, "High Gain"}}),
              "the row constants must name the rows in table order");

constexpr int kFreqSlot = filterSlotOf(kTable, FilterShelf::kFreq);
constexpr int kLowGainSlot = filterSlotOf(kTable, FilterShelf::kLowGain);
constexpr int kHighGainSlot = filterSlotOf(kTable, FilterShelf::kHighGain);

struct ShelfState
{
    FilterSupport::Head head;
    dsp::SampleRamp g; // (a + b) / 2
    dsp::SampleRamp h; // b
    // One integrator state per channel, carried from block to block.
    float s[FilterSupport::kMaxChannels];
};

// Gain rows: e^(4.60517 v - 2.302585), 0.1 .. 10 (-20 .. 20 dB).
double shelfGain(double v)
{
    // The exponent is ln 100 · v − ln 10, so the gain is 10^(2v − 1): v = 0 gives 0.1, v = 0.5
    // gives 1 (0 dB), v = 1 gives 10.
    return std::exp(4.60517 * v - 2.302585);
}
} // namespace

FilterShelf::FilterShelf(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterShelf::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<ShelfState>().head.start(voice, samplePeriod);
}

// A first-order tilt: gain a at DC and -b at the Nyquist frequency. The corner moves down when the
// low side is louder, so the midpoint of the tilt stays near the set frequency.
void FilterShelf::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    ShelfState& st = state->state<ShelfState>();
    double freq = FilterSupport::plus(realRow(kFreq), state->params[kFreqSlot]);
    double a = shelfGain(FilterSupport::plus01(realRow(kLowGain), state->params[kLowGainSlot]));
    double b = shelfGain(FilterSupport::plus01(realRow(kHighGain), state->params[kHighGainSlot]));
    resetParamBlock(state);
    if (n <= 0)
        return;

    // e^5.99146 is about 400, so Freq 0 gives 40 Hz, 0.5 about 800 Hz and 1 about 16 kHz.
    double corner = 40.0 * std::exp(5.99146 * freq);
    // The factor is 1 at a = 0.7 b and 0.2 at a = 1.3 b, so the corner slides continuously down to
    // a fifth; for example a = b gives 1.93333 − 1.33333 = 0.6.
    if (a > 0.7 * b)
        corner *= a > 1.3 * b ? 0.2 : 1.93333 - 1.33333 * a / b;
    const double phi = corner / st.head.sampleRate;
    const float c = phi >= 2.0 ? 1.9634954f : dsp::onePoleHighPassCoefficient(corner, st.head.sampleRate);

    // With g = (a + b) / 2 and h = b, the loop's steady DC output is 2g·in − b·in = a·in, which is
    // how the low gain reaches DC.
    const float gTarget = static_cast<float>(0.5 * (a + b));
    const float hTarget = static_cast<float>(b);
    // The first render has no previous block to glide from, so the ramps start at their targets.
    if (st.head.firstRender())
    {
        st.g.jump(gTarget);
        st.h.jump(hTarget);
    }
    else
    {
        st.g.moveTo(gTarget, FilterSupport::kRampSamples);
        st.h.moveTo(hTarget, FilterSupport::kRampSamples);
    }
    st.head.rendered();

    const int count = FilterSupport::channelsIn(channelCount);
    // Initialised here so that the stores at the end still hold the ramps when no channel is
    // processed.
    dsp::SampleRamp g = st.g, h = st.h;
    for (int ch = 0; ch < count; ++ch)
    {
        // Each channel restarts from the stored ramp, so all channels see identical gains; the
        // copy left by the last channel is what gets stored.
        g = st.g;
        h = st.h;
        float* x = channels[ch];
        float s = st.s[ch];
        for (int i = 0; i < n; ++i)
        {
            const float gi = g.next();
            const float hi = h.next();
            const float in = x[i];
            const float next = s + c * (gi * in - s);
            x[i] = s + next - hi * in;
            s = next;
        }
        st.s[ch] = dsp::flushTiny(s);
    }
    // With no channels the ramps still advance by n samples, so their timing matches blocks that
    // were processed.
    if (count == 0)
    {
        g.advance(n);
        h.advance(n);
    }
    st.g = g;
    st.h = h;
}

/*
 * Implements a per-voice frequency shifter. A parameter table is checked at compile time against
 * the header's row constants, and a per-voice state holds the running values. Each render turns
 * the rows and their modulation slots into a shift, a feedback amount and a mix, ramps them, and
 * runs each channel through quadrature allpass chains and an oscillator. init must run on a state
 * before render. render reads the state's parameter block and then clears it on every call,
 * bypassed calls included.
 */
#include "filters/FilterFreqShifter.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// Routings aimed at "Mix" multiply it.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterFreqShifter"),
    paramChoice("Mode", "Up|Down|Up/Down|Down/Up", 0),
    paramFrequency("Range", "Hz", 0.05, 0.6, 5000),
    paramSwitch("Keytrack", 1),
    paramNormalized("Depth", "%", -100, 1, 100),
    paramPercent("Feedback", 0),
    paramPercent("Mix", 1, Param::kModDestSpecial),
    paramEnd()};

// Fails the build if a row constant and the table's row names fall out of step.
static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterFreqShifter::kMode, "Mode"},
                                                    {FilterFreqShifter::kRange, "Range"},
                                                    {FilterFreqShifter::kKeytrack, "Keytrack"},
                                                    {FilterFreqShifter::kDepth, "Depth"},
                                                    {FilterFreqShifter::kFeedback, "Feedback"},
                                                    {FilterFreqShifter::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

// Positions of the modulation slots in the state's parameter block, found once at compile time
// from the table.
constexpr int kRangeSlot = filterSlotOf(kTable, FilterFreqShifter::kRange);
constexpr int kDepthSlot = filterSlotOf(kTable, FilterFreqShifter::kDepth);
constexpr int kFeedbackSlot = filterSlotOf(kTable, FilterFreqShifter::kFeedback);
constexpr int kMixSlot = filterSlotOf(kTable, FilterFreqShifter::kMix);

enum Mode
{
    kUp = 0,
    kDown,
    kUpDown,
    kDownUp
};

// Per-channel memory that carries over from one call to the next, indexed by channel up to
// kMaxChannels.
struct ShifterChannel
{
    dsp::QuadratureAllpassChains chains;
    float shifted; // the previous shifted sample, fed back
};

// Each ramp carries its value from one call into the next, so parameter changes glide instead of
// stepping.
struct FreqShifterState
{
    FilterSupport::Head head;
    dsp::QuadratureOscillator oscillator;
    dsp::SampleRamp step;
    dsp::SampleRamp feedback;
    dsp::SampleRamp mix;
    ShifterChannel ch[FilterSupport::kMaxChannels];
};
} // namespace

FilterFreqShifter::FilterFreqShifter(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterFreqShifter::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    FreqShifterState& st = state->state<FreqShifterState>();
    st.head.start(voice, samplePeriod);
    // Only the head and the oscillator are set here; the ramps get their first values on the first
    // render.
    st.oscillator.reset();
}

// Single-sideband shift: the two allpass chains give a quadrature pair, which the oscillator's sine
// and cosine turn into one sideband. The shift is 0.05 e^(11.512925 v) Hz (0.05 Hz .. 5 kHz) times the
// signed depth; with "Keytrack" it follows the voice's pitch (0.060206 per octave doubles it). In
// "Up/Down" and "Down/Up" the second channel shifts the other way, and a mono voice becomes stereo.
void FilterFreqShifter::render(FilterState* state, float** channels, int n, int& channelCount)
{
    // A bypassed shifter leaves the audio untouched but still clears the parameter block, as every
    // other path does.
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    FreqShifterState& st = state->state<FreqShifterState>();
    const float* p = state->params;
    double range = FilterSupport::plus(realRow(kRange), p[kRangeSlot]);
    // The row is mapped by 2v - 1 and the slot adds twice its value; for example a row of 0.75
    // with a slot of -0.1 gives 0.5 - 0.2 = 0.3.
    const double depth = std::clamp(2.0 * realRow(kDepth) - 1.0 + 2.0 * static_cast<double>(p[kDepthSlot]), -1.0, 1.0);
    // The row plus the slot is halved and clamped, so feedback never exceeds 0.5.
    const float feedback =
        static_cast<float>(std::clamp(0.5 * FilterSupport::plus(realRow(kFeedback), p[kFeedbackSlot]), 0.0, 0.5));
    // A non-finite slot counts as 0, which mutes the wet part instead of passing NaN into the mix.
    const float mixSlot = std::isfinite(p[kMixSlot]) ? p[kMixSlot] : 0.0f;
    const float mix = static_cast<float>(FilterSupport::clamp01(realRow(kMix) * mixSlot));
    resetParamBlock(state);
    const int count = FilterSupport::channelsIn(channelCount);
    if (n <= 0 || count == 0)
        return;

    if (getInt(kKeytrack) != 0)
        range += 0.0602060 * FilterSupport::voicePitch(st.head);
    // At range 1 the formula gives 0.05 e^11.512925, about 5000 Hz, so the cap joins it without a
    // jump. Keytracking can push range past 1, and there the shift stays at 5000 Hz.
    const double shift = range >= 1.0 ? 5000.0 : 0.05 * std::exp(11.512925 * range);
    const int mode = std::clamp(intRow(kMode), 0, 3);
    // Down and Down/Up negate the frequency, and a negative depth flips the direction again.
    const double frequency = (mode == kDown || mode == kDownUp) ? -shift * depth : shift * depth;
    const float step = dsp::quadratureStep(frequency * st.head.samplePeriod);
    // The first call jumps every ramp to its target; later calls glide over kRampSamples.
    if (st.head.firstRender())
    {
        st.step.jump(step);
        st.feedback.jump(feedback);
        st.mix.jump(mix);
    }
    else
    {
        st.step.moveTo(step, FilterSupport::kRampSamples);
        st.feedback.moveTo(feedback, FilterSupport::kRampSamples);
        st.mix.moveTo(mix, FilterSupport::kRampSamples);
    }
    st.head.rendered();

    const bool opposite = mode == kUpDown || mode == kDownUp;
    // Only a mono voice in an opposite mode is widened. It then writes channels[1], so that buffer
    // must exist.
    const bool widen = opposite && count == 1;
    const int outputs = widen ? 2 : count;
    // Work proceeds in 64-sample chunks, so the per-sample oscillator, feedback and mix values fit
    // in fixed stack arrays that all channels share.
    constexpr int kChunk = 64;
    float sine[kChunk], cosine[kChunk], fb[kChunk], wet[kChunk];
    for (int done = 0; done < n; done += kChunk)
    {
        const int m = std::min(kChunk, n - done);
        for (int i = 0; i < m; ++i)
        {
            st.oscillator.tick(st.step.next(), sine[i], cosine[i]);
            fb[i] = st.feedback.next();
            wet[i] = st.mix.next();
        }
        // Channels in pairs: the chains of two channels run side by side.
        for (int c = 0; c < count; c += 2)
        {
            ShifterChannel& s = st.ch[c];
            float* x = channels[c] + done;
            float shifted = s.shifted;
            if (c + 1 < count)
            {
                ShifterChannel& t = st.ch[c + 1];
                float* y = channels[c + 1] + done;
                // In the opposite modes, the second channel of the first pair takes the other
                // sideband by negating its cosine term; later pairs shift the same way in both
                // channels.
                const float sign = (opposite && c == 0) ? -1.0f : 1.0f;
                float other = t.shifted;
                // Locals: the output pointers may not be seen to alias the states.
                dsp::QuadratureAllpassChains first = s.chains;
                dsp::QuadratureAllpassChains second = t.chains;
                for (int i = 0; i < m; ++i)
                {
                    const float in = x[i];
                    const float in2 = y[i];
                    // The feedback term uses the same channel's previous shifted sample.
                    const auto q = first.tick(in + dsp::kDenormalOffset + fb[i] * shifted);
                    const auto q2 = second.tick(in2 + dsp::kDenormalOffset + fb[i] * other);
                    // Combining the quadrature pair with the oscillator's sine and cosine keeps a
                    // single sideband.
                    shifted = q.b * cosine[i] + q.a * sine[i];
                    other = sign * q2.b * cosine[i] + q2.a * sine[i];
                    // A wet value of 1 gives only the shifted signal, and 0 gives the dry input.
                    x[i] = in + wet[i] * (shifted - in);
                    y[i] = in2 + wet[i] * (other - in2);
                }
                s.chains = first;
                t.chains = second;
                t.shifted = dsp::flushTiny(other);
            }
            else
            {
                // A lone channel; with the opposite modes a mono voice also gets the other sideband
                // as its second channel.
                float* second = widen ? channels[1] + done : nullptr;
                dsp::QuadratureAllpassChains chains = s.chains;
                for (int i = 0; i < m; ++i)
                {
                    const float in = x[i];
                    const auto q = chains.tick(in + dsp::kDenormalOffset + fb[i] * shifted);
                    const float qa = q.a * sine[i];
                    const float qb = q.b * cosine[i];
                    shifted = qb + qa;
                    x[i] = in + wet[i] * (shifted - in);
                    if (second != nullptr)
                        second[i] = in + wet[i] * (qa - qb - in);
                }
                s.chains = chains;
            }
            s.shifted = dsp::flushTiny(shifted);
        }
    }
    // The chains are flushed once per call, after all chunks.
    for (int c = 0; c < count; ++c)
        st.ch[c].chains.flush();
    // holdOrbit receives the final step value the ramp reached.
    st.oscillator.holdOrbit(st.step.value);
    // Reports two channels when a mono voice was widened, otherwise the input count.
    channelCount = outputs;
}

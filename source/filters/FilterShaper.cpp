#include "FilterShaper.h"

#include "FilterRows.h"
#include "FilterSupport.h"

namespace
{
// The drive gain is 0.1 e^(6.908 v), linear in dB; 0.3334 is unity.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterShaper"),
    paramNormalized("Drive", "dB", -20, 0.3334, 40),
    paramRow("Curve", Param::Real, -1, 0, 1, Param::kDisplayCurve, nullptr, nullptr, 0, FilterShaper::kCurvePoints),
    paramSwitch("Oversample"),
    paramEnd()};

// The last row constant must name the last row: catches rows added or removed without their constant.
static_assert(filterRowCount(kTable) == FilterShaper::kOversample + 1, "rows and constants disagree");
static_assert(filterRowIs(kTable, FilterShaper::kOversample, "Oversample"), "constant names another row");

constexpr int kDriveSlot = filterSlotOf(kTable, FilterShaper::kDrive);

struct ShaperChannel
{
    float x1, x2, x3;   // the last three inputs (the half-sample point needs four)
    float dc;           // the DC blocker's low-pass
    dsp::HalfBandDecimator decimator;
};

struct ShaperState
{
    FilterSupport::Head head;
    float drive; // the previous call's drive, where this call's ramp starts
    ShaperChannel ch[FilterSupport::kMaxChannels];
};

inline float shape(const double* curve, float x)
{
    x = x > -1.0f ? (x < 1.0f ? x : 1.0f) : -1.0f;
    return dsp::curveRead(curve, FilterShaper::kCurvePoints, 50.0f * (x + 1.0f));
}
} // namespace

FilterShaper::FilterShaper(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
    // A new shaper passes the signal unchanged: the curve starts as the straight line -1 .. 1.
    double* curve = static_cast<double*>(getParameterValues()[kCurve].data);
    for (int i = 0; i < kCurvePoints; ++i)
        curve[i] = -1.0 + 2.0 * i / (kCurvePoints - 1);
}

void FilterShaper::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<ShaperState>().head.start(voice, samplePeriod);
}

// Drive 0.1 e^(6.908 v) (-20 .. 40 dB), the driven sample limited to -1..1 and read from the curve,
// then a DC blocker at about 25 Hz (an asymmetric curve leaves an offset). With "Oversample" the curve
// is also read at the point half-way between two input samples (a four-point cubic estimate) and the two
// results are decimated by the half-band pair, which removes most of what the curve folds back; this
// costs two samples of latency.
void FilterShaper::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    ShaperState& st = state->state<ShaperState>();
    const double v = FilterSupport::plus(realRow(kDrive), state->params[kDriveSlot]);
    resetParamBlock(state);
    if (n <= 0)
        return;

    const float target = static_cast<float>(std::min(0.1 * std::exp(6.908 * v), 1.0e6));
    const float start = st.head.firstRender() ? target : st.drive;
    const float step = (target - start) / static_cast<float>(n);
    st.drive = target;
    st.head.rendered();

    const double* curve = static_cast<const double*>(getParameterValues()[kCurve].data);
    const float blocker = std::min(160.0f * st.head.samplePeriod, 1.0f);
    const int count = FilterSupport::channelsIn(channelCount);
    const bool oversample = getInt(kOversample) != 0 && count <= 2;
    for (int c = 0; c < count; ++c)
    {
        float* x = channels[c];
        ShaperChannel& s = st.ch[c];
        float drive = start;
        float dc = s.dc;
        if (oversample)
        {
            float x1 = s.x1, x2 = s.x2, x3 = s.x3;
            dsp::HalfBandDecimator decimator = s.decimator;
            for (int i = 0; i < n; ++i)
            {
                drive += step;
                const float in = x[i];
                const float half = (-x3 + 9.0f * x2 + 9.0f * x1 - in) * 0.0625f;
                const float y = 0.5f * decimator.tick(shape(curve, x2 * drive), shape(curve, half * drive));
                x3 = x2;
                x2 = x1;
                x1 = in;
                x[i] = y - dc;
                dc += blocker * (y - dc);
            }
            s.x1 = x1;
            s.x2 = x2;
            s.x3 = x3;
            decimator.sA = dsp::flushTiny(decimator.sA);
            decimator.sB = dsp::flushTiny(decimator.sB);
            s.decimator = decimator;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                drive += step;
                const float y = shape(curve, x[i] * drive);
                x[i] = y - dc;
                dc += blocker * (y - dc);
            }
        }
        s.dc = dsp::flushTiny(dc);
    }
}

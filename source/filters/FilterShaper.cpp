#include "filters/FilterShaper.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
// The drive gain is 0.1 e^(6.908 v), linear in dB; 0.3334 is unity.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterShaper"),
    paramNormalized("Drive", "dB", -20, 0.3334, 40),
    paramRealArray("Curve", nullptr, -1, 0, 1, FilterShaper::kCurvePoints, Param::kDisplayCurve),
    paramSwitch("Oversample"),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterShaper::kDrive, "Drive"},
                                                    {FilterShaper::kCurve, "Curve"},
                                                    {FilterShaper::kOversample, "Oversample"}}),
              "the row constants must name the rows in table order");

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

// The driven sample limited to -1..1 and read from the curve at 50 (x + 1).
inline float shape(const float* curve, float x)
{
    x = x > -1.0f ? (x < 1.0f ? x : 1.0f) : -1.0f;
    return dsp::cubicTableRead(curve, FilterShaper::kCurvePoints, 50.0f * (x + 1.0f));
}

// The DC blocker: y - h, h <- h + 160 / fs (y - h).
inline float block(ShaperChannel& s, float y, float blocker)
{
    const float out = y - s.dc;
    s.dc += blocker * (y - s.dc);
    return out;
}

inline float tick(ShaperChannel& s, const float* curve, float x, float drive, float blocker)
{
    return block(s, shape(curve, x * drive), blocker);
}

// The sample two back and the point half-way between it and the next one (a four-point cubic
// estimate), both shaped, then decimated by the half-band pair (gain 2, hence the half).
inline float tickOversampled(ShaperChannel& s, const float* curve, float x, float drive, float blocker)
{
    const float half = (-s.x3 + 9.0f * s.x2 + 9.0f * s.x1 - x) * 0.0625f;
    const float y = 0.5f * s.decimator.tick(shape(curve, s.x2 * drive), shape(curve, half * drive));
    s.x3 = s.x2;
    s.x2 = s.x1;
    s.x1 = x;
    return block(s, y, blocker);
}

void finish(ShaperChannel& s)
{
    s.dc = std::isfinite(s.dc) ? dsp::flushTiny(s.dc) : 0.0f;
    s.decimator.sA = dsp::flushTiny(s.decimator.sA);
    s.decimator.sB = dsp::flushTiny(s.decimator.sB);
    s.x1 = dsp::flushTiny(s.x1);
    s.x2 = dsp::flushTiny(s.x2);
    s.x3 = dsp::flushTiny(s.x3);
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

    // The curve as the settings hold it now, in the precision the read works in.
    float curve[kCurvePoints];
    const double* stored = static_cast<const double*>(getParameterValues()[kCurve].data);
    for (int i = 0; i < kCurvePoints; ++i)
        curve[i] = std::isfinite(stored[i]) ? static_cast<float>(std::clamp(stored[i], -1.0, 1.0)) : 0.0f;
    const float blocker = std::min(160.0f * st.head.samplePeriod, 1.0f);
    const int count = FilterSupport::channelsIn(channelCount);
    const bool oversample = getInt(kOversample) != 0 && count <= 2;
    if (oversample && count == 2)
    {
        ShaperChannel a = st.ch[0];
        ShaperChannel b = st.ch[1];
        float* left = channels[0];
        float* right = channels[1];
        float drive = start;
        for (int i = 0; i < n; ++i)
        {
            drive += step;
            left[i] = tickOversampled(a, curve, left[i], drive, blocker);
            right[i] = tickOversampled(b, curve, right[i], drive, blocker);
        }
        finish(a);
        finish(b);
        st.ch[0] = a;
        st.ch[1] = b;
        return;
    }
    for (int c = 0; c < count; ++c)
    {
        ShaperChannel s = st.ch[c];
        float* x = channels[c];
        float drive = start;
        if (oversample)
            for (int i = 0; i < n; ++i)
            {
                drive += step;
                x[i] = tickOversampled(s, curve, x[i], drive, blocker);
            }
        else
            for (int i = 0; i < n; ++i)
            {
                drive += step;
                x[i] = tick(s, curve, x[i], drive, blocker);
            }
        finish(s);
        st.ch[c] = s;
    }
}

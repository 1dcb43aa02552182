/*
 * Mixes a voice's first two channels through a 2 x 2 matrix whose four weights come from the mode
 * and the Left and Right rows. matrixFor builds the target, the per-voice state keeps the previous
 * call's target, and render ramps from it. Sum and difference write one channel and report the
 * voice as mono afterwards; a voice with fewer than two channels passes unchanged.
 */
#include "filters/FilterMatrix.h"

#include "filters/FilterRows.h"
#include "filters/FilterSupport.h"

namespace
{
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterMatrix"),
    paramChoice("Mode", "Mix|Pan|M-S|L+R|L-R", 0),
    paramPercent("Left", 0),
    paramPercent("Right", 1),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterMatrix::kMode, "Mode"},
                                                    {FilterMatrix::kLeft, "Left"},
                                                    {FilterMatrix::kRight, "Right"}}),
              "the row constants must name the rows in table order");

constexpr int kLeftSlot = filterSlotOf(kTable, FilterMatrix::kLeft);
constexpr int kRightSlot = filterSlotOf(kTable, FilterMatrix::kRight);

enum Mode
{
    kMix = 0,
    kPan,
    kMidSide,
    kSum,
    kDifference
};

// out L = a L + b R, out R = c L + d R
struct Matrix
{
    float a, b, c, d;
};

struct MatrixState
{
    FilterSupport::Head head;
    Matrix previous;
};

Matrix matrixFor(int mode, float l, float r)
{
    switch (mode)
    {
    case kPan:
    {
        // Each input panned to its position with a lift of the centre (0.7071 + ... each side there).
        constexpr float k = 0.8318f;
        // Example: l = 0.5 gives 0.5 + 0.8318 x 0.25 = 0.708 on each side. l = 0 and l = 1 send
        // the input wholly left or wholly right, with no lift.
        const float liftL = k * l * (1.0f - l);
        const float liftR = k * r * (1.0f - r);
        return {1.0f - l + liftL, 1.0f - r + liftR, l + liftL, r + liftR};
    }
    case kMidSide: return {l, r, l, -r};
    case kSum: return {l, r, 0.0f, 0.0f};
    case kDifference: return {l, -r, 0.0f, 0.0f};
    // Mix: with the defaults l = 0 and r = 1 the weights are 1, 0, 0, 1, which isIdentity lets
    // render skip.
    default: return {1.0f - l, l, 1.0f - r, r};
    }
}

bool isIdentity(const Matrix& m)
{
    return m.a == 1.0f && m.b == 0.0f && m.c == 0.0f && m.d == 1.0f;
}
} // namespace

FilterMatrix::FilterMatrix(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterMatrix::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<MatrixState>().head.start(voice, samplePeriod);
}

// A 2 x 2 matrix on the first two channels. The four weights move linearly across each call from the
// previous call's, so that a modulated "Left" or "Right" pans smoothly.
void FilterMatrix::render(FilterState* state, float** channels, int n, int& channelCount)
{
    if (isBypassed())
    {
        resetParamBlock(state);
        return;
    }
    MatrixState& st = state->state<MatrixState>();
    const float l = static_cast<float>(FilterSupport::plus01(realRow(kLeft), state->params[kLeftSlot]));
    const float r = static_cast<float>(FilterSupport::plus01(realRow(kRight), state->params[kRightSlot]));
    resetParamBlock(state);
    if (n <= 0 || channelCount < 2)
        return;

    const int mode = std::clamp(intRow(kMode), 0, 4);
    const Matrix target = matrixFor(mode, l, r);
    // On the first render there is no previous matrix to ramp from, so the call starts at the
    // target.
    const Matrix start = st.head.firstRender() ? target : st.previous;
    st.previous = target;
    st.head.rendered();

    float* left = channels[0];
    float* right = channels[1];
    const float inv = 1.0f / static_cast<float>(n);
    const float da = (target.a - start.a) * inv, db = (target.b - start.b) * inv;
    const float dc = (target.c - start.c) * inv, dd = (target.d - start.d) * inv;
    // The increments are added before each use, so sample i gets start + (i + 1) / n of the change
    // and the last sample lands on the target. With n = 4 and a going from 0 to 1, a runs 0.25,
    // 0.5, 0.75, 1.
    float a = start.a, b = start.b, c = start.c, d = start.d;
    if (mode == kSum || mode == kDifference)
    {
        for (int i = 0; i < n; ++i)
        {
            a += da;
            b += db;
            left[i] = a * left[i] + b * right[i];
        }
        // Later stages see one channel; the right channel's buffer is not written.
        channelCount = 1;
        return;
    }
    if (isIdentity(start) && isIdentity(target))
        return;
    for (int i = 0; i < n; ++i)
    {
        a += da;
        b += db;
        c += dc;
        d += dd;
        const float x = left[i];
        const float y = right[i];
        left[i] = a * x + b * y;
        right[i] = c * x + d * y;
    }
}

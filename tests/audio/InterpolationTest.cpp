// Interpolation kernels driven by a slice source that serves a generated signal the way a voice
// does: the first slice starts with a silent carried frame, every later slice carries the previous
// last frame to index 0 and appends up to kSliceFrames new frames. Expected outputs are computed
// here from the kernel formulas on the plain signal ("stream" index 0 is the silent carried frame,
// index k ≥ 1 is sample frame k − 1).

#include "audio/HighFrequencyLift.h"
#include "audio/Interpolation.h"
#include "audio/SampleOscInterp.h"
#include "audio/Simd16.h"
#include "audio/Simd8.h"
#include "audio/SincInterpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int kSliceFrames = 7; // short slices so that every call crosses slice boundaries
constexpr int kBlock = 64;
constexpr double kPi = 3.14159265358979323846;

const char* const kQualityNames[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc 8", "Vintage"};

class ArraySource : public SliceSource
{
public:
    ArraySource(DecodeBuffer& d_, std::vector<float> frames_, int channels_, int sliceFrames_ = kSliceFrames)
        : d(d_), frames(std::move(frames_)), channels(channels_), sliceFrames(sliceFrames_)
    {
    }

    bool nextBufferSlice() override
    {
        const int total = (int)frames.size() / channels;
        if (next >= total)
            return false;
        const int room = (DecodeBuffer::kFloats - channels) / channels;
        const int len = std::min({sliceFrames, total - next, room});
        for (int c = 0; c < channels; ++c)
            d.frames[c] = d.readEnd == -999 ? 0.0f : d.frames[d.readEnd - channels + c];
        std::copy(frames.begin() + next * channels, frames.begin() + (next + len) * channels, d.frames + channels);
        next += len;
        d.readIndex = 0;
        d.readEnd = channels * (1 + len);
        ++slices;
        return true;
    }

    // With `direct` on, frames also come straight from the array, at most directLimit per call, as a
    // voice serves them from its sample.
    int directFrames(float* const* rows, int count) override
    {
        const int total = (int)frames.size() / channels;
        const int len = std::min({count, total - next, directLimit});
        if (!direct || len <= 0 || d.readEnd == -999)
            return 0;
        for (int k = 0; k < len; ++k)
            for (int c = 0; c < channels; ++c)
                if (rows != nullptr)
                    rows[c][k] = frames[(size_t)(next + k) * channels + c];
        for (int c = 0; c < channels; ++c)
            d.frames[c] = frames[(size_t)(next + len - 1) * channels + c];
        next += len;
        d.readIndex = 0;
        d.readEnd = channels;
        ++directCalls;
        return len;
    }

    DecodeBuffer& d;
    std::vector<float> frames;
    int channels;
    int sliceFrames;
    int next = 0;
    int slices = 0;
    bool direct = false;
    int directLimit = 13;
    int directCalls = 0;
};

std::vector<float> testSignal(int frames, int channels)
{
    std::vector<float> x((size_t)frames * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[(size_t)i * channels + c] =
                (float)(0.6 * std::sin(0.21 * i + c) + 0.3 * std::sin(1.7 * i + 0.5 + 2 * c) + 0.05 * c);
    return x;
}

// One voice's worth of decode buffer, source and interpolator, prepared as at note-on.
struct Rig
{
    DecodeBuffer d;
    ArraySource source;
    Interpolator interp;
    int channels;

    Rig(int quality, std::vector<float> frames, int channels_, int sliceFrames = kSliceFrames)
        : source(d, std::move(frames), channels_, sliceFrames), channels(channels_)
    {
        d.channels = channels;
        d.renderChannels = std::min(channels, 8);
        source.nextBufferSlice();
        interp.prepare(quality, d, true);
    }

    // Renders `total` samples in calls of `block` through the quality's dispatch; stops at the first
    // short call. Returns the produced samples per channel.
    std::vector<std::vector<float>> run(int quality, float rate, int total, int block = kBlock)
    {
        std::vector<std::vector<float>> result(channels);
        std::vector<std::vector<float>> bus(8, std::vector<float>(2 * block, -7.0f));
        float* out[8];
        for (int c = 0; c < 8; ++c)
            out[c] = bus[c].data();
        for (int done = 0; done < total;)
        {
            const int n = std::min(block, total - done);
            const int produced = interp.render(quality, d, source, out, n, rate);
            for (int c = 0; c < channels; ++c)
                result[c].insert(result[c].end(), bus[c].begin(), bus[c].begin() + produced);
            done += produced;
            if (produced < n)
                break;
        }
        return result;
    }
};

// ---- Reference kernels, straight from the formulas, on absolute stream positions ----

// The windowed sinc of the 8-tap kernel, computed here in long double from its definition: sinc(x)
// times a Kaiser window of beta 9 and half-width 4, I0 by its power series.
double referenceSinc(double x)
{
    auto besselI0 = [](long double z) {
        long double sum = 1, term = 1;
        for (int k = 1; k < 60; ++k)
        {
            term *= (z / (2 * k)) * (z / (2 * k));
            sum += term;
        }
        return sum;
    };
    const long double ax = std::fabs(static_cast<long double>(x));
    if (ax >= 4)
        return 0;
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double sinc = ax < 1e-12L ? 1 : std::sin(pi * ax) / (pi * ax);
    const long double r = ax / 4;
    return static_cast<double>(sinc * besselI0(9 * std::sqrt(1 - r * r)) / besselI0(9));
}

struct Stream
{
    const std::vector<float>& x;
    int channels;
    int frames() const { return (int)x.size() / channels; }
    // Stream index k: 0 is the silent carried frame, k - 1 the sample frame; outside: silence.
    double at(int k, int c) const { return k <= 0 || k > frames() ? 0.0 : x[(size_t)(k - 1) * channels + c]; }
};

using Output = std::vector<std::vector<float>>;

// Steps the phase as every kernel does; consume(k) is called per frame taken and returns false when
// the stream has no such frame.
struct Stepper
{
    float phase = 0.0f;
    int k = 0;
    bool step(float s, const std::function<bool(int)>& consume)
    {
        phase += s;
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            ++k;
            if (!consume(k))
                return false;
        }
        return true;
    }
};

// The first `channels` channels of an interleaved signal of `stride` channels.
std::vector<float> firstChannels(const std::vector<float>& x, int stride, int channels)
{
    std::vector<float> narrow;
    for (size_t i = 0; i + stride <= x.size(); i += (size_t)stride)
        narrow.insert(narrow.end(), x.begin() + (long)i, x.begin() + (long)i + channels);
    return narrow;
}

// Every sample of every channel of y equal to want's.
void expectSameOutput(const Output& y, const Output& want, int channels, const std::string& row)
{
    for (int c = 0; c < channels; ++c)
    {
        ASSERT_EQ(y[c].size(), want[c].size()) << row;
        for (size_t i = 0; i < want[c].size(); ++i)
            ASSERT_EQ(y[c][i], want[c][i]) << row << " channel " << c << " sample " << i;
    }
}

Output refLinear(const Stream& s, float rate, int total, int halfSteps)
{
    Output out(s.channels);
    Stepper st;
    const float step = halfSteps == 1 ? rate : rate / 2.0f;
    auto has = [&](int k) { return k + 1 <= s.frames(); };
    for (int i = 0; i < total; ++i)
    {
        std::vector<double> acc(s.channels, 0.0);
        for (int h = 0; h < halfSteps; ++h)
        {
            if (!st.step(step, has))
                return out;
            for (int c = 0; c < s.channels; ++c)
                acc[c] += s.at(st.k, c) + (s.at(st.k + 1, c) - s.at(st.k, c)) * st.phase;
        }
        for (int c = 0; c < s.channels; ++c)
            out[c].push_back((float)acc[c]);
    }
    return out;
}

Output refHigh(const Stream& s, float rate, int total)
{
    Output fast = refLinear(s, rate / 2.0f, 2 * total, 2);
    Output out(s.channels);
    for (int c = 0; c < s.channels; ++c)
    {
        fast[c].resize(2 * total, 0.0f);
        double sA = 0, sB = 0;
        for (int j = 0; j < total; ++j)
        {
            double a = fast[c][2 * j] + 0.00000001, b = fast[c][2 * j + 1];
            double yA = 0.682 * a + sA;
            sA = a - 0.682 * yA;
            double yB = 0.208 * b + sB;
            sB = b - 0.208 * yB;
            out[c].push_back((float)(yA + yB));
        }
    }
    return out;
}

Output refFourPoint(const Stream& s, float rate, int total, bool hermite)
{
    Output out(s.channels);
    Stepper st;
    st.k = 1; // prefilled: h1 = stream 0, h0 = stream 1
    auto has = [&](int k) { return k <= s.frames(); };
    for (int i = 0; i < total; ++i)
    {
        if (!st.step(rate, has))
            return out;
        const double t = st.phase, t2 = t * t, t3 = t2 * t;
        double w[4];
        if (hermite)
        {
            w[0] = 0.5 * t3 - 0.5 * t2;
            w[1] = -1.5 * t3 + 2 * t2 + 0.5 * t;
            w[2] = 1.5 * t3 - 2.5 * t2 + 1;
            w[3] = -0.5 * t3 + t2 - 0.5 * t;
        }
        else
        {
            w[0] = (t3 - t) / 6;
            w[1] = -(t3 - t2 - 2 * t) / 2;
            w[2] = (t3 - 2 * t2 - t + 2) / 2;
            w[3] = -(t3 - 3 * t2 + 2 * t) / 6;
        }
        for (int c = 0; c < s.channels; ++c)
        {
            double y = 0;
            for (int j = 0; j < 4; ++j)
                y += w[j] * s.at(st.k - j, c);
            out[c].push_back((float)y);
        }
    }
    return out;
}

Output refSinc(const Stream& s, float rate, int total)
{
    Output out(s.channels);
    Stepper st;
    st.k = 3; // prefilled: b0..b3 = stream 0..3
    auto has = [&](int k) { return k <= s.frames(); };
    for (int i = 0; i < total; ++i)
    {
        if (!st.step(rate, has))
            return out;
        const double t = st.phase;
        for (int c = 0; c < s.channels; ++c)
        {
            double y = 0;
            for (int j = 0; j < 4; ++j)
            {
                y += s.at(st.k - 4 - j, c) * referenceSinc(j + t);     // a_j
                y += s.at(st.k - 3 + j, c) * referenceSinc(j + 1 - t); // b_j
            }
            out[c].push_back((float)y);
        }
    }
    return out;
}

Output refHold(const Stream& s, float rate, int total)
{
    Output out(s.channels);
    Stepper st;
    st.phase = 1.0f;
    std::vector<double> H(s.channels, 0), C(s.channels, 0), N(s.channels, 0), M(s.channels, 0);
    auto take = [&](int k) {
        if (k > s.frames())
            return false;
        const double v = st.phase / std::fabs(rate);
        for (int c = 0; c < s.channels; ++c)
        {
            const double d = s.at(k, c) - H[c];
            H[c] = s.at(k, c);
            const double e = (v * v - v) * 0.25 * d;
            C[c] += e;
            N[c] += d * v - d;
            M[c] -= e;
        }
        return true;
    };
    for (int i = 0; i < total; ++i)
    {
        std::fill(M.begin(), M.end(), 0.0);
        if (!st.step(rate, take))
            return out;
        for (int c = 0; c < s.channels; ++c)
        {
            out[c].push_back((float)C[c]);
            C[c] = H[c] + N[c];
            N[c] = M[c];
        }
    }
    return out;
}

Output reference(int quality, const Stream& s, float rate, int total)
{
    switch (quality)
    {
    case QualityEco: return refLinear(s, rate, total, 1);
    case QualityMid: return refLinear(s, rate, total, 2);
    case QualityHigh: return refHigh(s, rate, total);
    case QualityLagrange: return refFourPoint(s, rate, total, false);
    case QualityHermite: return refFourPoint(s, rate, total, true);
    case QualitySinc8: return refSinc(s, rate, total);
    default: return refHold(s, rate, total);
    }
}

std::vector<double> dftMagnitudes(const std::vector<float>& x, int bins)
{
    // Hann-windowed direct DFT; bin b is b / (2 × bins) cycles per sample.
    const int n = (int)x.size();
    std::vector<double> mags(bins + 1);
    for (int b = 0; b <= bins; ++b)
    {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * i / n);
            const double ang = 2 * kPi * b * i / (2.0 * bins);
            re += w * x[i] * std::cos(ang);
            im -= w * x[i] * std::sin(ang);
        }
        mags[b] = std::sqrt(re * re + im * im);
    }
    return mags;
}
} // namespace

TEST(SincTable, RowsFollowTheKaiserWindowedSinc)
{
    const SincTable& t = sincTable();
    const float row0[4] = {1, 0, 0, 0};
    const float row64[4] = {0.595645f, -0.114425f, 0.020100f, -0.001282f};
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_NEAR(t.rows[0][j], row0[j], 1e-7) << "row 0 lane " << j;
        EXPECT_NEAR(t.rows[64][j], row64[j], 5e-7) << "row 64 lane " << j;
        EXPECT_NEAR(t.rows[128][j], 0.0f, 1e-7) << "row 128 lane " << j;
    }
}

// At exactly unity rate and zero phase these qualities pass the frames through unchanged, only late.
TEST(Interpolation, UnityRateOutputsTheFramesDelayed)
{
    const int qualities[] = {QualityEco, QualityLagrange, QualityHermite, QualitySinc8, QualityVintage};
    for (int channels : {1, 2, 3})
        for (int q : qualities)
        {
            const std::vector<float> x = testSignal(200, channels);
            Rig rig(q, x, channels);
            const Output y = rig.run(q, 1.0f, 180);
            const Stream s{x, channels};
            int delay = -1;
            for (int dly = 0; dly <= 6 && delay < 0; ++dly)
            {
                bool all = true;
                for (int i = 0; i < 150 && all; ++i)
                    all = std::fabs(y[0][i] - s.at(i + 1 - dly, 0)) <= 1e-6;
                if (all)
                    delay = dly;
            }
            ASSERT_GE(delay, 0) << kQualityNames[q] << " channels " << channels;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 150; ++i)
                    ASSERT_NEAR(y[c][i], s.at(i + 1 - delay, c), 1e-6)
                        << kQualityNames[q] << " channels " << channels << " channel " << c << " sample " << i;
        }
}

TEST(Interpolation, KernelsFollowTheirFormulas)
{
    struct Case
    {
        int quality;
        int channels;
        float rate;
        int block;
        double tolerance; // float arithmetic; for "Sinc 8" the 128-row table's linear interpolation
    };
    const Case cases[] = {
        {QualityEco, 1, 0.7f, 64, 2e-6},      {QualityEco, 2, 1.0595f, 37, 2e-6},
        {QualityEco, 1, 2.31f, 64, 2e-6},     {QualityMid, 1, 0.83f, 64, 4e-6},
        {QualityMid, 2, 1.37f, 19, 4e-6},     {QualityHigh, 1, 1.0595f, 32, 1e-5},
        {QualityHigh, 3, 0.61f, 64, 1e-5},    {QualityLagrange, 1, 0.77f, 64, 4e-6},
        {QualityLagrange, 2, 1.0595f, 64, 4e-6}, {QualityLagrange, 5, 1.9f, 23, 4e-6},
        {QualityHermite, 1, 1.0595f, 64, 4e-6}, {QualityHermite, 2, 0.45f, 41, 4e-6},
        {QualityHermite, 4, 3.3f, 64, 4e-6},  {QualitySinc8, 1, 0.77f, 64, 1e-4},
        {QualitySinc8, 2, 1.0005f, 64, 1e-4}, {QualitySinc8, 3, 0.5f, 17, 1e-4},
        {QualityVintage, 1, 0.66f, 64, 4e-6}, {QualityVintage, 2, 1.0595f, 64, 4e-6},
        {QualityVintage, 1, 2.7f, 29, 4e-6},
    };
    for (const Case& k : cases)
    {
        const std::vector<float> x = testSignal(300, k.channels);
        const Stream s{x, k.channels};
        const int total = 100;
        Rig rig(k.quality, x, k.channels);
        const Output y = rig.run(k.quality, k.rate, total, k.block);
        const Output want = reference(k.quality, s, k.rate, total);
        const std::string row = std::string(kQualityNames[k.quality]) + " channels " + std::to_string(k.channels)
            + " rate " + std::to_string(k.rate);
        for (int c = 0; c < k.channels; ++c)
        {
            ASSERT_EQ(y[c].size(), want[c].size()) << row;
            for (size_t i = 0; i < want[c].size(); ++i)
                ASSERT_NEAR(y[c][i], want[c][i], k.tolerance) << row << " channel " << c << " sample " << i;
        }
    }
}

// A source that ends inside a call: the kernel returns what it produced, which is exactly as much as
// the formulas can compute from the frames there are, and later calls produce nothing.
TEST(Interpolation, SourceEndingInsideACallReturnsTheProducedCount)
{
    for (int q = QualityEco; q <= QualityVintage; ++q)
        for (float rate : {0.8f, 1.3f, 8.5f})
        {
            const std::vector<float> x = testSignal(23, 1);
            const Stream s{x, 1};
            Rig rig(q, x, 1);
            const Output y = rig.run(q, rate, kBlock);
            const Output want = reference(q, s, rate, kBlock);
            const std::string row = std::string(kQualityNames[q]) + " rate " + std::to_string(rate);
            // "High" counts decimated samples: half the double-rate samples, rounded up.
            const size_t expected =
                q == QualityHigh ? (refLinear(s, rate / 2.0f, 2 * kBlock, 2)[0].size() + 1) / 2 : want[0].size();
            EXPECT_EQ(y[0].size(), expected) << row;
            EXPECT_LT(y[0].size(), (size_t)kBlock) << row;
            EXPECT_GT(y[0].size(), 0u) << row;
            float* out[1];
            std::vector<float> buf(2 * kBlock);
            out[0] = buf.data();
            EXPECT_EQ(rig.interp.render(q, rig.d, rig.source, out, kBlock, rate), 0) << row;
        }
}

TEST(Interpolation, LongCallsOfTheFourPointKernelsGiveExactlyTheOnePassLoop)
{
    // Calls whose frames do not fit the staging area (steps from about 4 at 64 outputs, from 2 at 128)
    // run in parts and follow the one-pass loop's arithmetic: a mono or stereo signal gives exactly what
    // the one-pass loop gives for the same channels of a three-channel signal. Steps whose last bit is
    // set, just above 3.75, 7.5 and 15.5, make the phase's sums round to even where they pass 4, 8 and
    // 16; steps that change from call to call leave phases off the next step's grid.
    const int frames = 90000;
    const std::vector<float> x = testSignal(frames, 3);
    const std::vector<std::vector<float>> rateRows = {
        {4.2f}, {7.5000005f}, {9.5f}, {15.500001f}, {66.6f}, {300.0f}, {1024.0f}, {2.5f}, {3.7500002f},
        {7.5000005f, 9.7f, 4.1f}, {15.500001f, 5.3f}};
    for (int q : {QualityLagrange, QualityHermite})
        for (int channels : {1, 2})
            for (const std::vector<float>& rates : rateRows)
            {
                const int block = rates[0] < 4.0f ? 128 : 64;
                Rig staged(q, firstChannels(x, 3, channels), channels);
                Rig onePass(q, x, 3);
                std::string row = std::string(kQualityNames[q]) + " channels " + std::to_string(channels) + " rates";
                for (float rate : rates)
                    row += " " + std::to_string(rate);
                std::vector<float> a(8 * block), b(8 * block);
                float* outA[8];
                float* outB[8];
                for (int c = 0; c < 8; ++c)
                {
                    outA[c] = a.data() + c * block;
                    outB[c] = b.data() + c * block;
                }
                int used = 0;
                for (int call = 0; call < 6; ++call)
                {
                    const float rate = rates[(size_t)call % rates.size()];
                    used += (int)(rate * block) + 2;
                    if (used >= frames)
                        break;
                    ASSERT_EQ(staged.interp.render(q, staged.d, staged.source, outA, block, rate), block) << row;
                    ASSERT_EQ(onePass.interp.render(q, onePass.d, onePass.source, outB, block, rate), block) << row;
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < block; ++i)
                            ASSERT_EQ(outA[c][i], outB[c][i]) << row << " call " << call << " channel " << c << " sample " << i;
                    ASSERT_EQ(staged.d.phase, onePass.d.phase) << row << " call " << call;
                }
            }
}

TEST(Interpolation, FramesStraightFromTheSourceGiveWhatTheSlicesGive)
{
    // A source that also serves frames without slices (as a voice reading a plain sample does) gives
    // every kernel that reads that way exactly the output of slices alone, at steps where calls fit the
    // staging area, where they run in parts and pass over frames, and at unity rate.
    const std::vector<float> x = testSignal(40000, 2);
    for (int q : {QualityLagrange, QualityHermite, QualitySinc8})
        for (int channels : {1, 2})
            for (float rate : {0.37f, 1.0f, 1.0005f, 1.0595f, 3.0f, 9.5f, 80.0f})
            {
                const std::vector<float> signal = firstChannels(x, 2, channels);
                Rig slices(q, signal, channels);
                Rig direct(q, signal, channels);
                direct.source.direct = true;
                const int total = std::min(640, (int)(20000 / rate));
                const Output want = slices.run(q, rate, total, 64);
                const Output y = direct.run(q, rate, total, 64);
                const std::string row = std::string(kQualityNames[q]) + " channels " + std::to_string(channels) + " rate "
                    + std::to_string(rate);
                if (q != QualitySinc8 || (rate < 1.001f && rate != 1.0f))
                    EXPECT_GT(direct.source.directCalls, 0) << row;
                expectSameOutput(y, want, channels, row);
            }
}

TEST(Interpolation, WiderLanesGiveWhatFourLanesGive)
{
    // Where the processor runs AVX2 the kernels compute eight outputs (or accumulators) at a time, and
    // where it runs AVX-512 the 4-point kernels compute sixteen at steps below 1.8; with those paths
    // forbidden they compute four, or take the one-pass loop. All give the same numbers (a processor
    // without the wider paths takes the narrower ones in every run).
    const std::vector<float> x = testSignal(60000, 2);
    for (int q : {QualityLagrange, QualityHermite, QualitySinc8})
        for (int channels : {1, 2})
            for (float rate : {0.37f, 0.9995f, 1.0595f, 1.5f, 1.79f, 1.81f, 2.2f, 3.0f, 5.5f, 9.5f, 40.0f, 300.0f})
                for (int block : {64, 128, 37})
                {
                    const std::vector<float> signal = firstChannels(x, 2, channels);
                    const int total = std::min(900, (int)(25000 / rate));
                    Output runs[3];
                    for (int width = 0; width < 3; ++width)
                    {
                        simd8::allow(width >= 1);
                        simd16::allow(width >= 2);
                        Rig rig(q, signal, channels);
                        runs[width] = rig.run(q, rate, total, block);
                    }
                    simd8::allow(true);
                    simd16::allow(true);
                    const std::string row = std::string(kQualityNames[q]) + " channels " + std::to_string(channels)
                        + " rate " + std::to_string(rate) + " block " + std::to_string(block);
                    expectSameOutput(runs[1], runs[0], channels, row + ", eight lanes");
                    expectSameOutput(runs[2], runs[0], channels, row + ", sixteen lanes");
                }
}

TEST(Interpolation, SincBandLimitingGivesTheOnePassLoopInEveryCall)
{
    // The eight-lane band-limiting path works a call out in chunks, the phase first; it must give the
    // four-lane one-pass loop's outputs, phase and carried accumulators in calls of any length (1 to
    // past a chunk of 128), at rates that change from call to call (into the interpolating regime and
    // back) and where the source ends inside a call.
    struct Case
    {
        const char* name;
        int frames;
        std::vector<float> rates;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {"long calls", 60000, {1.0595f}, {200, 129, 64}},
        {"short calls", 20000, {1.0595f, 1.5f}, {1, 7, 3, 64}},
        {"rates change", 60000, {1.3f, 2.7f, 1.0595f, 0.9f, 1.5f, 1.001f, 3.9999998f}, {64, 100, 33}},
        {"huge steps", 200000, {1000.0f, 333.3f, 1.7f}, {3, 64, 1}},
        {"source ends", 1500, {1.0595f, 1.9f}, {64, 129}},
        {"source ends in a short call", 700, {1.25f}, {5, 1, 3}},
        {"source ends with an output", 700, {2.0f}, {64}},
        {"source ends with an output", 701, {2.0f}, {64}},
    };
    for (const Case& c : cases)
        for (int channels : {1, 2})
        {
            const std::vector<float> signal = firstChannels(testSignal(c.frames, 2), 2, channels);
            Rig rigs[2] = {Rig(QualitySinc8, signal, channels), Rig(QualitySinc8, signal, channels)};
            rigs[1].source.direct = true;
            std::vector<float> buf[2][2];
            for (int call = 0; call < 400; ++call)
            {
                const float rate = c.rates[(size_t)call % c.rates.size()];
                const int n = c.blocks[(size_t)call % c.blocks.size()];
                int produced[2];
                for (int eight = 0; eight < 2; ++eight)
                {
                    simd8::allow(eight != 0);
                    float* out[2];
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        buf[eight][ch].assign((size_t)n, -7.0f);
                        out[ch] = buf[eight][ch].data();
                    }
                    produced[eight] = rigs[eight].interp.render(QualitySinc8, rigs[eight].d, rigs[eight].source, out, n, rate);
                }
                simd8::allow(true);
                const std::string row = std::string(c.name) + " channels " + std::to_string(channels) + " call "
                    + std::to_string(call) + " rate " + std::to_string(rate) + " length " + std::to_string(n);
                ASSERT_EQ(produced[1], produced[0]) << row;
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < produced[0]; ++i)
                        ASSERT_EQ(buf[1][ch][(size_t)i], buf[0][ch][(size_t)i]) << row << " channel " << ch << " sample " << i;
                ASSERT_EQ(rigs[1].d.phase, rigs[0].d.phase) << row;
                ASSERT_EQ(rigs[1].interp.bandLimitPos, rigs[0].interp.bandLimitPos) << row;
                for (int ch = 0; ch < channels; ++ch)
                    for (int s = 0; s < 8; ++s)
                        ASSERT_EQ(rigs[1].interp.sinc.accum[ch][s], rigs[0].interp.sinc.accum[ch][s]) << row << " slot " << s;
                if (produced[0] < n)
                    break;
            }
        }
}

TEST(Interpolation, SincSwitchesBetweenInterpolatingAndBandLimitingWithoutAGap)
{
    // A slow sine: consecutive outputs differ by at most about w, and the second difference stays
    // near w²; a gap or a jump of the read position shows up as a spike in either.
    const double w = 2 * kPi / 40;
    std::vector<float> x(3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)std::sin(w * i);
    Rig rig(QualitySinc8, x, 1);
    std::vector<float> y;
    float buf[kBlock];
    float* out[1] = {buf};
    for (int call = 0; call < 30; ++call)
    {
        const float rate = call % 2 == 0 ? 1.0005f : 1.001f;
        ASSERT_EQ(rig.interp.render(QualitySinc8, rig.d, rig.source, out, kBlock, rate), kBlock);
        y.insert(y.end(), buf, buf + kBlock);
        EXPECT_EQ(rig.interp.bandLimiting, rate >= 1.001f) << "call " << call;
    }
    double maxSecond = 0;
    for (size_t i = 40; i + 1 < y.size(); ++i)
    {
        EXPECT_LE(std::fabs(y[i + 1] - y[i]), w * 1.01) << "sample " << i;
        maxSecond = std::max(maxSecond, std::fabs((double)y[i + 1] - 2 * y[i] + y[i - 1]));
    }
    EXPECT_LT(maxSecond, w * w * 1.1);
}

// Reading 2.5 source frames per output sample: a tone at 0.35 cycles per source frame lands at 0.875
// cycles per output sample, above the output's half sample rate. The band-limiting "Sinc 8" removes
// it; "Lagrange" folds it back to 0.125.
TEST(Interpolation, SincBandLimitsWhereLagrangeAliases)
{
    const float rate = 2.5f;
    std::vector<float> x(4000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float)(0.5 * std::sin(2 * kPi * 0.35 * i));
    const int bins = 64; // bin 16 = 0.125 cycles per sample
    auto aliasLevel = [&](int q) {
        Rig rig(q, x, 1);
        Output y = rig.run(q, rate, 64 + 1024);
        std::vector<float> tail(y[0].begin() + 64, y[0].end());
        std::vector<double> m = dftMagnitudes(tail, bins);
        double peak = *std::max_element(m.begin(), m.end());
        // Relative to what a full-scale tone of amplitude 0.5 gives with the Hann window: 0.5 × n / 4.
        return peak / (0.5 * tail.size() / 4.0);
    };
    const double sinc = aliasLevel(QualitySinc8);
    const double lagrange = aliasLevel(QualityLagrange);
    // Measured near -90 dB; the bound leaves room for the linear interpolation between table rows.
    EXPECT_LT(sinc, 3e-4) << "Sinc 8 leaks " << 20 * std::log10(sinc) << " dB";
    EXPECT_GT(lagrange, 0.3) << "Lagrange aliases at only " << 20 * std::log10(lagrange) << " dB";
}

TEST(Interpolation, HighDecimatesWithTwoAllpassBranches)
{
    Interpolator interp;
    DecodeBuffer d;
    interp.prepare(QualityHigh, d, true);
    std::vector<float> ch0 = {1, 0, 0, 0, 0.5f, -0.5f, 0.25f, 0.75f};
    std::vector<float> ch1(8, 0.25f);
    const std::vector<float> in0 = ch0, in1 = ch1;
    float* chans[2] = {ch0.data(), ch1.data()};
    // Two calls of two outputs each: the branch states carry over.
    interp.downsample(chans, 2, 2);
    float* rest[2] = {ch0.data() + 4, ch1.data() + 4};
    interp.downsample(rest, 2, 2);
    const std::vector<float>* inputs[2] = {&in0, &in1};
    const float* outputs[2][2] = {{ch0.data(), ch0.data() + 4}, {ch1.data(), ch1.data() + 4}};
    for (int c = 0; c < 2; ++c)
    {
        double sA = 0, sB = 0;
        for (int j = 0; j < 4; ++j)
        {
            double a = (*inputs[c])[2 * j] + 0.00000001, b = (*inputs[c])[2 * j + 1];
            double yA = 0.682 * a + sA;
            sA = a - 0.682 * yA;
            double yB = 0.208 * b + sB;
            sB = b - 0.208 * yB;
            EXPECT_NEAR(outputs[c][j / 2][j % 2], yA + yB, 1e-6) << "channel " << c << " output " << j;
        }
    }
    // Gain 2 at 0 Hz once the branches settle.
    std::vector<float> dc(512, 0.25f);
    float* dcp[1] = {dc.data()};
    interp.prepare(QualityHigh, d, true);
    interp.downsample(dcp, 1, 256);
    EXPECT_NEAR(dc[255], 0.5f, 1e-5);
    // Note-on clears the states: the same input gives the same output again.
    std::vector<float> again = in0;
    float* ap[1] = {again.data()};
    interp.prepare(QualityHigh, d, true);
    interp.downsample(ap, 1, 4);
    std::vector<float> first = in0;
    float* fp[1] = {first.data()};
    Interpolator fresh;
    fresh.downsample(fp, 1, 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(again[j], first[j]) << j;
}

TEST(Interpolation, NoteOnPreparationPerQuality)
{
    struct Case
    {
        int quality;
        int sliceFrames;  // new frames in the first slice
        bool hasBuffer;
        int readIndexFrames; // expected readIndex in frames after preparation
        float phase;         // expected phase (starts at 0)
    };
    const Case cases[] = {
        {QualityEco, 32, true, 0, 0.0f},      {QualityMid, 32, true, 0, 0.0f},
        {QualityHigh, 32, true, 0, 0.0f},     {QualityVintage, 32, true, 0, 1.0f},
        {QualityLagrange, 32, true, 1, 0.0f}, {QualityHermite, 3, true, 1, 0.0f},
        {QualityHermite, 2, true, -1, 0.0f},  {QualityHermite, 32, false, -1, 0.0f},
        {QualitySinc8, 5, true, 3, 0.0f},     {QualitySinc8, 4, true, -1, 0.0f},
        {QualitySinc8, 32, false, -1, 0.0f},
    };
    for (int channels : {1, 2})
        for (const Case& k : cases)
        {
            const std::string row = std::string(kQualityNames[k.quality]) + " slice " + std::to_string(k.sliceFrames)
                + (k.hasBuffer ? "" : " no buffer") + " channels " + std::to_string(channels);
            DecodeBuffer d;
            d.channels = channels;
            d.renderChannels = channels;
            ArraySource source(d, testSignal(40, channels), channels, k.sliceFrames);
            source.nextBufferSlice();
            Interpolator interp;
            interp.sinc.history[0][0] = 9.0f; // stale state from an earlier note
            interp.prepare(k.quality, d, k.hasBuffer);
            EXPECT_EQ(d.readIndex, k.readIndexFrames * channels) << row;
            EXPECT_EQ(d.phase, k.phase) << row;
            const bool fourPoint = k.quality == QualityLagrange || k.quality == QualityHermite;
            if (fourPoint || k.quality == QualitySinc8)
            {
                EXPECT_EQ(interp.sinc.numChannels, channels) << row;
                const bool prefilled = k.readIndexFrames > 0;
                for (int c = 0; c < channels; ++c)
                {
                    // Frame 0 is the silent carried frame; frame j ≥ 1 is sample frame j − 1.
                    auto frame = [&](int j) { return j == 0 ? 0.0f : source.frames[(j - 1) * channels + c]; };
                    if (fourPoint)
                    {
                        EXPECT_EQ(interp.sinc.history[c][0], prefilled ? frame(1) : 0.0f) << row;
                        EXPECT_EQ(interp.sinc.history[c][1], prefilled ? frame(0) : 0.0f) << row;
                        EXPECT_EQ(interp.sinc.history[c][2], 0.0f) << row;
                    }
                    else
                    {
                        for (int j = 0; j < 4; ++j)
                        {
                            EXPECT_EQ(interp.sinc.history[c][4 + j], prefilled ? frame(j) : 0.0f) << row << " b" << j;
                            EXPECT_EQ(interp.sinc.history[c][j], 0.0f) << row << " a" << j;
                        }
                    }
                }
            }
        }
}

// The voice hands the kernels buffers it filled itself; impossible layouts or rates produce nothing
// (or are limited) instead of reading outside the buffer.
TEST(Interpolation, ImpossibleBuffersAndRatesAreRefused)
{
    struct Case
    {
        const char* name;
        int channels, renderChannels, readIndex, readEnd;
    };
    const Case cases[] = {
        {"no channels", 0, 0, 0, 8},        {"render more than stored", 1, 2, 0, 8},
        {"nine render channels", 9, 9, 0, 90}, {"end past the buffer", 1, 1, 0, 500},
        {"index past the buffer", 1, 1, 300, 8}, {"index far before", 2, 2, -20, 8},
        {"end inside a frame", 3, 3, 0, 127},  {"index inside a frame", 3, 3, 4, 24},
    };
    for (const Case& k : cases)
        for (int q = QualityEco; q <= QualityVintage; ++q)
        {
            DecodeBuffer d;
            d.channels = k.channels;
            d.renderChannels = k.renderChannels;
            d.readIndex = k.readIndex;
            d.readEnd = k.readEnd;
            ArraySource source(d, testSignal(10, 1), 1);
            Interpolator interp;
            std::vector<std::vector<float>> bus(8, std::vector<float>(2 * kBlock));
            float* out[8];
            for (int c = 0; c < 8; ++c)
                out[c] = bus[c].data();
            EXPECT_EQ(interp.render(q, d, source, out, kBlock, 1.2f), 0) << k.name << " " << kQualityNames[q];
        }
    for (float rate : {std::nanf(""), -3.0f, 1e30f})
        for (int q = QualityEco; q <= QualityVintage; ++q)
        {
            Rig rig(q, testSignal(100, 1), 1);
            Output y = rig.run(q, rate, 2 * kBlock);
            for (float v : y[0])
                ASSERT_TRUE(std::isfinite(v)) << kQualityNames[q] << " rate " << rate;
        }
}

TEST(SampleOscInterp, MatchesTheVintageKernel)
{
    for (int channels : {1, 2})
        for (float rate : {0.7f, 1.0f, 1.0595f, 2.2f})
        {
            const std::vector<float> x = testSignal(300, channels);
            Rig rig(QualityVintage, x, channels);
            const Output voice = rig.run(QualityVintage, rate, 100);
            const std::vector<float>& frames = x;
            SampleOscInterp osc;
            osc.reset(0);
            std::vector<float> l(100), r(100);
            int produced = 0;
            for (int start = 0; start < 100; start += 25)
                produced += osc.render(l.data() + start, channels == 2 ? r.data() + start : nullptr, 25,
                                       frames.data(), (int)frames.size() / channels, rate);
            ASSERT_EQ(produced, 100);
            for (int i = 0; i < 100; ++i)
            {
                ASSERT_NEAR(l[i], voice[0][i], 1e-6) << "rate " << rate << " sample " << i;
                if (channels == 2)
                    ASSERT_NEAR(r[i], voice[1][i], 1e-6) << "rate " << rate << " sample " << i;
            }
        }
}

// At unity rate "Eco" lets a non-zero phase drift slowly towards 0.18 (step + (0.18 − phase) × 0.001
// × step for the whole call); a zero phase stays exactly on the frames.
TEST(Interpolation, EcoAtUnityRateDriftsItsPhaseTowards018)
{
    struct Case
    {
        float startPhase;
        int calls;
    };
    const Case cases[] = {{0.0f, 3}, {0.5f, 3}, {0.9f, 2}, {0.1f, 4}};
    for (const Case& k : cases)
    {
        Rig rig(QualityEco, testSignal(1000, 1), 1);
        rig.d.phase = k.startPhase;
        double expected = k.startPhase;
        for (int call = 0; call < k.calls; ++call)
        {
            const float ph = rig.d.phase;
            const float step = ph != 0.0f ? 1.0f + (0.18f - ph) * 0.001f : 1.0f;
            expected = std::fmod(expected + (double)step * kBlock, 1.0);
            rig.run(QualityEco, 1.0f, kBlock);
            // 64 float additions may each round by half an ulp of the phase.
            ASSERT_NEAR(rig.d.phase, expected, 3e-6) << "start " << k.startPhase << " call " << call;
        }
        if (k.startPhase != 0.0f)
            EXPECT_LT(std::fabs(rig.d.phase - 0.18f), std::fabs(k.startPhase - 0.18f)) << "start " << k.startPhase;
    }
}

// Band-limiting keeps the level of what passes: a constant and a slow tone come out at their input
// level whatever the step.
TEST(Interpolation, SincBandLimitingKeepsThePassband)
{
    for (float rate : {1.001f, 1.5f, 2.5f, 4.0f})
    {
        std::vector<float> dc(2000, 0.5f);
        Rig rig(QualitySinc8, dc, 1);
        const Output y = rig.run(QualitySinc8, rate, 300);
        double worst = 0;
        for (size_t i = 16; i < y[0].size(); ++i)
            worst = std::max(worst, std::fabs(y[0][i] - 0.5));
        // The kernel sampled at spacing 1/rate sums to 1 only up to the window's ripple.
        EXPECT_LT(worst, 2e-3) << "rate " << rate;

        const double cyclesPerOutput = 0.05;
        std::vector<float> tone(2000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float)std::sin(2 * kPi * cyclesPerOutput / rate * i);
        Rig toneRig(QualitySinc8, tone, 1);
        const Output t = toneRig.run(QualitySinc8, rate, 400);
        // Amplitude by correlation over 15 whole cycles.
        double re = 0, im = 0;
        for (int i = 100; i < 400; ++i)
        {
            re += t[0][i] * std::cos(2 * kPi * cyclesPerOutput * i);
            im += t[0][i] * std::sin(2 * kPi * cyclesPerOutput * i);
        }
        EXPECT_NEAR(2 * std::sqrt(re * re + im * im) / 300, 1.0, 0.01) << "rate " << rate;
    }
}

TEST(HighFrequencyLift, MatchesThePlainRecursion)
{
    for (float k : {1.22f, 1.30f, 1.26f})
    {
        for (int count : {1, 3, 4, 7, 32, 63})
        {
            for (int stride : {1, 2})
            {
                std::vector<float> frames(static_cast<size_t>(count * stride));
                for (size_t i = 0; i < frames.size(); ++i)
                    frames[i] = std::sin(static_cast<float>(i) * 1.7f) * 0.8f;
                std::vector<float> plain = frames;
                float y = 0.3f;
                for (int f = 0; f < count; ++f)
                {
                    float& x = plain[static_cast<size_t>(f * stride)];
                    y = y + k * (x - y);
                    x = y;
                }
                const float state = liftHighFrequencies(frames.data(), count, stride, k, 0.3f);
                EXPECT_NEAR(state, y, 1e-5f) << k << " " << count << " " << stride;
                for (size_t i = 0; i < frames.size(); ++i)
                    EXPECT_NEAR(frames[i], plain[i], 1e-5f) << k << " " << count << " " << stride << " at " << i;
            }
        }
    }
}

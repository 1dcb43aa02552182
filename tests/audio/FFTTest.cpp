// The FFT helper against a direct discrete Fourier transform in double precision, over sizes from 2
// to 4096 with random input.

#include "audio/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<float> randomValues(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(count));
    for (float& x : v)
        x = value(random);
    return v;
}

// X_b = sum x_k e^(-2 pi i b k / n) in the packed layout.
std::vector<double> directPacked(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<double> packed(n);
    for (size_t b = 0; b <= n / 2; ++b)
    {
        double re = 0, im = 0;
        for (size_t k = 0; k < n; ++k)
        {
            const double angle = -2.0 * M_PI * double((b * k) % n) / double(n);
            re += x[k] * std::cos(angle);
            im += x[k] * std::sin(angle);
        }
        if (b == 0)
            packed[0] = re;
        else if (b == n / 2)
            packed[1] = re;
        else
        {
            packed[2 * b] = re;
            packed[2 * b + 1] = im;
        }
    }
    return packed;
}

TEST(FFT, SizeIsTheNextPowerOfTwoAtLeastTwo)
{
    const int cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {5, 8}, {1000, 1024}, {2048, 2048}, {2049, 4096}};
    for (const auto& c : cases)
        EXPECT_EQ(FFT(c[0]).size(), c[1]) << "requested " << c[0];
}

TEST(FFT, ForwardIsThePlainDftInPackedLayout)
{
    for (int n = 2; n <= 4096; n *= 2)
    {
        SCOPED_TRACE(n);
        const std::vector<float> x = randomValues(n, unsigned(n));
        const std::vector<double> expected = directPacked(x);
        std::vector<float> data = x;
        FFT(n).realForward(data.data());
        // Single-precision error grows with sqrt(n) log n over values of size about sqrt(n).
        const double tolerance = 2e-6 * std::sqrt(double(n)) * std::log2(2.0 * n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(data[size_t(i)], expected[size_t(i)], tolerance) << "element " << i;
    }
}

TEST(FFT, InverseUndoesForwardAndUnscaledGivesNTimes)
{
    for (int n = 2; n <= 4096; n *= 4)
    {
        SCOPED_TRACE(n);
        const std::vector<float> x = randomValues(n, 99);
        FFT fft(n);
        std::vector<float> scaled = x, unscaled = x;
        fft.realForward(scaled.data());
        fft.realForward(unscaled.data());
        fft.realInverse(scaled.data());
        fft.realInverseUnscaled(unscaled.data());
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR(scaled[size_t(i)], x[size_t(i)], 1e-5f) << i;
            ASSERT_NEAR(unscaled[size_t(i)], n * x[size_t(i)], 1e-5f * n) << i;
        }
    }
}

TEST(FFT, MultiplyAccumulateOfSpectraIsCircularConvolution)
{
    // acc = A x B in the packed layout must be the spectrum of the circular convolution of a and b.
    constexpr int n = 64;
    const std::vector<float> a = randomValues(n, 1), b = randomValues(n, 2);
    std::vector<double> convolution(n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            convolution[size_t((i + j) % n)] += double(a[size_t(i)]) * b[size_t(j)];
    FFT fft(n);
    std::vector<float> sa = a, sb = b, acc(n, 0.0f);
    fft.realForward(sa.data());
    fft.realForward(sb.data());
    FFT::complexMultiplyAccumulate(acc.data(), sa.data(), sb.data(), n / 2);
    FFT::complexMultiplyAccumulate(acc.data(), sa.data(), sb.data(), n / 2); // accumulates: twice
    fft.realInverse(acc.data());
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(acc[size_t(i)], 2 * convolution[size_t(i)], 1e-4) << i;
}

TEST(FFT, MultiplyAccumulateRoundsTheCountUpToFour)
{
    // Five complex values round up to eight: the padding values are multiplied too; nothing further.
    std::vector<float> a(20, 1.0f), b(20, 2.0f), acc(20, 0.0f);
    a[2] = 3, a[3] = 4, b[2] = 5, b[3] = 6; // (3 + 4i)(5 + 6i) = -9 + 38i
    FFT::complexMultiplyAccumulate(acc.data(), a.data(), b.data(), 5);
    EXPECT_FLOAT_EQ(acc[0], 2);
    EXPECT_FLOAT_EQ(acc[1], 2);
    EXPECT_FLOAT_EQ(acc[2], -9);
    EXPECT_FLOAT_EQ(acc[3], 38);
    EXPECT_FLOAT_EQ(acc[14], 0); // 1 x 2 - 1 x 2
    EXPECT_FLOAT_EQ(acc[15], 4);
    EXPECT_FLOAT_EQ(acc[16], 0);
    EXPECT_FLOAT_EQ(acc[17], 0);
}
} // namespace

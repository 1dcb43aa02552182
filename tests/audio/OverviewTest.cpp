// Waveform overview bytes from short value lists whose span minima and maxima are worked out by hand.

#include "audio/Overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Values that every stored format holds exactly (multiples of 1/32768).
const std::vector<float> kValues = {0, 0.5f, -0.5f, 1.0f - 1.0f / 32768, -1.0f, 0.25f, 0, 0};
// Four spans of eight values, each span ending at floor((k + 1) * 8 / 4), both ends included:
// [0, 0.5, -0.5], [-0.5, ~1, -1], [-1, 0.25, 0], [0, 0].
const std::vector<uint8_t> kFourPoints = {1, 65, 0, 64, 192, 1, 255, 1, 160, 128, 128, 0};

std::vector<uint8_t> encode(const std::vector<float>& values, int format)
{
    std::vector<uint8_t> bytes;
    for (float v : values)
    {
        if (std::abs(format) == 32)
        {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(format > 0 ? bits >> (8 * i) : bits >> (8 * (3 - i))));
            continue;
        }
        const int size = std::abs(format) / 8;
        const int32_t integer = int32_t(std::lround(double(v) * (size == 2 ? 32768.0 : 8388608.0)));
        for (int i = 0; i < size; ++i)
            bytes.push_back(uint8_t(format > 0 ? integer >> (8 * i) : integer >> (8 * (size - 1 - i))));
    }
    return bytes;
}

std::vector<uint8_t> overview(const void* data, int count, int format, int points, float gain, int* size = nullptr)
{
    std::vector<uint8_t> out(size_t(Overview::sizeInBytes(points)) + 4, 0xEE);
    Overview::calculate(data, count, format, points, gain, out.data());
    if (size)
        *size = points;
    out.resize(size_t(points));
    return out;
}

TEST(Overview, SizeIsTwoBytesPerPointPlusThreeRoundedToFour)
{
    const int cases[][2] = {{0, 0}, {-3, 0}, {1, 8}, {2, 8}, {4, 12}, {300, 604}, {4095, 8196}, {5000, 8196}};
    for (const auto& c : cases)
        EXPECT_EQ(Overview::sizeInBytes(c[0]), c[1]) << c[0] << " points";
}

TEST(Overview, EveryStoredFormatGivesTheSameBytes)
{
    for (int format : {16, -16, 24, -24, 32, -32})
    {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> data = encode(kValues, format);
        int size = 0;
        EXPECT_EQ(overview(data.data(), int(kValues.size()), format, 4, 1.0f, &size), kFourPoints);
        EXPECT_EQ(size, 12);
    }
}

TEST(Overview, GainScalesAndAutomaticGainFitsThePeak)
{
    const float values[] = {0.5f, -0.25f};
    // Given gain 2: 0.5 -> 256.5 clamps to 255, -0.25 -> 64.5 -> 64.
    EXPECT_EQ(overview(values, 2, 32, 1, 2.0f), (std::vector<uint8_t>{1, 17, 0, 64, 255, 0, 0, 0}));
    // No gain: 1.1 / (0.5 + 0.1).
    EXPECT_EQ(overview(values, 2, 32, 1, 0.0f), (std::vector<uint8_t>{1, 17, 0, 69, 245, 0, 0, 0}));
    // Silence: the peak counts as 0.01, the gain is 10.
    const float quiet[] = {0.001f, -0.001f};
    EXPECT_EQ(overview(quiet, 2, 32, 1, -1.0f), (std::vector<uint8_t>{1, 17, 0, 127, 129, 0, 0, 0}));
}

TEST(Overview, HeaderCarriesThePointCount)
{
    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 1000.0f;
    const std::vector<uint8_t> bytes = overview(ramp.data(), 1000, 32, 300, 1.0f);
    ASSERT_EQ(bytes.size(), 604u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], (300 * 16 + 1) % 256);
    EXPECT_EQ(bytes[2], 300 / 16);
    EXPECT_EQ(bytes[3], 128);       // the first span starts at 0
    EXPECT_EQ(bytes[3 + 2 * 299 + 1], 255); // the last reaches 0.999 -> 256.4, clamped
    EXPECT_EQ(bytes[603], 0);
}

TEST(Overview, EdgeInputsStayInsideTheirBuffers)
{
    const float two[] = {0.5f, -0.5f};
    // More points than values: spans repeat values rather than reading past them.
    EXPECT_EQ(overview(two, 2, 32, 4, 1.0f), (std::vector<uint8_t>{1, 65, 0, 192, 192, 64, 192, 64, 64, 64, 64, 0}));
    // No values: every span is 0.
    EXPECT_EQ(overview(nullptr, 0, 16, 1, 1.0f), (std::vector<uint8_t>{1, 17, 0, 128, 128, 0, 0, 0}));
    // No points: nothing is written.
    EXPECT_TRUE(overview(two, 2, 32, 0, 1.0f).empty());
    // Values that are not finite count as 0.
    const float broken[] = {NAN, INFINITY, -INFINITY, 0.5f};
    EXPECT_EQ(overview(broken, 4, 32, 1, 1.0f), (std::vector<uint8_t>{1, 17, 0, 128, 192, 0, 0, 0}));
}
} // namespace

/*
 * Reduces an interleaved stream of sample values to a minimum and maximum per span and packs them
 * as bytes for drawing. calculate limits the span count through sizeInBytes and reads each value
 * through valueAt according to its format. When no gain is given it derives one from the peak,
 * then writes the header and each span's pair through toByte.
 */
#include "audio/Overview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// index counts values, not bytes, so the stride is 2, 3 or 4 bytes by format; any format not
// listed reads native-order 32-bit floats.
float valueAt(const unsigned char* bytes, int format, int index)
{
    switch (format)
    {
    case 16:
        {
            const unsigned char* p = bytes + 2 * size_t(index);
            return float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
        }
    case -16:
        {
            const unsigned char* p = bytes + 2 * size_t(index);
            return float(int16_t(uint16_t((p[0] << 8) | p[1]))) / 32768.0f;
        }
    case 24:
        {
            // The two most significant bytes are enough for a drawing.
            const unsigned char* p = bytes + 3 * size_t(index);
            return float(int16_t(uint16_t(p[1] | (p[2] << 8)))) / 32768.0f;
        }
    case -24:
        {
            const unsigned char* p = bytes + 3 * size_t(index);
            // In big-endian 24-bit values, bytes 0 and 1 are the two most significant.
            return float(int16_t(uint16_t((p[0] << 8) | p[1]))) / 32768.0f;
        }
    case -32:
        {
            const unsigned char* p = bytes + 4 * size_t(index);
            const uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return std::isfinite(v) ? v : 0.0f;
        }
    default: // 32-bit floats, as stored or decoded
        {
            float v;
            std::memcpy(&v, bytes + 4 * size_t(index), sizeof v);
            return std::isfinite(v) ? v : 0.0f;
        }
    }
}

unsigned char toByte(float v, float gain)
{
    // Example: v = 0.5 with gain 1 gives floor(64 + 128.5) = 192; v = -1 gives floor(0.5) = 0,
    // which is clamped to 1.
    const double scaled = std::floor(double(v) * double(gain) * 128.0 + 128.5);
    return static_cast<unsigned char>(std::clamp(scaled, 1.0, 255.0));
}
} // namespace

int Overview::sizeInBytes(int points)
{
    if (points <= 0)
        return 0;
    points = std::min(points, kMaxPoints);
    // Example: 5 points need 2 * 5 + 3 = 13 bytes, rounded up to 16.
    return (2 * points + 3 + 3) & ~3;
}

void Overview::calculate(const void* data, int valueCount, int format, int& points, float gain, unsigned char* out)
{
    const int size = sizeInBytes(points);
    if (size == 0)
    {
        points = 0;
        return;
    }
    const int count = std::min(points, kMaxPoints);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::vector<float> minimum(size_t(count), 0.0f), maximum(size_t(count), 0.0f);
    float peak = 0.0f;
    // With no values or no data every span stays 0, and every value byte comes out 128.
    if (valueCount > 0 && bytes)
    {
        // Span k runs from the previous span's end to floor((k + 1) * valueCount / points), both ends
        // included, limited to the last value.
        int64_t start = 0;
        for (int k = 0; k < count; ++k)
        {
            // Neighbouring spans share their boundary value. Example: 10 values in 4 spans end at
            // 2, 5, 7 and 9, giving 0-2, 2-5, 5-7 and 7-9.
            const int64_t end = std::min<int64_t>(int64_t(k + 1) * valueCount / count, valueCount - 1);
            float low = valueAt(bytes, format, int(start)), high = low;
            for (int64_t i = start + 1; i <= end; ++i)
            {
                const float v = valueAt(bytes, format, int(i));
                low = std::min(low, v);
                high = std::max(high, v);
            }
            minimum[size_t(k)] = low;
            maximum[size_t(k)] = high;
            peak = std::max(peak, std::max(std::fabs(low), std::fabs(high)));
            start = end;
        }
    }
    // The negated test also sends a NaN gain to the peak rule.
    if (!(gain > 0))
        gain = 1.1f / (std::max(peak, 0.01f) + 0.1f);
    std::memset(out, 0, size_t(size));
    out[0] = 1;
    out[1] = static_cast<unsigned char>((count * 16 + 1) & 0xFF);
    out[2] = static_cast<unsigned char>((count / 16) & 0xFF);
    for (int k = 0; k < count; ++k)
    {
        out[3 + 2 * k] = toByte(minimum[size_t(k)], gain);
        out[4 + 2 * k] = toByte(maximum[size_t(k)], gain);
    }
    // From here on, points holds the byte size, not the span count.
    points = size;
}

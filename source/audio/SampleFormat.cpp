#include "SampleFormat.h"

#include <cstdint>
#include <cstring>

namespace SampleFormat
{
int bytesPerSample(int format)
{
    switch (format)
    {
    case 16:
    case -16:
        return 2;
    case 24:
    case -24:
        return 3;
    case 32:
    case -32:
        return 4;
    default:
        return 0;
    }
}

bool isValid(int format)
{
    return bytesPerSample(format) != 0;
}

namespace
{
// Reads sample i of the interleaved data as a real before gain. The per-format loops below inline it.
template <int Format>
inline float read(const uint8_t* p)
{
    if constexpr (Format == 16)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        int16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<float>(v);
#else
        return static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8));
#endif
    }
    else if constexpr (Format == -16)
        return static_cast<float>(static_cast<int16_t>(p[1] | p[0] << 8));
    else if constexpr (Format == 24)
        return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16
                                                       | static_cast<uint32_t>(p[2]) << 24));
    else if constexpr (Format == -24)
        return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16
                                                       | static_cast<uint32_t>(p[0]) << 24));
    else if constexpr (Format == 32)
    {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    else
    {
        uint32_t bits = static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16
                        | static_cast<uint32_t>(p[0]) << 24;
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
}

template <int Format>
void convert(float* __restrict out, const uint8_t* __restrict in, int channels, int frames, float scale, bool reverse)
{
    constexpr int kBytes = Format == 16 || Format == -16 ? 2 : Format == 24 || Format == -24 ? 3 : 4;
    if (!reverse)
    {
        const int count = frames * channels;
        for (int i = 0; i < count; ++i)
            out[i] = read<Format>(in + i * kBytes) * scale;
        return;
    }
    for (int k = 0; k < frames; ++k)
    {
        const uint8_t* frame = in + k * channels * kBytes;
        float* target = out + (frames - 1 - k) * channels;
        for (int c = 0; c < channels; ++c)
            target[c] = read<Format>(frame + c * kBytes) * scale;
    }
}
} // namespace

void toFloat(float* out, const void* source, int format, int channels, int frames, float gain, bool reverse)
{
    if (frames <= 0 || channels <= 0)
        return;
    const auto* in = static_cast<const uint8_t*>(source);
    switch (format)
    {
    case 16:
        convert<16>(out, in, channels, frames, gain * (1.0f / 32768.0f), reverse);
        break;
    case -16:
        convert<-16>(out, in, channels, frames, gain * (1.0f / 32768.0f), reverse);
        break;
    case 24:
        // The three bytes sit in the top of a 32-bit integer, so the scale is 2^-31.
        convert<24>(out, in, channels, frames, gain * (1.0f / 2147483648.0f), reverse);
        break;
    case -24:
        convert<-24>(out, in, channels, frames, gain * (1.0f / 2147483648.0f), reverse);
        break;
    case 32:
        if (gain == 1.0f && !reverse)
            std::memcpy(out, in, static_cast<size_t>(frames) * static_cast<size_t>(channels) * 4);
        else
            convert<32>(out, in, channels, frames, gain, reverse);
        break;
    case -32:
        convert<-32>(out, in, channels, frames, gain, reverse);
        break;
    default:
        break;
    }
}
} // namespace SampleFormat

/*
 * Turns stored sample frames into 32-bit reals. bytesPerSample names the stored formats. The
 * templated read decodes one sample, and convert and convertRows loop over frames with it. scaleOf
 * sets the factor that maps integer full scale to 1.0. SSE2 and AVX-512 loops convert the leading
 * frames of 16-bit little-endian data, and the scalar loop finishes from the count they return.
 */
#include "audio/SampleFormat.h"

#include "audio/Simd16.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Every other value gives 0, including the compressed format 0, so isValid rejects it.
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
        // On a little-endian host the stored bytes already have the host order and can be copied
        // whole.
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
        // Big-endian real: the bytes are put back in reverse order, then their bits are
        // reinterpreted as a float.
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
    // Forwards, the frames are contiguous, so one flat loop over frames x channels covers every
    // sample.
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
        // Source frame k goes to output frame frames - 1 - k: with 3 frames, frame 0 is written at
        // index 2 x channels.
        float* target = out + (frames - 1 - k) * channels;
        for (int c = 0; c < channels; ++c)
            target[c] = read<Format>(frame + c * kBytes) * scale;
    }
}
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Little-endian 16-bit stereo into two rows, four frames at a time: each frame is one 32-bit lane,
// the left sample its low half. Returns the frames done.
int convertStereo16(float* __restrict left, float* __restrict right, const uint8_t* in, int frames, float scale)
{
    const __m128 k = _mm_set1_ps(scale);
    int f = 0;
    for (; f + 4 <= frames; f += 4)
    {
        // 16 bytes hold four stereo frames, one 32-bit lane each.
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f * 4));
        // Shifting left by 16 and then arithmetically right by 16 sign-extends the low half, the
        // left sample; the plain arithmetic right shift gives the right sample. The caller
        // converts the frames%4 that are left over.
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i r = _mm_srai_epi32(pairs, 16);
        _mm_storeu_ps(left + f, _mm_mul_ps(_mm_cvtepi32_ps(l), k));
        _mm_storeu_ps(right + f, _mm_mul_ps(_mm_cvtepi32_ps(r), k));
    }
    return f;
}
#endif

#if QE_HAS_AVX512_PATH
// Little-endian 16-bit mono (kChannels 1) or stereo into rows, sixteen frames at a time, with the
// arithmetic of the narrower loops. Returns the frames done.
template <int kChannels>
QE_AVX512 int convert16Wide(float* const* rows, const uint8_t* in, int frames, float scale)
{
    const __m512 k = _mm512_set1_ps(scale);
    int f = 0;
    for (; f + 16 <= frames; f += 16)
    {
        if (kChannels == 1)
        {
            // 32 bytes hold sixteen mono samples, which are sign-extended from 16 to 32 bits
            // before conversion.
            const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + f * 2));
            _mm512_storeu_ps(rows[0] + f, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(samples)), k));
        }
        else
        {
            // Each frame is one 32-bit lane, the left sample its low half.
            const __m512i pairs = _mm512_loadu_si512(in + f * 4);
            const __m512i l = _mm512_srai_epi32(_mm512_slli_epi32(pairs, 16), 16);
            const __m512i r = _mm512_srai_epi32(pairs, 16);
            _mm512_storeu_ps(rows[0] + f, _mm512_mul_ps(_mm512_cvtepi32_ps(l), k));
            _mm512_storeu_ps(rows[1] + f, _mm512_mul_ps(_mm512_cvtepi32_ps(r), k));
        }
    }
    return f;
}
#endif

// Channel c of every frame into its row; the same values as convert.
template <int Format>
void convertRows(float* const* rows, const uint8_t* __restrict in, int channels, int frames, float scale)
{
    constexpr int kBytes = Format == 16 || Format == -16 ? 2 : Format == 24 || Format == -24 ? 3 : 4;
    // Reals at gain 1 are copied as they are (as toFloat does).
    const bool copy = Format == 32 && scale == 1.0f;
    // The count of frames already converted by a vector loop; every later loop starts there.
    int done = 0;
#if QE_HAS_AVX512_PATH && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The wide path runs only for 16-bit mono or stereo with at least 16 frames, when
    // simd16::available() is true and the rows it writes exist.
    if (Format == 16 && frames >= 16 && (channels == 1 || channels == 2) && simd16::available())
    {
        if (channels == 1 && rows[0] != nullptr)
            done = convert16Wide<1>(rows, in, frames, scale);
        else if (channels == 2 && rows[0] != nullptr && rows[1] != nullptr)
            done = convert16Wide<2>(rows, in, frames, scale);
    }
#endif
    if (channels == 1)
    {
        // The whole copy ignores done, which stays 0 here because the wide path is only for 16-bit
        // data.
        if (rows[0] != nullptr && copy)
            std::memcpy(rows[0], in, static_cast<size_t>(frames) * 4);
        else if (rows[0] != nullptr)
            convert<Format>(rows[0] + done, in + done * kBytes, 1, frames - done, scale, false);
        return;
    }
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // It continues after any frames the AVX-512 loop converted, which is why done is increased and
    // not set.
    if (Format == 16 && channels == 2 && rows[0] != nullptr && rows[1] != nullptr)
        done += convertStereo16(rows[0] + done, rows[1] + done, in + done * 4, frames - done, scale);
#endif
    for (int c = 0; c < channels; ++c)
    {
        float* __restrict row = rows[c];
        if (row == nullptr)
            continue;
        // Channel c starts c samples into the first frame, and each later frame is channels x
        // kBytes further on.
        const uint8_t* p = in + c * kBytes;
        for (int k = done; k < frames; ++k)
            row[k] = copy ? read<Format>(p + k * channels * kBytes) : read<Format>(p + k * channels * kBytes) * scale;
    }
}

// Full scale of each integer format is 1.0; reals keep their values.
float scaleOf(int format, float gain)
{
    switch (format)
    {
    case 16:
    case -16:
        // For example, 16-bit 16384 at gain 1 gives 16384 / 32768 = 0.5.
        return gain * (1.0f / 32768.0f);
    case 24:
    case -24:
        // The three bytes sit in the top of a 32-bit integer, so the scale is 2^-31.
        return gain * (1.0f / 2147483648.0f);
    default:
        return gain;
    }
}
} // namespace

void toFloatRows(float* const* rows, const void* source, int format, int channels, int frames, float gain)
{
    // Nothing is written for a count of zero or less, and nothing for an unknown format either.
    if (frames <= 0 || channels <= 0)
        return;
    const auto* in = static_cast<const uint8_t*>(source);
    const float scale = scaleOf(format, gain);
    switch (format)
    {
    case 16: convertRows<16>(rows, in, channels, frames, scale); break;
    case -16: convertRows<-16>(rows, in, channels, frames, scale); break;
    case 24: convertRows<24>(rows, in, channels, frames, scale); break;
    case -24: convertRows<-24>(rows, in, channels, frames, scale); break;
    case 32: convertRows<32>(rows, in, channels, frames, scale); break;
    case -32: convertRows<-32>(rows, in, channels, frames, scale); break;
    default: break;
    }
}

void toFloat(float* out, const void* source, int format, int channels, int frames, float gain, bool reverse)
{
    if (frames <= 0 || channels <= 0)
        return;
    const auto* in = static_cast<const uint8_t*>(source);
    const float scale = scaleOf(format, gain);
    switch (format)
    {
    case 16: convert<16>(out, in, channels, frames, scale, reverse); break;
    case -16: convert<-16>(out, in, channels, frames, scale, reverse); break;
    case 24: convert<24>(out, in, channels, frames, scale, reverse); break;
    case -24: convert<-24>(out, in, channels, frames, scale, reverse); break;
    case 32:
        // The bytes are copied directly only when scaling and reversing would change nothing.
        if (gain == 1.0f && !reverse)
            std::memcpy(out, in, static_cast<size_t>(frames) * static_cast<size_t>(channels) * 4);
        else
            convert<32>(out, in, channels, frames, scale, reverse);
        break;
    case -32: convert<-32>(out, in, channels, frames, scale, reverse); break;
    default: break;
    }
}
} // namespace SampleFormat

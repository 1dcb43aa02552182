#pragma once

// Eight-lane single-precision vectors (AVX2) for the hottest loops, taken only behind a run-time check
// of the processor: the build itself stays for every x86-64 processor. Functions that use these carry
// QE_AVX2 (the compiler refuses to inline them into functions without it) and are called only when
// simd8::available() says so. The lanes do exactly the arithmetic of the four-lane code, operation by
// operation (no fused multiply-add), so both give the same numbers.

#include <atomic>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QE_HAS_AVX2_PATH 1
// GCC 12's AVX-512 conversions start from a deliberately undefined register, which it then warns about
// wherever they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define QE_AVX2 __attribute__((target("avx2")))
#else
#define QE_HAS_AVX2_PATH 0
#endif

namespace simd8
{
namespace detail
{
// Whether this processor and system run AVX2, found while the program starts (so that the audio thread
// never waits for the first look), and whether the eight-lane paths are allowed.
extern const bool detected;
extern std::atomic<bool> allowed;
} // namespace detail

// Whether this processor and system run AVX2 and the eight-lane paths are allowed. The hottest loops
// ask on every call, so this is two loads.
inline bool available()
{
    return detail::detected && detail::allowed.load(std::memory_order_relaxed);
}
// Allows or forbids the eight-lane paths (they are allowed from the start); tests compare both.
void allow(bool on);

#if QE_HAS_AVX2_PATH
struct V8
{
    __m256 v;
};

QE_AVX2 inline V8 load(const float* p) { return {_mm256_load_ps(p)}; } // 32-byte aligned
QE_AVX2 inline V8 loadu(const float* p) { return {_mm256_loadu_ps(p)}; }
QE_AVX2 inline void storeu(float* p, V8 a) { _mm256_storeu_ps(p, a.v); }
QE_AVX2 inline V8 splat(float x) { return {_mm256_set1_ps(x)}; }
// Four floats at lo in lanes 0..3, four at hi in lanes 4..7.
QE_AVX2 inline V8 loadu2(const float* lo, const float* hi)
{
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1)};
}
// Lanes 0..3 to lo, lanes 4..7 to hi.
QE_AVX2 inline void storeu2(float* lo, float* hi, V8 a)
{
    _mm_storeu_ps(lo, _mm256_castps256_ps128(a.v));
    _mm_storeu_ps(hi, _mm256_extractf128_ps(a.v, 1));
}
QE_AVX2 inline V8 operator+(V8 a, V8 b) { return {_mm256_add_ps(a.v, b.v)}; }
QE_AVX2 inline V8 operator-(V8 a, V8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
QE_AVX2 inline V8 operator*(V8 a, V8 b) { return {_mm256_mul_ps(a.v, b.v)}; }

// Rows become columns in each half: lanes 0..3 of the four vectors as one 4 x 4 block, lanes 4..7 as
// another.
QE_AVX2 inline void transpose(V8& r0, V8& r1, V8& r2, V8& r3)
{
    const __m256 t0 = _mm256_unpacklo_ps(r0.v, r1.v);
    const __m256 t1 = _mm256_unpacklo_ps(r2.v, r3.v);
    const __m256 t2 = _mm256_unpackhi_ps(r0.v, r1.v);
    const __m256 t3 = _mm256_unpackhi_ps(r2.v, r3.v);
    r0.v = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1.v = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2.v = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3.v = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
#endif
} // namespace simd8

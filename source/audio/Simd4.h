#pragma once

// Four-lane single-precision vectors for the interpolation kernels and the oscillators, and four
// 32-bit integer lanes that wrap around (phase accumulators). SSE2 is part of every x86-64 processor;
// other targets get a plain-array version with the same meaning lane by lane.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <algorithm>
#include <cmath>
#endif

namespace simd4
{
#if defined(__SSE2__)

struct V4
{
    __m128 v;
};

inline V4 load(const float* p) { return {_mm_load_ps(p)}; }
inline V4 loadu(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, V4 a) { _mm_store_ps(p, a.v); }
inline V4 set(float l0, float l1, float l2, float l3) { return {_mm_setr_ps(l0, l1, l2, l3)}; }
inline V4 splat(float x) { return {_mm_set1_ps(x)}; }
inline V4 zero() { return {_mm_setzero_ps()}; }
inline V4 operator+(V4 a, V4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline V4 operator*(V4 a, V4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline V4 operator/(V4 a, V4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline float lane0(V4 a) { return _mm_cvtss_f32(a.v); }
inline float lane2(V4 a) { return _mm_cvtss_f32(_mm_movehl_ps(a.v, a.v)); }

// Sum of the four lanes.
inline float sum(V4 a)
{
    __m128 hi = _mm_movehl_ps(a.v, a.v);
    __m128 s = _mm_add_ps(a.v, hi);
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// (x, a0, a1, a2): lanes move up one place and x enters at lane 0.
inline V4 shiftIn(V4 a, float x)
{
    __m128 up = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a.v), 4));
    return {_mm_move_ss(up, _mm_set_ss(x))};
}

// (b0, a0, a1, a2): lanes move up one place and lane 0 of b enters at lane 0.
inline V4 shiftInLane0(V4 a, V4 b)
{
    __m128 up = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a.v), 4));
    return {_mm_move_ss(up, b.v)};
}

// (a1, a2, a3, x): lanes move down one place and x enters at lane 3.
inline V4 shiftDownIn(V4 a, float x)
{
    __m128 t = _mm_move_ss(a.v, _mm_set_ss(x));
    return {_mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1))};
}

// (a1, a2, a3, b0).
inline V4 shiftDownFrom(V4 a, V4 b)
{
    __m128 t = _mm_move_ss(a.v, b.v);
    return {_mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1))};
}

// (a1, a2, a3, 0).
inline V4 shiftDownZero(V4 a) { return {_mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(a.v), 4))}; }

inline V4 reverse(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
inline void storeu(float* p, V4 a) { _mm_storeu_ps(p, a.v); }

// Rows become columns.
inline void transpose(V4& r0, V4& r1, V4& r2, V4& r3) { _MM_TRANSPOSE4_PS(r0.v, r1.v, r2.v, r3.v); }

// Lane by lane. A NaN in `a` gives `b`.
inline V4 minimum(V4 a, V4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline V4 maximum(V4 a, V4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline V4 absolute(V4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
// (0, 0, a0, a1).
inline V4 shiftUpTwoZero(V4 a) { return {_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(a.v), 8))}; }
inline float lane3(V4 a) { return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 3, 3))); }
// Lane L in every lane.
template <int L> inline V4 broadcastLane(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(L, L, L, L))}; }

struct U4
{
    __m128i v;
};

inline U4 setU(uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3)
{
    return {_mm_setr_epi32(static_cast<int>(l0), static_cast<int>(l1), static_cast<int>(l2), static_cast<int>(l3))};
}
inline U4 splatU(uint32_t x) { return {_mm_set1_epi32(static_cast<int>(x))}; }
inline U4 operator+(U4 a, U4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline void storeU(uint32_t* p, U4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
// Each lane read as a signed 32-bit integer.
inline V4 toFloatSigned(U4 a) { return {_mm_cvtepi32_ps(a.v)}; }
// Each lane rounded towards zero; lanes must lie within +-2^31.
inline U4 truncateToInt(V4 a) { return {_mm_cvttps_epi32(a.v)}; }
// Lanes (read as signed) of at least n lose n: a whole cycle folds back into 0 .. n - 1.
inline U4 foldAtLeast(U4 a, int32_t n)
{
    const __m128i atLeast = _mm_cmpgt_epi32(a.v, _mm_set1_epi32(n - 1));
    return {_mm_sub_epi32(a.v, _mm_and_si128(atLeast, _mm_set1_epi32(n)))};
}
// `a` where `b` is negative, else 0.
inline V4 whereNegative(V4 b, V4 a) { return {_mm_and_ps(_mm_cmplt_ps(b.v, _mm_setzero_ps()), a.v)}; }

#else

struct V4
{
    float v[4];
};

inline V4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline V4 loadu(const float* p) { return load(p); }
inline void store(float* p, V4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline V4 set(float l0, float l1, float l2, float l3) { return {{l0, l1, l2, l3}}; }
inline V4 splat(float x) { return {{x, x, x, x}}; }
inline V4 zero() { return splat(0.0f); }
inline V4 operator+(V4 a, V4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline V4 operator-(V4 a, V4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline V4 operator*(V4 a, V4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline V4 operator/(V4 a, V4 b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}}; }
inline float lane0(V4 a) { return a.v[0]; }
inline float lane2(V4 a) { return a.v[2]; }
inline float sum(V4 a) { return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]); }
inline V4 shiftIn(V4 a, float x) { return {{x, a.v[0], a.v[1], a.v[2]}}; }
inline V4 shiftInLane0(V4 a, V4 b) { return {{b.v[0], a.v[0], a.v[1], a.v[2]}}; }
inline V4 shiftDownIn(V4 a, float x) { return {{a.v[1], a.v[2], a.v[3], x}}; }
inline V4 shiftDownFrom(V4 a, V4 b) { return {{a.v[1], a.v[2], a.v[3], b.v[0]}}; }
inline V4 shiftDownZero(V4 a) { return {{a.v[1], a.v[2], a.v[3], 0.0f}}; }
inline V4 reverse(V4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline void storeu(float* p, V4 a) { store(p, a); }

inline void transpose(V4& r0, V4& r1, V4& r2, V4& r3)
{
    V4 m[4] = {r0, r1, r2, r3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            (i == 0 ? r0 : i == 1 ? r1 : i == 2 ? r2 : r3).v[j] = m[j].v[i];
}

inline V4 minimum(V4 a, V4 b)
{
    V4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline V4 maximum(V4 a, V4 b)
{
    V4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline V4 absolute(V4 a) { return {{std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3])}}; }
inline V4 shiftUpTwoZero(V4 a) { return {{0.0f, 0.0f, a.v[0], a.v[1]}}; }
inline float lane3(V4 a) { return a.v[3]; }
template <int L> inline V4 broadcastLane(V4 a) { return splat(a.v[L]); }

struct U4
{
    uint32_t v[4];
};

inline U4 setU(uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3) { return {{l0, l1, l2, l3}}; }
inline U4 splatU(uint32_t x) { return {{x, x, x, x}}; }
inline U4 operator+(U4 a, U4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline void storeU(uint32_t* p, U4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline U4 truncateToInt(V4 a)
{
    U4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<uint32_t>(static_cast<int32_t>(a.v[i]));
    return r;
}
inline U4 foldAtLeast(U4 a, int32_t n)
{
    U4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<int32_t>(a.v[i]) >= n ? a.v[i] - static_cast<uint32_t>(n) : a.v[i];
    return r;
}
inline V4 whereNegative(V4 b, V4 a)
{
    V4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = b.v[i] < 0.0f ? a.v[i] : 0.0f;
    return r;
}
inline V4 toFloatSigned(U4 a)
{
    V4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<float>(static_cast<double>(a.v[i]) - (a.v[i] >= 0x80000000u ? 4294967296.0 : 0.0));
    return r;
}

#endif
} // namespace simd4

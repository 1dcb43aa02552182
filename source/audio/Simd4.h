#pragma once

// Four-lane single-precision vectors for the interpolation kernels. SSE2 is part of every x86-64
// processor; other targets get a plain-array version with the same meaning lane by lane.

#if defined(__SSE2__)
#include <emmintrin.h>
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

#endif
} // namespace simd4

#pragma once

// Sixteen-lane single-precision vectors (AVX-512F) for the very hottest loops, on top of the eight-lane
// ones: taken only behind a run-time check of the processor, like those. Functions that use them carry
// QE_AVX512 and are called only when simd16::available() says so. The lanes do exactly the arithmetic
// of the four- and eight-lane code, operation by operation: the engine is built without contracting
// products and sums into fused multiply-adds, which these processors would otherwise allow.

#include "audio/Simd8.h"

#if QE_HAS_AVX2_PATH
#define QE_HAS_AVX512_PATH 1
#define QE_AVX512 __attribute__((target("avx2,avx512f")))
#else
#define QE_HAS_AVX512_PATH 0
#endif

namespace simd16
{
namespace detail
{
// Whether this processor and system run AVX-512F without a lasting clock penalty (see Simd16.cpp),
// found while the program starts, and whether the sixteen-lane paths are allowed.
extern const bool detected;
extern std::atomic<bool> allowed;
} // namespace detail

// Whether this processor and system run AVX-512F (and not one of its first, clock-lowering kinds), the
// sixteen-lane paths are allowed, and so are the eight-lane ones (forbidding those forbids these too).
inline bool available()
{
    return detail::detected && detail::allowed.load(std::memory_order_relaxed) && simd8::available();
}
// Allows or forbids the sixteen-lane paths (they are allowed from the start); tests compare them with
// the eight-lane ones.
void allow(bool on);
} // namespace simd16

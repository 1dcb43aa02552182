/*
 * Runs the AVX2 check once during static initialization and keeps the relaxed atomic switch that
 * allow sets for the eight-lane paths.
 */
#include "audio/Simd8.h"

#include <atomic>

namespace simd8
{
namespace
{
bool detectAvx2()
{
#if QE_HAS_AVX2_PATH
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}
} // namespace

namespace detail
{
const bool detected = detectAvx2();
std::atomic<bool> allowed{true};
} // namespace detail

void allow(bool on)
{
    detail::allowed.store(on, std::memory_order_relaxed);
}
} // namespace simd8

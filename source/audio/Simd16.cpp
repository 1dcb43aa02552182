#include "audio/Simd16.h"

#include <atomic>

namespace simd16
{
namespace
{
bool detectAvx512()
{
#if QE_HAS_AVX512_PATH
    // The compiler's check covers the system too: it reads whether the system saves the wide registers.
    // Only processors that also have VBMI2 (from Ice Lake and Zen 4 on) take these paths: the earlier
    // AVX-512 processors lower the clock of the whole core for a while after wide arithmetic, which
    // would slow the host and the other plug-ins more than these loops gain.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
#else
    return false;
#endif
}
} // namespace

namespace detail
{
const bool detected = detectAvx512();
std::atomic<bool> allowed{true};
} // namespace detail

void allow(bool on)
{
    detail::allowed.store(on, std::memory_order_relaxed);
}
} // namespace simd16

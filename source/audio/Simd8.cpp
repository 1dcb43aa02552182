#include "audio/Simd8.h"

#include <atomic>

namespace simd8
{
namespace
{
bool detect()
{
#if QE_HAS_AVX2_PATH
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// Found while the program starts, so that the audio thread never waits for the first look.
const bool detected = detect();
std::atomic<bool> allowed{true};
} // namespace

bool available()
{
    return detected && allowed.load(std::memory_order_relaxed);
}

void allow(bool on)
{
    allowed.store(on, std::memory_order_relaxed);
}
} // namespace simd8

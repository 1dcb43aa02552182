#include "audio/Simd16.h"

#include <atomic>

namespace simd16
{
namespace
{
bool detect()
{
#if QE_HAS_AVX512_PATH
    // The compiler's check covers the system too: it reads whether the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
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
    return detected && allowed.load(std::memory_order_relaxed) && simd8::available();
}

void allow(bool on)
{
    allowed.store(on, std::memory_order_relaxed);
}
} // namespace simd16

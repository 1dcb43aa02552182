#include "audio/DspHelpers.h"

#include <atomic>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define QE_HAVE_MXCSR 1
#endif

namespace dsp
{
namespace
{
std::atomic<uint32_t> sharedRandomState{0x9E3779B9u};
}

uint32_t randomNext()
{
    // A racing pair of callers may draw the same number; for modulation and start offsets that is
    // harmless, and the generator never locks or tears.
    uint32_t s = sharedRandomState.load(std::memory_order_relaxed);
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    sharedRandomState.store(s, std::memory_order_relaxed);
    return s;
}

ScopedFlushDenormals::ScopedFlushDenormals()
{
#ifdef QE_HAVE_MXCSR
    saved = _mm_getcsr();
    // FTZ (bit 15) and DAZ (bit 6).
    _mm_setcsr(saved | 0x8040u);
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals()
{
#ifdef QE_HAVE_MXCSR
    _mm_setcsr(saved);
#endif
}
} // namespace dsp

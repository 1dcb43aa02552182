/*
 * Wraps FFTW single-precision real transforms of one power-of-two size. The constructor rounds the
 * size up, allocates the aligned `real` and `complex` work buffers and builds a forward and an
 * inverse plan bound to them; the destructor frees them. Both hold one process-wide mutex, because
 * FFTW planning is not thread-safe. Each transform copies caller data into a work buffer, runs a
 * plan and repacks the n/2 + 1 complex bins into either the packed layout or the split layout.
 */
#include "audio/FFT.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace
{
// FFTW's planner keeps global state: plan creation and destruction must never run on two threads at once.
std::mutex& plannerMutex()
{
    // A function-local static is built on first use, and C++11 makes that first construction
    // thread-safe.
    static std::mutex mutex;
    return mutex;
}

// Rounds up to the next multiple of four, e.g. 5 gives 8 and 8 stays 8.
int roundUpToMultipleOfFour(int count) { return (count + 3) & ~3; }
} // namespace

FFT::FFT(int requestedSize)
{
    // Doubles from 2, so a request of 1000 gives 1024 and a request of 0 or less gives 2; the 2^30
    // cap stops the int from overflowing.
    n = 2;
    while (n < requestedSize && n < (1 << 30))
        n *= 2;
    std::lock_guard<std::mutex> lock(plannerMutex());
    real = fftwf_alloc_real(static_cast<size_t>(n));
    // n/2 + 1 complex values are n + 2 floats, two more than the packed layout has room for.
    complex = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1)));
    auto* spectrum = reinterpret_cast<fftwf_complex*>(complex);
    // FFTW_ESTIMATE picks a plan without timed trial runs, so planning does not overwrite the
    // buffers.
    forwardPlan = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE);
}

FFT::~FFT()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    fftwf_free(real);
    fftwf_free(complex);
}

void FFT::realForward(float* data) const
{
    std::memcpy(real, data, sizeof(float) * static_cast<size_t>(n));
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan));
    const int half = n / 2;
    // For n = 8: complex holds bins 0..4 as 10 floats; data[0] gets re(0), data[1] gets re(4) from
    // complex[8], and complex[2..7] (bins 1..3) fill data[2..7]. The imaginary parts of DC and
    // Nyquist are dropped.
    data[0] = complex[0];
    data[1] = complex[2 * half];
    std::memcpy(data + 2, complex + 2, sizeof(float) * static_cast<size_t>(n - 2));
}

void FFT::inverse(float* data, float scale) const
{
    const int half = n / 2;
    complex[0] = data[0];
    // The packed layout has no slot for the DC and Nyquist imaginary parts, so they are set to
    // zero before the c2r plan reads them.
    complex[1] = 0;
    std::memcpy(complex + 2, data + 2, sizeof(float) * static_cast<size_t>(n - 2));
    complex[2 * half] = data[1];
    complex[2 * half + 1] = 0;
    fftwf_execute(static_cast<fftwf_plan>(inversePlan));
    if (scale == 1.0f)
        std::memcpy(data, real, sizeof(float) * static_cast<size_t>(n));
    else
        for (int i = 0; i < n; ++i)
            data[i] = real[i] * scale;
}

// FFTW's inverse is unnormalised, so forward then inverse gives n * x; the 1/n scale restores x.
void FFT::realInverse(float* data) const { inverse(data, 1.0f / static_cast<float>(n)); }

void FFT::realInverseUnscaled(float* data) const { inverse(data, 1.0f); }

void FFT::complexMultiplyAccumulate(float* acc, const float* a, const float* b, int count)
{
    if (count <= 0)
        return;
    // The packed slot holds two unrelated real bins, so each part is multiplied separately.
    acc[0] += a[0] * b[0];
    acc[1] += a[1] * b[1];
    // count 5 rounds to 8, and the 7 pairs after the packed slot end at float 16.
    complexMultiplyAccumulatePlain(acc + 2, a + 2, b + 2, roundUpToMultipleOfFour(count) - 1);
}

void FFT::complexMultiplyAccumulatePlain(float* acc, const float* a, const float* b, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        acc[2 * i] += ar * br - ai * bi;
        acc[2 * i + 1] += ar * bi + ai * br;
    }
}

void FFT::realForwardSplit(const float* input, float* re, float* im) const
{
    std::memcpy(real, input, sizeof(float) * static_cast<size_t>(n));
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan));
    const int bins = n / 2 + 1;
    for (int b = 0; b < bins; ++b)
    {
        re[b] = complex[2 * b];
        im[b] = complex[2 * b + 1];
    }
    // A real signal has no imaginary part at DC and Nyquist; the padding bins stay zero.
    im[0] = 0.0f;
    im[bins - 1] = 0.0f;
    // For n = 8 there are 5 bins and splitSize() is 8, so bins 5..7 are zeroed.
    for (int b = bins; b < splitSize(); ++b)
        re[b] = im[b] = 0.0f;
}

void FFT::realInverseSplit(const float* re, const float* im, float* output) const
{
    const int bins = n / 2 + 1;
    for (int b = 0; b < bins; ++b)
    {
        complex[2 * b] = re[b];
        complex[2 * b + 1] = im[b];
    }
    // Clears the DC and Nyquist imaginary parts whatever the caller passed.
    complex[1] = 0.0f;
    complex[2 * (bins - 1) + 1] = 0.0f;
    fftwf_execute(static_cast<fftwf_plan>(inversePlan));
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        output[i] = real[i] * scale;
}

void FFT::splitMultiplyAccumulate(float* __restrict accRe, float* __restrict accIm, const float* __restrict aRe,
                                  const float* __restrict aIm, const float* __restrict bRe,
                                  const float* __restrict bIm, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float ar = aRe[i], ai = aIm[i], br = bRe[i], bi = bIm[i];
        accRe[i] += ar * br - ai * bi;
        accIm[i] += ar * bi + ai * br;
    }
}

#pragma once

// Real FFT of a power-of-two size, in place on n floats in a packed layout:
//   [0] DC value, [1] Nyquist value, then re, im of bins 1 .. n/2 - 1 interleaved.
// Both DC and Nyquist are real for a real signal, so the pair shares the slot of one complex value.
//
// Plans and work buffers are made in the constructor (message thread); the transforms allocate nothing
// and take no locks, so they may run on the audio thread. One FFT object must not run two transforms
// at once (they share its work buffers): give each thread its own object.
class FFT
{
public:
    // n = the smallest power of two not below requestedSize, at least 2.
    explicit FFT(int requestedSize);
    ~FFT();
    FFT(const FFT&) = delete;
    FFT& operator=(const FFT&) = delete;

    int size() const { return n; }

    // Plain discrete Fourier transform X_b = sum x_k e^(-2 pi i b k / n), packed.
    void realForward(float* data) const;
    // Inverse of realForward: realInverse(realForward(x)) == x.
    void realInverse(float* data) const;
    // The inverse without the 1/n factor: gives n * x.
    void realInverseUnscaled(float* data) const;

    // acc += a * b over `count` complex values of packed spectra, count rounded up to a multiple of four
    // (so the three arrays must hold 8 * ceil(count / 4) floats). The first pair is the packed
    // DC/Nyquist slot: its two parts are real values of two different bins and are multiplied part by
    // part (acc[0] += a[0] b[0], acc[1] += a[1] b[1]), not as one complex product. Audio-thread safe.
    static void complexMultiplyAccumulate(float* acc, const float* a, const float* b, int count);
    // The same over plain interleaved complex values (no packed first pair): for work that is split
    // into shares, where a share that does not start at bin 0 holds only true complex values.
    static void complexMultiplyAccumulatePlain(float* acc, const float* a, const float* b, int count);

    // Split layout, for work that multiplies and adds many spectra: the real parts of bins 0 .. n/2 in
    // one array and the imaginary parts in another, splitSize() floats each (n/2 + 1 rounded up to a
    // multiple of four; the extra bins are zero), so that plain four-lane loops need no shuffles.
    int splitSize() const { return splitSizeFor(n); }
    static int splitSizeFor(int size) { return (size / 2 + 1 + 3) & ~3; }
    // The plain discrete Fourier transform of n reals into split form. Audio-thread safe.
    void realForwardSplit(const float* input, float* re, float* im) const;
    // The inverse of realForwardSplit (scaled by 1/n) into n reals. Audio-thread safe.
    void realInverseSplit(const float* re, const float* im, float* output) const;
    // accRe/accIm += a * b over `count` bins of split spectra (count a multiple of four).
    static void splitMultiplyAccumulate(float* accRe, float* accIm, const float* aRe, const float* aIm,
                                        const float* bRe, const float* bIm, int count);

private:
    void inverse(float* data, float scale) const;

    int n = 2;
    float* real = nullptr;   // n reals (FFTW-aligned)
    float* complex = nullptr; // n/2 + 1 complex values (FFTW-aligned)
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

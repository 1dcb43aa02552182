// The band-limited hold, "Vintage".

#include "audio/InterpolationKernels.h"
#include "audio/SampleOscInterp.h"

using namespace interpolation;

namespace
{
// Renders up to n outputs, handing each frame the position passes to holdstep::input with its
// phase scaled by 1/step, and returns how many outputs were written; K of 0 takes the channel
// count from renderChannels.
template <int K>
int holdKernel(float* held, float* current, float* nextOut, DecodeBuffer& d, SliceSource& source, float** out, int n,
               float step)
{
    const int nc = K ? K : d.renderChannels;
    HistoryReader r(d, source);
    float ph = d.phase;
    // With a zero step inv is 0, so every frame gets v = 0.
    const float inv = step > 0.0f ? 1.0f / std::fabs(step) : 0.0f;
    float h[kMaxChannels], cur[kMaxChannels], nx[kMaxChannels];
    for (int c = 0; c < nc; ++c)
    {
        h[c] = held[c];
        cur[c] = current[c];
        nx[c] = nextOut[c];
    }
    int produced = n;
    for (int i = 0; i < n; ++i)
    {
        // m starts at zero for each output and gathers only the frames taken in during this
        // output's step.
        float m[kMaxChannels];
        for (int c = 0; c < nc; ++c)
            m[c] = 0.0f;
        const bool more = r.step(ph, step, [&](const float* f, float phase) {
            const float v = phase * inv;
            for (int c = 0; c < nc; ++c)
                holdstep::input(f[c], v, h[c], cur[c], nx[c], m[c]);
        });
        // The source ended: output i stays unwritten, but the hold state and phase are still saved
        // below for the next call.
        if (!more)
        {
            produced = i;
            break;
        }
        for (int c = 0; c < nc; ++c)
            out[c][i] = holdstep::output(h[c], cur[c], nx[c], m[c]);
    }
    for (int c = 0; c < nc; ++c)
    {
        held[c] = h[c];
        current[c] = cur[c];
        nextOut[c] = nx[c];
    }
    r.finish(ph);
    return produced;
}
} // namespace

int Interpolator::renderZeroOrderHold(DecodeBuffer& d, SliceSource& source, float** out, int n, float step)
{
    if (n <= 0 || !usable(d))
        return 0;
    // Channel counts other than 1 and 2 go to the generic kernel<0>.
    QE_DISPATCH_CHANNELS(d, holdKernel, holdValue, holdCurrent, holdNext, d, source, out, n, step)
}

#pragma once

// The one-pole high-frequency lift of the linear qualities: y = y' + k (x - y'), gain 1 at 0 Hz and
// k / (2 - k) at half the sample rate. The filter runs over every `stride`-th float of frames in place
// and returns its new state.
//
// Four outputs are formed at once from the state before them (y_{n+i} = a^(i+1) y + sum of a^(i-j) k
// x_{n+j}, a = 1 - k), so the chain from one output to the next is one step per four samples instead
// of one per sample. The result equals the plain recursion up to rounding.
inline float liftHighFrequencies(float* frames, int count, int stride, float k, float state)
{
    const float a = 1.0f - k;
    const float a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    const float k1 = k * a, k2 = k * a2, k3 = k * a3;
    float y = state;
    int f = 0;
    for (; f + 4 <= count; f += 4)
    {
        float* p = frames + f * stride;
        const float x0 = p[0], x1 = p[stride], x2 = p[2 * stride], x3 = p[3 * stride];
        p[0] = a * y + k * x0;
        p[stride] = a2 * y + k1 * x0 + k * x1;
        p[2 * stride] = a3 * y + k2 * x0 + k1 * x1 + k * x2;
        y = a4 * y + k3 * x0 + k2 * x1 + k1 * x2 + k * x3;
        p[3 * stride] = y;
    }
    for (; f < count; ++f)
    {
        float& x = frames[f * stride];
        y = y + k * (x - y);
        x = y;
    }
    return y;
}

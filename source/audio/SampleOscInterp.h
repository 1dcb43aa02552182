#pragma once

// Zero-order hold with band-limited steps: each step of the source reaches the output spread over four
// samples (previous value + E, a part v of the step, new value − E, new value), which removes most of
// the aliasing of a plain hold while keeping its gritty character. The voice's "Vintage" quality and
// the sample oscillator share it. Audio thread only.

namespace holdstep
{
// One source frame x taken in at fraction v (= phase / |step|) of the output interval.
// h: held value, c: current output, nx: next output, m: after-next term.
inline void input(float x, float v, float& h, float& c, float& nx, float& m)
{
    float d = x - h;
    h = x;
    float e = (v * v - v) * 0.25f * d;
    c += e;
    nx += d * v - d;
    m -= e;
}

// Emits the current output and moves the pipeline on by one sample.
inline float output(float h, float& c, float& nx, float& m)
{
    float y = c;
    c = h + nx;
    nx = m;
    m = 0.0f;
    return y;
}
} // namespace holdstep

// The band-limited hold on a plain frame array (mono, or interleaved stereo when right is given).
class SampleOscInterp
{
public:
    // Starts over at frame `frame`; the first output takes that frame at once.
    void reset(int frame = 0);

    // Renders up to n samples at `step` frames per output sample from frames[0 .. frameCount) and
    // returns how many it produced: fewer than n when the position ran past the last frame.
    int render(float* left, float* right, int n, const float* frames, int frameCount, float step);

    int position = -1;   // frame last taken in
    float phase = 1.0f;  // fraction between the frame taken in and the next
    float held[2] = {};
    float current[2] = {};
    float next[2] = {};
};

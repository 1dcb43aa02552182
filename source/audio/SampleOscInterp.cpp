/*
 * Turns the frames of a sample into output samples for one or two channels at a rate of step input
 * frames per output sample. Fractional progress is kept in phase and the last frame used in
 * position. holdstep::input receives each new frame, and holdstep::output makes each output
 * sample. reset must run before the first render call of a note.
 */
#include "audio/SampleOscInterp.h"

#include <cmath>

void SampleOscInterp::reset(int frame)
{
    // With phase at 1, the first render call steps straight to frame, even when step is 0.
    position = frame - 1;
    phase = 1.0f;
    for (int c = 0; c < 2; ++c)
        held[c] = current[c] = next[c] = 0.0f;
}

int SampleOscInterp::render(float* left, float* right, int n, const float* frames, int frameCount, float step)
{
    if (left == nullptr || frames == nullptr || n <= 0 || frameCount <= 0)
        return 0;
    // A NaN or negative step becomes 0.
    if (!(step >= 0.0f))
        step = 0.0f;
    if (step > 1024.0f)
        step = 1024.0f;
    const int channels = right != nullptr ? 2 : 1;
    const float inv = step > 0.0f ? 1.0f / std::fabs(step) : 0.0f;
    float* out[2] = {left, right};
    if (position < -1)
        position = -1;
    for (int i = 0; i < n; ++i)
    {
        float m[2] = {0.0f, 0.0f};
        phase += step;
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            if (position + 1 >= frameCount)
            {
                // Putting the unit back leaves phase at 1 or more, so the next call, given more
                // frames, takes this same frame first; the return value is the number of outputs
                // written.
                phase += 1.0f; // still waiting for that frame
                return i;
            }
            ++position;
            // The part of the step left after the new frame, divided by step: at step 0.5, a phase
            // of 1.5 becomes 0.5 and gives v = 1.
            float v = phase * inv;
            for (int c = 0; c < channels; ++c)
                holdstep::input(frames[position * channels + c], v, held[c], current[c], next[c], m[c]);
        }
        for (int c = 0; c < channels; ++c)
            out[c][i] = holdstep::output(held[c], current[c], next[c], m[c]);
    }
    return n;
}

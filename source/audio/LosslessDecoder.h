#pragma once

class Sample;

// Per-voice state of the engine's lossless codec. Each call continues where the previous call on the
// same decoder stopped, so a voice keeps one decoder and resets it at note-on.
class LosslessDecoder
{
public:
    virtual ~LosslessDecoder() = default;
    // Decodes count frames of channels interleaved samples from the compressed data into out, times
    // gain. Render thread; no allocation.
    virtual void expand(float* out, int channels, int count, float gain, const void* data, Sample* sample) = 0;
};

#pragma once

#include <cstddef>

class Sample;

// Per-voice state of the engine's lossless codec. Each call continues where the previous call on the
// same decoder stopped, so a voice keeps one decoder and resets it at note-on.
class LosslessDecoder
{
public:
    virtual ~LosslessDecoder() = default;
    // Decodes count frames of channels interleaved samples from the compressed words into out, times
    // gain. wordCount is the number of words that may be read at words (the decoder never reads past
    // it: what cannot be decoded comes out silent). Render thread; no allocation.
    virtual void expand(float* out, int channels, int count, float gain, const unsigned* words, size_t wordCount,
                        Sample* sample) = 0;
};

#include "StreamBuffer.h"

#include <cstdlib>

StreamBuffer::~StreamBuffer()
{
    freeData();
}

void StreamBuffer::freeData()
{
    if (data != nullptr && !borrowed)
        std::free(data);
    data = nullptr;
    dataSize = 0;
    floats = false;
    borrowed = false;
    state.store(Empty, std::memory_order_release);
}

#include "SampleFormat.h"
#include "Sample.h"

void StreamBuffer::toFloatBuffer(float* out, int first, int count, float gain, StreamServer* server,
                                 LosslessDecoder*) const
{
    const int frames = count < 0 ? -count : count;
    if (data == nullptr || sample == nullptr || frames == 0)
        return;
    const int channels = sample->channels;
    if (floats)
    {
        SampleFormat::toFloat(out, static_cast<const float*>(data) + static_cast<size_t>(first) * channels, 32, channels,
                              frames, gain, count < 0);
        return;
    }
    const int bytes = SampleFormat::bytesPerSample(sample->format) * channels;
    SampleFormat::toFloat(out, static_cast<const uint8_t*>(data) + static_cast<size_t>(first) * bytes, sample->format,
                          channels, frames, gain, count < 0);
}

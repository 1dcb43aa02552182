/*
 * Converts a buffer's held frames into 32-bit reals for the render thread and manages the buffer's
 * own memory. Uncompressed reads go through framesAt, which bounds the requested range by dataSize
 * and passes the bytes through the server's lock when a server is given. Compressed data goes to
 * the codec instead.
 */
#include "audio/StreamBuffer.h"

#include "audio/LosslessDecoder.h"
#include "audio/Sample.h"
#include "audio/SampleFormat.h"

#include <cstdlib>
#include <cstring>

StreamBuffer::~StreamBuffer()
{
    freeData();
}

void StreamBuffer::freeData()
{
    // Borrowed data is owned elsewhere, so it is only forgotten and never passed to free.
    if (data != nullptr && !borrowed)
        std::free(data);
    data = nullptr;
    dataSize = 0;
    floats = false;
    borrowed = false;
}

bool StreamBuffer::allocateData(size_t bytes)
{
    // Owned data that is already big enough is kept, and dataSize then records the requested size,
    // which framesAt uses as the read bound.
    if (data != nullptr && !borrowed && dataSize >= bytes && bytes > 0)
    {
        dataSize = bytes;
        floats = false;
        return true;
    }
    // Every other case starts from an empty buffer, so a failed malloc leaves data null and
    // dataSize 0, and zero bytes succeeds with nothing held.
    freeData();
    if (bytes == 0)
        return true;
    data = std::malloc(bytes);
    if (data == nullptr)
        return false;
    dataSize = bytes;
    return true;
}

void StreamBuffer::toFloatBuffer(float* out, int first, int frames, float gain, StreamServer* server,
                                 LosslessDecoder* decoder) const
{
    if (out == nullptr || frames == 0)
        return;
    bool reverse = frames < 0;
    int count = reverse ? -frames : frames;
    int channels = sample != nullptr ? sample->channels : 1;
    if (channels < 1)
        return;

    // The floats flag overrides the sample's format; with neither, the data is read as kInt16.
    int format = floats ? Sample::kFloat32 : (sample != nullptr ? sample->format : Sample::kInt16);
    // The codec gets the data's length in 32-bit words (dataSize / 4); without a decoder, count
    // frames of every channel are zeroed.
    if (format == Sample::kCompressed)
    {
        // The codec continues its own stream: the frame position and the direction are not used.
        if (decoder != nullptr)
            decoder->expand(out, channels, count, gain, static_cast<const unsigned*>(data), dataSize / 4, sample);
        else
            std::memset(out, 0, sizeof(float) * static_cast<size_t>(count) * static_cast<size_t>(channels));
        return;
    }

    // A range outside the held frames (or a buffer without data) reads as silence rather than
    // reading past the data.
    const void* bytesAt = framesAt(first, count, channels, format, server);
    if (bytesAt == nullptr)
    {
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(count) * static_cast<size_t>(channels));
        return;
    }
    SampleFormat::toFloat(out, bytesAt, format, channels, count, gain, reverse);
}

const void* StreamBuffer::framesAt(int first, int count, int channels, int format, StreamServer* server) const
{
    const size_t bytesPerFrame = static_cast<size_t>(channels) * static_cast<size_t>(SampleFormat::bytesPerSample(format));
    const size_t needed = (static_cast<size_t>(first) + static_cast<size_t>(count)) * bytesPerFrame;
    // Example: first 10 and count 4 need 14 × bytesPerFrame bytes held, or the read is refused.
    if (data == nullptr || bytesPerFrame == 0 || first < 0 || needed > dataSize)
        return nullptr;
    const uint8_t* source = static_cast<const uint8_t*>(data) + static_cast<size_t>(first) * bytesPerFrame;
    const int bytes = static_cast<int>(static_cast<size_t>(count) * bytesPerFrame);
    return server != nullptr ? server->lock(source, bytes, sample) : source;
}

bool StreamBuffer::toFloatRows(float* const* rows, int first, int frames, float gain, StreamServer* server) const
{
    const int channels = sample != nullptr ? sample->channels : 1;
    const int format = floats ? Sample::kFloat32 : (sample != nullptr ? sample->format : Sample::kInt16);
    // Unlike toFloatBuffer, a compressed buffer and a zero or negative frame count are refused
    // here rather than answered with silence.
    if (rows == nullptr || frames <= 0 || channels < 1 || format == Sample::kCompressed)
        return false;
    const void* bytesAt = framesAt(first, frames, channels, format, server);
    if (bytesAt == nullptr)
        return false;
    SampleFormat::toFloatRows(rows, bytesAt, format, channels, frames, gain);
    return true;
}

void StreamServer::retireSample(Sample* sample)
{
    // The base server destroys the sample at once, without waiting for any load or stream request.
    delete sample;
}

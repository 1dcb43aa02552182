#include "StreamedSample.h"

#include "audio/Overview.h"
#include "audio/SampleFormat.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/Transients.h"
#include "platform/multi/ContentAdapter.h"
#include "state/DebugText.h"
#include "user-samples/SampleInfo.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

StreamedSample::StreamedSample(SamplePool* owner, const char* sampleName, QuarnEngine::ContentAdapter* adapter)
    : Sample(owner, sampleName)
{
    contentAdapter = adapter;
    if (name.empty() || (name[0] != '<' && name[0] != '>'))
        return; // a content sample: its format arrives with the content's sample index
    std::string path = name.substr(1);
    if (name[0] == '>' && adapter != nullptr)
        path = adapter->resolveSamplePath(path);
    if (!file.open(path))
    {
        debugLine(("Sample file not found: " + path).c_str());
        return;
    }
    SampleFileInfo info;
    std::string error;
    if (!SampleInfo::readFile(file, info, error))
    {
        debugLine((path + ": " + error).c_str());
        file.close();
        return;
    }
    info.applyTo(*this);
    fileDataOffset = info.dataOffset;
    status.store(Loaded, std::memory_order_release);
}

Sample* StreamedSample::make(SamplePool* pool, const char* name, void* context)
{
    return new StreamedSample(pool, name, static_cast<QuarnEngine::ContentAdapter*>(context));
}

bool StreamedSample::loadSampleData(StreamBuffer* buffer)
{
    const int frames = buffer->endFrame - buffer->firstFrame;
    const int frameBytes = bytesPerFrame();
    if (frames <= 0)
    {
        // An empty range holds nothing and is loaded as it is.
        buffer->freeData();
        buffer->state.store(StreamBuffer::Loaded, std::memory_order_release);
        return true;
    }
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(frameBytes);
    if (frameBytes <= 0 || !file.isOpen() || !buffer->allocateData(bytes))
    {
        // Content samples are read through the content file, which this engine does not read yet.
        buffer->freeData();
        buffer->state.store(StreamBuffer::Empty, std::memory_order_release);
        return false;
    }
    buffer->floats = false;
    return loadFromFile(buffer, bytes);
}

bool StreamedSample::loadFromFile(StreamBuffer* buffer, size_t bytes)
{
    const uint64_t offset = fileDataOffset + static_cast<uint64_t>(buffer->firstFrame) * static_cast<uint64_t>(bytesPerFrame());
    if (buffer->firstFrame < 0 || buffer->endFrame > length || !file.readAt(offset, buffer->data, bytes))
    {
        buffer->freeData();
        buffer->state.store(StreamBuffer::Empty, std::memory_order_release);
        return false;
    }
    buffer->state.store(StreamBuffer::Loaded, std::memory_order_release);
    if (buffer->firstFrame == 0 && buffer->endFrame == length && pool != nullptr && pool->overviewSize != 0)
        analyseWholeSample(buffer);
    return true;
}

void StreamedSample::analyseWholeSample(const StreamBuffer* buffer)
{
    std::lock_guard<std::mutex> hold(analysisMutex);
    if (!overview.empty())
        return;
    int points = pool->overviewSize;
    std::vector<uint8_t> bytes(static_cast<size_t>(Overview::sizeInBytes(points)) + 4);
    Overview::calculate(buffer->data, length * channels, format, points, 0.0f, bytes.data());
    bytes.resize(static_cast<size_t>(points));
    overview = std::move(bytes);

    // Channels summed (not averaged) to one for the transient search.
    std::vector<float> frames(static_cast<size_t>(length) * static_cast<size_t>(channels));
    SampleFormat::toFloat(frames.data(), buffer->data, format, channels, length, 1.0f, false);
    std::vector<float> mono(static_cast<size_t>(length), 0.0f);
    for (int f = 0; f < length; ++f)
        for (int c = 0; c < channels; ++c)
            mono[static_cast<size_t>(f)] += frames[static_cast<size_t>(f) * channels + c];
    slices = findTransients(mono.data(), length, sampleRate);
}

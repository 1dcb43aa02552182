#include "StreamedSample.h"

#include "audio/LosslessAudio.h"
#include "audio/Overview.h"
#include "audio/SampleFormat.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/Transients.h"
#include "platform/multi/ContentAdapter.h"
#include "state/DebugText.h"
#include "user-samples/SampleInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    const bool readable = file.isOpen() || (contentAdapter != nullptr && sampleNumber >= 0);
    if (frameBytes <= 0 || !readable || buffer->firstFrame < 0 || buffer->endFrame > length
        || !buffer->allocateData(bytes))
    {
        buffer->freeData();
        buffer->state.store(StreamBuffer::Empty, std::memory_order_release);
        return false;
    }
    buffer->floats = compressed != 0;
    if (file.isOpen())
        return loadFromFile(buffer, bytes);
    bool ok = compressed != 0 ? loadCompressedContent(buffer) : loadPlainContent(buffer, bytes);
    if (!ok)
    {
        buffer->freeData();
        buffer->state.store(StreamBuffer::Empty, std::memory_order_release);
        return false;
    }
    buffer->state.store(StreamBuffer::Loaded, std::memory_order_release);
    return true;
}

void StreamedSample::registerContentSample(const QuarnEngine::BlobSampleIndex& record, int number)
{
    length = static_cast<int>(std::min<uint32_t>(record.lengthFrames, INT32_MAX));
    sampleRate = record.sampleRate;
    channels = record.channels;
    format = record.sampleFormat;
    blobStartOffset = record.startOffset;
    blobDataOffset = record.dataOffset;
    startPortionSize = record.startSize;
    compressed = record.compression != 0 ? 1 : 0;
    sampleNumber = number;
    if (record.extraSize != 0 && overview.empty() && contentAdapter != nullptr)
    {
        // A precomputed waveform overview; a failing read drops only the overview.
        overview.resize(record.extraSize);
        if (!contentAdapter->readBlob(overview.data(), record.extraOffset, record.extraSize))
            overview.clear();
    }
    status.store(Loaded, std::memory_order_release);
}

bool StreamedSample::loadPlainContent(StreamBuffer* buffer, size_t bytes)
{
    // The sample's byte sequence is split: its first startPortionSize bytes lie at the start portion,
    // the rest continues at the data offset. A range may span both.
    const uint64_t first = static_cast<uint64_t>(buffer->firstFrame) * static_cast<uint64_t>(bytesPerFrame());
    const uint64_t end = first + bytes;
    auto* out = static_cast<char*>(buffer->data);
    const uint64_t split = startPortionSize;
    if (first < split)
    {
        const uint64_t part = std::min(end, split) - first;
        if (!contentAdapter->readBlob(out, blobStartOffset + first, static_cast<unsigned>(part)))
            return false;
        out += part;
    }
    if (end > split)
    {
        const uint64_t from = std::max(first, split);
        if (!contentAdapter->readBlob(out, blobDataOffset + (from - split), static_cast<unsigned>(end - from)))
            return false;
    }
    return true;
}

namespace
{
// Decodes one compressed content sample: the compressed bytes of the needed blocks are fetched in one
// read into a scratch buffer of the calling thread (the disk streaming thread, or the render thread
// when it serves stream requests offline), so that two threads never share it.
class ContentDecoder : public LosslessAudio
{
public:
    ContentDecoder(QuarnEngine::ContentAdapter& adapter_, uint64_t dataOffset_)
        : adapter(adapter_), dataOffset(dataOffset_)
    {
    }

protected:
    const uint8_t* getCompressedData(uint64_t offset, uint32_t bytes) override
    {
        thread_local std::vector<uint8_t> scratch;
        if (bytes == 0)
            return nullptr;
        try
        {
            if (scratch.size() < bytes)
                scratch.resize(bytes);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
        return adapter.readBlob(scratch.data(), dataOffset + offset, bytes) ? scratch.data() : nullptr;
    }

private:
    QuarnEngine::ContentAdapter& adapter;
    uint64_t dataOffset;
};
} // namespace

bool StreamedSample::readBlockIndex()
{
    std::lock_guard<std::mutex> hold(blockIndexMutex);
    if (blockIndexRead)
        return !blockIndex.empty();
    blockIndexRead = true;
    // A compressed sample without its block index cannot be decoded.
    if (startPortionSize < 8)
        return false;
    try
    {
        blockIndex.resize(startPortionSize);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!contentAdapter->readBlob(blockIndex.data(), blobStartOffset, startPortionSize))
    {
        blockIndex.clear();
        return false;
    }
    return true;
}

bool StreamedSample::loadCompressedContent(StreamBuffer* buffer)
{
    if (!readBlockIndex())
        return false;
    ContentDecoder decoder(*contentAdapter, blobDataOffset);
    // The codec decodes from block boundaries; an unaligned range is decoded from the block that holds
    // its first frame and the frames before it are dropped.
    const int aligned = buffer->firstFrame - buffer->firstFrame % LosslessAudio::kBlockFrames;
    auto* out = static_cast<float*>(buffer->data);
    if (aligned == buffer->firstFrame)
        return decoder.expand(out, blockIndex.data(), blockIndex.size(), channels, buffer->firstFrame, buffer->endFrame);
    thread_local std::vector<float> scratch;
    const size_t values = static_cast<size_t>(buffer->endFrame - aligned) * static_cast<size_t>(channels);
    try
    {
        if (scratch.size() < values)
            scratch.resize(values);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!decoder.expand(scratch.data(), blockIndex.data(), blockIndex.size(), channels, aligned, buffer->endFrame))
        return false;
    const size_t skip = static_cast<size_t>(buffer->firstFrame - aligned) * static_cast<size_t>(channels);
    std::memcpy(out, scratch.data() + skip, (values - skip) * sizeof(float));
    return true;
}

bool StreamedSample::loadFromFile(StreamBuffer* buffer, size_t bytes)
{
    const uint64_t offset = fileDataOffset + static_cast<uint64_t>(buffer->firstFrame) * static_cast<uint64_t>(bytesPerFrame());
    if (!file.readAt(offset, buffer->data, bytes))
    {
        buffer->freeData();
        buffer->state.store(StreamBuffer::Empty, std::memory_order_release);
        return false;
    }
    // Analysed before it is published as loaded: from then on a voice may reuse its slot.
    if (buffer->firstFrame == 0 && buffer->endFrame == length && pool != nullptr && pool->overviewSize != 0)
        analyseWholeSample(buffer);
    buffer->state.store(StreamBuffer::Loaded, std::memory_order_release);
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

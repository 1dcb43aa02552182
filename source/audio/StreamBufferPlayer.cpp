/*
 * Plays a zone's sample out of its first preload region without streaming. init raises the
 * region's playing count and maps the zone's start, end and loop onto frames counted from the
 * region's start. release lowers the count again and empties the range, so fetch then writes
 * silence. fetch copies stretches through toFloatBuffer and takes the loop as the last loopLength
 * frames ending at lastFrame.
 */
#include "audio/StreamBufferPlayer.h"

#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "state/Zone.h"

#include <algorithm>
#include <cstring>

StreamBufferPlayer::~StreamBufferPlayer()
{
    release();
}

void StreamBufferPlayer::release()
{
    if (region != nullptr)
        region->playing.fetch_sub(1, std::memory_order_acq_rel);
    region = nullptr;
    firstFrame = 0;
    // lastFrame below firstFrame makes fetch treat the player as not ready.
    lastFrame = -1;
    loopLength = 0;
    channelCount = 0;
}

void StreamBufferPlayer::init(Sample* sample, Zone* zone)
{
    release();
    if (sample == nullptr || zone == nullptr || sample->regions.load() == nullptr)
        return;
    channelCount = std::max(sample->channels, 0);
    region = sample->regions.load();
    region->playing.fetch_add(1, std::memory_order_acq_rel);

    bool loop = zone->getInt(Zone::kLoop) != 0;
    int start = zone->getInt(Zone::kStart);
    int loopStart = zone->getInt(Zone::kLoopStart);
    int loopEnd = zone->getInt(Zone::kLoopEnd);
    // A looping zone may start before its loop, so the range begins at whichever comes first.
    int first = loop ? std::min(start, loopStart) : start;
    // "End" is exclusive like every end frame of a zone, so the last frame played is the one before it.
    int last = (loop ? loopEnd : zone->getInt(Zone::kEnd)) - 1;

    int base = region->firstFrame;
    int regionLast = region->frames() - 1;
    // Example: a region starting at frame 1000 and holding 1000 frames, with start 1200 and loop
    // 1300..1600, gives firstFrame 200, lastFrame 599 and loopLength 300. fetch's loop start 599 −
    // 300 + 1 = 300 then matches 1300 − 1000.
    firstFrame = std::clamp(first - base, 0, std::max(regionLast, 0));
    lastFrame = std::min(last - base, regionLast);
    loopLength = loop ? std::max(loopEnd - loopStart, 0) : 0;
    // A loop longer than the frames held would wrap onto frames that are not in memory.
    if (loopLength > lastFrame - firstFrame + 1)
        loopLength = 0;
}

int StreamBufferPlayer::fetch(float* out, int count, int& position)
{
    if (out == nullptr || channelCount < 1)
        return 0;
    int step = count < 0 ? -1 : 1;
    int frames = count < 0 ? -count : count;
    size_t frameFloats = static_cast<size_t>(channelCount);
    // A region that is not Loaded yet yields silence for every frame, while position still moves
    // by count.
    bool ready = region != nullptr && region->isReady() && lastFrame >= firstFrame;
    bool anything = false;

    int i = 0;
    while (i < frames)
    {
        if (ready && loopLength > 0)
        {
            // Example with loopFirst 300, lastFrame 599 and loopLength 300: going forwards, 601
            // wraps to 301; going backwards, 299 wraps to 599.
            int loopFirst = lastFrame - loopLength + 1;
            if (step > 0 && position > lastFrame)
                position = loopFirst + (position - loopFirst) % loopLength;
            else if (step < 0 && position < loopFirst)
                position = lastFrame - (loopFirst - 1 - position) % loopLength;
        }
        float* frame = out + static_cast<size_t>(i) * frameFloats;
        if (ready && position >= firstFrame && position <= lastFrame)
        {
            // One conversion for the whole stretch up to the next wrap or the edge of the frames held.
            int lowest = loopLength > 0 ? std::max(firstFrame, lastFrame - loopLength + 1) : firstFrame;
            // A backward run stops at the loop start when looping (else at firstFrame), so the
            // wrap above acts before the next frame.
            int run = std::min(frames - i, step > 0 ? lastFrame - position + 1 : position - lowest + 1);
            // Backwards, the run's lowest frame is passed with a negative count, so the frames are
            // written from position downwards.
            if (step > 0)
                region->toFloatBuffer(frame, position, run, 1.0f, nullptr, nullptr);
            else
                region->toFloatBuffer(frame, position - run + 1, -run, 1.0f, nullptr, nullptr);
            anything = true;
            position += step * run;
            i += run;
        }
        else
        {
            // Each position outside the held frames gets one silent frame and moves by one step.
            std::memset(frame, 0, sizeof(float) * frameFloats);
            position += step;
            ++i;
        }
    }
    // Guard frame for the interpolation kernels.
    float* guard = out + static_cast<size_t>(frames) * frameFloats;
    // The extra frame repeats the last one written, or is silent when count is 0.
    if (frames > 0)
        std::memcpy(guard, guard - frameFloats, sizeof(float) * frameFloats);
    else
        std::memset(guard, 0, sizeof(float) * frameFloats);
    return anything ? channelCount : 0;
}

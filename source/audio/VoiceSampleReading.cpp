#include "audio/Voice.h"

#include "audio/HighFrequencyLift.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"

#include "scripting/ScriptEvent.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <algorithm>
#include <cmath>

// The source side of a voice: where in its sample it starts, how it walks through the sample's
// resident and streamed buffers (forwards or backwards, looping), and the decoded slices the
// interpolation kernels read. Audio thread only.

namespace
{
int roundDown256(int frame)
{
    return frame / 256 * 256;
}

// Frames of stretched output per slice.
constexpr int kStretchSlice = 32;
} // namespace

// ---- Start position -----------------------------------------------------------------------------------

// Where a loop moved by the sample start begins ("Loop Follows Start" On, Quantized and Quant+Phase):
// range x start, or for the quantized modes whole loop lengths, kept within 0 .. "Loop Start".
int Voice::loopFollowingStart(int follows, int range, int loopLength, int loopStart) const
{
    double q = 0;
    if (follows == 1)
        q = static_cast<double>(static_cast<float>(range) * sampleStart);
    else
        q = loopLength * std::trunc(static_cast<double>(static_cast<float>(range / loopLength) * sampleStart));
    return static_cast<int>(std::clamp(q, 0.0, static_cast<double>(std::max(0, loopStart))));
}

// Frames from the zone's start (or end, reversed) at which the voice begins; sets this pass's loop end.
int Voice::startOffset()
{
    const int range = zone->getInt(Zone::kStartModRange);
    const int loopStart = zone->getInt(Zone::kLoopStart);
    const int zoneLoopEnd = zone->getInt(Zone::kLoopEnd);
    const int loopLength = zoneLoopEnd - loopStart;
    const int follows = group->getInt(Group::kLoopFollowsStart);
    if (follows == 0 || loopLength <= 0)
    {
        loopEnd = zoneLoopEnd;
        const double startSeconds = event != nullptr ? event->startOffset : 0.0;
        const double u = static_cast<double>(range) * sampleStart + sample->sampleRate * startSeconds;
        return static_cast<int>(std::clamp(u, static_cast<double>(-range), static_cast<double>(range)));
    }
    const int q = loopFollowingStart(follows, range, loopLength, loopStart);
    loopEnd = q + loopLength;
    // Quant+Phase starts at a random point inside the moved loop.
    return follows == 3 ? q + random.nextInt() % loopLength : q;
}

int Voice::firstFrame(int offset) const
{
    if (reverse)
        return std::min(zone->getInt(Zone::kEnd) - 1 - offset, sample->length - 1);
    const int loopStart = zone->getInt(Zone::kLoopStart);
    const int loopLength = zone->getInt(Zone::kLoopEnd) - loopStart;
    int frame = zone->getInt(Zone::kStart) + offset;
    if (zone->getInt(Zone::kLoop) != 0 && loopLength > 0 && frame >= zone->getInt(Zone::kLoopEnd))
        frame = loopStart + (frame - loopStart) % loopLength;
    return std::max(frame, 0);
}

void Voice::startPosition()
{
    playPos = firstFrame(startOffset());
    const float delaySeconds = event != nullptr ? event->fadeOutAfterDelay : 0.0f;
    countdown = delaySeconds > 0 ? static_cast<int>(delaySeconds * sample->sampleRate) : 0;
    decode.phase = 0;
    decode.readEnd = -999;
    std::fill(std::begin(hfState), std::end(hfState), 0.0f);
    startStreaming();
}

// The resident buffer that holds the first frame, the request for the one after it, the first slice
// and the interpolator's preparation.
void Voice::startStreaming()
{
    currentBuffer = residentBufferAt(playPos);
    if (currentBuffer == nullptr)
        return;
    if (!currentBuffer->isReady())
    {
        StreamBuffer* region = currentBuffer;
        currentBuffer = nullptr;
        if (mayAwait(region))
        {
            awaitRegion(region);
            return;
        }
        // Printed from the message side: the render thread only queues the text.
        if (instrument != nullptr)
            instrument->getScriptInterface().postText("No preload buffer!");
        return;
    }
    currentBuffer->playing.fetch_add(1, std::memory_order_acq_rel);
    decoder.init();
    requestNextBuffer();
    if (timeStretcher != nullptr)
    {
        // The stretcher reads the sample from here on; the kernels read the stretcher.
        timeStretcher->init(this, channels);
        stretching = true;
    }
    deglitchPending = timeStretcher == nullptr && group->getInt(Group::kDeglitchStart) != 0;
    nextSlice(nullptr, nullptr);
    interpolator.prepare(quality, decode, currentBuffer != nullptr);
}

bool Voice::mayAwait(const StreamBuffer* region) const
{
    if (context == nullptr || context->offline.load(std::memory_order_relaxed) || streamServer == nullptr)
        return false;
    const int state = region->state.load(std::memory_order_acquire);
    return state == StreamBuffer::LoadRequested || state == StreamBuffer::Loading;
}

void Voice::awaitRegion(StreamBuffer* region)
{
    region->playing.fetch_add(1, std::memory_order_acq_rel);
    awaitedRegion = region;
    awaitDeadline = std::chrono::steady_clock::now() + kMaxPreloadWait;
    streamServer->hurry(region);
}

void Voice::stopAwaiting()
{
    if (awaitedRegion == nullptr)
        return;
    awaitedRegion->playing.fetch_sub(1, std::memory_order_acq_rel);
    awaitedRegion = nullptr;
}

Voice::Await Voice::awaitStart()
{
    StreamBuffer* region = awaitedRegion;
    // Released or stolen before it sounded: the note is over.
    if (state != Playing || fadeStops)
    {
        stopAwaiting();
        return Await::GaveUp;
    }
    const int regionState = region->state.load(std::memory_order_acquire);
    const bool coming = regionState == StreamBuffer::LoadRequested || regionState == StreamBuffer::Loading;
    if (coming && std::chrono::steady_clock::now() < awaitDeadline)
        return Await::Waiting;
    // The region is in (or will not come: then the start finds the sample's current regions, and waits
    // for a newer one or gives up as a voice without its region does). The count on the old region goes
    // only after the start has taken its own.
    awaitedRegion = nullptr;
    if (coming)
    {
        region->playing.fetch_sub(1, std::memory_order_acq_rel);
        if (instrument != nullptr)
            instrument->getScriptInterface().postText("No preload buffer!");
        return Await::GaveUp;
    }
    startPosition();
    region->playing.fetch_sub(1, std::memory_order_acq_rel);
    if (awaitedRegion != nullptr)
        return awaitedRegion == region ? Await::GaveUp : Await::Waiting;
    return currentBuffer != nullptr || stretching ? Await::Started : Await::GaveUp;
}

StreamBuffer* Voice::residentBufferAt(int frame) const
{
    if (sample == nullptr)
        return nullptr;
    for (StreamBuffer* b = sample->regions.load(); b != nullptr; b = b->next)
        if (b->contains(frame))
            return b;
    return nullptr;
}

// ---- Following buffers and slices -----------------------------------------------------------------------

int Voice::nextLoopPos()
{
    const int loopStart = zone->intRow(Zone::kLoopStart);
    const int loopLength = zone->intRow(Zone::kLoopEnd) - loopStart;
    const int follows = group != nullptr ? group->intRow(Group::kLoopFollowsStart) : 0;
    if (follows == 0 || loopLength <= 0)
    {
        loopEnd = zone->intRow(Zone::kLoopEnd);
        return loopStart;
    }
    const int q = loopFollowingStart(follows, zone->intRow(Zone::kStartModRange), loopLength, loopStart);
    loopEnd = q + loopLength;
    return q;
}

void Voice::requestNextBuffer()
{
    nextBuffer = nullptr;
    if (currentBuffer == nullptr || sample == nullptr)
        return;
    const bool loop = zone->intRow(Zone::kLoop) != 0;
    const int zoneStart = zone->intRow(Zone::kStart);
    const int zoneEnd = zone->intRow(Zone::kEnd);
    const int n = static_cast<int>(sample->sampleRate
                                   * (sample->pool != nullptr ? sample->pool->effectivePreloadSeconds() : 0.5));
    StreamBuffer* slot = nullptr;
    if (!reverse)
    {
        const int c = currentBuffer->endFrame;
        if (loop && c >= loopEnd)
        {
            nextBuffer = residentBufferAt(nextLoopPos());
            return;
        }
        if (c >= zoneEnd)
            return;
        if ((slot = freeSlot()) == nullptr)
            return;
        slot->firstFrame = c;
        slot->endFrame = std::min({sample->length, zoneEnd, roundDown256(c + n + 256)});
    }
    else
    {
        const int c = currentBuffer->firstFrame;
        if (loop && zone->intRow(Zone::kLoopStart) >= c)
        {
            nextBuffer = residentBufferAt(zone->intRow(Zone::kLoopEnd) - 1);
            return;
        }
        const int lowest = roundDown256(zoneStart);
        if (lowest >= c)
            return;
        if ((slot = freeSlot()) == nullptr)
            return;
        slot->endFrame = c;
        slot->firstFrame = roundDown256(std::max(lowest, c - n));
    }
    if (streamServer == nullptr || slot->endFrame <= slot->firstFrame)
        return;
    nextSlot ^= 1;
    slot->sample = sample;
    nextBuffer = slot;
    streamServer->stream(slot);
}

StreamBuffer* Voice::freeSlot()
{
    // The slot the server is still loading from the voice's previous note stays the server's; the other
    // one is free then (the server loads one slot at a time), unless the voice plays from it.
    for (int tries = 0; tries < 2; ++tries)
    {
        StreamBuffer* slot = &slots[nextSlot];
        if (slot->state.load(std::memory_order_acquire) != StreamBuffer::Loading && slot != currentBuffer)
            return slot;
        nextSlot ^= 1;
    }
    return nullptr;
}

void Voice::dropCurrentBuffer()
{
    if (currentBuffer != nullptr)
        currentBuffer->playing.fetch_sub(1, std::memory_order_acq_rel);
    currentBuffer = nullptr;
}

bool Voice::nextBufferSlice()
{
    return nextSlice(nullptr, nullptr);
}

// Frames the current buffer still holds before the zone's (or the loop's) limit.
inline int Voice::framesAvailable() const
{
    const bool loop = zone->intRow(Zone::kLoop) != 0;
    if (!reverse)
    {
        const int limit = loop ? loopEnd : zone->intRow(Zone::kEnd);
        return std::min(currentBuffer->endFrame, limit) - playPos;
    }
    const int limit = loop ? zone->intRow(Zone::kLoopStart) : zone->intRow(Zone::kStart);
    return playPos - std::max(limit, currentBuffer->firstFrame) + 1;
}

// The current buffer is used up: on to the following one (restarting the loop when the position
// stands on its limit). False, with the buffer dropped, when that is not ready: the source ends.
inline bool Voice::moveToNextBuffer()
{
    if (nextBuffer == nullptr || !nextBuffer->isReady())
    {
        dropCurrentBuffer();
        return false;
    }
    if (zone->intRow(Zone::kLoop) != 0)
    {
        if (!reverse && playPos == loopEnd)
            playPos = nextLoopPos();
        else if (reverse && playPos == zone->intRow(Zone::kLoopStart) - 1)
            playPos = zone->intRow(Zone::kLoopEnd) - 1;
    }
    nextBuffer->playing.fetch_add(1, std::memory_order_acq_rel);
    dropCurrentBuffer();
    currentBuffer = nextBuffer;
    requestNextBuffer();
    return true;
}

// The decode buffer's last frame moves to its front (zeros before the first slice); returns where the
// new frames go.
inline float* Voice::carryLastFrame(int length)
{
    if (decode.readEnd == -999)
        std::fill(decode.frames, decode.frames + channels, 0.0f);
    else
        for (int c = 0; c < channels; ++c)
            decode.frames[c] = decode.frames[decode.readEnd - channels + c];
    decode.readIndex = 0;
    decode.readEnd = channels * (length + 1);
    return decode.frames + channels;
}

// Moves the read position past `length` frames and runs the timed end's countdown; returns the first
// frame to decode.
inline int Voice::advancePlayPos(int length)
{
    const int first = reverse ? playPos - length + 1 : playPos;
    playPos += reverse ? -length : length;
    if (countdown > 0)
    {
        countdown -= length;
        if (countdown < 1)
        {
            countdown = 0;
            endCountdown();
            // A timed note's stretcher freezes its last sound into a decaying tail (when enabled).
            if (timeStretcher != nullptr)
                timeStretcher->startFreeze();
        }
    }
    return first;
}

// The high-frequency correction of the linear qualities (not for Eco at exactly unity rate and phase,
// where the frames are read as they are).
inline void Voice::liftSliceHighs(float* frames, int length)
{
    const float k = kQualitySettings[quality].hfCorrection;
    if (k > 0 && !(quality == QualityEco && rate == 1.0f && decode.phase == 0.0f))
        for (int ch = 0; ch < channels && ch < 8; ++ch)
            hfState[ch] = liftHighFrequencies(frames + ch, length, channels, k, hfState[ch]);
}

// "De-glitch Start": the first slice turns smoothly from its difference signal into the signal, so a
// start inside a waveform does not click.
inline void Voice::deglitchFirstSlice(int length)
{
    deglitchPending = false;
    const int frameCount = length;
    if (frameCount <= 2)
        return;
    float* frames = decode.frames; // frame 0 is the carried one
    for (int j = 1; j <= frameCount - 2; ++j)
    {
        const float g = 1.0f - static_cast<float>(j) / static_cast<float>(frameCount - 1);
        const float G = g * g * (3 - 2 * g);
        for (int ch = 0; ch < channels; ++ch)
            frames[j * channels + ch] -= G * frames[(j + 1) * channels + ch];
    }
}

// Slices for the kernels from the stretcher's output, 32 frames at a time behind the carried frame; a
// new block of output when the last is used up. False, with the buffer dropped, when it has ended.
bool Voice::stretchedSlice()
{
    if (!stretching)
        return false;
    if (stretchedPending <= 0)
    {
        int frames = 0;
        stretchedFrames = channels == 1 ? timeStretcher->render(frames) : timeStretcher->renderStereo(frames);
        if (stretchedFrames == nullptr || frames <= 0)
        {
            stretching = false;
            stretchedPending = 0;
            dropCurrentBuffer();
            return false;
        }
        stretchedPending = frames;
    }
    const int length = std::min(kStretchSlice, stretchedPending);
    float* out = carryLastFrame(length);
    std::copy(stretchedFrames, stretchedFrames + static_cast<size_t>(length) * channels, out);
    stretchedFrames += static_cast<size_t>(length) * channels;
    stretchedPending -= length;
    return true;
}

void Voice::phaseVocInput(float* frames, int& count)
{
    const int wanted = std::max(count, 0);
    int delivered = 0;
    while (delivered < wanted)
    {
        int piece = wanted - delivered;
        if (!nextSlice(frames + static_cast<size_t>(delivered) * channels, &piece) || piece <= 0)
            break;
        delivered += piece;
    }
    std::fill(frames + static_cast<size_t>(delivered) * channels, frames + static_cast<size_t>(wanted) * channels, 0.0f);
    count = delivered;
}

// Frames of a plain forward read inside the current buffer come straight from it: not while the slices
// change their frames (the high-frequency lift, the first slice's de-glitch), not for the codec, the
// stretcher, a reversed voice or a timed end's countdown.
int Voice::directFrames(float* const* rows, int count)
{
    if (currentBuffer == nullptr || timeStretcher != nullptr || reverse || countdown > 0 || deglitchPending
        || decode.readEnd == -999 || kQualitySettings[quality].hfCorrection > 0 || channels > Interpolator::kMaxChannels)
        return 0;
    const int take = std::min(framesAvailable(), count);
    if (take < 1)
        return 0;
    const int first = playPos - currentBuffer->firstFrame;
    const float gain = kQualitySettings[quality].decodeGain;
    if (rows != nullptr && !currentBuffer->toFloatRows(rows, first, take, gain, streamServer))
        return 0;
    // The last frame stays in the decode buffer, taken in, as a slice's last frame would (the rows
    // hold it converted already).
    bool rowsComplete = rows != nullptr;
    for (int c = 0; c < channels && rowsComplete; ++c)
        rowsComplete = rows[c] != nullptr;
    if (rowsComplete)
    {
        for (int c = 0; c < channels; ++c)
            decode.frames[c] = rows[c][take - 1];
    }
    else
    {
        float* last[Interpolator::kMaxChannels];
        for (int c = 0; c < channels; ++c)
            last[c] = decode.frames + c;
        if (!currentBuffer->toFloatRows(last, first + take - 1, 1, gain, streamServer))
            return 0;
    }
    playPos += take;
    decode.readIndex = 0;
    decode.readEnd = channels;
    return take;
}

bool Voice::nextSlice(float* target, int* count)
{
    if (target == nullptr && timeStretcher != nullptr)
        return stretchedSlice();
    if (currentBuffer == nullptr)
        return false;
    int d = framesAvailable();
    if (d < 1)
    {
        if (!moveToNextBuffer())
            return false;
        d = framesAvailable();
        if (d < 1)
        {
            dropCurrentBuffer();
            return false;
        }
    }

    int length = 0;
    float* out = nullptr;
    if (target != nullptr)
    {
        if (d < *count)
        {
            std::fill(target + static_cast<size_t>(d) * channels, target + static_cast<size_t>(*count) * channels, 0.0f);
            *count = d;
        }
        length = *count;
        out = target;
    }
    else
    {
        length = std::min(d <= 64 ? d : 32, (DecodeBuffer::kFloats - channels) / channels);
        out = carryLastFrame(length);
    }

    const int first = advancePlayPos(length);
    currentBuffer->toFloatBuffer(out, first - currentBuffer->firstFrame, reverse ? -length : length,
                                 kQualitySettings[quality].decodeGain, streamServer, &decoder);
    if (target == nullptr)
    {
        liftSliceHighs(out, length);
        if (deglitchPending)
            deglitchFirstSlice(length);
    }
    return true;
}

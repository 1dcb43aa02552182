#include "Voice.h"

#include "Bus.h"
#include "HighFrequencyLift.h"
#include "Sample.h"
#include "SamplePool.h"

#include "../scripting/ScriptEvent.h"
#include "../state/Context.h"
#include "../state/DebugText.h"
#include "../state/Group.h"
#include "../state/Instrument.h"
#include "../state/Zone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr float kCentre = 0.70710677f;
constexpr float kSilence = 0.000001f;

int roundDown256(int frame)
{
    return frame / 256 * 256;
}
} // namespace

Voice::~Voice()
{
    std::free(memory);
}

void Voice::setMemoryBuffer(void* newMemory, int capacity)
{
    std::free(memory);
    memory = newMemory;
    memoryCapacity = newMemory != nullptr ? capacity : 0;
    memoryInUse = 0;
}

void* Voice::getMemoryBuffer(int bytes)
{
    if (bytes > memoryCapacity)
        return nullptr;
    memoryInUse = bytes;
    return memory;
}

bool Voice::allStreamBuffersBusy() const
{
    return slots[0].state.load(std::memory_order_acquire) == StreamBuffer::LoadRequested
           && slots[1].state.load(std::memory_order_acquire) == StreamBuffer::LoadRequested;
}

float Voice::getPlayPos() const
{
    return static_cast<float>(playPos) * positionScale;
}

// ---- Note-on ------------------------------------------------------------------------------------------

void Voice::noteOn(ScriptEvent* newEvent, Zone* newZone)
{
    event = newEvent;
    if (event != nullptr)
    {
        nextInEvent = event->firstVoice;
        event->firstVoice = this;
    }
    zone = newZone;
    state = Playing;
    key = event != nullptr ? event->note : key;
    quality = group != nullptr ? std::clamp(group->getInt(Group::kQuality), 0, 6) : QualityLagrange;
    currentBuffer = nullptr;
    nextBuffer = nullptr;
    context = group != nullptr ? group->getContext() : nullptr;
    instrument = group != nullptr ? dynamic_cast<Instrument*>(group->getParent()) : nullptr;
    rateValid = false;
    sample = zone != nullptr ? zone->getSample() : nullptr;
    released = false;
    hasGenerator = false;
    age = 0;
    extraGain = leftGain = rightGain = 0;
    extraGainStep = leftGainStep = rightGainStep = 0;
    decode.readEnd = -999;
    decode.readIndex = 0;
    decode.phase = 0;
    if (sample == nullptr || context == nullptr || sample->status.load(std::memory_order_acquire) == Sample::NotFound)
    {
        channels = renderChannels = 0;
        return;
    }

    channels = std::max(1, sample->channels);
    renderChannels = std::min(channels, Bus::kMaxChannels);
    decode.channels = channels;
    decode.renderChannels = renderChannels;
    positionScale = sample->length > 0 ? 1.0f / static_cast<float>(sample->length) : 0.0f;
    streamServer = sample->pool != nullptr ? sample->pool->getStreamServer() : nullptr;

    fadeRate = event != nullptr ? event->pendingFadeRate : 0.0f;
    fadeStops = event != nullptr && event->fadeStops;
    fadeGain = fadeRate > 0 ? -fadeRate : 1.0f;
    if (fadeRate > 0)
        fadeGain = 0.0f;

    keyPitch = (key - 60) * 0.083333336f;
    velocity = ((event != nullptr ? event->value : 1) - 1) * 0.007936508f;
    releaseVelocity = 0;
    releaseTimer = 0;
    const float releaseTime = group != nullptr ? static_cast<float>(group->getReal(Group::kReleaseTimer)) : 0.0f;
    if (event != nullptr && group != nullptr && group->getInt(Group::kReleaseTrigger) != 0 && releaseTime > 0)
    {
        const double held = static_cast<double>(static_cast<uint32_t>(context->sampleCounter) - event->startSample)
                            / context->sampleRate;
        if (held / releaseTime < 1)
            releaseTimer = static_cast<float>(1 - held / releaseTime);
    }
    const double tracking = group != nullptr ? group->getReal(Group::kTracking) : 100.0;
    baseRate = static_cast<float>(std::exp((key - zone->getInt(Zone::kRootKey)) * tracking * 0.0005776226504666211)
                                  * sample->sampleRate / context->sampleRate);
    reverse = zone->getInt(Zone::kReverse) != 0;

    // Key and velocity crossfades.
    const float curve = zone->fadeCurve;
    auto shape = [curve](float m) { return m + curve * (m - 1) * m; };
    const int lk = zone->getInt(Zone::kLowKey), hk = zone->getInt(Zone::kHighKey);
    const int lv = zone->getInt(Zone::kLowVel), hv = zone->getInt(Zone::kHighVel);
    const int a = zone->getInt(Zone::kLowKeyFade), b = zone->getInt(Zone::kHighKeyFade);
    const int c = zone->getInt(Zone::kLowVelFade), d = zone->getInt(Zone::kHighVelFade);
    const int v = event != nullptr ? event->value : 127;
    float g = kCentre;
    if (a != 0 || b != 0)
    {
        if (key < lk + a)
            g = shape(static_cast<float>(key - lk + 1) / static_cast<float>(a + 1)) * kCentre;
        else if (key > hk - b)
            g = shape(static_cast<float>(hk - key + 1) / static_cast<float>(b + 1)) * kCentre;
    }
    xfadeGain = g;
    if (c != 0 || d != 0)
    {
        if (v < lv + c)
            xfadeGain = shape(static_cast<float>(v - lv + 1) / static_cast<float>(c + 1)) * g;
        else if (v > hv - d)
            xfadeGain = shape(static_cast<float>(hv - v + 1) / static_cast<float>(d + 1)) * g;
    }

    // Levels without modulation; the output gains start at their targets.
    updateLevels(0);
    extraGain += 64 * extraGainStep;
    leftGain += 64 * leftGainStep;
    rightGain += 64 * rightGainStep;
    extraGainStep = leftGainStep = rightGainStep = 0;

    startPosition();
}

void Voice::startPosition()
{
    const int R = zone->getInt(Zone::kStartModRange);
    const int zoneStart = zone->getInt(Zone::kStart);
    const int zoneEnd = zone->getInt(Zone::kEnd);
    const bool loop = zone->getInt(Zone::kLoop) != 0;
    const int loopStart = zone->getInt(Zone::kLoopStart);
    const int zoneLoopEnd = zone->getInt(Zone::kLoopEnd);
    const int L = zoneLoopEnd - loopStart;
    const int follows = group != nullptr ? group->getInt(Group::kLoopFollowsStart) : 0;
    int offset = 0;
    if (follows == 0 || L <= 0)
    {
        loopEnd = zoneLoopEnd;
        const double startSeconds = event != nullptr ? event->startOffset : 0.0;
        const double u = static_cast<double>(R) * sampleStart + sample->sampleRate * startSeconds;
        offset = static_cast<int>(std::clamp(u, static_cast<double>(-R), static_cast<double>(R)));
    }
    else
    {
        int q = 0;
        if (follows == 1)
            q = static_cast<int>(R * sampleStart);
        else
            q = L * static_cast<int>((R / L) * sampleStart);
        q = std::clamp(q, 0, std::max(0, loopStart));
        loopEnd = q + L;
        offset = q;
        if (follows == 3)
            offset = q + std::rand() % L;
    }
    if (reverse)
    {
        playPos = std::min(zoneEnd - 1 - offset, sample->length - 1);
    }
    else
    {
        playPos = zoneStart + offset;
        if (loop && L > 0 && playPos >= zoneLoopEnd)
            playPos = loopStart + (playPos - loopStart) % L;
        playPos = std::max(playPos, 0);
    }
    const float delaySeconds = event != nullptr ? event->fadeOutAfterDelay : 0.0f;
    countdown = delaySeconds > 0 ? static_cast<int>(delaySeconds * sample->sampleRate) : 0;
    decode.phase = 0;
    decode.readEnd = -999;
    std::fill(std::begin(hfState), std::end(hfState), 0.0f);

    currentBuffer = residentBufferAt(playPos);
    if (currentBuffer == nullptr)
        return;
    if (!currentBuffer->isReady())
    {
        currentBuffer = nullptr;
        // Printed from the message side: the render thread only queues the text.
        if (instrument != nullptr)
            instrument->getScriptInterface().postText("No preload buffer!");
        return;
    }
    currentBuffer->playing.fetch_add(1, std::memory_order_acq_rel);
    decoder.init();
    requestNextBuffer();
    deglitchPending = group != nullptr && group->getInt(Group::kDeglitchStart) != 0;
    nextSlice(nullptr, nullptr);
    interpolator.prepare(quality, decode, currentBuffer != nullptr);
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
    const int R = zone->intRow(Zone::kStartModRange);
    const int loopStart = zone->intRow(Zone::kLoopStart);
    const int L = zone->intRow(Zone::kLoopEnd) - loopStart;
    const int follows = group != nullptr ? group->intRow(Group::kLoopFollowsStart) : 0;
    if (follows == 0 || L <= 0)
    {
        loopEnd = zone->intRow(Zone::kLoopEnd);
        return loopStart;
    }
    int q = follows == 1 ? static_cast<int>(R * sampleStart) : L * static_cast<int>((R / L) * sampleStart);
    q = std::clamp(q, 0, std::max(0, loopStart));
    loopEnd = q + L;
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
        slot = &slots[nextSlot];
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
        slot = &slots[nextSlot];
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

bool Voice::nextSlice(float* target, int* count)
{
    if (currentBuffer == nullptr)
        return false;
    const bool loop = zone->intRow(Zone::kLoop) != 0;
    auto available = [&]() {
        if (!reverse)
        {
            const int limit = loop ? loopEnd : zone->intRow(Zone::kEnd);
            return std::min(currentBuffer->endFrame, limit) - playPos;
        }
        const int limit = loop ? zone->intRow(Zone::kLoopStart) : zone->intRow(Zone::kStart);
        return playPos - std::max(limit, currentBuffer->firstFrame) + 1;
    };
    int d = available();
    if (d < 1)
    {
        if (nextBuffer == nullptr || !nextBuffer->isReady())
        {
            dropCurrentBuffer();
            return false;
        }
        if (loop)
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
        d = available();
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
        length = d <= 64 ? d : 32;
        length = std::min(length, (DecodeBuffer::kFloats - channels) / channels);
        if (decode.readEnd == -999)
            std::fill(decode.frames, decode.frames + channels, 0.0f);
        else
            for (int c = 0; c < channels; ++c)
                decode.frames[c] = decode.frames[decode.readEnd - channels + c];
        decode.readIndex = 0;
        decode.readEnd = channels * (length + 1);
        out = decode.frames + channels;
    }

    const int first = reverse ? playPos - length + 1 : playPos;
    playPos += reverse ? -length : length;
    if (countdown > 0)
    {
        countdown -= length;
        if (countdown < 1)
        {
            countdown = 0;
            endCountdown();
        }
    }
    const float gain = kQualitySettings[quality].decodeGain;
    currentBuffer->toFloatBuffer(out, first - currentBuffer->firstFrame, reverse ? -length : length, gain,
                                 streamServer, &decoder);

    const float k = kQualitySettings[quality].hfCorrection;
    if (target == nullptr && k > 0 && !(quality == QualityEco && rate == 1.0f && decode.phase == 0.0f))
    {
        for (int ch = 0; ch < channels && ch < 8; ++ch)
            hfState[ch] = liftHighFrequencies(out + ch, length, channels, k, hfState[ch]);
    }
    if (target == nullptr && deglitchPending)
    {
        deglitchPending = false;
        const int F = length;
        if (F > 2)
        {
            float* frames = decode.frames; // frame 0 is the carried one
            for (int j = 1; j <= F - 2; ++j)
            {
                const float g = 1.0f - static_cast<float>(j) / static_cast<float>(F - 1);
                const float G = g * g * (3 - 2 * g);
                for (int ch = 0; ch < channels; ++ch)
                    frames[j * channels + ch] -= G * frames[(j + 1) * channels + ch];
            }
        }
    }
    return true;
}

// ---- Levels, release and fades -----------------------------------------------------------------------------

void Voice::updateLevels(int n)
{
    if (context != nullptr && n > 0)
        age += static_cast<float>(n) * context->samplePeriod;
    amplitude = (event != nullptr ? event->volume : 1.0f) * zone->gain * xfadeGain;
    pan = (group != nullptr ? static_cast<float>(group->realRow(Group::kPan)) : 0.5f) + zone->panOffset
          + (event != nullptr ? event->pan : 0.0f);
    pitch = (instrument != nullptr ? static_cast<float>(instrument->getTune()) : 0.0f) + keyPitch
            + (group != nullptr ? static_cast<float>(group->realRow(Group::kTune)) * (1.0f / 12.0f) : 0.0f)
            + (event != nullptr ? event->tune : 0.0f);
    sampleStart = group != nullptr ? static_cast<float>(group->realRow(Group::kSampleStart)) : 0.0f;
    const float octaves = pitch - keyPitch + zone->tuneOctaves;
    if (octaves != rateOctaves || !rateValid)
    {
        // The rate changes only with pitch: the power is taken again only then.
        rateOctaves = octaves;
        rateFactor = std::exp2(octaves);
        rateValid = true;
    }
    rate = rateFactor * baseRate;
    pan = std::clamp(pan, 0.0f, 1.0f);
    amplitude = std::max(amplitude, 0.0f);
    if (fadeRate != 0)
    {
        fadeGain += fadeRate;
        if (fadeGain >= 1)
            fadeGain = 1;
        else if (fadeGain <= 0 && fadeRate < 0)
            fadeGain = 0;
    }
    amplitude *= fadeGain;
    const float h = (pan - pan * pan) * 0.828427f;
    const float extraTarget = kCentre * amplitude;
    const float leftTarget = (1 + h - pan) * amplitude;
    const float rightTarget = (pan + h) * amplitude;
    extraGainStep = (extraTarget - extraGain) * (1.0f / 64);
    leftGainStep = (leftTarget - leftGain) * (1.0f / 64);
    rightGainStep = (rightTarget - rightGain) * (1.0f / 64);
}

void Voice::noteOff()
{
    state = Released;
    releaseStamp = context != nullptr ? static_cast<uint32_t>(context->sampleCounter) : 0;
    releaseVelocity = event != nullptr ? event->releaseVelocity / 64.0f - 1.0f : 0.0f;
    const float releaseTime = group != nullptr ? static_cast<float>(group->getReal(Group::kReleaseTimer)) : 0.0f;
    if (releaseTime > 0 && event != nullptr && context != nullptr)
    {
        const double held = static_cast<double>(static_cast<uint32_t>(context->sampleCounter) - event->startSample)
                            / context->sampleRate;
        if (held < releaseTime)
            releaseTimer = static_cast<float>(1 - held / releaseTime);
    }
    released = true;
    fadeToKill();
}

void Voice::fadeToKill()
{
    const float block = context != nullptr ? static_cast<float>(context->renderBlockSize) : 64.0f;
    const float sampleRate = context != nullptr ? context->sampleRate : 44100.0f;
    const float candidate = -1000.0f * block / (static_cast<float>(fadeTimeMs) * sampleRate);
    fadeRate = std::min(fadeRate, candidate);
    fadeStops = true;
}

void Voice::steal()
{
    state = Stolen;
    fadeToKill();
}

void Voice::endCountdown()
{
    countdown = 0;
    const float after = event != nullptr ? event->fadeOutAfterTime : -1.0f;
    if (after < 0)
    {
        noteOff();
        return;
    }
    const float sampleRate = context != nullptr ? context->sampleRate : 44100.0f;
    const float block = context != nullptr ? static_cast<float>(context->renderBlockSize) : 64.0f;
    const int d = static_cast<int>(after * sampleRate / (block * std::fabs(rate)));
    fadeRate = std::min(fadeRate, d >= 2 ? -1.01f / static_cast<float>(d - 1) : -1.01f);
    fadeStops = true;
}

void Voice::free()
{
    if (event != nullptr)
    {
        for (Voice** at = &event->firstVoice; *at != nullptr; at = &(*at)->nextInEvent)
        {
            if (*at == this)
            {
                *at = nextInEvent;
                break;
            }
        }
    }
    event = nullptr;
    nextInEvent = nullptr;
    slots[0].state.store(StreamBuffer::Cancelled, std::memory_order_release);
    slots[1].state.store(StreamBuffer::Cancelled, std::memory_order_release);
    dropCurrentBuffer();
    nextBuffer = nullptr;
}

// ---- Render ------------------------------------------------------------------------------------------------

bool Voice::render(Bus* voiceBus, Bus* groupBus, int n)
{
    if (zone == nullptr || renderChannels == 0)
        return false;
    updateLevels(n);

    groupBus->activeMask |= ((1u << renderChannels) - 1u) | 2u;

    float* out[Bus::kMaxChannels];
    for (int ch = 0; ch < renderChannels; ++ch)
        out[ch] = voiceBus->channels[ch];
    int produced = 0;
    if (currentBuffer != nullptr)
        produced = interpolator.render(quality, decode, *this, out, n, rate);
    if (produced < n)
        for (int ch = 0; ch < renderChannels; ++ch)
            std::fill(out[ch] + produced, out[ch] + n, 0.0f);

    // Mix into the group bus with per-sample gain ramps (the gain of sample i is the start gain plus i
    // steps, written so that the loops vectorise).
    float* left = groupBus->channels[0];
    float* right = groupBus->channels[1];
    const float* source0 = out[0];
    const float* source1 = renderChannels > 1 ? out[1] : out[0];
    const float l = leftGain, r = rightGain, ls = leftGainStep, rs = rightGainStep;
    for (int i = 0; i < n; ++i)
    {
        const float k = static_cast<float>(i);
        left[i] += source0[i] * (l + k * ls);
        right[i] += source1[i] * (r + k * rs);
    }
    for (int ch = 2; ch < renderChannels; ++ch)
    {
        const float e = extraGain, es = extraGainStep;
        float* dst = groupBus->channels[ch];
        for (int i = 0; i < n; ++i)
            dst[i] += out[ch][i] * (e + static_cast<float>(i) * es);
    }
    const float steps = static_cast<float>(n);
    leftGain += leftGainStep * steps;
    rightGain += rightGainStep * steps;
    extraGain += extraGainStep * steps;

    if (fadeStops && amplitude + fadeGain < kSilence)
        return false;
    if (produced > 0 || hasGenerator)
        return true;
    for (int ch = 0; ch < renderChannels; ++ch)
        for (int i = 0; i < n; ++i)
            if (std::fabs(out[ch][i]) > kSilence)
                return true;
    return false;
}

#include "audio/Voice.h"

#include "audio/Bus.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/Simd16.h"
#include "audio/Simd8.h"

#include "filters/Filter.h"
#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr float kCentre = 0.70710677f;
constexpr float kSilence = 0.000001f;
// Gains are ramped toward their targets over one full render block.
constexpr float kRampSamples = 64.0f;
// Bounds of the modulated values: pitch reaches the rate only within this many octaves, and the
// amplitude stays below +36 dB whatever the routings multiply together.
constexpr float kMaxRateOctaves = 12.0f;
constexpr float kMaxAmplitude = 64.0f;
// The sample start that modulation can ask for, well inside what frame numbers can hold.
constexpr float kMaxSampleStart = 2.0f;
// Event modulation parameters of a voice without an event.
constexpr float kNoEventParams[8] = {};

int channelMask(int count)
{
    return count > 0 ? static_cast<int>((1u << count) - 1u) | 2 : 0;
}

#if QE_HAS_AVX512_PATH
// mixRamped's loop sixteen samples at a time into one or (for a mono source feeding both sides) two
// destinations, each with its own gain ramp: the source is read once. Returns where it stopped.
template <int kOutputs>
QE_AVX512 int mixRamped16(float* const* dst, const float* src, int n, const float* gain, const float* step)
{
    __m512 index = _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f,
                                  13.0f, 14.0f, 15.0f);
    const __m512 sixteen = _mm512_set1_ps(16.0f);
    __m512 g[kOutputs], s[kOutputs], steady[kOutputs];
    for (int k = 0; k < kOutputs; ++k)
    {
        g[k] = _mm512_set1_ps(gain[k]);
        s[k] = _mm512_set1_ps(step[k]);
        // A steady gain: i x step is a zero of step's sign, so every sample's gain is gain + step.
        steady[k] = _mm512_set1_ps(gain[k] + step[k]);
    }
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512 x = _mm512_loadu_ps(src + i);
        for (int k = 0; k < kOutputs; ++k)
        {
            const __m512 ramp = step[k] == 0.0f ? steady[k] : _mm512_add_ps(g[k], _mm512_mul_ps(index, s[k]));
            _mm512_storeu_ps(dst[k] + i, _mm512_add_ps(_mm512_loadu_ps(dst[k] + i), _mm512_mul_ps(x, ramp)));
        }
        index = _mm512_add_ps(index, sixteen);
    }
    return i;
}
#endif

#if QE_HAS_AVX2_PATH
// mixRamped's loop eight samples at a time from sample i; returns where it stopped.
QE_AVX2 int mixRamped8(float* dst, const float* src, int i, int n, float gain, float step)
{
    if (step == 0.0f)
    {
        // A steady gain: i x step is a zero of step's sign, so every sample's gain is gain + step.
        const __m256 g = _mm256_set1_ps(gain + step);
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_loadu_ps(dst + i), _mm256_mul_ps(_mm256_loadu_ps(src + i), g)));
        return i;
    }
    __m256 index = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)),
                                 _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f));
    const __m256 g = _mm256_set1_ps(gain), s = _mm256_set1_ps(step), eight = _mm256_set1_ps(8.0f);
    for (; i + 8 <= n; i += 8)
    {
        const __m256 ramp = _mm256_add_ps(g, _mm256_mul_ps(index, s));
        _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_loadu_ps(dst + i), _mm256_mul_ps(_mm256_loadu_ps(src + i), ramp)));
        index = _mm256_add_ps(index, eight);
    }
    return i;
}
#endif

// dst[i] += src[i] x (gain + i x step) from sample i, written so that the loop vectorises (eight at a
// time where the processor runs AVX2, with the same arithmetic).
void mixRampedFrom(float* dst, const float* src, int i, int n, float gain, float step)
{
#if QE_HAS_AVX2_PATH
    if (n - i >= 8 && simd8::available())
        i = mixRamped8(dst, src, i, n, gain, step);
#endif
    for (; i < n; ++i)
        dst[i] += src[i] * (gain + static_cast<float>(i) * step);
}

void mixRamped(float* dst, const float* src, int n, float gain, float step)
{
    int i = 0;
#if QE_HAS_AVX512_PATH
    if (n >= 16 && simd16::available())
        i = mixRamped16<1>(&dst, src, n, &gain, &step);
#endif
    mixRampedFrom(dst, src, i, n, gain, step);
}

// A mono source into the two sides, each with its own ramp: what mixRamped gives for each side.
void mixRampedToBothSides(float* left, float* right, const float* src, int n, float leftGain, float leftStep,
                          float rightGain, float rightStep)
{
    int i = 0;
#if QE_HAS_AVX512_PATH
    if (n >= 16 && simd16::available())
    {
        float* const dst[2] = {left, right};
        const float gain[2] = {leftGain, rightGain}, step[2] = {leftStep, rightStep};
        i = mixRamped16<2>(dst, src, n, gain, step);
    }
#endif
    mixRampedFrom(left, src, i, n, leftGain, leftStep);
    mixRampedFrom(right, src, i, n, rightGain, rightStep);
}
} // namespace

Voice::Voice() : random(dsp::randomNext()) {}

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

const PhaseVocShared* Voice::installTimeStretcher(PhaseVoc* stretcher)
{
    if (stretcher == nullptr || channels > 2 || instrument == nullptr)
        return nullptr;
    timeStretcher = stretcher;
    return &instrument->getVoicePool().shared;
}

bool Voice::allStreamBuffersBusy() const
{
    auto busy = [](const StreamBuffer& slot) {
        const int state = slot.state.load(std::memory_order_acquire);
        return state == StreamBuffer::LoadRequested || state == StreamBuffer::Loading;
    };
    return busy(slots[0]) && busy(slots[1]);
}

float Voice::getPlayPos() const
{
    return static_cast<float>(playPos) * positionScale;
}

// ---- VoiceInfo ----------------------------------------------------------------------------------------

const VoiceParams& Voice::getPitch(bool isGenerator)
{
    if (isGenerator)
        hasGenerator = true;
    return *this;
}

intptr_t Voice::getInfo(int what) const
{
    switch (what)
    {
    case kInfoContext: return reinterpret_cast<intptr_t>(context);
    case kInfoEvent: return reinterpret_cast<intptr_t>(event);
    case kInfoKey: return key;
    case kInfoVelocity: return event != nullptr ? event->value : 0;
    case kInfoZone: return reinterpret_cast<intptr_t>(zone);
    default: return 0;
    }
}

void Voice::setModSource(int index, float value)
{
    if (!std::isfinite(value))
        return;
    // Integer forms of values far outside their range would not fit.
    value = std::clamp(value, -2000.0f, 2000.0f);
    if (index >= 0)
    {
        if (instrument != nullptr)
            instrument->setControllerValue(index, value, static_cast<int>(value * 127.999f));
    }
    else if (index >= -8 && event != nullptr)
    {
        event->modPars[-1 - index] = value;
        event->eventPars[-1 - index] = static_cast<int32_t>(value * 1000000.0f);
    }
}

// ---- Note-on ------------------------------------------------------------------------------------------

void Voice::noteOn(ScriptEvent* newEvent, Zone* newZone)
{
    linkToEvent(newEvent);
    zone = newZone;
    state = Playing;
    key = event != nullptr ? event->note : key;
    quality = group != nullptr ? std::clamp(group->getInt(Group::kQuality), 0, 6) : QualityLagrange;
    if (!takeSample())
        return;
    startFades();
    takeNoteValues();
    computeBaseRate();
    reverse = zone->getInt(Zone::kReverse) != 0;
    computeCrossfadeGain();
    initMod();
    startPosition();
}

void Voice::linkToEvent(ScriptEvent* newEvent)
{
    event = newEvent;
    if (event != nullptr)
    {
        nextInEvent = event->firstVoice;
        event->firstVoice = this;
    }
}

// The sample, the context and the channel counts; false (a silent voice that its first render ends)
// when there is nothing to play.
bool Voice::takeSample()
{
    currentBuffer = nullptr;
    nextBuffer = nullptr;
    numFilters = 0;
    chainRendersAlone = false;
    timeStretcher = nullptr;
    stretchedFrames = nullptr;
    stretchedPending = 0;
    stretching = false;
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
    modulation.numSources = modulation.numMods = modulation.numSourceMods = 0;
    modulation.ampEnvelope = nullptr;
    if (sample == nullptr || context == nullptr || group == nullptr
        || sample->status.load(std::memory_order_acquire) == Sample::NotFound)
    {
        channels = renderChannels = 0;
        return false;
    }
    channels = std::max(1, sample->channels);
    renderChannels = std::min(channels, Bus::kMaxChannels);
    decode.channels = channels;
    decode.renderChannels = renderChannels;
    positionScale = sample->length > 0 ? 1.0f / static_cast<float>(sample->length) : 0.0f;
    streamServer = sample->pool != nullptr ? sample->pool->getStreamServer() : nullptr;
    return true;
}

// A fade the event asked for before the voice existed: a fade-in starts from silence (the set-up's
// first update adds the rate once, so the gain starts at 0).
void Voice::startFades()
{
    fadeRate = event != nullptr ? event->pendingFadeRate : 0.0f;
    fadeStops = event != nullptr && event->fadeStops;
    fadeGain = fadeRate > 0 ? -fadeRate : 1.0f;
}

float Voice::heldSeconds() const
{
    if (event == nullptr || context == nullptr)
        return 0.0f;
    return static_cast<float>(static_cast<double>(static_cast<uint32_t>(context->sampleCounter) - event->startSample)
                              / context->sampleRate);
}

void Voice::takeNoteValues()
{
    keyPitch = (key - 60) * 0.083333336f;
    velocity = ((event != nullptr ? event->value : 1) - 1) * 0.007936508f;
    releaseVelocity = 0;
    releaseTimer = 0;
    const float releaseTime = static_cast<float>(group->getReal(Group::kReleaseTimer));
    if (event != nullptr && group->getInt(Group::kReleaseTrigger) != 0 && releaseTime > 0)
    {
        const float held = heldSeconds();
        if (held / releaseTime < 1)
            releaseTimer = 1 - held / releaseTime;
    }
}

void Voice::computeBaseRate()
{
    const double tracking = group->getReal(Group::kTracking);
    baseRate = static_cast<float>(std::exp((key - zone->getInt(Zone::kRootKey)) * tracking * 0.0005776226504666211)
                                  * sample->sampleRate / context->sampleRate);
}

// Key and velocity crossfades: s(m) = m + C (m - 1) m over the fade ranges, times the centre gain
// that every voice carries.
void Voice::computeCrossfadeGain()
{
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
}

// ---- Modulation ---------------------------------------------------------------------------------------

void Voice::initMod()
{
    released = false;
    ModSourceValues values;
    values.services = instrument;
    values.random = &random;
    values.releaseTimer = &releaseTimer;
    values.releaseVelocity = &releaseVelocity;
    values.eventParams = event != nullptr ? event->modPars : kNoEventParams;
    values.zoneParams = zone->zoneParams;
    values.keyPitch = keyPitch;
    values.glideOffset = event != nullptr ? event->glideOffset : 0.0f;
    values.velocity = velocity;
    // Where the velocity lies in the zone's range: -1 at "Low Vel" up to 0 at "High Vel", so the top of
    // every velocity layer plays unmodulated.
    const int lowVel = zone->getInt(Zone::kLowVel), highVel = zone->getInt(Zone::kHighVel);
    const int eventVelocity = event != nullptr ? event->value : 127;
    values.velInZone = highVel > lowVel ? static_cast<float>(eventVelocity - highVel) / static_cast<float>(highVel - lowVel)
                                        : 0.0f;
    values.channel = event != nullptr ? event->channel : 0;
    values.sampleRate = context->sampleRate;
    modulation.begin(*group, values, VoiceModTargets{&amplitude, &pan, &pitch, &sampleStart}, context);

    // The voice starts at its levels: no gain ramp on the first render.
    updateMod(0);
    extraGain += kRampSamples * extraGainStep;
    leftGain += kRampSamples * leftGainStep;
    rightGain += kRampSamples * rightGainStep;
    extraGainStep = leftGainStep = rightGainStep = 0;

    startFilters();
}

void Voice::prefetchForRender() const
{
    // The voice's own state starts with what updateMod and the mixing read; the reading position,
    // the decode buffer's indices and the modulation lie further on.
    const char* self = reinterpret_cast<const char*>(this);
    for (int at = 0; at < 256; at += 64)
        __builtin_prefetch(self + at);
    __builtin_prefetch(&currentBuffer);
    __builtin_prefetch(&decode.readIndex);
    __builtin_prefetch(&modulation);
    __builtin_prefetch(&rateOctaves);
    __builtin_prefetch(event);
    __builtin_prefetch(zone);
}

void Voice::updateMod(int n)
{
    const float seconds = static_cast<float>(n) * context->samplePeriod;
    age += seconds;
    if (modulation.numSources > 0)
        modulation.advanceSources(seconds, n * context->beatsPerSample, context, random);

    // The unmodulated values, which the routings then move.
    amplitude = (event != nullptr ? event->volume : 1.0f) * zone->gain * xfadeGain;
    pan = static_cast<float>(group->realRow(Group::kPan)) + zone->panOffset + (event != nullptr ? event->pan : 0.0f);
    pitch = (instrument != nullptr ? static_cast<float>(instrument->getTune()) : 0.0f) + keyPitch
            + static_cast<float>(group->realRow(Group::kTune)) * (1.0f / 12.0f) + (event != nullptr ? event->tune : 0.0f);
    sampleStart = static_cast<float>(group->realRow(Group::kSampleStart));
    const bool releasing = released;
    released = false;
    if (modulation.numMods > 0 || releasing)
        modulation.apply(n, releasing, random);

    // Key tracking reaches the rate through baseRate; pitch keeps the key for the filters.
    const float octaves = std::clamp(pitch - keyPitch + zone->tuneOctaves, -kMaxRateOctaves, kMaxRateOctaves);
    if (octaves != rateOctaves || !rateValid)
    {
        // The rate changes only with pitch: the power is taken again only then.
        rateOctaves = octaves;
        rateFactor = std::exp2(octaves);
        rateValid = true;
    }
    rate = rateFactor * baseRate;
    pan = std::clamp(pan, 0.0f, 1.0f); // NaN-free: every slot the routings write is bounded
    amplitude = std::clamp(amplitude, 0.0f, kMaxAmplitude);
    sampleStart = std::clamp(sampleStart, -kMaxSampleStart, kMaxSampleStart);
    if (fadeRate != 0)
    {
        fadeGain += fadeRate;
        if (fadeGain >= 1)
            fadeGain = 1;
        else if (fadeGain <= 0 && fadeRate < 0)
            fadeGain = 0;
    }
    amplitude *= fadeGain;
    // Parabolic constant-power pan: 0.7071 each side at the centre, 1 and 0 at the sides.
    const float h = (pan - pan * pan) * 0.828427f;
    const float extraTarget = kCentre * amplitude;
    const float leftTarget = (1 + h - pan) * amplitude;
    const float rightTarget = (pan + h) * amplitude;
    extraGainStep = (extraTarget - extraGain) * (1.0f / kRampSamples);
    leftGainStep = (leftTarget - leftGain) * (1.0f / kRampSamples);
    rightGainStep = (rightTarget - rightGain) * (1.0f / kRampSamples);
}

// ---- Filter chain -------------------------------------------------------------------------------------

// Every filter of the group's chain starts on its own state of this voice, then the routings into
// the filters' parameter blocks are made.
void Voice::startFilters()
{
    const int count = std::min(group->getCount(Group::kFilters), kMaxFilters);
    numFilters = 0;
    for (int k = 0; k < count; ++k)
    {
        auto* filter = dynamic_cast<Filter*>(group->getChild(Group::kFilters, k));
        if (filter == nullptr)
            break;
        FilterState& state = filterStates[k];
        state.owner = filter;
        state.clearParams();
        state.clearState();
        filter->init(&state, this, context->samplePeriod);
        ++numFilters;
        modulation.addOwnFilterRoutings(*filter, state, group->getNumFilterModDests(k));
    }
    modulation.addGroupFilterRoutings(*group, filterStates, numFilters);
    chainRendersAlone = numFilters > 0;
    for (int k = 0; k < numFilters; ++k)
        chainRendersAlone = chainRendersAlone && filterStates[k].owner->rendersAlone();
}

void Voice::renderFilters(float** out, int n, int& channelCount)
{
    // Bypassed filters are called too: they clear their parameter blocks themselves.
    for (int k = 0; k < numFilters; ++k)
    {
        filterStates[k].owner->render(&filterStates[k], out, n, channelCount);
        channelCount = std::clamp(channelCount, 0, Bus::kMaxChannels);
    }
}

void Voice::freeFilters()
{
    for (int k = 0; k < numFilters; ++k)
        filterStates[k].owner->free(&filterStates[k]);
    numFilters = 0;
    chainRendersAlone = false;
}

// ---- Release and fades -------------------------------------------------------------------------------------

void Voice::noteOff()
{
    state = Released;
    releaseStamp = context != nullptr ? static_cast<uint32_t>(context->sampleCounter) : 0;
    releaseVelocity = event != nullptr ? event->releaseVelocity / 64.0f - 1.0f : 0.0f;
    const float releaseTime = group != nullptr ? static_cast<float>(group->getReal(Group::kReleaseTimer)) : 0.0f;
    if (releaseTime > 0 && event != nullptr && context != nullptr)
    {
        const float held = heldSeconds();
        if (held < releaseTime)
            releaseTimer = 1 - held / releaseTime;
    }
    released = true;
    // An amplitude envelope releases the voice through its own release stage.
    if (modulation.ampEnvelope == nullptr)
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

void Voice::applyFade(float newRate, bool stop)
{
    if (fadeStops)
        return;
    fadeRate = newRate;
    fadeStops = stop;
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
    freeFilters();
    // The stretcher lived in a filter state and in the scratch memory; both are the next note's now.
    timeStretcher = nullptr;
    stretching = false;
    stretchedPending = 0;
    // Requests still waiting are cancelled; a slot the server is loading stays its until it is done.
    for (StreamBuffer& slot : slots)
    {
        int expected = StreamBuffer::LoadRequested;
        slot.state.compare_exchange_strong(expected, StreamBuffer::Cancelled, std::memory_order_acq_rel);
    }
    dropCurrentBuffer();
    nextBuffer = nullptr;
    stopAwaiting();
}

// ---- Render ------------------------------------------------------------------------------------------------

bool Voice::render(Bus* voiceBus, Bus* groupBus, int n)
{
    if (awaitedRegion != nullptr)
    {
        const Await now = awaitStart();
        if (now != Await::Started)
            return now == Await::Waiting;
    }
    float* out[Bus::kMaxChannels];
    int produced = 0;
    if (!renderSourceStage(voiceBus, out, n, produced))
        return false;
    int channelCount = renderChannels;
    if (numFilters > 0)
        renderFilters(out, n, channelCount);
    return finishRender(groupBus, out, channelCount, produced, n);
}

bool Voice::renderSourceStage(Bus* voiceBus, float** out, int n, int& produced)
{
    if (zone == nullptr || renderChannels == 0)
        return false;
    updateMod(n);
    for (int ch = 0; ch < Bus::kMaxChannels; ++ch)
        out[ch] = voiceBus->channels[ch];
    produced = renderSource(out, n);
    return true;
}

bool Voice::finishRender(Bus* groupBus, float* const* out, int channelCount, int produced, int n)
{
    groupBus->activeMask |= static_cast<uint32_t>(channelMask(channelCount));
    mixInto(groupBus, out, channelCount, n);
    return stillAlive(produced, out, channelCount, n);
}

bool Voice::sameChain(const Voice& other) const
{
    if (numFilters != other.numFilters)
        return false;
    for (int k = 0; k < numFilters; ++k)
        if (filterStates[k].owner != other.filterStates[k].owner)
            return false;
    return true;
}

bool Voice::filtersRenderAlone() const
{
    // A voice waiting for its preload renders alone: it has nothing for the chain yet.
    return chainRendersAlone && !hasGenerator && timeStretcher == nullptr && awaitedRegion == nullptr;
}

// The sample through the quality's kernel; the part after what the source delivered is silence.
inline int Voice::renderSource(float** out, int n)
{
    int produced = 0;
    if (currentBuffer != nullptr || stretching)
        produced = interpolator.render(quality, decode, *this, out, n, rate);
    if (produced < n)
        for (int ch = 0; ch < renderChannels; ++ch)
            std::fill(out[ch] + produced, out[ch] + n, 0.0f);
    return produced;
}

// Mixes into the group bus with per-sample gain ramps (the gain of sample i is the start gain plus i
// steps); a mono voice feeds both sides.
inline void Voice::mixInto(Bus* groupBus, float* const* out, int channelCount, int n)
{
    if (channelCount > 0)
    {
        if (channelCount > 1)
        {
            mixRamped(groupBus->channels[0], out[0], n, leftGain, leftGainStep);
            mixRamped(groupBus->channels[1], out[1], n, rightGain, rightGainStep);
        }
        else
            mixRampedToBothSides(groupBus->channels[0], groupBus->channels[1], out[0], n, leftGain, leftGainStep,
                                 rightGain, rightGainStep);
        for (int ch = 2; ch < channelCount; ++ch)
            mixRamped(groupBus->channels[ch], out[ch], n, extraGain, extraGainStep);
    }
    const float steps = static_cast<float>(n);
    leftGain += leftGainStep * steps;
    rightGain += rightGainStep * steps;
    extraGain += extraGainStep * steps;
}

// The end test, rule by rule: an ended amplitude envelope (silent, or releasing the voice by a fade),
// a fade to the end, then the source or a generator, then whatever the filters still ring.
inline bool Voice::stillAlive(int produced, float* const* out, int channelCount, int n)
{
    if (modulation.ampEnvelope != nullptr && modulation.ampEnvelope->ended)
    {
        if (amplitude < kSilence)
            return false;
        if (state == Released && !fadeStops)
            fadeToKill();
    }
    if (fadeStops && amplitude + fadeGain < kSilence)
        return false;
    if (produced > 0 || hasGenerator)
        return true;
    for (int ch = 0; ch < channelCount; ++ch)
        for (int i = 0; i < n; ++i)
            if (std::fabs(out[ch][i]) > kSilence)
                return true;
    return false;
}

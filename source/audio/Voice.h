#pragma once

#include "Interpolation.h"
#include "Lossless.h"
#include "StreamBuffer.h"

#include <cstdint>

class Bus;
class Group;
class Sample;
class Zone;
struct ScriptEvent;
class VoiceGroup;
struct Context;
class Instrument;

// One sounding note of one zone. Voices are made by the voice pool when audio is initialised and
// handed out for notes; a voice reads its sample through its group's interpolation quality, runs the
// group's filter chain and mixes the result, panned and faded, into the group bus.
class Voice : private SliceSource
{
public:
    enum State
    {
        Playing = 0,
        Released = 1,
        Stolen = 2
    };

    Voice() = default;
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    void noteOn(ScriptEvent* event, Zone* zone);
    // Release (note-off or the release of the event through its group).
    void noteOff();
    void release() { noteOff(); }
    // Renders n samples into the group bus; false when the voice has finished.
    bool render(Bus* voiceBus, Bus* groupBus, int n);
    void steal();
    void fadeToKill();
    // Timed end of the note (the countdown of the sample reader ran out).
    void endCountdown();
    // Detaches the voice from its event, cancels its streaming slots and drops its buffer reference.
    void free();
    bool allStreamBuffersBusy() const;
    // The voice's scratch memory when it holds at least `bytes`, else nullptr.
    void* getMemoryBuffer(int bytes);
    void setMemoryBuffer(void* memory, int capacity);
    int getMemoryCapacity() const { return memoryCapacity; }
    // Current frame position / sample length (0 without frames).
    float getPlayPos() const;
    // Loudness used for stealing: amplitude, raised during the voice's first second.
    float loudness() const { return age < 1.0f ? amplitude + (1.0f - age) : amplitude; }

    // Links and ownership.
    Group* group = nullptr;
    ScriptEvent* event = nullptr;
    VoiceGroup* voiceGroup = nullptr;
    Voice* nextInPool = nullptr;       // instrument-wide list, or the free list
    Voice* nextInGroup = nullptr;      // the group's list
    Voice* nextInEvent = nullptr;      // the event's voice list
    Voice* nextInVoiceGroup = nullptr; // the own voice group's list
    Context* context = nullptr;

    State state = Playing;
    int key = 0;
    uint32_t releaseStamp = 0;
    Zone* zone = nullptr;
    Sample* sample = nullptr;

    // Level, pan, pitch.
    float amplitude = 0;
    float pan = 0.5f;
    float pitch = 0;
    float sampleStart = 0;
    float baseRate = 1;
    float rate = 1;
    float age = 0;
    float keyPitch = 0;
    float velocity = 0;
    float releaseVelocity = 0;
    float releaseTimer = 0;
    float xfadeGain = 0.70710677f;
    bool released = false;
    bool hasGenerator = false;

    // Fades.
    float fadeGain = 1;
    float fadeRate = 0;
    bool fadeStops = false;
    int fadeTimeMs = 10;

    // Output gains (channels 2 and up, left, right) and their per-sample steps.
    float extraGain = 0, leftGain = 0, rightGain = 0;
    float extraGainStep = 0, leftGainStep = 0, rightGainStep = 0;

    // Sample reading.
    int quality = QualityLagrange;
    int channels = 1;
    int renderChannels = 1;
    int nextSlot = 0;
    StreamBuffer slots[2];
    StreamBuffer* currentBuffer = nullptr;
    StreamBuffer* nextBuffer = nullptr;
    StreamServer* streamServer = nullptr;
    int playPos = 0;
    int countdown = 0;
    int loopEnd = 0;
    bool reverse = false;
    float positionScale = 0;
    float hfState[8] = {};
    bool deglitchPending = false;
    DecodeBuffer decode;
    Interpolator interpolator;
    // Decoder state for samples held in the engine codec, reset at note-on (kept behind the state that
    // every render reads).
    Lossless decoder;

private:
    bool nextBufferSlice() override;
    // Decodes up to `*count` frames into target (or, without target, the next slice into the decode
    // buffer). False when the source has ended.
    bool nextSlice(float* target, int* count);
    void requestNextBuffer();
    int nextLoopPos();
    StreamBuffer* residentBufferAt(int frame) const;
    void dropCurrentBuffer();
    void updateLevels(int n);
    void startPosition();

    Instrument* instrument = nullptr;
    float rateOctaves = 0;
    float rateFactor = 1;
    bool rateValid = false;
    void* memory = nullptr;
    int memoryCapacity = 0;
    int memoryInUse = 0;
};

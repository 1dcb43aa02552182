#pragma once

#include "audio/DspHelpers.h"
#include "audio/Interpolation.h"
#include "audio/Lossless.h"
#include "audio/PhaseVoc.h"
#include "audio/StreamBuffer.h"
#include "audio/VoiceInfo.h"

#include "filters/FilterState.h"
#include "modulation/VoiceModulation.h"

#include <chrono>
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
// handed out for notes; a voice reads its sample through its group's interpolation quality, runs its
// modulation once per render call, runs the group's filter chain on its own filter states and mixes
// the result, panned and faded, into the group bus.
//
// The modulated values filters read (pitch, amplitude, pan, sample start, velocity, key pitch) are the
// voice's VoiceParams. Everything a voice needs is inside it: nothing is allocated after the pool made
// it, and every operation except the scratch memory set-up runs on the audio thread.
class Voice : public VoiceInfo, public PhaseVocInput, public VoiceParams, private SliceSource
{
public:
    enum State
    {
        Playing = 0,
        Released = 1,
        Stolen = 2
    };

    Voice();
    ~Voice() override;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    void noteOn(ScriptEvent* event, Zone* zone);
    // Release (note-off or the release of the event through its group). A voice with an amplitude
    // envelope follows the envelope's release; one without fades out over its fade time.
    void noteOff();
    void release() { noteOff(); }
    // Renders n samples into the group bus; false when the voice has finished.
    bool render(Bus* voiceBus, Bus* groupBus, int n);
    // The same render in three stages, for voices whose filters run side by side with other voices':
    // the modulation and the sample into the voice's scratch channels (out, which renderSourceStage
    // points at voiceBus; false when the voice has nothing to play and has finished), then the chain
    // (renderFilters, or the filters' renderVoices for several voices), then the mixing into the group
    // bus and the end test (false when the voice has finished).
    bool renderSourceStage(Bus* voiceBus, float** out, int n, int& produced);
    // Asks the processor for the parts of the voice (and of its note and zone) that every render reads,
    // so that they arrive while the voice before it renders.
    void prefetchForRender() const;
    bool finishRender(Bus* groupBus, float* const* out, int channelCount, int produced, int n);
    // Whether the voice's chain may run side by side with other voices': every filter of it renders
    // from its own state alone (see Filter::rendersAlone), and there is at least one.
    bool filtersRenderAlone() const;
    // Whether the other voice runs the same filters in the same order.
    bool sameChain(const Voice& other) const;
    void steal();
    void fadeToKill();
    // A script fade reaching the voice: the rate and stop flag replace the current ones unless the
    // voice is already fading to its end.
    void applyFade(float rate, bool stop);
    // Timed end of the note (the countdown of the sample reader ran out).
    void endCountdown();
    // Detaches the voice from its event, ends its filters, cancels its streaming slots and drops its
    // buffer reference.
    void free();
    bool allStreamBuffersBusy() const;
    // Current frame position / sample length (0 without frames).
    float getPlayPos() const;
    // Loudness used for stealing: amplitude, raised during the voice's first second.
    float loudness() const { return age < 1.0f ? amplitude + (1.0f - age) : amplitude; }

    // ---- VoiceInfo, for filters and generators --------------------------------------------------
    const VoiceParams& getPitch(bool isGenerator) override;
    intptr_t getInfo(int what) const override;
    // The voice's scratch memory when it holds at least `bytes`, else nullptr.
    void* getMemoryBuffer(int bytes) override;
    void setModSource(int index, float value) override;
    const PhaseVocShared* installTimeStretcher(PhaseVoc* stretcher) override;

    // ---- PhaseVocInput, for the time-stretcher ---------------------------------------------------
    // Fills `count` interleaved frames of the sample; past its end the rest is zeroed and `count` is what
    // was delivered.
    void phaseVocInput(float* frames, int& count) override;

    // Scratch memory, set by the voice pool on the message thread while the voice is idle.
    void setMemoryBuffer(void* memory, int capacity);
    int getMemoryCapacity() const { return memoryCapacity; }

    // Modulation set-up at note-on, and its update once per render call (n samples).
    void initMod();
    void updateMod(int n);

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

    // Rates, age, the values of the note that routings read, and the crossfade gain (the modulated
    // levels and pitch are the VoiceParams).
    float baseRate = 1;
    float rate = 1;
    float age = 0;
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
    // slots[nextSlot] when it is free to take a request, else the other one, else nullptr.
    StreamBuffer* freeSlot();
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
    // The time-stretcher a time-stretch filter installed (its filter state holds it), its output not yet
    // handed to the kernels, and whether it still runs.
    PhaseVoc* timeStretcher = nullptr;
    const float* stretchedFrames = nullptr;
    int stretchedPending = 0;
    bool stretching = false;
    // Decoder state for samples held in the engine codec, reset at note-on (kept behind the state that
    // every render reads).
    Lossless decoder;

private:
    // Note-on stages, in the order they run.
    void linkToEvent(ScriptEvent* newEvent);
    bool takeSample();
    void startFades();
    void takeNoteValues();
    void computeBaseRate();
    void computeCrossfadeGain();
    void startFilters();
    void startPosition();

    // Start position and loops.
    int loopFollowingStart(int follows, int range, int loopLength, int loopStart) const;
    int startOffset();
    int firstFrame(int offset) const;
    void startStreaming();
    int nextLoopPos();

    // Following buffers and slices. (The stages marked inline are defined, and only used, where the
    // render path runs: in the voice's own source files.)
    bool nextBufferSlice() override;
    int directFrames(float* const* rows, int count) override;
    // Decodes up to `*count` frames into target (or, without target, the next slice into the decode
    // buffer). False when the source has ended.
    bool nextSlice(float* target, int* count);
    inline int framesAvailable() const;
    inline bool moveToNextBuffer();
    inline float* carryLastFrame(int length);
    inline int advancePlayPos(int length);
    inline void liftSliceHighs(float* frames, int length);
    inline void deglitchFirstSlice(int length);
    // A slice of the stretcher's output instead of the sample's frames.
    bool stretchedSlice();
    void requestNextBuffer();
    StreamBuffer* residentBufferAt(int frame) const;
    void dropCurrentBuffer();
    // Waiting for the preload region of the first frame: whether the voice may wait for it, the start
    // of the wait, and one render call's look at it (Started: the voice plays from this call on).
    bool mayAwait(const StreamBuffer* region) const;
    void awaitRegion(StreamBuffer* region);
    enum class Await
    {
        Started,
        Waiting,
        GaveUp
    };
    Await awaitStart();
    void stopAwaiting();

    // Render stages.
    inline int renderSource(float** out, int n);
public:
    void renderFilters(float** out, int n, int& channelCount);
private:
    inline void mixInto(Bus* groupBus, float* const* out, int channelCount, int n);
    inline bool stillAlive(int produced, float* const* out, int channelCount, int n);
    void freeFilters();
    float heldSeconds() const;

    Instrument* instrument = nullptr;
    dsp::Random random;
    float rateOctaves = 0;
    float rateFactor = 1;
    bool rateValid = false;
    void* memory = nullptr;
    int memoryCapacity = 0;
    int memoryInUse = 0;
    // A voice that starts in real time while the preload region of its first frame is still being read
    // (just after the instrument loaded) keeps its place silently, with a reader's count on the region so
    // that it stays, and starts from its first frame once the region is in: a late note rather than a
    // lost one. It gives up (as if there were no region) when the disk has not delivered within
    // kMaxPreloadWait of the clock, or when it is released or stolen before it sounded. Offline rendering
    // waits for the preload before the note.
    static constexpr std::chrono::milliseconds kMaxPreloadWait{100};
    StreamBuffer* awaitedRegion = nullptr;
    std::chrono::steady_clock::time_point awaitDeadline;

public:
    // The large per-note records come last, so that what every render call touches stays together.
    // Modulation sources and routing instances of the note.
    VoiceModulation modulation;
    // The group's filter chain: one state per filter, in chain order.
    static constexpr int kMaxFilters = 8;
    int numFilters = 0;
    // Every filter of the chain renders alone (see Filter::rendersAlone), learnt at note-on.
    bool chainRendersAlone = false;
    FilterState filterStates[kMaxFilters];
};

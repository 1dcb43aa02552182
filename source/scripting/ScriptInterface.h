#pragma once

#include "state/Context.h"
#include "state/MessageQueue.h"
#include "scripting/BuiltinVariables.h"
#include "scripting/KeyboardState.h"
#include "scripting/PgsKeys.h"
#include "scripting/ScriptConfig.h"
#include "scripting/ScriptEvent.h"

#include <atomic>
#include <cstdint>
#include <cstring>

class Instrument;
class MidiFile;
class Script;
struct Variable;

// The script event engine. Every note and controller passes through it on its way from the host to
// the voices: it turns MIDI into event records from a fixed pool of 512, runs the callbacks of the
// instrument's scripts in slot order, suspends callbacks that wait and resumes them sample-accurately
// while the instrument renders, and hands surviving notes and controllers to the instrument. It also
// keeps the built-in variables, the host's tempo and position in script terms, and implements the
// operations behind the event built-ins.
//
// Everything runs on the audio thread and allocates nothing, except init/initAudio/initScript, which
// run where the instrument is set up, and the calls marked as coming from outside the render.
class ScriptInterface
{
public:
    static constexpr int kPoolSize = ScriptConfig::kEventPoolSize;
    static constexpr int kMaxGroups = 256;
    // Events fired at one sample position before the engine lets time move on by one sample (a script
    // that keeps waiting no time cannot hold the render thread).
    static constexpr int kMaxFiringsPerCall = 4096;

    ScriptInterface();
    ScriptInterface(const ScriptInterface&) = delete;
    ScriptInterface& operator=(const ScriptInterface&) = delete;

    // ---- Set-up --------------------------------------------------------------------------------------
    void init(Instrument* instrument);
    // Attaches the engine's context (nullptr: keep the current one), rebuilds the pool and, with the
    // real context, synchronises to it, fires what is due and sends all-notes-off.
    void initAudio(Context* context);
    void initScript(Script* script);
    void setNumGroups(int n);
    int getNumGroups() const { return numGroups; }

    // ---- Audio thread ---------------------------------------------------------------------------------
    void midi(const MIDI& message, float transpose);
    // Fires every event that is due now and returns how many samples (at most length) may render before
    // the next one is due.
    int renderScriptEvents(int length);
    void updateSync();
    void lastVoiceDetached(ScriptEvent* event);
    void clearKeyDownArrays();

    // ---- Outside the render, from the thread that changes the instrument ------------------------------
    // The instrument's structure changed ("on mapping_changed"): called at the end of a write that held
    // the render lock, so the callbacks run while audio waits.
    void mappingChanged();
    // An audio output of the instrument was connected or disconnected ("on io_changed").
    void audioOutputConnected(int bus, bool connected);
    // A script control changed from outside (a relaxed atomic count, safe from any thread): its
    // on ui_control runs at the next firing on the audio thread.
    void controlChanged() { controlChangeCount.fetch_add(1, std::memory_order_relaxed); }

    // ---- Event operations for the built-ins (inside a callback) ------------------------------------
    int32_t play_note(int32_t note, int32_t velocity, int32_t offsetUs, int32_t durationUs);
    void note_off(int32_t id);
    void ignore_event(int32_t id);
    void ignore_controller();
    void setEventPar(int32_t id, int32_t parameter, int32_t value, int32_t extra);
    int32_t getEventPar(int32_t id, int32_t parameter, int32_t extra);
    void applyFade(ScriptEvent* event, float timeUs, bool stop);
    void allowGroup(ScriptEvent* event, int32_t group, bool allow);
    void fade_out_after(int32_t id, int32_t afterUs, int32_t timeUs);
    void stop_wait(int32_t id, bool skipFurtherWaits);
    void set_cc_rpn_nrpn(int32_t type, int32_t number, int32_t value);
    void set_cc_hd(int32_t channel, int32_t controller, int32_t value, int32_t range);
    void pgs_changed();
    int32_t get_event_ids(Variable* array);
    void print_active_events();
    void set_bar_start(int32_t ticks);
    void setEventMarks(int32_t id, uint32_t marks, bool set);
    int32_t event_status(int32_t id);
    void make_perfview() { keepWaitsOnRelease = true; }

    // The record an id names when the id is current; nullptr otherwise.
    ScriptEvent* getEvent(int32_t id);
    // The current event when id < 1, else getEvent(id).
    ScriptEvent* eventOrCurrent(int32_t id);
    ScriptEvent* getCurrentEvent() const { return currentEvent; }
    ScriptEvent* appendEvent();
    void sendReleaseEvent(int32_t id);

    // ---- Time ---------------------------------------------------------------------------------------
    int32_t BAR_POS_PPQ() const;
    int32_t DISTANCE_BAR_START() const;
    double song_pos_beats() const;
    double uptime_sec() const;
    int32_t ksp_timer() const;
    void reset_ksp_timer();
    int32_t usToTicks(int32_t us) const;
    int32_t ticksToUs(int32_t ticks) const;
    double getBeatsPerSecond() const { return beatsPerSecond; }

    // ---- Access ---------------------------------------------------------------------------------------
    BuiltinVariables& builtinVariables() { return variables; }
    PgsKeys& pgsKeys() { return pgs; }
    KeyboardState& keyboardState() { return keyboard; }
    Instrument* getInstrument() const { return instrument; }
    Context* getContext() const { return context; }
    int getActiveEventCount() const { return inUse; }
    // Texts printed while rendering wait in a queue (the engine's, or the instrument's own) until a
    // non-audio thread takes them with drainMessages.
    void setMessageQueue(MessageQueue* engineQueue) { queue = engineQueue != nullptr ? engineQueue : &ownQueue; }
    MessageQueue& messages() { return *queue; }
    void drainMessages();
    // Prints text (a line without its line end) through the debug channel, or queues it while the
    // engine is on the audio path.
    void postText(const char* text);
    bool isRendering() const { return rendering; }
    int32_t outgoingControl(int index) const { return outgoingRing[index & 63]; }

    // ---- MIDI phrase files ------------------------------------------------------------------------------
    // The file the scripts selected with load_midi_file (nullptr when none) and the current event of it
    // (8 bytes: position, second data byte, first data byte, status, track; all zero when none).
    MidiFile* getSelectedMidiFile() const { return selectedMidiFile; }
    void selectMidiFile(MidiFile* file) { selectedMidiFile = file; }
    uint8_t* currentMidiEvent() { return midiEvent; }
    void clearCurrentMidiEvent() { std::memset(midiEvent, 0, sizeof(midiEvent)); }
    // Called when a MIDI file module leaves the instrument: a selection of it is forgotten.
    void midiFileRemoved(const MidiFile* file)
    {
        if (selectedMidiFile == file)
        {
            selectedMidiFile = nullptr;
            clearCurrentMidiEvent();
        }
    }

private:
    // A fade of rate per 64 samples (negative fades out) with its stop flag, for the event's voices or
    // for the voices it will start.
    void fadeEvent(ScriptEvent* event, float rate, bool stop);
    friend class ScriptInterfaceTestAccess;

    // Keys of notes that no key releases.
    static constexpr int32_t kKeyNone = 128;  // a note tied to no key
    static constexpr int32_t kKeyPedal = 129; // a note held by the sustain pedal

    // Sets the rendering flag for its lifetime (texts are queued, scripts may not allocate) and restores
    // the flag it found: MIDI and firings may nest inside a render.
    class RenderingScope
    {
    public:
        explicit RenderingScope(bool& renderingFlag) : flag(renderingFlag), previous(renderingFlag) { flag = true; }
        ~RenderingScope() { flag = previous; }
        RenderingScope(const RenderingScope&) = delete;
        RenderingScope& operator=(const RenderingScope&) = delete;

    private:
        bool& flag;
        const bool previous;
    };

    ScriptEvent* takeEvent();
    void freeEvent(ScriptEvent* event);
    void resetPool();
    void pushActive(ScriptEvent* event);
    void unlinkActive(ScriptEvent* event);
    void insertDelayed(ScriptEvent* event, int32_t samples);
    void insertDelayedMicroseconds(ScriptEvent* event, double microseconds);
    bool unlinkDelayed(ScriptEvent* event);
    void cancelWait(ScriptEvent* event);
    void callScripts(ScriptEvent* event);
    void dispatchOne(ScriptEvent* event);
    void passOn(ScriptEvent* event);
    void releaseNotes(int32_t key, int32_t channel, int32_t velocity);
    void releaseAllForAllNotesOff();
    void applyPedalToNewNote(int32_t key, int32_t channel);
    void setKeyDown(int32_t key, int32_t channel, bool down);
    void fireControlChanges();
    void dispatchSimple(int32_t type, int32_t key, int32_t value);
    double nowBeats() const;
    void publishActiveEvents();
    double secondsPerSample() const;
    int32_t& var(int index) { return *variables[index].intSlot(0); }
    template <typename Visit>
    void forEachTarget(int32_t id, Visit visit);

    Instrument* instrument = nullptr;
    Context ownContext;
    Context* context = &ownContext;

    ScriptEvent pool[kPoolSize];
    ScriptEvent* freeList = nullptr;
    ScriptEvent* activeList = nullptr;
    ScriptEvent* delayedList = nullptr;
    ScriptEvent* currentEvent = nullptr;
    ScriptEvent* chainTail = nullptr;
    // Cursors of release walks in progress (callbacks may take notes out of the active list).
    static constexpr int kMaxCursors = 4;
    ScriptEvent* cursors[kMaxCursors] = {};
    int cursorDepth = 0;
    int inUse = 0;

    bool pedalDown = false;
    int32_t lastNote = -1;
    int32_t lastPassedNote = -1;
    bool keepWaitsOnRelease = false;
    uint16_t keyChannels[128] = {};
    uint16_t octaveMasks[12] = {};
    int numGroups = 0;
    double beatsPerSecond = 2.0;
    double beatsPerBar = 4.0;
    int64_t timerStart = 0;
    std::atomic<uint32_t> controlChangeCount{0};
    uint32_t controlChangeSeen = 0;
    int32_t outgoingRing[64] = {};
    int outgoingWrite = 0;
    bool rendering = false;

    BuiltinVariables variables;
    PgsKeys pgs;
    KeyboardState keyboard;
    MessageQueue ownQueue;
    MessageQueue* queue = &ownQueue;
    MidiFile* selectedMidiFile = nullptr;
    uint8_t midiEvent[8] = {};
};

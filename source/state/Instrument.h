#pragma once

#include "state/ControllerAssignments.h"
#include "state/Module.h"
#include "state/RenderServices.h"

#include <string>

#include "audio/VoicePool.h"
#include "scripting/ScriptInterface.h"

class AudioRenderLock;
class Bus;
class EffectBus;
class Group;
class Mapping;
class Script;
class Voice;
class Wavetable;
class Zone;
struct Context;
struct ScriptEvent;

// Told what happens to notes inside an instrument: the hook of tools that trace a performance and of
// tests. Called on the audio thread; implementations must be quick.
class InstrumentObserver
{
public:
    virtual ~InstrumentObserver() = default;
    // A note (or, with event.released set, its release) reaches the groups.
    virtual void noteEvent(const ScriptEvent& event) { (void)event; }
    // A controller survived the scripts.
    virtual void controllerEvent(const ScriptEvent& event) { (void)event; }
    // A zone of group groupIndex (or of a key mapping a group plays from) matched a note.
    virtual void zoneTriggered(int groupIndex, const Mapping& source, int zoneIndex, const ScriptEvent& event)
    {
        (void)groupIndex;
        (void)source;
        (void)zoneIndex;
        (void)event;
    }
    // A voice started on a zone of group groupIndex, or finished (its group returned it to the pool).
    virtual void voiceStarted(int groupIndex, const Voice& voice) { (void)groupIndex, (void)voice; }
    virtual void voiceFinished(int groupIndex, const Voice& voice) { (void)groupIndex, (void)voice; }
    // A script's message/print text.
    virtual void scriptMessage(const char* text) { (void)text; }
};

// Receives the engine parameter rows that change inside the engine (controller assignments,
// finished smoothing), with the module and row that changed.
class ParameterChangeCallback
{
public:
    virtual ~ParameterChangeCallback() = default;
    virtual void parameterChanged(Module* module, int row) = 0;
};

// The root of an instrument's module tree (its parent is the sample pool). It owns the module lists
// of the instrument, the table of MIDI controller assignments and the state that trigger conditions
// read, receives MIDI from the facade and renders groups and effect busses. It is also the entry point
// of value paths ("Groups/0/Zones/3/Root Key").
class Instrument : public Module, public RenderServices
{
public:
    static constexpr int kName = 1;
    static constexpr int kBlobNumber = 2;
    static constexpr int kBlobPath = 3;
    static constexpr int kVolume = 4;
    static constexpr int kTune = 5;
    static constexpr int kOutput = 6;
    static constexpr int kVoices = 7;
    static constexpr int kSustainPedal = 8;
    static constexpr int kGlide = 9;
    static constexpr int kDefaultKeyswitch = 10;
    static constexpr int kPitchBendRange = 11;
    static constexpr int kActiveEvents = 12;
    static constexpr int kScriptDefines = 13;
    static constexpr int kOverviewSize = 14;
    static constexpr int kVersion = 15;
    static constexpr int kEditorData = 16;
    static constexpr int kGroups = 17;
    static constexpr int kMappings = 18;
    static constexpr int kVoiceGroups = 19;
    static constexpr int kFXBusses = 20;
    static constexpr int kWavetables = 21;
    static constexpr int kMIDIFiles = 22;
    static constexpr int kDataFiles = 23;
    static constexpr int kScripts = 24;

    // Values of the "Sustain Pedal" row.
    enum SustainPedalMode : int
    {
        PedalOff = 0,
        PedalOn = 1,
        PedalLatch = 2,  // a new note releases the notes the pedal holds
        PedalDamper = 3  // a key struck again ties its note held by the pedal back to the key
    };
    // Values of the "Glide" row.
    enum GlideMode : int
    {
        GlideOff = 0,
        GlideOn = 1,  // from the last note played
        GlideAuto = 2 // from a note still held
    };

    // The newest instrument version the engine reads, and the version of the instruments it makes.
    static constexpr const char* kEngineVersion = "1.1.8";

    static constexpr int kNumAssignableControllers = ControllerAssignments::kNumControllers;
    static constexpr int kMaxScriptGroups = 256;

    explicit Instrument(Module* parent);
    ~Instrument() override;

    void setParameter(int index, ParamValue& value) override;
    bool acceptsChild(int index, const Module* child) const override;

    // ---- Value paths (the thread that changes the instrument; set takes the render lock itself) -------
    // Walks path; returns the module that owns the last parameter with its row, type, the element
    // index given in the path (-1 when none), and the current and table element counts.
    Module* find(const char* path, int& paramIndex, Param::Type& type, int& elementIndex, int& elementCount,
                 int& tableCount);
    // The ParamValue of the addressed parameter, or nullptr ("Path not found" and the path printed).
    ParamValue* get(const char* path, Param::Type& type, int& elementIndex);
    // Writes value at path. value.count < 0 writes -count consecutive elements. A string written to a
    // module row is read as a module description. See exitSet for the end of every write.
    bool set(const char* path, Param::Type type, ParamValue value, bool keepLock);
    // Finishes a write: rebuilds dirty lookups; releases the render lock unless keepLock; with a message
    // prints it and the path, each on its own line, and returns false.
    bool exitSet(bool keepLock, const char* message, const char* path);
    // Path of a module's parameter: the module path and the row name (and "/index" for an element);
    // paramIndex -1 gives the module path without its final '/'.
    std::string find(Module* module, int paramIndex, int elementIndex) const;

    // ---- Audio -----------------------------------------------------------------------------------
    // Where the instrument is set up, or under the render lock.
    void initAudio(Context* context);
    bool isAudioInitialised() const { return context != nullptr; }
    Context* getContext() const override { return context; }
    void setAudioRenderLock(AudioRenderLock* lock) { renderLock = lock; }
    bool holdsRenderLock() const { return lockHeld; }
    // Audio thread.
    void renderVoices(int offset, int count);
    void renderEffects(int count);

    // ---- MIDI, notes and controllers (audio thread) -------------------------------------------------
    void midi(const unsigned char* bytes, float transpose);
    // A note or release that survived the scripts: advances the condition state (for notes from
    // outside) and hands it to the groups the event allows.
    void noteEvent(ScriptEvent* event);
    // A controller that survived the scripts: stored as the instrument's controller state.
    void controllerEvent(ScriptEvent* event);
    // Moves a parameter toward a target over the next blocks (at most 8 at once; more are set at once).
    void smoothParameter(Module* module, int row, double target, double current);
    int getNumSmoothingSlots() const { return numSmoothing; }
    void setObserver(InstrumentObserver* newObserver) { observer = newObserver; }
    InstrumentObserver* getObserver() const { return observer; }
    void notifyZoneTriggered(int groupIndex, Mapping* source, Zone* zone, ScriptEvent* event);
    void notifyScriptMessage(const char* text);
    // A value changed inside the engine (a script, a finished smoothing): counts the change and tells
    // the internal parameter change callback.
    void reportInternalChange(Module* module, int row)
    {
        ++internalChangeCount;
        if (internalParamCallback != nullptr)
            internalParamCallback->parameterChanged(module, row);
    }

    // ---- Controller assignments and change callbacks (outside the render) ---------------------------
    // The controller assignments (see ControllerAssignments).
    bool setMidiCCAssignment(int cc, Module* module, int row) { return controllerAssignments.set(cc, module, row); }
    bool getMidiCCAssignment(int cc, Module*& module, int& row) const
    {
        return controllerAssignments.get(cc, module, row);
    }
    int findMidiCCAssignment(const Module* module, int row) const { return controllerAssignments.find(module, row); }
    void removeAssignmentsTo(const Module* root) { controllerAssignments.removeAssignmentsTo(root); }
    void setScriptParameterChangeCallback(ParameterChangeCallback* callback) { scriptParamCallback = callback; }
    void setInternalParameterChangeCallback(ParameterChangeCallback* callback) { internalParamCallback = callback; }
    uint32_t getInternalChangeCount() const { return internalChangeCount; }

    // ---- Parts ----------------------------------------------------------------------------------------
    ScriptInterface& getScriptInterface() { return scriptInterface; }
    VoicePool& getVoicePool() { return voicePool; }
    void childRemoving(Module* removed) override;
    KeyboardState& getKeyboardState() { return scriptInterface.keyboardState(); }

    // ---- Trigger condition state -------------------------------------------------------------------
    // The live value a condition of this kind tests: a controller's last value (0..127), the current
    // keyswitch (130), the round-robin counter (131) or the random value (132).
    int conditionState(int kind) const;
    // Recalculates the condition ranges now, or once audio is initialised.
    void requestConditionRecalc() override;
    void recalcConditionRanges();
    int getRoundRobinCounter() const { return roundRobin; }
    int getCurrentKeyswitch() const { return currentKeyswitch; }
    int getRandomValue() const { return randomValue; }

    // ---- Routing and controller state ---------------------------------------------------------------
    // The bus an output number addresses: output < 0 is the input of FX bus -output (nullptr when it
    // does not exist); otherwise instrument output 1..n, where 0, a number out of range or an output
    // the host does not listen to means the "Output" row (clamped to the last output), and output 1
    // when the host does not listen to that one either. For instrument outputs `gain` is multiplied by
    // the instrument's output gain.
    Bus* getBus(int output, float& gain) override;
    // Last value of controller cc as 0..1 (128: pitch bend as -1..1, 129: channel pressure), over all
    // channels, or for one MIDI channel 0..15. 0 outside the range.
    double getControllerValue(int cc) const override;
    double getControllerValue(int cc, int channel) const override;
    int getController7Bit(int cc) const;
    // Writes a controller value from inside the engine (an envelope follower publishing a level).
    void setControllerValue(int cc, double value, int value7Bit) override;
    static constexpr int kNumControllerSlots = 130;

    // ---- Derived state and helpers -------------------------------------------------------------
    void setMasterTune(double semitones);
    double getTune() const { return tuneOctaves; }
    float getOutputGain() const { return outputGain; }
    double getPitchBendRangeOctaves() const override { return pitchBendOctaves; }
    bool checkVersion() const;
    void requestLookupRecalc() { lookupRecalcRequested = true; }
    // An audio output of the instrument was connected or disconnected ("on io_changed" for the scripts).
    void audioOutputConnected(int bus, bool connected) { scriptInterface.audioOutputConnected(bus, connected); }
    // Outputs (bit i: output index i) the scripts have been told are listened to: at first the main
    // output alone, what a script written for one output takes for granted.
    uint32_t getOutputsToldToScripts() const { return outputsTold; }
    void doLookupRecalc();
    void requestUpdatePreload();
    // Set when an effect that needs fixed render blocks joins the instrument; never cleared.
    bool needsFixedBlocks() const { return fixedBlocks; }
    void setNeedsFixedBlocks() override { fixedBlocks = true; }

    Group* getGroup(int index) const;
    int indexOfGroup(const Group* group) const;
    Mapping* getMapping(int index) const override;
    EffectBus* getFXBus(int index) const override;
    Wavetable* getWavetable(int index) const override;
    Script* getScript(int index) const;
    int getNumGroups() const { return getCount(kGroups); }
    int getNumMappings() const override { return getCount(kMappings); }
    int getNumFXBusses() const { return getCount(kFXBusses); }
    int getNumScripts() const { return getCount(kScripts); }
    // Zone by script zone id: group zone = groupIndex * 1,000,000 + zoneIndex + 1; mapping zone =
    // -(mappingIndex * 1,000,000 + 999,999 - zoneIndex).
    Zone* findZone(int zoneId) const;

private:
    void onListWrite(int index, ParamValue& value);
    void updateBusOutputNumbers();
    // Render thread: tells the scripts of every output the host started or stopped listening to.
    void tellOutputConnections();
    void updateDerivedState();

    ScriptInterface scriptInterface;
    VoicePool voicePool;
    InstrumentObserver* observer = nullptr;
    Context* context = nullptr;
    uint32_t transportSeen = 0;
    uint32_t outputsTold = 1;

    // Parameter smoothing
    struct SmoothingSlot
    {
        Module* module = nullptr;
        int row = 0;
        double value = 0;
        double target = 0;
    };
    static constexpr int kSmoothingSlots = 8;
    SmoothingSlot smoothing[kSmoothingSlots];
    int numSmoothing = 0;
    double smoothingCoefficient = 0;

    // Trigger condition state
    int lowestKeyswitch = 127;
    int highestKeyswitch = 0;
    int highestAlternate = 0;
    int numRandom = 0;
    int currentKeyswitch = -1;
    int roundRobin = 0;
    int randomValue = 1;
    bool conditionRecalcPending = false;
    AudioRenderLock* renderLock = nullptr;
    bool lockHeld = false;
    // A structural write happened inside a batch that keeps the lock: initAudio runs when it ends.
    bool reinitPending = false;
    bool lookupRecalcRequested = false;
    bool fixedBlocks = false;

    float outputGain = 1.0f;
    double masterTune = 0;
    double tuneOctaves = 0;
    double pitchBendOctaves = 1;

    ControllerAssignments controllerAssignments;
    ParameterChangeCallback* scriptParamCallback = nullptr;
    ParameterChangeCallback* internalParamCallback = nullptr;
    uint32_t internalChangeCount = 0;

    // Last 7-bit value and 0..1 value of every controller (128 is pitch bend, 129 channel pressure),
    // over all channels and per channel.
    int controllerValues[kNumControllerSlots] = {};
    double controllerReals[kNumControllerSlots] = {};
    int channelControllerValues[16][kNumControllerSlots] = {};
    double channelControllerReals[16][kNumControllerSlots] = {};
};

// Path of a module from the instrument down: per level the list's name, '/', the index and '/'.
// The instrument itself has the empty path.
std::string recursiveFindInParent(const Module* module);
void recursiveFindInParent(char* out, int outSize, const Module* module);

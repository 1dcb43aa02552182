#pragma once

#include "DSPParameter.h"
#include "IProcessorState.h"
#include "KeyboardStateManager.h"
#include "MidiLearnManager.h"
#include "PluginConfig.h"
#include "ProgramManagerBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <map>
#include <set>

// Image the editor decodes once per process and keeps here between editor openings.
struct EnhancedImage
{
    juce::Image image;
    float scale = 1.0f;
};

// The product-independent plug-in framework: parameter map, change set, MIDI learn, on-screen
// keyboard state, host MIDI handling, the state format and program changes.
//
// Threads: the audio thread runs handleMidiEvent and parameter changes from learned controllers and
// host automation; none of these allocate or lock. The change set is a fixed array of atomic flags
// that any thread raises and the message thread drains. Program changes and the preset's edited flag
// reach the message thread through a timer that polls what the audio thread left.
//
// Values the plug-in changes itself (a learned controller, or the engine: its controller assignments,
// its scripts) are told to the host from that timer on the message thread, as a gesture the host can
// record, so that automation, generic editors, undo and a state saved right then agree with what plays.
//
// Images: an EnhancedImage's scale is 2 for a double-resolution image (its logical size is half its
// pixel size).
class PluginProcessorBase : public juce::AudioProcessor, public juce::AsyncUpdater, public IProcessorState, private juce::Timer
{
public:
    // Host states and presets larger than this are refused unread.
    static constexpr size_t kMaxStateBytes = 16 * 1024 * 1024;
    // Deeper nesting than this in a state is refused before parsing (the parser recurses).
    static constexpr int kMaxStateNesting = 64;
    // Longer texts in a state are ignored.
    static constexpr int kMaxStateText = 4096;

    PluginProcessorBase();
    ~PluginProcessorBase() override;

    // ---- Framework operations ------------------------------------------------------------------
    virtual std::set<int> getChangeSet();
    virtual DSPParameter* addMeterParam(const juce::String& name, bool inverted);
    virtual void addMeterParams() {}
    virtual void updateMeterParamsAndAddToChangeSet() {}
    virtual void initializeAllParameters();
    void reinitializeAllParameters() override;
    virtual void retrieveAllDspParameters() = 0;
    // Hands the parameter's current value to the engine (any thread; neither allocates nor locks).
    virtual void setParameterInDspLib(DSPParameter* parameter) = 0;
    virtual void updateDSPValue(DSPParameter* parameter);
    virtual void updateDSPValueAndAddToChangeSet(DSPParameter* parameter);
    juce::DynamicObject::Ptr collectStateInformation(bool fullState, bool forPreset) override;
    void processStateInformation(const juce::DynamicObject* state, bool fullState) override;
    virtual juce::DynamicObject::Ptr getPluginSpecificStateData() { return nullptr; }
    virtual void processPluginSpecificStateData(juce::DynamicObject*) {}
    // A host state has been applied; keys are the parameter keys it held. A product says here what a
    // state written before some of its parameters existed means for them (message thread).
    virtual void hostStateRestored(const juce::StringArray& keys) { juce::ignoreUnused(keys); }
    // Audio thread. True when the event was used as a learned controller (it then goes no further).
    virtual bool handleMidiEvent(const juce::uint8* message);
    virtual void triggerMidiFromUI(int /*status*/, int /*data1*/, int /*data2*/) {}
    // Message thread: takes the values the engine changed itself into the parameters, raises them in the
    // change set and asks for the host to be told of those that moved.
    virtual void pollEngineChanges() {}
    // Any thread, never blocks: the host is told of the parameter's value on the next timer tick.
    void requestHostNotification(int index);
    // Starts the notification timer: the most derived processor calls it last in its constructor. A
    // wrapper that runs its message loop on a thread of its own (LV2) would otherwise tick into a
    // processor whose engine is still being built.
    void startNotifications();
    // Stops the notification timer once no tick runs any more; a derived processor calls it first in its
    // destructor, before anything a tick reads goes.
    void stopNotifications();
    virtual int getArpeggiatorActiveStep() { return -1; }

    void handleAsyncUpdate() override;

    const std::map<int, DSPParameter*>& getDSPParameters() const { return dspParameters; }
    DSPParameter* getDSPParameter(int index) const;
    int getParameterIndex(const juce::String& key) const override;
    void addDSPParameter(DSPParameter* parameter);
    MidiLearnManager& getMidiLearnManager() { return midiLearn; }
    KeyboardStateManager& getKeyboardStateManager() { return keyboardState; }
    int getPendingMidiProgramChange();
    ProgramManagerBase* getProgramManager() const { return programManager; }
    bool areParametersInitialised() const { return parametersInitialised; }
    bool hasMeterParams() const { return hasMeters; }

    std::map<juce::String, juce::String>& getUIStateStore() { return uiStateStore; }
    std::map<juce::String, juce::var>& getUIValueStore() { return uiValueStore; }
    std::map<juce::String, EnhancedImage>& getImageCache() { return imageCache; }
    // An editor that asks for program changes on its own tick says so; while none does (no editor, or
    // one that never asks), the processor acts on them itself.
    void setEditorPollsProgramChanges(bool polls) { pollingEditors.fetch_add(polls ? 1 : -1, std::memory_order_relaxed); }

    // Host state: the UTF-8 text of the state JSON.
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // Parses a state or preset text; an object, or nullptr (with a message) for anything else.
    static juce::DynamicObject::Ptr parseStateText(const char* data, size_t size);

    // ---- Host answers --------------------------------------------------------------------------
    const juce::String getName() const override { return "RH-FUNX"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    const juce::String getInputChannelName(int channelIndex) const override { return juce::String(channelIndex + 1); }
    const juce::String getOutputChannelName(int channelIndex) const override { return juce::String(channelIndex + 1); }
    bool isInputChannelStereoPair(int) const override { return true; }
    bool isOutputChannelStereoPair(int) const override { return true; }
    bool silenceInProducesSilenceOut() const override { return false; }
    using juce::AudioProcessor::getParameterText;
    juce::String getParameterText(int index, int maximumStringLength) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

protected:
    // The value-changed callback every parameter of the processor runs.
    void parameterValueChanged(DSPParameter* parameter);
    void addToChangeSet(int index);

    ProgramManagerBase* programManager = nullptr;

private:
    // The main output, and the optional ones (off until the host enables them) in the plug-in formats
    // whose hosts give a plug-in several outputs (not the Standalone).
    static BusesProperties outputBusLayout();
    void timerCallback() override;
    // Message thread: tells the host the values of the parameters that asked for it.
    void notifyHostOfOwnChanges();

    // One flag per parameter index; raised by any thread, drained by getChangeSet.
    std::array<std::atomic<bool>, PluginConfig::kMaxParameters> changeFlags;
    std::atomic<bool> anyChange{false};
    // One flag per parameter index whose new value the host has not been told yet.
    std::array<std::atomic<bool>, PluginConfig::kMaxParameters> hostNotifyFlags;
    std::atomic<bool> anyHostNotify{false};
    std::map<int, DSPParameter*> dspParameters;
    bool parametersInitialised = false;
    std::map<juce::String, juce::String> uiStateStore;
    std::map<juce::String, juce::var> uiValueStore;
    KeyboardStateManager keyboardState;
    MidiLearnManager midiLearn;
    std::atomic<int> pendingProgramChange{-1};
    std::atomic<int> pollingEditors{0};
    int handledProgramChange = -1;
    std::map<juce::String, EnhancedImage> imageCache;
    bool hasMeters = false;
    // A preset-saved parameter changed on another thread than the message thread.
    std::atomic<bool> editedPending{false};
};

#pragma once

#include "PluginProcessorBase.h"

#include "QEPub.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Binds the plug-in framework to the sound engine: finds the content, loads the instrument, turns the
// engine parameters into plug-in parameters and renders the engine into the host's buffers through a
// delay of one engine block, in which the engine renders whole blocks whatever the host's block size.
//
// Content chosen while the instance runs (loadContentFile) gets an engine of its own, built whole on
// the message thread; the audio thread takes it at the start of its next block and never sees half of
// it, and the old engine is destroyed on the message thread once no thread is inside it any more. The
// plug-in parameters stay the host's: they move over to the new engine's parameters with their values.
class PluginProcessorQE : public PluginProcessorBase, private QuarnEngine::QEParameterChangeListener
{
public:
    // Events on a block's first sample that processBlock looks at before the transport sync.
    static constexpr int kEarlyEvents = 64;
    // Host events waiting for the engine block that holds them: at most one engine block's
    // worth and a host block's transport; more in that time are dropped.
    static constexpr int kQueuedEvents = 1024;

    // delegate: a content reader to use instead of a content file (taken over; may be null).
    // instrumentText: an instrument description to load instead of any content (tests and tools); its
    // samples can only be user sample files.
    explicit PluginProcessorQE(QuarnEngine::IBlobAccess* delegate = nullptr, const juce::String& instrumentText = {});
    ~PluginProcessorQE() override;

    std::set<int> getChangeSet() override;
    void pollEngineChanges() override;
    void retrieveAllDspParameters() override;
    void setParameterInDspLib(DSPParameter* parameter) override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // ---- Content location ----------------------------------------------------------------------------
    // The content file to start with: the settings files' "content", else the installed one; "" when
    // there is none (the user is then asked, see setupInstrument).
    juce::String getContentPath();
    // Asks the user for a content file: with a display an asynchronous file dialog whose answer is
    // loaded into this instance at once (loadContentFile); the call itself returns "". Without a
    // display, a message on standard output and "".
    juce::String locateBlobFile();
    static bool isValidContentPath(const juce::String& path);
    juce::String getContentPathFromSettingsFile(bool userSettings);
    bool updateContentPath(bool userSettings, const juce::String& path);
    // The editor's "change_blob": the file dialog of locateBlobFile.
    void associateBlobFile();
    bool setupInstrument(QuarnEngine::IBlobAccess* delegate);

    // ---- Content chosen at run time (message thread) ---------------------------------------------------
    // Loads the content file at path into this running instance: a new engine is built on it (content,
    // instrument, its resident sample data read, audio set up as the host prepared this one), takes
    // over the current parameter values (a stepped control keeps its step) and replaces the playing
    // engine between two audio blocks. Names, ranges and step names of the parameters follow the new
    // content and the host is told; the path is remembered in the user settings. False with the reason
    // in why, the current content playing on, when the file cannot be read, is no content file, holds
    // no instrument or offers other controls than this instance's parameters.
    bool loadContentFile(const juce::String& path, juce::String& why);
    // Changes each time other content is loaded (the editor then builds its controls again).
    int getContentGeneration() const { return contentGeneration; }
    // The last message about the content (why a file was refused or none was found), "" when all is well.
    const juce::String& getContentMessage() const { return contentMessage; }
    // The content files to choose from: the installed product content first, then the *.blob files of
    // the installed data's and the user's "Content" folders, each folder by name.
    static juce::Array<juce::File> listContentFiles();
    // The file name the content file of this plug-in has: its binary's name with ".blob".
    static juce::String expectedContentFileName();
    // Where the loaded content came from: the content file (also one handed over as a file reader), or
    // the instrument description; both empty for content of another kind.
    const juce::String& getLoadedContentPath() const { return loadedContentPath; }
    const juce::String& getInstrumentText() const { return instrumentText; }

    // Which output busses the host actually reads, bit i for bus i, where a plug-in format says so
    // beside the bus layout (an LV2 host leaves the ports of an output unconnected). Any thread; the
    // engine takes it up at its next block. Every bus counts as read until told otherwise.
    void setOutputsReadByHost(juce::uint32 outputs) { outputsReadByHost.store(outputs, std::memory_order_relaxed); }
    // The processor most recently constructed on the calling thread, taken once (nullptr after): how
    // format glue that creates a processor through the plug-in wrapper finds it.
    static PluginProcessorQE* takeCreatedOnThisThread();

    QuarnEngine::QEPub& getEngine() { return *engine; }
    int getEngineBlockSize() const { return blockSize; }
    bool wasContentErrorShown() const { return contentErrorShown; }
    // The tempo the host's transport gave last (120 before it gave any); any thread.
    double getHostTempo() const { return hostTempo.load(std::memory_order_relaxed); }

protected:
    void sendOnScreenRequests();
    // Audio thread, inside processBlock: MIDI to the engine of the block being rendered.
    void sendToEngine(const juce::uint8* bytes);

private:
    // A host event at its place on the host's timeline (samples since prepareToPlay).
    struct QueuedEvent
    {
        enum Kind : juce::uint8
        {
            Midi,
            Transport,
        };
        long long at = 0;
        Kind kind = Midi;
        juce::uint8 bytes[3] = {};
        QuarnEngine::TransportInfo transport;
    };

    void showContentError(const juce::String& path);
    // A content problem for the user: kept as the content message, printed, and shown in a window
    // when there is a display (never waited for).
    void reportContentProblem(const juce::String& text);
    // The content file could not be found or loaded at start: one message and, with a display, the
    // file dialog once.
    void askForContentAtStart(const juce::String& problem);
    // A new engine on the content file, its instrument loaded; nullptr with the reason in why.
    static std::unique_ptr<QuarnEngine::QEPub> buildEngine(const juce::String& path, juce::String& why);
    // Message thread: engines swapped out that no thread uses any more are destroyed.
    void releaseRetiredEngines();
    bool readHostTransport(QuarnEngine::TransportInfo& info);
    // Puts the host block's MIDI and transport into the event queue at their samples.
    void queueHostEvents(juce::MidiBuffer& midi, int numSamples);
    // Fills the host's buffer from the delay line, rendering each engine block the host has reached.
    void playDelayLine(juce::AudioBuffer<float>& buffer);
    // Where each output bus sits in a host buffer of hostChannels channels (-1 when the bus is off or
    // the buffer has no room for it; worked out again only when the buffer's size changes), and which
    // outputs `playing` (the engine that renders next) is told the host reads. Audio thread (and
    // prepareToPlay): it neither allocates nor locks.
    void followOutputLayout(int hostChannels, QuarnEngine::QEPub& playing);
    // Whether the host's transport says more than the engine's own count of the samples since the last
    // report: a tempo, metre or play state change, or a position that jumped.
    bool transportNews(const QuarnEngine::TransportInfo& info, long long at) const;
    void queueEvent(const QueuedEvent& event);
    // Renders the engine block [start, start + engine block) with the queued events that fall in it, at
    // their samples, into the delay line.
    void renderEngineBlock(long long start);
    void handleHostMidi(const juce::uint8* bytes);
    // Any thread (usually the audio thread): a value changed inside the engine; the host is told of it.
    void parameterChanged(QuarnEngine::QEParameter* parameter) override;

    static constexpr int kMaxChannels = PluginConfig::kMaxOutputs * PluginConfig::kChannelsPerOutput;
    // An engine and the output pointers it reads at each render call, which the audio thread points into
    // the delay line (two engine blocks per channel of every output bus, one channel after the other) for
    // each engine block. Each engine has pointers of its own: those of an engine being set up on the
    // message thread are never the ones the audio thread writes.
    struct EngineOutputs
    {
        QuarnEngine::QEPub* engine = nullptr;
        std::array<float*, kMaxChannels> channels{};
    };

    std::vector<float> delayBuffer;
    // The message thread's `engine` and its outputs.
    std::unique_ptr<EngineOutputs> outputs;
    // The engine the audio thread renders: `outputs`, published for the next block.
    std::atomic<EngineOutputs*> liveEngine{nullptr};
    // Audio thread: the engine of the block being rendered.
    EngineOutputs* blockEngine = nullptr;
    // Threads inside an engine call that found the engine through liveEngine or a parameter.
    std::atomic<int> engineUsers{0};
    // Message thread: engines swapped out (with their outputs), destroyed once engineUsers has been
    // seen at 0.
    std::vector<std::pair<std::unique_ptr<QuarnEngine::QEPub>, std::unique_ptr<EngineOutputs>>> retiredEngines;
    // prepareToPlay (any host thread) against a content change setting up its engine.
    std::mutex audioSetupMutex;
    int contentGeneration = 0;
    juce::String contentMessage;
    std::unique_ptr<juce::FileChooser> chooser;
    // Asynchronous answers (file dialog, message boxes) find the processor through this; it goes first.
    std::shared_ptr<PluginProcessorQE*> alive;
    int blockSize = 0;
    // Output busses of the processor (1 in the Standalone), and the channel counts every engine is set
    // up with (each bus two channels, whether the host enabled it or not; the list ends with 0).
    int numOutputs = 1;
    std::array<int, PluginConfig::kMaxOutputs + 1> outputChannelCounts{};
    // The host buffer's first channel of each output bus, or -1, for a buffer of mappedHostChannels
    // channels (the layout's, unless a host hands over another); the busses it has room for; the outputs
    // told to the engine.
    std::array<int, PluginConfig::kMaxOutputs> hostChannelOfOutput{};
    int mappedHostChannels = -1;
    juce::uint32 enabledOutputs = 1;
    juce::uint32 outputsToldToEngine = 0;
    std::atomic<juce::uint32> outputsReadByHost{~0u};
    bool contentErrorShown = false;
    bool prepared = false;
    QuarnEngine::TransportInfo lastTransport;
    // The host samples received since prepareToPlay, the queue of events not yet rendered and
    // the last transport handed to the engine (and where).
    long long hostPosition = 0;
    std::vector<QueuedEvent> eventQueue;
    int queueHead = 0;
    int queueCount = 0;
    QuarnEngine::TransportInfo sentTransport;
    long long sentTransportAt = -1;
    double sampleRate = 44100.0;
    juce::String instrumentText;
    juce::String loadedContentPath;
    std::atomic<double> hostTempo{120.0};
    // The plug-in parameter index of each engine parameter index (-1: none), read on the audio thread.
    std::array<std::atomic<int>, PluginConfig::kMaxParameters> hostIndexOfEngineIndex;
    std::unique_ptr<QuarnEngine::QEPub> engine;
};

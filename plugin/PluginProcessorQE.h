#pragma once

#include "PluginProcessorBase.h"

#include "QEPub.h"

#include <atomic>
#include <memory>
#include <vector>

// Binds the plug-in framework to the sound engine: finds the content, loads the instrument, turns the
// engine parameters into plug-in parameters and renders the engine into the host's buffers, either
// directly or through a one-block delay when the instrument needs whole engine blocks.
class PluginProcessorQE : public PluginProcessorBase
{
public:
    // Events on a block's first sample that processBlock looks at before the transport sync.
    static constexpr int kEarlyEvents = 64;

    // delegate: a content reader to use instead of a content file (taken over; may be null).
    // instrumentText: an instrument description to load instead of any content (tests and tools); its
    // samples can only be user sample files.
    explicit PluginProcessorQE(QuarnEngine::IBlobAccess* delegate = nullptr, const juce::String& instrumentText = {});
    ~PluginProcessorQE() override;

    std::set<int> getChangeSet() override;
    void retrieveAllDspParameters() override;
    void setParameterInDspLib(int engineIndex, float value) override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // ---- Content location ----------------------------------------------------------------------------
    juce::String getContentPath();
    // Asks the user for the content file: with a display an asynchronous file dialog whose answer is
    // written to the user settings for the next start (the call itself returns ""); without one, a
    // message on standard output and "".
    juce::String locateBlobFile();
    static bool isValidContentPath(const juce::String& path);
    juce::String getContentPathFromSettingsFile(bool userSettings);
    bool updateContentPath(bool userSettings, const juce::String& path);
    void associateBlobFile();
    bool setupInstrument(QuarnEngine::IBlobAccess* delegate);
    // The file name the content file of this plug-in has: its binary's name with ".blob".
    static juce::String expectedContentFileName();
    // Where the loaded content came from: the content file (also one handed over as a file reader), or
    // the instrument description; both empty for content of another kind.
    const juce::String& getLoadedContentPath() const { return loadedContentPath; }
    const juce::String& getInstrumentText() const { return instrumentText; }

    // Audio thread: renders count samples at the current host position (direct or delay mode).
    void renderAudio(int numSamples);

    QuarnEngine::QEPub& getEngine() { return *engine; }
    int getEngineBlockSize() const { return blockSize; }
    bool isDelayMode() const { return latency > 0; }
    bool wasContentErrorShown() const { return contentErrorShown; }
    // The tempo the host's transport gave last (120 before it gave any); any thread.
    double getHostTempo() const { return hostTempo.load(std::memory_order_relaxed); }

protected:
    void sendOnScreenRequests();

private:
    void showContentError(const juce::String& path);

    int delayPosition = 0;
    int latency = 0;
    std::vector<float> delayBuffer;
    int blockSize = 0;
    float* engineOutputs[2] = {};
    float* hostOutputs[2] = {};
    bool contentErrorShown = false;
    bool streamingStartPending = true;
    bool prepared = false;
    QuarnEngine::TransportInfo lastTransport;
    juce::String instrumentText;
    juce::String loadedContentPath;
    std::atomic<double> hostTempo{120.0};
    std::unique_ptr<QuarnEngine::QEPub> engine;
};

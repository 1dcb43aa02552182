#include "PluginProcessorQE.h"

#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "PlatformPaths.h"
#include "QEBlobFileReader.h"
#include "platform/SingleInstrumentContent.h"
#include "state/DebugText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
// One output of two channels (the list ends with 0).
const int kOutputChannelCounts[] = {2, 0};
const char* const kContentKey = "content";

std::unique_ptr<juce::PropertiesFile> openSettings(bool userSettings)
{
    juce::PropertiesFile::Options options;
    options.applicationName = PlatformPaths::kProduct;
    options.folderName = juce::String(PlatformPaths::kCompany) + "/" + PlatformPaths::kProduct;
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support/";
    options.commonToAllUsers = !userSettings;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const juce::File file = userSettings ? PlatformPaths::userSettingsFile() : PlatformPaths::allUsersSettingsFile();
    return std::make_unique<juce::PropertiesFile>(file, options);
}

void printLine(const juce::String& text)
{
    debugLine(text.toRawUTF8());
}
} // namespace

namespace
{
// Instances alive in this process.
std::atomic<int> liveInstances{0};
} // namespace

PluginProcessorQE::PluginProcessorQE(QuarnEngine::IBlobAccess* delegate, const juce::String& instrumentText_)
    : instrumentText(instrumentText_), engine(std::make_unique<QuarnEngine::QEPub>())
{
    liveInstances.fetch_add(1);
    setupInstrument(delegate);
}

PluginProcessorQE::~PluginProcessorQE()
{
    engine.reset();
    // The sample data of the last instance goes back to the system: the C library would otherwise keep
    // the freed memory (tens of megabytes of small regions) in the host's heap.
    if (liveInstances.fetch_sub(1) == 1)
    {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
}

// ---- Content -----------------------------------------------------------------------------------------

juce::String PluginProcessorQE::expectedContentFileName()
{
    // The plug-in's own name: on Linux that of the bundle that holds the binary (RH-FUNX.lv2,
    // RH-FUNX.vst3), since the binary itself is a library (libRH-FUNX.so); hosts of our own, such as
    // rhfunx-render, look for the product's content file.
    for (juce::File folder = PlatformPaths::pluginBinary().getParentDirectory(); folder != juce::File() && !folder.isRoot();
         folder = folder.getParentDirectory())
        if (folder.hasFileExtension(".vst3") || folder.hasFileExtension(".lv2") || folder.hasFileExtension(".component"))
            return folder.getFileNameWithoutExtension() + ".blob";
    return juce::String(PlatformPaths::kProduct) + ".blob";
}

bool PluginProcessorQE::isValidContentPath(const juce::String& path)
{
    // A folder opens for reading on Linux, but it is no content file.
    if (!juce::File::isAbsolutePath(path) || !juce::File(path).existsAsFile())
        return false;
    juce::FileInputStream stream{juce::File(path)};
    return stream.openedOk();
}

juce::String PluginProcessorQE::getContentPathFromSettingsFile(bool userSettings)
{
    return openSettings(userSettings)->getValue(kContentKey);
}

bool PluginProcessorQE::updateContentPath(bool userSettings, const juce::String& path)
{
    auto settings = openSettings(userSettings);
    settings->setValue(kContentKey, path);
    if (settings->saveIfNeeded())
        return true;
    printLine("Could not write " + settings->getFile().getFullPathName());
    return false;
}

juce::String PluginProcessorQE::getContentPath()
{
    for (bool userSettings : {true, false})
    {
        const juce::String path = getContentPathFromSettingsFile(userSettings);
        if (isValidContentPath(path))
            return path;
    }
    for (const juce::File& candidate : PlatformPaths::contentCandidates(expectedContentFileName()))
        if (isValidContentPath(candidate.getFullPathName()))
            return candidate.getFullPathName();
    return locateBlobFile();
}

juce::String PluginProcessorQE::locateBlobFile()
{
    const juce::String expected = expectedContentFileName();
    const juce::String description = expected == "QEInstrument.blob" ? juce::String("a Quarn Engine instrument blob file") : expected;
    const juce::String text = "Please locate " + description + " in the upcoming file dialog!";
    if (!PlatformPaths::hasDisplay() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        printLine(juce::String(PlatformPaths::kProduct) + ": " + text.upToFirstOccurrenceOf(" in the", false, false)
                  + " (no display: set \"content\" in " + PlatformPaths::userSettingsFile().getFullPathName() + ")");
        return {};
    }
    // Plug-ins may not run modal loops here: the dialog answers later, and its file is used by the
    // next instance.
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, PlatformPaths::kProduct, text);
    auto chooser = std::make_shared<juce::FileChooser>("Please locate " + description, juce::File(), "*.blob");
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [chooser](const juce::FileChooser& fc) {
                             const juce::String chosen = fc.getResult().getFullPathName();
                             if (isValidContentPath(chosen))
                             {
                                 auto settings = openSettings(true);
                                 settings->setValue(kContentKey, chosen);
                                 settings->saveIfNeeded();
                                 juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon,
                                                                             "DAW relaunch required!",
                                                                             "Reassociated plug-in content.\nPlease relaunch your plug-in host!");
                             }
                         });
    return {};
}

void PluginProcessorQE::associateBlobFile()
{
    // The dialog's answer goes to the settings files; the running engine keeps its content.
    locateBlobFile();
}

void PluginProcessorQE::showContentError(const juce::String& path)
{
    if (contentErrorShown)
        return;
    contentErrorShown = true;
    const juce::String text = "Content could not be loaded from\n\n" + path + "...\n\nPlease re-install!";
    if (PlatformPaths::hasDisplay() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Rhythmoid FUNX", text);
    else
        printLine("Rhythmoid FUNX: " + text.replace("\n\n", " "));
}

bool PluginProcessorQE::setupInstrument(QuarnEngine::IBlobAccess* delegate)
{
    bool loaded = false;
    juce::String path;
    if (instrumentText.isNotEmpty())
    {
        path = "(instrument description)";
        engine->setBlobAccessAdapterDelegate(new QuarnEngine::NoBlobAccess);
        engine->setContentAdapterDelegate(new QuarnEngine::SingleInstrumentContent("Instrument", instrumentText.toStdString()));
        loaded = engine->loadContent();
    }
    else if (delegate != nullptr)
    {
        if (const auto* reader = dynamic_cast<const QuarnEngine::QEBlobFileReader*>(delegate))
            loadedContentPath = juce::String::fromUTF8(reader->path().c_str());
        engine->setBlobAccessAdapterDelegate(delegate);
        loaded = engine->loadContent();
    }
    else
    {
        path = getContentPath();
        loaded = path.isNotEmpty() && engine->initialiseFromBlobFile(path.toStdString());
        if (loaded)
            loadedContentPath = path;
    }
    if (!loaded)
        showContentError(path);
    const std::vector<std::string> names = engine->getInstrumentNames();
    if (names.empty())
        showContentError(path);
    else if (!engine->loadInstrument(names.front()))
        printLine("The instrument " + juce::String(names.front()) + " could not be loaded");
    // The instrument's preload is read before the processor is handed to the host, so that the first
    // notes sound.
    engine->startStreamingSampleData(true);
    streamingStartPending = true;
    return loaded && !names.empty();
}

// ---- Parameters ----------------------------------------------------------------------------------------

void PluginProcessorQE::retrieveAllDspParameters()
{
    for (const auto& entry : engine->getParamsByIndex())
    {
        QuarnEngine::QEParameter* source = entry.second;
        auto* parameter = new DSPParameterQE(this, juce::String(source->getKey()),
                                             [this](DSPParameter* p) { parameterValueChanged(p); });
        parameter->name = source->getName();
        parameter->minValue = source->getMinValue();
        parameter->maxValue = source->getMaxValue();
        parameter->resolution = source->getResolution();
        parameter->initValue = source->getInitValue();
        parameter->defaultValue = source->getDefaultValue();
        parameter->storeCurrentValue(source->getValue());
        parameter->persistence = source->getPersistence();
        parameter->automatable = source->isAutomatable();
        parameter->inverted = source->isInverted();
        parameter->engineIndex = entry.first;
        for (const std::string& step : source->getStepNames())
            parameter->stepNames.emplace_back(step);
        parameter->defaultCC = source->getDefaultCC();
        parameter->setEngineParameter(source);
        addDSPParameter(parameter);
    }
    if (programManager != nullptr)
        programManager->restoreInitPatch();
    getMidiLearnManager().init(static_cast<int>(getDSPParameters().size()));
    for (const auto& entry : getDSPParameters())
        if (entry.second->defaultCC >= 0)
            getMidiLearnManager().assign(entry.first, entry.second->defaultCC);
    engine->setMidiCCAssignment(-1, std::string());
}

void PluginProcessorQE::setParameterInDspLib(int engineIndex, float value)
{
    const auto& parameters = engine->getParamsByIndex();
    auto it = parameters.find(engineIndex);
    if (it != parameters.end())
        it->second->setValue(value);
}

std::set<int> PluginProcessorQE::getChangeSet()
{
    if (engine->internalParamChangeOccurred())
    {
        for (const auto& entry : getDSPParameters())
        {
            entry.second->storeCurrentValue(entry.second->getValue());
            addToChangeSet(entry.first);
        }
    }
    return PluginProcessorBase::getChangeSet();
}

// ---- Audio -----------------------------------------------------------------------------------------------

void PluginProcessorQE::prepareToPlay(double sampleRate, int)
{
    delayPosition = 0;
    engine->setSampleRate(static_cast<float>(sampleRate));
    if (streamingStartPending)
    {
        streamingStartPending = false;
        engine->startStreamingSampleData(true);
    }
    engine->setAudioOutputBuffers(engineOutputs, kOutputChannelCounts);
    engine->startAudio();
    latency = engine->getMinBlockSize();
    setLatencySamples(latency);
    blockSize = std::max(engine->getMaxBlockSize(), 1);
    // Re-sized here, never on the audio thread: a larger engine block needs a larger buffer.
    const size_t needed = 4 * static_cast<size_t>(blockSize);
    if (delayBuffer.size() < needed)
        delayBuffer.resize(needed);
    std::fill(delayBuffer.begin(), delayBuffer.end(), 0.0f);
    prepared = true;
}

void PluginProcessorQE::sendOnScreenRequests()
{
    KeyboardStateManager& keys = getKeyboardStateManager();
    const int request = keys.noteRequest.load(relaxed);
    const int sent = keys.noteSent.load(relaxed);
    if (request != sent)
    {
        if (sent != 0)
            triggerMidiFromUI(0x80, sent & 0x7F, 64);
        if (request != 0)
            triggerMidiFromUI(0x90, request & 0x7F, (request >> 8) & 0x7F);
        keys.noteSent.store(request, relaxed);
    }
    // A wheel request that is not a number is taken as the rest position.
    float pitch = keys.pitchWheelRequest.load(relaxed);
    if (!std::isfinite(pitch))
        pitch = 0.0f;
    if (pitch != keys.pitchWheelSent.load(relaxed))
    {
        keys.pitchWheelSent.store(pitch, relaxed);
        keys.pitchWheelShown.store(pitch, relaxed);
        const int v = std::clamp(static_cast<int>((std::clamp(pitch, -1.0f, 1.0f) + 1.0f) * 8192.0f), 0, 16383);
        triggerMidiFromUI(0xE0, v & 0x7F, v >> 7);
    }
    float mod = keys.modWheelRequest.load(relaxed);
    if (!std::isfinite(mod))
        mod = 0.0f;
    if (mod != keys.modWheelSent.load(relaxed))
    {
        keys.modWheelSent.store(mod, relaxed);
        keys.modWheelShown.store(mod, relaxed);
        triggerMidiFromUI(0xB0, 1, std::clamp(static_cast<int>(mod * 127.0f), 0, 127));
    }
}

void PluginProcessorQE::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() < 1 || numSamples <= 0)
        return;
    if (!prepared)
    {
        buffer.clear();
        return;
    }
    engine->setOfflineRenderingMode(isNonRealtime());

    // Learned controllers on the block's first sample change their parameters before the transport
    // moves, as host automation arriving with the block does: the same change gives the same audio
    // whichever way it comes.
    bool handledEarly[kEarlyEvents] = {};
    int eventIndex = 0;
    for (const auto event : midi)
    {
        if (eventIndex >= kEarlyEvents || event.samplePosition > 0)
            break;
        if (event.numBytes >= 3 && (event.data[0] & 0xF0) == 0xB0)
        {
            const int controller = event.data[1] & 0x7F;
            if (controller == 0 || (controller >= 2 && controller <= 119))
            {
                const juce::uint8 bytes[3] = {event.data[0], event.data[1], event.data[2]};
                handledEarly[eventIndex] = handleMidiEvent(bytes);
            }
        }
        ++eventIndex;
    }

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            QuarnEngine::TransportInfo info = lastTransport;
            if (const auto bpm = position->getBpm())
            {
                info.tempo = *bpm;
                hostTempo.store(*bpm, relaxed);
            }
            if (const auto signature = position->getTimeSignature())
            {
                info.timeSigNumerator = signature->numerator;
                info.timeSigDenominator = signature->denominator;
            }
            if (const auto barStart = position->getPpqPositionOfLastBarStart())
                info.barStartBeats = *barStart;
            if (const auto ppq = position->getPpqPosition())
                info.songPositionBeats = *ppq;
            info.playing = position->getIsPlaying();
            lastTransport = info;
            engine->syncToHostTransport(info);
        }
    }

    sendOnScreenRequests();

    hostOutputs[0] = buffer.getWritePointer(0);
    hostOutputs[1] = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : buffer.getWritePointer(0);
    engineOutputs[0] = hostOutputs[0];
    engineOutputs[1] = hostOutputs[1];
    if (latency == 0)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear(c, 0, numSamples);

    int rendered = 0;
    eventIndex = 0;
    for (const auto event : midi)
    {
        const bool early = eventIndex < kEarlyEvents && handledEarly[eventIndex];
        ++eventIndex;
        if (event.numBytes < 2 || early)
            continue;
        const int position = std::clamp(event.samplePosition, 0, numSamples);
        if (position > rendered)
        {
            renderAudio(position - rendered);
            rendered = position;
        }
        const juce::uint8 bytes[3] = {event.data[0], event.data[1], event.numBytes >= 3 ? event.data[2] : juce::uint8(0)};
        if (!handleMidiEvent(bytes))
            engine->receiveMidi(bytes, 0.0f);
    }
    if (rendered < numSamples)
        renderAudio(numSamples - rendered);
    // Channels past the stereo pair hold nothing of ours.
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear(c, 0, numSamples);
}

void PluginProcessorQE::renderAudio(int count)
{
    const int n0 = blockSize;
    if (latency == 0)
    {
        while (count > 0)
        {
            const int n = std::min(count, n0);
            engineOutputs[0] = hostOutputs[0];
            engineOutputs[1] = hostOutputs[1];
            engine->renderVoices(0, n);
            engine->renderEffects(n);
            hostOutputs[0] += n;
            hostOutputs[1] += n;
            count -= n;
        }
        return;
    }
    float* left = delayBuffer.data();
    float* right = left + 2 * n0;
    while (count > 0)
    {
        if (delayPosition >= 2 * n0)
            delayPosition = 0;
        const bool readingFirstHalf = delayPosition < n0;
        const int readBase = readingFirstHalf ? 0 : n0;
        const int writeBase = readingFirstHalf ? n0 : 0;
        const int offset = delayPosition - readBase;
        const int room = n0 - offset;
        engineOutputs[0] = left + writeBase;
        engineOutputs[1] = right + writeBase;
        if (offset == 0)
        {
            std::fill(engineOutputs[0], engineOutputs[0] + n0, 0.0f);
            std::fill(engineOutputs[1], engineOutputs[1] + n0, 0.0f);
        }
        const int n = std::min(count, room);
        std::memcpy(hostOutputs[0], left + delayPosition, sizeof(float) * static_cast<size_t>(n));
        if (hostOutputs[1] != hostOutputs[0])
            std::memcpy(hostOutputs[1], right + delayPosition, sizeof(float) * static_cast<size_t>(n));
        engine->renderVoices(offset, n);
        if (offset + n == n0)
            engine->renderEffects(n0);
        hostOutputs[0] += n;
        hostOutputs[1] += n;
        delayPosition += n;
        count -= n;
    }
}

#include "PluginProcessorQE.h"

#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "PlatformPaths.h"
#include "QEBlobFileReader.h"
#include "QEContentManager.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "platform/SingleInstrumentContent.h"
#include "state/DebugText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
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
thread_local PluginProcessorQE* createdOnThisThread = nullptr;
} // namespace

PluginProcessorQE* PluginProcessorQE::takeCreatedOnThisThread()
{
    return std::exchange(createdOnThisThread, nullptr);
}

PluginProcessorQE::PluginProcessorQE(QuarnEngine::IBlobAccess* delegate, const juce::String& instrumentText_)
    : instrumentText(instrumentText_), engine(std::make_unique<QuarnEngine::QEPub>()),
      alive(std::make_shared<PluginProcessorQE*>(this))
{
    createdOnThisThread = this;
    liveInstances.fetch_add(1);
    for (auto& index : hostIndexOfEngineIndex)
        index.store(-1, relaxed);
    setupInstrument(delegate);
    engine->setParameterChangeListener(this);
    outputs = std::make_unique<EngineOutputs>();
    outputs->engine = engine.get();
    liveEngine.store(outputs.get());
    // Hosts ask for the latency before they prepare the plug-in: one engine block (see playDelayLine).
    setLatencySamples(std::max(engine->getMaxBlockSize(), 1));
}

PluginProcessorQE::~PluginProcessorQE()
{
    *alive = nullptr;
    chooser.reset();
    stopNotifications();
    engine->setParameterChangeListener(nullptr);
    retiredEngines.clear();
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
    return {};
}

juce::String PluginProcessorQE::locateBlobFile()
{
    const juce::String expected = expectedContentFileName();
    const juce::String description = expected == "QEInstrument.blob" ? juce::String("a Quarn Engine instrument blob file") : expected;
    if (!PlatformPaths::hasDisplay() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        printLine(juce::String(PlatformPaths::kProduct) + ": Please locate " + description
                  + " (no display: set \"content\" in " + PlatformPaths::userSettingsFile().getFullPathName() + ")");
        return {};
    }
    // Plug-ins may not run modal loops here: the dialog answers later, and its file is loaded then.
    juce::File start = PlatformPaths::userContentFolder();
    if (!start.isDirectory())
        start = loadedContentPath.isNotEmpty() ? juce::File(loadedContentPath).getParentDirectory() : juce::File();
    chooser = std::make_unique<juce::FileChooser>("Please locate " + description, start, "*.blob");
    std::weak_ptr<PluginProcessorQE*> weak = alive;
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [weak](const juce::FileChooser& fc) {
                             auto self = weak.lock();
                             const juce::File chosen = fc.getResult();
                             if (self == nullptr || *self == nullptr || chosen == juce::File())
                                 return;
                             juce::String why;
                             (*self)->loadContentFile(chosen.getFullPathName(), why);
                         });
    return {};
}

void PluginProcessorQE::associateBlobFile()
{
    locateBlobFile();
}

void PluginProcessorQE::reportContentProblem(const juce::String& text)
{
    contentMessage = text;
    printLine(juce::String(PlatformPaths::kProduct) + ": " + text.replace("\n\n", " ").replace("\n", " "));
    if (PlatformPaths::hasDisplay() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, PlatformPaths::kProduct, text);
}

void PluginProcessorQE::askForContentAtStart(const juce::String& problem)
{
    if (contentErrorShown)
        return;
    contentErrorShown = true;
    const juce::String text = problem + "\n\nPlease locate " + expectedContentFileName() + " in the upcoming file dialog.";
    contentMessage = problem;
    if (!PlatformPaths::hasDisplay() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        printLine(juce::String(PlatformPaths::kProduct) + ": " + problem.replace("\n\n", " ").replace("\n", " ")
                  + " (choose the content in the window, or set \"content\" in " + PlatformPaths::userSettingsFile().getFullPathName() + ")");
        return;
    }
    // One message; the file dialog follows once it is read.
    std::weak_ptr<PluginProcessorQE*> weak = alive;
    juce::NativeMessageBox::showAsync(juce::MessageBoxOptions()
                                          .withIconType(juce::MessageBoxIconType::WarningIcon)
                                          .withTitle(PlatformPaths::kProduct)
                                          .withMessage(text)
                                          .withButton("OK"),
                                      [weak](int) {
                                          auto self = weak.lock();
                                          if (self != nullptr && *self != nullptr)
                                              (*self)->locateBlobFile();
                                      });
}

void PluginProcessorQE::showContentError(const juce::String& path)
{
    if (contentErrorShown)
        return;
    contentErrorShown = true;
    const juce::String text = "Content could not be loaded from\n\n" + path + "...\n\nPlease re-install!";
    contentMessage = text;
    if (PlatformPaths::hasDisplay() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Rhythmoid FUNX", text);
    else
        printLine("Rhythmoid FUNX: " + text.replace("\n\n", " "));
}

juce::Array<juce::File> PluginProcessorQE::listContentFiles()
{
    juce::Array<juce::File> files;
    for (const juce::File& candidate : PlatformPaths::contentCandidates(expectedContentFileName()))
        if (isValidContentPath(candidate.getFullPathName()))
        {
            files.add(candidate);
            break;
        }
    juce::Array<juce::File> folders;
    for (const juce::File& folder : PlatformPaths::installedShareFolders())
        folders.addIfNotAlreadyThere(folder.getChildFile("Content"));
    folders.addIfNotAlreadyThere(PlatformPaths::userContentFolder());
    for (const juce::File& folder : folders)
    {
        juce::Array<juce::File> found = folder.findChildFiles(juce::File::findFiles, false, "*.blob");
        found.sort();
        for (const juce::File& file : found)
            files.addIfNotAlreadyThere(file);
    }
    return files;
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
        // No content, or content that does not load: the user is asked once, and what is chosen then
        // plays in this instance.
        path = getContentPath();
        loaded = path.isNotEmpty() && engine->initialiseFromBlobFile(path.toStdString());
        if (loaded)
            loadedContentPath = path;
        if (path.isEmpty())
            askForContentAtStart("The content file " + expectedContentFileName() + " was not found.");
        else if (!loaded || engine->getInstrumentNames().empty())
            askForContentAtStart("Content could not be loaded from\n\n" + path);
    }
    if (!loaded)
        showContentError(path);
    const std::vector<std::string> names = engine->getInstrumentNames();
    if (names.empty())
        showContentError(path);
    else if (!engine->loadInstrument(names.front()))
        printLine("The instrument " + juce::String(names.front()) + " could not be loaded");
    // The instrument's preload is read in the background from now on; neither this constructor nor the
    // host's prepare waits for it. A note that starts in real time before the first region of its sample
    // is in waits for that region, which the disk thread then reads first, and sounds a few milliseconds
    // late instead of not at all; an offline render waits for the whole preload before its first note.
    engine->startStreamingSampleData(false);
    return loaded && !names.empty();
}

// ---- Content chosen at run time ------------------------------------------------------------------------

std::unique_ptr<QuarnEngine::QEPub> PluginProcessorQE::buildEngine(const juce::String& path, juce::String& why)
{
    if (!isValidContentPath(path))
    {
        why = juce::File::isAbsolutePath(path) && juce::File(path).exists() ? "it cannot be read" : "there is no such file";
        return nullptr;
    }
    {
        // The engine takes a file without a table of contents for content without instruments: the
        // reader tells the two apart.
        QuarnEngine::QEBlobFileReader reader;
        QuarnEngine::BlobAccessAdapter adapter(&reader);
        QuarnEngine::QEContentManager manager;
        manager.setBlobAccessAdapter(&adapter);
        if (!reader.setPath(path.toStdString()) || !manager.initialise())
        {
            why = "it is not a content file";
            return nullptr;
        }
    }
    auto fresh = std::make_unique<QuarnEngine::QEPub>();
    if (!fresh->initialiseFromBlobFile(path.toStdString()))
    {
        why = "it is not a content file";
        return nullptr;
    }
    const std::vector<std::string> names = fresh->getInstrumentNames();
    if (names.empty())
    {
        why = "it holds no instrument";
        return nullptr;
    }
    if (!fresh->loadInstrument(names.front()) || fresh->getInstrument() == nullptr)
    {
        why = "its instrument " + juce::String(names.front()).quoted() + " could not be loaded";
        return nullptr;
    }
    return fresh;
}

bool PluginProcessorQE::loadContentFile(const juce::String& path, juce::String& why)
{
    auto refuse = [&](const juce::String& reason) {
        why = reason;
        reportContentProblem("The content file\n\n" + path + "\n\ncould not be loaded: " + reason + ".\n\nThe current content plays on.");
        return false;
    };
    std::unique_ptr<QuarnEngine::QEPub> fresh = buildEngine(path, why);
    if (fresh == nullptr)
        return refuse(why);

    // The host knows this instance's parameters by their keys and indices for its whole life: the new
    // content must offer the same controls (RH-FUNX content packed by qe pack offers its template's).
    const std::map<int, QuarnEngine::QEParameter*>& offered = fresh->getParamsByIndex();
    int presented = 0;
    for (const auto& entry : getDSPParameters())
    {
        const DSPParameter* p = entry.second;
        if (p->getEngineIndex() == DSPParameter::kNoEngineIndex)
            continue;
        ++presented;
        auto it = offered.find(p->getEngineIndex());
        if (it == offered.end() || juce::String(it->second->getKey()) != p->getKey())
            return refuse("its controls are not this instance's (it has no control " + p->getKey().quoted() + " in the place of this one's)");
    }
    if (presented > 0 && static_cast<int>(offered.size()) != presented)
        return refuse("it has " + juce::String(static_cast<int>(offered.size())) + " controls where this instance has "
                      + juce::String(presented));

    {
        // Audio set up as the host prepared this instance, before the audio thread can see the engine.
        const std::lock_guard<std::mutex> lock(audioSetupMutex);
        auto freshOutputs = std::make_unique<EngineOutputs>();
        freshOutputs->engine = fresh.get();
        // The new engine's preload is read here, whole: its first notes sound.
        fresh->startStreamingSampleData(true);
        if (prepared)
        {
            // The delay line holds two blocks of the engine that plays: the new one renders blocks of the
            // same size.
            if (fresh->getMaxBlockSize() != blockSize && !fresh->setRenderBlockSize(blockSize))
                return refuse("it cannot render in blocks of " + juce::String(blockSize) + " samples");
            fresh->setSampleRate(static_cast<float>(sampleRate));
            for (int c = 0; c < numOutputs * PluginConfig::kChannelsPerOutput; ++c)
                freshOutputs->channels[static_cast<size_t>(c)] = delayBuffer.data() + 2 * blockSize * c;
            fresh->setAudioOutputBuffers(freshOutputs->channels.data(), outputChannelCounts.data());
            fresh->setConnectedOutputs(1);
            fresh->startAudio();
        }
        fresh->setMidiCCAssignment(-1, std::string());

        // The current values move over: a stepped control keeps its step, any other its value in its
        // own units, held to the new range.
        bool descriptionsChanged = false;
        for (const auto& entry : getDSPParameters())
        {
            auto* p = dynamic_cast<DSPParameterQE*>(entry.second);
            if (p == nullptr || offered.count(p->getEngineIndex()) == 0)
                continue;
            QuarnEngine::QEParameter* q = offered.at(p->getEngineIndex());
            // The plug-in parameter's own copy: the engine's value is the host thread's to write meanwhile.
            const float before = p->getCurrentValue();
            const float real = p->minValue + (p->maxValue - p->minValue) * before;
            const float low = q->getMinValue(), high = q->getMaxValue();
            const float after = high > low ? juce::jlimit(0.0f, 1.0f, (real - low) / (high - low)) : 0.0f;
            q->setValue(after);
            std::vector<juce::String> steps;
            for (const std::string& step : q->getStepNames())
                steps.emplace_back(step);
            descriptionsChanged = descriptionsChanged || p->name != juce::String(q->getName()) || p->minValue != low
                                  || p->maxValue != high || p->resolution != q->getResolution() || p->stepNames != steps;
            p->name = q->getName();
            p->minValue = low;
            p->maxValue = high;
            p->resolution = q->getResolution();
            p->initValue = q->getInitValue();
            p->defaultValue = q->getDefaultValue();
            p->stepNames = std::move(steps);
            p->storeCurrentValue(q->getValue());
            p->setEngineParameter(q);
            if (p->getCurrentValue() != before)
                requestHostNotification(entry.first);
        }

        // The swap: the audio thread renders the new engine from its next block on; the old one goes
        // once no call is inside it (releaseRetiredEngines).
        fresh->setParameterChangeListener(this);
        engine->setParameterChangeListener(nullptr);
        liveEngine.store(freshOutputs.get());
        retiredEngines.emplace_back(std::move(engine), std::move(outputs));
        engine = std::move(fresh);
        outputs = std::move(freshOutputs);
        if (descriptionsChanged)
            updateHostDisplay(juce::AudioProcessor::ChangeDetails().withParameterInfoChanged(true));
    }
    loadedContentPath = path;
    instrumentText = {};
    contentMessage = {};
    contentErrorShown = false;
    if (getDSPParameters().empty())
    {
        // The instance started without content: its parameters come now.
        retrieveAllDspParameters();
        for (const auto& entry : getDSPParameters())
            setParameterInDspLib(entry.second);
    }
    for (const auto& entry : getDSPParameters())
        addToChangeSet(entry.first);
    ++contentGeneration;
    updateContentPath(true, path);
    releaseRetiredEngines();
    return true;
}

void PluginProcessorQE::releaseRetiredEngines()
{
    // A count of 0 seen after the swap means every call that found an old engine has ended.
    if (!retiredEngines.empty() && engineUsers.load() == 0)
        retiredEngines.clear();
}

// ---- Parameters ----------------------------------------------------------------------------------------

void PluginProcessorQE::retrieveAllDspParameters()
{
    // The host reads the parameter list once, when it gets the processor: parameters that appear later
    // (content first chosen while the instance runs) are the window's, the state's and the presets'
    // only.
    const bool hostHasTheList = areParametersInitialised();
    for (const auto& entry : engine->getParamsByIndex())
    {
        QuarnEngine::QEParameter* source = entry.second;
        auto* parameter = new DSPParameterQE(this, juce::String(source->getKey()),
                                             [this](DSPParameter* p) { parameterValueChanged(p); });
        parameter->setEngineUsers(&engineUsers);
        parameter->name = source->getName();
        parameter->minValue = source->getMinValue();
        parameter->maxValue = source->getMaxValue();
        parameter->resolution = source->getResolution();
        parameter->initValue = source->getInitValue();
        parameter->defaultValue = source->getDefaultValue();
        parameter->storeCurrentValue(source->getValue());
        parameter->persistence = hostHasTheList ? source->getPersistence() & ~1 : source->getPersistence();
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
    {
        const int engineIndex = entry.second->engineIndex;
        if (engineIndex >= 0 && engineIndex < PluginConfig::kMaxParameters)
            hostIndexOfEngineIndex[static_cast<size_t>(engineIndex)].store(entry.first, relaxed);
    }
    for (const auto& entry : getDSPParameters())
        if (entry.second->defaultCC >= 0)
            getMidiLearnManager().assign(entry.first, entry.second->defaultCC);
    engine->setMidiCCAssignment(-1, std::string());
}

void PluginProcessorQE::setParameterInDspLib(DSPParameter* parameter)
{
    // A plug-in parameter that presents an engine parameter holds it: the value goes straight there.
    const EngineUse use(&engineUsers);
    if (QuarnEngine::QEParameter* target = parameter->getEngineParameter())
        target->setValue(parameter->getCurrentValue());
}

void PluginProcessorQE::pollEngineChanges()
{
    releaseRetiredEngines();
    if (!engine->internalParamChangeOccurred())
        return;
    for (const auto& entry : getDSPParameters())
    {
        entry.second->storeCurrentValue(entry.second->getValue());
        addToChangeSet(entry.first);
    }
}

std::set<int> PluginProcessorQE::getChangeSet()
{
    pollEngineChanges();
    return PluginProcessorBase::getChangeSet();
}

void PluginProcessorQE::parameterChanged(QuarnEngine::QEParameter* parameter)
{
    const int engineIndex = parameter != nullptr ? parameter->getIndex() : -1;
    if (engineIndex >= 0 && engineIndex < PluginConfig::kMaxParameters)
        requestHostNotification(hostIndexOfEngineIndex[static_cast<size_t>(engineIndex)].load(relaxed));
}

// ---- Audio -----------------------------------------------------------------------------------------------

void PluginProcessorQE::prepareToPlay(double newSampleRate, int)
{
    const std::lock_guard<std::mutex> lock(audioSetupMutex);
    hostPosition = 0;
    queueHead = 0;
    queueCount = 0;
    sentTransportAt = -1;
    sampleRate = newSampleRate;
    if (eventQueue.size() != static_cast<size_t>(kQueuedEvents))
        eventQueue.resize(static_cast<size_t>(kQueuedEvents));
    engine->setSampleRate(static_cast<float>(sampleRate));
    // Whatever sample data the instrument now wants is queued for reading at once. A host that prepares
    // for an offline bounce gets it all in first (the offline render would wait for it at its first block
    // anyway); in real time nothing waits for it.
    engine->startStreamingSampleData(isNonRealtime());
    // Every output bus is an engine output of two channels, whether the host enabled it or not; the
    // engine is told which ones the host reads.
    numOutputs = std::clamp(getBusCount(false), 1, PluginConfig::kMaxOutputs);
    outputChannelCounts.fill(0);
    for (int o = 0; o < numOutputs; ++o)
        outputChannelCounts[static_cast<size_t>(o)] = PluginConfig::kChannelsPerOutput;
    engine->setAudioOutputBuffers(outputs->channels.data(), outputChannelCounts.data());
    outputsToldToEngine = 1;
    engine->setConnectedOutputs(outputsToldToEngine);
    hostChannelOfOutput.fill(-1);
    mappedHostChannels = -1;
    engine->startAudio();
    blockSize = std::max(engine->getMaxBlockSize(), 1);
    setLatencySamples(blockSize);
    // Re-sized here, never on the audio thread: a larger engine block needs a larger buffer.
    const size_t needed = 2 * static_cast<size_t>(kMaxChannels) * static_cast<size_t>(blockSize);
    if (delayBuffer.size() < needed)
        delayBuffer.resize(needed);
    std::fill(delayBuffer.begin(), delayBuffer.end(), 0.0f);
    followOutputLayout(getTotalNumOutputChannels(), *engine);
    prepared = true;
}

void PluginProcessorQE::followOutputLayout(int hostChannels, QuarnEngine::QEPub& playing)
{
    if (hostChannels != mappedHostChannels)
    {
        // The host's buffer holds the enabled busses one after the other (the main output first).
        mappedHostChannels = hostChannels;
        enabledOutputs = 0;
        for (int o = 0; o < numOutputs; ++o)
        {
            const juce::AudioProcessor::Bus* bus = getBus(false, o);
            const int channel = bus != nullptr && bus->isEnabled() ? bus->getChannelIndexInProcessBlockBuffer(0) : -1;
            const bool fits = channel >= 0 && channel + PluginConfig::kChannelsPerOutput <= hostChannels;
            hostChannelOfOutput[static_cast<size_t>(o)] = fits || o == 0 ? std::max(channel, 0) : -1;
            if (fits)
                enabledOutputs |= 1u << o;
        }
    }
    // The main output is where everything ends up that has nowhere else to go.
    const juce::uint32 outputs = (enabledOutputs & outputsReadByHost.load(relaxed)) | 1u;
    if (outputs == outputsToldToEngine)
        return;
    // An output the engine starts to render starts from silence, not from what its part of the delay
    // line held when it last played.
    const juce::uint32 added = outputs & ~outputsToldToEngine;
    const size_t line = 2 * static_cast<size_t>(blockSize);
    for (int c = 0; c < numOutputs * PluginConfig::kChannelsPerOutput; ++c)
        if ((added & (1u << (c / PluginConfig::kChannelsPerOutput))) != 0 && delayBuffer.size() >= line * static_cast<size_t>(c + 1))
            std::fill_n(delayBuffer.begin() + static_cast<std::ptrdiff_t>(line * static_cast<size_t>(c)), line, 0.0f);
    outputsToldToEngine = outputs;
    playing.setConnectedOutputs(outputs);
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

bool PluginProcessorQE::readHostTransport(QuarnEngine::TransportInfo& info)
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return false;
    const auto position = head->getPosition();
    if (!position)
        return false;
    info = lastTransport;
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
    return true;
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
    // The engine of this block: a new one (other content) hears the transport afresh, and is told which
    // outputs the host reads (it was set up with the main output alone).
    const EngineUse use(&engineUsers);
    EngineOutputs* current = liveEngine.load();
    if (current != blockEngine)
    {
        blockEngine = current;
        sentTransportAt = -1;
        blockEngine->engine->setConnectedOutputs(outputsToldToEngine);
    }
    blockEngine->engine->setOfflineRenderingMode(isNonRealtime());
    followOutputLayout(buffer.getNumChannels(), *blockEngine->engine);
    queueHostEvents(midi, numSamples);
    sendOnScreenRequests();
    playDelayLine(buffer);
}

void PluginProcessorQE::handleHostMidi(const juce::uint8* bytes)
{
    if (!handleMidiEvent(bytes))
        blockEngine->engine->receiveMidi(bytes, 0.0f);
}

void PluginProcessorQE::sendToEngine(const juce::uint8* bytes)
{
    if (blockEngine != nullptr)
        blockEngine->engine->receiveMidi(bytes, 0.0f);
}

// ---- The delay line ----------------------------------------------------------------------------------------
//
// The engine renders whole engine blocks, one engine block behind the host: a block is rendered once the
// host has delivered all of its samples, so its events are known and its render calls are cut at the
// events' own samples and nowhere else. Voices, groups and the instrument's smoothing advance once per
// render call, so this is what makes notes, envelopes, fades and phrases advance on the same samples
// whatever block size the host uses; the price is one engine block of latency, reported to the host.

bool PluginProcessorQE::transportNews(const QuarnEngine::TransportInfo& info, long long at) const
{
    if (sentTransportAt < 0)
        return true;
    const QuarnEngine::TransportInfo& sent = sentTransport;
    if (info.tempo != sent.tempo || info.timeSigNumerator != sent.timeSigNumerator
        || info.timeSigDenominator != sent.timeSigDenominator || info.playing != sent.playing)
        return true;
    const double beatsPerSample = sent.tempo / 60.0 / sampleRate;
    if (info.playing)
    {
        // Half a sample: what a host's own rounding of its position may leave.
        const double expected = sent.songPositionBeats + static_cast<double>(at - sentTransportAt) * beatsPerSample;
        if (std::fabs(info.songPositionBeats - expected) > 0.5 * beatsPerSample)
            return true;
    }
    // The bar start moves a whole bar at each bar line, which the engine works out itself.
    if (info.timeSigDenominator > 0)
    {
        const double beatsPerBar = info.timeSigNumerator * 4.0 / info.timeSigDenominator;
        const double d = std::fabs(std::remainder(info.barStartBeats - sent.barStartBeats, beatsPerBar));
        if (d > 1e-6)
            return true;
    }
    return false;
}

void PluginProcessorQE::queueEvent(const QueuedEvent& event)
{
    if (queueCount >= static_cast<int>(eventQueue.size()))
        return;
    eventQueue[static_cast<size_t>((queueHead + queueCount) % static_cast<int>(eventQueue.size()))] = event;
    ++queueCount;
}

void PluginProcessorQE::queueHostEvents(juce::MidiBuffer& midi, int numSamples)
{
    // The block's events join the queue at their places on the host's timeline: learned controllers on
    // its first sample before the transport (as host automation arriving with the block acts before
    // it), then the transport where it says something new, then the rest in order.
    bool queuedEarly[kEarlyEvents] = {};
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
                QueuedEvent queued;
                queued.at = hostPosition;
                std::memcpy(queued.bytes, event.data, 3);
                queueEvent(queued);
                queuedEarly[eventIndex] = true;
            }
        }
        ++eventIndex;
    }
    QueuedEvent transport;
    if (readHostTransport(transport.transport) && transportNews(transport.transport, hostPosition))
    {
        transport.at = hostPosition;
        transport.kind = QueuedEvent::Transport;
        queueEvent(transport);
        sentTransport = transport.transport;
        sentTransportAt = hostPosition;
    }
    eventIndex = 0;
    for (const auto event : midi)
    {
        const bool early = eventIndex < kEarlyEvents && queuedEarly[eventIndex];
        ++eventIndex;
        if (event.numBytes < 2 || early)
            continue;
        QueuedEvent queued;
        queued.at = hostPosition + std::clamp(event.samplePosition, 0, numSamples);
        queued.bytes[0] = event.data[0];
        queued.bytes[1] = event.data[1];
        queued.bytes[2] = event.numBytes >= 3 ? event.data[2] : juce::uint8(0);
        queueEvent(queued);
    }
}

void PluginProcessorQE::playDelayLine(juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int n0 = blockSize;
    // The host's samples come out of the delay line one engine block late; an engine block is rendered
    // as soon as the host has reached its end. Engine channel c (output c / 2) has 2 n0 samples of the
    // line from 2 n0 c on; it goes to the host channel of its output bus, if the host has one and the
    // engine renders that output.
    float* out[kMaxChannels] = {};
    const int hostChannels = buffer.getNumChannels();
    juce::uint64 filled = 0; // host channels that get an engine channel
    for (int o = 0; o < numOutputs; ++o)
    {
        const int first = (outputsToldToEngine & (1u << o)) != 0 ? hostChannelOfOutput[static_cast<size_t>(o)] : -1;
        for (int k = 0; k < PluginConfig::kChannelsPerOutput && first >= 0; ++k)
            if (first + k < hostChannels)
            {
                out[o * PluginConfig::kChannelsPerOutput + k] = buffer.getWritePointer(first + k);
                filled |= juce::uint64(1) << (first + k);
            }
    }
    const int engineChannels = numOutputs * PluginConfig::kChannelsPerOutput;
    int done = 0;
    while (done < numSamples)
    {
        const int inBlock = static_cast<int>(hostPosition % n0);
        const int n = std::min(numSamples - done, n0 - inBlock);
        // Host sample t plays engine sample t - n0, which sits at (t + n0) mod 2 n0 in the line.
        const int read = static_cast<int>((hostPosition + n0) % (2 * n0));
        for (int c = 0; c < engineChannels; ++c)
            if (out[c] != nullptr)
                std::memcpy(out[c] + done, delayBuffer.data() + 2 * n0 * c + read, sizeof(float) * static_cast<size_t>(n));
        hostPosition += n;
        done += n;
        if (inBlock + n == n0)
            renderEngineBlock(hostPosition - n0);
    }
    // Host channels no output bus of ours fills hold nothing.
    for (int c = 0; c < hostChannels; ++c)
        if (c >= 64 || (filled & (juce::uint64(1) << c)) == 0)
            buffer.clear(c, 0, numSamples);
}

void PluginProcessorQE::renderEngineBlock(long long start)
{
    const int n0 = blockSize;
    const int write = static_cast<int>(start % (2 * n0));
    // The engine writes only the outputs it is told the host reads; only those need clearing.
    auto& channels = blockEngine->channels;
    for (int c = 0; c < numOutputs * PluginConfig::kChannelsPerOutput; ++c)
    {
        float* channel = delayBuffer.data() + 2 * n0 * c + write;
        channels[static_cast<size_t>(c)] = channel;
        if ((outputsToldToEngine & (1u << (c / PluginConfig::kChannelsPerOutput))) != 0)
            std::fill(channel, channel + n0, 0.0f);
    }
    QuarnEngine::QEPub& playing = *blockEngine->engine;
    int rendered = 0;
    while (queueCount > 0)
    {
        const QueuedEvent& event = eventQueue[static_cast<size_t>(queueHead)];
        if (event.at >= start + n0)
            break;
        const int offset = static_cast<int>(std::clamp<long long>(event.at - start, 0, n0));
        if (offset > rendered)
        {
            playing.renderVoices(rendered, offset - rendered);
            rendered = offset;
        }
        switch (event.kind)
        {
        case QueuedEvent::Transport:
            playing.syncToHostTransport(event.transport, offset);
            break;
        case QueuedEvent::Midi:
            handleHostMidi(event.bytes);
            break;
        }
        queueHead = (queueHead + 1) % static_cast<int>(eventQueue.size());
        --queueCount;
    }
    if (rendered < n0)
        playing.renderVoices(rendered, n0 - rendered);
    playing.renderEffects(n0);
}

/*
 * Wraps one sampler engine instance behind a host-facing facade. It loads content through blob and
 * content adapters, builds the sample pool and disk stream server, deserializes instruments and
 * swaps them in, then drives MIDI, voice and effect rendering. The render lock is the shared
 * hinge: message-thread changes hold it through ScopedRenderLock, while audio calls only try it,
 * or wait a bounded time offline, and defer MIDI and sample counts when it is busy. A background
 * thread drains script messages posted by the audio thread and runs preload updates every 100 ms
 * under unloadMutex. Callers set the delegates, call loadContent or initialiseFromBlobFile, load
 * an instrument, set outputs and rate, call startAudio, then render; host parameters are rebuilt
 * from script 0 after each instrument swap.
 */
#include "QEPub.h"

#include "DiskStreamServer.h"
#include "QEBlobFileReader.h"
#include "QEContentManager.h"
#include "RenderLock.h"
#include "SharedPreload.h"
#include "StreamedSample.h"
#include "audio/DspHelpers.h"
#include "audio/Overview.h"
#include "audio/SamplePool.h"
#include "effects/EffectBus.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "platform/multi/ContentAdapter.h"
#include "scripting/MidiFile.h"
#include "scripting/Script.h"
#include "scripting/ScriptEvent.h"
#include "scripting/UIControl.h"
#include "scripting/Variable.h"
#include "state/Context.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/ModuleFactory.h"
#include "state/VoiceGroup.h"
#include "state/Zone.h"
#include "user-samples/SampleInfo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

namespace QuarnEngine
{
namespace
{
// Fallback instrument text that loadContent installs, so the facade has an instrument before any
// content instrument is loaded: one Script module and one VoiceGroup module.
const char* const kDefaultInstrument =
    "{ 'Module':'Instrument', 'Scripts':[{'Module':'Script'}], 'Voice Groups':[{'Module':'VoiceGroup'}] }";

// Holds the render lock for the scope of a message-thread operation.
class ScopedRenderLock
{
public:
    // Blocks until the lock is taken; the destructor releases it, so an early return or an
    // exception inside the scope cannot leave the audio thread locked out.
    explicit ScopedRenderLock(RenderLock& lock_) : lock(lock_) { lock.audioRenderLock_lock(); }
    ~ScopedRenderLock() { lock.audioRenderLock_unlock(); }

private:
    RenderLock& lock;
};
} // namespace

// Hands every note that reaches the groups to the note listener, and everything on to the observer that
// was installed before it.
class QEPub::NoteForwarder : public InstrumentObserver
{
public:
    // Captures the instrument's current observer as next, so installing this forwarder chains it
    // in front of whatever was there; setNoteListener puts next back when it removes the
    // forwarder.
    NoteForwarder(QENoteListener* listener_, const Context* context_, Instrument* owner_)
        : listener(listener_), context(context_), owner(owner_), next(owner_->getObserver())
    {
    }

    void noteEvent(const ScriptEvent& event) override
    {
        // The time is the context's running sample count plus its render offset, e.g.
        // sampleCounter 48000 and renderOffset 16 report the note at 48016.
        listener->noteHeard(static_cast<long long>(context->sampleCounter) + context->renderOffset, event.note,
                            event.value, event.released);
        if (next != nullptr)
            next->noteEvent(event);
    }
    // Every event other than notes only passes through, so installing a note listener does not
    // change what the earlier observer sees.
    void controllerEvent(const ScriptEvent& event) override
    {
        if (next != nullptr)
            next->controllerEvent(event);
    }
    void zoneTriggered(int groupIndex, const Mapping& source, int zoneIndex, const ScriptEvent& event) override
    {
        if (next != nullptr)
            next->zoneTriggered(groupIndex, source, zoneIndex, event);
    }
    void voiceStarted(int groupIndex, const Voice& voice) override
    {
        if (next != nullptr)
            next->voiceStarted(groupIndex, voice);
    }
    void voiceFinished(int groupIndex, const Voice& voice) override
    {
        if (next != nullptr)
            next->voiceFinished(groupIndex, voice);
    }
    void scriptMessage(const char* text) override
    {
        if (next != nullptr)
            next->scriptMessage(text);
    }

    QENoteListener* const listener;
    const Context* const context;
    // Instrument the forwarder was installed on; setNoteListener compares it with the current
    // instrument before unhooking.
    Instrument* const owner;
    // Observer installed before this one; may be null, which each handler checks.
    InstrumentObserver* const next;
};

QEPub::QEPub() : context(std::make_unique<Context>()), renderLock(std::make_unique<RenderLock>())
{
    // The flag is set before the thread starts so its loop does not exit on its first check.
    unloadRunning.store(true);
    unloadThread = std::thread([this] { unloadThreadRun(); });
}

QEPub::~QEPub()
{
    // stopUnloadThread can throw from join, and a destructor must not let an exception escape.
    try
    {
        stopUnloadThread();
    }
    catch (const std::exception& e)
    {
        debugPrintf("Catched exception on qepub termination: %s\n", e.what());
    }
    // The disk thread stops before the instrument and the pool go; the regions their samples hand back
    // are freed when the server itself is destroyed.
    if (streamServer != nullptr)
        streamServer->stopThread();
    delete instrument;
    instrument = nullptr;
    // This pointed at a script of the deleted instrument, so it is cleared at once.
    engineParamScript = nullptr;
    pool.reset();
    streamServer.reset();
    // Shared preload data of the content set lives until its last facade is gone.
    if (sharingPreload)
        PreloadSharing_DetachInstance(contentAdapter.get());
    // The context goes after the instrument and pool; the adapters after the preload detach that
    // takes the content adapter; the delegates last, since each adapter was built around one of
    // them.
    context.reset();
    contentAdapter.reset();
    blobAdapter.reset();
    contentDelegate.reset();
    blobDelegate.reset();
}

// unloadMutex is held for the whole loop except while waiting: wait_for releases it, which is when
// loadContent can publish the pool and stopUnloadThread can clear the flag.
void QEPub::unloadThreadRun()
{
    std::unique_lock<std::mutex> guard(unloadMutex);
    while (unloadRunning.load())
    {
        // Texts the audio thread printed (script messages and errors) are written out from here.
        drainAudioMessages();
        if (pool != nullptr)
            pool->updatePreloadIfNeeded();
        // Wakes every 100 ms, or at once when stopUnloadThread notifies; the predicate also covers
        // spurious wake-ups.
        unloadWake.wait_for(guard, std::chrono::milliseconds(100), [this] { return !unloadRunning.load(); });
    }
    // One last drain after the loop so messages posted right before shutdown are still printed.
    drainAudioMessages();
}

void QEPub::drainAudioMessages()
{
    // Records are popped one at a time into a stack buffer of the queue's fixed record size until
    // the queue is empty.
    char text[MessageQueue::kBytes];
    while (audioMessages.pop(text))
        debugLine(text);
}

void QEPub::stopUnloadThread()
{
    {
        // The flag changes under the mutex so the thread cannot check the predicate, miss the
        // notify and then sleep a full period.
        std::lock_guard<std::mutex> guard(unloadMutex);
        unloadRunning.store(false);
    }
    unloadWake.notify_all();
    if (unloadThread.joinable())
        unloadThread.join();
}

// ---- Content ----------------------------------------------------------------------------------------

void QEPub::setBlobAccessAdapterDelegate(IBlobAccess* delegate)
{
    // Takes ownership of the delegate; any previous one is destroyed.
    blobDelegate.reset(delegate);
}

void QEPub::setContentAdapterDelegate(IContentManager* delegate)
{
    contentDelegate.reset(delegate);
}

bool QEPub::initialiseFromBlobFile(const std::string& path)
{
    auto reader = std::make_unique<QEBlobFileReader>();
    // Ownership passes to blobDelegate only after setPath succeeds; on failure the unique_ptr
    // destroys the reader and nothing else changes.
    if (!reader->setPath(path))
        return false;
    setBlobAccessAdapterDelegate(reader.release());
    return loadContent();
}

// Builds the content chain once: the blob adapter wraps the blob delegate, the content delegate (a
// QEContentManager if none was set) reads through it, and the content adapter wraps the content
// delegate. A second call returns false and changes nothing. It then makes the pool and stream
// server, installs the default instrument and attaches to shared preload.
bool QEPub::loadContent()
{
    if (blobDelegate == nullptr)
        return false;
    if (contentAdapter != nullptr)
    {
        debugLine("Content is already loaded");
        return false;
    }
    if (contentDelegate == nullptr)
        contentDelegate = std::make_unique<QEContentManager>();
    blobAdapter = std::make_unique<BlobAccessAdapter>(blobDelegate.get());
    contentDelegate->setBlobAccessAdapter(blobAdapter.get());
    contentAdapter = std::make_unique<ContentAdapter>(contentDelegate.get());

    Instrument* fresh = nullptr;
    {
        // The preload thread looks at the pool on every tick: it is published whole, under the
        // thread's own lock.
        std::lock_guard<std::mutex> hold(unloadMutex);
        // Pool and server are made only if missing, but the sample factory is always pointed at
        // the current content adapter.
        if (pool == nullptr)
            pool = std::make_unique<SamplePool>();
        pool->setSampleFactory(&StreamedSample::make, contentAdapter.get());
        if (streamServer == nullptr)
        {
            streamServer = std::make_unique<DiskStreamServer>(contentAdapter.get());
            // A server made after setOfflineRenderingMode still gets the mode that was set.
            streamServer->offlineRendering(offline.load(std::memory_order_relaxed));
            pool->setStreamServer(streamServer.get());
        }
    }
    // Deserializing runs outside the render lock; only the pointer swap below blocks rendering.
    Module* made = deserialize(kDefaultInstrument, pool.get());
    fresh = dynamic_cast<Instrument*>(made);
    if (fresh == nullptr)
    {
        // A module that is not an Instrument is deleted; deleting null does nothing.
        delete made;
        return false;
    }
    {
        // Under the lock the old instrument is deleted and the new one is wired to the lock and
        // the audio message queue before any render call can see it.
        ScopedRenderLock guard(*renderLock);
        delete instrument;
        instrument = fresh;
        instrument->setAudioRenderLock(renderLock.get());
        instrument->getScriptInterface().setMessageQueue(&audioMessages);
    }
    // Parameters are rebuilt after the lock is released; setupQeParams reads script 0 of the new
    // instrument.
    setupQeParams();
    PreloadSharing_AttachInstance(contentAdapter.get());
    // Tells the destructor that a preload detach is owed.
    sharingPreload = true;
    return true;
}

std::vector<std::string> QEPub::getInstrumentNames()
{
    return contentAdapter != nullptr ? contentAdapter->getInstrumentIdentifiers() : std::vector<std::string>();
}

// Fails with no change when content is missing or the description is empty or not an instrument.
// Otherwise the instrument is swapped in, and the return value only tells whether the sample index
// was read: the new instrument is installed even when it returns false.
bool QEPub::loadInstrument(const std::string& name)
{
    if (contentAdapter == nullptr || pool == nullptr)
        return false;
    std::string text = contentAdapter->getInstrumentState(name);
    if (text.empty())
        return false;
    Module* made = deserialize(text.c_str(), pool.get());
    auto* fresh = dynamic_cast<Instrument*>(made);
    if (fresh == nullptr)
    {
        if (made != nullptr)
            debugLine("The content's description is not an instrument");
        delete made;
        return false;
    }
    fresh->checkVersion();
    // Content samples get their format and place from the sample index before the instrument sounds,
    // so that its zones show them as loaded from the start.
    std::vector<BlobSampleIndex> records;
    const bool indexRead = contentAdapter->getSampleIndex(records);
    if (indexRead)
        registerContentSamples(records);
    {
        // Swapping instruments while audio may run: the render calls skip while the lock is held.
        ScopedRenderLock guard(*renderLock);
        delete instrument;
        instrument = fresh;
        instrument->setAudioRenderLock(renderLock.get());
        instrument->getScriptInterface().setMessageQueue(&audioMessages);
        // MIDI queued for the old instrument is dropped rather than played on the new one.
        pendingMidiCount = 0;
    }
    setupQeParams();
    // Asks the preload thread to load the new instrument's preload regions on its next tick.
    pool->requestUpdatePreload();
    return indexRead;
}

// Requests a preload update and runs it on the calling thread; with wait it blocks until the
// stream server finishes or 60 s pass, then refreshes zone status so zones report the data loaded.
void QEPub::startStreamingSampleData(bool wait)
{
    if (pool == nullptr)
        return;
    pool->requestUpdatePreload();
    pool->updatePreloadIfNeeded();
    if (!wait)
        return;
    // Loading is usually done in well under a second; a stream server that never finishes (a broken
    // disk) must not freeze the caller for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (streamServer != nullptr && !streamServer->waitForPreloads(deadline))
        debugLine("Sample data is still loading after 60 seconds");
    pool->refreshZoneStatus();
}

bool QEPub::getLoadingStatus() const
{
    // True only while a stream server exists and reports preloading.
    return streamServer != nullptr && streamServer->preloading();
}

void QEPub::settleOffline()
{
    // The preload thread looks for requests every 100 ms; offline the render thread does not wait for it.
    if (pool != nullptr && pool->needUpdatePreload())
        pool->updatePreloadIfNeeded();
    waitForPreloadOffline();
}

// Realtime: one try, so the audio thread never blocks; on failure callers skip or defer work.
// Offline: waits up to 10 s. On true the caller owns the lock and must call audioRenderLock_unlock
// itself.
bool QEPub::lockForRender()
{
    if (!offline.load(std::memory_order_relaxed))
        return renderLock->tryLock();
    // A structural write holds the lock for milliseconds; one that never lets go (a message thread that
    // waits for the audio thread) must not freeze a bounce for ever.
    if (renderLock->lockWaiting(std::chrono::seconds(10)))
        return true;
    debugLine("Offline rendering went on without the instrument: a change held it for over 10 seconds");
    return false;
}

void QEPub::waitForPreloadOffline()
{
    // Returns at once when nothing is preloading, so calling this on every offline render call
    // costs little.
    if (streamServer == nullptr || !streamServer->preloading())
        return;
    streamServer->waitForPreloads(std::chrono::steady_clock::now() + std::chrono::seconds(60));
}

// Walks the content's sample index; k, the record's position in the index, is handed to the sample
// with its record. Only samples still NotFound are registered, so samples already found are left
// as they are.
void QEPub::registerContentSamples(const std::vector<BlobSampleIndex>& records)
{
    for (size_t k = 0; k < records.size(); ++k)
    {
        const BlobSampleIndex& record = records[k];
        // Records the content manager found damaged keep no data: their samples stay "Not Found".
        if ((record.startSize == 0 && record.dataSize == 0) || record.channels == 0
            || record.channels > SampleFileInfo::kMaxChannels)
            continue;
        // Names are fixed-size char arrays that may lack a terminator; strnlen caps the length at
        // the array size.
        const std::string name(record.name, strnlen(record.name, sizeof(record.name)));
        // Empty names and names starting with '<' or '>' are skipped.
        if (name.empty() || name[0] == '<' || name[0] == '>')
            continue;
        // pool->get attaches this temporary reference to the sample for the loop body; release()
        // at the end detaches it whether or not the sample was registered.
        SampleRef temporary;
        auto* sample = dynamic_cast<StreamedSample*>(pool->get(name.c_str(), &temporary));
        if (sample != nullptr && sample->status.load(std::memory_order_acquire) == Sample::NotFound)
        {
            sample->registerContentSample(record, static_cast<int>(k));
            // Zones that named the sample before it was known take its length now.
            for (SampleRef* ref = sample->references; ref != nullptr; ref = ref->next)
                if (ref->zone != nullptr)
                    ref->zone->sampleRegistered();
        }
        temporary.release();
    }
}

// Rebuilds the host parameters from script 0: one QEParameter per row from kFirstControlRow,
// indexed from 0, so row kFirstControlRow + 3 becomes index 3. The old QEParameter objects are
// destroyed first, so pointers handed out earlier are invalid after each instrument swap.
void QEPub::setupQeParams()
{
    paramsByKey.clear();
    paramsByIndex.clear();
    engineParams.clear();
    engineParamScript = instrument != nullptr ? instrument->getScript(0) : nullptr;
    Script* script = engineParamScript;
    if (script == nullptr)
        return;
    // Controller assignments of the engine and the scripts' own writes (a finished smoothing included)
    // both change values inside the engine.
    instrument->setScriptParameterChangeCallback(&paramChangeCallback);
    instrument->setInternalParameterChangeCallback(&paramChangeCallback);
    for (int row = Script::kFirstControlRow; row < script->getNumParameters(); ++row)
    {
        const int n = row - Script::kFirstControlRow;
        const UIControl* control = script->getControl(n);
        const char* label = control != nullptr && !control->automationName.empty() ? control->automationName.c_str() : nullptr;
        auto parameter = std::make_unique<QEParameter>(
            script, row, [this](QEParameter* p) { setParamInQE(p->getIndex(), p->getCurrentValue()); }, label);
        parameter->setIndex(n);
        int persistence = 0;
        int defaultCC = -1;
        if (control != nullptr)
        {
            // persistence is a bit set: 1 host-automatable (host visible and not display only), 2
            // saved in host state, 4 saved in presets; e.g. a host-visible control kept in presets
            // and host state gets 7.
            if ((control->setBy & UIControl::kDisplayOnly) == 0 && (control->setBy & UIControl::kHostVisible) != 0)
                persistence = 1;
            if ((control->setBy & UIControl::kInPresets) != 0)
                persistence += 4;
            if ((control->setBy & UIControl::kInHostState) != 0)
                persistence += 2;
            // Only CC 1 to 119 become a default assignment; anything else leaves -1.
            if (control->midiCC >= 1 && control->midiCC <= 119)
                defaultCC = control->midiCC;
        }
        parameter->setPersistence(persistence);
        parameter->setAutomatable((persistence & 1) != 0);
        parameter->setDefaultCC(defaultCC);
        // The first parameter of a key keeps it; the index map names every one.
        paramsByKey.emplace(parameter->getKey(), parameter.get());
        paramsByIndex[n] = parameter.get();
        engineParams.push_back(std::move(parameter));
    }
}

std::vector<QEParameter*> QEPub::getParamsInCategory(const std::string& name) const
{
    // Linear scan over every indexed parameter; an unknown category gives an empty list.
    std::vector<QEParameter*> found;
    for (const auto& entry : paramsByIndex)
        if (entry.second->getCategory() == name)
            found.push_back(entry.second);
    return found;
}

void QEPub::setParameterChangeListener(QEParameterChangeListener* listener)
{
    // Stored atomically; engineParameterChanged loads it once per call.
    paramListener.store(listener);
}

void QEPub::engineParameterChanged(Module* module, int row)
{
    QEParameterChangeListener* listener = paramListener.load();
    // Only rows of script 0 are reported; rows below kFirstControlRow map to negative indices,
    // which paramsByIndex never holds, so they are ignored too.
    if (listener == nullptr || module == nullptr || module != engineParamScript)
        return;
    auto it = paramsByIndex.find(row - Script::kFirstControlRow);
    if (it != paramsByIndex.end())
        listener->parameterChanged(it->second);
}

// v is the host's normalized value. Integer: min plus (max - min) * v rounded half up, e.g. min 0,
// max 10, v 0.44 gives 4.4 + 0.5 = 4.9, truncated to 4. Real: linear between min and max.
// Normalized: v as it is. Arrays, other types and non-finite v are ignored.
void QEPub::setParamInQE(int index, float v)
{
    Script* script = engineParamScript;
    const int row = index + Script::kFirstControlRow;
    if (script == nullptr || index < 0 || row >= script->getNumParameters() || !std::isfinite(v))
        return;
    const Param& p = script->getParameterList()[row];
    if (p.count != 1)
        return;
    switch (p.type)
    {
    case Param::Integer:
    {
        int32_t value = static_cast<int32_t>(p.min) + static_cast<int32_t>((p.max - p.min) * v + 0.5);
        script->setInt(row, value);
        break;
    }
    case Param::Real:
        script->setReal(row, p.min + (p.max - p.min) * v);
        break;
    case Param::Normalized:
        script->setReal(row, v);
        break;
    default:
        break;
    }
}

// Scans rows rather than paramsByKey, but as there the first row with the key wins; -1 when
// nothing matches or there is no script.
int QEPub::findParamIndex(const std::string& key) const
{
    Script* script = engineParamScript;
    if (script == nullptr)
        return -1;
    for (int row = Script::kFirstControlRow; row < script->getNumParameters(); ++row)
        if (parameterKey(script->getParameterList()[row].name) == key)
            return row - Script::kFirstControlRow;
    return -1;
}

// Lower-cases and turns spaces into underscores, e.g. "Filter Cutoff" becomes "filter_cutoff";
// null gives an empty key.
std::string QEPub::parameterKey(const char* rowName)
{
    std::string key = rowName != nullptr ? rowName : "";
    for (char& c : key)
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// ---- Script controls and phrases -------------------------------------------------------------------

int QEPub::getScriptControlValue(const std::string& name) const
{
    // Finds the first control of script 0 with this name and returns its variable's first element;
    // -1 when not found, which cannot be told apart from a stored -1.
    Script* script = instrument != nullptr ? instrument->getScript(0) : nullptr;
    for (int i = 0; script != nullptr && i < script->getNumControls(); ++i)
        if (UIControl* c = script->getControl(i); c != nullptr && c->name == name && c->variable != nullptr)
            return c->variable->intAt(0);
    return -1;
}

bool QEPub::getMidiFileData(int index, std::string& name, std::vector<int32_t>& data) const
{
    // The index is bounds-checked before getChild; a child that is not a MidiFile or has no data
    // list gives false and leaves name and data unchanged.
    auto* file = instrument != nullptr && index >= 0 && index < instrument->getCount(Instrument::kMIDIFiles)
                     ? dynamic_cast<MidiFile*>(instrument->getChild(Instrument::kMIDIFiles, index))
                     : nullptr;
    const ValueList* list = file != nullptr ? file->getValueList(MidiFile::kData) : nullptr;
    if (list == nullptr)
        return false;
    char text[64] = {};
    file->copyName(text, sizeof(text));
    name = text;
    data.assign(list->ints(), list->ints() + list->size());
    return true;
}

// Any installed forwarder is removed before a new one is made; a null listener only removes. The
// old forwarder is unhooked only if it is still the observer of the current instrument; otherwise
// it is just destroyed.
void QEPub::setNoteListener(QENoteListener* listener)
{
    if (noteForwarder != nullptr)
    {
        // The instrument it was installed on may have been replaced since.
        if (noteForwarder->owner == instrument && instrument->getObserver() == noteForwarder.get())
            instrument->setObserver(noteForwarder->next);
        noteForwarder.reset();
    }
    if (listener == nullptr || instrument == nullptr)
        return;
    // The forwarder is bound to the instrument current now; loadInstrument does not move it to a
    // new instrument.
    noteForwarder = std::make_unique<NoteForwarder>(listener, context.get(), instrument);
    instrument->setObserver(noteForwarder.get());
}

void QEPub::setCustomModuleFactory(CustomModuleFactory* factory)
{
    ::setCustomModuleFactory(factory);
}

// ---- Audio set-up and rendering -------------------------------------------------------------------

void QEPub::setSampleRate(float rate)
{
    context->setSampleRate(rate);
}

// channelCounts ends at the first value of 0 or less; each entry makes one Bus over the next count
// pointers, e.g. counts {2, 2, 0} give two stereo busses over channels[0..1] and channels[2..3]. A
// bus keeps at most kMaxChannels, yet the pointer still advances by the full count.
void QEPub::setAudioOutputBuffers(float** channels, const int* channelCounts)
{
    std::vector<std::unique_ptr<Bus>> outputs;
    if (channels != nullptr && channelCounts != nullptr)
    {
        float** next = channels;
        for (int i = 0; channelCounts[i] > 0; ++i)
        {
            int count = channelCounts[i];
            outputs.push_back(std::make_unique<Bus>(next, std::min(count, Bus::kMaxChannels)));
            next += count;
        }
    }
    // Busses are built before taking the lock so only the swap blocks rendering.
    ScopedRenderLock guard(*renderLock);
    context->outputs = std::move(outputs);
    // Kept so readOutputPointers can re-read the host's pointer array on each render call.
    outputPointers = channels;
    // New outputs are all listened to until the caller says otherwise.
    context->listenedOutputs.store(Context::kAllOutputs, std::memory_order_relaxed);
    context->takeListenedOutputs();
}

void QEPub::setConnectedOutputs(uint32_t outputs)
{
    // Stored relaxed; renderVoices takes it at the start of the next block, when offset is 0.
    context->listenedOutputs.store(outputs, std::memory_order_relaxed);
}

uint32_t QEPub::getConnectedOutputs() const
{
    return context->listenedOutputs.load(std::memory_order_relaxed);
}

void QEPub::readOutputPointers()
{
    // The host moves its buffer pointers between render calls (one host block is rendered in
    // stretches); the busses follow them.
    if (outputPointers == nullptr)
        return;
    // Walks the busses in order, each taking its channel count of pointers from the array.
    float** next = outputPointers;
    for (auto& bus : context->outputs)
    {
        for (int c = 0; c < bus->numChannels; ++c)
            bus->channels[c] = next[c];
        next += bus->numChannels;
    }
}

void QEPub::startAudio()
{
    if (instrument == nullptr)
        return;
    ScopedRenderLock guard(*renderLock);
    instrument->initAudio(context.get());
    if (streamServer != nullptr)
        streamServer->setStreamQueueCapacity(2 * instrument->getVoicePool().getNumVoices() + 16);
}

int QEPub::getMinBlockSize() const
{
    // Zero unless the instrument needs fixed blocks, in which case the minimum equals the render
    // block size.
    return instrument != nullptr && instrument->needsFixedBlocks() ? context->renderBlockSize : 0;
}

int QEPub::getMaxBlockSize() const
{
    return context->renderBlockSize;
}

bool QEPub::setRenderBlockSize(int size)
{
    // Only 32 or 64 are taken; anything else leaves the size unchanged and returns false.
    if (size != 32 && size != 64)
        return false;
    context->renderBlockSize = size;
    return true;
}

void QEPub::setOfflineRenderingMode(bool offlineMode)
{
    // The mode is kept in three places: this facade (lockForRender and the render calls), the
    // context, and the stream server when one exists.
    offline.store(offlineMode, std::memory_order_relaxed);
    context->offline.store(offlineMode, std::memory_order_relaxed);
    if (streamServer != nullptr)
        streamServer->offlineRendering(offlineMode);
}

void QEPub::receiveMidi(unsigned char status, unsigned char data1, unsigned char data2, float transpose)
{
    // Packs the three bytes so both overloads share one path.
    const unsigned char bytes[3] = {status, data1, data2};
    receiveMidi(bytes, transpose);
}

// Reads exactly 3 bytes. With the lock taken, queued MIDI plays first so order is kept, then this
// message; without it the message is queued, and once kPendingMidi messages wait, further ones are
// dropped.
void QEPub::receiveMidi(const unsigned char* bytes, float transpose)
{
    if (bytes == nullptr)
        return;
    if (offline.load(std::memory_order_relaxed))
        settleOffline();
    if (lockForRender())
    {
        dsp::ScopedFlushDenormals flushDenormals;
        // Notes start voices, which read the samples' region lists.
        if (streamServer != nullptr)
            streamServer->beginRender();
        flushPendingMidi();
        if (instrument != nullptr)
            instrument->midi(bytes, transpose);
        if (streamServer != nullptr)
            streamServer->endRender();
        // lockForRender is not a scoped guard, so each locked path unlocks explicitly.
        renderLock->audioRenderLock_unlock();
        return;
    }
    // A structural write holds the instrument; keep the message for the next render call.
    if (pendingMidiCount < kPendingMidi)
    {
        std::memcpy(pendingMidi[pendingMidiCount], bytes, 3);
        pendingTranspose[pendingMidiCount] = transpose;
        ++pendingMidiCount;
    }
}

// Needs the render lock; it is called only from the locked paths of receiveMidi and renderVoices.
void QEPub::flushPendingMidi()
{
    if (instrument != nullptr)
        for (int i = 0; i < pendingMidiCount; ++i)
            instrument->midi(pendingMidi[i], pendingTranspose[i]);
    pendingMidiCount = 0;
}

// Renders one stretch of a host block; offset 0 marks a new block. With the lock it flushes queued
// MIDI, renders and advances the sample counter and song position by count plus samples skipped
// before. Without it count goes to skippedSamples: a locked-out 64-sample call followed by a
// 64-sample call advances by 128.
void QEPub::renderVoices(int offset, int count)
{
    if (offset == 0)
    {
        // Every output starts the block empty, so that getActiveOutputs tells which ones the block
        // reached (the caller has cleared the buffers).
        for (auto& output : context->outputs)
            output->activeMask = 0;
        // Offline, pending stream requests are served here so that a bounce never starves.
        if (streamServer != nullptr)
            streamServer->waiting();
    }
    // Offline, preload regions asked for are read before anything renders, so that a bounce started
    // right after loading, or after a change of samples, has its notes.
    if (offline.load(std::memory_order_relaxed))
        settleOffline();
    dsp::ScopedFlushDenormals flushDenormals;
    readOutputPointers();
    // Timers, note lengths and the song position follow the samples rendered, also those skipped while a
    // structural write held the instrument. The context is written only under the lock (the message
    // thread reads it while it holds the lock, when a write makes scripts run): samples that pass
    // while the lock is taken are counted here and added at the next render call.
    if (lockForRender())
    {
        // The outputs the host listens to change only between engine blocks.
        if (offset == 0)
            context->takeListenedOutputs();
        if (streamServer != nullptr)
            streamServer->beginRender();
        flushPendingMidi();
        if (instrument != nullptr)
            instrument->renderVoices(offset, count);
        if (streamServer != nullptr)
            streamServer->endRender();
        // count is floored at 0, so the zero-length call from syncToHostTransport adds only
        // samples skipped earlier.
        const long long samples = skippedSamples + std::max(count, 0);
        skippedSamples = 0;
        if (samples > 0)
        {
            context->sampleCounter += static_cast<uint64_t>(samples);
            // The song position advances by samples times beatsPerSample on every render, whether
            // or not the host is playing.
            context->songPositionBeats += static_cast<double>(samples) * context->beatsPerSample;
        }
        renderLock->audioRenderLock_unlock();
    }
    else if (count > 0)
    {
        skippedSamples += count;
    }
}

// When the lock cannot be taken the effects are skipped for this call; unlike renderVoices,
// nothing is counted for later.
void QEPub::renderEffects(int count)
{
    dsp::ScopedFlushDenormals flushDenormals;
    readOutputPointers();
    if (lockForRender())
    {
        if (instrument != nullptr)
            instrument->renderEffects(count);
        renderLock->audioRenderLock_unlock();
    }
}

void QEPub::syncToHostTransport(const TransportInfo& info, int offset)
{
    // !(tempo > 0) also rejects NaN; the time signature product is taken in 64 bits so large
    // values cannot overflow.
    if (!(info.tempo > 0) || !std::isfinite(info.tempo)
        || static_cast<long long>(info.timeSigNumerator) * info.timeSigDenominator < 1)
        return;
    // The context is the instrument's: a structural write that holds it may be running scripts on the
    // message thread. The host reports its transport again with the next block (offline it waits).
    if (!lockForRender())
        return;
    bool changed = false;
    if (info.tempo != context->tempo)
    {
        context->setTempo(info.tempo);
        changed = true;
    }
    if (info.timeSigNumerator != context->timeSigNumerator || info.timeSigDenominator != context->timeSigDenominator)
    {
        context->timeSigNumerator = info.timeSigNumerator;
        context->timeSigDenominator = info.timeSigDenominator;
        changed = true;
    }
    if (std::isfinite(info.barStartBeats) && info.barStartBeats != context->barStartBeats)
    {
        context->barStartBeats = info.barStartBeats;
        changed = true;
    }
    if (info.playing != context->playing)
    {
        bool stopped = context->playing && !info.playing;
        context->playing = info.playing;
        changed = true;
        if (stopped)
            receiveMidi(0xB0, MidiCC::kAllNotesOff, 0, 0.0f);
    }
    // The host position is taken only while playing; when stopped, renderVoices keeps advancing
    // the context's own position.
    if (info.playing && std::isfinite(info.songPositionBeats))
        context->songPositionBeats = info.songPositionBeats;
    if (changed)
    {
        // All changes in one call bump the count once, and renderVoices then runs with count 0 at
        // the given offset.
        ++context->transportChangeCount;
        renderVoices(std::max(offset, 0), 0);
    }
    renderLock->audioRenderLock_unlock();
}

// The first write to a channel while its activeMask bit is clear copies; later writes mix, so
// several sources on one bus add up. Samples are clamped to the bus capacity and channels to the
// bus's channel count; a null channel pointer is skipped.
bool QEPub::audioInput(const float** channels, int channelCount, int sampleCount, int bus)
{
    if (instrument == nullptr || channels == nullptr || bus < 0)
        return false;
    EffectBus* fxBus = instrument->getFXBus(bus);
    if (fxBus == nullptr)
        return false;
    Bus* input = fxBus->getInput();
    int n = std::clamp(sampleCount, 0, input->capacity());
    int channelsToCopy = std::min(channelCount, input->numChannels);
    for (int c = 0; c < channelsToCopy; ++c)
    {
        if (channels[c] == nullptr)
            continue;
        uint32_t bit = 1u << c;
        if ((input->activeMask & bit) == 0)
            VectorMath::copy(input->channels[c], channels[c], n, 1.0f, 0.0f);
        else
            VectorMath::mix(input->channels[c], channels[c], n, 1.0f, 0.0f);
        input->activeMask |= bit;
    }
    return true;
}

uint32_t QEPub::getActiveOutputs() const
{
    uint32_t bits = 0;
    // Bit i is set when output i has any active channel; only the first 32 outputs fit in the
    // mask.
    for (int i = 0; i < context->numOutputs() && i < 32; ++i)
        if (context->output(i)->activeMask != 0)
            bits |= 1u << i;
    return bits;
}

int QEPub::getCurrentPolyphony() const
{
    return instrument != nullptr ? instrument->getInt(Instrument::kVoices) : 0;
}

KeyboardState* QEPub::getKeyboardState()
{
    return instrument != nullptr ? &instrument->getKeyboardState() : nullptr;
}

// from and to are fractions of the sample length, clamped to 0..1. The range must hold at least
// min(width, kMaxPoints) frames and the frames must be resident in the pool; otherwise false.
bool QEPub::getWaveformOverview(unsigned char* out, int width, int zoneId, float from, float to, float scale)
{
    if (out == nullptr || width <= 0 || !(from < to) || instrument == nullptr || pool == nullptr)
        return false;
    Zone* zone = instrument->findZone(zoneId);
    Sample* sample = zone != nullptr ? zone->getSample() : nullptr;
    if (sample == nullptr || sample->length <= 0 || sample->channels < 1)
        return false;
    // Fractions of the length that name a frame exactly (within rounding) keep that frame as the limit.
    const double length = sample->length;
    // E.g. length 1000 and a from that works out to 299.9999 floors to 300 with the 0.001 added,
    // instead of 299.
    const int first = static_cast<int>(std::floor(std::clamp<double>(from, 0.0, 1.0) * length + 0.001));
    const int end = static_cast<int>(std::ceil(std::clamp<double>(to, 0.0, 1.0) * length - 0.001));
    if (end - first < std::min(width, Overview::kMaxPoints))
        return false;
    std::vector<float> frames;
    if (!pool->copyResidentFrames(sample, first, end, frames))
        return false;
    int points = width;
    Overview::calculate(frames.data(), static_cast<int>(frames.size()), 0, points, scale, out);
    return true;
}

// ---- Parameters and tuning ------------------------------------------------------------------------

bool QEPub::internalParamChangeOccurred()
{
    static_assert(sizeof(uint32_t) == 4, "");
    if (instrument == nullptr)
        return false;
    // Compares the instrument's change counter with the value seen on the previous call and stores
    // the new value, so each change is reported once.
    uint32_t now = instrument->getInternalChangeCount();
    bool changed = now != lastInternalChangeCount;
    lastInternalChangeCount = now;
    return changed;
}

void QEPub::setFineTune(double semitones)
{
    if (instrument != nullptr)
        instrument->setMasterTune(semitones);
}

void QEPub::setPitchBendRange(int semitones)
{
    if (instrument != nullptr)
        instrument->setInt(Instrument::kPitchBendRange, std::clamp(semitones, 0, 96));
}

void QEPub::setMaxPolyphony(int voices)
{
    if (instrument == nullptr)
        return;
    int32_t value = voices;
    // Only voice group 0's Max Voices is set; the value is passed on unclamped.
    instrument->set("Voice Groups/0/Max Voices", Param::Integer, ParamValue{&value, 0}, false);
}

void QEPub::setStreambufferSizeSeconds(double seconds)
{
    if (pool != nullptr && std::isfinite(seconds))
        pool->setReal(SamplePool::kPreload, std::max(seconds, 0.05));
}

void QEPub::setTempo(double bpm)
{
    context->setTempo(bpm);
}

std::string QEPub::getMidiCCAssignment(int cc)
{
    Module* module = nullptr;
    int row = -1;
    // Gives the path of the parameter this CC drives, or an empty string for a CC outside 1..119
    // or one without an assignment.
    if (instrument == nullptr || cc < 1 || cc > 119 || !instrument->getMidiCCAssignment(cc, module, row))
        return std::string();
    return instrument->find(module, row, -1);
}

int QEPub::getMidiCCAssignment(const std::string& path)
{
    if (instrument == nullptr)
        return 0;
    int row = -1, elementIndex = -1, count = 0, tableCount = 0;
    Param::Type type = Param::Integer;
    Module* module = instrument->find(path.c_str(), row, type, elementIndex, count, tableCount);
    // 0 when the path names no module.
    return module != nullptr ? instrument->findMidiCCAssignment(module, row) : 0;
}

bool QEPub::setMidiCCAssignment(int cc, const std::string& path)
{
    if (instrument == nullptr)
        return false;
    int row = -1, elementIndex = -1, count = 0, tableCount = 0;
    Param::Type type = Param::Integer;
    Module* module = instrument->find(path.c_str(), row, type, elementIndex, count, tableCount);
    // -1 clears the CC for the path; otherwise unknown paths and CCs above 119 fail.
    if (cc == -1)
        return instrument->setMidiCCAssignment(-1, module, row);
    if (module == nullptr || cc > 119)
        return false;
    return instrument->setMidiCCAssignment(cc, module, row);
}

// Numbers point into the instrument's own storage, strings and modules into lastText, so the data
// is valid only until the value changes or another call rewrites lastText. An empty path or "/"
// serializes the whole instrument; an element index in the path selects one element, otherwise all
// count elements.
bool QEPub::getValueAtPath(const std::string& path, ValueAtPath& value)
{
    value = ValueAtPath{};
    if (instrument == nullptr)
        return false;
    if (path.empty() || path == "/")
    {
        lastText = serializeToString(instrument, true);
        value.type = Param::ModuleType;
        value.count = 1;
        value.data = lastText.c_str();
        return true;
    }
    Param::Type type = Param::Integer;
    int elementIndex = -1;
    ParamValue* pv = instrument->get(path.c_str(), type, elementIndex);
    if (pv == nullptr)
        return false;
    int first = elementIndex >= 0 ? elementIndex : 0;
    int count = elementIndex >= 0 ? 1 : pv->count;
    value.type = type;
    value.count = count;
    switch (type)
    {
    case Param::Normalized:
    case Param::Real:
        value.data = pv->data != nullptr ? static_cast<const double*>(pv->data) + first : nullptr;
        break;
    case Param::Integer:
        value.data = pv->data != nullptr ? static_cast<const int32_t*>(pv->data) + first : nullptr;
        break;
    case Param::String:
    {
        // Only the first selected string is returned, and count is forced to 1.
        const char* text = count > 0 ? static_cast<char* const*>(pv->data)[first] : nullptr;
        lastText = text != nullptr ? text : "";
        value.data = lastText.c_str();
        value.count = 1;
        break;
    }
    case Param::ModuleType:
    {
        lastText.clear();
        // Module arrays are serialized one after another into a single text.
        for (int i = first; i < first + count; ++i)
            lastText += serializeToString(static_cast<Module* const*>(pv->data)[i], true);
        value.data = lastText.c_str();
        break;
    }
    }
    return true;
}

bool QEPub::setValueAtPath(const std::string& path, const ValueAtPath& value)
{
    if (instrument == nullptr || value.data == nullptr)
        return false;
    // Strings and module texts are both passed as String type, the text pointer by address.
    if (value.type == Param::String || value.type == Param::ModuleType)
    {
        const char* text = static_cast<const char*>(value.data);
        return instrument->set(path.c_str(), Param::String, ParamValue{&text, 0}, false);
    }
    // Numeric types must lie between Normalized and Integer in the enum; a count above 1 is passed
    // as its negative, a single value as 0.
    if (value.type < Param::Normalized || value.type > Param::Integer)
        return false;
    void* data = const_cast<void*>(value.data);
    return instrument->set(path.c_str(), static_cast<Param::Type>(value.type),
                           ParamValue{data, value.count > 1 ? -value.count : 0}, false);
}
} // namespace QuarnEngine

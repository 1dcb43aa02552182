#pragma once

#include "QEParameter.h"
#include "platform/IBlobAccess.h"
#include "platform/IContentManager.h"
#include "state/MessageQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CustomModuleFactory;
class DiskStreamServer;
class Instrument;
class Module;
class SamplePool;
class Script;
struct Context;
struct KeyboardState;

namespace QuarnEngine
{
class BlobAccessAdapter;
class ContentAdapter;
class RenderLock;

// Host transport handed to the engine once per block.
struct TransportInfo
{
    double tempo = 120.0;          // beats per minute
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    double barStartBeats = 0;      // position of the last bar start in beats
    double songPositionBeats = 0;
    bool playing = false;
};

// Told of every note (or release) that reaches the instrument's groups, at the engine sample it
// sounds on. Render thread: implementations must be quick.
class QENoteListener
{
public:
    virtual ~QENoteListener() = default;
    virtual void noteHeard(long long sample, int key, int velocity, bool released) = 0;
};

// A typed value for path access: 0 normalized real, 1 real, 2 integer, 3 string, 4 module text.
struct ValueAtPath
{
    int32_t type = 0;
    int32_t count = 0;       // elements available from data
    const void* data = nullptr;
};

// The one object through which the plug-in drives the engine. It owns the render context, the sample
// pool, the instrument, the content access chain, the preload thread and the render lock.
//
// Threads: loading, path access and parameter set-up run on the message thread; receiveMidi,
// syncToHostTransport, renderVoices, renderEffects and setOfflineRenderingMode on the audio thread.
// The render lock is the only lock between them: structural writes hold it, the render calls only try
// it and skip their work while it is held, so the audio thread never blocks.
class QEPub
{
public:
    QEPub();
    ~QEPub();
    QEPub(const QEPub&) = delete;
    QEPub& operator=(const QEPub&) = delete;

    // ---- Content -------------------------------------------------------------------------------------
    // Install a caller-supplied content-file reader or content manager; taken over and destroyed with
    // the facade.
    void setBlobAccessAdapterDelegate(IBlobAccess* delegate);
    void setContentAdapterDelegate(IContentManager* delegate);
    // Opens a content file as the blob access and loads its content; false when the file cannot be
    // opened or the content is not usable.
    bool initialiseFromBlobFile(const std::string& path);
    bool loadContent();
    std::vector<std::string> getInstrumentNames();
    // Reads the named instrument of the content and makes it the current instrument. False (and the
    // current instrument kept) when the content has no such instrument or its description fails.
    bool loadInstrument(const std::string& name);
    // Asks the sample pool to bring its preload regions up to date; with wait, returns once the stream
    // server has loaded them (message thread).
    void startStreamingSampleData(bool wait);
    // True while the stream server has preload regions to read (what an editor shows as loading).
    bool getLoadingStatus() const;
    void setCustomModuleFactory(CustomModuleFactory* factory);

    // ---- Audio set-up and rendering ---------------------------------------------------------------
    void setSampleRate(float rate);
    // channelCounts is a 0-terminated list, one entry per output, each taking the next channel pointers.
    // The channels array is kept and read again at every render call: it must stay valid, and a host
    // that renders one block in stretches moves its pointers on between the calls.
    void setAudioOutputBuffers(float** channels, const int* channelCounts);
    // Which outputs the host listens to, bit i for output i + 1 (every output after
    // setAudioOutputBuffers). Any thread; taken up at the next engine block. A group, bus or send
    // routed to an output the host does not listen to plays into the instrument's "Output" instead (and
    // output 1 when that one is not listened to either), and the scripts hear of every change in "on
    // io_changed" ($BUS_INDEX the output's number, $BUS_CONNECTED 1 or 0). Scripts start out knowing of
    // output 1 alone.
    void setConnectedOutputs(uint32_t outputs);
    uint32_t getConnectedOutputs() const;
    void startAudio();
    int getMinBlockSize() const;
    int getMaxBlockSize() const;
    bool setRenderBlockSize(int size);
    void setOfflineRenderingMode(bool offline);
    bool isOfflineRendering() const { return offline.load(std::memory_order_relaxed); }
    void receiveMidi(unsigned char status, unsigned char data1, unsigned char data2, float transpose);
    void receiveMidi(const unsigned char* bytes, float transpose);
    void renderVoices(int offset, int count);
    void renderEffects(int count);
    // offset: where in the engine block being rendered the host's transport has this state (the render
    // calls of the block before it have been made).
    void syncToHostTransport(const TransportInfo& info, int offset = 0);
    bool audioInput(const float** channels, int channelCount, int sampleCount, int bus);
    uint32_t getActiveOutputs() const;
    int getCurrentPolyphony() const;
    // The instrument's keyboard display state (scripts write it; its first field counts changes).
    KeyboardState* getKeyboardState();
    // The waveform overview bytes of a zone's sample between the fractions from..to of its length, with
    // width points and the given gain (<= 0: normalised). False when the range is empty or shorter than
    // width frames, the zone or its sample is unknown, or the range is not held in memory. out must hold
    // Overview::sizeInBytes(width) bytes. Message thread.
    bool getWaveformOverview(unsigned char* out, int width, int zoneId, float from, float to, float scale);

    // ---- Parameters and tuning ---------------------------------------------------------------------
    bool internalParamChangeOccurred();
    void setFineTune(double semitones);
    void setPitchBendRange(int semitones);
    void setMaxPolyphony(int voices);
    void setStreambufferSizeSeconds(double seconds);
    void setTempo(double bpm);
    // The path of the parameter assigned to controller cc (1..119), or an empty text.
    std::string getMidiCCAssignment(int cc);
    // The controller 1..119 assigned to the parameter at path, or 0.
    int getMidiCCAssignment(const std::string& path);
    // cc 1..119 assigns, 0 arms learning, -1 removes the assignments of the module that owns path (or
    // every assignment when path names nothing).
    bool setMidiCCAssignment(int cc, const std::string& path);
    bool getValueAtPath(const std::string& path, ValueAtPath& value);
    bool setValueAtPath(const std::string& path, const ValueAtPath& value);
    // Engine parameters are the control rows of the instrument's first script, indexed from 0 (row 4).
    // Writes a normalized value into parameter `index`, converted by the row's type; other indices and
    // text rows are left alone. Safe on the audio thread: it writes one scalar row.
    void setParamInQE(int index, float v);
    // The index of the engine parameter whose key (row name lower-cased, blanks as '_') is key, or -1.
    int findParamIndex(const std::string& key) const;
    static std::string parameterKey(const char* rowName);
    // The engine parameters of the current instrument (built when it loads; owned by the facade and
    // valid until the next instrument load), by key and by index.
    const std::map<std::string, QEParameter*>& getParamsByKey() const { return paramsByKey; }
    const std::map<int, QEParameter*>& getParamsByIndex() const { return paramsByIndex; }
    // Every parameter whose category equals name, in index order.
    std::vector<QEParameter*> getParamsInCategory(const std::string& name) const;
    // Told when an engine-side controller assignment writes an engine parameter (render thread).
    // Not owned; nullptr detaches.
    void setParameterChangeListener(QEParameterChangeListener* listener);
    // From the instrument's script parameter change callback.
    void engineParameterChanged(Module* module, int row);

    // ---- Script controls and phrases (message thread) ------------------------------------------------
    // The value of the first script's control named name (its first element), or -1 when there is none.
    int getScriptControlValue(const std::string& name) const;
    // The instrument's MIDI file number index: its name and its data row (the time signature word at 1,
    // then a tick and a message per event from 2 on). False when there is no such file or no data.
    bool getMidiFileData(int index, std::string& name, std::vector<int32_t>& data) const;
    // Installs a note listener in front of the instrument's observer, which still hears everything;
    // nullptr takes it out again. Not owned.
    void setNoteListener(QENoteListener* listener);

    // ---- Inspection ------------------------------------------------------------------------------------
    Instrument* getInstrument() const { return instrument; }
    SamplePool* getSamplePool() const { return pool.get(); }
    ::DiskStreamServer* getStreamServer() const { return streamServer.get(); }
    Context* getContext() const { return context.get(); }
    // Writes out what the audio thread printed (the preload thread does this every 100 ms).
    void flushMessages() { drainAudioMessages(); }

private:
    void unloadThreadRun();
    // Offline rendering may wait: a bounce never starts before the preload regions are in.
    void waitForPreloadOffline();
    // Render thread, offline only: runs a preload update that was asked for and waits for its regions,
    // so that a note never finds its sample data still on its way.
    void settleOffline();
    // The render calls' way into the instrument: real time only tries the render lock; offline waits
    // for a structural write to finish.
    bool lockForRender();
    void stopUnloadThread();
    void flushPendingMidi();
    void drainAudioMessages();
    void setupQeParams();
    void readOutputPointers();
    void registerContentSamples(const std::vector<BlobSampleIndex>& records);

    std::unique_ptr<Context> context;
    Script* engineParamScript = nullptr;
    Instrument* instrument = nullptr;
    std::unique_ptr<SamplePool> pool;
    std::unique_ptr<RenderLock> renderLock;
    std::atomic<bool> offline{false};
    std::unique_ptr<ContentAdapter> contentAdapter;
    std::unique_ptr<::DiskStreamServer> streamServer;
    // The host's output pointers as given to setAudioOutputBuffers, read again at every render call.
    float** outputPointers = nullptr;
    std::unique_ptr<BlobAccessAdapter> blobAdapter;
    std::string lastText;
    uint32_t lastInternalChangeCount = 0;

    std::vector<std::unique_ptr<QEParameter>> engineParams;
    std::map<std::string, QEParameter*> paramsByKey;
    std::map<int, QEParameter*> paramsByIndex;
    QEParameterChangeCallback paramChangeCallback{*this};
    std::atomic<QEParameterChangeListener*> paramListener{nullptr};

    std::unique_ptr<IContentManager> contentDelegate;
    std::unique_ptr<IBlobAccess> blobDelegate;
    bool sharingPreload = false;

    // MIDI that arrives while a structural write holds the render lock waits here for the next render
    // call (audio thread only).
    static constexpr int kPendingMidi = 256;
    unsigned char pendingMidi[kPendingMidi][3] = {};
    float pendingTranspose[kPendingMidi] = {};
    int pendingMidiCount = 0;
    // Samples that passed while a structural write held the render lock (audio thread only).
    long long skippedSamples = 0;

    // Texts printed on the audio thread, written out by the preload thread.
    MessageQueue audioMessages;

    // The note listener's hook in the instrument (see setNoteListener).
    class NoteForwarder;
    std::unique_ptr<NoteForwarder> noteForwarder;

    std::atomic<bool> unloadRunning{false};
    std::mutex unloadMutex;
    std::condition_variable unloadWake;
    std::thread unloadThread;
};
} // namespace QuarnEngine

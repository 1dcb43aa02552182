/*
 * Test harness that loads an instrument from inline text or a content file into the engine facade
 * and renders it as a host would. run splits time into host blocks, syncs the transport, sends
 * MIDI at its exact sample offset and renders up to the facade's maximum block size at a time,
 * appending each block to per-channel output vectors. A Recorder attached as the instrument
 * observer writes each note, controller, zone trigger and script message as a text line prefixed
 * with the render sample. setUp must run before run; useOutputs replaces the buffers with one
 * stereo pair per output.
 */
#include "TestEngine.h"

#include "platform/SingleInstrumentContent.h"

#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/Mapping.h"

#include <algorithm>
#include <cmath>

using namespace QuarnEngine;

namespace
{
// The block buffers hold the longest host block a test uses.
constexpr size_t kBufferSamples = 8192;
} // namespace


// Each recorded line reads "<render sample> <kind> ...", with channels counted from 1.
class TestEngine::Recorder : public InstrumentObserver
{
public:
    Recorder(TestEngine& owner_, Context* context_) : owner(owner_), context(context_) {}

    void noteEvent(const ScriptEvent& e) override
    {
        if (e.released)
            add("release " + std::to_string(e.note) + " " + std::to_string(e.channel + 1));
        else
            add("note " + std::to_string(e.note) + " " + std::to_string(e.value) + " " + std::to_string(e.channel + 1));
    }
    void controllerEvent(const ScriptEvent& e) override
    {
        add("cc " + std::to_string(e.key) + " " + std::to_string(e.value) + " " + std::to_string(e.channel + 1));
    }
    void zoneTriggered(int group, const Mapping& source, int zone, const ScriptEvent& e) override
    {
        // The " mapping" suffix is added only when the source's type name is exactly "Mapping".
        std::string from = source.getTypeName() == std::string("Mapping") ? " mapping" : "";
        add("zone " + std::to_string(group) + " " + std::to_string(zone) + " " + std::to_string(e.note) + " "
            + std::to_string(e.value) + from);
    }
    void scriptMessage(const char* text) override { add(std::string("msg ") + text); }

private:
    void add(const std::string& line)
    {
        long long sample = static_cast<long long>(context->renderSample());
        owner.lines.push_back(std::to_string(sample) + " " + line);
    }

    TestEngine& owner;
    Context* context;
};

// ok is true only when both the content and the instrument load; setUp runs either way, so buffers
// and the recorder always exist.
TestEngine::TestEngine(const std::string& text, float sampleRate, int blockSize) : facade(std::make_unique<QEPub>())
{
    facade->setBlobAccessAdapterDelegate(new NoBlobAccess);
    facade->setContentAdapterDelegate(new SingleInstrumentContent("test", text));
    ok = facade->loadContent() && facade->loadInstrument("test");
    setUp(sampleRate, blockSize);
}

TestEngine::TestEngine(const ContentFile& content, float sampleRate, int blockSize)
    : facade(std::make_unique<QEPub>())
{
    ok = facade->initialiseFromBlobFile(content.path) && facade->loadInstrument(content.instrument);
    setUp(sampleRate, blockSize);
}

void TestEngine::setUp(float sampleRate, int blockSize)
{
    // Default layout is one stereo output; counts lists two channels for it and ends with 0.
    buffers.assign(2, std::vector<float>(kBufferSamples, 0.0f));
    channels = {buffers[0].data(), buffers[1].data()};
    const int counts[] = {2, 0};
    facade->setSampleRate(sampleRate);
    facade->setRenderBlockSize(blockSize);
    facade->setAudioOutputBuffers(channels.data(), counts);
    recorder = std::make_unique<Recorder>(*this, facade->getContext());
    if (ok)
    {
        // The observer is attached and audio started only after a successful load.
        facade->getInstrument()->setObserver(recorder.get());
        facade->startAudio();
        // As a host does before it plays: the preload regions are read before the first note.
        facade->startStreamingSampleData(true);
    }
    // Lines recorded during startup are dropped, so tests see only what their own run calls
    // produce.
    lines.clear();
}

void TestEngine::useOutputs(int count)
{
    // At least one output is kept; outputs from 1 upward are collected in moreOut, two entries
    // each.
    count = std::max(count, 1);
    buffers.assign(static_cast<size_t>(count) * 2, std::vector<float>(kBufferSamples, 0.0f));
    channels.clear();
    for (auto& buffer : buffers)
        channels.push_back(buffer.data());
    moreOut.assign(static_cast<size_t>(count - 1) * 2, {});
    const std::vector<int> counts(static_cast<size_t>(count), 2);
    std::vector<int> list = counts;
    list.push_back(0);
    facade->setAudioOutputBuffers(channels.data(), list.data());
    if (ok)
        facade->startAudio();
}

const std::vector<float>& TestEngine::out(int output, int channel) const
{
    if (output <= 0)
        return channel == 0 ? outLeft : outRight;
    // Output 1 channel 1 maps to moreOut[1]; an out-of-range output throws std::out_of_range from
    // at().
    return moreOut.at(static_cast<size_t>(output - 1) * 2 + static_cast<size_t>(channel));
}

TestEngine::~TestEngine()
{
    // The observer is detached first so the instrument keeps no pointer to the recorder once the
    // engine is destroyed.
    if (ok && facade->getInstrument() != nullptr)
        facade->getInstrument()->setObserver(nullptr);
}

std::vector<std::string> TestEngine::linesOf(const std::string& what) const
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
    {
        size_t space = line.find(' ');
        // The kind must be followed by a space, so "480 note 60 100 1" matches "note" but not
        // "no".
        if (space != std::string::npos && line.compare(space + 1, what.size() + 1, what + " ") == 0)
            found.push_back(line);
    }
    return found;
}

// events must be sorted by sample; events at or past the end of this call are not sent, and later
// calls start again from the first event.
void TestEngine::run(long long samples, const std::vector<Midi>& events)
{
    size_t next = 0;
    const long long end = now + samples;
    const float sampleRate = facade->getContext()->sampleRate;
    while (now < end)
    {
        long long blockLength = std::min<long long>(hostBlock, end - now);
        TransportInfo info;
        info.tempo = tempo;
        info.timeSigNumerator = numerator;
        info.timeSigDenominator = denominator;
        info.playing = playing;
        info.songPositionBeats = songPosition;
        double beatsPerBar = numerator * 4.0 / denominator;
        // Example: in 4/4 a position of 9.5 beats gives floor(2.375) * 4 = 8; the 1e-9 keeps a
        // position accumulated just below a bar line on that bar.
        info.barStartBeats = std::floor(songPosition / beatsPerBar + 1e-9) * beatsPerBar;
        facade->syncToHostTransport(info);
        for (auto& buffer : buffers)
            std::fill(buffer.begin(), buffer.begin() + blockLength, 0.0f);
        long long done = 0;
        while (done < blockLength)
        {
            long long stop = blockLength;
            while (next < events.size() && events[next].sample < now + blockLength)
            {
                // Events already in the past are sent at offset 0; every event at the current
                // offset is sent before rendering resumes.
                long long offset = std::max(0LL, events[next].sample - now);
                if (offset > done)
                {
                    stop = offset;
                    break;
                }
                facade->receiveMidi(events[next].status, events[next].data1, events[next].data2, 0.0f);
                ++next;
            }
            while (done < stop)
            {
                int n = static_cast<int>(std::min<long long>(stop - done, facade->getMaxBlockSize()));
                for (size_t c = 0; c < buffers.size(); ++c)
                    channels[c] = buffers[c].data() + done;
                facade->renderVoices(0, n);
                facade->renderEffects(n);
                done += n;
            }
        }
        outLeft.insert(outLeft.end(), buffers[0].begin(), buffers[0].begin() + blockLength);
        outRight.insert(outRight.end(), buffers[1].begin(), buffers[1].begin() + blockLength);
        for (size_t c = 2; c < buffers.size(); ++c)
            moreOut[c - 2].insert(moreOut[c - 2].end(), buffers[c].begin(), buffers[c].begin() + blockLength);
        now += blockLength;
        if (playing)
            songPosition += blockLength * tempo / (60.0 * sampleRate);
        facade->flushMessages();
    }
}

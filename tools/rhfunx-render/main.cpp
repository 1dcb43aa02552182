// rhfunx-render: a headless host around the real RH-FUNX processor. It plays a Standard MIDI File
// through prepareToPlay/processBlock with a play head (tempo, time signature, bar start, position,
// playing) and the MIDI at its exact sample offsets, like a DAW bounce, and writes a 32-bit float
// stereo WAV.

#include "PhraseExport.h"
#include "RoduvazAudioProcessor.h"
#include "ProgramManagerBase.h"
#include "QEBlobFileReader.h"
#include "audio/SamplePool.h"
#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/DebugText.h"
#include "state/Instrument.h"
#include "../common/TempoMap.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
// Exit codes of main: kOk on success, kFailed when rendering or export fails at run time, kUsage
// when the command line does not parse.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// main calls this whenever parse returns false, whatever the reason, so a bad phrase key gets its
// own message and then this text.
void usage()
{
    std::cerr << "usage: rhfunx-render --midi IN.mid -o OUT.wav [--tempo BPM] [--rate HZ] [--block N]\n"
                 "                     [--preset NAME] [--set key=value]... [--state FILE] [--save-state FILE]\n"
                 "                     [--content FILE.blob] [--realtime] [--trace]\n"
                 "       rhfunx-render --export-phrase KEY [--bars N] [--tempo BPM] [--out FILE.mid] [--gm]\n"
                 "                     [--preset NAME] [--set key=value]... [--state FILE] [--content FILE.blob]\n";
}

// Every error goes to standard error behind the tool's name, so standard output keeps only results
// and the --trace lines.
void fail(const juce::String& message)
{
    std::cerr << "rhfunx-render: " << message << "\n";
}

// The parsed command line; parse fills it and run only reads it. The defaults render at 48000 Hz
// in 512-sample blocks at the file's own tempo.
struct Options
{
    // Empty means not given; run resolves each path against the current working directory.
    juce::String midi, output, preset, stateFile, saveStateFile, content;
    // --export-phrase: the phrase key (0: none), its bars (0: the phrase's length), the file, GM notes.
    int exportKey = 0;
    int bars = 0;
    juce::String exportFile;
    bool generalMidi = false;
    juce::StringArray sets;
    double tempo = 0; // 0: the file's own
    double rate = 48000;
    // Zero passes parse; run rejects anything outside 1 to 8192.
    int block = 512;
    bool realtime = false;
    bool trace = false;
};

// Walks argv once, each flag taking at most the next argument; an unknown flag, a missing value or
// a malformed number returns false. The last check keeps the two modes apart: export mode takes no
// --midi or -o, and render mode needs both and takes none of --bars, --out or --gm.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a(argv[i]);
        // Moves the next argument into v and steps i past it, so the loop does not read it again
        // as a flag; when the flag is the last argument it returns false instead.
        auto value = [&](juce::String& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        // Scratch text for values that are checked before being stored.
        juce::String v;
        if (a == "--midi")
        {
            if (!value(o.midi))
                return false;
        }
        else if (a == "-o")
        {
            if (!value(o.output))
                return false;
        }
        else if (a == "--preset")
        {
            if (!value(o.preset))
                return false;
        }
        else if (a == "--state")
        {
            if (!value(o.stateFile))
                return false;
        }
        else if (a == "--save-state")
        {
            if (!value(o.saveStateFile))
                return false;
        }
        else if (a == "--content")
        {
            if (!value(o.content))
                return false;
        }
        else if (a == "--set")
        {
            // Only the presence of '=' is checked here; run splits and trims the key and value.
            if (!value(v) || !v.containsChar('='))
                return false;
            o.sets.add(v);
        }
        else if (a == "--tempo" || a == "--rate")
        {
            // Signs and exponents fail the character check; isEmpty is needed because an empty
            // string passes containsOnly. The ranges are checked in run.
            if (!value(v) || !v.containsOnly("0123456789.") || v.isEmpty())
                return false;
            (a == "--tempo" ? o.tempo : o.rate) = v.getDoubleValue();
        }
        else if (a == "--block")
        {
            if (!value(v) || !v.containsOnly("0123456789") || v.isEmpty())
                return false;
            o.block = v.getIntValue();
        }
        else if (a == "--export-phrase")
        {
            if (!value(v))
                return false;
            // A key number, or its name with C4 = 60 ("C4", "F#4", "Db5").
            o.exportKey = v.containsOnly("0123456789") ? v.getIntValue() : -1;
            // Tries the sharp and the flat spelling of each key with middle C as octave 4,
            // stopping at the first match: "F#4" gives 66, "Db5" gives 73.
            for (int key = 0; key < 128 && o.exportKey < 0; ++key)
                if (v.equalsIgnoreCase(juce::MidiMessage::getMidiNoteName(key, true, true, 4))
                    || v.equalsIgnoreCase(juce::MidiMessage::getMidiNoteName(key, false, true, 4)))
                    o.exportKey = key;
            // An unmatched name stays at -1 and is refused here, as is a key number outside the
            // phrase range.
            if (o.exportKey < PhraseExport::kFirstPhraseKey || o.exportKey >= PhraseExport::kFirstPhraseKey + PhraseExport::kNumPhraseKeys)
            {
                fail("--export-phrase takes a phrase key, 60 to 83 (C4 to B5)");
                return false;
            }
        }
        else if (a == "--bars")
        {
            // 1 to 256 bars; leaving --bars out keeps 0, the phrase's own length.
            if (!value(v) || !v.containsOnly("0123456789") || v.isEmpty() || v.getIntValue() < 1 || v.getIntValue() > 256)
                return false;
            o.bars = v.getIntValue();
        }
        else if (a == "--out")
        {
            if (!value(o.exportFile))
                return false;
        }
        else if (a == "--gm")
            o.generalMidi = true;
        else if (a == "--realtime")
            o.realtime = true;
        else if (a == "--trace")
            o.trace = true;
        else
            return false;
    }
    // Export mode: a key accepted above marks it, and it must not be combined with the render
    // inputs.
    if (o.exportKey > 0)
        return o.midi.isEmpty() && o.output.isEmpty();
    return o.midi.isNotEmpty() && o.output.isNotEmpty() && o.bars == 0 && o.exportFile.isEmpty() && !o.generalMidi;
}

// The MIDI of the file on one timeline, in ticks, with the file's tempo and time-signature changes.
struct Song
{
    struct Event
    {
        double tick;
        juce::MidiMessage message;
    };
    std::vector<Event> events;
    // Replaced by the file's division in readSong; in export mode no file is read, so the tempo
    // map is built from this default and empty lists.
    double ticksPerQuarter = 960;
    std::vector<TempoMap::Tempo> tempos;
    std::vector<TempoMap::Signature> signatures;
    double endTick = 0; // the song's end: its last event, meta events (end of track) included
};

// Merges every track into one event list sorted by tick, moving tempo and time-signature meta
// events into their own lists and dropping other meta events and SysEx. It fails on an unreadable
// file, SMPTE timing, or a tempo or signature it cannot use.
bool readSong(const juce::File& file, Song& song)
{
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    if (!in.openedOk() || !midi.readFrom(in))
    {
        fail(file.getFullPathName() + " is not a Standard MIDI File");
        return false;
    }
    // A positive division is ticks per quarter note; JUCE gives SMPTE timing as a negative value,
    // and zero is refused as well.
    const short division = midi.getTimeFormat();
    if (division <= 0)
    {
        fail(file.getFullPathName() + ": SMPTE time is not supported, only ticks per quarter note");
        return false;
    }
    song.ticksPerQuarter = division;
    // The last timestamp over all tracks, meta events included, so silence up to an end-of-track
    // event counts as part of the song.
    song.endTick = midi.getLastTimestamp();
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const juce::MidiMessageSequence* track = midi.getTrack(t);
        for (const auto* holder : *track)
        {
            const juce::MidiMessage& m = holder->message;
            if (m.isTempoMetaEvent())
            {
                // Seconds per quarter to beats per minute: 0.5 s gives 120.
                const double bpm = 60.0 / m.getTempoSecondsPerQuarterNote();
                // Written as a negated range so an infinite result from a zero tempo also fails.
                if (!(bpm > 0 && bpm < 1000))
                {
                    fail(file.getFullPathName() + ": unusable tempo at tick " + juce::String(m.getTimeStamp()));
                    return false;
                }
                song.tempos.push_back({m.getTimeStamp(), bpm});
            }
            else if (m.isTimeSignatureMetaEvent())
            {
                int numerator = 4, denominator = 4;
                m.getTimeSignatureInfo(numerator, denominator);
                if (numerator < 1 || denominator < 1)
                {
                    fail(file.getFullPathName() + ": unusable time signature at tick " + juce::String(m.getTimeStamp()));
                    return false;
                }
                song.signatures.push_back({m.getTimeStamp(), numerator, denominator});
            }
            else if (!m.isMetaEvent() && !m.isSysEx())
                song.events.push_back({m.getTimeStamp(), m});
        }
    }
    // stable_sort keeps the file's order among events on the same tick, so a note-off written
    // before a note-on at that tick still reaches the plug-in first.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const Song::Event& a, const Song::Event& b) { return a.tick < b.tick; });
    return true;
}

// With --trace: every note and release that reaches the instrument's groups, at the engine's sample.
class NoteTrace : public InstrumentObserver
{
public:
    explicit NoteTrace(const Context* context_) : context(context_) {}
    // Prints "sample note N value" for a note or "sample release N" for a release, one per line on
    // standard output.
    void noteEvent(const ScriptEvent& event) override
    {
        std::cout << now() << (event.released ? " release " : " note ") << event.note;
        if (!event.released)
            std::cout << ' ' << event.value;
        std::cout << '\n';
    }

private:
    // The engine's current render sample, truncated to a whole number.
    long long now() const { return static_cast<long long>(context->renderSample()); }
    const Context* context;
};

// The host transport of a bounce: playing from the start of the song, following its tempo map.
class BouncePlayHead : public juce::AudioPlayHead
{
public:
    // Keeps a reference to the map, which must outlive the play head; in run both live until the
    // render ends.
    explicit BouncePlayHead(const TempoMap& map_, double rate_) : map(map_), rate(rate_) {}
    // Set by run before each processBlock, so every query reports the first sample of the block
    // being rendered.
    int64_t sample = 0;

    // Everything comes from the tempo map at the current sample, and the transport always reports
    // playing. Seconds are plain sample arithmetic: sample 96000 at 48000 Hz is 2.0 s.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const TempoMap::Position p = map.at(sample);
        info.setBpm(p.bpm);
        info.setTimeSignature(TimeSignature{p.numerator, p.denominator});
        info.setTimeInSamples(sample);
        info.setTimeInSeconds(static_cast<double>(sample) / rate);
        info.setPpqPosition(p.quarters);
        info.setPpqPositionOfLastBarStart(p.barStart);
        info.setIsPlaying(true);
        return info;
    }

private:
    const TempoMap& map;
    double rate;
};

// Loads the installed preset of that name (factory presets first, then user presets).
bool loadPreset(RoduvazAudioProcessor& processor, const juce::String& name)
{
    // Without a program manager nothing can load, so run reports the preset as not installed.
    ProgramManagerBase* manager = processor.getProgramManager();
    if (manager == nullptr)
        return false;
    const Presets::Program* found = nullptr;
    {
        // The shared program table is walked under its lock; loading happens after the lock is
        // released.
        std::lock_guard<std::recursive_mutex> hold(ProgramManagerBase::getProgramsLock());
        for (const auto& [bank, categories] : ProgramManagerBase::getPrograms())
            for (const auto& [category, programs] : categories)
            {
                auto it = programs.find(name);
                // The first match in any bank is kept unless a Factory match turns up, which
                // always replaces it.
                if (it != programs.end() && (found == nullptr || bank == "Factory"))
                    found = &it->second;
            }
    }
    return found != nullptr && manager->loadProgram(found);
}

// Redraws a 40-column bar on standard error only when the whole percentage changes and only when
// standard error is a terminal; shown persists between calls. At 0.5, 50 % draws 20 '#' and 20
// spaces, and 100 % ends the line.
void progress(double fraction)
{
    static int shown = -1;
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent == shown || !isatty(STDERR_FILENO))
        return;
    shown = percent;
    const int bars = percent * 40 / 100;
    std::cerr << "\r[" << std::string(static_cast<size_t>(bars), '#') << std::string(static_cast<size_t>(40 - bars), ' ')
              << "] " << percent << " %" << (percent == 100 ? "\n" : "") << std::flush;
}

// --export-phrase: the notes the plug-in plays for the phrase key, as a Standard MIDI File.
int exportPhrase(RoduvazAudioProcessor& processor, const Options& o)
{
    PhraseExport::Phrase phrase;
    juce::String error;
    // Without --tempo the phrase is recorded at 120 bpm.
    if (!PhraseExport::record(processor, o.exportKey, o.bars, o.tempo > 0 ? o.tempo : 120.0, phrase, error))
    {
        fail(error);
        return kFailed;
    }
    // Without --out the file is named after the phrase up to " (", made legal as a file name: a
    // phrase "Groove (fill)" would give "Groove.mid".
    const juce::String name = o.exportFile.isNotEmpty()
                                  ? o.exportFile
                                  : juce::File::createLegalFileName(phrase.name.upToFirstOccurrenceOf(" (", false, false)) + ".mid";
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(name);
    const juce::MemoryBlock bytes = PhraseExport::toMidiFile(phrase, o.generalMidi);
    if (!file.replaceWithData(bytes.getData(), bytes.getSize()))
    {
        fail("cannot write " + file.getFullPathName());
        return kFailed;
    }
    // Ticks per bar: 4/4 at 960 ticks per quarter gives 4*4*960/4 = 3840, and 6/8 gives 2880; the
    // bar count below is whole bars by integer division.
    const int barTicks = phrase.numerator * 4 * phrase.ticksPerQuarter / phrase.denominator;
    std::cout << file.getFullPathName() << ": " << phrase.name << ", " << phrase.lengthTicks / barTicks << " bar(s) of "
              << phrase.numerator << "/" << phrase.denominator << " at " << phrase.bpm << " bpm, " << phrase.notes.size()
              << " notes, " << phrase.ticksPerQuarter << " ticks per quarter" << (o.generalMidi ? ", General MIDI notes" : "")
              << "\n";
    processor.releaseResources();
    return kOk;
}

// Checks the ranges, reads the song in render mode, builds the processor on the given blob or its
// default content, then applies the state file, the preset and each --set in that order, so a
// --set wins over the preset and the preset over the state. It then exports a phrase, or renders
// block by block into the WAV and optionally saves the state afterwards.
int run(const Options& o)
{
    if (!(o.rate >= 8000 && o.rate <= 384000) || o.block < 1 || o.block > 8192 || (o.tempo != 0 && !(o.tempo > 0 && o.tempo < 1000)))
    {
        fail("--rate 8000..384000, --block 1..8192, --tempo above 0 and below 1000");
        return kFailed;
    }
    Song song;
    // Export mode reads no MIDI file, so the song stays empty.
    if (o.exportKey == 0 && !readSong(juce::File::getCurrentWorkingDirectory().getChildFile(o.midi), song))
        return kFailed;
    // --tempo plays the whole song at one tempo; otherwise the file's tempo map rules.
    const TempoMap map(song.ticksPerQuarter, o.rate, song.tempos, song.signatures, o.tempo);

    std::unique_ptr<RoduvazAudioProcessor> processor;
    if (o.content.isNotEmpty())
    {
        auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(o.content);
        if (!reader->setPath(file.getFullPathName().toStdString()))
        {
            fail("cannot open " + file.getFullPathName());
            return kFailed;
        }
        // The processor is handed the reader; release gives up the local ownership.
        processor = std::make_unique<RoduvazAudioProcessor>(reader.release());
    }
    else
    {
        processor = std::make_unique<RoduvazAudioProcessor>();
    }
    processor->initializeAllParameters();
    // No instrument, or no instrument names, means the plug-in found nothing to play.
    if (processor->getEngine().getInstrument() == nullptr || processor->getEngine().getInstrumentNames().empty())
    {
        fail("the plug-in found no content (give --content FILE.blob, or install RH-FUNX)");
        return kFailed;
    }

    if (o.stateFile.isNotEmpty())
    {
        juce::MemoryBlock state;
        if (!juce::File::getCurrentWorkingDirectory().getChildFile(o.stateFile).loadFileAsData(state))
        {
            fail("cannot read " + o.stateFile);
            return kFailed;
        }
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    if (o.preset.isNotEmpty() && !loadPreset(*processor, o.preset))
    {
        fail("no preset named " + o.preset + " is installed");
        return kFailed;
    }
    for (const juce::String& assignment : o.sets)
    {
        const juce::String key = assignment.upToFirstOccurrenceOf("=", false, false).trim();
        const juce::String text = assignment.fromFirstOccurrenceOf("=", false, false).trim();
        DSPParameter* parameter = processor->getDSPParameter(processor->getParameterIndex(key));
        if (parameter == nullptr)
        {
            fail("no parameter with the key " + key);
            return kFailed;
        }
        // The parameter's own text parser turns the value into its normalised value, so both step
        // names and numbers are accepted.
        parameter->setValueNotifyingHost(parameter->getValueForText(text));
    }

    if (o.exportKey > 0)
        return exportPhrase(*processor, o);

    // Lives on run's stack; the observer is cleared at the end before it goes out of scope.
    NoteTrace trace(processor->getEngine().getContext());
    if (o.trace)
        processor->getEngine().getInstrument()->setObserver(&trace);

    BouncePlayHead head(map, o.rate);
    processor->setPlayHead(&head);
    processor->setNonRealtime(!o.realtime);
    // No inputs and two outputs, at the requested rate and block size.
    processor->setPlayConfigDetails(0, 2, o.rate, o.block);
    processor->prepareToPlay(o.rate, o.block);

    // The sort leaves the largest event tick last, and endTick may lie beyond it.
    const double lastTick = std::max(song.endTick, song.events.empty() ? 0.0 : song.events.back().tick);
    // The plug-in's latency is rendered on past the end and left out at the start, as a host compensates
    // it: the bounce starts with the song's first sample.
    const int64_t latency = std::max(processor->getLatencySamples(), 0);
    // Song end plus a two-second tail plus the latency: a song ending at sample 480000 at 48000 Hz
    // with 256 samples of latency renders 576256 samples.
    const int64_t total = map.sampleOf(lastTick) + static_cast<int64_t>(2 * o.rate) + latency;
    const std::vector<int64_t> changes = map.changeSamples();
    size_t nextChange = 0;

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile(o.output);
    // A JUCE FileOutputStream on an existing file writes after its old contents, so the file is
    // deleted first.
    outFile.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(outFile.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset(wav.createWriterFor(stream.get(), o.rate, 2, 32, {}, 0));
    if (writer == nullptr)
    {
        fail("cannot write " + outFile.getFullPathName());
        return kFailed;
    }
    // Released only once the writer exists; if creating the writer failed, the unique_ptr still
    // deletes the stream.
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer(2, o.block);
    juce::MidiBuffer midi;
    size_t next = 0;
    const auto started = std::chrono::steady_clock::now();
    // Each pass advances by the length of the block it just rendered.
    for (int64_t position = 0, count = 0; position < total; position += count)
    {
        // A tempo or signature change starts a block of its own, so the play head reports it on its sample.
        while (nextChange < changes.size() && changes[nextChange] <= position)
            ++nextChange;
        // A block ends at the block size, the total or the next change: with 512-sample blocks at
        // position 1024 and a change at 1300, this block is 276 samples and the next starts at
        // 1300.
        int64_t end = std::min<int64_t>(position + o.block, total);
        if (nextChange < changes.size())
            end = std::min(end, changes[nextChange]);
        count = end - position;
        midi.clear();
        // Events are taken in sorted order until one falls at or past this block's end; each gets
        // its offset from the block start.
        while (next < song.events.size())
        {
            const int64_t at = map.sampleOf(song.events[next].tick);
            if (at >= position + count)
                break;
            midi.addEvent(song.events[next].message, static_cast<int>(at - position));
            ++next;
        }
        head.sample = position;
        // avoidReallocating keeps the buffer's memory when a block is shorter than the block size.
        buffer.setSize(2, static_cast<int>(count), false, false, true);
        // The plug-in has no inputs, so it renders into a silent buffer.
        buffer.clear();
        processor->processBlock(buffer, midi);
        // The part of the latency still inside this block is not written. With 700 samples of
        // latency and 512-sample blocks, the first block writes nothing and the second writes its
        // last 324 samples.
        const int64_t skip = std::clamp<int64_t>(latency - position, 0, count);
        if (skip < count)
            writer->writeFromAudioSampleBuffer(buffer, static_cast<int>(skip), static_cast<int>(count - skip));
        progress(static_cast<double>(position + count) / static_cast<double>(total));
        // Sleeps until the wall clock since the start catches up with the audio rendered so far:
        // 48000 samples at 48000 Hz wakes one second after the start.
        if (o.realtime)
            std::this_thread::sleep_until(started + std::chrono::microseconds(
                                                        static_cast<int64_t>((position + count) / o.rate * 1e6)));
    }
    // Destroying the writer finishes the WAV file and deletes the stream it owns, before the
    // processor releases its resources.
    writer.reset();
    processor->releaseResources();

    if (o.saveStateFile.isNotEmpty())
    {
        juce::MemoryBlock state;
        // Taken after the render, so the saved state is the plug-in's state after playing the
        // song.
        processor->getStateInformation(state);
        if (!juce::File::getCurrentWorkingDirectory().getChildFile(o.saveStateFile).replaceWithData(state.getData(), state.getSize()))
        {
            fail("cannot write " + o.saveStateFile);
            return kFailed;
        }
    }
    // The play head and the trace observer are detached before they go out of scope with this
    // function.
    processor->setPlayHead(nullptr);
    processor->getEngine().getInstrument()->setObserver(nullptr);
    return kOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before parsing, so engine messages go to standard error from the start.
    setDebugTextSink(&debugTextToStandardError, nullptr);
    Options options;
    if (!parse(argc, argv, options))
    {
        usage();
        return kUsage;
    }
    // Kept alive for the whole of run, so the processor is created and destroyed inside it.
    juce::ScopedJuceInitialiser_GUI juce;
    return run(options);
}

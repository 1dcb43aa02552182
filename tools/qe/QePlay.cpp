// qe play: runs an instrument offline under a simulated host and prints what reaches the instrument.

#include "QeCommands.h"

#include "QEPub.h"
#include "platform/SingleInstrumentContent.h"
#include "audio/SamplePool.h"
#include "audio/Voice.h"
#include "state/Zone.h"
#include "scripting/ScriptEvent.h"
#include "state/Context.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "scripting/StandardMidiFile.h"
#include "state/StringUtils.h"
#include "scripting/MidiFile.h"
#include "../common/TempoMap.h"
#include "../common/WavWriter.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qe
{
namespace
{
using namespace QuarnEngine;

// One event line of an events file, or one event derived from a MIDI file. sample is the output
// sample where it takes effect, kind its word, and args its remaining words kept as text and
// parsed again when it plays. line names the events file line in messages and stays 0 for events
// taken from a MIDI file.
struct PlayEvent
{
    long long sample = 0;
    std::string kind;
    std::vector<std::string> args;
    int line = 0;
};

// Prints each note, release, controller and script message at the output sample where it takes effect.
class Trace : public InstrumentObserver
{
public:
    Trace(std::ostream& out_, Context* context_) : out(out_), context(context_) {}

    // Channels print 1-based, so MIDI channel 0 shows as 1; a release prints only its key and
    // channel.
    void noteEvent(const ScriptEvent& event) override
    {
        if (event.released)
            out << now() << " release " << event.note << ' ' << (event.channel + 1) << '\n';
        else
            out << now() << " note " << event.note << ' ' << event.value << ' ' << (event.channel + 1) << '\n';
    }
    void controllerEvent(const ScriptEvent& event) override
    {
        out << now() << " cc " << event.key << ' ' << event.value << ' ' << (event.channel + 1) << '\n';
    }
    void scriptMessage(const char* text) override { out << now() << " msg " << text << '\n'; }
    // Prints only with --trace. The zone index is the zone's position among its parent's children
    // and stays -1 when the zone has no parent; the last value is the triggering event's velocity,
    // or 0 when the voice has no event.
    void voiceStarted(int groupIndex, const Voice& voice) override
    {
        if (!voices || voice.zone == nullptr)
            return;
        int zoneIndex = -1;
        const Module* owner = voice.zone->getParent();
        if (owner != nullptr)
            owner->findChild(voice.zone, zoneIndex);
        out << now() << " voice " << groupIndex << ' ' << zoneIndex << ' ' << voice.key << ' '
            << (voice.event != nullptr ? voice.event->value : 0) << '\n';
    }

    // Set from --trace before the observer is attached; while false, voice starts are not printed.
    bool voices = false;

private:
    // The engine's current render sample, so every printed line carries the output sample at which
    // the callback fired.
    long long now() const
    {
        return static_cast<long long>(context->renderSample());
    }

    std::ostream& out;
    Context* context;
};

// Accepts only when the whole text reads as one number with no fractional part: "12" gives 12,
// while "12.5", "12x" and "" are refused.
bool parseInt(const std::string& text, long long& value)
{
    double number = 0;
    int used = StringUtils::readNumber(number, text.c_str());
    if (used != static_cast<int>(text.size()) || used == 0 || number != std::floor(number))
        return false;
    value = static_cast<long long>(number);
    return true;
}

// Like parseInt but keeps fractions; the whole text must be used and the value must be finite.
bool parseReal(const std::string& text, double& value)
{
    int used = StringUtils::readNumber(value, text.c_str());
    return used == static_cast<int>(text.size()) && used > 0 && std::isfinite(value);
}

// Reads N/D with both parts whole numbers from 1 to 64, e.g. "6/8". numerator and denominator are
// written only on success, so a refused text leaves them as they were.
bool parseSignature(const std::string& text, int& numerator, int& denominator)
{
    size_t slash = text.find('/');
    long long n = 0, d = 0;
    if (slash == std::string::npos || !parseInt(text.substr(0, slash), n) || !parseInt(text.substr(slash + 1), d))
        return false;
    if (n < 1 || n > 64 || d < 1 || d > 64)
        return false;
    numerator = static_cast<int>(n);
    denominator = static_cast<int>(d);
    return true;
}

// Logs the message under the "qe play:" prefix and returns false, so callers can write return
// fail(...).
bool fail(const std::string& message)
{
    debugLine(("qe play: " + message).c_str());
    return false;
}

// Declared ahead because readEvents checks MIDI values with it before its definition.
bool midiBytes(const PlayEvent& e, const std::string& where, unsigned char bytes[3]);

// Reads and checks every event before anything plays.
bool readEvents(const std::string& file, std::vector<PlayEvent>& events)
{
    std::ifstream in(file);
    if (!in)
        return fail("cannot open " + file);
    std::string line;
    int number = 0;
    // previous holds the last position, so positions must not decrease; equal positions are
    // allowed and keep their file order.
    long long previous = 0;
    while (std::getline(in, line))
    {
        ++number;
        // Everything after a # is a comment. A line with no words left is skipped but still
        // counted, so messages name the right line.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string token;
        while (words >> token)
            tokens.push_back(token);
        if (tokens.empty())
            continue;
        PlayEvent e;
        e.line = number;
        // The first word must be a whole, non-negative sample position and the second the event
        // kind.
        if (tokens.size() < 2 || !parseInt(tokens[0], e.sample) || e.sample < 0)
            return fail(file + ":" + std::to_string(number) + ": expected a sample position and an event");
        if (e.sample < previous)
            return fail(file + ":" + std::to_string(number) + ": sample positions must not go back");
        previous = e.sample;
        e.kind = tokens[1];
        e.args.assign(tokens.begin() + 2, tokens.end());
        // Allowed value counts per kind as {fewest, most}. The optional last value of on, off, cc,
        // pb and pc is the channel, off may also leave out its velocity, and param takes a key and
        // a value.
        static const std::map<std::string, std::pair<size_t, size_t>> kArity = {
            {"on", {2, 3}}, {"off", {1, 3}}, {"cc", {2, 3}}, {"pb", {1, 2}}, {"pc", {1, 2}}, {"tempo", {1, 1}},
            {"sig", {1, 1}}, {"play", {0, 0}}, {"stop", {0, 0}}, {"param", {2, 2}},
        };
        auto arity = kArity.find(e.kind);
        if (arity == kArity.end())
            return fail(file + ":" + std::to_string(number) + ": unknown event '" + e.kind + "'");
        const std::string where = file + ":" + std::to_string(number);
        if (e.args.size() < arity->second.first || e.args.size() > arity->second.second)
            return fail(where + ": wrong number of values for '" + e.kind + "'");
        // The parsed values below are discarded: these checks only reject a bad file before
        // anything plays, and each event is parsed again when it is sent.
        unsigned char bytes[3];
        double bpm = 0;
        int n = 0, d = 0;
        if ((e.kind == "on" || e.kind == "off" || e.kind == "cc" || e.kind == "pb" || e.kind == "pc")
            && !midiBytes(e, where, bytes))
            return false;
        if (e.kind == "tempo" && (!parseReal(e.args[0], bpm) || !(bpm > 0 && bpm <= 999)))
            return fail(where + ": a tempo runs above 0 up to 999");
        double normalized = 0;
        if (e.kind == "param" && (!parseReal(e.args[1], normalized) || normalized < 0 || normalized > 1))
            return fail(where + ": a parameter value runs 0..1");
        if (e.kind == "sig" && !parseSignature(e.args[0], n, d))
            return fail(where + ": a signature reads N/D (1..64 each)");
        events.push_back(e);
    }
    return true;
}

// Turns a MIDI-like event into its three bytes; false (with a message) when a value is out of range.
bool midiBytes(const PlayEvent& e, const std::string& where, unsigned char bytes[3])
{
    // Every value must be a whole number before any range check; v then holds them in order.
    std::vector<long long> v;
    for (const std::string& a : e.args)
    {
        long long n = 0;
        if (!parseInt(a, n))
            return fail(where + ": '" + a + "' is not a whole number");
        v.push_back(n);
    }
    // channelAt reads the 1-based channel at position index, takes 1 when the event leaves it out,
    // and accepts only 1..16.
    auto channelAt = [&](size_t index, long long& channel) {
        channel = index < v.size() ? v[index] : 1;
        return channel >= 1 && channel <= 16;
    };
    auto byte = [](long long n) { return n >= 0 && n <= 127; };
    long long channel = 1;
    if (e.kind == "on")
    {
        if (!byte(v[0]) || !byte(v[1]) || !channelAt(2, channel))
            return fail(where + ": a note needs a key and a velocity 0..127 and a channel 1..16");
        // The status byte carries the channel as 0..15 in its low four bits, e.g. channel 10 gives
        // 0x90 | 9 = 0x99.
        bytes[0] = static_cast<unsigned char>(0x90 | (channel - 1));
        bytes[1] = static_cast<unsigned char>(v[0]);
        bytes[2] = static_cast<unsigned char>(v[1]);
        return true;
    }
    if (e.kind == "off")
    {
        // A note-off without a velocity uses 64.
        long long velocity = v.size() > 1 ? v[1] : 64;
        if (!byte(v[0]) || !byte(velocity) || !channelAt(2, channel))
            return fail(where + ": a note-off needs a key (and velocity) 0..127 and a channel 1..16");
        bytes[0] = static_cast<unsigned char>(0x80 | (channel - 1));
        bytes[1] = static_cast<unsigned char>(v[0]);
        bytes[2] = static_cast<unsigned char>(velocity);
        return true;
    }
    if (e.kind == "cc")
    {
        if (!byte(v[0]) || !byte(v[1]) || !channelAt(2, channel))
            return fail(where + ": a controller needs a number and a value 0..127 and a channel 1..16");
        bytes[0] = static_cast<unsigned char>(0xB0 | (channel - 1));
        bytes[1] = static_cast<unsigned char>(v[0]);
        bytes[2] = static_cast<unsigned char>(v[1]);
        return true;
    }
    if (e.kind == "pb")
    {
        if (v[0] < -8192 || v[0] > 8191 || !channelAt(1, channel))
            return fail(where + ": pitch bend runs -8192..8191, channels 1..16");
        // Pitch bend moves from -8192..8191 to the 14-bit range 0..16383 and splits into two 7-bit
        // bytes, low first. 0 gives raw 8192 and bytes 0 and 64; -8192 gives 0 and 0; 8191 gives
        // 127 and 127.
        long long raw = v[0] + 8192;
        bytes[0] = static_cast<unsigned char>(0xE0 | (channel - 1));
        bytes[1] = static_cast<unsigned char>(raw & 127);
        bytes[2] = static_cast<unsigned char>(raw >> 7);
        return true;
    }
    // pc
    if (!byte(v[0]) || !channelAt(1, channel))
        return fail(where + ": a program change needs a program 0..127 and a channel 1..16");
    // Only "pc" reaches here, since callers pass just the five MIDI kinds. A program change has
    // one data byte, so the third is set to 0.
    bytes[0] = static_cast<unsigned char>(0xC0 | (channel - 1));
    bytes[1] = static_cast<unsigned char>(v[0]);
    bytes[2] = 0;
    return true;
}
} // namespace

namespace
{
// Reads a Standard MIDI File into events at the file's own tempo (or `tempo` when given): notes,
// controllers, pitch bends and program changes, with the transport playing from the start.
bool readMidiEvents(const std::string& file, double rate, double& tempo, bool tempoGiven, std::vector<PlayEvent>& events)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("cannot open " + file);
    // The whole file is read into memory; StandardMidiFile::read parses it and reports any problem
    // in error.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StandardMidiFile::Contents contents;
    std::string error;
    if (!StandardMidiFile::read(bytes.data(), bytes.size(), contents, error))
        return fail(file + ": " + error);
    // The file's tempo map (or one tempo with --tempo): its changes become transport events on their
    // samples, where the simulated host starts a new block.
    std::vector<TempoMap::Tempo> tempos;
    std::vector<TempoMap::Signature> signatures;
    // Tick positions become doubles for TempoMap.
    for (const StandardMidiFile::TempoChange& t : contents.tempos)
        tempos.push_back({static_cast<double>(t.position), t.bpm});
    for (const StandardMidiFile::SignatureChange& s : contents.signatures)
        signatures.push_back({static_cast<double>(s.position), s.numerator, s.denominator});
    // With --tempo the map gets that one tempo, and otherwise 0.0 together with the file's tempo
    // changes. firstTempo then passes the starting tempo back to the caller through tempo.
    const TempoMap map(MidiFile::kTicksPerQuarter, rate, tempos, signatures, tempoGiven ? tempo : 0.0);
    tempo = map.firstTempo();
    // A play event at sample 0 starts the transport before any note.
    PlayEvent start;
    start.kind = "play";
    events.push_back(start);
    // With --tempo the file's tempo changes are dropped, so the transport keeps the given tempo
    // throughout.
    if (!tempoGiven)
        for (const TempoMap::Tempo& t : tempos)
        {
            PlayEvent e;
            e.kind = "tempo";
            e.sample = map.sampleOf(t.tick);
            std::ostringstream bpm;
            // Seventeen significant digits let the bpm text read back as the same double when the
            // transport parses it.
            bpm.precision(17);
            bpm << t.bpm;
            e.args = {bpm.str()};
            events.push_back(e);
        }
    for (const TempoMap::Signature& s : signatures)
    {
        PlayEvent e;
        e.kind = "sig";
        e.sample = map.sampleOf(s.tick);
        e.args = {std::to_string(s.numerator) + "/" + std::to_string(s.denominator)};
        events.push_back(e);
    }
    for (const StandardMidiFile::Event& m : contents.events)
    {
        PlayEvent e;
        e.sample = map.sampleOf(m.position);
        // The low nibble is the 0-based channel. It is appended 1-based as the last value, which
        // is the form an events file uses.
        const int channel = (m.status & 15) + 1;
        switch (m.status & 0xF0)
        {
        case 0x90:
            // A note-on with velocity 0 becomes a note-off with the default velocity 64.
            e.kind = m.data2 > 0 ? "on" : "off";
            e.args = m.data2 > 0 ? std::vector<std::string>{std::to_string(m.data1), std::to_string(m.data2)}
                                 : std::vector<std::string>{std::to_string(m.data1), "64"};
            break;
        case 0x80:
            e.kind = "off";
            e.args = {std::to_string(m.data1), std::to_string(m.data2)};
            break;
        case 0xB0:
            e.kind = "cc";
            e.args = {std::to_string(m.data1), std::to_string(m.data2)};
            break;
        case 0xE0:
            e.kind = "pb";
            // Pitch bend joins the two 7-bit bytes, low first, and is centred on zero: data1 0 and
            // data2 64 give 8192 - 8192 = 0.
            e.args = {std::to_string((m.data1 | m.data2 << 7) - 8192)};
            break;
        case 0xC0:
            e.kind = "pc";
            e.args = {std::to_string(m.data1)};
            break;
        // Any other status is left out of the events.
        default:
            continue;
        }
        e.args.push_back(std::to_string(channel));
        events.push_back(e);
    }
    // Transport events come first at a sample they share with notes: the note plays at the new tempo.
    auto transport = [](const PlayEvent& e) { return e.kind == "play" || e.kind == "tempo" || e.kind == "sig"; };
    // stable_sort keeps the file order of same-class events on one sample, so simultaneous notes
    // stay in the order the file gives them.
    std::stable_sort(events.begin(), events.end(), [&](const PlayEvent& a, const PlayEvent& b) {
        return a.sample != b.sample ? a.sample < b.sample : transport(a) && !transport(b);
    });
    return true;
}

// A 32-bit float stereo WAV written as the render goes; the sizes are filled in at the end.
class WavStream
{
public:
    bool open(const std::string& path, int rate)
    {
        // trunc empties any existing file at the path.
        file.open(path, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        // A header for zero frames is written first so the audio starts at the right offset; close
        // writes it again with the real sizes.
        header(0, rate);
        return static_cast<bool>(file);
    }
    // Interleaves the channels in buffer as left, right pairs, 8 bytes per frame, and writes them
    // as raw floats in the machine's byte order.
    void write(const float* left, const float* right, long long n)
    {
        buffer.resize(static_cast<size_t>(n) * 2);
        for (long long i = 0; i < n; ++i)
        {
            buffer[static_cast<size_t>(2 * i)] = left[i];
            buffer[static_cast<size_t>(2 * i + 1)] = right[i];
        }
        file.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size() * 4));
        frames += n;
    }
    // Seeks back and writes the header again with the final frame count. It returns false when any
    // write or the close failed, because the stream's fail state is sticky.
    bool close(int rate)
    {
        file.seekp(0);
        header(frames, rate);
        file.close();
        return !file.fail();
    }

private:
    void header(long long frameCount, int rate)
    {
        // Data bytes are frames times 8 (two 4-byte floats), so 48000 frames give 384000. The cap
        // keeps dataBytes plus 36 within 0xFFFFFFF0, so the 32-bit size fields fit.
        const uint32_t dataBytes = static_cast<uint32_t>(std::min<long long>(frameCount * 8, 0xFFFFFFF0LL - 36));
        file << WavWriter::header(WavWriter::kFloat32, 2, rate, dataBytes);
    }

    std::ofstream file;
    std::vector<float> buffer;
    long long frames = 0;
};

// Exit statuses: success, a failure already reported, and a command line that does not parse.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// What the command line of qe play and qe render asks for.
struct SessionOptions
{
    // instrumentFile is the first bare argument. contentFile (--content) is the other way to give
    // the instrument, with instrumentName choosing among its instruments.
    std::string instrumentFile, eventsFile, midiFile, outputFile, contentFile, instrumentName;
    bool tempoGiven = false;
    bool traceVoices = false;
    // A negative seconds lets the events decide the length. position is the song position in beats
    // from which play starts.
    double rate = 48000, tempo = 120, seconds = -1, position = 0;
    // block is the engine's render block, 32 or 64; hostBlock is the longest block the simulated
    // host hands over.
    long long block = 64, hostBlock = 512;
    int numerator = 4, denominator = 4;
};

// Reads the arguments: kOk, kUsage for a command line that does not parse, kFailed (with a message)
// for values out of range.
int parseSessionArgs(const std::vector<std::string>& args, bool render, SessionOptions& o)
{
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // value takes the next argument into v and moves i past it; it is false when the option is
        // the last argument.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--events")
        {
            if (!value(o.eventsFile))
                return kUsage;
        }
        else if (a == "--content")
        {
            if (!value(o.contentFile))
                return kUsage;
        }
        else if (a == "--instrument")
        {
            if (!value(o.instrumentName))
                return kUsage;
        }
        else if (!render && a == "--trace")
        {
            o.traceVoices = true;
        }
        else if (a == "--midi")
        {
            if (!value(o.midiFile))
                return kUsage;
        }
        else if (render && a == "-o")
        {
            if (!value(o.outputFile))
                return kUsage;
        }
        else if (a == "--rate" || a == "--tempo" || a == "--seconds" || a == "--position")
        {
            double number = 0;
            if (!value(v) || !parseReal(v, number))
                return kUsage;
            if (a == "--rate")
                o.rate = number;
            else if (a == "--tempo")
            {
                o.tempo = number;
                o.tempoGiven = true;
            }
            else if (a == "--seconds")
                o.seconds = number;
            else
                o.position = number;
        }
        else if (a == "--block" || a == "--host-block")
        {
            long long number = 0;
            if (!value(v) || !parseInt(v, number))
                return kUsage;
            (a == "--block" ? o.block : o.hostBlock) = number;
        }
        else if (a == "--signature")
        {
            if (!value(v) || !parseSignature(v, o.numerator, o.denominator))
                return kUsage;
        }
        else if (o.instrumentFile.empty())
        {
            // The first argument that is no option is the instrument file; a second such argument
            // does not parse.
            o.instrumentFile = a;
        }
        else
        {
            return kUsage;
        }
    }
    // The command line must give exactly one of an instrument file and --content, --instrument
    // only together with --content, -o for render, and exactly one of --events and --midi.
    if (o.instrumentFile.empty() == o.contentFile.empty() || (!o.instrumentName.empty() && o.contentFile.empty())
        || (render && o.outputFile.empty()) || o.eventsFile.empty() == o.midiFile.empty())
        return kUsage;
    // The ranges are checked after parsing, so an out-of-range value gives kFailed with this
    // message rather than kUsage.
    if (!(o.rate >= 8000 && o.rate <= 384000) || !(o.tempo > 0 && o.tempo <= 999) || o.hostBlock < 1 || o.hostBlock > 8192
        || (o.block != 32 && o.block != 64))
    {
        fail("--rate 8000..384000, --tempo above 0 up to 999, --block 32 or 64, --host-block 1..8192");
        return kFailed;
    }
    return kOk;
}

// Reads the instrument description file (with its plain sample names resolved as qe pack would take
// them; those not found are listed in missingSamples) and the events, from the events file or the MIDI
// file (which also gives the tempo unless --tempo did).
bool readSessionInput(SessionOptions& o, std::string& text, std::vector<std::string>& missingSamples,
                      std::vector<PlayEvent>& events)
{
    // Only a description file is read here. A content file is opened by the engine in
    // loadSessionInstrument, and text then stays empty.
    if (o.contentFile.empty())
    {
        std::ifstream in(o.instrumentFile, std::ios::binary);
        if (!in)
        {
            fail("cannot open " + o.instrumentFile);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Heard before packing: plain sample names are the files qe pack would take.
        text = resolvePlainSamples(text, o.instrumentFile, missingSamples);
        // Missing samples are only reported at this point: the session still runs, and runSession
        // then exits with kFailed.
        for (const std::string& name : missingSamples)
            std::cerr << "sample not found: " << name << "\n";
    }
    if (!o.midiFile.empty())
    {
        // Later messages name the MIDI file, because they are built from eventsFile.
        o.eventsFile = o.midiFile;
        return readMidiEvents(o.midiFile, o.rate, o.tempo, o.tempoGiven, events);
    }
    return readEvents(o.eventsFile, events);
}

// Loads the session's instrument into the engine: the description text, or the named (else the first)
// instrument of the content file. False with a message.
bool loadSessionInstrument(QEPub& engine, SessionOptions& o, const std::string& text)
{
    if (o.contentFile.empty())
    {
        // The text is served as the only instrument, named "instrument", with no blob access.
        engine.setBlobAccessAdapterDelegate(new NoBlobAccess);
        engine.setContentAdapterDelegate(new SingleInstrumentContent("instrument", text));
        if (!engine.loadContent() || !engine.loadInstrument("instrument"))
        {
            fail(o.instrumentFile + " holds no instrument that loads");
            return false;
        }
        return true;
    }
    // A content file that fails to initialise is treated like one with no instruments.
    const std::vector<std::string> names =
        engine.initialiseFromBlobFile(o.contentFile) ? engine.getInstrumentNames() : std::vector<std::string>();
    if (names.empty())
    {
        fail(o.contentFile + " is not a content file with instruments");
        return false;
    }
    // The chosen name is written back into the options.
    if (o.instrumentName.empty())
        o.instrumentName = names.front();
    if (!engine.loadInstrument(o.instrumentName))
    {
        // The message tells a name that is missing from the file apart from one that is present
        // but fails to load.
        fail(std::find(names.begin(), names.end(), o.instrumentName) == names.end()
                 ? o.contentFile + " has no instrument named " + o.instrumentName
                 : o.instrumentName + " of " + o.contentFile + " does not load");
        return false;
    }
    return true;
}

bool isTransport(const PlayEvent& e)
{
    // These kinds move the transport and are never sent to the engine; stop can only come from an
    // events file.
    return e.kind == "tempo" || e.kind == "sig" || e.kind == "play" || e.kind == "stop";
}

// The simulated host's transport: the events file's tempo, signature, play and stop events move it,
// and every host block hands its state to the engine.
class SessionTransport
{
public:
    // position is both the starting song position and where each play restarts. eventsFile is held
    // by reference, so the options must outlive the transport.
    explicit SessionTransport(const SessionOptions& o)
        : tempo(o.tempo), rate(o.rate), position(o.position), songStart(o.position), numerator(o.numerator),
          denominator(o.denominator), eventsFile(o.eventsFile)
    {
    }

    // The length of the host block from blockStart: at most hostBlock, and a transport event starts a
    // host block of its own, so that the host reports it on its sample.
    long long blockLength(const std::vector<PlayEvent>& events, long long blockStart, long long hostBlock, long long total) const
    {
        // Only events from next on are examined, so this must run before advance takes the events
        // at blockStart. A transport event at blockStart itself is skipped, because it already
        // starts this block: with hostBlock 512, a tempo at 700 and blockStart 512, the length is
        // 188 and the next block starts at 700.
        long long length = std::min(hostBlock, total - blockStart);
        for (size_t k = next; k < events.size() && events[k].sample < blockStart + length; ++k)
            if (events[k].sample > blockStart && isTransport(events[k]))
                return events[k].sample - blockStart;
        return length;
    }

    // Takes the transport events up to blockStart; false when one of them was refused (with a message).
    bool advance(const std::vector<PlayEvent>& events, long long blockStart)
    {
        bool ok = true;
        // Every event up to blockStart moves next, MIDI ones too, but only transport kinds change
        // state. A refused event is reported and skipped, and the rest are still taken.
        for (; next < events.size() && events[next].sample <= blockStart; ++next)
        {
            const PlayEvent& e = events[next];
            std::string where = eventsFile + ":" + std::to_string(e.line);
            if (e.kind == "tempo")
            {
                double bpm = 0;
                if (!parseReal(e.args[0], bpm) || !(bpm > 0 && bpm <= 999))
                {
                    fail(where + ": a tempo runs above 0 up to 999");
                    ok = false;
                    continue;
                }
                // While playing, a tempo change rebases songStart and playStartSample to this
                // sample, so the time before it keeps the old tempo. At 120 bpm and 48000 Hz,
                // sample 48000 is beat 2; a change to 60 there makes sample 96000 beat 3.
                if (playing)
                {
                    songStart = songAt(blockStart);
                    playStartSample = blockStart;
                }
                tempo = bpm;
            }
            else if (e.kind == "sig")
            {
                if (!parseSignature(e.args[0], numerator, denominator))
                {
                    fail(where + ": a signature reads N/D");
                    ok = false;
                }
                // Bars of the new signature count from where it takes effect.
                barOrigin = playing ? songAt(blockStart) : 0;
            }
            else if (e.kind == "play")
            {
                // Each play restarts the song from --position at this sample, not from where a
                // stop left it.
                playing = true;
                playStartSample = blockStart;
                songStart = position;
            }
            else if (e.kind == "stop")
            {
                // Once stopped, info reports the engine's own song position instead of computing
                // one.
                playing = false;
            }
        }
        return ok;
    }

    // What the host reports at blockStart (a stopped transport keeps the engine's song position).
    TransportInfo info(long long blockStart, const Context& context) const
    {
        TransportInfo info;
        info.tempo = tempo;
        info.timeSigNumerator = numerator;
        info.timeSigDenominator = denominator;
        info.playing = playing;
        double song = playing ? songAt(blockStart) : context.songPositionBeats;
        // Beats are quarter notes, so a bar holds numerator*4/denominator of them: 4 for 4/4 and 3
        // for 6/8.
        double beatsPerBar = numerator * 4.0 / denominator;
        info.songPositionBeats = song;
        // The bar start is the last whole bar from barOrigin at or before song; in 4/4, a song
        // position of 9.5 gives 8. The 1e-9 lets a position a rounding error short of a bar line
        // count as on it.
        info.barStartBeats = barOrigin + std::floor((song - barOrigin) / beatsPerBar + 1e-9) * beatsPerBar;
        return info;
    }

private:
    // Beats since play or since the last tempo change are samples times tempo over 60 times rate,
    // added to songStart.
    double songAt(long long sample) const { return songStart + (sample - playStartSample) * tempo / (60.0 * rate); }

    double tempo;
    const double rate;
    const double position;
    bool playing = false;
    double songStart;
    double barOrigin = 0; // where the current signature's bars are counted from, in beats
    long long playStartSample = 0;
    int numerator, denominator;
    // Index of the first event advance has not yet taken; separate from runSession's own index for
    // sending events.
    size_t next = 0;
    const std::string& eventsFile;
};

// Hands an event of the events file to the engine: MIDI, or an engine parameter by its key. False when
// it was refused (with a message).
bool sendEvent(QEPub& engine, const PlayEvent& e, const std::string& eventsFile)
{
    if (e.kind == "on" || e.kind == "off" || e.kind == "cc" || e.kind == "pb" || e.kind == "pc")
    {
        unsigned char bytes[3];
        // midiBytes builds the bytes again from the text values, and a value it refuses is
        // reported here.
        if (!midiBytes(e, eventsFile + ":" + std::to_string(e.line), bytes))
            return false;
        // Sent at offset 0.0, because runSession calls this only once rendering has reached the
        // event's sample.
        engine.receiveMidi(bytes, 0.0f);
    }
    else if (e.kind == "param")
    {
        double value = 0;
        // The value was range-checked when the events file was read, and param events come only
        // from an events file.
        parseReal(e.args[1], value);
        // The key is looked up at play time, so an unknown key is refused here rather than when
        // the file is read.
        int index = engine.findParamIndex(e.args[0]);
        if (index < 0)
        {
            fail(eventsFile + ":" + std::to_string(e.line) + ": no engine parameter '" + e.args[0] + "'");
            return false;
        }
        engine.setParamInQE(index, static_cast<float>(value));
    }
    // Transport kinds fall through and count as accepted; SessionTransport::advance acts on them.
    return true;
}

// A progress bar on standard error while a render runs on a terminal.
class ProgressBar
{
public:
    // Shown only for render, and only when standard error (descriptor 2) is a terminal.
    explicit ProgressBar(bool render) : shown(render && ::isatty(2) != 0) {}
    void update(long long done, long long total)
    {
        // Redrawn only when the whole percent changes. Twenty-five characters hold one # per 4
        // percent, so 50% draws 12 of them; total must be above 0.
        const int percent = static_cast<int>(done * 100 / total);
        if (shown && percent != shownPercent)
        {
            shownPercent = percent;
            std::string bar(static_cast<size_t>(percent / 4), '#');
            bar.resize(25, ' ');
            std::cerr << "\r[" << bar << "] " << percent << "%" << std::flush;
        }
    }
    void finish()
    {
        // Ends the line only when a bar was drawn.
        if (shown && shownPercent >= 0)
            std::cerr << '\n';
    }

private:
    const bool shown;
    int shownPercent = -1;
};
} // namespace

// Shared by play and render. It parses the options, reads the instrument and events, and loads the
// engine. It then walks the output in host blocks: for each it takes the transport events, syncs
// the engine, and sends events on their samples with rendering between them.
int runSession(const std::vector<std::string>& args, std::ostream& out, bool render)
{
    SessionOptions o;
    if (const int parsed = parseSessionArgs(args, render, o); parsed != kOk)
        return parsed;
    std::string text;
    std::vector<std::string> missingSamples;
    std::vector<PlayEvent> events;
    if (!readSessionInput(o, text, missingSamples, events))
        return kFailed;
    WavStream wav;
    // The output is opened before the instrument loads, so a path that cannot be written fails
    // before any loading.
    if (render && !wav.open(o.outputFile, static_cast<int>(o.rate)))
    {
        fail("cannot write " + o.outputFile);
        return kFailed;
    }
    QEPub engine;
    if (!loadSessionInstrument(engine, o, text))
        return kFailed;
    Context* context = engine.getContext();
    Trace tracer(out, context);
    tracer.voices = o.traceVoices;
    // Only play traces; render leaves the instrument without an observer.
    if (!render)
        engine.getInstrument()->setObserver(&tracer);

    // Each buffer holds one host block, and hostBlock is at least 1.
    std::vector<float> left(static_cast<size_t>(o.hostBlock)), right(static_cast<size_t>(o.hostBlock));
    float* channels[2] = {left.data(), right.data()};
    const int counts[] = {2, 0};
    engine.setSampleRate(static_cast<float>(o.rate));
    engine.setRenderBlockSize(static_cast<int>(o.block));
    engine.setAudioOutputBuffers(channels, counts);
    engine.startAudio();
    // A bounce starts with every sample's resident part in memory, as a host session would after
    // loading; the rest streams (offline, on the render thread when needed).
    engine.startStreamingSampleData(true);
    engine.setOfflineRenderingMode(true);

    // events are sorted by sample, so the last one is the latest.
    const long long lastSample = events.empty() ? 0 : events.back().sample;
    // Without --seconds the output runs one second past the last event: a last event at 96000 at
    // 48000 Hz gives 144000 samples.
    const long long total = o.seconds >= 0 ? static_cast<long long>(o.seconds * o.rate) : lastSample + static_cast<long long>(o.rate);
    SessionTransport transport(o);
    ProgressBar progress(render);
    size_t next = 0;
    int exitCode = kOk;
    for (long long blockStart = 0, blockLength = 0; blockStart < total; blockStart += blockLength)
    {
        // The transport sets blockLength each pass, so a block is cut short at a transport event
        // and the last block may be shorter than hostBlock.
        blockLength = transport.blockLength(events, blockStart, o.hostBlock, total);
        // A refused transport event marks the run as failed, but rendering goes on.
        if (!transport.advance(events, blockStart))
            exitCode = kFailed;
        engine.syncToHostTransport(transport.info(blockStart, *context));

        // The block renders in stretches that end where events arrive.
        std::fill(left.begin(), left.end(), 0.0f);
        // Both buffers are cleared for each block, so nothing of the previous block remains where
        // this one renders.
        std::fill(right.begin(), right.end(), 0.0f);
        long long done = 0;
        while (done < blockLength)
        {
            long long stop = blockLength;
            // Events before the end of this block are sent once rendering reaches their offset;
            // all events on one sample are sent before any audio follows.
            while (next < events.size() && events[next].sample < blockStart + blockLength)
            {
                // An event whose sample lies before blockStart is sent at offset 0.
                const long long offset = std::max(0LL, events[next].sample - blockStart);
                if (offset > done)
                {
                    // An event further in ends this stretch, so audio up to it renders first. In a
                    // block of 512 with a note at offset 100, samples 0..100 render, the note is
                    // sent, then 100..512 render.
                    stop = offset;
                    break;
                }
                if (!sendEvent(engine, events[next], o.eventsFile))
                    exitCode = kFailed;
                ++next;
            }
            while (done < stop)
            {
                // Each engine call renders at most getMaxBlockSize samples. The output pointers
                // are moved to done, so the pieces lie end to end in the block buffers.
                int n = static_cast<int>(std::min<long long>(stop - done, engine.getMaxBlockSize()));
                channels[0] = left.data() + done;
                channels[1] = right.data() + done;
                engine.renderVoices(0, n);
                engine.renderEffects(n);
                done += n;
            }
        }
        engine.flushMessages();
        if (render)
        {
            // Only the blockLength frames rendered in this block are written, not the whole
            // buffer.
            wav.write(left.data(), right.data(), blockLength);
            progress.update(blockStart + blockLength, total);
        }
    }
    progress.finish();
    // The tracer is a local, so the instrument's observer is cleared before the tracer goes away.
    engine.getInstrument()->setObserver(nullptr);
    if (render && !wav.close(static_cast<int>(o.rate)))
    {
        fail("cannot write " + o.outputFile);
        return kFailed;
    }
    out.flush();
    // A render with samples that could not be found is silent where they play: say so in the status.
    if (!missingSamples.empty())
        return kFailed;
    return exitCode;
}

int commandPlay(const std::vector<std::string>& args, std::ostream& out)
{
    // Prints the trace to out; no audio is written.
    return runSession(args, out, false);
}

int commandRender(const std::vector<std::string>& args, std::ostream& out)
{
    // Writes the audio to the -o file; out gets no trace.
    return runSession(args, out, true);
}
} // namespace qe

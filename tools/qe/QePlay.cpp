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

    bool voices = false;

private:
    long long now() const
    {
        return static_cast<long long>(context->renderSample());
    }

    std::ostream& out;
    Context* context;
};

bool parseInt(const std::string& text, long long& value)
{
    double number = 0;
    int used = StringUtils::readNumber(number, text.c_str());
    if (used != static_cast<int>(text.size()) || used == 0 || number != std::floor(number))
        return false;
    value = static_cast<long long>(number);
    return true;
}

bool parseReal(const std::string& text, double& value)
{
    int used = StringUtils::readNumber(value, text.c_str());
    return used == static_cast<int>(text.size()) && used > 0 && std::isfinite(value);
}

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

bool fail(const std::string& message)
{
    debugLine(("qe play: " + message).c_str());
    return false;
}

bool midiBytes(const PlayEvent& e, const std::string& where, unsigned char bytes[3]);

// Reads and checks every event before anything plays.
bool readEvents(const std::string& file, std::vector<PlayEvent>& events)
{
    std::ifstream in(file);
    if (!in)
        return fail("cannot open " + file);
    std::string line;
    int number = 0;
    long long previous = 0;
    while (std::getline(in, line))
    {
        ++number;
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
        if (tokens.size() < 2 || !parseInt(tokens[0], e.sample) || e.sample < 0)
            return fail(file + ":" + std::to_string(number) + ": expected a sample position and an event");
        if (e.sample < previous)
            return fail(file + ":" + std::to_string(number) + ": sample positions must not go back");
        previous = e.sample;
        e.kind = tokens[1];
        e.args.assign(tokens.begin() + 2, tokens.end());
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
    std::vector<long long> v;
    for (const std::string& a : e.args)
    {
        long long n = 0;
        if (!parseInt(a, n))
            return fail(where + ": '" + a + "' is not a whole number");
        v.push_back(n);
    }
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
        bytes[0] = static_cast<unsigned char>(0x90 | (channel - 1));
        bytes[1] = static_cast<unsigned char>(v[0]);
        bytes[2] = static_cast<unsigned char>(v[1]);
        return true;
    }
    if (e.kind == "off")
    {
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
        long long raw = v[0] + 8192;
        bytes[0] = static_cast<unsigned char>(0xE0 | (channel - 1));
        bytes[1] = static_cast<unsigned char>(raw & 127);
        bytes[2] = static_cast<unsigned char>(raw >> 7);
        return true;
    }
    // pc
    if (!byte(v[0]) || !channelAt(1, channel))
        return fail(where + ": a program change needs a program 0..127 and a channel 1..16");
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
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StandardMidiFile::Contents contents;
    std::string error;
    if (!StandardMidiFile::read(bytes.data(), bytes.size(), contents, error))
        return fail(file + ": " + error);
    // The file's tempo map (or one tempo with --tempo): its changes become transport events on their
    // samples, where the simulated host starts a new block.
    std::vector<TempoMap::Tempo> tempos;
    std::vector<TempoMap::Signature> signatures;
    for (const StandardMidiFile::TempoChange& t : contents.tempos)
        tempos.push_back({static_cast<double>(t.position), t.bpm});
    for (const StandardMidiFile::SignatureChange& s : contents.signatures)
        signatures.push_back({static_cast<double>(s.position), s.numerator, s.denominator});
    const TempoMap map(MidiFile::kTicksPerQuarter, rate, tempos, signatures, tempoGiven ? tempo : 0.0);
    tempo = map.firstTempo();
    PlayEvent start;
    start.kind = "play";
    events.push_back(start);
    if (!tempoGiven)
        for (const TempoMap::Tempo& t : tempos)
        {
            PlayEvent e;
            e.kind = "tempo";
            e.sample = map.sampleOf(t.tick);
            std::ostringstream bpm;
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
        const int channel = (m.status & 15) + 1;
        switch (m.status & 0xF0)
        {
        case 0x90:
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
            e.args = {std::to_string((m.data1 | m.data2 << 7) - 8192)};
            break;
        case 0xC0:
            e.kind = "pc";
            e.args = {std::to_string(m.data1)};
            break;
        default:
            continue;
        }
        e.args.push_back(std::to_string(channel));
        events.push_back(e);
    }
    // Transport events come first at a sample they share with notes: the note plays at the new tempo.
    auto transport = [](const PlayEvent& e) { return e.kind == "play" || e.kind == "tempo" || e.kind == "sig"; };
    std::stable_sort(events.begin(), events.end(), [&](const PlayEvent& a, const PlayEvent& b) {
        return a.sample != b.sample ? a.sample < b.sample : transport(a) && !transport(b);
    });
    return true;
}

// A 32-bit float stereo WAV written as the render goes; the sizes are filled in at the end.
class WavWriter
{
public:
    bool open(const std::string& path, int rate)
    {
        file.open(path, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        header(0, rate);
        return static_cast<bool>(file);
    }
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
        const uint32_t dataBytes = static_cast<uint32_t>(std::min<long long>(frameCount * 8, 0xFFFFFFF0LL - 36));
        auto u32 = [this](uint32_t v) {
            char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
            file.write(b, 4);
        };
        auto u16 = [this](uint16_t v) {
            char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
            file.write(b, 2);
        };
        file.write("RIFF", 4);
        u32(36 + dataBytes);
        file.write("WAVEfmt ", 8);
        u32(16);
        u16(3); // IEEE float
        u16(2);
        u32(static_cast<uint32_t>(rate));
        u32(static_cast<uint32_t>(rate) * 8);
        u16(8);
        u16(32);
        file.write("data", 4);
        u32(dataBytes);
    }

    std::ofstream file;
    std::vector<float> buffer;
    long long frames = 0;
};
} // namespace

int runSession(const std::vector<std::string>& args, std::ostream& out, bool render)
{
    constexpr int kOk = 0, kFailed = 1, kUsage = 2;
    std::string instrumentFile, eventsFile, midiFile, outputFile, contentFile, instrumentName;
    bool tempoGiven = false;
    bool traceVoices = false;
    double rate = 48000, tempo = 120, seconds = -1, position = 0;
    long long block = 64, hostBlock = 512;
    int numerator = 4, denominator = 4;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--events")
        {
            if (!value(eventsFile))
                return kUsage;
        }
        else if (a == "--content")
        {
            if (!value(contentFile))
                return kUsage;
        }
        else if (a == "--instrument")
        {
            if (!value(instrumentName))
                return kUsage;
        }
        else if (!render && a == "--trace")
        {
            traceVoices = true;
        }
        else if (a == "--midi")
        {
            if (!value(midiFile))
                return kUsage;
        }
        else if (render && a == "-o")
        {
            if (!value(outputFile))
                return kUsage;
        }
        else if (a == "--rate" || a == "--tempo" || a == "--seconds" || a == "--position")
        {
            double number = 0;
            if (!value(v) || !parseReal(v, number))
                return kUsage;
            if (a == "--rate")
                rate = number;
            else if (a == "--tempo")
            {
                tempo = number;
                tempoGiven = true;
            }
            else if (a == "--seconds")
                seconds = number;
            else
                position = number;
        }
        else if (a == "--block" || a == "--host-block")
        {
            long long number = 0;
            if (!value(v) || !parseInt(v, number))
                return kUsage;
            (a == "--block" ? block : hostBlock) = number;
        }
        else if (a == "--signature")
        {
            if (!value(v) || !parseSignature(v, numerator, denominator))
                return kUsage;
        }
        else if (instrumentFile.empty())
        {
            instrumentFile = a;
        }
        else
        {
            return kUsage;
        }
    }
    if (instrumentFile.empty() == contentFile.empty() || (!instrumentName.empty() && contentFile.empty())
        || (render && outputFile.empty()) || eventsFile.empty() == midiFile.empty())
        return kUsage;
    if (!(rate >= 8000 && rate <= 384000) || !(tempo > 0 && tempo <= 999) || hostBlock < 1 || hostBlock > 8192
        || (block != 32 && block != 64))
    {
        fail("--rate 8000..384000, --tempo above 0 up to 999, --block 32 or 64, --host-block 1..8192");
        return kFailed;
    }

    std::string text;
    std::vector<std::string> missingSamples;
    if (contentFile.empty())
    {
        std::ifstream in(instrumentFile, std::ios::binary);
        if (!in)
        {
            fail("cannot open " + instrumentFile);
            return kFailed;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Heard before packing: plain sample names are the files qe pack would take.
        text = resolvePlainSamples(text, instrumentFile, missingSamples);
        for (const std::string& name : missingSamples)
            std::cerr << "sample not found: " << name << "\n";
    }
    std::vector<PlayEvent> events;
    if (!midiFile.empty())
    {
        eventsFile = midiFile;
        if (!readMidiEvents(midiFile, rate, tempo, tempoGiven, events))
            return kFailed;
    }
    else if (!readEvents(eventsFile, events))
    {
        return kFailed;
    }
    WavWriter wav;
    if (render && !wav.open(outputFile, static_cast<int>(rate)))
    {
        fail("cannot write " + outputFile);
        return kFailed;
    }


    QEPub engine;
    if (contentFile.empty())
    {
        engine.setBlobAccessAdapterDelegate(new NoBlobAccess);
        engine.setContentAdapterDelegate(new SingleInstrumentContent("instrument", text));
        if (!engine.loadContent() || !engine.loadInstrument("instrument"))
        {
            fail(instrumentFile + " holds no instrument that loads");
            return kFailed;
        }
    }
    else
    {
        const std::vector<std::string> names =
            engine.initialiseFromBlobFile(contentFile) ? engine.getInstrumentNames() : std::vector<std::string>();
        if (names.empty())
        {
            fail(contentFile + " is not a content file with instruments");
            return kFailed;
        }
        if (instrumentName.empty())
            instrumentName = names.front();
        if (!engine.loadInstrument(instrumentName))
        {
            fail(std::find(names.begin(), names.end(), instrumentName) == names.end()
                     ? contentFile + " has no instrument named " + instrumentName
                     : instrumentName + " of " + contentFile + " does not load");
            return kFailed;
        }
    }
    Context* context = engine.getContext();
    Trace tracer(out, context);
    tracer.voices = traceVoices;
    if (!render)
        engine.getInstrument()->setObserver(&tracer);

    std::vector<float> left(static_cast<size_t>(hostBlock)), right(static_cast<size_t>(hostBlock));
    float* channels[2] = {left.data(), right.data()};
    const int counts[] = {2, 0};
    engine.setSampleRate(static_cast<float>(rate));
    engine.setRenderBlockSize(static_cast<int>(block));
    engine.setAudioOutputBuffers(channels, counts);
    engine.startAudio();
    // A bounce starts with every sample's resident part in memory, as a host session would after
    // loading; the rest streams (offline, on the render thread when needed).
    engine.startStreamingSampleData(true);
    engine.setOfflineRenderingMode(true);

    long long lastSample = events.empty() ? 0 : events.back().sample;
    long long total = seconds >= 0 ? static_cast<long long>(seconds * rate) : lastSample + static_cast<long long>(rate);
    bool playing = false;
    double songStart = position;
    double barOrigin = 0; // where the current signature's bars are counted from, in beats
    long long playStartSample = 0;
    size_t next = 0;
    size_t transportNext = 0;
    int exitCode = kOk;
    const bool progress = render && ::isatty(2) != 0;
    int shownPercent = -1;
    auto isTransport = [](const PlayEvent& e) {
        return e.kind == "tempo" || e.kind == "sig" || e.kind == "play" || e.kind == "stop";
    };
    auto songAt = [&](long long sample) { return songStart + (sample - playStartSample) * tempo / (60.0 * rate); };

    for (long long blockStart = 0, blockLength = 0; blockStart < total; blockStart += blockLength)
    {
        // A transport event starts a host block of its own, so the host reports it on its sample.
        blockLength = std::min(hostBlock, total - blockStart);
        for (size_t k = transportNext; k < events.size() && events[k].sample < blockStart + blockLength; ++k)
            if (events[k].sample > blockStart && isTransport(events[k]))
            {
                blockLength = events[k].sample - blockStart;
                break;
            }
        for (; transportNext < events.size() && events[transportNext].sample <= blockStart; ++transportNext)
        {
            const PlayEvent& e = events[transportNext];
            std::string where = eventsFile + ":" + std::to_string(e.line);
            if (e.kind == "tempo")
            {
                double bpm = 0;
                if (!parseReal(e.args[0], bpm) || !(bpm > 0 && bpm <= 999))
                {
                    fail(where + ": a tempo runs above 0 up to 999");
                    exitCode = kFailed;
                    continue;
                }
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
                    exitCode = kFailed;
                }
                // Bars of the new signature count from where it takes effect.
                barOrigin = playing ? songAt(blockStart) : 0;
            }
            else if (e.kind == "play")
            {
                playing = true;
                playStartSample = blockStart;
                songStart = position;
            }
            else if (e.kind == "stop")
            {
                playing = false;
            }
        }
        TransportInfo info;
        info.tempo = tempo;
        info.timeSigNumerator = numerator;
        info.timeSigDenominator = denominator;
        info.playing = playing;
        double song = playing ? songAt(blockStart) : context->songPositionBeats;
        double beatsPerBar = numerator * 4.0 / denominator;
        info.songPositionBeats = song;
        info.barStartBeats = barOrigin + std::floor((song - barOrigin) / beatsPerBar + 1e-9) * beatsPerBar;
        engine.syncToHostTransport(info);

        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        long long done = 0;
        while (done < blockLength)
        {
            long long stop = blockLength;
            while (next < events.size() && events[next].sample < blockStart + blockLength)
            {
                const PlayEvent& e = events[next];
                long long offset = std::max(0LL, e.sample - blockStart);
                if (offset > done)
                {
                    stop = offset;
                    break;
                }
                if (e.kind == "on" || e.kind == "off" || e.kind == "cc" || e.kind == "pb" || e.kind == "pc")
                {
                    unsigned char bytes[3];
                    if (midiBytes(e, eventsFile + ":" + std::to_string(e.line), bytes))
                        engine.receiveMidi(bytes, 0.0f);
                    else
                        exitCode = kFailed;
                }
                else if (e.kind == "param")
                {
                    double value = 0;
                    parseReal(e.args[1], value);
                    int index = engine.findParamIndex(e.args[0]);
                    if (index >= 0)
                    {
                        engine.setParamInQE(index, static_cast<float>(value));
                    }
                    else
                    {
                        fail(eventsFile + ":" + std::to_string(e.line) + ": no engine parameter '" + e.args[0] + "'");
                        exitCode = kFailed;
                    }
                }
                ++next;
            }
            while (done < stop)
            {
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
            wav.write(left.data(), right.data(), blockLength);
            const int percent = static_cast<int>((blockStart + blockLength) * 100 / total);
            if (progress && percent != shownPercent)
            {
                shownPercent = percent;
                std::string bar(static_cast<size_t>(percent / 4), '#');
                bar.resize(25, ' ');
                std::cerr << "\r[" << bar << "] " << percent << "%" << std::flush;
            }
        }
    }
    if (progress && shownPercent >= 0)
        std::cerr << '\n';
    engine.getInstrument()->setObserver(nullptr);
    if (render && !wav.close(static_cast<int>(rate)))
    {
        fail("cannot write " + outputFile);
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
    return runSession(args, out, false);
}

int commandRender(const std::vector<std::string>& args, std::ostream& out)
{
    return runSession(args, out, true);
}
} // namespace qe

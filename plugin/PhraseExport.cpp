#include "PhraseExport.h"

#include "DSPParameter.h"
#include "PluginProcessorQE.h"
#include "QEPub.h"
#include "RoduvazAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// bass drum 1 → Bass Drum 1, bass drum 2 → Acoustic Bass Drum, snare 1 → Acoustic Snare, percussion →
// Cowbell, snare 2 → Electric Snare, tom low → Low Floor Tom, hihat 1 → Closed Hi-Hat, tom mid →
// Low-Mid Tom, hihat 2 → Pedal Hi-Hat, tom high → High Tom, hihat 3 → Open Hi-Hat, fx 1 → Hand Clap,
// fx 2 → Splash Cymbal, cymbal 1 → Crash Cymbal 1, vocal → Short Whistle (the only voice-like one),
// cymbal 2 → Ride Cymbal 1.
const int PhraseExport::kGeneralMidiNotes[kNumSounds] = {36, 35, 38, 56, 40, 41, 42, 47, 44, 50, 46, 39, 55, 49, 71, 51};

namespace
{
// Events that close a phrase file: this controller at the phrase's length (where the player loops).
constexpr int kPhraseEndController = 119;
// Recorded at a rate where even a half tick at the fastest tempo is several samples, so that every
// note's sample names its half tick without doubt.
constexpr double kRecordRate = 96000.0;
constexpr int kRecordBlock = 512;

// A playing transport from the first bar at one tempo and meter.
class SteadyPlayHead : public juce::AudioPlayHead
{
public:
    SteadyPlayHead(double bpm_, int numerator_, int denominator_) : bpm(bpm_), numerator(numerator_), denominator(denominator_) {}
    int64_t sample = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double quarters = static_cast<double>(sample) / kRecordRate * bpm / 60.0;
        const double barQuarters = 4.0 * numerator / denominator;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{numerator, denominator});
        info.setTimeInSamples(sample);
        info.setTimeInSeconds(static_cast<double>(sample) / kRecordRate);
        info.setPpqPosition(quarters);
        info.setPpqPositionOfLastBarStart(std::floor(quarters / barQuarters + 1e-9) * barQuarters);
        info.setIsPlaying(true);
        return info;
    }

private:
    double bpm;
    int numerator, denominator;
};

// The notes that reach the groups, at the engine's sample.
class NoteRecorder : public QuarnEngine::QENoteListener
{
public:
    struct Heard
    {
        long long sample;
        int key, velocity;
    };
    std::vector<Heard> heard;

    void noteHeard(long long sample, int key, int velocity, bool released) override
    {
        if (!released && key >= PhraseExport::kFirstSoundKey && key < PhraseExport::kFirstSoundKey + PhraseExport::kNumSounds)
            heard.push_back({sample, key, velocity});
    }
};

void put32(juce::MemoryOutputStream& out, uint32_t v)
{
    out.writeByte(static_cast<char>(v >> 24));
    out.writeByte(static_cast<char>(v >> 16));
    out.writeByte(static_cast<char>(v >> 8));
    out.writeByte(static_cast<char>(v));
}

void putVarLength(juce::MemoryOutputStream& out, uint32_t n)
{
    uint8_t bytes[5];
    int count = 0;
    bytes[count++] = static_cast<uint8_t>(n & 0x7F);
    while ((n >>= 7) != 0)
        bytes[count++] = static_cast<uint8_t>((n & 0x7F) | 0x80);
    while (count > 0)
        out.writeByte(static_cast<char>(bytes[--count]));
}
} // namespace

bool PhraseExport::record(PluginProcessorQE& processor, int key, int bars, double bpm, Phrase& phrase, juce::String& error)
{
    QuarnEngine::QEPub& engine = processor.getEngine();
    if (engine.getInstrument() == nullptr)
    {
        error = "no instrument is loaded";
        return false;
    }
    if (key < kFirstPhraseKey || key >= kFirstPhraseKey + kNumPhraseKeys)
    {
        error = "the phrase keys are " + juce::String(kFirstPhraseKey) + " to " + juce::String(kFirstPhraseKey + kNumPhraseKeys - 1);
        return false;
    }
    if (!(bpm > 0 && bpm < 1000) || bars < 0 || bars > 256)
    {
        error = "the tempo must lie above 0 and below 1000 bpm, the bars between 1 and 256";
        return false;
    }
    // The script plays MIDI file style * 24 + (key - 60); its "speed" control runs the phrase at half
    // (0), normal (1) or double (2) speed.
    const int style = std::max(0, engine.getScriptControlValue("style"));
    const int fileIndex = style * kNumPhraseKeys + key - kFirstPhraseKey;
    std::string fileName;
    std::vector<int32_t> data;
    if (!engine.getMidiFileData(fileIndex, fileName, data) || data.size() < 4)
    {
        error = "the content has no phrase on key " + juce::String(key) + " in this style";
        return false;
    }
    const int32_t* ints = data.data();
    phrase.denominator = ints[1] & 0xFF;
    phrase.numerator = (ints[1] >> 8) & 0xFF;
    if (phrase.numerator < 1 || phrase.denominator < 1)
        phrase.numerator = phrase.denominator = 4;
    const int barTicks = phrase.numerator * 4 * kTicksPerQuarter / phrase.denominator;
    // The loop length: the end marker, else the bar after the last event.
    const int numEvents = static_cast<int>(data.size()) / 2 - 1;
    int loopTicks = barTicks;
    if (numEvents > 0)
    {
        const int32_t last = ints[2 + 2 * (numEvents - 1)];
        const uint32_t bytes = static_cast<uint32_t>(ints[3 + 2 * (numEvents - 1)]);
        const bool endMarker = ((bytes >> 16) & 0xF0) == 0xB0 && ((bytes >> 8) & 0xFF) == kPhraseEndController;
        loopTicks = endMarker ? last : (last / barTicks + 1) * barTicks;
    }
    const int speed = engine.getScriptControlValue("speed");
    const double hostTicksPerPhraseTick = speed == 0 ? 2.0 : speed == 2 ? 0.5 : 1.0;
    if (bars == 0)
        bars = std::max(1, static_cast<int>(std::ceil(loopTicks * hostTicksPerPhraseTick / barTicks - 1e-9)));

    phrase.bpm = bpm;
    phrase.lengthTicks = bars * barTicks;
    juce::String styleName = "style " + juce::String(style + 1);
    if (DSPParameter* p = processor.getDSPParameter(processor.getParameterIndex("style")))
        styleName = p->getCurrentValueAsText();
    phrase.styleName = styleName;
    phrase.key = key;
    phrase.name = styleName + " " + juce::MidiMessage::getMidiNoteName(key, true, true, 4) + " (" + juce::String(fileName) + ")";

    // Play the key from the first sample of a playing transport, and hold it for the whole span.
    SteadyPlayHead head(bpm, phrase.numerator, phrase.denominator);
    NoteRecorder recorder;
    engine.setNoteListener(&recorder);
    processor.setPlayHead(&head);
    processor.setNonRealtime(true);
    processor.setPlayConfigDetails(0, 2, kRecordRate, kRecordBlock);
    processor.prepareToPlay(kRecordRate, kRecordBlock);
    const double samplesPerHalfTick = kRecordRate * 60.0 / (bpm * 2 * kTicksPerQuarter);
    const int64_t total = static_cast<int64_t>(std::ceil(phrase.lengthTicks * 2 * samplesPerHalfTick));
    juce::AudioBuffer<float> buffer(2, kRecordBlock);
    juce::MidiBuffer midi;
    for (int64_t position = 0; position < total; position += kRecordBlock)
    {
        const int count = static_cast<int>(std::min<int64_t>(kRecordBlock, total - position));
        midi.clear();
        if (position == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)), 0);
        head.sample = position;
        buffer.setSize(2, count, false, false, true);
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
    processor.setPlayHead(nullptr);
    engine.setNoteListener(nullptr);

    // Each note sits on the sample nearest its place: its half tick is the nearest one to that sample.
    std::vector<Note> halfTicks;
    bool wholeTicks = true;
    for (const auto& h : recorder.heard)
    {
        const int half = static_cast<int>(std::llround(static_cast<double>(h.sample) / samplesPerHalfTick));
        if (half >= 2 * phrase.lengthTicks)
            continue;
        halfTicks.push_back({half, h.key, h.velocity});
        wholeTicks = wholeTicks && half % 2 == 0;
    }
    // Double speed with an odd swing shift puts notes on half ticks: those files get twice the resolution.
    phrase.ticksPerQuarter = wholeTicks ? kTicksPerQuarter : 2 * kTicksPerQuarter;
    if (!wholeTicks)
        phrase.lengthTicks *= 2;
    phrase.notes.clear();
    for (Note n : halfTicks)
    {
        n.tick = wholeTicks ? n.tick / 2 : n.tick;
        phrase.notes.push_back(n);
    }
    std::stable_sort(phrase.notes.begin(), phrase.notes.end(), [](const Note& a, const Note& b) { return a.tick < b.tick; });
    return true;
}

juce::MemoryBlock PhraseExport::toMidiFile(const Phrase& phrase, bool generalMidi)
{
    struct Event
    {
        int tick;
        int order; // note-offs before note-ons at one tick
        uint8_t status, data1, data2;
    };
    std::vector<Event> events;
    const int sixteenth = phrase.ticksPerQuarter / 4;
    for (size_t i = 0; i < phrase.notes.size(); ++i)
    {
        const Note& n = phrase.notes[i];
        const int sound = n.key - kFirstSoundKey;
        const int key = generalMidi && sound >= 0 && sound < kNumSounds ? kGeneralMidiNotes[sound] : n.key;
        int end = std::min(n.tick + sixteenth, std::max(phrase.lengthTicks, n.tick + 1));
        for (size_t j = i + 1; j < phrase.notes.size(); ++j)
            if (phrase.notes[j].key == n.key && phrase.notes[j].tick > n.tick)
            {
                end = std::min(end, phrase.notes[j].tick);
                break;
            }
        const auto velocity = static_cast<uint8_t>(juce::jlimit(1, 127, n.velocity));
        events.push_back({n.tick, 1, static_cast<uint8_t>(0x90 | kDrumChannel), static_cast<uint8_t>(key), velocity});
        events.push_back({end, 0, static_cast<uint8_t>(0x80 | kDrumChannel), static_cast<uint8_t>(key), 64});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });

    juce::MemoryOutputStream track;
    const juce::String name = phrase.name.isNotEmpty() ? phrase.name : juce::String("RH-FUNX phrase");
    const size_t nameBytes = std::min<size_t>(name.getNumBytesAsUTF8(), 127);
    putVarLength(track, 0);
    track.writeByte(static_cast<char>(0xFF));
    track.writeByte(0x03);
    putVarLength(track, static_cast<uint32_t>(nameBytes));
    track.write(name.toRawUTF8(), nameBytes);
    if (!generalMidi)
    {
        // Says whose keys the notes are on, so that RH-FUNX takes such a file back as it is.
        const size_t instrumentBytes = std::strlen(kSoundKeysInstrument);
        putVarLength(track, 0);
        track.writeByte(static_cast<char>(0xFF));
        track.writeByte(0x04);
        putVarLength(track, static_cast<uint32_t>(instrumentBytes));
        track.write(kSoundKeysInstrument, instrumentBytes);
    }
    int denominatorPower = 0;
    while ((1 << denominatorPower) < phrase.denominator && denominatorPower < 7)
        ++denominatorPower;
    const uint8_t signature[] = {0x00, 0xFF, 0x58, 0x04, static_cast<uint8_t>(phrase.numerator),
                                 static_cast<uint8_t>(denominatorPower), 24, 8};
    track.write(signature, sizeof(signature));
    const auto microseconds = static_cast<uint32_t>(std::lround(60000000.0 / phrase.bpm));
    const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
                             static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)};
    track.write(tempo, sizeof(tempo));
    int at = 0;
    for (const Event& e : events)
    {
        putVarLength(track, static_cast<uint32_t>(e.tick - at));
        at = e.tick;
        track.writeByte(static_cast<char>(e.status));
        track.writeByte(static_cast<char>(e.data1));
        track.writeByte(static_cast<char>(e.data2));
    }
    putVarLength(track, static_cast<uint32_t>(std::max(0, phrase.lengthTicks - at)));
    const uint8_t endOfTrack[] = {0xFF, 0x2F, 0x00};
    track.write(endOfTrack, sizeof(endOfTrack));

    juce::MemoryOutputStream file;
    file.write("MThd", 4);
    put32(file, 6);
    const uint8_t header[] = {0, 0, 0, 1, static_cast<uint8_t>(phrase.ticksPerQuarter >> 8),
                              static_cast<uint8_t>(phrase.ticksPerQuarter & 0xFF)};
    file.write(header, sizeof(header));
    file.write("MTrk", 4);
    put32(file, static_cast<uint32_t>(track.getDataSize()));
    file.write(track.getData(), track.getDataSize());
    return file.getMemoryBlock();
}

juce::String PhraseExport::readableName(const Phrase& phrase)
{
    // Whole tempos without decimals, others with up to two.
    const double bpm = std::round(phrase.bpm * 100.0) / 100.0;
    juce::String tempo = juce::String(bpm, 2);
    if (tempo.containsChar('.'))
        tempo = tempo.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    const juce::String number = juce::String(phrase.key - kFirstPhraseKey + 1).paddedLeft('0', 2);
    // No path separators, control characters or characters other systems refuse; no leading dot that
    // would hide the file.
    juce::String style;
    const juce::String legal = juce::File::createLegalFileName(phrase.styleName);
    for (auto p = legal.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        style += c < 0x20 || c == 0x7F ? juce::juce_wchar(' ') : c;
    }
    style = style.trim().trimCharactersAtStart(".").trim();
    if (style.isEmpty())
        style = "Phrase";
    return style + " " + number + " - " + tempo + " bpm";
}

bool PhraseExport::writeToFolder(RoduvazAudioProcessor& live, int key, const juce::File& folder, juce::File& written,
                                 juce::String& error)
{
    std::unique_ptr<RoduvazAudioProcessor> copy = live.createOfflineCopy(error);
    if (copy == nullptr)
        return false;
    // A host that names no usable tempo gets the one a transport starts with.
    const double hostTempo = live.getHostTempo();
    const double bpm = hostTempo >= 1 && hostTempo < 1000 ? hostTempo : 120.0;
    Phrase phrase;
    if (!record(*copy, key, 0, bpm, phrase, error))
        return false;
    copy->releaseResources();
    const juce::Result made = folder.createDirectory();
    written = folder.getChildFile(readableName(phrase) + ".mid");
    const juce::MemoryBlock bytes = toMidiFile(phrase, false);
    if (made.failed() || !written.replaceWithData(bytes.getData(), bytes.getSize()))
    {
        error = "cannot write " + written.getFullPathName();
        return false;
    }
    return true;
}

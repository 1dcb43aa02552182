#pragma once

// A phrase as a Standard MIDI File: records the notes the plug-in itself plays for a phrase key (with
// the processor's current style, speed, swing, mutes and solos) and writes them as a one-track file.
// Used by rhfunx-render --export-phrase and by the editor's phrase drag-out, which records on an
// offline copy of the playing processor.

#include <juce_core/juce_core.h>

#include <vector>

class PluginProcessorQE;
class RoduvazAudioProcessor;

class PhraseExport
{
public:
    static constexpr int kFirstSoundKey = 36;
    static constexpr int kNumSounds = 16;
    static constexpr int kFirstPhraseKey = 60;
    static constexpr int kNumPhraseKeys = 24;
    static constexpr int kTicksPerQuarter = 960; // the phrases' own resolution
    static constexpr int kDrumChannel = 9;       // MIDI channel 10
    // General MIDI drum notes of the sixteen sounds in key order (README: "Drag a groove into your DAW").
    static const int kGeneralMidiNotes[kNumSounds];
    // The instrument name of a file whose notes are on the sound keys (not General MIDI): qe pack
    // --grooves (tools/qe/QeGrooves.cpp) takes the keys of such a file as they are.
    static constexpr const char* kSoundKeysInstrument = "RH-FUNX";

    struct Note
    {
        int tick; // at the phrase's ticksPerQuarter
        int key;  // a sound key 36..51
        int velocity;
    };

    struct Phrase
    {
        juce::String name;          // the track name
        juce::String styleName;     // the style the phrase was played in ("Funk")
        int key = kFirstPhraseKey;  // the phrase key
        int ticksPerQuarter = kTicksPerQuarter;
        int numerator = 4, denominator = 4;
        double bpm = 120;
        int lengthTicks = 0;        // the exported span: whole bars
        std::vector<Note> notes;    // in time order
    };

    // Plays phrase key `key` (60..83) on `processor` offline from the start of a playing transport at
    // `bpm` in the phrase's own meter, for `bars` bars (0: the phrase's length at the current speed,
    // at least one bar), and records every note that reaches the instrument's groups. The processor
    // must be a fresh one of its own (it is prepared and played here); its parameters are what the
    // phrase follows. False with a message when there is no such phrase.
    static bool record(PluginProcessorQE& processor, int key, int bars, double bpm, Phrase& phrase, juce::String& error);

    // Format 0 at the phrase's resolution: track name, time signature and tempo, then the notes on
    // channel 10 (each ends after a 16th, or at the next hit of its key), and the end of the track at
    // the phrase's length. generalMidi maps the sound keys to kGeneralMidiNotes.
    static juce::MemoryBlock toMidiFile(const Phrase& phrase, bool generalMidi);

    // The name a phrase's file goes by: style, the phrase key's number from 01 and the tempo ("Funk 03 -
    // 104 bpm", "Hip-Hop 12 - 92.5 bpm"), safe as a file name on every platform.
    static juce::String readableName(const Phrase& phrase);

    // Records phrase key `key` as `live` plays it now (its state, the host's last tempo) on an offline
    // copy of it, and writes the file (kit keys) into `folder` under its readable name, replacing a file
    // of that name. Message thread: the live processor keeps playing meanwhile. False with a message
    // when the copy cannot be made, there is no such phrase or the file cannot be written.
    static bool writeToFolder(RoduvazAudioProcessor& live, int key, const juce::File& folder, juce::File& written,
                              juce::String& error);
};

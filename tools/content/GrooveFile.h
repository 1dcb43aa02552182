// Groove sources: a readable step format for drum phrases, and the Standard MIDI Files made from it.
//
// A groove file holds one style: its name, the prefix of its MIDI file names, and one phrase for each
// of the 24 phrase keys 60-83. A phrase gives its meter, its length in bars, its steps per quarter
// note, its swing and one step grid per drum sound it uses. The format is described in the README
// ("Grooves").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace groove
{
// The sixteen sounds in key order from kFirstSoundKey; a grid line names one of these (blanks written
// as '-') or one of the aliases in GrooveFile.cpp.
static constexpr int kNumSounds = 16;
static constexpr int kFirstSoundKey = 36;
static constexpr int kFirstPhraseKey = 60;
static constexpr int kNumPhraseKeys = 24;
static constexpr int kTicksPerQuarter = 960;
// Each phrase file ends with this controller (value 0) on the drum channel, at the phrase's length in
// ticks: the player loops there, so a phrase may end in rests.
static constexpr int kPhraseEndController = 119;
static constexpr int kDrumChannel = 9; // MIDI channel 10
// How long a written note lasts: drums are one-shots, the note-off only keeps the file tidy for
// sequencers that show it.
static constexpr int kNoteTicks = 60;
static constexpr int kMaxBars = 16;

const char* soundName(int sound); // "bass drum 1" ... "cymbal 2"

struct Hit
{
    int sound;    // 0..15
    int step;     // from the phrase start
    int velocity; // 1..127
};

struct Phrase
{
    int key = -1; // 60..83
    std::string name;
    int numerator = 4;
    int denominator = 4;
    int bars = 1;
    int stepsPerQuarter = 4;
    int swing = 50; // 50 straight .. 75; moves every second step of each pair
    std::vector<Hit> hits;
    int line = 0;

    int stepsPerBar() const { return stepsPerQuarter * numerator * 4 / denominator; }
    int lengthTicks() const { return bars * kTicksPerQuarter * numerator * 4 / denominator; }
    int tickOfStep(int step) const;
};

struct Style
{
    std::string name;
    std::string id;
    std::vector<Phrase> phrases; // in key order once read
};

// Reads a groove file's text. False with "FILE:LINE: message" in `error` on the first problem.
// `allowPartial` accepts a style that does not fill all 24 phrase keys.
bool parse(const std::string& text, const std::string& fileName, bool allowPartial, Style& style, std::string& error);

// A format 1 Standard MIDI File at 960 ticks per quarter note: a first track with the phrase's name,
// time signature and a tempo of 120 bpm, a second with the notes on channel 10 and the end marker.
std::vector<uint8_t> toMidi(const Style& style, const Phrase& phrase);

// "<id>-<NN>.mid" with NN the key minus 60 in two digits.
std::string midiFileName(const Style& style, const Phrase& phrase);
} // namespace groove

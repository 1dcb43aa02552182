#pragma once

// qe pack --grooves FOLDER: the Standard MIDI Files of a folder as a phrase style of RH-FUNX's own,
// on the 24 phrase keys.
//
// Which file goes on which key, by its name (compared without case; words are the runs of letters and
// digits):
//   - Files are taken in name order, numbers by their value ("Groove 2" before "Groove 10"). Only files
//     ending in ".mid", ".midi" or ".smf" count.
//   - A file with the word "fill" (or "fill" and a number: "fill2") is a fill: the fills go on E and B
//     (64, 71, 76, 83).
//   - A file whose last word is "b", "var", "variation" or "alt" is the variation of the file named
//     like it without that word (a last word "a" or "main" of that file does not count either: "Beat
//     A" and "Beat B"): it goes on the black key right of its phrase. A variation without such a phrase
//     is a phrase of its own.
//   - The other files are the phrases: on the white keys C, D, F, G and A (60, 62, 65, 67, 69, 72, 74,
//     77, 79, 81). A black key whose phrase has no variation plays the phrase itself.
//   - More phrases than those ten keys take the fill keys that no fill holds, more fills the phrase
//     keys left free; files beyond that, and variations of a phrase on E or B, are listed as not
//     placed. Keys without a file are silent.
// Notes: a file that RH-FUNX wrote on its sound keys (instrument name "RH-FUNX": rhfunx-render
// --export-phrase, the editor's phrase drag-out) is taken as it is, keys 36-51; in other files the
// General MIDI drum keys of rhfunx-render --export-phrase --gm are mapped back to their sounds, other
// notes on 36-51 are taken as they are and the rest are listed once as ignored. A phrase is as long as
// its file, rounded up to whole bars of the file's first time signature (at least one bar, at most
// kMaxGrooveBars); it loops there.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qe
{
static constexpr int kMaxGrooveBars = 64;

// Where each file goes: the file on phrase key 60 + i (24 entries, "" for none), the keys that play
// another key's phrase again (copyOf[i] = that key's index, -1 none), and what found no key.
struct GroovePlacement
{
    std::vector<std::string> keyFile;
    std::vector<int> copyOf;
    std::vector<std::string> notPlaced; // "FILE (why)"
};
GroovePlacement placeGrooves(const std::vector<std::string>& fileNames);

struct GrooveStyle
{
    std::string name;                          // in the "style" menu
    std::string id;                            // prefix of its MidiFile modules' names
    std::vector<std::vector<int32_t>> phrases; // 24 "Data" lists, key 60 first
};

// Reads the MIDI files of folder into a style named after the folder ("User" when it has no name).
// Writes where each file went to report. False with "FILE: message" in error: a file that is not a
// MIDI file, has no drum notes or is longer than a phrase may be, a folder without MIDI files.
bool readGrooveFolder(const std::filesystem::path& folder, GrooveStyle& style, std::ostream& report, std::string& error);

// Adds the styles to RH-FUNX's instrument description: their phrases after its MIDI files (24 per
// style, as the script reads them) and their names in its "style" menu. False when the description
// is not RH-FUNX's (its MIDI files and style menu disagree) or the script does not compile.
// The styles' names as the menu shows them are given back in styles.
bool addGrooveStyles(std::string& instrumentText, std::vector<GrooveStyle>& styles, std::ostream& report, std::string& error);
} // namespace qe

#pragma once

// qe pack --kit: a drum kit kept as a Hydrogen drumkit.xml or an SFZ file, laid out as RH-FUNX's
// instrument so that RH-FUNX's script and phrases play it.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qe
{
// One velocity layer (or one round robin of it) of a kit instrument.
struct KitLayer
{
    std::filesystem::path file; // the sample file
    std::string where;          // "FILE:LINE" of the entry that names it
    int lowVel = 1, highVel = 127;
    int position = 1; // round robin 1..n (1 when there are none)
    double volumeDb = 0, pan = 0 /* -1..1 */, tune = 0 /* semitones */;
};

// A layer left out of a kit because its sample cannot be used.
struct KitLeftOut
{
    std::filesystem::path file;
    std::string where; // "FILE:LINE" of the entry that names it
    std::string why;   // "sample not found", or what the sample reader says
};

struct KitInstrument
{
    std::string name;
    int key = -1;   // the kit's MIDI note for it (SFZ key; Hydrogen's midiOutNote), -1 unknown
    int choke = -1; // instruments with the same number choke each other; -1 none
    std::string where;
    std::vector<KitLayer> layers;
};

struct Kit
{
    std::string name;
    std::filesystem::path file;
    std::vector<KitInstrument> instruments;
    std::vector<std::string> ignored; // names of settings the kit uses that RH-FUNX leaves out, once each
    // Layers whose sample cannot be used (missing or unreadable), and the names of the instruments left
    // without any layer by them.
    std::vector<KitLeftOut> leftOutSamples;
    std::vector<std::string> leftOutInstruments;
};

// Reads a Hydrogen drumkit.xml or (by its extension ".sfz") an SFZ file. False with "FILE:LINE:
// message" in error: malformed XML or SFZ lines, a kit without a usable instrument. A sample that is
// missing or unreadable leaves its layer out (listed in kit.leftOutSamples; an instrument without any
// layer is left out too); with strict it is refused instead.
bool readKit(const std::filesystem::path& file, Kit& kit, std::string& error, bool strict = false);

// A key as a kit names it: 0..127, or a note name with c4 = 60 ("c#4", "db4").
bool kitKey(const std::string& text, int& key);

// The sixteen sounds' instruments (index into kit.instruments, -1 silent): from the map file when one
// is given ("sound-number = instrument name or key" per line), else by names and General MIDI keys,
// and then, for a kick, snare or closed hat still empty, by what the samples sound like
// (chooseBySound); those sounds are listed in bySound.
bool mapKit(const Kit& kit, const std::filesystem::path& mapFile, std::vector<int>& sounds, std::string& error);
bool mapKit(const Kit& kit, const std::filesystem::path& mapFile, std::vector<int>& sounds, std::vector<int>& bySound,
            std::string& error);

// What a sample sounds like, measured on the hardest layer's first round robin of an instrument.
struct SoundTraits
{
    double brightness = 0; // spectral centroid of the first 100 ms, Hz (power-weighted)
    double length = 0;     // seconds from the loudest 5 ms until the level stays 40 dB below it
    double noisiness = 0;  // spectral flatness (0 pure tone .. 1 white noise) within two octaves of the centroid
};
bool measureSound(const std::filesystem::path& sample, SoundTraits& traits, std::string& error);

// Fills the kick (sound 0), the closed hat (sound 6) and the snare (sound 2), in that order, where
// `sounds` leaves them empty, from the instruments' traits (one per instrument; an instrument whose
// sample could not be measured has none and is passed over):
//   kick:       low and short: the least brightness x (1 + length / 0.5 s)
//   closed hat: bright and short: the most brightness / (1 + length / 0.2 s)
//   snare:      noisy, in the middle and not too short: the most
//               noisiness / (1 + |log2(brightness / 2 kHz)|) x min(1, length / 0.15 s)
// Every instrument of the kit may be taken, also one that plays another sound, but none for two of
// these three. Returns the sounds it filled.
std::vector<int> chooseBySound(const std::vector<const SoundTraits*>& traits, std::vector<int>& sounds);

struct KitContent
{
    std::string instrumentName;
    std::string text; // the instrument description
    std::vector<std::pair<std::string, std::filesystem::path>> samples; // content name, file
    // A content file whose samples are all taken over as they are (the template's own kits).
    std::string copySamplesFrom;
    // The names of the kits it holds, in kit slot order.
    std::vector<std::string> kitNames;
};

// The first instrument of the template content file (its name and description), for content that
// keeps the template's kits.
bool readTemplate(const std::string& templateFile, KitContent& content, std::string& error);

// The RH-FUNX instrument of the template content file with the kits in its five kit slots (kit k in
// slot k; with fewer kits the slots repeat them in order) and the kits' names in the "kit" menu.
// Writes what went where to report.
// With strict, a sample that cannot be used is refused instead of left out.
bool buildKitContent(const std::vector<std::pair<std::string, std::string>>& kitAndMapFiles,
                     const std::string& templateFile, KitContent& content, std::ostream& report, std::string& error,
                     bool strict = false);

// RH-FUNX.blob where this qe is installed or built: <bin>/../share/ZUVO/RH-FUNX/ or <bin>/../content/.
std::string defaultKitTemplate();
} // namespace qe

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
};

// Reads a Hydrogen drumkit.xml or (by its extension ".sfz") an SFZ file. False with "FILE:LINE:
// message" in error: malformed XML or SFZ lines, missing samples, a kit without a usable instrument.
bool readKit(const std::filesystem::path& file, Kit& kit, std::string& error);

// A key as a kit names it: 0..127, or a note name with c4 = 60 ("c#4", "db4").
bool kitKey(const std::string& text, int& key);

// The sixteen sounds' instruments (index into kit.instruments, -1 silent): from the map file when one
// is given ("sound-number = instrument name or key" per line), else by names and General MIDI keys.
bool mapKit(const Kit& kit, const std::filesystem::path& mapFile, std::vector<int>& sounds, std::string& error);

struct KitContent
{
    std::string instrumentName;
    std::string text; // the instrument description
    std::vector<std::pair<std::string, std::filesystem::path>> samples; // content name, file
};

// The RH-FUNX instrument of the template content file with the kits in its five kit slots (kit k in
// slot k; with fewer kits the slots repeat them in order) and the kits' names in the "kit" menu.
// Writes what went where to report.
bool buildKitContent(const std::vector<std::pair<std::string, std::string>>& kitAndMapFiles,
                     const std::string& templateFile, KitContent& content, std::ostream& report, std::string& error);

// RH-FUNX.blob where this qe is installed or built: <bin>/../share/ZUVO/RH-FUNX/ or <bin>/../content/.
std::string defaultKitTemplate();
} // namespace qe

// qe pack --kit: choosing the kit's instrument for each of RH-FUNX's sixteen sounds, and writing
// RH-FUNX's instrument around the kits' samples.

#include "QeKit.h"
#include "QeKitText.h"

#include "../content/GrooveFile.h"
#include "QEBlobFileReader.h"
#include "QEContentManager.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "scripting/Script.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Module.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace qe
{
namespace
{
using namespace kittext;

constexpr int kNumSounds = groove::kNumSounds;
constexpr int kFirstSoundKey = groove::kFirstSoundKey;
// RH-FUNX's layout: five kit slots of sixteen sounds with two round-robin variants each; the script
// plays group kit * 32 + sound * 2 + variant.
constexpr int kKitSlots = 5;
constexpr int kVariants = 2;
// There are 32 groups per kit slot. For example, slot 1, sound 2, variant 1 is group 32 + 4 + 1 =
// 37 in both the template and the written instrument.
constexpr int kGroupsPerKit = kNumSounds * kVariants;
// The same headroom as RH-FUNX's own kits: a whole groove of full-scale samples stays below 0 dBFS.
constexpr double kZoneHeadroomDb = -6.0;
// Zone volumes are kept in this range after the headroom is added.
constexpr double kZoneVolumeLowDb = -36.0, kZoneVolumeHighDb = 36.0;
// This is the limit of voice group 0, "All", which the written instrument declares first.
constexpr int kMaxVoices = 96;
// The fade time in milliseconds of each choking sound's voice group.
constexpr int kChokeFadeMs = 25;

// ---- Choosing the sounds -----------------------------------------------------------------------------

// Sounds in key order: 0 bass drum 1, 1 bass drum 2, 2 snare 1, 3 percussion, 4 snare 2, 5 tom low,
// 6 hihat 1 (closed), 7 tom mid, 8 hihat 2 (pedal), 9 tom high, 10 hihat 3 (open), 11 fx 1, 12 fx 2,
// 13 cymbal 1 (crash), 14 vocal, 15 cymbal 2 (ride).
struct Choice
{
    int pass;                 // specific names first, then generic ones, then General MIDI keys
    std::vector<int> sounds;  // the first free one is taken
};

// Matches whole words only. This is for short marks such as "hh" or "bd", which would match by
// accident inside longer words.
bool hasWord(const std::vector<std::string>& words, std::initializer_list<const char*> any)
{
    for (const std::string& w : words)
        for (const char* a : any)
            if (w == a)
                return true;
    return false;
}

// A substring test on the joined name, so "HiHat", "Hi-Hat" and "hi hat" all contain "hihat".
bool contains(const std::string& text, std::initializer_list<const char*> any)
{
    for (const char* a : any)
        if (text.find(a) != std::string::npos)
            return true;
    return false;
}

// The sounds an instrument's name suggests, most fitting first; none when the name says nothing.
Choice byName(const std::string& name)
{
    const std::string n = lower(name);
    std::vector<std::string> words;
    std::string word;
    for (char c : n + " ")
    {
        if (std::isalnum(static_cast<unsigned char>(c)))
            word += c;
        else if (!word.empty())
            words.push_back(word), word.clear();
    }
    std::string joined; // without blanks and marks: "bassdrum", "hihat"
    for (char c : n)
        if (std::isalnum(static_cast<unsigned char>(c)))
            joined += c;
    // Hats are tested first, so a hat name never reaches the kick or cymbal tests. For example,
    // "Open HH" takes sound 10 in pass 1, while "Semi Open Hat" takes it in pass 2.
    const bool hat = contains(joined, {"hihat", "hat"}) || hasWord(words, {"hh", "chh", "ohh", "phh"});
    if (hat)
    {
        if (contains(joined, {"open"}) || hasWord(words, {"ohh", "oh"}))
            return {contains(joined, {"semi", "half"}) ? 2 : 1, {10}};
        if (contains(joined, {"pedal", "foot", "chick"}) || hasWord(words, {"phh"}))
            return {1, {8}};
        // A closed hat falls back to the pedal hat, sound 8, when sound 6 is taken.
        if (contains(joined, {"closed", "close"}) || hasWord(words, {"chh", "ch"}))
            return {1, {6, 8}};
        // A hat with no kind waits for pass 2, so hats named closed, pedal or open choose first.
        return {2, {6, 8, 10}};
    }
    if (contains(joined, {"kick", "bassdrum", "kik"}) || hasWord(words, {"bd", "bass"}))
        return {1, {0, 1}};
    // Rim sounds after the snares and the hand percussion: a second snare is snare 2 first.
    if (contains(joined, {"sidestick", "rimshot", "rim", "stick", "crossstick"}))
        return {2, {4, 3}};
    if (contains(joined, {"snare"}) || hasWord(words, {"sd", "sn"}))
        return {1, {2, 4}};
    if (contains(joined, {"clap", "snap"}))
        return {1, {11, 12, 4}};
    if (contains(joined, {"tom"}))
    {
        if (hasWord(words, {"floor", "low", "lo", "ft"}) || contains(joined, {"floor", "tomlow", "tomlo", "lowtom"}))
            return {1, {5, 7}};
        if (hasWord(words, {"mid", "med", "middle"}) || contains(joined, {"tommid", "midtom"}))
            return {1, {7, 5, 9}};
        if (hasWord(words, {"high", "hi"}) || contains(joined, {"tomhi", "hitom", "hightom"}))
            return {1, {9, 7}};
        // Numbered toms count from the highest: tom 1 high, tom 2 mid, tom 3 low.
        if (hasWord(words, {"1"}))
            return {1, {9, 7, 5}};
        if (hasWord(words, {"2"}))
            return {1, {7, 5, 9}};
        if (hasWord(words, {"3", "4"}))
            return {1, {5, 7, 9}};
        return {2, {9, 7, 5}};
    }
    if (contains(joined, {"crash"}))
        return {1, {13, 12}};
    if (contains(joined, {"splash", "china"}))
        return {1, {12, 13}};
    // A ride bell waits for pass 2, so a plain ride gets sound 15 first.
    if (contains(joined, {"ride"}))
        return {contains(joined, {"bell"}) ? 2 : 1, {15}};
    if (contains(joined, {"cymbal"}) || hasWord(words, {"cym"}))
        return {2, {13, 15, 12}};
    if (contains(joined, {"cowbell", "block", "conga", "bongo", "shaker", "tamb", "clave", "cabasa", "agogo", "timbale",
                          "triangle", "guiro", "maraca", "cajon", "djembe", "perc", "woodblock", "cuica", "whistle"}))
        return {1, {3, 12}};
    if (contains(joined, {"vox", "vocal", "voice", "hey", "shout", "yeah"}))
        return {1, {14}};
    if (contains(joined, {"fx", "effect", "zap", "laser", "noise", "reverse", "sweep", "riser", "scratch"}))
        return {1, {11, 12}};
    // Pass 0 never equals pass 1 or 2, so such an instrument waits for its General MIDI key in
    // pass 3.
    return {0, {}};
}

// The sounds a General MIDI drum key suggests.
std::vector<int> byGeneralMidiKey(int key)
{
    static const std::map<int, std::vector<int>> kKeys = {
        {35, {1, 0}}, {36, {0, 1}}, {37, {4, 3}}, {38, {2, 4}}, {39, {11, 12}}, {40, {4, 2}}, {41, {5}},    {42, {6}},
        {43, {5, 7}}, {44, {8}},    {45, {7, 5}}, {46, {10}},   {47, {7}},      {48, {9, 7}}, {49, {13}},   {50, {9}},
        {51, {15}},   {52, {12}},   {53, {15, 12}}, {54, {3}},  {55, {12}},     {56, {3}},    {57, {13, 12}}, {59, {15}}};
    auto it = kKeys.find(key);
    if (it != kKeys.end())
        return it->second;
    // Keys without an entry of their own, 58 and 60 to 81, suggest percussion and then fx 2. All
    // other keys suggest nothing.
    if (key == 58 || (key >= 60 && key <= 81))
        return {3, 12};
    return {};
}

int soundNumber(const std::string& text)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number from 1 to 16, so "3a", "0" and "" all give -1.
    return !text.empty() && *end == 0 && n >= 1 && n <= kNumSounds ? static_cast<int>(n) : -1;
}
} // namespace

// The same as the full overload, with the sounds chosen by measurement thrown away.
bool mapKit(const Kit& kit, const fs::path& mapFile, std::vector<int>& sounds, std::string& error)
{
    std::vector<int> bySound;
    return mapKit(kit, mapFile, sounds, bySound, error);
}

bool mapKit(const Kit& kit, const fs::path& mapFile, std::vector<int>& sounds, std::vector<int>& bySound, std::string& error)
{
    // sounds[s] is the index of the kit instrument that plays sound s, or -1. bySound starts empty
    // and is filled only by measurement.
    sounds.assign(kNumSounds, -1);
    bySound.clear();
    // A map file replaces the automatic choice entirely. Sounds it does not name stay silent, and
    // no measurement is run.
    if (!mapFile.empty())
    {
        std::string text;
        if (!readText(mapFile, text))
        {
            error = mapFile.string() + ": cannot read";
            return false;
        }
        std::vector<int> lineOf(kNumSounds, 0);
        std::istringstream lines(text);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number)
        {
            // '#' starts a comment. When there is none, find gives npos and the whole line is
            // kept.
            const std::string t = trim(line.substr(0, line.find('#')));
            if (t.empty())
                continue;
            const size_t eq = t.find('=');
            // A line reads like "3 = Snare Top". Text before '=' that is not a sound number from 1
            // to 16 is an error.
            const int sound = eq == std::string::npos ? -1 : soundNumber(trim(t.substr(0, eq)));
            const std::string what = eq == std::string::npos ? "" : trim(t.substr(eq + 1));
            if (sound < 0 || what.empty())
            {
                error = at(mapFile, number) + ": expected \"SOUND = INSTRUMENT\" with a sound number from 1 to 16";
                return false;
            }
            // lineOf holds each sound's line number for the duplicate message. 0 means not mapped
            // yet, because lines are numbered from 1.
            if (lineOf[static_cast<size_t>(sound - 1)] != 0)
            {
                error = at(mapFile, number) + ": sound " + std::to_string(sound) + " is mapped twice (also on line "
                        + std::to_string(lineOf[static_cast<size_t>(sound - 1)]) + ")";
                return false;
            }
            lineOf[static_cast<size_t>(sound - 1)] = number;
            int found = -1;
            // A name is matched without case, and the first instrument wins. Only when no name
            // matches is the text tried as a key through kitKey.
            for (size_t i = 0; i < kit.instruments.size() && found < 0; ++i)
                if (lower(kit.instruments[i].name) == lower(what))
                    found = static_cast<int>(i);
            int key = -1;
            if (found < 0 && kitKey(what, key))
                for (size_t i = 0; i < kit.instruments.size() && found < 0; ++i)
                    if (kit.instruments[i].key == key)
                        found = static_cast<int>(i);
            if (found < 0)
            {
                error = at(mapFile, number) + ": " + kit.file.string() + " has no instrument named or on key \"" + what + "\"";
                return false;
            }
            // There is no used check here, so one instrument may play several sounds through a map
            // file.
            sounds[static_cast<size_t>(sound - 1)] = found;
        }
        return true;
    }
    // By name: the specific names (pass 1) choose before the generic ones (pass 2); then the General
    // MIDI key of every instrument still without a sound.
    std::vector<bool> used(kit.instruments.size(), false);
    // Each instrument, in kit order, takes the first free sound of its list and then no more.
    // Outside pass 3, byKey is empty, so an instrument whose name belongs to another pass takes
    // nothing yet.
    for (int pass = 1; pass <= 3; ++pass)
        for (size_t i = 0; i < kit.instruments.size(); ++i)
        {
            if (used[i])
                continue;
            const Choice choice = byName(kit.instruments[i].name);
            const std::vector<int> byKey = pass == 3 ? byGeneralMidiKey(kit.instruments[i].key) : std::vector<int>();
            // For example, "Crash" on key 49 takes sound 13 in pass 1. An instrument named "Pad"
            // on key 42 waits for pass 3 and takes sound 6 if it is still free.
            const std::vector<int>& wanted = pass == 3 ? byKey : choice.pass == pass ? choice.sounds : byKey;
            for (int s : wanted)
                if (sounds[static_cast<size_t>(s)] < 0)
                {
                    sounds[static_cast<size_t>(s)] = static_cast<int>(i);
                    used[i] = true;
                    break;
                }
        }
    // A kit whose names and keys leave the kick, snare or closed hat empty would keep every phrase
    // half silent: those come from what the samples sound like (the hardest layer of each instrument).
    if (sounds[0] >= 0 && sounds[2] >= 0 && sounds[6] >= 0)
        return true;
    std::vector<SoundTraits> measured(kit.instruments.size());
    std::vector<const SoundTraits*> traits(kit.instruments.size(), nullptr);
    for (size_t i = 0; i < kit.instruments.size(); ++i)
    {
        // The hardest layer is the one of round robin 1 with the highest top velocity.
        const KitLayer* hardest = nullptr;
        for (const KitLayer& l : kit.instruments[i].layers)
            if (l.position == 1 && (hardest == nullptr || l.highVel > hardest->highVel))
                hardest = &l;
        std::string why;
        // An instrument whose sample cannot be measured keeps a null entry, and the reason is
        // dropped.
        if (hardest != nullptr && measureSound(hardest->file, measured[i], why))
            traits[i] = &measured[i];
    }
    // The sounds that chooseBySound returns are kept in bySound, and the report marks them as
    // chosen by sound.
    bySound = chooseBySound(traits, sounds);
    return true;
}

std::string defaultKitTemplate()
{
    std::error_code code;
    // /proc/self/exe gives the running program's path on Linux. Where it cannot be read, no
    // default is offered and "" comes back.
    const fs::path exe = fs::read_symlink("/proc/self/exe", code);
    if (code)
        return "";
    // The paths are tried relative to the program's folder, and the first regular file found is
    // returned, made canonical.
    for (const char* relative : {"../share/ZUVO/RH-FUNX/RH-FUNX.blob", "../content/RH-FUNX.blob"})
    {
        const fs::path candidate = exe.parent_path() / relative;
        if (fs::is_regular_file(candidate, code))
            return fs::weakly_canonical(candidate, code).string();
    }
    return "";
}

bool readTemplate(const std::string& templateFile, KitContent& content, std::string& error)
{
    // RH-FUNX's instrument (its script, phrases, busses and layout) from a content file.
    QuarnEngine::QEBlobFileReader reader;
    // An empty path and a file the reader cannot open get different messages.
    if (templateFile.empty() || !reader.setPath(templateFile))
    {
        error = templateFile.empty() ? "no RH-FUNX content file to take the script and phrases from (give --template RH-FUNX.blob)"
                                     : "cannot open the template " + templateFile;
        return false;
    }
    QuarnEngine::BlobAccessAdapter adapter(&reader);
    QuarnEngine::QEContentManager manager;
    manager.setBlobAccessAdapter(&adapter);
    // If initialise fails, no identifiers come back, which leads to the "holds no instrument"
    // error. Otherwise the first instrument is taken.
    const std::vector<std::string> names = manager.initialise() ? manager.getInstrumentIdentifiers() : std::vector<std::string>();
    content.instrumentName = names.empty() ? "" : names.front();
    content.text = names.empty() ? "" : manager.getInstrumentState(names.front());
    if (content.text.empty())
    {
        error = templateFile + " holds no instrument";
        return false;
    }
    return true;
}

bool buildKitContent(const std::vector<std::pair<std::string, std::string>>& kitAndMapFiles, const std::string& templateFile,
                     KitContent& content, std::ostream& report, std::string& error, bool strict)
{
    KitContent model;
    if (!readTemplate(templateFile, model, error))
        return false;
    const std::string& templateText = model.text;
    std::unique_ptr<Module> module(deserialize(templateText.c_str(), nullptr));
    auto* instrument = dynamic_cast<Instrument*>(module.get());
    // The template must have exactly kKitSlots * kGroupsPerKit groups (160), because templateRows
    // reads group slot * 32 + sound * 2 + variant from it.
    if (instrument == nullptr || instrument->getNumGroups() != kKitSlots * kGroupsPerKit || instrument->getNumScripts() < 1)
    {
        error = templateFile + " does not hold RH-FUNX's instrument (" + std::to_string(kKitSlots * kGroupsPerKit)
                + " groups and the script)";
        return false;
    }

    std::vector<Kit> kits(kitAndMapFiles.size());
    std::vector<std::vector<int>> sounds(kitAndMapFiles.size()), bySound(kitAndMapFiles.size());
    // The first kit that cannot be read or mapped stops the build, and its message is left in
    // error.
    for (size_t k = 0; k < kits.size(); ++k)
        if (!readKit(kitAndMapFiles[k].first, kits[k], error, strict)
            || !mapKit(kits[k], kitAndMapFiles[k].second, sounds[k], bySound[k], error))
            return false;

    // Samples: one content name per file, below the kit's name.
    std::map<fs::path, std::string> sampleNames;
    std::set<std::string> takenNames;
    // Each sample file gets one content name, reused by every layer and slot that plays it.
    auto sampleName = [&](const Kit& kit, const fs::path& file) {
        auto it = sampleNames.find(file);
        if (it != sampleNames.end())
            return it->second;
        // For example, kit "Studio" with the file snare/hard.wav beside the kit file gives
        // "kits/Studio/snare/hard.wav".
        std::string base = "kits/" + (kit.name.empty() ? kit.file.stem().string() : kit.name) + "/"
                           + fs::relative(file, kit.file.parent_path()).generic_string();
        // A name longer than 200 characters keeps its last 200, where the file name is.
        if (base.size() > 200)
            base = base.substr(base.size() - 200);
        std::string name = base;
        // Names are unique without case: a second "…/hard.wav" becomes "…/hard.wav~2".
        for (int n = 2; takenNames.count(lower(name)) != 0; ++n)
            name = base + "~" + std::to_string(n);
        takenNames.insert(lower(name));
        content.samples.emplace_back(name, file);
        return sampleNames[file] = name;
    };

    // A JSON dump gives a double-quoted string with its quotes, backslashes and control characters
    // escaped.
    auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
    // Fixed notation with six decimals, so 0.5 becomes "0.500000".
    auto number = [](double v) {
        std::ostringstream s;
        s.precision(6);
        s << std::fixed << v;
        return s.str();
    };

    // What every group takes over from the template's group in the same place: where it plays (the
    // mix bus) and its modulation (the amplitude envelope that "decay" and the mod wheel shape).
    auto templateRows = [&](int group) {
        std::string rows;
        const Group* model = instrument->getGroup(group);
        if (model == nullptr)
            return rows;
        // The output bus is copied as a number, and the modulation rows as the serialized modules.
        // Rows with no entries are left out.
        rows += ", 'Output':" + std::to_string(model->getInt(Group::kOutput));
        for (const auto& [row, name] : {std::pair<int, const char*>{Group::kModSources, "ModSources"},
                                        std::pair<int, const char*>{Group::kModRoutings, "ModRoutings"}})
        {
            const int count = model->getCount(row);
            if (count == 0)
                continue;
            rows += std::string(", '") + name + "':[";
            for (int i = 0; i < count; ++i)
                rows += (i ? ", " : " ") + serializeToString(model->getChild(row, i), false);
            rows += " ]";
        }
        return rows;
    };

    // Voice groups: 1 the instrument-wide limit; then one per kit slot and sound that chokes, with the
    // kit's choke number (unique per slot) as its exclusive group.
    std::ostringstream voiceGroups;
    // Voice group 0 limits the whole instrument. Sounds that do not choke use it.
    voiceGroups << "{ 'Module':'VoiceGroup', 'Name':'All', 'Max Voices':" << kMaxVoices << " }";
    int numVoiceGroups = 1;
    std::ostringstream groups;
    for (int slot = 0; slot < kKitSlots; ++slot)
    {
        // The kits are repeated over the five slots. With two kits, slots 0 to 4 play kits 0, 1,
        // 0, 1, 0.
        const size_t k = static_cast<size_t>(slot) % kits.size();
        const Kit& kit = kits[k];
        std::map<int, int> exclusiveOf; // the kit's choke number → exclusive group
        for (int s = 0; s < kNumSounds; ++s)
        {
            const int index = sounds[k][static_cast<size_t>(s)];
            const KitInstrument* in = index >= 0 ? &kit.instruments[static_cast<size_t>(index)] : nullptr;
            int voiceGroup = 0;
            if (in != nullptr && in->choke >= 0)
            {
                // Equal choke numbers within a slot share one exclusive group, numbered slot * 100
                // + 1, + 2 and so on. For example, slot 2's second distinct choke number becomes
                // 202.
                auto [it, added] = exclusiveOf.emplace(in->choke, slot * 100 + static_cast<int>(exclusiveOf.size()) + 1);
                // Each choking sound gets its own voice group, even when it shares an exclusive
                // group with another sound.
                voiceGroup = numVoiceGroups++;
                voiceGroups << ",\n    { 'Module':'VoiceGroup', 'Name':" << quoted(kit.name + " " + groove::soundName(s))
                            << ", 'Max Voices':32, 'Exclusive Group':" << it->second << ", 'Fade Time':" << kChokeFadeMs << " }";
                (void)added;
            }
            // rounds is the highest round robin position among the instrument's layers, or 1.
            int rounds = 1;
            if (in != nullptr)
                for (const KitLayer& l : in->layers)
                    rounds = std::max(rounds, l.position);
            for (int variant = 0; variant < kVariants; ++variant)
            {
                const int key = kFirstSoundKey + s;
                // Only the very first group (slot 0, sound 0, variant 0) is written without a
                // leading comma.
                groups << (slot + s + variant > 0 ? ",\n    " : "    ") << "{ 'Module':'Group', 'Name':"
                       << quoted(kit.name + " " + groove::soundName(s) + " " + std::to_string(variant + 1))
                       << ", 'Voice Group':" << voiceGroup << templateRows(slot * kGroupsPerKit + s * kVariants + variant)
                       << ", 'Zones':[";
                // The script alternates the two variants: round robins 1 and 2 (a kit with none plays
                // the same zones in both).
                const int position = rounds >= 2 ? variant + 1 : 1;
                std::vector<KitLayer> layers;
                if (in != nullptr)
                    for (const KitLayer& l : in->layers)
                        if (l.position == position)
                            layers.push_back(l);
                // A stable sort keeps the file order of layers that start at the same velocity.
                std::stable_sort(layers.begin(), layers.end(), [](const KitLayer& a, const KitLayer& b) { return a.lowVel < b.lowVel; });
                // Overlapping velocity ranges would sound together: each layer starts above the one below.
                int below = 0;
                bool first = true;
                for (KitLayer& l : layers)
                {
                    // For example, layers 1-80 and 60-127 become 1-80 and 81-127. A layer 20-60
                    // after 1-80 would become 81-60 and is skipped.
                    l.lowVel = std::max(l.lowVel, below + 1);
                    if (l.lowVel > l.highVel)
                        continue;
                    below = l.highVel;
                    // A 0 dB layer gets -6 dB, and pan -1..1 maps to 0..1, with centre at 0.5.
                    // Every zone lies on its sound's key alone.
                    groups << (first ? " " : ",\n        ") << "{ 'Module':'Zone', 'Sample':" << quoted(sampleName(kit, l.file))
                           << ", 'Volume':" << number(std::clamp(l.volumeDb + kZoneHeadroomDb, kZoneVolumeLowDb, kZoneVolumeHighDb))
                           << ", 'Pan':" << number(0.5 + std::clamp(l.pan, -1.0, 1.0) / 2) << ", 'Tune':"
                           << number(std::clamp(l.tune, -36.0, 36.0)) << ", 'Root Key':" << key << ", 'Low Key':" << key
                           << ", 'High Key':" << key << ", 'Low Vel':" << l.lowVel << ", 'High Vel':" << l.highVel << " }";
                    first = false;
                }
                groups << " ] }";
            }
        }
    }

    // The kit menu names the kits; every other piece of the script stays as it is.
    Script* script = instrument->getScript(0);
    std::string scriptText = script->getString(Script::kScript) != nullptr ? script->getString(Script::kScript) : "";
    const std::string scriptPath = script->getString(Script::kScriptPath) != nullptr ? script->getString(Script::kScriptPath) : "";
    for (int slot = 0; slot < kKitSlots; ++slot)
    {
        std::string name = kits[static_cast<size_t>(slot) % kits.size()].name;
        // Quotes and line breaks are removed so the name fits inside the menu item's quotes. The
        // name is then cut to 40 characters.
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\n' || c == '\r'; }), name.end());
        if (name.size() > 40)
            name = name.substr(0, 40);
        // Only with two to four kits does a kit fill several slots, so those get the slot number:
        // "A 1", "B 2", "A 3".
        if (kits.size() < kKitSlots && kits.size() > 1)
            name += " " + std::to_string(slot + 1);
        // The item for this slot is replaced whatever name it had. A script without the item stays
        // as it is.
        const std::regex item("add_menu_item\\(\\$kit, \"[^\"]*\", " + std::to_string(slot) + "\\)");
        scriptText = std::regex_replace(scriptText, item, "add_menu_item($kit, \"" + (name.empty() ? "Kit" : name) + "\", "
                                                              + std::to_string(slot) + ")");
    }

    std::ostringstream d;
    d << "{ 'Module':'Instrument', 'Name':" << quoted(instrument->getString(Instrument::kName) ? instrument->getString(Instrument::kName) : "RH-FUNX")
      << ", 'Pitch Bend Range':" << instrument->getInt(Instrument::kPitchBendRange) << ",\n  'Groups':[\n"
      << groups.str() << " ],\n  'Voice Groups':[ " << voiceGroups.str() << " ],\n  'FX Busses':[";
    // The FX busses and MIDI files are copied from the template as they are. Of the script, only
    // its path and text are kept.
    for (int b = 0; b < instrument->getNumFXBusses(); ++b)
        d << (b ? ",\n    " : " ") << serializeToString(instrument->getChild(Instrument::kFXBusses, b), false);
    d << " ],\n  'MIDI Files':[";
    for (int m = 0; m < instrument->getCount(Instrument::kMIDIFiles); ++m)
        d << (m ? ",\n    " : " ") << serializeToString(instrument->getChild(Instrument::kMIDIFiles, m), false);
    d << " ],\n  'Scripts':[ { 'Module':'Script', 'Script Path':" << quoted(scriptPath) << ", 'Script':" << quoted(scriptText)
      << " } ] }\n";
    content.instrumentName = model.instrumentName;
    content.text = d.str();
    for (const Kit& kit : kits)
        content.kitNames.push_back(kit.name.empty() ? kit.file.stem().string() : kit.name);

    // What went where.
    for (size_t k = 0; k < kits.size(); ++k)
    {
        const Kit& kit = kits[k];
        std::vector<int> slots;
        // Slots are listed from 1, the way the kit menu counts them.
        for (int slot = 0; slot < kKitSlots; ++slot)
            if (static_cast<size_t>(slot) % kits.size() == k)
                slots.push_back(slot + 1);
        report << "kit \"" << kit.name << "\" (" << kit.file.string() << "): " << kit.instruments.size()
               << " instrument(s), kit slot(s)";
        for (int s : slots)
            report << " " << s;
        report << "\n";
        std::vector<bool> used(kit.instruments.size(), false);
        std::string silent;
        for (int s = 0; s < kNumSounds; ++s)
        {
            const int index = sounds[k][static_cast<size_t>(s)];
            if (index < 0)
            {
                silent += (silent.empty() ? "" : ", ") + std::to_string(s + 1) + " " + groove::soundName(s);
                continue;
            }
            used[static_cast<size_t>(index)] = true;
            const KitInstrument& in = kit.instruments[static_cast<size_t>(index)];
            int rounds = 1;
            // Distinct velocity ranges are counted as layers, so round robins that share a range
            // count once.
            std::set<std::pair<int, int>> ranges;
            for (const KitLayer& l : in.layers)
            {
                rounds = std::max(rounds, l.position);
                ranges.insert({l.lowVel, l.highVel});
            }
            report << "  " << std::setw(2) << s + 1 << " " << std::left << std::setw(12) << groove::soundName(s) << std::right
                   << " <- " << in.name << " (" << ranges.size() << " layer(s)";
            if (rounds > 1)
                report << ", " << rounds << " round robins" << (rounds > kVariants ? ": RH-FUNX alternates the first two" : "");
            if (in.choke >= 0)
                report << ", chokes with its mute group";
            if (std::find(bySound[k].begin(), bySound[k].end(), s) != bySound[k].end())
                report << ", chosen by sound: " << (s == 0 ? "low and short" : s == 6 ? "bright and short" : "noisy, mid");
            report << ")\n";
        }
        if (!silent.empty())
            report << "  silent (the kit has nothing for them): " << silent << "\n";
        std::string unused;
        for (size_t i = 0; i < kit.instruments.size(); ++i)
            if (!used[i])
                unused += (unused.empty() ? "" : ", ") + kit.instruments[i].name;
        if (!unused.empty())
            report << "  not used: " << unused << "\n";
        // Each sample the kit lacks once, however many layers name it (Hydrogen kits fill unused
        // instrument slots with one placeholder file).
        std::vector<std::pair<std::string, std::vector<std::string>>> lacking; // "file: why", places
        for (const KitLeftOut& l : kit.leftOutSamples)
        {
            // The file's path relative to the kit and the reason form the key. Equal keys are
            // merged, and their places collected.
            const std::string what = fs::relative(l.file, kit.file.parent_path()).generic_string() + ": " + l.why;
            auto it = std::find_if(lacking.begin(), lacking.end(), [&](const auto& entry) { return entry.first == what; });
            if (it == lacking.end())
                lacking.push_back({what, {l.where}});
            else
                it->second.push_back(l.where);
        }
        for (const auto& [what, places] : lacking)
        {
            // The first place is shown, followed by how many more there are.
            report << "  left out: " << what << " (" << places.front();
            if (places.size() > 1)
                report << " and " << places.size() - 1 << " more";
            report << ")\n";
        }
        if (!kit.leftOutInstruments.empty())
        {
            report << "  instruments left out (none of their samples can be used):";
            for (size_t i = 0; i < kit.leftOutInstruments.size(); ++i)
                report << (i ? ", " : " ") << kit.leftOutInstruments[i];
            report << "\n";
        }
        if (!kit.ignored.empty())
        {
            report << "  ignored:";
            for (const std::string& what : kit.ignored)
                report << " " << what;
            report << "\n";
        }
    }
    return true;
}
} // namespace qe

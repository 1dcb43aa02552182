// qe pack --grooves: a folder of Standard MIDI Files as a phrase style (the rules are in QeGrooves.h).

#include "QeGrooves.h"

#include "../content/GrooveFile.h"
#include "scripting/MidiFile.h"
#include "scripting/Script.h"
#include "scripting/StandardMidiFile.h"
#include "state/DescriptionText.h"
#include "state/Instrument.h"
#include "state/ModuleList.h"

#include <algorithm>
#include <cctype>
#include <fstream>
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
constexpr int kPhraseKeys = groove::kNumPhraseKeys;
constexpr int kFirstPhraseKey = groove::kFirstPhraseKey;
constexpr int kFirstSoundKey = groove::kFirstSoundKey;
constexpr int kNumSounds = groove::kNumSounds;
constexpr int kTicksPerWhole = 4 * groove::kTicksPerQuarter;
// Phrases on C, D, F, G, A (each with a black key to its right), fills on E and B.
constexpr int kPhraseSlots[] = {0, 2, 5, 7, 9, 12, 14, 17, 19, 21};
constexpr int kFillSlots[] = {4, 11, 16, 23};
// The instrument name of files whose notes are on the sound keys (plugin/PhraseExport.h writes it).
const char* const kSoundKeysInstrument = "RH-FUNX";
// The General MIDI drum note of each sound in key order, as rhfunx-render --export-phrase --gm writes
// them (plugin/PhraseExport.cpp).
constexpr int kGeneralMidiNotes[kNumSounds] = {36, 35, 38, 56, 40, 41, 42, 47, 44, 50, 46, 39, 55, 49, 71, 51};
constexpr int kMaxStyleName = 40;

std::string lower(std::string s)
{
    // Each byte goes through unsigned char before std::tolower, so bytes above 127 never reach it
    // as negative values, which the C library does not allow.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Splits text into lowercase runs of letters and digits. The appended blank ends the last word, so
// "Funk Beat-B" gives {"funk", "beat", "b"}. Text with no letters or digits gives an empty list.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> found;
    std::string word;
    for (char c : lower(text) + " ")
    {
        if (std::isalnum(static_cast<unsigned char>(c)))
            word += c;
        else if (!word.empty())
            found.push_back(word), word.clear();
    }
    return found;
}

// Joins the first count words with single blanks. A count beyond the list's size is capped at the
// size, so placeGrooves passes 99 to mean every word.
std::string joined(const std::vector<std::string>& w, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && i < w.size(); ++i)
        text += (i ? " " : "") + w[i];
    return text;
}

// Name order, numbers by their value and letters without case.
bool naturalLess(const std::string& a, const std::string& b)
{
    // Runs of digits are compared as numbers and other characters without case. For "Groove 2" and
    // "Groove 10", the runs "2" and "10" have no leading zeros, and the shorter one is the smaller
    // number, so "Groove 2" comes first.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb))
        {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // When the run is all zeros, find_first_not_of returns npos, and the min with the size
            // erases the whole run. So "000" and "0" both become empty and compare equal.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb)
            return la < lb;
        ++i;
        ++j;
    }
    // When one name matches the start of the other, the one with less left over comes first
    // ("beat" before "beat a"). Names equal without case fall back to a byte comparison, so "Beat"
    // and "beat" still get a strict order.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

// regex_match needs the whole word to match, so "fill" and "fill2" are fills but "fills" and
// "refill" are not. The words are already lowercase, so "Fill 3" counts.
bool isFill(const std::vector<std::string>& w)
{
    static const std::regex fill("fill[0-9]*");
    return std::any_of(w.begin(), w.end(), [](const std::string& word) { return std::regex_match(word, fill); });
}

bool isVariationMarker(const std::string& word)
{
    return word == "b" || word == "var" || word == "variation" || word == "alt";
}

// Octaves are counted so that key 60 is "C4" (60 / 12 - 1 = 4) and key 64 is "E4".
std::string noteName(int key)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[key % 12]) + std::to_string(key / 12 - 1);
}

// The sound key a note of the file plays, or -1.
int soundKeyOf(int key, bool soundKeys)
{
    // In files not written on the sound keys, the General MIDI table is searched first. Note 38
    // sits at index 2, so it plays kFirstSoundKey + 2. A note not in the table is kept only when
    // it already lies on the sound keys; any other note gives -1.
    if (!soundKeys)
        for (int s = 0; s < kNumSounds; ++s)
            if (kGeneralMidiNotes[s] == key)
                return kFirstSoundKey + s;
    return key >= kFirstSoundKey && key < kFirstSoundKey + kNumSounds ? key : -1;
}

// An empty phrase: one bar of rest in 4/4, ended by the end marker.
std::vector<int32_t> silentPhrase()
{
    // The phrase holds no notes, only the end marker. Its position, kTicksPerWhole, is one bar of
    // 4/4, because a whole note is four quarters.
    StandardMidiFile::Contents contents;
    contents.tracks = 1;
    // The fields are position, status, data1 and data2. Status 0xB0 with the drum channel is a
    // controller change, and data1 names the phrase end controller.
    contents.events.push_back({kTicksPerWhole, static_cast<uint8_t>(0xB0 | groove::kDrumChannel),
                               static_cast<uint8_t>(groove::kPhraseEndController), 0, 0});
    return StandardMidiFile::toData(contents);
}

// Reads one groove file into phrase data. Its description for the report goes to info.
bool readGroove(const fs::path& file, std::vector<int32_t>& data, std::string& info, std::string& error)
{
    const std::string name = file.string();
    std::error_code code;
    // The size is checked before reading, so a file too large for a MIDI file is never loaded. A
    // failing size query is reported as unreadable.
    const auto size = fs::file_size(file, code);
    if (code || size > StandardMidiFile::kMaxFileBytes)
    {
        error = name + ": " + (code ? "cannot read it" : "too large for a MIDI file");
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StandardMidiFile::Contents contents;
    std::string why;
    // Reading to the end sets eof, so only a stream that failed before the end counts as an error.
    if (!in.good() && !in.eof())
    {
        error = name + ": cannot read it";
        return false;
    }
    if (!StandardMidiFile::read(bytes.data(), bytes.size(), contents, why))
    {
        error = name + ": " + why;
        return false;
    }
    // Only an exact match of the instrument name keeps the notes on the sound keys as they are.
    // Any other file goes through the General MIDI mapping.
    const bool soundKeys = contents.instrumentName == kSoundKeysInstrument;
    struct Hit
    {
        int32_t tick;
        uint8_t key, velocity;
    };
    std::vector<Hit> hits;
    std::set<int> ignored;
    for (const StandardMidiFile::Event& e : contents.events)
    {
        // Note-ons on any channel are taken. A note-on with velocity 0 means note-off in MIDI, so
        // it is skipped along with every other kind of event.
        if ((e.status & 0xF0) != 0x90 || e.data2 == 0)
            continue;
        const int key = soundKeyOf(e.data1, soundKeys);
        if (key < 0)
            ignored.insert(e.data1);
        else
            hits.push_back({e.position, static_cast<uint8_t>(key), e.data2});
    }
    std::string ignoredText;
    for (int key : ignored)
        ignoredText += (ignoredText.empty() ? "" : ", ") + std::to_string(key);
    if (hits.empty())
    {
        error = name + ": no drum notes" + (ignored.empty() ? std::string() : " (notes on keys " + ignoredText + " are no drum sounds)");
        return false;
    }
    // A bar of N/D lasts N * kTicksPerWhole / D ticks. 3/4 gives three quarters and 6/8 gives six
    // eighths, which is the same length.
    const int barTicks = contents.numerator * kTicksPerWhole / contents.denominator;
    // The end lies at least one tick past the last collected hit, so a hit on the file's last tick
    // still falls inside the phrase.
    const int64_t end = std::max<int64_t>(contents.length, static_cast<int64_t>(hits.back().tick) + 1);
    // The ceiling division rounds up to whole bars. In 4/4, an end at one and a half bars gives 2
    // bars, and an end at exactly two bars also gives 2.
    const int64_t bars = std::max<int64_t>(1, (end + barTicks - 1) / barTicks);
    if (bars > kMaxGrooveBars)
    {
        error = name + ": " + std::to_string(bars) + " bars of " + std::to_string(contents.numerator) + "/"
                + std::to_string(contents.denominator) + "; a phrase holds at most " + std::to_string(kMaxGrooveBars);
        return false;
    }
    StandardMidiFile::Contents phrase;
    phrase.numerator = contents.numerator;
    phrase.denominator = contents.denominator;
    phrase.tracks = 1;
    // The notes on the drum channel, then the end marker where the phrase loops (the player passes over
    // everything but note-ons and the marker).
    for (const Hit& h : hits)
        phrase.events.push_back({h.tick, static_cast<uint8_t>(0x90 | groove::kDrumChannel), h.key, h.velocity, 0});
    // The marker sits at the end of the whole bars, not at the last note, so the phrase loops in
    // time.
    phrase.events.push_back({static_cast<int32_t>(bars * barTicks), static_cast<uint8_t>(0xB0 | groove::kDrumChannel),
                             static_cast<uint8_t>(groove::kPhraseEndController), 0, 0});
    data = StandardMidiFile::toData(phrase);
    // This gives text such as "2 bars of 4/4, 14 notes", followed by the ignored keys when there
    // are any.
    info = std::to_string(bars) + (bars == 1 ? " bar" : " bars") + " of " + std::to_string(contents.numerator) + "/"
           + std::to_string(contents.denominator) + ", " + std::to_string(hits.size()) + " notes"
           + (soundKeys ? ", on RH-FUNX's sound keys" : "") + (ignored.empty() ? "" : "; ignored notes on keys " + ignoredText);
    return true;
}

std::string styleNameOf(const fs::path& folder)
{
    std::error_code code;
    // The path is made absolute and normalized, so a folder given as "." or "beats/" still yields
    // its real name. A trailing separator leaves an empty filename, which the parent path then
    // supplies.
    fs::path absolute = fs::absolute(folder, code).lexically_normal();
    std::string name = (absolute.has_filename() ? absolute : absolute.parent_path()).filename().string();
    std::string clean;
    // Control characters, quotes and backslashes are dropped. The name later stands inside the
    // quotes of the script's add_menu_item line.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\')
            clean += c;
    clean = clean.substr(0, kMaxStyleName);
    // A name with nothing left, such as that of the root folder, becomes "User".
    return clean.empty() ? "User" : clean;
}
} // namespace

GroovePlacement placeGrooves(const std::vector<std::string>& fileNames)
{
    GroovePlacement placed;
    // Each key starts with no file ("") and no copy (-1). The later steps fill these in by key
    // index.
    placed.keyFile.assign(kPhraseKeys, "");
    placed.copyOf.assign(kPhraseKeys, -1);
    std::vector<std::string> files = fileNames;
    // Sorting first makes the placement independent of the folder's listing order. Earlier names
    // take the earlier keys of each list.
    std::sort(files.begin(), files.end(), naturalLess);

    struct Entry
    {
        std::string file, base;
        bool fill = false, variation = false;
    };
    std::vector<Entry> entries;
    for (const std::string& file : files)
    {
        Entry e;
        e.file = file;
        const std::vector<std::string> w = words(fs::path(file).stem().string());
        e.fill = isFill(w);
        // A fill is never a variation. A one-word name such as "B.mid" is neither a variation nor
        // a main phrase, because both need a word before the marker.
        e.variation = !e.fill && w.size() > 1 && isVariationMarker(w.back());
        const bool mainMarker = !e.fill && !e.variation && w.size() > 1 && (w.back() == "a" || w.back() == "main");
        // The marker word is dropped from the base, so "Beat A" and "Beat B" share the base "beat"
        // and can be paired.
        e.base = joined(w, e.variation || mainMarker ? w.size() - 1 : w.size());
        entries.push_back(e);
    }
    // A variation without a phrase named like it is a phrase itself.
    for (Entry& v : entries)
        if (v.variation
            && std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return !e.fill && !e.variation && e.base == v.base; }))
        {
            // The variation becomes a phrase, and its base keeps all its words, so "Intro Alt" is
            // placed as the phrase "intro alt".
            v.variation = false;
            v.base = joined(words(fs::path(v.file).stem().string()), 99);
        }

    // The taken flags are shared by every placing step below. The take lambda puts a file on the
    // first free slot of the given list, in the list's order.
    std::vector<bool> taken(kPhraseKeys, false);
    auto take = [&](const Entry& e, const int* slots, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!taken[static_cast<size_t>(slots[i])])
            {
                taken[static_cast<size_t>(slots[i])] = true;
                placed.keyFile[static_cast<size_t>(slots[i])] = e.file;
                return true;
            }
        return false;
    };
    std::vector<const Entry*> phrases, fills, spare;
    for (const Entry& e : entries)
        if (e.fill)
            fills.push_back(&e);
        else if (!e.variation)
            phrases.push_back(&e);
    std::vector<const Entry*> morePhrases, moreFills;
    // Phrases and fills first claim their own keys. Only then does the overflow of each try the
    // other kind's keys that are still free, so a fill is never pushed off its key by an extra
    // phrase.
    for (const Entry* e : phrases)
        if (!take(*e, kPhraseSlots, std::size(kPhraseSlots)))
            morePhrases.push_back(e);
    for (const Entry* e : fills)
        if (!take(*e, kFillSlots, std::size(kFillSlots)))
            moreFills.push_back(e);
    for (const Entry* e : morePhrases)
        if (!take(*e, kFillSlots, std::size(kFillSlots)))
            placed.notPlaced.push_back(e->file + " (no phrase key left)");
    for (const Entry* e : moreFills)
        if (!take(*e, kPhraseSlots, std::size(kPhraseSlots)))
            placed.notPlaced.push_back(e->file + " (no phrase key left)");

    // Variations on the black key right of their phrase.
    for (const Entry& v : entries)
    {
        if (!v.variation)
            continue;
        int at = -1;
        // Every key is searched, and when several phrases share the variation's base, the highest
        // key holding one of them wins.
        for (int k = 0; k < kPhraseKeys; ++k)
            for (const Entry& e : entries)
                if (!e.fill && !e.variation && e.base == v.base && placed.keyFile[static_cast<size_t>(k)] == e.file)
                    at = k;
        if (at < 0)
        {
            placed.notPlaced.push_back(v.file + " (its phrase found no key)");
            continue;
        }
        // A phrase that spilled onto a fill key (E or B) has a white key to its right, so there is
        // no black key for its variation.
        if (std::find(std::begin(kPhraseSlots), std::end(kPhraseSlots), at) == std::end(kPhraseSlots))
        {
            placed.notPlaced.push_back(v.file + " (its phrase lies on " + noteName(kFirstPhraseKey + at) + ", which has no black key beside it)");
            continue;
        }
        // Only variations claim the black keys here. So a taken black key means an earlier
        // variation, in name order, already holds it.
        if (taken[static_cast<size_t>(at + 1)])
        {
            placed.notPlaced.push_back(v.file + " (its phrase has a variation already)");
            continue;
        }
        taken[static_cast<size_t>(at + 1)] = true;
        placed.keyFile[static_cast<size_t>(at + 1)] = v.file;
    }
    // A black key without a variation plays the phrase beside it.
    for (int slot : kPhraseSlots)
        if (!placed.keyFile[static_cast<size_t>(slot)].empty() && placed.keyFile[static_cast<size_t>(slot + 1)].empty())
            placed.copyOf[static_cast<size_t>(slot + 1)] = slot;
    return placed;
}

bool readGrooveFolder(const fs::path& folder, GrooveStyle& style, std::ostream& report, std::string& error)
{
    std::error_code code;
    // The overload with an error code reports a missing or unreadable folder as false instead of
    // throwing.
    if (!fs::is_directory(folder, code))
    {
        error = folder.string() + ": no such folder";
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder, code))
    {
        // The extension is compared in lowercase, so ".MID" and ".Midi" count. Only the file names
        // are kept; readGroove joins them to the folder again.
        const std::string extension = lower(entry.path().extension().string());
        if (entry.is_regular_file(code) && (extension == ".mid" || extension == ".midi" || extension == ".smf"))
            names.push_back(entry.path().filename().string());
    }
    if (code)
    {
        error = folder.string() + ": cannot list it: " + code.message();
        return false;
    }
    if (names.empty())
    {
        error = folder.string() + ": no MIDI files (*.mid) in it";
        return false;
    }
    const GroovePlacement placed = placeGrooves(names);
    style.name = styleNameOf(folder);
    // All keys are emptied first, so a key without a file can take a copy or a silent phrase
    // below.
    style.phrases.assign(kPhraseKeys, {});
    std::vector<std::string> info(kPhraseKeys);
    for (int k = 0; k < kPhraseKeys; ++k)
    {
        const std::string& file = placed.keyFile[static_cast<size_t>(k)];
        // The first file that cannot be used stops the whole style, and readGroove's message is
        // left in error.
        if (!file.empty() && !readGroove(folder / file, style.phrases[static_cast<size_t>(k)], info[static_cast<size_t>(k)], error))
            return false;
    }
    report << "style \"" << style.name << "\" (" << folder.string() << ")\n";
    for (int k = 0; k < kPhraseKeys; ++k)
    {
        const size_t i = static_cast<size_t>(k);
        const int key = kFirstPhraseKey + k;
        std::string line = "  " + std::to_string(key) + " " + noteName(key);
        // Pads the key column to ten characters, so the file names line up under one another.
        line.resize(10, ' ');
        if (!placed.keyFile[i].empty())
            report << line << placed.keyFile[i] << " (" << info[i] << ")\n";
        else if (placed.copyOf[i] >= 0)
        {
            const size_t of = static_cast<size_t>(placed.copyOf[i]);
            // Copies happen only after every file has been read, so the phrase key's data is
            // already filled in.
            style.phrases[i] = style.phrases[of];
            report << line << placed.keyFile[of] << " (the phrase of " << kFirstPhraseKey + placed.copyOf[i] << " again)\n";
        }
        else
            style.phrases[i] = silentPhrase();
    }
    for (const std::string& file : placed.notPlaced)
        report << "  not placed: " << file << "\n";
    return true;
}

bool addGrooveStyles(std::string& instrumentText, std::vector<GrooveStyle>& styles, std::ostream& report, std::string& error)
{
    // If the description is not an Instrument, the cast gives null, and this leads to the error
    // below rather than a crash.
    std::unique_ptr<Module> module(deserialize(instrumentText.c_str(), nullptr));
    auto* instrument = dynamic_cast<Instrument*>(module.get());
    Script* script = instrument != nullptr && instrument->getNumScripts() > 0 ? instrument->getScript(0) : nullptr;
    if (script == nullptr)
    {
        error = "the content holds no RH-FUNX instrument to add grooves to";
        return false;
    }
    // getString may return null, and that counts as an empty script.
    std::string scriptText = script->getString(Script::kScript) != nullptr ? script->getString(Script::kScript) : "";
    // The style menu's items, and where the last one ends.
    static const std::regex item("add_menu_item\\(\\$style, \"([^\"]*)\", ([0-9]+)\\)");
    std::set<std::string> names;
    int numStyles = 0;
    size_t insertAt = std::string::npos;
    // Each match adds its lowercase name to names, and numStyles ends one past the highest index
    // found. insertAt ends just after the last match in the text, where the new items go.
    for (auto it = std::sregex_iterator(scriptText.begin(), scriptText.end(), item); it != std::sregex_iterator(); ++it)
    {
        names.insert(lower((*it)[1].str()));
        numStyles = std::max(numStyles, std::stoi((*it)[2].str()) + 1);
        insertAt = static_cast<size_t>(it->position() + it->length());
    }
    ModuleList* files = instrument->getModuleList(Instrument::kMIDIFiles);
    // There must be exactly kPhraseKeys phrases for each style the menu lists. The new styles'
    // phrases are appended, so style n's phrases start at n * kPhraseKeys.
    if (insertAt == std::string::npos || files == nullptr || files->size() != numStyles * kPhraseKeys)
    {
        error = "the content's script and phrases are not RH-FUNX's (" + std::to_string(numStyles) + " style(s) in its menu, "
                + std::to_string(files != nullptr ? files->size() : 0) + " phrases)";
        return false;
    }
    std::string items;
    for (GrooveStyle& style : styles)
    {
        // Step names tell the styles apart (presets find a style by its name).
        const std::string base = style.name;
        // A taken name gets a number: "Funk" becomes "Funk 2", then "Funk 3". Cutting the base to
        // kMaxStyleName - 3 keeps the name within kMaxStyleName while n has at most two digits.
        for (int n = 2; names.count(lower(style.name)) != 0; ++n)
            style.name = base.substr(0, kMaxStyleName - 3) + " " + std::to_string(n);
        names.insert(lower(style.name));
        std::string id;
        // Characters other than letters and digits become '-'. So "My Funk 2" as style 3 gives the
        // id "user3-my-funk-2".
        for (char c : lower(style.name))
            id += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        style.id = "user" + std::to_string(numStyles) + "-" + id;
        for (int k = 0; k < kPhraseKeys; ++k)
        {
            auto* file = new MidiFile(instrument);
            char suffix[8];
            // Gives "-00" to "-23", so key 5 of that style is named "user3-my-funk-2-05".
            std::snprintf(suffix, sizeof(suffix), "-%02d", k);
            file->setString(MidiFile::kName, (style.id + suffix).c_str());
            const std::vector<int32_t>& data = style.phrases[static_cast<size_t>(k)];
            file->setData(data.data(), static_cast<int>(data.size()));
            // Appended at the end in key order, which keeps the phrase positions the check above
            // relies on.
            files->insertDelete(files->size(), file);
        }
        items += "\n  add_menu_item($style, \"" + style.name + "\", " + std::to_string(numStyles) + ")";
        // The report counts menu entries from 1, while the script's index counts from 0.
        report << "style \"" << style.name << "\" is style " << numStyles + 1 << " of the \"style\" menu\n";
        ++numStyles;
    }
    // All items are inserted once, after the loop, so insertAt stays valid for the single insert.
    scriptText.insert(insertAt, items);
    script->setString(Script::kScript, scriptText.c_str());
    // instrumentText is left unchanged unless the changed script reports that it compiled. The
    // styles' names may already have been renamed by then.
    if (!script->isCompiled())
    {
        error = std::string("the script does not compile with the new styles: ") + (script->getStatus() != nullptr ? script->getStatus() : "");
        return false;
    }
    instrumentText = serializeToString(instrument, false);
    return true;
}
} // namespace qe

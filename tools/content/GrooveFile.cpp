/*
 * Reads a drum-groove text format into a Style of phrases and writes each phrase out as a standard
 * MIDI file. parse walks the text line by line, keeps one phrase open at a time, and collects its
 * grid lines until 'end'. At that point closePhrase checks the meter and lengths and turns the
 * step letters into Hits sorted by step. After the last line, parse requires a name and an id,
 * rejects duplicate keys and, unless partial styles are allowed, requires every phrase key. toMidi
 * places each hit on a tick through Phrase::tickOfStep, which applies swing, builds a two-track
 * file, and midiFileName names that file by key.
 */
#include "GrooveFile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace groove
{
namespace
{
// Indexed by sound number; toMidi writes kFirstSoundKey plus this index as the note's key, and
// soundName reads names from here.
const char* const kSoundNames[kNumSounds] = {"bass drum 1", "bass drum 2", "snare 1", "percussion",
                                             "snare 2",     "tom low",     "hihat 1", "tom mid",
                                             "hihat 2",     "tom high",    "hihat 3", "fx 1",
                                             "fx 2",        "cymbal 1",    "vocal",   "cymbal 2"};

// Short names a drummer would write; the full names (blanks as '-') are always accepted too.
const std::map<std::string, int> kAliases = {
    {"kick", 0},   {"kick2", 1},  {"snare", 2},   {"perc", 3},    {"snare2", 4},  {"tomlo", 5},
    {"hat", 6},    {"tommid", 7}, {"pedal", 8},   {"tomhi", 9},   {"open", 10},   {"fx1", 11},
    {"fx2", 12},   {"crash", 13}, {"vox", 14},    {"ride", 15}};

// Step letters: rests, then velocities from loud to soft.
constexpr int kAccent = 118;
constexpr int kNormal = 92;
constexpr int kGhost = 52;
constexpr int kSoftGhost = 34;

// Returns the velocity of a step letter, or -1 for anything else, rests included; digits scale by
// 14, so '1' gives 14 and '9' gives 126, just under the 127 limit of a velocity byte.
int velocityOf(char c)
{
    switch (c)
    {
    case 'X': return kAccent;
    case 'x': return kNormal;
    case 'o': return kGhost;
    case 'g': return kSoftGhost;
    default: break;
    }
    if (c >= '1' && c <= '9')
        return 14 * (c - '0');
    return -1;
}

// Rests are the only characters besides velocity letters that a grid line may hold; closePhrase
// drops them because their velocityOf is -1.
bool isRest(char c) { return c == '.' || c == '-'; }

// Matching ignores case: an alias is tried first, then each full name with its blanks written as
// '-', so "Bass-Drum-1" and "kick" both give 0; -1 when neither matches.
int soundOf(std::string word)
{
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto alias = kAliases.find(word);
    if (alias != kAliases.end())
        return alias->second;
    for (int i = 0; i < kNumSounds; ++i)
    {
        std::string full = kSoundNames[i];
        std::replace(full.begin(), full.end(), ' ', '-');
        if (full == word)
            return i;
    }
    return -1;
}

// Strips blanks, tabs and carriage returns from both ends, so files with CRLF line ends parse too;
// an all-blank string gives an empty one.
std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// A quoted name ("Main A") or the rest of the line.
bool readName(std::istringstream& in, std::string& name)
{
    std::string rest;
    std::getline(in, rest);
    rest = trim(rest);
    // Quotes come off only when they close both ends; a lone '"' stays as the name, and "" leaves
    // an empty name, which fails.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
        rest = rest.substr(1, rest.size() - 2);
    name = rest;
    return !name.empty();
}

// Succeeds only when the next word is a whole integer and nothing follows it: "4x" fails through
// `used`, "4 bars" through `extra`, and a number too large for int through the exception stoi
// throws.
bool readInt(std::istringstream& in, int& value)
{
    std::string word;
    if (!(in >> word))
        return false;
    size_t used = 0;
    try
    {
        value = std::stoi(word, &used);
    }
    catch (...)
    {
        return false;
    }
    std::string extra;
    return used == word.size() && !(in >> extra);
}

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }
} // namespace

// Gives an empty string for a number outside the table rather than reading past it.
const char* soundName(int sound) { return sound >= 0 && sound < kNumSounds ? kSoundNames[sound] : ""; }

int Phrase::tickOfStep(int step) const
{
    const int stepTicks = kTicksPerQuarter / stepsPerQuarter;
    // With a step of 120 ticks and swing 60, step 1 moves by 2*120*60/100 - 120 = 24 ticks to tick
    // 144; swing 50 leaves it at 120, and swing 75 puts it halfway into the next step, at 180.
    int tick = step * stepTicks;
    // Swing moves the second step of each pair of steps; with an odd number of steps per quarter the
    // pairs would straddle the beat, so such grids stay straight.
    if (stepsPerQuarter % 2 == 0 && step % 2 == 1)
        tick += (2 * stepTicks * swing) / 100 - stepTicks;
    return tick;
}

// Stops at the first problem and leaves it in error as "file:line: message". style is reset first
// and gets its phrases only on success. allowPartial lifts only the rule that every phrase key
// needs a phrase.
bool parse(const std::string& text, const std::string& fileName, bool allowPartial, Style& style, std::string& error)
{
    style = Style();
    std::istringstream lines(text);
    std::string raw;
    int lineNumber = 0;
    // Points into phrases, which grows only while open is null (a second 'phrase' before 'end'
    // fails), so no reallocation moves the phrase out from under it.
    Phrase* open = nullptr;
    std::vector<Phrase> phrases;
    // Grid lines of the open phrase, checked against its length when the phrase ends (the meter may
    // come after them).
    struct GridLine
    {
        int sound;
        std::string steps;
        int line;
    };
    std::vector<GridLine> grid;

    // Returns false so that each check can end with `return fail(...)`.
    auto fail = [&](int line, const std::string& message) {
        error = fileName + ":" + std::to_string(line) + ": " + message;
        return false;
    };

    auto closePhrase = [&]() -> bool {
        Phrase& p = *open;
        // Example: 7/8 at 3 steps per quarter gives 3*7*4 = 84, and 84 % 8 = 4, so a bar would end
        // mid-step and the phrase is refused; at 4 steps per quarter, 112 % 8 = 0 passes.
        if (p.stepsPerQuarter * p.numerator * 4 % p.denominator != 0)
            return fail(p.line, "a bar of " + std::to_string(p.numerator) + "/" + std::to_string(p.denominator) +
                                    " is not a whole number of steps at " + std::to_string(p.stepsPerQuarter) +
                                    " steps per quarter note");
        const int length = p.bars * p.stepsPerBar();
        std::vector<bool> used(kNumSounds, false);
        for (const GridLine& g : grid)
        {
            if (used[g.sound])
                return fail(g.line, std::string("\"") + soundName(g.sound) + "\" has a second grid line in this phrase");
            used[g.sound] = true;
            if (static_cast<int>(g.steps.size()) != length)
                return fail(g.line, std::to_string(g.steps.size()) + " steps where " + std::to_string(p.bars) +
                                        " bar(s) of " + std::to_string(p.stepsPerBar()) + " steps need " +
                                        std::to_string(length));
            for (int s = 0; s < length; ++s)
            {
                const int v = velocityOf(g.steps[static_cast<size_t>(s)]);
                // Rests give -1 and are skipped; a hit keeps its step index, not a tick, so swing
                // applies only when toMidi converts it.
                if (v > 0)
                    p.hits.push_back({g.sound, s, v});
            }
        }
        if (p.hits.empty())
            return fail(p.line, "phrase " + std::to_string(p.key) + " plays nothing");
        // Orders hits by step and, within a step, by sound, whatever order the grid lines came in.
        std::stable_sort(p.hits.begin(), p.hits.end(),
                         [](const Hit& a, const Hit& b) { return a.step != b.step ? a.step < b.step : a.sound < b.sound; });
        // Clearing both lets the next 'phrase' line open a new phrase with an empty grid.
        grid.clear();
        open = nullptr;
        return true;
    };

    while (std::getline(lines, raw))
    {
        ++lineNumber;
        std::string line = raw;
        // Anything after '#' is dropped, even inside a quoted name.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        std::istringstream in(line);
        std::string word;
        in >> word;

        if (word == "style")
        {
            if (!readName(in, style.name))
                return fail(lineNumber, "style needs a name");
        }
        else if (word == "id")
        {
            // Fails when the id is missing or holds any character outside lower-case letters,
            // digits and '-'; the id later begins every MIDI file name.
            if (!(in >> style.id) || style.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
                return fail(lineNumber, "id needs a name of lower-case letters, digits and '-'");
        }
        else if (word == "phrase")
        {
            if (open != nullptr)
                return fail(lineNumber, "phrase " + std::to_string(open->key) + " has no 'end'");
            phrases.emplace_back();
            open = &phrases.back();
            open->line = lineNumber;
            if (!(in >> open->key) || open->key < kFirstPhraseKey || open->key >= kFirstPhraseKey + kNumPhraseKeys)
                return fail(lineNumber, "a phrase key runs from 60 to 83");
            if (!readName(in, open->name))
                return fail(lineNumber, "phrase " + std::to_string(open->key) + " needs a name");
        }
        else if (word == "end")
        {
            if (open == nullptr)
                return fail(lineNumber, "'end' without a phrase");
            if (!closePhrase())
                return false;
        }
        else if (open == nullptr)
        {
            // Settings and grid lines need an open phrase, so between phrases only style, id and
            // phrase may appear.
            return fail(lineNumber, "'" + word + "' outside a phrase (expected style, id or phrase)");
        }
        else if (word == "meter")
        {
            std::string m;
            in >> m;
            // Without a slash, n and d stay 0, and the range check below rejects the meter; a
            // failing stoi sets n to 0 with the same effect.
            size_t slash = m.find('/');
            int n = 0, d = 0;
            try
            {
                if (slash != std::string::npos)
                {
                    n = std::stoi(m.substr(0, slash));
                    d = std::stoi(m.substr(slash + 1));
                }
            }
            catch (...)
            {
                n = 0;
            }
            // The denominator must be a power of two because toMidi writes it as its base-2
            // logarithm.
            if (n < 1 || n > 32 || !isPowerOfTwo(d) || d > 32)
                return fail(lineNumber, "a meter reads N/D (N 1..32, D 1, 2, 4 .. 32)");
            open->numerator = n;
            open->denominator = d;
        }
        else if (word == "bars")
        {
            if (!readInt(in, open->bars) || open->bars < 1 || open->bars > kMaxBars)
                return fail(lineNumber, "bars runs from 1 to " + std::to_string(kMaxBars));
        }
        else if (word == "steps")
        {
            int s = 0;
            // Only divisors of kTicksPerQuarter keep every step on a whole tick in tickOfStep.
            if (!readInt(in, s) || kTicksPerQuarter % s != 0 || s > 16 || s < 1)
                return fail(lineNumber, "steps per quarter note: 1, 2, 3, 4, 6, 8, 12 or 16");
            open->stepsPerQuarter = s;
        }
        else if (word == "swing")
        {
            if (!readInt(in, open->swing) || open->swing < 50 || open->swing > 75)
                return fail(lineNumber, "swing runs from 50 (straight) to 75");
        }
        else
        {
            const int sound = soundOf(word);
            if (sound < 0)
                return fail(lineNumber, "'" + word + "' is no drum sound");
            std::string steps;
            std::string rest;
            // The steps are the rest of the line after the sound word. Blanks, tabs and '|' bar
            // marks are dropped, so "x... x... | x..." counts 12 steps.
            std::getline(in, rest);
            for (char c : rest)
            {
                if (c == ' ' || c == '\t' || c == '|')
                    continue;
                if (!isRest(c) && velocityOf(c) < 0)
                    return fail(lineNumber, std::string("step '") + c + "' (steps are . - X x o g 1-9)");
                steps += c;
            }
            // The length is checked only at 'end', since meter, bars and steps may still follow in
            // the phrase.
            grid.push_back({sound, steps, lineNumber});
        }
    }
    if (open != nullptr)
        return fail(lineNumber, "phrase " + std::to_string(open->key) + " has no 'end'");
    if (style.name.empty())
        return fail(1, "the file names no style");
    if (style.id.empty())
        return fail(1, "the file gives no id");

    // The stable sort keeps file order among equal keys, so a duplicate error names the later
    // phrase and cites the earlier one's line.
    std::stable_sort(phrases.begin(), phrases.end(), [](const Phrase& a, const Phrase& b) { return a.key < b.key; });
    for (size_t i = 1; i < phrases.size(); ++i)
        if (phrases[i].key == phrases[i - 1].key)
            return fail(phrases[i].line, "key " + std::to_string(phrases[i].key) + " already has a phrase (line " +
                                             std::to_string(phrases[i - 1].line) + ")");
    // Keys are range-checked and free of duplicates by now, so exactly kNumPhraseKeys phrases
    // already means full coverage; otherwise the loop reports the lowest missing key.
    if (!allowPartial && phrases.size() != static_cast<size_t>(kNumPhraseKeys))
    {
        for (int k = kFirstPhraseKey; k < kFirstPhraseKey + kNumPhraseKeys; ++k)
            if (std::none_of(phrases.begin(), phrases.end(), [k](const Phrase& p) { return p.key == k; }))
                return fail(lineNumber, "key " + std::to_string(k) + " has no phrase (a style fills keys 60 to 83)");
    }
    style.phrases = std::move(phrases);
    return true;
}

namespace
{
// Writes the lowest `bytes` bytes of value, most significant first, as MIDI chunk lengths and
// header fields need.
void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes a MIDI variable-length number: seven bits a byte, with the high bit set on every byte but
// the last. Example: 200 is 1*128 + 72, written as 0x81 0x48. Five bytes hold 35 bits, enough for
// any uint32_t.
void putNumber(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while ((value >>= 7) != 0)
        bytes[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    while (n > 0)
        out.push_back(bytes[--n]);
}

// One track event at an absolute tick; trackChunk turns the ticks into deltas.
struct TimedEvent
{
    int tick;
    int order; // note-offs before note-ons at the same tick, the end marker last
    std::vector<uint8_t> bytes;
};

// Sorts its own copy of the events before taking deltas from each previous tick, because a delta
// must not be negative; the end-of-track event follows the last event with a delta of 0.
std::vector<uint8_t> trackChunk(std::vector<TimedEvent> events)
{
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<uint8_t> body;
    int last = 0;
    for (const TimedEvent& e : events)
    {
        putNumber(body, static_cast<uint32_t>(e.tick - last));
        last = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    putNumber(body, 0);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
    // The chunk length counts only the body, not the 'MTrk' tag or the length field itself.
    putBigEndian(chunk, static_cast<uint32_t>(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// A meta event is 0xFF, its type, the text length as a variable-length number, then the text
// bytes.
std::vector<uint8_t> metaText(uint8_t type, const std::string& text)
{
    std::vector<uint8_t> bytes = {0xFF, type};
    putNumber(bytes, static_cast<uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}
} // namespace

// Builds a format 1 file at kTicksPerQuarter ticks per quarter: a first track with the phrase
// name, its time signature and a fixed tempo, and a second with the notes and a phrase-end
// controller.
std::vector<uint8_t> toMidi(const Style& style, const Phrase& phrase)
{
    std::vector<TimedEvent> first;
    first.push_back({0, 0, metaText(0x03, style.name + ": " + phrase.name)});
    // The time signature stores the denominator as a power of two, so 8 gives 3; parse accepts
    // only powers of two, so the loop always lands on an exact value.
    int log2 = 0;
    while ((1 << log2) < phrase.denominator)
        ++log2;
    // After the numerator and the logarithm come 24 MIDI clocks per metronome click and 8
    // thirty-second notes per quarter.
    first.push_back({0, 1, {0xFF, 0x58, 0x04, static_cast<uint8_t>(phrase.numerator), static_cast<uint8_t>(log2), 24, 8}});
    first.push_back({0, 2, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}); // 500,000 us per quarter: 120 bpm

    std::vector<TimedEvent> notes;
    const uint8_t on = static_cast<uint8_t>(0x90 | kDrumChannel);
    const uint8_t off = static_cast<uint8_t>(0x80 | kDrumChannel);
    const int length = phrase.lengthTicks();
    for (const Hit& h : phrase.hits)
    {
        const int tick = phrase.tickOfStep(h.step);
        const uint8_t key = static_cast<uint8_t>(kFirstSoundKey + h.sound);
        notes.push_back({tick, 1, {on, key, static_cast<uint8_t>(h.velocity)}});
        // Each note lasts kNoteTicks but is cut at the phrase end. Its order 0 puts the off before
        // any on at the same tick, so the earlier note's off cannot end a repeat on the same key.
        notes.push_back({std::min(tick + kNoteTicks, length), 0, {off, key, 64}});
    }
    // At the phrase length with order 2, the controller sorts after every note-off at that tick
    // and marks where the phrase ends.
    notes.push_back({length, 2, {static_cast<uint8_t>(0xB0 | kDrumChannel), kPhraseEndController, 0}});

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    putBigEndian(file, 6, 4);
    putBigEndian(file, 1, 2); // format 1
    putBigEndian(file, 2, 2); // two tracks
    putBigEndian(file, kTicksPerQuarter, 2);
    // The header's track count of two matches the two chunks appended here.
    for (auto& chunk : {trackChunk(first), trackChunk(notes)})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

std::string midiFileName(const Style& style, const Phrase& phrase)
{
    // The key's index from the first phrase key is padded to at least two digits: the first key
    // gives "<id>-00.mid" and the twelfth "<id>-11.mid".
    const int index = phrase.key - kFirstPhraseKey;
    return style.id + "-" + (index < 10 ? "0" : "") + std::to_string(index) + ".mid";
}
} // namespace groove

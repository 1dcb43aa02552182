// qe pack --kit: reading an SFZ file (with its #include and #define lines) into the kit model of
// QeKit.h, checking every sample it names.

#include "QeKitRead.h"
#include "QeKitText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace qe
{
using namespace kittext;

// "c4" = 60, "c#4", "db4", or a number.
bool sfzKey(const std::string& value, int& key)
{
    // A whole-string decimal number is taken as the key itself; anything else is read as a note
    // name. Key is written before the range check, so an out-of-range number such as 200 leaves
    // key 200 and returns false.
    const std::string v = lower(trim(value));
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (!v.empty() && *end == 0)
    {
        key = static_cast<int>(n);
        return n >= 0 && n <= 127;
    }
    // Semitone of each letter within its octave, indexed by letter minus 'a', with c at 0.
    static const int kClass[] = {9, 11, 0, 2, 4, 5, 7}; // a..g
    if (v.size() < 2 || v[0] < 'a' || v[0] > 'g')
        return false;
    // A 'b' right after the letter lowers the note by one, so "bb3" is b (11) flattened to 10,
    // then 4 × 12 + 10 = 58; "db4" is 2 − 1 + 60 = 61.
    int pitch = kClass[v[0] - 'a'];
    size_t i = 1;
    if (v[i] == '#')
        ++pitch, ++i;
    else if (v[i] == 'b')
        --pitch, ++i;
    const long octave = std::strtol(v.c_str() + i, &end, 10);
    // Nothing after the sign ("c#") or trailing text after the octave ("c4x") refuses the name.
    if (i >= v.size() || *end != 0)
        return false;
    // Octave −1 starts at key 0, so "c4" is (4 + 1) × 12 + 0 = 60 and "c-1" is 0.
    key = static_cast<int>((octave + 1) * 12 + pitch);
    return key >= 0 && key <= 127;
}

namespace
{
// The top file reads at depth 0 and each #include one deeper; a file at depth 8 may include
// nothing more.
constexpr int kMaxIncludeDepth = 8;

// An opcode's value with the file and line that set it, so errors after the levels are merged
// still name the right place.
struct Opcode
{
    std::string value;
    fs::path file;
    int line = 0;
};
using Opcodes = std::map<std::string, Opcode>;

struct SfzRegion
{
    Opcodes opcodes; // the region's own, over its group's, master's and global's
};


// Call read on the top file, then finish to close the last region. Set top first, because every
// #include is resolved against its directory.
class SfzReader
{
public:
    SfzReader(Kit& kit_, std::string& error_) : kit(kit_), error(error_) {}
    std::vector<SfzRegion> regions;
    std::string defaultPath;

    bool read(const fs::path& file, int depth)
    {
        std::string text;
        if (!readText(file, text))
        {
            error = file.string() + ": cannot read";
            return false;
        }
        // A byte-order mark, as editors on some systems write it, is no part of the first line.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text.erase(0, 3);
        // Comments: "//" to the end of the line and "/* ... */" (its lines are kept for the line numbers).
        for (size_t i = 0; i + 1 < text.size(); ++i)
        {
            if (text[i] == '/' && text[i + 1] == '/')
                while (i < text.size() && text[i] != '\n')
                    text[i++] = ' ';
            else if (text[i] == '/' && text[i + 1] == '*')
            {
                // Up to and with the closing "*/" (an unclosed comment runs to the end of the file).
                const size_t close = text.find("*/", i + 2);
                const size_t end = close == std::string::npos ? text.size() : close + 2;
                for (size_t j = i; j < end; ++j)
                    if (text[j] != '\n')
                        text[j] = ' ';
                i = end - 1;
            }
        }
        std::istringstream lines(text);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number)
        {
            // Every earlier #define is replaced in order before the line is looked at, so #define
            // and #include lines see them too. The search resumes after the inserted value, so a
            // value holding its own name cannot loop forever.
            for (const auto& [name, value] : defines)
                for (size_t p = line.find(name); p != std::string::npos; p = line.find(name, p + value.size()))
                    line.replace(p, name.size(), value);
            const std::string t = trim(line);
            if (t.rfind("#define", 0) == 0)
            {
                std::istringstream words(t.substr(7));
                std::string name, value;
                words >> name;
                std::getline(words, value);
                // A name must be '$' and at least one more character; the value is the rest of the
                // line, trimmed, and may be empty.
                if (name.size() < 2 || name[0] != '$')
                {
                    error = at(file, number) + ": malformed #define";
                    return false;
                }
                defines.emplace_back(name, trim(value));
                continue;
            }
            if (t.rfind("#include", 0) == 0)
            {
                const std::string rest = trim(t.substr(8));
                if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
                {
                    error = at(file, number) + ": malformed #include (a file name in double quotes)";
                    return false;
                }
                if (depth >= kMaxIncludeDepth)
                {
                    error = at(file, number) + ": #include nested too deeply";
                    return false;
                }
                // The name is relative to the top file's directory, not that of the file holding
                // the #include.
                const fs::path included = top.parent_path() / rest.substr(1, rest.size() - 2);
                if (!fs::is_regular_file(included))
                {
                    error = at(file, number) + ": included file not found: " + included.string();
                    return false;
                }
                // Defines and open headers live in the reader, so an included file shares them
                // both ways, and a region it leaves open stays open after it.
                if (!read(included, depth + 1))
                    return false;
                continue;
            }
            // The untrimmed line with defines applied is parsed; header and opcode positions are
            // within that line.
            if (!parseLine(line, file, number))
                return false;
        }
        return true;
    }

    // Flattens a region still open at the end of the text; no header follows the last one to close
    // it.
    bool finish()
    {
        closeRegion();
        return true;
    }

    fs::path top;

private:
    static bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // Opcodes whose values may hold blanks: they run to the next "name=", header or the line's end.
    static bool takesRest(const std::string& name)
    {
        // "_label" alone is too short to count; only names that end in it, such as region_label.
        return name == "sample" || name == "default_path" || (name.size() > 6 && name.compare(name.size() - 6, 6, "_label") == 0);
    }

    bool parseLine(const std::string& line, const fs::path& file, int number)
    {
        size_t i = 0;
        while (true)
        {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            if (i >= line.size())
                return true;
            if (line[i] == '<')
            {
                const size_t close = line.find('>', i);
                if (close == std::string::npos)
                {
                    error = at(file, number) + ": malformed header (no '>')";
                    return false;
                }
                if (!header(line.substr(i + 1, close - i - 1), file, number))
                    return false;
                i = close + 1;
                continue;
            }
            size_t j = i;
            while (j < line.size() && isNameChar(line[j]))
                ++j;
            // The '=' must follow the name at once: "lokey =36" or a bare word is an error.
            if (j == i || j >= line.size() || line[j] != '=')
            {
                error = at(file, number) + ": expected opcode=value or <header>, found '" + trim(line.substr(i)) + "'";
                return false;
            }
            const std::string name = line.substr(i, j - i);
            size_t k = j + 1, end = k;
            if (takesRest(name))
            {
                // Up to the blank before the next "name=" or header.
                end = line.size();
                // For "sample=My Kick.wav lokey=36" the run of blanks before "lokey=" ends the
                // value, giving "My Kick.wav"; blanks followed by anything else stay in it.
                for (size_t p = k; p < line.size(); ++p)
                {
                    if (!std::isspace(static_cast<unsigned char>(line[p])))
                        continue;
                    size_t q = p;
                    while (q < line.size() && std::isspace(static_cast<unsigned char>(line[q])))
                        ++q;
                    size_t r = q;
                    while (r < line.size() && isNameChar(line[r]))
                        ++r;
                    if (q < line.size() && (line[q] == '<' || (r > q && r < line.size() && line[r] == '=')))
                    {
                        end = p;
                        break;
                    }
                }
            }
            else
            {
                // Other values stop at the first blank.
                while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
                    ++end;
            }
            const std::string value = trim(line.substr(k, end - k));
            // "sample= lokey=36" ends the value at once and fails here.
            if (value.empty())
            {
                error = at(file, number) + ": " + name + " has no value";
                return false;
            }
            if (!opcode(name, value, file, number))
                return false;
            i = end;
        }
    }

    bool header(const std::string& name, const fs::path& file, int number)
    {
        // Any header closes an open region, so the region's opcodes are final only once the next
        // header or the end of the text arrives.
        closeRegion();
        section = name;
        if (name == "region")
        {
            inRegion = true;
            region.clear();
        }
        else if (name == "group")
        {
            // Each level forgets its own opcodes and those of the levels under it: a new master
            // also drops the group's, a new global drops master's and group's.
            group.clear();
        }
        else if (name == "master")
        {
            master.clear();
            group.clear();
        }
        else if (name == "global")
        {
            global.clear();
            master.clear();
            group.clear();
        }
        else if (name == "control")
        {
        }
        else if (name == "curve" || name == "effect" || name == "midi" || name == "sample")
        {
            // Opcodes after these headers fall through opcode without being kept, since section is
            // set but matches no level.
            noteIgnored(kit, "<" + name + ">");
        }
        else
        {
            error = at(file, number) + ": unknown header <" + name + ">";
            return false;
        }
        return true;
    }

    bool opcode(const std::string& name, const std::string& value, const fs::path& file, int number)
    {
        // Within one level a later opcode of the same name replaces the earlier one.
        const Opcode op{value, file, number};
        if (section == "control")
        {
            if (name == "default_path")
                defaultPath = value;
            else
                noteIgnored(kit, name);
        }
        else if (section == "region")
            region[name] = op;
        else if (section == "group")
            group[name] = op;
        else if (section == "master")
            master[name] = op;
        else if (section == "global")
            global[name] = op;
        else if (section.empty())
        {
            error = at(file, number) + ": " + name + " before any header";
            return false;
        }
        return true;
    }

    // Merges global, master, group and region in that order, each over the last, into one
    // SfzRegion.
    void closeRegion()
    {
        if (!inRegion)
            return;
        inRegion = false;
        SfzRegion r;
        for (const Opcodes* level : {&global, &master, &group, &region})
        {
            // "key" stands for lokey, hikey and pitch_keycenter at its own level: a region's key
            // replaces its group's range, a region's range keeps its group's key as the pitch centre.
            auto key = level->find("key");
            if (key != level->end())
                for (const char* name : {"lokey", "hikey", "pitch_keycenter"})
                    r.opcodes[name] = key->second;
            for (const auto& [name, op] : *level)
                r.opcodes[name] = op;
        }
        regions.push_back(std::move(r));
    }

    Kit& kit;
    std::string& error;
    std::string section;
    // True from a region header until closeRegion takes it.
    bool inRegion = false;
    Opcodes global, master, group, region;
    // Kept in order of definition; a name defined twice is replaced by its first entry.
    std::vector<std::pair<std::string, std::string>> defines;
};

// Missing opcode: the fallback, true. Present: the whole value must parse, be finite and lie
// within low to high inclusive, or error gives its file and line.
bool sfzNumber(const Opcodes& ops, const char* name, double fallback, double low, double high, double& value, std::string& error)
{
    value = fallback;
    auto it = ops.find(name);
    if (it == ops.end())
        return true;
    char* end = nullptr;
    const double v = std::strtod(it->second.value.c_str(), &end);
    if (*end != 0 || !std::isfinite(v) || v < low || v > high)
    {
        std::ostringstream range;
        range << low << " to " << high;
        error = at(it->second.file, it->second.line) + ": " + name + "=" + it->second.value + " is not a number from " + range.str();
        return false;
    }
    value = v;
    return true;
}

bool sfzKeyOpcode(const Opcodes& ops, const char* name, int fallback, int& key, std::string& error)
{
    key = fallback;
    auto it = ops.find(name);
    if (it == ops.end())
        return true;
    if (!sfzKey(it->second.value, key))
    {
        error = at(it->second.file, it->second.line) + ": " + name + "=" + it->second.value + " is not a key (0 to 127 or a note name such as c4)";
        return false;
    }
    return true;
}
} // namespace

// Regions come from the reader; each is checked, its sample tested, and its layers spread over its
// keys, then keys become instruments in ascending order.
bool readSfz(const fs::path& file, Kit& kit, std::string& error, bool strict)
{
    SfzReader reader(kit, error);
    reader.top = file;
    if (!reader.read(file, 0) || !reader.finish())
        return false;
    kit.name = file.stem().string();
    // Any region opcode outside this set is named once in kit.ignored.
    static const std::set<std::string> kUsed = {"sample", "key", "lokey", "hikey", "pitch_keycenter", "pitch_keytrack",
                                                "lovel", "hivel", "seq_length", "seq_position", "group", "off_by",
                                                "volume", "pan", "tune", "transpose", "trigger", "region_label",
                                                "group_label", "master_label", "global_label"};
    // Groups joined by off_by choke each other: the joined groups share one number.
    std::map<int, int> parent;
    // Union-find over group numbers; a group missing from parent is its own root, and each lookup
    // points visited groups straight at the root.
    std::function<int(int)> find = [&](int g) {
        auto it = parent.find(g);
        if (it == parent.end() || it->second == g)
            return g;
        return it->second = find(it->second);
    };
    std::map<int, KitInstrument> byKey;
    std::map<int, int> chokeGroupOfKey;
    std::map<int, std::string> leftOutOnKey; // keys whose regions name samples that cannot be used
    for (const SfzRegion& region : reader.regions)
    {
        const Opcodes& ops = region.opcodes;
        for (const auto& [name, op] : ops)
            if (kUsed.count(name) == 0)
                noteIgnored(kit, name);
        auto sample = ops.find("sample");
        if (sample == ops.end())
        {
            noteIgnored(kit, "regions without sample");
            continue;
        }
        auto trigger = ops.find("trigger");
        if (trigger != ops.end() && trigger->second.value != "attack")
        {
            noteIgnored(kit, "trigger=" + trigger->second.value + " regions");
            continue;
        }
        // A key range ending at -1 puts a region on no key (some kits keep regions that only
        // controllers or releases would start that way): nothing plays it from a key.
        auto hikey = ops.find("hikey");
        // Checked on the raw text before key parsing, since sfzKey refuses −1 and would stop the
        // whole read.
        if (hikey != ops.end() && trim(hikey->second.value) == "-1")
        {
            noteIgnored(kit, "regions on no key (hikey=-1)");
            continue;
        }
        int key, low, high, center;
        double lowVel, highVel, seqLength, seqPosition, group, offBy, volume, pan, tune, transpose, keytrack;
        if (!sfzKeyOpcode(ops, "key", -1, key, error))
            return false;
        // The first bad opcode stops the read with its place in error. Tune is in cents, transpose
        // in semitones, pitch_keytrack in cents per key.
        if (!sfzKeyOpcode(ops, "lokey", 0, low, error) || !sfzKeyOpcode(ops, "hikey", 127, high, error)
            || !sfzKeyOpcode(ops, "pitch_keycenter", 60, center, error)
            || !sfzNumber(ops, "lovel", 1, 0, 127, lowVel, error) || !sfzNumber(ops, "hivel", 127, 0, 127, highVel, error)
            || !sfzNumber(ops, "seq_length", 1, 1, 100, seqLength, error)
            || !sfzNumber(ops, "seq_position", 1, 1, 100, seqPosition, error)
            || !sfzNumber(ops, "group", 0, -2147483648.0, 2147483647.0, group, error)
            || !sfzNumber(ops, "off_by", 0, -2147483648.0, 2147483647.0, offBy, error)
            || !sfzNumber(ops, "volume", 0, -144, 48, volume, error) || !sfzNumber(ops, "pan", 0, -100, 100, pan, error)
            || !sfzNumber(ops, "tune", 0, -9600, 9600, tune, error)
            || !sfzNumber(ops, "transpose", 0, -127, 127, transpose, error)
            || !sfzNumber(ops, "pitch_keytrack", 100, -1200, 1200, keytrack, error))
            return false;
        // default_path is joined as plain text, so it needs its own trailing slash; backslashes
        // become '/' and the path is taken from the top file's directory.
        std::string path = reader.defaultPath + sample->second.value;
        std::replace(path.begin(), path.end(), '\\', '/');
        KitLayer layer;
        layer.file = file.parent_path() / path;
        layer.where = at(sample->second.file, sample->second.line);
        if (!takeSample(kit, layer, strict, error))
        {
            // Strict refusal fills error; otherwise the sample's stem is recorded for each key of
            // the range, the first region on a key keeping it.
            if (!error.empty())
                return false;
            for (int k = low; k <= high; ++k)
                leftOutOnKey.emplace(k, fs::path(path).stem().string());
            continue;
        }
        // Velocities are truncated to whole numbers, with lovel=0 raised to 1.
        layer.lowVel = std::max(1, static_cast<int>(lowVel));
        layer.highVel = static_cast<int>(highVel);
        // A position beyond seq_length is held to seq_length.
        layer.position = std::min(static_cast<int>(seqPosition), static_cast<int>(seqLength));
        layer.volumeDb = volume;
        layer.pan = pan / 100.0;
        // Only a region with both group and off_by nonzero joins sets. With group=1 off_by=2,
        // parent becomes {1:2, 2:2} and both find to 2.
        if (offBy != 0 && group != 0)
        {
            const int a = find(static_cast<int>(group)), b = find(static_cast<int>(offBy));
            parent[a] = a;
            parent[b] = b;
            if (a != b)
                parent[a] = b;
        }
        const std::string label = ops.count("region_label") ? ops.at("region_label").value
                                  : ops.count("group_label") ? ops.at("group_label").value
                                                              : fs::path(path).stem().string();
        // An empty velocity range (lovel above hivel) or a key range with lokey above hikey adds
        // nothing.
        for (int k = low; k <= high && layer.lowVel <= layer.highVel; ++k)
        {
            KitInstrument& instrument = byKey[k];
            // The first region landing on a key names the instrument and its place; later ones
            // only add layers.
            if (instrument.layers.empty())
            {
                instrument.key = k;
                instrument.name = label;
                instrument.where = layer.where;
            }
            KitLayer onKey = layer;
            // In semitones. With pitch_keycenter 60, key 62, pitch_keytrack 100 and tune=50: 0 +
            // 0.5 + 2 = 2.5.
            onKey.tune = transpose + tune / 100.0 + (k - center) * keytrack / 100.0;
            instrument.layers.push_back(onKey);
            // The last region with a nonzero group on a key sets that key's group.
            if (group != 0)
                chokeGroupOfKey[k] = static_cast<int>(group);
        }
    }
    // A key is reported as left out only when no usable region played it.
    for (const auto& [key, label] : leftOutOnKey)
        if (byKey.count(key) == 0)
            kit.leftOutInstruments.push_back(label + " (key " + std::to_string(key) + ")");
    for (auto& [key, instrument] : byKey)
    {
        auto g = chokeGroupOfKey.find(key);
        // Only groups that an off_by names or that name one choke anything.
        if (g != chokeGroupOfKey.end() && parent.count(g->second) != 0)
            instrument.choke = find(g->second);
        kit.instruments.push_back(std::move(instrument));
    }
    if (kit.instruments.empty())
    {
        // With no instrument at all, the first left-out sample is given as the likely reason.
        error = at(file, 1) + (kit.leftOutSamples.empty() ? ": no usable instrument (no region names a sample)"
                                                   : ": no usable instrument (no sample it names can be used; " + kit.leftOutSamples.front().where + ": "
                                         + kit.leftOutSamples.front().why + ": " + kit.leftOutSamples.front().file.string() + ")");
        return false;
    }
    return true;
}
} // namespace qe

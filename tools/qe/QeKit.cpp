// qe pack --kit: reading Hydrogen and SFZ drum kits, choosing the kit's instrument for each of
// RH-FUNX's sixteen sounds, and writing RH-FUNX's instrument around the kit's samples.

#include "QeKit.h"

#include "../content/GrooveFile.h"
#include "QEBlobFileReader.h"
#include "QEContentManager.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "public/os/File.h"
#include "scripting/Script.h"
#include "state/DescriptionText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Module.h"
#include "user-samples/SampleInfo.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace qe
{
namespace
{
constexpr int kNumSounds = groove::kNumSounds;
constexpr int kFirstSoundKey = groove::kFirstSoundKey;
// RH-FUNX's layout: five kit slots of sixteen sounds with two round-robin variants each; the script
// plays group kit * 32 + sound * 2 + variant.
constexpr int kKitSlots = 5;
constexpr int kVariants = 2;
constexpr int kGroupsPerKit = kNumSounds * kVariants;
// The same headroom as RH-FUNX's own kits: a whole groove of full-scale samples stays below 0 dBFS.
constexpr double kZoneHeadroomDb = -6.0;
constexpr double kZoneVolumeLowDb = -36.0, kZoneVolumeHighDb = 36.0;
constexpr int kMaxVoices = 96;
constexpr int kChokeFadeMs = 25;
constexpr int kMaxIncludeDepth = 8;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

bool readText(const fs::path& file, std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string at(const fs::path& file, int line)
{
    return file.string() + (line > 0 ? ":" + std::to_string(line) : std::string());
}

void noteIgnored(Kit& kit, const std::string& what)
{
    if (std::find(kit.ignored.begin(), kit.ignored.end(), what) == kit.ignored.end())
        kit.ignored.push_back(what);
}

// A sample file the content can hold: WAV, AIFF or CAF (the engine's reader) or FLAC (libsndfile).
bool sampleReadable(const fs::path& path, std::string& why)
{
    std::error_code code;
    if (!fs::is_regular_file(path, code))
    {
        why = "sample not found: " + path.string();
        return false;
    }
    File file;
    SampleFileInfo info;
    if (lower(path.extension().string()) == ".flac" || !file.open(path.string()) || !SampleInfo::readFile(file, info, why))
    {
        // FLAC, and what the engine's reader refuses (8-bit WAV, for one), through libsndfile.
        SF_INFO other{};
        SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &other);
        if (f == nullptr)
        {
            why = path.string() + ": " + (why.empty() ? std::string(sf_strerror(nullptr)) : why);
            return false;
        }
        sf_close(f);
    }
    return true;
}

// ---- Hydrogen -----------------------------------------------------------------------------------------

int lineOfOffset(const std::string& text, ptrdiff_t offset)
{
    if (offset < 0)
        return 0;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + std::min<ptrdiff_t>(offset, static_cast<ptrdiff_t>(text.size())), '\n'));
}

bool readNumber(const pugi::xml_node& parent, const char* name, double fallback, double& value, const fs::path& file,
                const std::string& text, std::string& error)
{
    value = fallback;
    const pugi::xml_node node = parent.child(name);
    if (!node)
        return true;
    const std::string s = trim(node.text().get());
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != 0 || !std::isfinite(v))
    {
        error = at(file, lineOfOffset(text, node.offset_debug())) + ": <" + name + "> is not a number: '" + s + "'";
        return false;
    }
    value = v;
    return true;
}

bool readHydrogen(const fs::path& file, Kit& kit, std::string& error)
{
    std::string text;
    if (!readText(file, text))
    {
        error = file.string() + ": cannot read";
        return false;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed)
    {
        error = at(file, lineOfOffset(text, parsed.offset)) + ": malformed XML: " + parsed.description();
        return false;
    }
    const pugi::xml_node root = doc.child("drumkit_info");
    if (!root)
    {
        error = at(file, 1) + ": not a Hydrogen drum kit (no <drumkit_info>)";
        return false;
    }
    kit.name = trim(root.child("name").text().get());
    const fs::path folder = file.parent_path();
    static const std::set<std::string> kUsed = {"id", "name", "volume", "gain", "pan", "pan_L", "pan_R", "muteGroup",
                                                "midiOutNote", "pitchOffset", "filename", "layer", "instrumentComponent",
                                                "isMuted"};
    int index = 0;
    for (const pugi::xml_node node : root.child("instrumentList").children("instrument"))
    {
        KitInstrument instrument;
        const int line = lineOfOffset(text, node.offset_debug());
        instrument.where = at(file, line);
        instrument.name = trim(node.child("name").text().get());
        double volume, gain, panL, panR, pan, pitch, muteGroup, midiOut;
        if (!readNumber(node, "volume", 1, volume, file, text, error) || !readNumber(node, "gain", 1, gain, file, text, error)
            || !readNumber(node, "pan_L", 1, panL, file, text, error) || !readNumber(node, "pan_R", 1, panR, file, text, error)
            || !readNumber(node, "pan", panR - panL, pan, file, text, error)
            || !readNumber(node, "pitchOffset", 0, pitch, file, text, error)
            || !readNumber(node, "muteGroup", -1, muteGroup, file, text, error)
            || !readNumber(node, "midiOutNote", 36 + index, midiOut, file, text, error))
            return false;
        ++index;
        instrument.key = midiOut >= 0 && midiOut <= 127 ? static_cast<int>(midiOut) : -1;
        instrument.choke = muteGroup >= 0 ? static_cast<int>(muteGroup) : -1;
        for (const pugi::xml_node child : node.children())
            if (child.type() == pugi::node_element && kUsed.count(child.name()) == 0)
                noteIgnored(kit, std::string("<") + child.name() + ">");

        // Layers sit in the instrument, or in its components (one component is read); the oldest kits
        // name a single sample in the instrument itself.
        std::vector<pugi::xml_node> layers;
        for (const pugi::xml_node layer : node.children("layer"))
            layers.push_back(layer);
        const pugi::xml_node component = node.child("instrumentComponent");
        for (const pugi::xml_node layer : component.children("layer"))
            layers.push_back(layer);
        if (component.next_sibling("instrumentComponent"))
            noteIgnored(kit, "<instrumentComponent> after the first");
        struct Range
        {
            double min, max;
        };
        std::vector<Range> ranges;
        auto addLayer = [&](const pugi::xml_node& where, const std::string& name, double min, double max, double layerGain,
                            double layerPitch) {
            KitLayer layer;
            layer.file = folder / name;
            layer.where = at(file, lineOfOffset(text, where.offset_debug()));
            std::string why;
            if (!sampleReadable(layer.file, why))
            {
                error = layer.where + ": " + why;
                return false;
            }
            const double linear = volume * gain * layerGain;
            layer.volumeDb = linear > 0 ? 20.0 * std::log10(linear) : kZoneVolumeLowDb;
            layer.pan = std::clamp(pan, -1.0, 1.0);
            layer.tune = pitch + layerPitch;
            layer.lowVel = std::clamp(static_cast<int>(std::ceil(min * 127.0 - 1e-9)), 1, 127);
            layer.highVel = std::clamp(static_cast<int>(std::floor(max * 127.0 + 1e-9)), 1, 127);
            // Layers with the same velocity range take turns (round robins).
            int position = 1;
            for (const Range& r : ranges)
                position += r.min == min && r.max == max ? 1 : 0;
            ranges.push_back({min, max});
            layer.position = position;
            if (layer.lowVel <= layer.highVel)
                instrument.layers.push_back(layer);
            return true;
        };
        for (const pugi::xml_node& layer : layers)
        {
            double min, max, layerGain, layerPitch;
            if (!readNumber(layer, "min", 0, min, file, text, error) || !readNumber(layer, "max", 1, max, file, text, error)
                || !readNumber(layer, "gain", 1, layerGain, file, text, error)
                || !readNumber(layer, "pitch", 0, layerPitch, file, text, error))
                return false;
            const std::string name = trim(layer.child("filename").text().get());
            if (name.empty())
                continue;
            if (!addLayer(layer.child("filename"), name, min, max, layerGain, layerPitch))
                return false;
        }
        const std::string single = trim(node.child("filename").text().get());
        if (layers.empty() && !single.empty() && !addLayer(node.child("filename"), single, 0, 1, 1, 0))
            return false;
        if (!instrument.layers.empty())
            kit.instruments.push_back(std::move(instrument));
    }
    if (kit.instruments.empty())
    {
        error = at(file, lineOfOffset(text, root.child("instrumentList").offset_debug()))
                + ": no usable instrument (none names a sample)";
        return false;
    }
    return true;
}

// ---- SFZ ------------------------------------------------------------------------------------------------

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

// "c4" = 60, "c#4", "db4", or a number.
bool sfzKey(const std::string& value, int& key)
{
    const std::string v = lower(trim(value));
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (!v.empty() && *end == 0)
    {
        key = static_cast<int>(n);
        return n >= 0 && n <= 127;
    }
    static const int kClass[] = {9, 11, 0, 2, 4, 5, 7}; // a..g
    if (v.size() < 2 || v[0] < 'a' || v[0] > 'g')
        return false;
    int pitch = kClass[v[0] - 'a'];
    size_t i = 1;
    if (v[i] == '#')
        ++pitch, ++i;
    else if (v[i] == 'b')
        --pitch, ++i;
    const long octave = std::strtol(v.c_str() + i, &end, 10);
    if (i >= v.size() || *end != 0)
        return false;
    key = static_cast<int>((octave + 1) * 12 + pitch);
    return key >= 0 && key <= 127;
}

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
        // Comments: "//" to the end of the line and "/* ... */" (its lines are kept for the line numbers).
        for (size_t i = 0; i + 1 < text.size(); ++i)
        {
            if (text[i] == '/' && text[i + 1] == '/')
                while (i < text.size() && text[i] != '\n')
                    text[i++] = ' ';
            else if (text[i] == '/' && text[i + 1] == '*')
            {
                size_t j = i;
                for (; j < text.size() && !(j > i + 1 && text[j - 1] == '*' && text[j] == '/'); ++j)
                    if (text[j] != '\n')
                        text[j] = ' ';
                if (j < text.size())
                    text[j] = ' ';
                i = j;
            }
        }
        std::istringstream lines(text);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number)
        {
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
                const fs::path included = top.parent_path() / rest.substr(1, rest.size() - 2);
                if (!fs::is_regular_file(included))
                {
                    error = at(file, number) + ": included file not found: " + included.string();
                    return false;
                }
                if (!read(included, depth + 1))
                    return false;
                continue;
            }
            if (!parseLine(line, file, number))
                return false;
        }
        return true;
    }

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
                while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
                    ++end;
            }
            const std::string value = trim(line.substr(k, end - k));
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
        closeRegion();
        section = name;
        if (name == "region")
        {
            inRegion = true;
            region.clear();
        }
        else if (name == "group")
        {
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
    bool inRegion = false;
    Opcodes global, master, group, region;
    std::vector<std::pair<std::string, std::string>> defines;
};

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

bool readSfz(const fs::path& file, Kit& kit, std::string& error)
{
    SfzReader reader(kit, error);
    reader.top = file;
    if (!reader.read(file, 0) || !reader.finish())
        return false;
    kit.name = file.stem().string();
    static const std::set<std::string> kUsed = {"sample", "key", "lokey", "hikey", "pitch_keycenter", "pitch_keytrack",
                                                "lovel", "hivel", "seq_length", "seq_position", "group", "off_by",
                                                "volume", "pan", "tune", "transpose", "trigger", "region_label",
                                                "group_label", "master_label", "global_label"};
    // Groups joined by off_by choke each other: the joined groups share one number.
    std::map<int, int> parent;
    std::function<int(int)> find = [&](int g) {
        auto it = parent.find(g);
        if (it == parent.end() || it->second == g)
            return g;
        return it->second = find(it->second);
    };
    std::map<int, KitInstrument> byKey;
    std::map<int, int> chokeGroupOfKey;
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
        int key, low, high, center;
        double lowVel, highVel, seqLength, seqPosition, group, offBy, volume, pan, tune, transpose, keytrack;
        if (!sfzKeyOpcode(ops, "key", -1, key, error))
            return false;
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
        std::string path = reader.defaultPath + sample->second.value;
        std::replace(path.begin(), path.end(), '\\', '/');
        KitLayer layer;
        layer.file = file.parent_path() / path;
        layer.where = at(sample->second.file, sample->second.line);
        std::string why;
        if (!sampleReadable(layer.file, why))
        {
            error = layer.where + ": " + why;
            return false;
        }
        layer.lowVel = std::max(1, static_cast<int>(lowVel));
        layer.highVel = static_cast<int>(highVel);
        layer.position = std::min(static_cast<int>(seqPosition), static_cast<int>(seqLength));
        layer.volumeDb = volume;
        layer.pan = pan / 100.0;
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
        for (int k = low; k <= high && layer.lowVel <= layer.highVel; ++k)
        {
            KitInstrument& instrument = byKey[k];
            if (instrument.layers.empty())
            {
                instrument.key = k;
                instrument.name = label;
                instrument.where = layer.where;
            }
            KitLayer onKey = layer;
            onKey.tune = transpose + tune / 100.0 + (k - center) * keytrack / 100.0;
            instrument.layers.push_back(onKey);
            if (group != 0)
                chokeGroupOfKey[k] = static_cast<int>(group);
        }
    }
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
        error = at(file, 1) + ": no usable instrument (no region names a sample)";
        return false;
    }
    return true;
}

// ---- Choosing the sounds -----------------------------------------------------------------------------

// Sounds in key order: 0 bass drum 1, 1 bass drum 2, 2 snare 1, 3 percussion, 4 snare 2, 5 tom low,
// 6 hihat 1 (closed), 7 tom mid, 8 hihat 2 (pedal), 9 tom high, 10 hihat 3 (open), 11 fx 1, 12 fx 2,
// 13 cymbal 1 (crash), 14 vocal, 15 cymbal 2 (ride).
struct Choice
{
    int pass;                 // specific names first, then generic ones, then General MIDI keys
    std::vector<int> sounds;  // the first free one is taken
};

bool hasWord(const std::vector<std::string>& words, std::initializer_list<const char*> any)
{
    for (const std::string& w : words)
        for (const char* a : any)
            if (w == a)
                return true;
    return false;
}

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
    const bool hat = contains(joined, {"hihat", "hat"}) || hasWord(words, {"hh", "chh", "ohh", "phh"});
    if (hat)
    {
        if (contains(joined, {"open"}) || hasWord(words, {"ohh", "oh"}))
            return {contains(joined, {"semi", "half"}) ? 2 : 1, {10}};
        if (contains(joined, {"pedal", "foot", "chick"}) || hasWord(words, {"phh"}))
            return {1, {8}};
        if (contains(joined, {"closed", "close"}) || hasWord(words, {"chh", "ch"}))
            return {1, {6, 8}};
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
    if (key == 58 || (key >= 60 && key <= 81))
        return {3, 12};
    return {};
}

int soundNumber(const std::string& text)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == 0 && n >= 1 && n <= kNumSounds ? static_cast<int>(n) : -1;
}
} // namespace

bool readKit(const fs::path& file, Kit& kit, std::string& error)
{
    kit = Kit();
    kit.file = file;
    std::error_code code;
    if (!fs::is_regular_file(file, code))
    {
        error = file.string() + ": no such file";
        return false;
    }
    return lower(file.extension().string()) == ".sfz" ? readSfz(file, kit, error) : readHydrogen(file, kit, error);
}

bool mapKit(const Kit& kit, const fs::path& mapFile, std::vector<int>& sounds, std::string& error)
{
    sounds.assign(kNumSounds, -1);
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
            const std::string t = trim(line.substr(0, line.find('#')));
            if (t.empty())
                continue;
            const size_t eq = t.find('=');
            const int sound = eq == std::string::npos ? -1 : soundNumber(trim(t.substr(0, eq)));
            const std::string what = eq == std::string::npos ? "" : trim(t.substr(eq + 1));
            if (sound < 0 || what.empty())
            {
                error = at(mapFile, number) + ": expected \"SOUND = INSTRUMENT\" with a sound number from 1 to 16";
                return false;
            }
            if (lineOf[static_cast<size_t>(sound - 1)] != 0)
            {
                error = at(mapFile, number) + ": sound " + std::to_string(sound) + " is mapped twice (also on line "
                        + std::to_string(lineOf[static_cast<size_t>(sound - 1)]) + ")";
                return false;
            }
            lineOf[static_cast<size_t>(sound - 1)] = number;
            int found = -1;
            for (size_t i = 0; i < kit.instruments.size() && found < 0; ++i)
                if (lower(kit.instruments[i].name) == lower(what))
                    found = static_cast<int>(i);
            int key = -1;
            if (found < 0 && sfzKey(what, key))
                for (size_t i = 0; i < kit.instruments.size() && found < 0; ++i)
                    if (kit.instruments[i].key == key)
                        found = static_cast<int>(i);
            if (found < 0)
            {
                error = at(mapFile, number) + ": " + kit.file.string() + " has no instrument named or on key \"" + what + "\"";
                return false;
            }
            sounds[static_cast<size_t>(sound - 1)] = found;
        }
        return true;
    }
    // By name: the specific names (pass 1) choose before the generic ones (pass 2); then the General
    // MIDI key of every instrument still without a sound.
    std::vector<bool> used(kit.instruments.size(), false);
    for (int pass = 1; pass <= 3; ++pass)
        for (size_t i = 0; i < kit.instruments.size(); ++i)
        {
            if (used[i])
                continue;
            const Choice choice = byName(kit.instruments[i].name);
            const std::vector<int> byKey = pass == 3 ? byGeneralMidiKey(kit.instruments[i].key) : std::vector<int>();
            const std::vector<int>& wanted = pass == 3 ? byKey : choice.pass == pass ? choice.sounds : byKey;
            for (int s : wanted)
                if (sounds[static_cast<size_t>(s)] < 0)
                {
                    sounds[static_cast<size_t>(s)] = static_cast<int>(i);
                    used[i] = true;
                    break;
                }
        }
    return true;
}

std::string defaultKitTemplate()
{
    std::error_code code;
    const fs::path exe = fs::read_symlink("/proc/self/exe", code);
    if (code)
        return "";
    for (const char* relative : {"../share/ZUVO/RH-FUNX/RH-FUNX.blob", "../content/RH-FUNX.blob"})
    {
        const fs::path candidate = exe.parent_path() / relative;
        if (fs::is_regular_file(candidate, code))
            return fs::weakly_canonical(candidate, code).string();
    }
    return "";
}

bool buildKitContent(const std::vector<std::pair<std::string, std::string>>& kitAndMapFiles, const std::string& templateFile,
                     KitContent& content, std::ostream& report, std::string& error)
{
    // The template: RH-FUNX's instrument (its script, phrases, busses and layout) from a content file.
    QuarnEngine::QEBlobFileReader reader;
    if (templateFile.empty() || !reader.setPath(templateFile))
    {
        error = templateFile.empty() ? "no RH-FUNX content file to take the script and phrases from (give --template RH-FUNX.blob)"
                                     : "cannot open the template " + templateFile;
        return false;
    }
    QuarnEngine::BlobAccessAdapter adapter(&reader);
    QuarnEngine::QEContentManager manager;
    manager.setBlobAccessAdapter(&adapter);
    const std::vector<std::string> names = manager.initialise() ? manager.getInstrumentIdentifiers() : std::vector<std::string>();
    const std::string templateText = names.empty() ? "" : manager.getInstrumentState(names.front());
    std::unique_ptr<Module> module(templateText.empty() ? nullptr : deserialize(templateText.c_str(), nullptr));
    auto* instrument = dynamic_cast<Instrument*>(module.get());
    if (instrument == nullptr || instrument->getNumGroups() != kKitSlots * kGroupsPerKit || instrument->getNumScripts() < 1)
    {
        error = templateFile + " does not hold RH-FUNX's instrument (" + std::to_string(kKitSlots * kGroupsPerKit)
                + " groups and the script)";
        return false;
    }

    std::vector<Kit> kits(kitAndMapFiles.size());
    std::vector<std::vector<int>> sounds(kitAndMapFiles.size());
    for (size_t k = 0; k < kits.size(); ++k)
        if (!readKit(kitAndMapFiles[k].first, kits[k], error) || !mapKit(kits[k], kitAndMapFiles[k].second, sounds[k], error))
            return false;

    // Samples: one content name per file, below the kit's name.
    std::map<fs::path, std::string> sampleNames;
    std::set<std::string> takenNames;
    auto sampleName = [&](const Kit& kit, const fs::path& file) {
        auto it = sampleNames.find(file);
        if (it != sampleNames.end())
            return it->second;
        std::string base = "kits/" + (kit.name.empty() ? kit.file.stem().string() : kit.name) + "/"
                           + fs::relative(file, kit.file.parent_path()).generic_string();
        if (base.size() > 200)
            base = base.substr(base.size() - 200);
        std::string name = base;
        for (int n = 2; takenNames.count(lower(name)) != 0; ++n)
            name = base + "~" + std::to_string(n);
        takenNames.insert(lower(name));
        content.samples.emplace_back(name, file);
        return sampleNames[file] = name;
    };

    auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
    auto number = [](double v) {
        std::ostringstream s;
        s.precision(6);
        s << std::fixed << v;
        return s.str();
    };

    // Voice groups: 1 the instrument-wide limit; then one per kit slot and sound that chokes, with the
    // kit's choke number (unique per slot) as its exclusive group.
    std::ostringstream voiceGroups;
    voiceGroups << "{ 'Module':'VoiceGroup', 'Name':'All', 'Max Voices':" << kMaxVoices << " }";
    int numVoiceGroups = 1;
    std::ostringstream groups;
    for (int slot = 0; slot < kKitSlots; ++slot)
    {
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
                auto [it, added] = exclusiveOf.emplace(in->choke, slot * 100 + static_cast<int>(exclusiveOf.size()) + 1);
                voiceGroup = numVoiceGroups++;
                voiceGroups << ",\n    { 'Module':'VoiceGroup', 'Name':" << quoted(kit.name + " " + groove::soundName(s))
                            << ", 'Max Voices':32, 'Exclusive Group':" << it->second << ", 'Fade Time':" << kChokeFadeMs << " }";
                (void)added;
            }
            int rounds = 1;
            if (in != nullptr)
                for (const KitLayer& l : in->layers)
                    rounds = std::max(rounds, l.position);
            for (int variant = 0; variant < kVariants; ++variant)
            {
                const int key = kFirstSoundKey + s;
                groups << (slot + s + variant > 0 ? ",\n    " : "    ") << "{ 'Module':'Group', 'Name':"
                       << quoted(kit.name + " " + groove::soundName(s) + " " + std::to_string(variant + 1))
                       << ", 'Voice Group':" << voiceGroup << ", 'Zones':[";
                // The script alternates the two variants: round robins 1 and 2 (a kit with none plays
                // the same zones in both).
                const int position = rounds >= 2 ? variant + 1 : 1;
                std::vector<KitLayer> layers;
                if (in != nullptr)
                    for (const KitLayer& l : in->layers)
                        if (l.position == position)
                            layers.push_back(l);
                std::stable_sort(layers.begin(), layers.end(), [](const KitLayer& a, const KitLayer& b) { return a.lowVel < b.lowVel; });
                // Overlapping velocity ranges would sound together: each layer starts above the one below.
                int below = 0;
                bool first = true;
                for (KitLayer& l : layers)
                {
                    l.lowVel = std::max(l.lowVel, below + 1);
                    if (l.lowVel > l.highVel)
                        continue;
                    below = l.highVel;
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
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\n' || c == '\r'; }), name.end());
        if (name.size() > 40)
            name = name.substr(0, 40);
        if (kits.size() < kKitSlots && kits.size() > 1)
            name += " " + std::to_string(slot + 1);
        const std::regex item("add_menu_item\\(\\$kit, \"[^\"]*\", " + std::to_string(slot) + "\\)");
        scriptText = std::regex_replace(scriptText, item, "add_menu_item($kit, \"" + (name.empty() ? "Kit" : name) + "\", "
                                                              + std::to_string(slot) + ")");
    }

    std::ostringstream d;
    d << "{ 'Module':'Instrument', 'Name':" << quoted(instrument->getString(Instrument::kName) ? instrument->getString(Instrument::kName) : "RH-FUNX")
      << ", 'Pitch Bend Range':" << instrument->getInt(Instrument::kPitchBendRange) << ",\n  'Groups':[\n"
      << groups.str() << " ],\n  'Voice Groups':[ " << voiceGroups.str() << " ],\n  'FX Busses':[";
    for (int b = 0; b < instrument->getNumFXBusses(); ++b)
        d << (b ? ",\n    " : " ") << serializeToString(instrument->getChild(Instrument::kFXBusses, b), false);
    d << " ],\n  'MIDI Files':[";
    for (int m = 0; m < instrument->getCount(Instrument::kMIDIFiles); ++m)
        d << (m ? ",\n    " : " ") << serializeToString(instrument->getChild(Instrument::kMIDIFiles, m), false);
    d << " ],\n  'Scripts':[ { 'Module':'Script', 'Script Path':" << quoted(scriptPath) << ", 'Script':" << quoted(scriptText)
      << " } ] }\n";
    content.instrumentName = names.front();
    content.text = d.str();

    // What went where.
    for (size_t k = 0; k < kits.size(); ++k)
    {
        const Kit& kit = kits[k];
        std::vector<int> slots;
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

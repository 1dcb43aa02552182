// qe pack and qe info: building a content file from a folder of instrument descriptions, samples and
// MIDI phrases, and listing what a content file holds.

#include "QeCommands.h"
#include "QeGrooves.h"
#include "QeKit.h"

#include "ContentFileWriter.h"
#include "QEBlobFileReader.h"
#include "QEContentManager.h"
#include "platform/multi/BlobAccessAdapter.h"
#include "audio/LosslessAudio.h"
#include "audio/Overview.h"
#include "public/os/File.h"
#include "scripting/MidiFile.h"
#include "scripting/StandardMidiFile.h"
#include "state/DebugText.h"
#include "state/DescriptionText.h"
#include "state/Module.h"
#include "state/Zone.h"
#include "user-samples/SampleInfo.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qe
{
namespace
{
// Exit codes for the commands: 0 on success, 1 when the work itself failed (a message has already
// gone out through fail), 2 when the arguments do not fit and the caller should show the usage.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Failures go to the engine's debug text channel with a "qe: " prefix, never to `out`, so `out`
// carries only results and reports.
void fail(const std::string& message)
{
    debugLine(("qe: " + message).c_str());
}

// Reads the whole file byte for byte (binary mode, so line endings stay as they are). An empty
// file gives an empty text and true; only a file that cannot be opened, or a stream that breaks
// while reading, gives false.
bool readText(const fs::path& file, std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Compares the end of `text` with `tail` one ASCII character at a time after tolower, so
// "Groove.MID" ends with ".mid". A tail longer than the text never matches.
bool endsWithNoCase(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i]))
            != std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}


// What content.json may say: the instrument order, the version and the uuid.
struct PackSettings
{
    // Instrument names from content.json, written first and in this order; instruments it leaves
    // out follow in sorted name order.
    std::vector<std::string> order;
    // Used when content.json gives no version; readSettings accepts major and minor from 1 to 255
    // and patch from 0 to 255.
    int version[3] = {1, 1, 0};
    // Empty means writeContent sets the uuid derived from the packed content instead.
    std::string uuid;
};

// Accepts only the 8-4-4-4-12 layout: 36 characters, '-' exactly at positions 8, 13, 18 and 23 and
// a hexadecimal digit (either case) everywhere else.
bool validUuid(const std::string& uuid)
{
    if (uuid.size() != 36)
        return false;
    for (size_t i = 0; i < uuid.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i])))
            return false;
    }
    return true;
}

// A folder without content.json is fine and keeps the defaults. Any key that is present but
// malformed fails the whole pack, and `settings` may already be partly filled by then.
bool readSettings(const fs::path& folder, PackSettings& settings)
{
    const fs::path file = folder / "content.json";
    if (!fs::exists(file))
        return true;
    std::string text;
    if (!readText(file, text))
    {
        fail("cannot read " + file.string());
        return false;
    }
    // Parsing without exceptions: bad JSON comes back as a discarded value instead of throwing.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
    {
        fail(file.string() + ": not a JSON object");
        return false;
    }
    if (json.contains("instruments"))
    {
        if (!json["instruments"].is_array())
        {
            fail(file.string() + ": \"instruments\" must be a list of instrument names");
            return false;
        }
        for (const auto& name : json["instruments"])
        {
            if (!name.is_string())
            {
                fail(file.string() + ": \"instruments\" must be a list of instrument names");
                return false;
            }
            settings.order.push_back(name.get<std::string>());
        }
    }
    if (json.contains("version"))
    {
        const auto& v = json["version"];
        int parts[3] = {0, 0, 0};
        char tail = 0;
        // The trailing %c catches anything after the patch number: "1.2.3" converts three fields
        // and passes, "1.2.3b" converts four and "1.2" two, so both fail. Minor 0 is refused, so
        // "2.0.3" fails as well.
        if (!v.is_string()
            || std::sscanf(v.get<std::string>().c_str(), "%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &tail) != 3
            || parts[0] < 1 || parts[0] > 255 || parts[1] < 1 || parts[1] > 255 || parts[2] < 0 || parts[2] > 255)
        {
            fail(file.string() + ": \"version\" must read \"MAJOR.MINOR.PATCH\", at least \"1.1.0\", each part up to 255");
            return false;
        }
        std::copy(parts, parts + 3, settings.version);
    }
    if (json.contains("uuid"))
    {
        if (!json["uuid"].is_string() || !validUuid(json["uuid"].get<std::string>()))
        {
            fail(file.string() + ": \"uuid\" must be 36 characters: hexadecimal digits in groups 8-4-4-4-12");
            return false;
        }
        settings.uuid = json["uuid"].get<std::string>();
    }
    return true;
}

// A content set without a stated uuid gets one derived from what it holds (instrument texts and sample
// frames), so that packing the same folder twice gives the same identifier and changed content a new one.
class UuidHash
{
public:
    // Folds every byte into two 64-bit running values, each with its own seed and step, so the 128
    // bits that text() prints come from two different mixes of the same bytes.
    void add(const void* bytes, size_t count)
    {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < count; ++i)
        {
            a = (a ^ p[i]) * 0x100000001b3ull;
            b = (b ^ p[i]) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
        }
        // Mixing a marker into `a` after each item makes the split matter, so the items "ab","c"
        // and "a","bc" end up with different values of `a`.
        a = (a ^ 0xff) * 0x100000001b3ull; // separates consecutive items
    }
    void add(const std::string& text) { add(text.data(), text.size()); }
    // Lays the 128 bits out in uuid form: `a` fills the first three groups (32, 16 and 16 bits),
    // the top 16 bits of `b` the fourth and its low 48 bits the fifth. The 36 characters and the
    // terminator fit in the 40-byte buffer.
    std::string text() const
    {
        char out[40];
        std::snprintf(out, sizeof(out), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                      static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                      static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
        return out;
    }

private:
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
};

// Fills MidiFile modules that name a Standard MIDI File ("Name" ending in ".mid", relative to the
// folder) with its phrase data, as qe midi2data does; the module's name becomes the file's stem.
// Returns false (with a message) when such a file cannot be read.
bool fillMidiFiles(Module* instrument, const fs::path& folder, bool& changed)
{
    // forEachModule cannot stop early, so after the first failure `ok` turns every later visit
    // into a no-op and only the first message is reported.
    bool ok = true;
    forEachModule(instrument, [&](Module* module) {
        auto* midi = dynamic_cast<MidiFile*>(module);
        if (midi == nullptr || !ok)
            return;
        // Only names ending in ".mid" (any case) are taken as files; other MidiFile modules keep
        // the data they already hold.
        const std::string name = midi->getString(MidiFile::kName);
        if (!endsWithNoCase(name, ".mid"))
            return;
        const fs::path file = folder / name;
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes;
        if (in)
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        StandardMidiFile::Contents contents;
        std::string error;
        // An unopenable file and one above the reader's size limit get the same message; the limit
        // is checked before any parsing.
        if (!in || bytes.size() > StandardMidiFile::kMaxFileBytes)
        {
            fail("cannot read the MIDI file " + file.string());
            ok = false;
            return;
        }
        if (!StandardMidiFile::read(bytes.data(), bytes.size(), contents, error))
        {
            fail(file.string() + ": " + error);
            ok = false;
            return;
        }
        // "phrases/Funk.mid" becomes "Funk". Setting the name, writing the phrase data and then
        // prepare() leave the module as qe midi2data would; `changed` tells the caller to
        // serialize the instrument again.
        midi->setString(MidiFile::kName, fs::path(name).stem().string().c_str());
        StandardMidiFile::writeData(*midi, contents);
        midi->prepare();
        changed = true;
    });
    return ok;
}

// One sample file as it goes into the content file: little-endian frames of 16, 24 or 32 (float) bits.
struct LoadedSample
{
    // Filled so that `format` is 16, 24 or 32 and positive by the time a loader returns true;
    // `bytes` holds channels × length × format/8 bytes.
    SampleFileInfo info;
    std::vector<uint8_t> bytes;
};

// FLAC files (common in drum kits), and other files the engine's reader refuses, through libsndfile:
// 24-bit sources as 24-bit frames, all others as 16-bit frames.
bool loadWithSndfile(const fs::path& path, LoadedSample& sample)
{
    // libsndfile's open error is read by passing a null handle to sf_strerror, since no handle
    // exists when opening fails.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (f == nullptr)
    {
        fail(path.string() + ": " + sf_strerror(nullptr));
        return false;
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    // Only 24-bit PCM keeps its width; every other subtype, 32-bit float and 32-bit integer
    // included, is read as 16-bit frames.
    const int bits = subtype == SF_FORMAT_PCM_24 ? 24 : 16;
    // Caps frames × channels at 2^31 values, so the int buffer below and its byte count stay
    // bounded; a stereo file may have at most 2^30 frames.
    if (info.channels < 1 || info.channels > 16 || info.frames < 0 || info.frames > (int64_t(1) << 31) / info.channels)
    {
        sf_close(f);
        fail(path.string() + ": unsupported channel count or length");
        return false;
    }
    // Reads interleaved values, channels × frames ints in all, in one call.
    std::vector<int> values(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_int(f, values.data(), info.frames);
    sf_close(f);
    if (read != info.frames)
    {
        fail("cannot read the frames of " + path.string());
        return false;
    }
    sample.info = SampleFileInfo();
    sample.info.channels = info.channels;
    sample.info.sampleRate = static_cast<float>(info.samplerate);
    sample.info.length = static_cast<int>(info.frames);
    sample.info.format = bits;
    // Two bytes per value for 16 bits, three for 24.
    sample.bytes.resize(values.size() * static_cast<size_t>(bits / 8));
    uint8_t* out = sample.bytes.data();
    for (int v : values)
    {
        // libsndfile gives every sample left-aligned in 32 bits.
        const uint32_t u = static_cast<uint32_t>(v);
        // Keeps the top 16 or 24 bits and writes them low byte first: for 24 bits the bytes come
        // from bit 8, bit 16 and bit 24 of the value.
        if (bits == 24)
            *out++ = static_cast<uint8_t>(u >> 8);
        *out++ = static_cast<uint8_t>(u >> 16);
        *out++ = static_cast<uint8_t>(u >> 24);
    }
    return true;
}

// Picks the reader: FLAC goes to libsndfile at once, other files to the engine's reader, unless
// that reader opens the file but refuses it and libsndfile can open it.
bool loadSampleFile(const fs::path& path, LoadedSample& sample)
{
    std::string extension = path.extension().string();
    // Lowercased, so ".FLAC" and ".Flac" are handled like ".flac".
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".flac")
        return loadWithSndfile(path, sample);
    // What the engine's reader cannot read (8-bit WAV, for one) libsndfile may.
    {
        File probe;
        SampleFileInfo info;
        std::string why;
        // A file that cannot be opened here is not retried with libsndfile and ends with "sample
        // file not found" below.
        if (probe.open(path.string()) && !SampleInfo::readFile(probe, info, why))
        {
            SF_INFO other{};
            if (SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &other))
            {
                // The probe handle is only a check; loadWithSndfile opens the file again itself.
                sf_close(f);
                return loadWithSndfile(path, sample);
            }
        }
    }
    File file;
    if (!file.open(path.string()))
    {
        fail("sample file not found: " + path.string());
        return false;
    }
    std::string error;
    if (!SampleInfo::readFile(file, sample.info, error))
    {
        fail(path.string() + ": " + error);
        return false;
    }
    if (sample.info.channels > 16)
    {
        fail(path.string() + ": more than 16 channels");
        return false;
    }
    // The engine's reader gives the offset and length of the frame data; those bytes are copied
    // raw into `bytes`.
    sample.bytes.resize(sample.info.dataBytes);
    if (!file.readAt(sample.info.dataOffset, sample.bytes.data(), sample.bytes.size()))
    {
        fail("cannot read the frames of " + path.string());
        return false;
    }
    // Big-endian frames are stored little-endian.
    if (sample.info.format < 0)
    {
        // A negative format marks big-endian frames of that width: -24 gives width 3, so every
        // 3-byte sample is reversed in place and the format becomes 24. A trailing piece shorter
        // than one sample is left as it is.
        const size_t width = static_cast<size_t>(-sample.info.format) / 8;
        for (size_t i = 0; i + width <= sample.bytes.size(); i += width)
            std::reverse(sample.bytes.begin() + static_cast<long>(i), sample.bytes.begin() + static_cast<long>(i + width));
        sample.info.format = -sample.info.format;
    }
    return true;
}

// Turns little-endian 16- or 24-bit frames into sign-extended integers for the lossless encoder;
// writeContent calls it only for those two widths.
std::vector<int32_t> integerValues(const LoadedSample& sample)
{
    const size_t width = static_cast<size_t>(sample.info.format) / 8;
    std::vector<int32_t> values(sample.bytes.size() / width);
    const uint8_t* p = sample.bytes.data();
    for (size_t i = 0; i < values.size(); ++i, p += width)
        values[i] = width == 2 ? static_cast<int16_t>(p[0] | (p[1] << 8))
                               : static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
    return values;
}

// The user's content folder, where the plug-in lists content files to choose from (the same place as
// PlatformPaths::userContentFolder of the plug-in): $RHFUNX_HOME/data, else $XDG_DATA_HOME, else
// ~/.local/share, followed by ZUVO/RH-FUNX/Content.
fs::path userContentFolder()
{
    // An unset variable and one holding a relative path are treated the same and give an empty
    // path, so the next choice is tried.
    auto absolute = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && fs::path(value).is_absolute() ? fs::path(value) : fs::path();
    };
    fs::path data = absolute("RHFUNX_HOME");
    if (!data.empty())
        data /= "data";
    else
        data = absolute("XDG_DATA_HOME");
    if (data.empty())
        data = absolute("HOME") / ".local/share";
    return data / "ZUVO" / "RH-FUNX" / "Content";
}

// "Kit A + Kit B + Grooves", safe as a file name everywhere: no path or shell-awkward characters, at most
// 100 characters.
std::string readableFileName(const std::vector<std::string>& parts)
{
    // Parts are joined with " + ": {"Kit A", "Funk/Soul"} becomes "Kit A + Funk-Soul" once the
    // slash is replaced.
    std::string name;
    for (const std::string& part : parts)
        name += (name.empty() ? "" : " + ") + part;
    static const std::string awkward = "/\\:*?\"<>|";
    std::string safe;
    for (char c : name)
        safe += static_cast<unsigned char>(c) < 0x20 || awkward.find(c) != std::string::npos ? '-' : c;
    // Cut at 100 characters first, then leading and trailing spaces and dots are trimmed, so the
    // result can be shorter than 100.
    safe = safe.substr(0, 100);
    while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.'))
        safe.pop_back();
    while (!safe.empty() && (safe.front() == ' ' || safe.front() == '.'))
        safe.erase(safe.begin());
    // A name with nothing left after trimming falls back to "Content".
    return safe.empty() ? "Content" : safe;
}

int writeContent(const std::vector<std::pair<std::string, std::string>>& instruments,
                 const std::vector<std::pair<std::string, fs::path>>& samples, const PackSettings& settings,
                 const std::string& output, bool codec, int startMs, int overviewPoints, std::ostream& out,
                 const std::string& copySamplesFrom = {});

// Runs in one of two modes: a pack folder (instruments/, samples, content.json) or, given any
// --kit or --grooves, the kit instrument built from a template. Options and the one positional
// folder may come in any order.
int commandPack(const std::vector<std::string>& args, std::ostream& out)
{
    std::string folderText, output, templateFile;
    std::vector<std::pair<std::string, std::string>> kits; // --kit FILE [--map FILE]
    std::vector<std::string> grooves;                      // --grooves FOLDER
    bool templateGiven = false;
    bool codec = false;
    bool strict = false;
    bool install = false;
    int startMs = 0, overviewPoints = 0;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Takes the next argument as a whole base-10 number within [low, high]. It consumes that
        // argument even when it rejects it, which does not matter since rejection ends the
        // command.
        auto number = [&](int& value, int low, int high) {
            if (i + 1 >= args.size())
                return false;
            char* end = nullptr;
            const long v = std::strtol(args[++i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != 0 || v < low || v > high)
                return false;
            value = static_cast<int>(v);
            return true;
        };
        if (a == "-o" && i + 1 < args.size())
            output = args[++i];
        else if (a == "--kit" && i + 1 < args.size())
            kits.emplace_back(args[++i], "");
        else if (a == "--grooves" && i + 1 < args.size())
            grooves.push_back(args[++i]);
        else if (a == "--map" && i + 1 < args.size())
        {
            // A map belongs to the kit before it.
            if (kits.empty() || !kits.back().second.empty())
                return kUsage;
            // Each --kit takes at most one --map, and that map has to come straight after its kit;
            // a map with no kit before it, or a second one, is a usage error.
            kits.back().second = args[++i];
        }
        else if (a == "--template" && i + 1 < args.size())
        {
            templateFile = args[++i];
            templateGiven = true;
        }
        else if (a == "--codec")
            codec = true;
        else if (a == "--strict")
            strict = true;
        else if (a == "--install")
            install = true;
        else if (a == "--start-ms")
        {
            if (!number(startMs, 0, 60000))
                return kUsage;
        }
        else if (a == "--overview")
        {
            if (!number(overviewPoints, 0, 65536))
                return kUsage;
        }
        else if (folderText.empty())
            folderText = a;
        else
            return kUsage;
    }
    const bool rhfunx = !kits.empty() || !grooves.empty();
    // Exactly one of -o and --install must be given (both, or neither, makes the two sides equal);
    // a folder is needed exactly when neither --kit nor --grooves is there; --template and
    // --install are only for kit mode.
    if (output.empty() == !install || folderText.empty() != rhfunx || ((templateGiven || install) && !rhfunx))
        return kUsage;
    if (rhfunx)
    {
        // Five or fewer kits are accepted.
        if (kits.size() > 5)
        {
            fail("RH-FUNX has five kit slots: at most five --kit");
            return kFailed;
        }
        // RH-FUNX's instrument with the kits in its kit slots, or with its own kits (whose samples are
        // taken over from the template as they are), and the groove folders as styles of their own.
        const std::string templatePath = templateGiven ? templateFile : defaultKitTemplate();
        KitContent content;
        std::string error;
        std::ostringstream report;
        // With no --kit the template's instrument is used as it is and its already packed samples
        // are copied over below; with kits, buildKitContent puts them into the template.
        bool built = kits.empty() ? readTemplate(templatePath, content, error)
                                  : buildKitContent(kits, templatePath, content, report, error, strict);
        if (built && kits.empty())
            content.copySamplesFrom = templatePath;
        std::vector<GrooveStyle> styles(grooves.size());
        // Stops at the first groove folder that fails, so `error` holds that folder's message.
        for (size_t g = 0; built && g < grooves.size(); ++g)
            built = readGrooveFolder(grooves[g], styles[g], report, error);
        if (built && !styles.empty())
            built = addGrooveStyles(content.text, styles, report, error);
        if (!built)
        {
            fail(error);
            return kFailed;
        }
        std::string target = output;
        if (install)
        {
            // Where the plug-in lists content to choose from, under a name that says what it holds.
            std::vector<std::string> parts = content.kitNames;
            // The file name lists the kit names and then the style names, or the instrument's name
            // alone when no kits were given.
            if (parts.empty())
                parts.push_back("RH-FUNX");
            for (const GrooveStyle& style : styles)
                parts.push_back(style.name);
            const fs::path folder = userContentFolder();
            std::error_code code;
            fs::create_directories(folder, code);
            if (code)
            {
                fail("cannot make " + folder.string() + ": " + code.message());
                return kFailed;
            }
            // Installing writes "<name>.blob" in the user's content folder and overwrites a file
            // of the same name there.
            target = (folder / (readableFileName(parts) + ".blob")).string();
        }
        // The build report comes out before writing, so it is shown even when writing fails.
        out << report.str();
        // Kit mode reads no content.json: default version 1.1.0 and a uuid derived from the
        // content.
        PackSettings settings;
        std::vector<std::pair<std::string, fs::path>> samples(content.samples.begin(), content.samples.end());
        const int written = writeContent({{content.instrumentName, content.text}}, samples, settings, target, codec, startMs,
                                         overviewPoints, out, content.copySamplesFrom);
        if (written == kOk && install)
            out << "installed: RH-FUNX lists \"" << fs::path(target).stem().string() << "\" among the content to choose from\n";
        return written;
    }
    const fs::path folder(folderText);
    const fs::path instrumentFolder = folder / "instruments";
    std::error_code code;
    if (!fs::is_directory(instrumentFolder, code))
    {
        fail(folderText + " has no instruments folder");
        return kFailed;
    }
    PackSettings settings;
    if (!readSettings(folder, settings))
        return kFailed;

    // Instruments: every description text under instruments/, named by its file name.
    std::map<std::string, fs::path> found;
    // Walks every subfolder of instruments/; an error stops the walk and is reported after the
    // loop instead of throwing.
    for (auto it = fs::recursive_directory_iterator(instrumentFolder, code); !code && it != fs::recursive_directory_iterator();
         it.increment(code))
    {
        if (!it->is_regular_file() || !endsWithNoCase(it->path().filename().string(), ".txt"))
            continue;
        const std::string name = it->path().stem().string();
        // Instruments are named by file stem alone, so "a/Bass.txt" and "b/Bass.txt" clash even
        // though they lie in different folders.
        if (!found.emplace(name, it->path()).second)
        {
            fail("two instruments are named " + name);
            return kFailed;
        }
    }
    if (code)
    {
        fail("cannot list " + instrumentFolder.string() + ": " + code.message());
        return kFailed;
    }
    // content.json's names come first, and every one of them must exist; the remaining instruments
    // follow in the map's sorted name order.
    std::vector<std::string> order = settings.order;
    for (const std::string& name : order)
        if (found.count(name) == 0)
        {
            fail("content.json names the instrument " + name + ", which instruments/ does not hold");
            return kFailed;
        }
    for (const auto& entry : found)
        if (std::find(order.begin(), order.end(), entry.first) == order.end())
            order.push_back(entry.first);
    if (order.empty())
    {
        fail(instrumentFolder.string() + " holds no instrument (*.txt)");
        return kFailed;
    }

    std::vector<std::pair<std::string, std::string>> instruments;
    std::vector<std::string> sampleNames; // in the order the instruments name them
    std::set<std::string> seen;
    for (const std::string& name : order)
    {
        std::string text;
        if (!readText(found[name], text))
        {
            fail("cannot read " + found[name].string());
            return kFailed;
        }
        // The instrument text is parsed only to check its type, fill in MIDI phrases and find its
        // samples; the unique_ptr frees the module after each instrument.
        std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
        if (module == nullptr || std::strcmp(module->getTypeName(), "Instrument") != 0)
        {
            fail(found[name].string() + " is not an instrument description");
            return kFailed;
        }
        bool changed = false;
        if (!fillMidiFiles(module.get(), folder, changed))
            return kFailed;
        // Serialized again only when a MIDI file was filled in, so an unchanged description goes
        // into the content file byte for byte as it was read.
        if (changed)
            text = serializeToString(module.get(), false);
        // Collects the sample name of every zone, each name once across all instruments and in
        // first-seen order; a name shared by several instruments is packed only once.
        forEachModule(module.get(), [&](Module* m) {
            auto* zone = dynamic_cast<Zone*>(m);
            if (zone == nullptr)
                return;
            const char* named = zone->getString(Zone::kSample);
            const std::string sample = named != nullptr ? named : "";
            // '<' and '>' name user sample files on the player's disk, not content samples.
            if (sample.empty() || sample[0] == '<' || sample[0] == '>' || !seen.insert(sample).second)
                return;
            sampleNames.push_back(sample);
        });
        instruments.emplace_back(name, text);
    }

    std::vector<std::pair<std::string, fs::path>> samples;
    for (const std::string& name : sampleNames)
        samples.emplace_back(name, folder / name);
    return writeContent(instruments, samples, settings, output, codec, startMs, overviewPoints, out);
}

// Takes every sample of another content file over as it lies there (plain or compressed, with its
// start portion and extra data), and that file's start portion length.
bool copySamples(const std::string& file, QuarnEngine::ContentFileWriter& writer, UuidHash& hash, size_t& copied, long long& storedBytes)
{
    // Opens the other content file the way the engine reads it: file reader, blob adapter, content
    // manager and then its sample index.
    QuarnEngine::QEBlobFileReader reader;
    if (!reader.setPath(file))
    {
        fail("cannot open " + file);
        return false;
    }
    QuarnEngine::BlobAccessAdapter adapter(&reader);
    QuarnEngine::QEContentManager manager;
    manager.setBlobAccessAdapter(&adapter);
    std::vector<QuarnEngine::BlobSampleIndex> records;
    if (!manager.initialise() || !manager.getSampleIndex(records))
    {
        fail(file + " is not a valid content file");
        return false;
    }
    // Overrides the start portion length set by writeContent, which works only because
    // writeContent calls this after setting its own.
    writer.setSampleStartsMsec(manager.sampleStartsMsec());
    for (const auto& r : records)
    {
        const std::string name(r.name, strnlen(r.name, sizeof(r.name)));
        std::vector<uint8_t> start(r.startSize), data(r.dataSize), extra(r.extraSize);
        // A record with neither start bytes nor data is treated as damaged and fails the copy
        // rather than being written empty.
        const bool damaged = r.startSize == 0 && r.dataSize == 0;
        if (damaged || (r.startSize > 0 && !reader.readBlob(start.data(), r.startOffset, r.startSize))
            || (r.dataSize > 0 && !reader.readBlob(data.data(), r.dataOffset, r.dataSize))
            || (r.extraSize > 0 && !reader.readBlob(extra.data(), r.extraOffset, r.extraSize)))
        {
            fail(file + ": cannot read its sample " + name);
            return false;
        }
        // Only the name and the data part go into the uuid hash; for compressed samples the block
        // index in `start` is left out.
        hash.add(name);
        hash.add(data.data(), data.size());
        storedBytes += static_cast<long long>(start.size() + data.size());
        if (r.compression != 0)
        {
            QuarnEngine::ContentFileWriter::CompressedSample sample;
            sample.name = name;
            sample.sampleRate = r.sampleRate;
            sample.channels = r.channels;
            sample.format = r.sampleFormat;
            sample.length = r.lengthFrames;
            // For compressed samples the start part holds the block index and the data part the
            // compressed blocks.
            sample.blockIndex = std::move(start);
            sample.blocks = std::move(data);
            sample.extra = std::move(extra);
            writer.addSample(std::move(sample));
        }
        else
        {
            QuarnEngine::ContentFileWriter::PlainSample sample;
            sample.name = name;
            sample.sampleRate = r.sampleRate;
            sample.channels = r.channels;
            sample.format = r.sampleFormat;
            sample.length = r.lengthFrames;
            // The start portion and the rest are joined into one frame buffer; startPortionBytes
            // tells the writer where to split them again.
            sample.startPortionBytes = r.startSize;
            sample.frames = std::move(start);
            sample.frames.insert(sample.frames.end(), data.begin(), data.end());
            sample.extra = std::move(extra);
            writer.addSample(std::move(sample));
        }
        ++copied;
    }
    return true;
}

// Writes the content file: the instruments, then every sample (content name, file) in the order given.
int writeContent(const std::vector<std::pair<std::string, std::string>>& instruments,
                 const std::vector<std::pair<std::string, fs::path>>& samples, const PackSettings& settings,
                 const std::string& output, bool codec, int startMs, int overviewPoints, std::ostream& out,
                 const std::string& copySamplesFrom)
{
    // Order matters: version and start portion length first, then instruments, copied samples,
    // loaded samples, and the uuid only once all of them have gone into the hash.
    QuarnEngine::ContentFileWriter writer;
    writer.setVersion(settings.version[0], settings.version[1], settings.version[2]);
    writer.setSampleStartsMsec(startMs);
    UuidHash hash;
    for (const auto& [name, text] : instruments)
    {
        writer.addInstrument(name, text);
        hash.add(name);
        hash.add(text);
    }

    long long plainBytes = 0, storedBytes = 0;
    size_t copied = 0;
    // Copied samples come before the loaded ones and count toward the totals reported at the end.
    if (!copySamplesFrom.empty() && !copySamples(copySamplesFrom, writer, hash, copied, storedBytes))
        return kFailed;
    for (const auto& [name, path] : samples)
    {
        LoadedSample sample;
        if (!loadSampleFile(path, sample))
            return kFailed;
        const SampleFileInfo& info = sample.info;
        std::vector<uint8_t> overview;
        if (overviewPoints > 0)
        {
            int points = overviewPoints;
            // Allocated with four spare bytes beyond Overview::sizeInBytes, then cut to `points`
            // bytes, which are stored as the sample's extra data.
            overview.resize(static_cast<size_t>(Overview::sizeInBytes(points)) + 4);
            Overview::calculate(sample.bytes.data(), info.length * info.channels, info.format, points, 0.0f, overview.data());
            overview.resize(static_cast<size_t>(points));
        }
        plainBytes += static_cast<long long>(sample.bytes.size());
        hash.add(name);
        hash.add(sample.bytes.data(), sample.bytes.size());
        // Only 16- and 24-bit integer frames are encoded; 32-bit float samples stay plain even
        // with --codec.
        if (codec && (info.format == 16 || info.format == 24))
        {
            std::vector<uint8_t> blockIndex, data;
            LosslessAudio::encode(integerValues(sample).data(), info.channels, info.length, info.format, blockIndex, data);
            storedBytes += static_cast<long long>(blockIndex.size() + data.size());
            QuarnEngine::ContentFileWriter::CompressedSample stored;
            stored.name = name;
            stored.sampleRate = info.sampleRate;
            stored.channels = info.channels;
            stored.format = info.format;
            stored.length = static_cast<uint32_t>(info.length);
            stored.blockIndex = std::move(blockIndex);
            stored.blocks = std::move(data);
            stored.extra = std::move(overview);
            writer.addSample(std::move(stored));
        }
        else
        {
            const int frameBytes = info.channels * info.format / 8;
            // Start portion = ceil(startMs × rate / 1000) frames, capped at the whole sample: 50
            // ms of 44100 Hz stereo 16-bit gives 2205 frames × 4 bytes = 8820 bytes.
            const long long startFrames = static_cast<long long>(std::ceil(startMs * info.sampleRate / 1000.0));
            const uint32_t startBytes = static_cast<uint32_t>(
                std::min<long long>(startFrames * frameBytes, static_cast<long long>(sample.bytes.size())));
            storedBytes += static_cast<long long>(sample.bytes.size());
            QuarnEngine::ContentFileWriter::PlainSample stored;
            stored.name = name;
            stored.sampleRate = info.sampleRate;
            stored.channels = info.channels;
            stored.format = info.format;
            stored.length = static_cast<uint32_t>(info.length);
            stored.frames = std::move(sample.bytes);
            stored.startPortionBytes = startBytes;
            stored.extra = std::move(overview);
            writer.addSample(std::move(stored));
        }
    }
    // A uuid from content.json wins; otherwise the hash of all instruments and samples, so packing
    // the same content twice gives the same uuid.
    writer.setUuid(settings.uuid.empty() ? hash.text() : settings.uuid);
    std::string error;
    if (!writer.write(output, error))
    {
        fail(error);
        return kFailed;
    }
    out << "packed " << instruments.size() << " instrument(s) and " << samples.size() + copied << " sample(s) into "
        << output << " (" << storedBytes << " bytes of sample data";
    // The ratio is shown only with --codec; plainBytes counts only samples loaded from files, not
    // copied ones, while storedBytes includes both.
    if (codec && plainBytes > 0)
        out << ", " << std::fixed << std::setprecision(1) << 100.0 * static_cast<double>(storedBytes) / static_cast<double>(plainBytes)
            << " % of " << plainBytes;
    out << ")\n";
    return kOk;
}

// Negative formats are the big-endian variants of the same widths; any other value prints "?".
const char* formatName(int format)
{
    switch (format)
    {
    case 16: return "16-bit";
    case 24: return "24-bit";
    case 32: return "32-bit float";
    case -16: return "16-bit BE";
    case -24: return "24-bit BE";
    case -32: return "32-bit float BE";
    default: return "?";
    }
}

// Expects exactly "info FILE"; reads the file the way the engine would and prints its header, the
// instrument index and one row per sample record.
int commandInfo(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 2)
        return kUsage;
    const std::string& path = args[1];
    QuarnEngine::QEBlobFileReader reader;
    if (!reader.setPath(path))
    {
        fail("cannot open " + path);
        return kFailed;
    }
    QuarnEngine::BlobAccessAdapter adapter(&reader);
    QuarnEngine::QEContentManager manager;
    manager.setBlobAccessAdapter(&adapter);
    std::vector<QuarnEngine::BlobSampleIndex> records;
    if (!manager.initialise() || !manager.getSampleIndex(records))
    {
        fail(path + " is not a valid content file");
        return kFailed;
    }
    out << "content file  " << path << "\n";
    out << "version       " << int(manager.versionMajor()) << '.' << int(manager.versionMinor()) << '.'
        << int(manager.versionPatch()) << "\n";
    out << "uuid          " << manager.getContentSetUUID() << "\n";
    out << "start portion " << manager.sampleStartsMsec() << " ms\n\n";

    const std::vector<QuarnEngine::InstrumentIndex> index = manager.instruments();
    out << "instruments: " << index.size() << "\n";
    out << "  " << std::left << std::setw(32) << "name" << std::right << std::setw(12) << "bytes" << "\n";
    for (const auto& entry : index)
        out << "  " << std::left << std::setw(32) << entry.name << std::right << std::setw(12) << entry.size << "\n";

    out << "\nsamples: " << records.size() << "\n";
    out << "  " << std::left << std::setw(40) << "name" << std::right << std::setw(10) << "frames" << std::setw(8)
        << "rate" << std::setw(4) << "ch" << "  " << std::left << std::setw(16) << "format" << std::setw(12)
        << "stored" << std::right << std::setw(10) << "start" << std::setw(12) << "data" << std::setw(8) << "extra"
        << "\n";
    for (const auto& r : records)
    {
        const std::string name(r.name, strnlen(r.name, sizeof(r.name)));
        const bool damaged = r.startSize == 0 && r.dataSize == 0; // damaged records keep no data
        out << "  " << std::left << std::setw(40) << name << std::right << std::setw(10) << r.lengthFrames
            << std::setw(8) << r.sampleRate << std::setw(4) << r.channels << "  " << std::left << std::setw(16)
            << formatName(r.sampleFormat) << std::setw(12)
            << (damaged ? "damaged" : r.compression != 0 ? "lossless" : "plain") << std::right << std::setw(10)
            << r.startSize << std::setw(12) << r.dataSize << std::setw(8) << r.extraSize << "\n";
    }
    return kOk;
}
} // namespace

int commandContent(const std::vector<std::string>& args, std::ostream& out)
{
    // args.at(0) throws on empty arguments; any first word other than "pack" runs info.
    return args.at(0) == "pack" ? commandPack(args, out) : commandInfo(args, out);
}
// Parses the text only to find zones; text that is no Instrument, or in which no sample resolves,
// comes back exactly as given.
std::string resolvePlainSamples(const std::string& text, const std::string& descriptionPath,
                                std::vector<std::string>& missing)
{
    std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
    if (module == nullptr || std::strcmp(module->getTypeName(), "Instrument") != 0)
        return text;
    // The pack folder: the parent of an "instruments" folder above the description, else its folder.
    const fs::path description = fs::absolute(fs::path(descriptionPath));
    fs::path folder = description.parent_path();
    // Looks upward from the description's folder, and the nearest folder named "instruments" wins:
    // for /w/kit/instruments/drums/a.txt the pack folder is /w/kit. When none is found, the
    // description's own folder is used.
    for (fs::path up = description.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path())
        if (up.filename() == "instruments")
        {
            folder = up.parent_path();
            break;
        }
    std::set<std::string> reported;
    bool changed = false;
    forEachModule(module.get(), [&](Module* m) {
        auto* zone = dynamic_cast<Zone*>(m);
        if (zone == nullptr)
            return;
        const char* named = zone->getString(Zone::kSample);
        const std::string sample = named != nullptr ? named : "";
        // Names starting with '<' or '>' already point at files on disk and are left alone.
        if (sample.empty() || sample[0] == '<' || sample[0] == '>')
            return;
        std::error_code code;
        const fs::path file = folder / sample;
        if (fs::is_regular_file(file, code))
        {
            // An existing file becomes "<" followed by its full path, the form for a sample file
            // on the player's disk.
            zone->setString(Zone::kSample, ("<" + file.string()).c_str());
            changed = true;
        }
        else if (reported.insert(sample).second)
        {
            // `reported` keeps a name that several zones use from being listed more than once,
            // while `missing` keeps the order names were first met in.
            missing.push_back(sample);
        }
    });
    // Serialized again only when at least one zone changed, so untouched text keeps its original
    // form.
    return changed ? serializeToString(module.get(), false) : text;
}
} // namespace qe

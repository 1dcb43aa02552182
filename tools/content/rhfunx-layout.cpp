// rhfunx-layout: writes the RH-FUNX instrument description into a content folder ready for qe pack.
//
//   rhfunx-layout --script SCRIPT --grooves FILE.groove... -o FOLDER [--check-samples] [--placeholders]
//
// FOLDER/instruments/RH-FUNX.txt holds one instrument with every kit: for each kit and sound two
// groups (the round-robin variants), each with three zones (the velocity layers) and an amplitude
// envelope that the script shortens per note ("decay", the mod wheel's open hat), the phrases of every
// style as MidiFile modules naming phrases/<id>-<NN>.mid (qe pack fills them from those files, which
// groove2mid writes), and the instrument script. The group of kit k, sound s (0..15) and variant r
// (0..1) is k * 32 + s * 2 + r; the script chooses groups by that rule. FOLDER/content.json names
// the instrument. With --check-samples every sample file must exist below FOLDER. --placeholders first
// writes a short decaying sine struck by a burst of noise under every sample name (a stand-in kit for
// tests and for working on the script before the real kits exist; never ship or commit these).

#include "GrooveFile.h"
#include "../common/WavWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const char* const kInstrumentName = "RH-FUNX";
const char* const kKits[] = {"Acoustic", "Vintage", "Electronic", "Lo-Fi", "Big Room"};
constexpr int kNumKits = 5;
constexpr int kVariants = 2;
constexpr int kLayers = 3;
// Velocity ranges of the layers, soft to hard: ghost notes, normal hits, accents.
constexpr int kLayerLow[kLayers] = {1, 64, 105};
constexpr int kLayerHigh[kLayers] = {63, 104, 127};
// Closed, pedal and open hihat share one voice: a new hat chokes the ringing one.
bool isHat(int sound) { return sound == 6 || sound == 8 || sound == 10; }
constexpr int kMaxVoices = 96;
constexpr int kHatFadeMs = 25;
// Every group's amplitude envelope: full level from the first sample, a hold, then an exponential fall
// to silence (Sustain 0 ends the voice there). The script stretches hold and decay together for each
// note through event parameter 0 (routed to both times at depth 1, so a value of x millionths
// multiplies them by e^(7.45228 x / 10^6)): at 0 they are 0.3 s and 0.7 s, the whole envelope one
// second. A released voice (the host's all-notes-off) falls silent over about 19 ms.
const char* const kAmpEnvelope =
    "'ModSources':[ { 'Module':'ModSourceADSR', 'Attack':0, 'Hold':0.466396, 'Decay':0.580093, 'Decay Curve':75,\n"
    "          'Sustain':0, 'Release':0.011, 'ModRoutings':[\n"
    "            { 'Module':'ModRouting', 'Source':'Event Param 0', 'Dest':'Hold', 'Depth':1 },\n"
    "            { 'Module':'ModRouting', 'Source':'Event Param 0', 'Dest':'Decay', 'Depth':1 } ] } ],\n"
    "      'ModRoutings':[ { 'Module':'ModRouting', 'Source':'Mod 1', 'Dest':'Volume', 'Depth':1 } ],\n";
// Every sample peaks near full scale on its own; a whole groove (kick, snare, hats and a cymbal at
// once, through a loud mix character) needs this much headroom to stay below 0 dBFS.
constexpr int kZoneHeadroomDb = -6;

// The effect busses. Every group plays into "Mix", whose chain holds the effects of all six mix
// characters (the script turns on those of the chosen character, blends them by the amount and
// bypasses the rest) and the sends into the parallel busses: "Room" (room ambience, squashed),
// "Wide" (a chorus on the highs), "Reverb" (the "reverb" control). Everything meets in "Master":
// the "filter" control's low-pass/high-pass and a soft clip that keeps peaks below full scale.
// Between "Mix" and "Room" sit the busses of the instrument's own outputs 2 to 8 ("Kick" ... "Ambience",
// one each): a sound the script routes to one of those outputs plays into its bus instead of "Mix",
// which passes it on dry, with sends into "Room" and "Reverb" that the script keeps at the levels of
// the Mix bus's own. The script also sends "Room" and "Reverb" to output 8 when the host listens to it.
// Effects start bypassed or neutral; the script sets them from the controls when it starts.
// The script addresses busses and effects by position: keep its constants in step with this list.
const char* const kOutputBusNames[] = {"Kick", "Snare", "Hats", "Toms", "Cymbals", "Percussion", "Ambience"};
constexpr int kNumOutputBusses = 7;
// Output numbers of the busses as groups, busses and sends address them (-1 is the first bus).
constexpr int kMixBus = -1;
constexpr int kRoomBus = -(2 + kNumOutputBusses);
constexpr int kWideBus = kRoomBus - 1;
constexpr int kReverbBus = kRoomBus - 2;
constexpr int kMasterBus = kRoomBus - 3;

std::string fxBusses()
{
    auto n = [](int v) { return std::to_string(v); };
    std::string text =
        "  'FX Busses':[\n"
        "    { 'Module':'EffectBus', 'Name':'Mix', 'Output':" + n(kMasterBus) + ", 'Effects':[\n"
        "        { 'Module':'EffectTransient', 'Bypass':'On', 'Hold':0.35 },\n"
        "        { 'Module':'EffectEQ', 'Bypass':'On', 'Low Freq':0.17, 'Mid 1 Freq':0.384, 'Mid 1 Width':0.45,\n"
        "          'Mid 2 Freq':0.769, 'Mid 2 Width':0.55, 'Low Contour':0.3 },\n"
        "        { 'Module':'EffectBusCompressor', 'Bypass':'On', 'Detector LF':0.35, 'Detector Mode':'Fast',\n"
        "          'Attack':0.45, 'Release':0.48, 'Parallel Mix':1 },\n"
        "        { 'Module':'EffectSaturation', 'Bypass':'On', 'Thresh':1, 'Drive':0, 'Low Drive':1, 'High Drive':0.3, 'Density':0.6, 'High Bypass':1 },\n"
        "        { 'Module':'EffectEQ', 'Bypass':'On', 'Low Freq':0.2, 'Mid 1 Freq':0.5, 'Mid 2 Freq':0.68,\n"
        "          'High Freq':0.6, 'Low Contour':0.5 },\n"
        "        { 'Module':'EffectLoFi', 'Bypass':'On', 'Sample Rate':1, 'Bit Depth':1, 'Jitter':0.2, 'Mix':0 },\n"
        "        { 'Module':'EffectFilter', 'Bypass':'On', 'Mode':'LP12', 'Cutoff':1, 'Resonance':0.25 },\n"
        "        { 'Module':'EffectPan', 'Bypass':'On' },\n"
        "        { 'Module':'EffectSend', 'Output':" + n(kRoomBus) + ", 'Send Level':0 },\n"
        "        { 'Module':'EffectSend', 'Output':" + n(kWideBus) + ", 'Send Level':0 },\n"
        "        { 'Module':'EffectSend', 'Output':" + n(kReverbBus) + ", 'Send Level':0 } ] },\n";
    for (int o = 0; o < kNumOutputBusses; ++o)
        text += std::string("    { 'Module':'EffectBus', 'Name':'") + kOutputBusNames[o] + "', 'Output':" + n(o + 2)
                + ", 'Effects':[\n"
                  "        { 'Module':'EffectSend', 'Output':" + n(kRoomBus) + ", 'Send Level':0 },\n"
                  "        { 'Module':'EffectSend', 'Output':" + n(kReverbBus) + ", 'Send Level':0 } ] },\n";
    text +=
        "    { 'Module':'EffectBus', 'Name':'Room', 'Output':" + n(kMasterBus) + ", 'Effects':[\n"
        "        { 'Module':'EffectReverb', 'Time':0.2, 'Pre Delay':0.16, 'Low Cut':0.45, 'High Cut':0.55,\n"
        "          'Damping':0.45, 'Mix':1 },\n"
        "        { 'Module':'EffectBusCompressor', 'Threshold':0.45, 'Ratio':0.85, 'Attack':0.2,\n"
        "          'Release':0.45, 'Output':0.3 } ] },\n"
        "    { 'Module':'EffectBus', 'Name':'Wide', 'Output':" + n(kMasterBus) + ", 'Effects':[\n"
        "        { 'Module':'EffectEQ', 'Low Gain':0, 'Low Freq':0.7 },\n"
        "        { 'Module':'EffectChorus', 'Rate':0.35, 'Depth':0.4, 'Delay':0.5, 'Voices':4, 'Mix':1 } ] },\n"
        "    { 'Module':'EffectBus', 'Name':'Reverb', 'Output':" + n(kMasterBus) + ", 'Effects':[\n"
        "        { 'Module':'EffectReverb', 'Time':0.62, 'Pre Delay':0.2, 'Low Cut':0.5, 'High Cut':0.7,\n"
        "          'Damping':0.55, 'Mix':1 } ] },\n"
        "    { 'Module':'EffectBus', 'Name':'Master', 'Effects':[\n"
        "        { 'Module':'EffectMasterFilter', 'Low Reso':0.3, 'High Reso':0.25 },\n"
        "        { 'Module':'EffectLimiter', 'Mode':'Clip' } ] } ],\n";
    return text;
}

// Sample files name kits and sounds with their blanks as '-' (as rhfunx-drumsynth writes them).
std::string dashed(std::string name)
{
    for (char& c : name)
        if (c == ' ')
            c = '-';
    return name;
}

std::string sampleName(int kit, int sound, int layer, int variant)
{
    char nn[8];
    std::snprintf(nn, sizeof(nn), "%02d", sound + 1);
    return "kits/" + dashed(kKits[kit]) + "/" + nn + "-" + dashed(groove::soundName(sound)) + "-v" +
           std::to_string(layer + 1) + "-r" + std::to_string(variant + 1) + ".wav";
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// A 48 kHz, 24-bit mono WAV of a decaying sine struck by a short burst of noise: each sound its own
// pitch, louder layers louder, the second variant a little higher, so that a trace or a render tells
// them apart, and a broadband attack as a drum has, so that filters and mix effects measurably act
// on it.
bool writePlaceholder(const fs::path& path, int sound, int layer, int variant)
{
    constexpr int kRate = 48000;
    constexpr int kFrames = 2400;
    const double frequency = 110.0 * (1.0 + sound * 0.25) * (variant ? 1.02 : 1.0);
    const double level = 0.25 + 0.25 * layer;
    uint32_t noise = 0x2545F491u + static_cast<uint32_t>(sound * 97 + layer * 13 + variant);
    std::string data;
    for (int f = 0; f < kFrames; ++f)
    {
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double v = level * (std::exp(-f / 600.0) * std::sin(2 * M_PI * frequency * f / kRate) +
                                  0.3 * std::exp(-f / 48.0) * white);
        const int32_t q = static_cast<int32_t>(std::lround(v * 8388607.0));
        WavWriter::put24(data, static_cast<uint32_t>(q));
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return WavWriter::write(path.string(), WavWriter::kPcm24, 1, kRate, data);
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
} // namespace

int main(int argc, char** argv)
{
    std::string scriptFile, folder;
    std::vector<std::string> grooveFiles;
    bool checkSamples = false;
    bool placeholders = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--script" && i + 1 < argc)
            scriptFile = argv[++i];
        else if (a == "-o" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--check-samples")
            checkSamples = true;
        else if (a == "--placeholders")
            placeholders = true;
        else if (a == "--grooves")
        {
            while (i + 1 < argc && argv[i + 1][0] != '-')
                grooveFiles.push_back(argv[++i]);
        }
        else
        {
            std::cerr << "rhfunx-layout: unknown argument " << a << "\n";
            return 2;
        }
    }
    if (scriptFile.empty() || folder.empty() || grooveFiles.empty())
    {
        std::cerr << "usage: rhfunx-layout --script SCRIPT --grooves FILE.groove... -o FOLDER [--check-samples] [--placeholders]\n";
        return 2;
    }

    std::string script;
    if (!readFile(scriptFile, script))
    {
        std::cerr << "rhfunx-layout: cannot read " << scriptFile << "\n";
        return 1;
    }
    std::vector<groove::Style> styles;
    for (const std::string& file : grooveFiles)
    {
        std::string text, error;
        groove::Style style;
        if (!readFile(file, text))
        {
            std::cerr << "rhfunx-layout: cannot read " << file << "\n";
            return 1;
        }
        if (!groove::parse(text, file, false, style, error))
        {
            std::cerr << error << "\n";
            return 1;
        }
        styles.push_back(std::move(style));
    }

    std::ostringstream d;
    d << "{ 'Module':'Instrument', 'Name':" << quoted(kInstrumentName) << ", 'Pitch Bend Range':2,\n  'Groups':[\n";
    int missing = 0;
    for (int kit = 0; kit < kNumKits; ++kit)
        for (int sound = 0; sound < groove::kNumSounds; ++sound)
            for (int variant = 0; variant < kVariants; ++variant)
            {
                const int key = groove::kFirstSoundKey + sound;
                d << "    { 'Module':'Group', 'Name':"
                  << quoted(std::string(kKits[kit]) + " " + groove::soundName(sound) + " " + std::to_string(variant + 1))
                  << ", 'Voice Group':" << (isHat(sound) ? 1 : 0) << ", 'Output':" << kMixBus << ",\n      " << kAmpEnvelope
                  << "      'Zones':[";
                for (int layer = 0; layer < kLayers; ++layer)
                {
                    const std::string sample = sampleName(kit, sound, layer, variant);
                    if (placeholders && !writePlaceholder(fs::path(folder) / sample, sound, layer, variant))
                    {
                        std::cerr << "rhfunx-layout: cannot write " << (fs::path(folder) / sample).string() << "\n";
                        return 1;
                    }
                    if (checkSamples && !fs::exists(fs::path(folder) / sample))
                    {
                        if (missing++ < 5)
                            std::cerr << "rhfunx-layout: missing sample " << (fs::path(folder) / sample).string() << "\n";
                    }
                    d << (layer ? ",\n               " : " ") << "{ 'Module':'Zone', 'Sample':" << quoted(sample)
                      << ", 'Volume':" << kZoneHeadroomDb << ", 'Root Key':" << key << ", 'Low Key':" << key << ", 'High Key':" << key
                      << ", 'Low Vel':" << kLayerLow[layer] << ", 'High Vel':" << kLayerHigh[layer] << " }";
                }
                const bool last = kit == kNumKits - 1 && sound == groove::kNumSounds - 1 && variant == kVariants - 1;
                d << " ] }" << (last ? "" : ",") << "\n";
            }
    d << "  ],\n  'Voice Groups':[ { 'Module':'VoiceGroup', 'Name':'All', 'Max Voices':" << kMaxVoices << " },\n"
      << "                   { 'Module':'VoiceGroup', 'Name':'Hats', 'Max Voices':1, 'Voice Stealing':'Oldest', 'Fade Time':"
      << kHatFadeMs << " } ],\n"
      << fxBusses()
      << "  'MIDI Files':[\n";
    for (size_t s = 0; s < styles.size(); ++s)
        for (size_t p = 0; p < styles[s].phrases.size(); ++p)
        {
            const bool last = s + 1 == styles.size() && p + 1 == styles[s].phrases.size();
            d << "    { 'Module':'MidiFile', 'Name':" << quoted("phrases/" + groove::midiFileName(styles[s], styles[s].phrases[p]))
              << " }" << (last ? "" : ",") << "\n";
        }
    d << "  ],\n  'Scripts':[ { 'Module':'Script', 'Script Path':" << quoted(fs::path(scriptFile).filename().string())
      << ",\n    'Script':" << quoted(script) << " } ] }\n";

    if (missing > 0)
    {
        std::cerr << "rhfunx-layout: " << missing << " sample file(s) missing\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(fs::path(folder) / "instruments", ec);
    const fs::path out = fs::path(folder) / "instruments" / (std::string(kInstrumentName) + ".txt");
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << d.str();
    std::ofstream json(fs::path(folder) / "content.json", std::ios::binary | std::ios::trunc);
    json << "{ \"instruments\": [" << quoted(kInstrumentName) << "] }\n";
    if (!file || !json)
    {
        std::cerr << "rhfunx-layout: cannot write " << out.string() << "\n";
        return 1;
    }
    std::cout << out.string() << ": " << kNumKits << " kits, " << kNumKits * groove::kNumSounds * kVariants << " groups, "
              << styles.size() << " style(s)\n";
    return 0;
}

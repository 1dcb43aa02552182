// qe pack --kit: reading a Hydrogen drumkit.xml into the kit model of QeKit.h, checking every sample
// it names.

#include "QeKitRead.h"
#include "QeKitText.h"

#include <pugixml.hpp>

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
namespace
{
using namespace kittext;

// A gain of zero: the layout makes it its quietest zone.
constexpr double kSilenceDb = -144.0;

int lineOfOffset(const std::string& text, ptrdiff_t offset)
{
    if (offset < 0)
        return 0;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + std::min<ptrdiff_t>(offset, static_cast<ptrdiff_t>(text.size())), '\n'));
}

// A missing child element is not an error: it leaves `value` at `fallback` and returns true. Only
// an element that is present but does not hold a finite number fails, and it reports the element's
// own line.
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
    // If `*end` is not zero, strtod stopped early, so text such as "1.5x" is refused rather than
    // read as 1.5. Infinities and NaN are refused as well.
    if (s.empty() || *end != 0 || !std::isfinite(v))
    {
        error = at(file, lineOfOffset(text, node.offset_debug())) + ": <" + name + "> is not a number: '" + s + "'";
        return false;
    }
    value = v;
    return true;
}
} // namespace

bool readHydrogen(const fs::path& file, Kit& kit, std::string& error, bool strict)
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
    // Child element names of an instrument that this reader handles. Any other element child is
    // passed to noteIgnored.
    static const std::set<std::string> kUsed = {"id", "name", "volume", "gain", "pan", "pan_L", "pan_R", "muteGroup",
                                                "midiOutNote", "pitchOffset", "filename", "layer", "instrumentComponent",
                                                "isMuted"};
    // Counts each instrument element that gets past its number checks, including ones later left
    // out. Without a <midiOutNote>, an instrument's key falls back to 36 + index, so the third
    // instrument gets 38.
    int index = 0;
    for (const pugi::xml_node node : root.child("instrumentList").children("instrument"))
    {
        KitInstrument instrument;
        const int line = lineOfOffset(text, node.offset_debug());
        instrument.where = at(file, line);
        instrument.name = trim(node.child("name").text().get());
        double volume, gain, panL, panR, pan, pitch, muteGroup, midiOut;
        // The order matters: pan's fallback is `panR - panL`, so both must already be read. With
        // pan_L 1 and pan_R 0.5 and no <pan>, the pan is -0.5; with neither given, both default to
        // 1 and the pan is 0.
        if (!readNumber(node, "volume", 1, volume, file, text, error) || !readNumber(node, "gain", 1, gain, file, text, error)
            || !readNumber(node, "pan_L", 1, panL, file, text, error) || !readNumber(node, "pan_R", 1, panR, file, text, error)
            || !readNumber(node, "pan", panR - panL, pan, file, text, error)
            || !readNumber(node, "pitchOffset", 0, pitch, file, text, error)
            || !readNumber(node, "muteGroup", -1, muteGroup, file, text, error)
            || !readNumber(node, "midiOutNote", 36 + index, midiOut, file, text, error))
            return false;
        ++index;
        // A note outside 0..127 becomes -1 (unknown). A fractional note is truncated by the cast.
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
        // A missing component is a null node, and its children() yields nothing. Instruments
        // without components therefore add no layers here.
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
        bool layerLeftOut = false;
        // Returns false only to stop the whole read. When takeSample fails, the read goes on only
        // if it left `error` empty.
        auto addLayer = [&](const pugi::xml_node& where, const std::string& name, double min, double max, double layerGain,
                            double layerPitch) {
            KitLayer layer;
            layer.file = folder / name;
            layer.where = at(file, lineOfOffset(text, where.offset_debug()));
            if (!takeSample(kit, layer, strict, error))
            {
                layerLeftOut = true;
                return error.empty();
            }
            // Instrument volume, instrument gain and layer gain multiply. With 0.5 x 1 x 1 the
            // layer gets 20·log10(0.5) ≈ -6.02 dB. A zero or negative product becomes kSilenceDb.
            const double linear = volume * gain * layerGain;
            layer.volumeDb = linear > 0 ? 20.0 * std::log10(linear) : kSilenceDb;
            layer.pan = std::clamp(pan, -1.0, 1.0);
            layer.tune = pitch + layerPitch;
            // Neighbouring layers split cleanly. A layer at 0..0.5 gets 1..63 (floor of 63.5), and
            // one at 0.5..1 gets 64..127 (ceil of 63.5). A minimum of 0 is clamped to 1. The 1e-9
            // keeps an exact product such as 1 x 127 from stepping across a boundary.
            layer.lowVel = std::clamp(static_cast<int>(std::ceil(min * 127.0 - 1e-9)), 1, 127);
            layer.highVel = std::clamp(static_cast<int>(std::floor(max * 127.0 + 1e-9)), 1, 127);
            // Layers with the same velocity range take turns (round robins).
            int position = 1;
            // Position is one more than the number of earlier usable layers with exactly the same
            // min and max. Three layers at 0..1 get positions 1, 2 and 3.
            for (const Range& r : ranges)
                position += r.min == min && r.max == max ? 1 : 0;
            ranges.push_back({min, max});
            layer.position = position;
            // A range narrower than one velocity step is dropped. For example, 0.5..0.5 maps to
            // 64..63.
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
            // A layer without a filename is skipped without any note.
            if (name.empty())
                continue;
            if (!addLayer(layer.child("filename"), name, min, max, layerGain, layerPitch))
                return false;
        }
        const std::string single = trim(node.child("filename").text().get());
        // The single instrument-level sample is read only when there are no <layer> elements. It
        // covers the full velocity range with unit gain and no pitch.
        if (layers.empty() && !single.empty() && !addLayer(node.child("filename"), single, 0, 1, 1, 0))
            return false;
        // An instrument that never named a sample is dropped silently. Only one whose samples were
        // all unusable is listed in leftOutInstruments.
        if (!instrument.layers.empty())
            kit.instruments.push_back(std::move(instrument));
        else if (layerLeftOut)
            kit.leftOutInstruments.push_back(instrument.name);
    }
    // The error quotes the first left-out sample, with its place, reason and file, so the cause is
    // visible when every sample failed.
    if (kit.instruments.empty())
    {
        error = at(file, lineOfOffset(text, root.child("instrumentList").offset_debug()))
                + (kit.leftOutSamples.empty() ? ": no usable instrument (none names a sample)"
                                       : ": no usable instrument (no sample it names can be used; " + kit.leftOutSamples.front().where + ": "
                                         + kit.leftOutSamples.front().why + ": " + kit.leftOutSamples.front().file.string() + ")");
        return false;
    }
    return true;
}
} // namespace qe

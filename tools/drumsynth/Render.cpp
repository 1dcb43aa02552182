/*
 * Renders every velocity layer and round robin of one kit sound, levels the takes against each
 * other, writes each as a 24-bit WAV, and separately writes a JSON manifest describing all written
 * files. renderSound works in three passes over the same layer-major list of takes. The first pass
 * renders and settles each take. The second evens the energy of the round robins within each layer
 * and measures the hardest layer's peak. The third applies one shared gain, trims, quantises,
 * writes and records a FileResult. Callers collect the SoundResults into KitResults for
 * writeManifest. Both paths go through kitFolder and fileNameFor, so the manifest names the files
 * that were written.
 */
#include "Render.h"

#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace drumsynth
{
namespace
{
// Replaces every space with '-' and leaves all other characters alone, so "Big Room" becomes
// "Big-Room".
std::string dashed(const std::string& text)
{
    std::string out = text;
    std::replace(out.begin(), out.end(), ' ', '-');
    return out;
}

// Removes any offset and fades the last part of the render length, so that no voice stops abruptly
// when its length cut it short.
void settle(Audio& audio)
{
    // A fresh DcBlocker is made per channel, so filter state never leaks from left into right.
    const size_t n = audio.frames();
    // For example, with n = 1000 frames, taperStart = 700 and frames 700 to 999 are faded.
    const size_t taperStart = size_t(double(n) * (1.0 - kTaperShare));
    for (int c = 0; c < audio.channels(); ++c)
    {
        DcBlocker blocker;
        std::vector<double>& x = audio.channel(c);
        for (size_t i = 0; i < n; ++i)
        {
            // The blocker runs over the whole take and the fade multiplies its output. Counting n
            // - 1 - i from the end makes the ramp fall to its lowest at the last frame: at i = 999
            // the argument is 0, and at i = 700 it is 299 of 300.
            x[i] = blocker.tick(x[i]);
            if (i >= taperStart)
                x[i] *= rampIn(n - 1 - i, double(n - taperStart));
        }
    }
}

// Cuts the tail where it stays below kTrimLevel and closes it with a short fade to exact zero.
void trimTail(Audio& audio)
{
    // If no sample on any channel exceeds kTrimLevel, last stays 0 and the take shrinks to at most
    // 1 + fade frames.
    size_t last = 0;
    for (int c = 0; c < audio.channels(); ++c)
    {
        const std::vector<double>& x = audio.channel(c);
        // Scans backwards, so the first hit is the channel's last loud sample. The max over
        // channels keeps the longer side of a stereo take.
        for (size_t i = x.size(); i-- > 0;)
            if (std::fabs(x[i]) > kTrimLevel)
            {
                last = std::max(last, i);
                break;
            }
    }
    const size_t fade = samplesFor(kEndFadeSeconds);
    // The min means trimming can only shorten a take; a tail that stays loud to the end keeps its
    // full length.
    const size_t frames = std::min(audio.frames(), last + 1 + fade);
    audio.left.resize(frames);
    if (audio.isStereo())
        audio.right.resize(frames);
    // The closing fade is capped at half the remaining frames, so a very short take is not faded
    // over its whole length.
    const size_t span = std::min(fade, frames / 2);
    for (int c = 0; c < audio.channels(); ++c)
    {
        std::vector<double>& x = audio.channel(c);
        // k = 0 is the last frame, so the ramp reaches its end value exactly at the final sample.
        for (size_t k = 0; k < span; ++k)
            x[frames - 1 - k] *= rampIn(k, double(span));
    }
}

// Sum of squares over every channel, with no division by length. It is only compared between round
// robins of one layer.
double energyOf(const Audio& audio)
{
    double sum = 0.0;
    for (int c = 0; c < audio.channels(); ++c)
        for (double x : audio.channel(c))
            sum += x * x;
    return sum;
}

// Output is interleaved frame by frame: for stereo, index 2*i holds left and 2*i + 1 holds right.
std::vector<int32_t> quantise(const Audio& audio)
{
    std::vector<int32_t> out(audio.frames() * size_t(audio.channels()));
    for (size_t i = 0; i < audio.frames(); ++i)
        for (int c = 0; c < audio.channels(); ++c)
        {
            // floor(x + 0.5) rounds halves upward, so -2.5 becomes -2. The clamp keeps +1.0 from
            // reaching kFullScale, which would not fit the positive range.
            const double scaled = std::floor(audio.channel(c)[i] * kFullScale + 0.5);
            out[i * size_t(audio.channels()) + size_t(c)] =
                int32_t(std::min(std::max(scaled, -double(kFullScale)), double(kFullScale - 1)));
        }
    return out;
}

// Fixed-point text through printf's %.*f, e.g. number(12.345, 1) gives "12.3".
std::string number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Only '"' and '\\' are escaped; every other character is copied unchanged between the added
// quotes.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

// The slot is 0-based and %02d pads it to two digits after adding 1, so slot 9 gives "10-". The
// layer and round robin are written as passed.
std::string fileNameFor(int slot, int layer, int roundRobin)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", slot + 1);
    return prefix + dashed(kSoundNames[size_t(slot)]) + "-v" + std::to_string(layer) + "-r" +
           std::to_string(roundRobin) + ".wav";
}

// Used both when creating the folder and when listing it in the manifest, so both spell it the
// same way.
std::string kitFolder(const std::string& kitName) { return "kits/" + dashed(kitName); }

bool renderSound(const KitDef& kit, int slot, const std::string& outDir, SoundResult& result, std::string& error)
{
    // The slot indexes kit.sounds and kSoundNames without a bounds check, so it must be a valid
    // slot.
    const SoundDef& def = kit.sounds[size_t(slot)];
    const std::string name = kSoundNames[size_t(slot)];
    // The result is reset, so files starts empty. On a write failure it keeps the files written
    // before the failure.
    result = SoundResult{slot, name, def.description, {}};

    // Render everything first: the level is set once for the whole sound from its hardest layer, so
    // that the layers keep their differences in loudness.
    std::vector<Audio> takes;
    // takes is filled layer-major, so take (layer, rr) sits at layer * kRoundRobins + rr. Both
    // later loops rely on that order.
    double hardestPeak = 0.0;
    for (size_t layer = 0; layer < kLayers.size(); ++layer)
        for (int rr = 0; rr < kRoundRobins; ++rr)
        {
            // The first Rng is seeded from kit, sound, layer and round robin. The second is seeded
            // from kit, sound and round robin only, so it is the same across layers of one round
            // robin. Both depend only on text, so a rerun renders identical takes.
            const std::string key = kit.name + "/" + name;
            Hit hit{kLayers[layer].velocity, int(layer), rr,
                    Rng(hashText(key + "/v" + std::to_string(layer + 1) + "/r" + std::to_string(rr + 1))),
                    Rng(hashText(key + "/r" + std::to_string(rr + 1)))};
            Audio audio = def.render(hit);
            // Settled before measuring, so the energy and peak below describe the DC-free, tapered
            // signal.
            settle(audio);
            takes.push_back(std::move(audio));
        }
    // Round robins of one layer get the same energy (their noise alone could make one a few dB
    // louder), then a small fixed offset each, so that alternating them sounds even but not identical.
    for (size_t layer = 0; layer < kLayers.size(); ++layer)
    {
        std::array<double, kRoundRobins> energy{};
        double mean = 0.0;
        for (int rr = 0; rr < kRoundRobins; ++rr)
        {
            energy[size_t(rr)] = energyOf(takes[layer * kRoundRobins + size_t(rr)]);
            // mean ends as the average energy of the layer's round robins.
            mean += energy[size_t(rr)] / kRoundRobins;
        }
        for (int rr = 0; rr < kRoundRobins; ++rr)
        {
            Audio& audio = takes[layer * kRoundRobins + size_t(rr)];
            // The offsets are centred on zero: with three round robins and the 0.4 dB step they
            // are -0.4, 0 and +0.4 dB.
            const double offsetDb = kRoundRobinLevelStepDb * (double(rr) - 0.5 * (kRoundRobins - 1));
            // A silent take is skipped, avoiding division by zero, and stays silent.
            if (energy[size_t(rr)] > 0.0)
                applyGain(audio, std::sqrt(mean / energy[size_t(rr)]) * dmath::dbToGain(offsetDb));
            // The peak is measured after levelling and only for the last entry of kLayers, the
            // hardest layer.
            if (layer + 1 == kLayers.size())
                hardestPeak = std::max(hardestPeak, peakOf(audio));
        }
    }
    // Written as !(x > 0) so a NaN peak is also rejected.
    if (!(hardestPeak > 0.0))
    {
        error = kit.name + " " + name + ": the voice rendered silence";
        return false;
    }
    // One gain for every take keeps the softer layers below the hardest one. For example, peakDb
    // -1.5 gives about 0.841, and a hardest peak of 0.5 makes the gain about 1.68.
    const double gain = dmath::dbToGain(def.peakDb) / hardestPeak;

    const std::string folder = kitFolder(kit.name);
    // This std::filesystem overload throws on failure rather than returning an error.
    std::filesystem::create_directories(std::filesystem::path(outDir) / folder);
    // take walks the list in the same layer-major order it was filled in.
    size_t take = 0;
    for (size_t layer = 0; layer < kLayers.size(); ++layer)
        for (int rr = 0; rr < kRoundRobins; ++rr)
        {
            Audio& audio = takes[take++];
            applyGain(audio, gain);
            // Trimming follows the gain, so kTrimLevel applies to the final output level.
            trimTail(audio);
            const std::vector<int32_t> samples = quantise(audio);
            FileResult file;
            file.path = folder + "/" + fileNameFor(slot, int(layer) + 1, rr + 1);
            file.layer = int(layer) + 1;
            file.roundRobin = rr + 1;
            file.channels = audio.channels();
            file.frames = audio.frames();
            double sum = 0.0;
            int32_t peak = 0;
            for (int32_t v : samples)
            {
                peak = std::max(peak, v < 0 ? -v : v);
                sum += double(v) * double(v);
            }
            file.peak = double(peak) / kFullScale;
            // The RMS runs over all interleaved samples, both channels together, scaled back to
            // the 0..1 range.
            file.rms = samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size())) / kFullScale;
            // Returns at the first failed write; files already written stay on disk and in result.
            if (!writeWav24((std::filesystem::path(outDir) / file.path).string(), samples, audio.channels(), error))
                return false;
            result.files.push_back(file);
        }
    return true;
}

// Builds the JSON by string concatenation. It holds global format fields, the layer velocity
// ranges from kLayers, and then every kit with its folder, sounds and per-file statistics. A
// separator is added only before the second and later elements of each array.
bool writeManifest(const std::string& path, const std::vector<KitResult>& kits, std::string& error)
{
    std::string j = "{\n  \"sampleRate\": " + std::to_string(kFileRate) + ",\n  \"bitsPerSample\": " +
                    std::to_string(kFileBits) + ",\n  \"firstKey\": " + std::to_string(kFirstKey) +
                    ",\n  \"roundRobins\": " + std::to_string(kRoundRobins) + ",\n  \"layers\": [";
    for (size_t l = 0; l < kLayers.size(); ++l)
        j += std::string(l ? ", " : "") + "{\"layer\": " + std::to_string(l + 1) + ", \"lowVelocity\": " +
             std::to_string(kLayers[l].lowVelocity) + ", \"highVelocity\": " +
             std::to_string(kLayers[l].highVelocity) + "}";
    j += "],\n  \"kits\": [";
    for (size_t k = 0; k < kits.size(); ++k)
    {
        const KitResult& kit = kits[k];
        j += std::string(k ? "," : "") + "\n    {\"name\": " + quoted(kit.name) + ", \"folder\": " +
             quoted(kitFolder(kit.name)) + ", \"description\": " + quoted(kit.description) + ", \"sounds\": [";
        for (size_t s = 0; s < kit.sounds.size(); ++s)
        {
            const SoundResult& sound = kit.sounds[s];
            // The key is kFirstKey plus the 0-based slot, so slot 0 maps to kFirstKey itself.
            j += std::string(s ? "," : "") + "\n      {\"key\": " + std::to_string(kFirstKey + sound.slot) +
                 ", \"name\": " + quoted(sound.name) + ", \"description\": " + quoted(sound.description) +
                 ", \"samples\": [";
            for (size_t f = 0; f < sound.files.size(); ++f)
            {
                const FileResult& file = sound.files[f];
                // file.layer is 1-based, hence the -1 when looking up its velocity range.
                const Layer& layer = kLayers[size_t(file.layer - 1)];
                j += std::string(f ? "," : "") + "\n        {\"file\": " + quoted(file.path) +
                     ", \"layer\": " + std::to_string(file.layer) + ", \"lowVelocity\": " +
                     std::to_string(layer.lowVelocity) + ", \"highVelocity\": " +
                     std::to_string(layer.highVelocity) + ", \"roundRobin\": " + std::to_string(file.roundRobin) +
                     ", \"channels\": " + std::to_string(file.channels) + ", \"frames\": " +
                     std::to_string(file.frames) + ", \"lengthMs\": " +
                     number(double(file.frames) * 1000.0 / kFileRate, 1) + ", \"peak\": " + number(file.peak, 6) +
                     ", \"peakDb\": " + number(dmath::gainToDb(file.peak), 2) + ", \"rmsDb\": " +
                     number(dmath::gainToDb(file.rms), 2) + "}";
            }
            j += "]}";
        }
        j += "]}";
    }
    j += "\n  ]\n}\n";
    // Binary mode writes "\n" unchanged on every platform.
    std::ofstream out(path, std::ios::binary);
    out << j;
    // Only the stream state after the whole write is checked; a failure to open is also caught
    // here.
    if (!out)
    {
        error = "Cannot write " + path;
        return false;
    }
    return true;
}
} // namespace drumsynth

#pragma once

// A kit whose sounds are told apart by ear: a 1 kHz sine on the kick (key 36) and a 3 kHz sine on the
// snare (key 38), written as an SFZ kit and packed by qe pack on RH-FUNX's own content together with a
// groove folder "My Grooves" (one bar with a kick on its first beat), so that the content offers the
// product's controls, its kit menu names "Sines" first and its style menu has a third style. What a
// processor plays is measured by the frequency of a note's sound.
//
// Needs QE_TOOL_PATH and RHFUNX_BLOB_PATH.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace sinekit
{
constexpr double kRate = 48000.0;
constexpr int kKick = 36, kSnare = 38;
constexpr double kKickHz = 1000, kSnareHz = 3000;

// Runs a command line (arguments split at spaces, double quotes group); its exit code, what it printed
// in out.
inline int run(const juce::String& command, juce::String& out)
{
    juce::ChildProcess process;
    juce::StringArray args;
    args.addTokens(command, " ", "\"");
    args.removeEmptyStrings();
    for (auto& a : args)
        a = a.unquoted();
    if (!process.start(args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    out = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    return static_cast<int>(process.getExitCode());
}

// A 16-bit mono WAV of a sine at 0.7 of full scale.
inline bool writeSine(const juce::File& file, double frequency, double seconds)
{
    juce::WavAudioFormat format;
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), kRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const int frames = static_cast<int>(seconds * kRate);
    juce::AudioBuffer<float> data(1, frames);
    for (int k = 0; k < frames; ++k)
        data.setSample(0, k, static_cast<float>(0.7 * std::sin(2 * M_PI * frequency * k / kRate)));
    return writer->writeFromAudioSampleBuffer(data, 0, frames);
}

// A minimal format 0 file at 480 ticks per quarter: a kick on the first beat of a 4/4 bar.
inline std::string oneKick()
{
    const std::string track = std::string("\x00\x99\x24\x64\x00\x89\x24\x40\x8E\x60\xFF\x2F\x00", 13);
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14) + "MTrk";
    file += std::string{0, 0, 0, static_cast<char>(track.size())};
    return file + track;
}

// Writes the kit and the groove folder below folder and packs them with `packing` ("-o FILE" or
// "--install"); qe pack's exit code, what it printed in out.
inline int packSines(const juce::File& folder, const juce::String& packing, juce::String& out)
{
    if (!writeSine(folder.getChildFile("kit/kick.wav"), kKickHz, 0.5) || !writeSine(folder.getChildFile("kit/snare.wav"), kSnareHz, 0.5))
        return -1;
    const juce::File sfz = folder.getChildFile("kit/Sines.sfz");
    sfz.replaceWithText("<region> sample=kick.wav key=36\n<region> sample=snare.wav key=38\n");
    const juce::File grooves = folder.getChildFile("My Grooves");
    grooves.createDirectory();
    const std::string kick = oneKick();
    grooves.getChildFile("Beat.mid").replaceWithData(kick.data(), kick.size());
    return run(juce::String(QE_TOOL_PATH) + " pack --kit \"" + sfz.getFullPathName() + "\" --grooves \"" + grooves.getFullPathName()
                   + "\" --template \"" RHFUNX_BLOB_PATH "\" " + packing,
               out);
}

// The frequency of out from `from` on, from its zero crossings over 50 ms.
inline double frequencyAt(const std::vector<float>& out, size_t from)
{
    const size_t span = static_cast<size_t>(kRate / 20);
    int crossings = 0;
    for (size_t i = from + 1; i < from + span && i < out.size(); ++i)
        crossings += (out[i - 1] < 0.0f) != (out[i] < 0.0f) ? 1 : 0;
    return crossings * kRate / 2.0 / static_cast<double>(span);
}

// The left channel of `frames` samples rendered in blocks of `block`, with a note of key (velocity
// 110) at the first sample when key >= 0.
inline std::vector<float> renderNote(juce::AudioProcessor& processor, int key, int frames, int block)
{
    std::vector<float> left;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < frames; start += block)
    {
        buffer.clear();
        midi.clear();
        if (start == 0 && key >= 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(110)), 0);
        processor.processBlock(buffer, midi);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return left;
}

// The frequency heard from a note of key played now, after 20 blocks of silence for what sounded
// before to end; 0 when it is silent. The reverb send is the caller's to shut, so that it is the kit.
inline double noteFrequency(juce::AudioProcessor& processor, int key, int block)
{
    renderNote(processor, -1, block * 20, block);
    const std::vector<float> out = renderNote(processor, key, static_cast<int>(kRate / 2), block);
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            return frequencyAt(out, i + static_cast<size_t>(kRate / 100));
    return 0.0;
}
} // namespace sinekit

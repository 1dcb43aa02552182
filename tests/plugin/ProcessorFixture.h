#pragma once

// A processor loaded with a small content file, written by the test: key 36 plays a content sample (a
// ramp of distinct values, one second at 48 kHz, 16-bit mono) and the first script declares the
// controls the plug-in turns into parameters:
//   0 kit      menu Rock|Funk|Soul   host-visible, state and presets
//   1 volume   knob 0..100, CC 7     host-visible, state and presets
//   2 latch    switch                presets only
//   3 shown    knob 0..10            display only (no persistence)
//   4 hidden   knob 0..10            state and presets, not host-visible
// Every note sets shown to 7 from the script (a change made inside the engine).
// With withConvolution the kit also has an FX bus with a convolution, which needs whole engine blocks
// (delay mode); the bus is silent, so both kits sound the same.

#include "ContentFileWriter.h"
#include "QEBlobFileReader.h"
#include "QEPub.h"
#include "RoduvazAudioProcessor.h"
#include "SampleDataWait.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "scripting/Script.h"
#include "scripting/UIControl.h"
#include "scripting/Variable.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/Zone.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fixture
{
constexpr double kRate = 48000.0;
constexpr int kKey = 36;
constexpr int kFrames = 48000;

inline float frameValue(int k)
{
    return static_cast<float>(((k * 37) % 2000) - 1000) / 1024.0f;
}

inline juce::String samplePath()
{
    static const juce::String path = [] {
        juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("rhfunx-test-" + juce::String(static_cast<int>(getpid())) + "-" + juce::String(juce::Time::getCurrentTime().toMilliseconds()) + ".wav");
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), kRate, 1, 16, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            juce::AudioBuffer<float> data(1, kFrames);
            for (int k = 0; k < kFrames; ++k)
                data.setSample(0, k, frameValue(k));
            writer->writeFromAudioSampleBuffer(data, 0, kFrames);
        }
        return file.getFullPathName();
    }();
    return path;
}

// sample: the zone's sample name; by default the generated WAV file as a user sample file.
inline juce::String instrumentText(bool withConvolution = false, const juce::String& sample = "<" + samplePath())
{
    juce::String text =
        "{ 'Module':'Instrument', 'Name':'Kit',"
        "  'Groups':[ { 'Module':'Group', 'Quality':'Hermite', 'Zones':[ {'Module':'Zone','Low Key':36,'High Key':36,'Root Key':36,'Sample':'"
        + sample
        + "'} ] } ],"
          "  'Voice Groups':[ {'Module':'VoiceGroup'} ],";
    if (withConvolution)
        text << "  'FX Busses':[ {'Module':'EffectBus', 'Effects':[ {'Module':'EffectConvolution'} ] } ],";
    text << "  'Scripts':[ {'Module':'Script', 'Script':\"on init\\n"
            "declare ui_menu $kit\\nadd_menu_item($kit, \\\"Rock\\\", 0)\\nadd_menu_item($kit, \\\"Funk\\\", 1)\\n"
            "add_menu_item($kit, \\\"Soul\\\", 2)\\n"
            "declare ui_knob $volume (0, 100, 1)\\nset_control_par($volume, PROP_MIDI_CC, 7)\\n"
            "declare ui_switch $latch\\nset_control_par($latch, 18, 4)\\n"
            "declare ui_knob $shown (0, 10, 1)\\nset_control_par($shown, 18, 8)\\n"
            "declare ui_knob $hidden (0, 10, 1)\\nset_control_par($hidden, 18, 20)\\n"
            "end on\n"
            "on note\nset_control_par($shown, 22, 7)\nend on\"} ] }";
    return text;
}

// Waits until the sample's resident part is in memory (a processor prepared in real time reads it in
// the background); false when it is not there after ten seconds.
inline bool waitForSample(RoduvazAudioProcessor& processor)
{
    if (!waitForSampleData(processor))
        return false;
    Instrument* instrument = processor.getEngine().getInstrument();
    if (instrument == nullptr || instrument->getGroup(0) == nullptr)
        return false;
    Zone* zone = instrument->getGroup(0)->getZone(0);
    Sample* sample = zone != nullptr ? zone->getSample() : nullptr;
    return sample != nullptr && sample->regions.load() != nullptr && sample->regions.load()->isReady()
           && sample->status.load() == Sample::Loaded;
}

// The kit as a content file (written once per variant): the instrument and its sample "ramp".
inline juce::String contentPath(bool withConvolution = false)
{
    static juce::String paths[2];
    juce::String& path = paths[withConvolution ? 1 : 0];
    if (path.isEmpty())
    {
        QuarnEngine::ContentFileWriter writer;
        writer.setVersion(1, 1, 0);
        writer.setUuid(withConvolution ? "00000000-0000-4000-8000-0000000000c2" : "00000000-0000-4000-8000-0000000000c1");
        writer.addInstrument("Kit", instrumentText(withConvolution, "ramp").toStdString());
        QuarnEngine::ContentFileWriter::PlainSample ramp;
        ramp.name = "ramp";
        ramp.sampleRate = static_cast<float>(kRate);
        ramp.channels = 1;
        ramp.format = 16;
        ramp.length = kFrames;
        for (int k = 0; k < kFrames; ++k)
        {
            const auto v = static_cast<int16_t>(std::lround(frameValue(k) * 32767.0f));
            ramp.frames.push_back(static_cast<uint8_t>(v & 0xff));
            ramp.frames.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
        }
        writer.addSample(std::move(ramp));
        const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile("rhfunx-test-" + juce::String(static_cast<int>(getpid())) + "-" + juce::String(juce::Time::getCurrentTime().toMilliseconds())
                                                  + (withConvolution ? "-convolution" : "") + ".blob");
        std::string error;
        if (writer.write(file.getFullPathName().toStdString(), error))
            path = file.getFullPathName();
    }
    return path;
}

// A fresh content file reader on the kit, for the processor to take over.
inline QuarnEngine::IBlobAccess* openContent(bool withConvolution = false)
{
    auto reader = std::make_unique<QuarnEngine::QEBlobFileReader>();
    reader->setPath(contentPath(withConvolution).toStdString());
    return reader.release();
}

inline std::unique_ptr<RoduvazAudioProcessor> makeProcessor(bool withConvolution = false)
{
    auto processor = std::make_unique<RoduvazAudioProcessor>(openContent(withConvolution));
    processor->initializeAllParameters();
    return processor;
}

// Renders `total` samples in host blocks of `block`, delivering events (absolute sample, 3 bytes).
struct Event
{
    int sample;
    juce::uint8 status, data1, data2;
    int size = 3;
};

inline std::vector<float> render(juce::AudioProcessor& processor, int total, int block, const std::vector<Event>& events,
                                 std::vector<float>* right = nullptr)
{
    std::vector<float> left;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min(block, total - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (const Event& e : events)
            if (e.sample >= start && e.sample < start + n)
            {
                const juce::uint8 bytes[3] = {e.status, e.data1, e.data2};
                midi.addEvent(bytes, e.size, e.sample - start);
            }
        processor.processBlock(buffer, midi);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        if (right != nullptr)
            right->insert(right->end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
    }
    return left;
}

inline int firstSound(const std::vector<float>& out)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

// The voice's first frame sounds a frame or two after its note (the interpolation looks ahead): the
// distance measured once, for a note at the start of a block.
inline int voiceOnset()
{
    static const int onset = [] {
        auto processor = makeProcessor();
        processor->prepareToPlay(kRate, 512);
        if (!waitForSample(*processor))
            return -1;
        return firstSound(render(*processor, 512, 512, {{0, 0x90, kKey, 100}}));
    }();
    return onset;
}
} // namespace fixture

#pragma once

#include "audio/Bus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class RenderServices;

// The render context shared by every module of an engine: sample rate, block size, host tempo and
// position, the running sample counter, the output busses and the shared scratch busses.
struct Context
{
    static constexpr int kDefaultBlockSize = 64;
    static constexpr int kScratchSamples = 128;

    Context();

    float sampleRate = 44100.0f;
    float samplePeriod = 1.0f / 44100.0f;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool playing = false;
    int renderBlockSize = kDefaultBlockSize;
    double tempo = 120.0;
    double beatsPerSample = 0;
    double samplesPerBeat = 0;
    double barStartBeats = 0;
    double songPositionBeats = 0;
    // A bar start set by a script (set_bar_start), which takes the place of the host's where it exists.
    double scriptBarStartBeats = 0;
    bool hasScriptBarStart = false;
    double effectiveBarStart() const { return hasScriptBarStart ? scriptBarStartBeats : barStartBeats; }
    uint64_t sampleCounter = 0;
    // Set while the engine renders offline (a bounce, a batch render): what real-time rendering leaves to
    // other threads and takes up once it is ready (an impulse being prepared, sample data being read) is
    // waited for instead, so that the same song renders to the same samples on a busy or an idle machine.
    std::atomic<bool> offline{false};
    uint32_t transportChangeCount = 1;
    // Offset of the current render step inside the engine block, and of the start of the render call
    // that holds it (set by the instrument while rendering). A block may be rendered in several calls,
    // cut where events arrive; sampleCounter and songPositionBeats count up to the running call's start.
    int renderOffset = 0;
    int renderCallOffset = 0;
    // The sample and the song position the running render step has reached.
    uint64_t renderSample() const { return sampleCounter + static_cast<uint64_t>(renderOffset - renderCallOffset); }
    double renderBeats() const { return songPositionBeats + (renderOffset - renderCallOffset) * beatsPerSample; }

    // What the DSP modules ask of the instrument that renders (set when its audio is initialised).
    RenderServices* services = nullptr;

    // Output busses over the host's buffers.
    std::vector<std::unique_ptr<Bus>> outputs;
    int numOutputs() const { return static_cast<int>(outputs.size()); }
    Bus* output(int index) const
    {
        return index >= 0 && index < numOutputs() ? outputs[static_cast<size_t>(index)].get() : nullptr;
    }

    // Which outputs the host listens to, bit i for output index i (outputs past the 32nd always count
    // as listened to). Any thread asks (listenedOutputs); the render thread takes the request up at the
    // start of each engine block (takeListenedOutputs), so that routing never changes inside a block.
    // Routing skips an output the host does not listen to (see Instrument::getBus).
    static constexpr uint32_t kAllOutputs = ~0u;
    std::atomic<uint32_t> listenedOutputs{kAllOutputs};
    // Render thread: the outputs listened to in the running block, limited to the outputs that exist.
    uint32_t connectedOutputs = kAllOutputs;
    void takeListenedOutputs();
    // The outputs that exist and are listened to, bit i for output index i (the first 32).
    uint32_t connectedOutputMask() const;
    bool outputConnected(int index) const
    {
        return index >= 0 && index < numOutputs() && (index >= 32 || (connectedOutputs & (1u << index)) != 0);
    }

    // The voices' scratch bus (8 x 128) and the group mix bus (8 x 64), also used by effect crossfades.
    Bus voiceBus{Bus::kMaxChannels, kScratchSamples};
    Bus mixBus{Bus::kMaxChannels, Bus::kBlockSamples};
    // A group renders up to this many voices side by side when their filters allow it (see
    // Filter::rendersAlone); voice i of such a batch renders into batchBus(i), the first of which is
    // voiceBus.
    static constexpr int kVoiceBatch = 16;
    Bus* batchBus(int i) { return i == 0 ? &voiceBus : batchBusses[i - 1].get(); }

    void setSampleRate(float rate);
    // Stores the tempo, recomputes beats per sample and samples per beat, and counts a transport change.
    void setTempo(double bpm);

private:
    std::unique_ptr<Bus> batchBusses[kVoiceBatch - 1];
};

#pragma once

#include "QEPub.h"
#include "state/Instrument.h"

#include <memory>
#include <string>
#include <vector>

// An engine facade loaded with one instrument from an inline description and driven like a host:
// MIDI at exact sample positions, transport once per host block, rendering in stretches between
// events. Every note, release, controller, zone match and script message is recorded as a line
// "<sample> <what> ...", the sample being the absolute output sample where it takes effect.
class TestEngine
{
public:
    struct Midi
    {
        long long sample;
        unsigned char status, data1, data2;
    };

    explicit TestEngine(const std::string& instrumentText, float sampleRate = 48000.0f, int blockSize = 64);
    // The named instrument of a content file.
    struct ContentFile
    {
        std::string path;
        std::string instrument;
    };
    explicit TestEngine(const ContentFile& content, float sampleRate = 48000.0f, int blockSize = 64);
    ~TestEngine();

    bool loaded() const { return ok; }
    QuarnEngine::QEPub& engine() { return *facade; }
    Instrument* instrument() { return facade->getInstrument(); }

    // Host transport used for every following block.
    double tempo = 120.0;
    int numerator = 4;
    int denominator = 4;
    bool playing = false;
    double songPosition = 0; // beats at the start of the next block while playing
    int hostBlock = 512;

    // Renders `samples` samples from the current position, delivering the events (absolute sample
    // positions, ascending, not before the current position).
    void run(long long samples, const std::vector<Midi>& events = {});
    long long position() const { return now; }

    std::vector<std::string> lines;
    // Everything rendered so far, one value per output sample.
    std::vector<float> outLeft, outRight;
    // Renders into `count` stereo outputs from now on (one at first); out(o, c) is everything output o
    // (0 is the first, whose channels are also outLeft and outRight) received on channel c since then.
    void useOutputs(int count);
    const std::vector<float>& out(int output, int channel) const;
    // Lines that start with one of the given words after the sample ("note", "release", "cc", "zone",
    // "msg").
    std::vector<std::string> linesOf(const std::string& what) const;
    void clearLines() { lines.clear(); }

private:
    void setUp(float sampleRate, int blockSize);
    class Recorder;
    std::unique_ptr<QuarnEngine::QEPub> facade;
    std::unique_ptr<Recorder> recorder;
    // The block buffers and the engine's channel pointers, two per output.
    std::vector<std::vector<float>> buffers;
    std::vector<float*> channels;
    // What the outputs after the first received, two channels each.
    std::vector<std::vector<float>> moreOut;
    long long now = 0;
    bool ok = false;
};

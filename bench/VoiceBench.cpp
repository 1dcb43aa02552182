// Voice throughput: voices reading a looping 16-bit sample in 64-sample blocks at 48 kHz, per
// interpolation quality, voice count and pitch ratio (1.0595, one semitone up; 3.0; and the voices spread
// over ratios 0.25 to 9.5 from one root key), as a plain voice and as the full voice (an envelope on the
// volume, a velocity routing and a 12 dB low-pass whose cutoff an LFO moves), counted as voices x output
// frames; and a dense three-minute drum groove rendered offline through the facade (real-time factor and
// mean voices).

#include "BenchEngine.h"
#include "QEPub.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/VoicePool.h"
#include "state/DebugText.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/VoiceGroup.h"
#include "state/Zone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace QuarnEngine;

namespace
{
namespace fs = std::filesystem;

void quiet(void*, const char*) {}

const char* const kQualities[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc 8", "Vintage"};

std::string folder()
{
    static const std::string path = [] {
        fs::path p = fs::temp_directory_path() / ("qe-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return path;
}

// One second of a noisy tone, mono or stereo, at 48 kHz; or the same frames marked as recorded at
// `rate`, which the voice then reads at rate / 48 kHz frames per output sample at its root key.
std::string loopSample(int channels, int rate = 48000)
{
    std::string path = folder() + "/loop" + std::to_string(channels) + "-" + std::to_string(rate) + ".wav";
    if (fs::exists(path))
        return path;
    std::vector<int16_t> samples;
    std::srand(7);
    for (int f = 0; f < 48000; ++f)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<int16_t>(8000 * std::sin(f * 0.05 + c) + (std::rand() % 2000) - 1000));
    BenchEngine::writeWav(path, samples, channels, rate);
    return path;
}

// Waits until every zone's sample has its preload regions in memory.
bool waitForPreload(QEPub& engine)
{
    Instrument* instrument = engine.getInstrument();
    for (int i = 0; i < 1000; ++i)
    {
        bool ready = true;
        for (int g = 0; g < instrument->getNumGroups(); ++g)
        {
            Group* group = instrument->getGroup(g);
            for (int z = 0; z < group->getNumZones(); ++z)
            {
                Sample* s = group->getZone(z)->getSample();
                ready = ready && s != nullptr && s->regions.load() != nullptr && s->regions.load()->isReady();
            }
        }
        if (ready && !engine.getSamplePool()->loading())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Host
{
    explicit Host(QEPub& engine_, int block) : engine(engine_), left(static_cast<size_t>(block)), right(left.size())
    {
        channels[0] = left.data();
        channels[1] = right.data();
        const int counts[] = {2, 0};
        engine.setSampleRate(48000.0f);
        engine.setRenderBlockSize(64);
        engine.setAudioOutputBuffers(channels, counts);
        engine.startAudio();
    }
    QEPub& engine;
    std::vector<float> left, right;
    float* channels[2] = {};
};

// An amplitude envelope on the volume, a velocity routing on the volume and a sine LFO on the tune:
// the modulation of a typical playable group.
const char* const kModulation =
    ",'ModSources':[{'Module':'ModSourceADSR','Attack':0.1,'Decay':0.5,'Sustain':0.8,'Release':0.25},"
    "{'Module':'ModSourceLFO','Wave':'Sine','Rate':0.6}],"
    "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1','Dest':'Volume','Depth':1.0},"
    "{'Module':'ModRouting','Source':'Velocity','Dest':'Volume','Depth':0.5},"
    "{'Module':'ModRouting','Source':'Mod 2','Dest':'Tune','Depth':0.1}]";

// The full voice: the envelope and the velocity on the volume, and a 12 dB low-pass whose cutoff a sine
// LFO sweeps (so its coefficients change every block).
const char* const kFullVoice =
    ",'ModSources':[{'Module':'ModSourceADSR','Attack':0.1,'Decay':0.5,'Sustain':0.8,'Release':0.25},"
    "{'Module':'ModSourceLFO','Wave':'Sine','Rate':0.6}],"
    "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 1','Dest':'Volume','Depth':1.0},"
    "{'Module':'ModRouting','Source':'Velocity','Dest':'Volume','Depth':0.5}],"
    "'Filters':[{'Module':'FilterLP12','Cutoff':0.6,'Resonance':0.3,"
    "'ModRoutings':[{'Module':'ModRouting','Source':'Mod 2','Dest':'Cutoff','Depth':0.2}]}]";

enum Voicing
{
    kPlain = 0,
    kModulated = 1, // kModulation
    kFull = 2       // kFullVoice
};

enum Ratios
{
    kSemitone = 0, // 1.0595: key 61 on a root key of 60
    kThree = 1,    // 3.0: a sample marked as recorded at 144 kHz, played at its root key
    kSpread = 2    // 0.25 .. 9.5: keys 36 .. 99 on a root key of 60, voices dealt over them in turn
};

void voiceThroughput(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    const int quality = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const int channels = static_cast<int>(state.range(2));
    const int voicing = static_cast<int>(state.range(3));
    const int ratios = static_cast<int>(state.range(4));
    const char* const modulation = voicing == kFull ? kFullVoice : voicing == kModulated ? kModulation : "";
    const std::string sample = loopSample(channels, ratios == kThree ? 144000 : 48000);
    std::string text = std::string("{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Quality':'") + kQualities[quality]
                       + "'" + modulation + ",'Zones':[{'Module':'Zone','Sample':'<" + sample
                       + "','Root Key':60,'Loop':'On','Loop Start':1000,'Loop End':20000}]}],"
                         " 'Voice Groups':[{'Module':'VoiceGroup','Max Voices':999}] }";
    QEPub engine;
    if (!BenchEngine::load(engine, text))
    {
        state.SkipWithError("the instrument did not load");
        return;
    }
    Host host(engine, 64);
    if (!waitForPreload(engine))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    for (int v = 0; v < voices; ++v)
        engine.receiveMidi(0x90, ratios == kSpread ? 36 + v % 64 : ratios == kThree ? 60 : 61, 100, 0.0f);
    engine.renderVoices(0, 64);
    engine.renderEffects(64);
    if (engine.getInstrument()->getGroup(0)->voiceCount != voices)
    {
        state.SkipWithError("not every voice started");
        return;
    }
    for (auto _ : state)
    {
        engine.renderVoices(0, 64);
        engine.renderEffects(64);
        benchmark::DoNotOptimize(host.left.data());
    }
    state.SetItemsProcessed(state.iterations() * 64 * voices);
    const char* const ratioNames[] = {" x1.0595", " x3.0", " x0.25-9.5"};
    const char* const voicingNames[] = {"", " ADSR+velocity+LFO", " full (ADSR+velocity+LP12+LFO on cutoff)"};
    state.SetLabel(std::string(kQualities[quality]) + (channels == 1 ? " mono" : " stereo") + ratioNames[ratios]
                   + voicingNames[voicing]);
}

void qualityArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"quality", "voices", "channels", "voicing", "ratios"});
    for (int q = 0; q < 7; ++q)
        for (int voices : {8, 64, 256})
            for (int channels : {1, 2})
                b->Args({q, voices, channels, kPlain, kSemitone});
    // The modulated voice beside the plain one: Hermite, 64 mono voices.
    b->Args({4, 64, 1, kModulated, kSemitone});
}

// Every quality at 64 and 256 mono voices, at ratio 3 and over the spread of ratios as a plain voice,
// and at all three ratio cases as the full voice.
void scaleArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"quality", "voices", "channels", "voicing", "ratios"});
    for (int voicing : {kPlain, kFull})
        for (int ratios : {kSemitone, kThree, kSpread})
            for (int q = 0; q < 7; ++q)
                for (int voices : {64, 256})
                    if (voicing == kFull || ratios != kSemitone)
                        b->Args({q, voices, 1, voicing, ratios});
}

// Drum sounds: decaying tones and noise of different lengths; the crash and ride ring for seconds.
std::string drumKit()
{
    struct Drum
    {
        const char* name;
        double seconds, tone, noise, decay;
    } drums[] = {
        {"kick", 0.6, 55, 0.1, 8},   {"snare", 0.4, 180, 0.8, 10}, {"hat", 0.15, 0, 1.0, 30},
        {"open", 0.9, 0, 1.0, 4},    {"tom", 0.8, 110, 0.2, 5},    {"crash", 3.5, 0, 1.0, 1.2},
        {"ride", 3.0, 400, 0.6, 1.5}, {"clap", 0.3, 0, 1.0, 14},
    };
    std::string zones;
    int key = 36;
    std::srand(11);
    for (const Drum& d : drums)
    {
        std::string path = folder() + "/" + d.name + ".wav";
        std::vector<int16_t> samples;
        const int frames = static_cast<int>(d.seconds * 48000);
        for (int f = 0; f < frames; ++f)
        {
            double t = f / 48000.0;
            double v = (1 - d.noise) * std::sin(2 * M_PI * d.tone * t) + d.noise * ((std::rand() % 2001) / 1000.0 - 1);
            v *= std::exp(-d.decay * t);
            samples.push_back(static_cast<int16_t>(v * 20000));
            samples.push_back(static_cast<int16_t>(v * 19000));
        }
        BenchEngine::writeWav(path, samples, 2, 48000);
        zones += std::string(zones.empty() ? "" : ",") + "{'Module':'Zone','Sample':'<" + path + "','Root Key':" + std::to_string(key)
                 + ",'Low Key':" + std::to_string(key) + ",'High Key':" + std::to_string(key) + "}";
        ++key;
    }
    return "{ 'Module':'Instrument', 'Groups':[{'Module':'Group','Quality':'Hermite','Zones':[" + zones
           + "]}], 'Voice Groups':[{'Module':'VoiceGroup','Max Voices':64}] }";
}

void denseGroove(benchmark::State& state)
{
    setDebugTextSink(&quiet, nullptr);
    QEPub engine;
    if (!BenchEngine::load(engine, drumKit()))
    {
        state.SkipWithError("the instrument did not load");
        return;
    }
    constexpr int kHostBlock = 512;
    Host host(engine, kHostBlock);
    engine.setOfflineRenderingMode(true);
    if (!waitForPreload(engine))
    {
        state.SkipWithError("the samples did not load");
        return;
    }
    // 120 bpm sixteenths for three minutes: hats on every sixteenth, kick and snare, ghost notes,
    // rides, claps and toms, a crash every two bars.
    const long long sixteenth = 6000; // samples at 48 kHz
    const long long total = 180LL * 48000;
    double voiceSum = 0;
    long long blocks = 0;
    for (auto _ : state)
    {
        long long nextNote = 0;
        int step = 0;
        for (long long at = 0; at < total; at += kHostBlock)
        {
            int done = 0;
            while (done < kHostBlock)
            {
                int stop = kHostBlock;
                if (nextNote < at + kHostBlock)
                    stop = static_cast<int>(std::max<long long>(nextNote - at, done));
                while (done < stop)
                {
                    int n = std::min(64, stop - done);
                    host.channels[0] = host.left.data() + done;
                    host.channels[1] = host.right.data() + done;
                    engine.renderVoices(0, n);
                    engine.renderEffects(n);
                    done += n;
                }
                if (nextNote < at + kHostBlock && done == stop)
                {
                    const int s = step % 32;
                    engine.receiveMidi(0x90, s % 4 == 2 ? 39 : 38, 90, 0.0f); // closed / open hat
                    if (s % 8 == 0 || s == 10)
                        engine.receiveMidi(0x90, 36, 120, 0.0f);
                    if (s % 8 == 4)
                        engine.receiveMidi(0x90, 37, 110, 0.0f);
                    if (s % 4 == 3)
                        engine.receiveMidi(0x90, 37, 40, 0.0f);
                    engine.receiveMidi(0x90, 42, s % 2 == 0 ? 80 : 50, 0.0f); // ride
                    if (s == 12 || s == 28)
                        engine.receiveMidi(0x90, 43, 90, 0.0f);
                    if (s == 14 || s == 15 || s == 30)
                        engine.receiveMidi(0x90, 40, 100, 0.0f);
                    if (s == 0)
                        engine.receiveMidi(0x90, 41, 110, 0.0f); // crash
                    ++step;
                    nextNote += sixteenth;
                }
            }
            voiceSum += engine.getInstrument()->getVoicePool().getNumAllocated();
            ++blocks;
        }
    }
    state.counters["realtime_factor"] = benchmark::Counter(180.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
    state.counters["mean_voices"] = voiceSum / static_cast<double>(blocks);
}
} // namespace

BENCHMARK(voiceThroughput)->Apply(qualityArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(voiceThroughput)->Name("voiceAtScale")->Apply(scaleArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(denseGroove)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

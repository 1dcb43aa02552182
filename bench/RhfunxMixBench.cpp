// RH-FUNX's mix on the packed content (build/content/RH-FUNX.blob, or the file $RHFUNX_BLOB names):
// the demo song through the engine facade as a host bounce plays it, timed, and the meter figures of
// every mix character over the whole demo against "Studio".
//
//   qe_bench --benchmark_filter=Rhfunx
//
// BM_RhfunxDemo: the demo song as written (kits, characters, reverb changing), real time factor.
// BM_RhfunxDemoEveryEffect: the demo with every effect of every bus running (nothing bypassed, every
// send open), the worst case of the mix's cost.
// BM_RhfunxCharacterFigures: one render of the demo per character at full amount (the song's own
// character changes left out), printing loudness, peak, crest factor, spectral centroid, stereo
// correlation and the tail after the transport stops; then the "filter" control at -100/0/+100 %.

#include "QEPub.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "effects/EffectSend.h"
#include "state/Instrument.h"

#include "../tools/common/MixMeasures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using mixmeasures::Stereo;
constexpr double kRate = 48000;

struct Event
{
    long long sample;
    std::string kind;
    std::string a, b;
};

std::string blobPath()
{
    const char* env = std::getenv("RHFUNX_BLOB");
    return env != nullptr ? env : QE_BUILD_DIR "/content/RH-FUNX.blob";
}

std::vector<Event> demoEvents()
{
    std::vector<Event> events;
    std::ifstream in(QE_SOURCE_DIR "/content/demo/demo-song.events");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Event e;
        if (words >> e.sample >> e.kind)
        {
            words >> e.a >> e.b;
            events.push_back(e);
        }
    }
    return events;
}

// Settings replace the song's own values of the same keys; `everyEffect` runs every effect.
struct Options
{
    std::vector<std::pair<std::string, float>> settings;
    bool everyEffect = false;
    double tailSeconds = 4;
};

struct Result
{
    Stereo audio;
    size_t stopFrame = 0;
    double renderSeconds = 0;
};

bool render(const Options& options, Result& result)
{
    QuarnEngine::QEPub engine;
    if (!engine.initialiseFromBlobFile(blobPath()) || !engine.loadInstrument("RH-FUNX"))
        return false;
    const int hostBlock = 512;
    std::vector<float> left(hostBlock), right(hostBlock);
    float* channels[2] = {left.data(), right.data()};
    const int counts[] = {2, 0};
    engine.setSampleRate(static_cast<float>(kRate));
    engine.setRenderBlockSize(64);
    engine.setAudioOutputBuffers(channels, counts);
    engine.startAudio();
    engine.startStreamingSampleData(true);
    engine.setOfflineRenderingMode(true);

    auto set = [&](const std::string& key, float value) {
        const int index = engine.findParamIndex(key);
        if (index >= 0)
            engine.setParamInQE(index, value);
    };
    for (const auto& [key, value] : options.settings)
        set(key, value);
    if (options.everyEffect)
    {
        Instrument* instrument = engine.getInstrument();
        for (int b = 0; b < instrument->getNumFXBusses(); ++b)
            for (int e = 0; e < instrument->getFXBus(b)->getNumEffects(); ++e)
            {
                Effect* effect = instrument->getFXBus(b)->getEffect(e);
                effect->setInt(Effect::kBypass, 0);
                if (dynamic_cast<EffectSend*>(effect) != nullptr)
                    effect->setReal(EffectSend::kSendLevel, 0.5);
            }
    }

    std::vector<Event> events = demoEvents();
    long long total = 0;
    for (const Event& e : events)
        if (e.kind == "stop")
            result.stopFrame = static_cast<size_t>(e.sample);
    total = static_cast<long long>(result.stopFrame) + static_cast<long long>(options.tailSeconds * kRate);
    double tempo = 120, songAtPlay = 0;
    bool playing = false;
    long long playSample = 0;
    size_t next = 0;
    result.audio.left.clear();
    result.audio.right.clear();
    result.audio.left.reserve(static_cast<size_t>(total));
    result.audio.right.reserve(static_cast<size_t>(total));
    const auto started = std::chrono::steady_clock::now();
    for (long long blockStart = 0; blockStart < total;)
    {
        long long length = std::min<long long>(hostBlock, total - blockStart);
        // Transport events start a host block of their own.
        for (size_t k = next; k < events.size() && events[k].sample < blockStart + length; ++k)
            if (events[k].sample > blockStart && (events[k].kind == "tempo" || events[k].kind == "play" || events[k].kind == "stop"))
            {
                length = events[k].sample - blockStart;
                break;
            }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        long long done = 0;
        bool synced = false;
        while (done < length)
        {
            long long stop = length;
            for (; next < events.size() && events[next].sample < blockStart + length; ++next)
            {
                const Event& e = events[next];
                const long long offset = std::max(0LL, e.sample - blockStart);
                if (offset > done)
                {
                    stop = offset;
                    break;
                }
                if (e.kind == "tempo")
                    tempo = std::atof(e.a.c_str());
                else if (e.kind == "play")
                {
                    playing = true;
                    playSample = blockStart;
                }
                else if (e.kind == "stop")
                    playing = false;
                else if (e.kind == "on" || e.kind == "off")
                    engine.receiveMidi(static_cast<unsigned char>(e.kind == "on" ? 0x90 : 0x80),
                                       static_cast<unsigned char>(std::atoi(e.a.c_str())),
                                       static_cast<unsigned char>(e.kind == "on" ? std::atoi(e.b.c_str()) : 64), 0.0f);
                else if (e.kind == "param")
                {
                    bool overridden = false;
                    for (const auto& [key, value] : options.settings)
                        overridden = overridden || key == e.a;
                    if (!overridden && !(options.everyEffect && (e.a == "character" || e.a == "characteramount")))
                        set(e.a, static_cast<float>(std::atof(e.b.c_str())));
                }
            }
            if (!synced)
            {
                // The host reports its transport once per block, before the block's MIDI renders.
                QuarnEngine::TransportInfo info;
                info.tempo = tempo;
                info.timeSigNumerator = 4;
                info.timeSigDenominator = 4;
                info.playing = playing;
                const double song = playing ? songAtPlay + (blockStart - playSample) * tempo / (60.0 * kRate) : 0.0;
                info.songPositionBeats = song;
                info.barStartBeats = std::floor(song / 4.0 + 1e-9) * 4.0;
                engine.syncToHostTransport(info);
                synced = true;
            }
            while (done < stop)
            {
                const int n = static_cast<int>(std::min<long long>(stop - done, engine.getMaxBlockSize()));
                channels[0] = left.data() + done;
                channels[1] = right.data() + done;
                engine.renderVoices(0, n);
                engine.renderEffects(n);
                done += n;
            }
        }
        engine.flushMessages();
        result.audio.left.insert(result.audio.left.end(), left.begin(), left.begin() + length);
        result.audio.right.insert(result.audio.right.end(), right.begin(), right.begin() + length);
        blockStart += length;
    }
    result.renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

void demo(benchmark::State& state, bool everyEffect)
{
    Options options;
    options.everyEffect = everyEffect;
    if (everyEffect)
        options.settings = {{"reverb", 1.0f}, {"filter", 0.3f}, {"special", 0.5f}};
    double audio = 0, wall = 0;
    for (auto _ : state)
    {
        Result result;
        if (!render(options, result))
        {
            state.SkipWithError("the RH-FUNX content does not load (build rhfunx-content or set RHFUNX_BLOB)");
            return;
        }
        audio += double(result.audio.frames()) / kRate;
        wall += result.renderSeconds;
        state.SetIterationTime(result.renderSeconds);
    }
    state.counters["x_realtime"] = wall > 0 ? audio / wall : 0;
}

void BM_RhfunxDemo(benchmark::State& state) { demo(state, false); }
void BM_RhfunxDemoEveryEffect(benchmark::State& state) { demo(state, true); }
BENCHMARK(BM_RhfunxDemo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RhfunxDemoEveryEffect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RhfunxCharacterFigures(benchmark::State& state)
{
    const char* const names[] = {"Studio", "Tight", "Wide", "Heavy", "Room", "Crushed"};
    const float special = static_cast<float>(state.range(0)) / 1000.0f;
    const float amount = static_cast<float>(state.range(1)) / 1000.0f;
    for (auto _ : state)
    {
        std::printf("\ncharacter at amount %.0f %%, special %.0f %%, reverb 0, over the demo song\n", amount * 100, special * 100);
        std::printf("%-8s %9s %9s %8s %9s %8s %9s %8s\n", "", "RMS dBFS", "vs Studio", "peak", "crest dB", "centroid",
                    "corr", "tail s");
        double studioRms = 0;
        // $RHFUNX_CHARACTERS (digits 0-5) limits the table to those characters.
        const char* only = std::getenv("RHFUNX_CHARACTERS");
        for (int c = 0; c < 6; ++c)
        {
            if (only != nullptr && c > 0 && std::strchr(only, '0' + c) == nullptr)
                continue;
            Options options;
            options.settings = {{"character", c / 5.0f}, {"characteramount", amount}, {"reverb", 0.0f}, {"special", special}};
            Result r;
            if (!render(options, r))
            {
                state.SkipWithError("the RH-FUNX content does not load");
                return;
            }
            const double rms = mixmeasures::rmsDb(r.audio, 0, r.stopFrame);
            if (c == 0)
                studioRms = rms;
            std::printf("%-8s %9.2f %9.2f %8.3f %9.2f %8.0f %9.3f %8.2f\n", names[c], rms, rms - studioRms,
                        mixmeasures::peak(r.audio), mixmeasures::crestDb(r.audio, 0, r.stopFrame),
                        mixmeasures::centroidHz(r.audio, kRate, 0, r.stopFrame), mixmeasures::correlation(r.audio, 0, r.stopFrame),
                        mixmeasures::tailSeconds(r.audio, r.stopFrame, kRate));
        }
        if (state.range(0) != 0 || state.range(1) != 1000)
            continue;
        std::printf("\"reverb\" 25 %% / 100 %%, Studio: tail after the stop\n");
        for (float reverb : {0.25f, 1.0f})
        {
            Options options;
            options.settings = {{"character", 0.0f}, {"characteramount", 1.0f}, {"reverb", reverb}, {"special", special}};
            Result r;
            render(options, r);
            std::printf("reverb %3.0f %%: RMS %.2f dBFS, peak %.3f, tail %.2f s\n", reverb * 100,
                        mixmeasures::rmsDb(r.audio, 0, r.stopFrame), mixmeasures::peak(r.audio),
                        mixmeasures::tailSeconds(r.audio, r.stopFrame, kRate));
        }
        std::printf("\"filter\", Studio, reverb 0: spectral centroid\n");
        for (float filter : {0.0f, 0.5f, 1.0f})
        {
            Options options;
            options.settings = {{"character", 0.0f}, {"characteramount", 1.0f}, {"reverb", 0.0f}, {"filter", filter}};
            Result r;
            render(options, r);
            std::printf("filter %+4.0f %%: centroid %6.0f Hz, RMS %.2f dBFS\n", (filter * 2 - 1) * 100,
                        mixmeasures::centroidHz(r.audio, kRate, 0, r.stopFrame), mixmeasures::rmsDb(r.audio, 0, r.stopFrame));
        }
    }
}
// Arguments: "special" and "characteramount", in thousandths.
BENCHMARK(BM_RhfunxCharacterFigures)
    ->Args({0, 1000})
    ->Args({500, 1000})
    ->Args({1000, 1000})
    ->Args({500, 500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
} // namespace

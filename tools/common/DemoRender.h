#pragma once

// The RH-FUNX demo song (or any list of events in its format) played through the engine facade as a
// host bounce plays it: host blocks of 512 samples with the transport reported before each, MIDI and
// parameter changes on their samples, and the mix rendered offline into a stereo buffer. Shared by
// the RH-FUNX mix benchmarks and tests.
//
// Events, one a line as content/demo/demo-song.events holds them ('#' starts a comment):
//   <sample> tempo <bpm> | play | stop | on <key> <velocity> | off <key> | param <key> <value 0..1>

#include "MixMeasures.h"
#include "QEPub.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "effects/EffectSend.h"
#include "state/Instrument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace demorender
{
constexpr double kRate = 48000;

struct Event
{
    long long sample;
    std::string kind;
    std::string a, b;
};

inline std::vector<Event> readEvents(const std::string& path)
{
    std::vector<Event> events;
    std::ifstream in(path);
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

// Settings replace the song's own values of the same keys; `everyEffect` runs every effect of every
// bus (nothing bypassed, every send half open) and leaves the song's character changes out.
struct Options
{
    std::vector<Event> events; // must hold a "stop"
    std::vector<std::pair<std::string, float>> settings;
    bool everyEffect = false;
    double tailSeconds = 4;
};

struct Result
{
    mixmeasures::Stereo audio;
    size_t stopFrame = 0;
    double renderSeconds = 0;
};

inline bool render(const std::string& blob, const Options& options, Result& result)
{
    QuarnEngine::QEPub engine;
    if (!engine.initialiseFromBlobFile(blob) || !engine.loadInstrument("RH-FUNX"))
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

    const std::vector<Event>& events = options.events;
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

} // namespace demorender

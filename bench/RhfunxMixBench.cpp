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
// BM_RhfunxLevelTable: loudness against "Studio" for amounts 0..100 % and "special" 0/50/100 %.
// BM_RhfunxDecayFigures: how long single hits ring at several "decay" settings and mod wheel positions.

#include "../tools/common/DemoRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using demorender::Event;
using demorender::Options;
using demorender::Result;
using demorender::kRate;

std::string blobPath()
{
    const char* env = std::getenv("RHFUNX_BLOB");
    return env != nullptr ? env : QE_BUILD_DIR "/content/RH-FUNX.blob";
}

std::vector<Event> demoEvents()
{
    return demorender::readEvents(QE_SOURCE_DIR "/content/demo/demo-song.events");
}

// The demo song unless the options name events of their own.
bool render(Options options, Result& result)
{
    if (options.events.empty())
        options.events = demoEvents();
    return demorender::render(blobPath(), options, result);
}

// The demo song in character c (0..5) at the amount and "special" (0..1), without reverb.
bool renderCharacter(int c, float amount, float special, Result& result)
{
    Options options;
    options.settings = {{"character", c / 5.0f}, {"characteramount", amount}, {"reverb", 0.0f}, {"special", special}};
    return render(options, result);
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
            Result r;
            if (!renderCharacter(c, amount, special, r))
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
// Loudness of every character against "Studio" at the same "special" over the demo song, for the
// amounts 0/25/50/75/100 % and "special" 0/50/100 % (argument 0), where the level trims are measured,
// and for amounts and "special" values between those (argument 1): each within 1.5 dB.
void BM_RhfunxLevelTable(benchmark::State& state)
{
    const char* const names[] = {"Studio", "Tight", "Wide", "Heavy", "Room", "Crushed"};
    const bool between = state.range(0) != 0;
    const std::vector<int> amounts = between ? std::vector<int>{100, 400, 600, 900, 1000} : std::vector<int>{0, 250, 500, 750, 1000};
    const std::vector<int> specials = between ? std::vector<int>{250, 750} : std::vector<int>{0, 500, 1000};
    for (auto _ : state)
    {
        double worst = 0;
        for (int special : specials)
        {
            std::printf("\nRMS against \"Studio\" (dB), \"special\" %.1f %%, reverb 0, over the demo song\n", special / 10.0);
            std::printf("%-8s", "amount");
            for (int amount : amounts)
                std::printf(" %7.1f %%", amount / 10.0);
            std::printf("\n");
            double studio = 0;
            for (int c = 0; c < 6; ++c)
            {
                std::printf("%-8s", names[c]);
                for (int amount : amounts)
                {
                    if (c == 0 && amount != 1000)
                    {
                        std::printf(" %9s", "");
                        continue;
                    }
                    Result r;
                    if (!renderCharacter(c, amount / 1000.0f, special / 1000.0f, r))
                    {
                        state.SkipWithError("the RH-FUNX content does not load");
                        return;
                    }
                    const double rms = mixmeasures::rmsDb(r.audio, 0, r.stopFrame);
                    if (c == 0)
                        studio = rms;
                    std::printf(" %+9.2f", c == 0 ? rms : rms - studio);
                    if (c > 0)
                        worst = std::max(worst, std::fabs(rms - studio));
                }
                std::printf(c == 0 ? "  (dBFS)\n" : "\n");
                std::fflush(stdout);
            }
        }
        state.counters["worst_dB"] = worst;
    }
}
BENCHMARK(BM_RhfunxLevelTable)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// How long one hit rings, from its note to the last sample above -40 dB and -60 dB of its peak, on
// the Acoustic kit in "Studio" without reverb: snare 1 and the crash at several "decay" settings,
// and the closed hat opened by the mod wheel against the open hat's own key.
void BM_RhfunxDecayFigures(benchmark::State& state)
{
    struct Hit
    {
        const char* name;
        int key;
        const char* decayKey;
        int decay;  // tenths of a percent
        int wheel;  // 0..127, -1 none
    };
    std::vector<Hit> hits;
    for (int decay : {0, 250, 500, 750, 990, 1000})
    {
        hits.push_back({"snare 1", 38, "decay3", decay, -1});
        hits.push_back({"crash", 49, "decay14", decay, -1});
    }
    for (int wheel : {1, 64, 127})
        hits.push_back({"closed hat + wheel", 42, "decay7", 1000, wheel});
    hits.push_back({"open hat key", 46, "decay11", 1000, -1});
    constexpr long long kOnset = 24000;
    for (auto _ : state)
    {
        std::printf("\n%-20s %8s %6s %10s %10s\n", "hit", "decay %", "wheel", "-40 dB s", "-60 dB s");
        for (const Hit& h : hits)
        {
            Options options;
            options.settings = {{"character", 0.0f}, {"reverb", 0.0f}, {"special", 0.0f}, {h.decayKey, h.decay / 1000.0f}};
            options.tailSeconds = 0;
            const std::string wheel = std::to_string(h.wheel);
            options.events = {{0, "tempo", "120", ""}, {0, "play", "", ""}};
            if (h.wheel >= 0)
                options.events.push_back({0, "param", "modhwheel", std::to_string(h.wheel / 127.0)});
            // The note comes once the reverb send has glided shut.
            options.events.push_back({kOnset, "on", std::to_string(h.key), "110"});
            options.events.push_back({kOnset + 6 * 48000, "stop", "", ""});
            Result r;
            if (!render(options, r))
            {
                state.SkipWithError("the RH-FUNX content does not load");
                return;
            }
            std::printf("%-20s %8.1f %6s %10.3f %10.3f\n", h.name, h.decay / 10.0, h.wheel >= 0 ? wheel.c_str() : "-",
                        mixmeasures::tailSeconds(r.audio, kOnset, kRate, -40.0), mixmeasures::tailSeconds(r.audio, kOnset, kRate, -60.0));
        }
    }
}
BENCHMARK(BM_RhfunxDecayFigures)->Iterations(1)->Unit(benchmark::kSecond);

// Arguments: "special" and "characteramount", in thousandths.
BENCHMARK(BM_RhfunxCharacterFigures)
    ->Args({0, 1000})
    ->Args({500, 1000})
    ->Args({1000, 1000})
    ->Args({500, 500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
} // namespace

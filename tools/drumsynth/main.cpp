// rhfunx-drumsynth: writes the product's drum sounds as WAV files, and measures them.
//
//   rhfunx-drumsynth [--kit NAME]... [--sound N]... OUTDIR
//   rhfunx-drumsynth --analyse OUTDIR
//   rhfunx-drumsynth --spectrogram FILE.wav OUT.ppm
//   rhfunx-drumsynth --list

#include "Analysis.h"
#include "Render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace drumsynth;

// Upper bound on rendering threads, whatever the hardware offers.
constexpr unsigned kMaxThreads = 4;

// Exit code 2 marks bad command lines; 1 marks failures while running.
int usage()
{
    std::cerr << "usage: rhfunx-drumsynth [--kit NAME]... [--sound N]... OUTDIR\n"
                 "       rhfunx-drumsynth --analyse OUTDIR\n"
                 "       rhfunx-drumsynth --spectrogram FILE.wav OUT.ppm\n"
                 "       rhfunx-drumsynth --list\n";
    return 2;
}

// Sounds are listed from 1, the same numbers --sound accepts, with their key counted up from
// kFirstKey.
int list()
{
    for (const KitDef& kit : allKits())
    {
        std::cout << kit.name << ": " << kit.description << "\n";
        for (int s = 0; s < kSoundCount; ++s)
            std::printf("  %2d  key %d  %-12s %s\n", s + 1, kFirstKey + s, kSoundNames[size_t(s)],
                        kit.sounds[size_t(s)].description.c_str());
    }
    return 0;
}

// Checks the kit names, creates OUTDIR/kits, renders the chosen sounds on a small thread pool,
// then writes manifest.json and a summary line.
int generate(const std::vector<std::string>& kitNames, const std::vector<int>& soundNumbers, const std::string& outDir)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<KitDef> kits = allKits();
    // A kit is named as listed ("Big Room") or as its folder ("Big-Room").
    auto named = [](const KitDef& kit, const std::string& wanted) {
        return kit.name == wanted || kitFolder(kit.name) == "kits/" + wanted;
    };
    // Every name is checked before anything is created, so a mistyped kit fails with code 2 and
    // writes nothing.
    for (const std::string& wanted : kitNames)
    {
        bool known = false;
        for (const KitDef& kit : kits)
            known = known || named(kit, wanted);
        if (!known)
        {
            std::cerr << "Unknown kit: " << wanted << " (see --list)\n";
            return 2;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(outDir) / "kits", ec);
    if (ec)
    {
        std::cerr << "Cannot create " << outDir << "/kits: " << ec.message() << "\n";
        return 1;
    }
    // Every sound is rendered on its own from fixed seeds, so the sounds can be shared out between
    // threads in any order without changing a byte.
    std::vector<KitResult> results;
    // One task per selected kit and slot. Sound numbers are 1-based, so slot + 1 is what is
    // compared with --sound.
    std::vector<std::pair<size_t, int>> tasks; // (index in results, slot)
    std::vector<const KitDef*> kitOf;
    for (const KitDef& kit : kits)
    {
        if (!kitNames.empty() &&
            std::none_of(kitNames.begin(), kitNames.end(), [&](const std::string& w) { return named(kit, w); }))
            continue;
        results.push_back(KitResult{kit.name, kit.description, {}});
        // These pointers point into kits, which is not resized after this loop, so they stay valid
        // while the threads run.
        kitOf.push_back(&kit);
        for (int slot = 0; slot < kSoundCount; ++slot)
            if (soundNumbers.empty() ||
                std::find(soundNumbers.begin(), soundNumbers.end(), slot + 1) != soundNumbers.end())
                tasks.emplace_back(results.size() - 1, slot);
    }
    // Each task writes only its own sounds[t], so results need no lock; only firstError is shared.
    std::vector<SoundResult> sounds(tasks.size());
    std::atomic<size_t> nextTask{0};
    std::mutex errorLock;
    std::string firstError;
    auto work = [&] {
        // The atomic increment hands out every task index exactly once. A thread stops when the
        // index it draws is past the end.
        for (size_t t = nextTask++; t < tasks.size(); t = nextTask++)
        {
            std::string error;
            if (!renderSound(*kitOf[tasks[t].first], tasks[t].second, outDir, sounds[t], error))
            {
                std::lock_guard<std::mutex> lock(errorLock);
                // Only the first error is kept. Later tasks still run, but nothing after the join
                // is written when any task failed.
                if (firstError.empty())
                    firstError = error;
            }
        }
    };
    // hardware_concurrency may report 0, and the max with 1 keeps at least one worker. With 8
    // cores this gives 4: the main thread plus 3 pool threads.
    const size_t threads = std::max(1u, std::min(std::thread::hardware_concurrency(), kMaxThreads));
    std::vector<std::thread> pool;
    for (size_t i = 1; i < threads; ++i)
        pool.emplace_back(work);
    // The calling thread also works, which is why the pool starts from 1.
    work();
    for (std::thread& thread : pool)
        thread.join();
    if (!firstError.empty())
    {
        std::cerr << firstError << "\n";
        return 1;
    }
    size_t files = 0;
    uint64_t bytes = 0;
    for (size_t t = 0; t < tasks.size(); ++t)
    {
        for (const FileResult& f : sounds[t].files)
        {
            ++files;
            // The size reported assumes a 44-byte header and 3 bytes per sample. A stereo file of
            // 48000 frames counts 44 + 288000 bytes.
            bytes += 44 + f.frames * uint64_t(f.channels) * 3;
        }
        // Results are gathered in task order (kit order, then slot), so the manifest does not
        // depend on how the threads shared the work.
        results[tasks[t].first].sounds.push_back(std::move(sounds[t]));
    }
    std::string error;
    if (!writeManifest((std::filesystem::path(outDir) / "kits" / "manifest.json").string(), results, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("wrote %zu files, %.1f MB, in %.1f s\n", files, double(bytes) / 1e6, seconds);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    // --list is accepted only on its own.
    if (args[0] == "--list" && args.size() == 1)
        return list();
    if (args[0] == "--analyse" || args[0] == "--analyze")
    {
        if (args.size() != 2)
            return usage();
        std::string error;
        if (!analyseFolder(args[1], std::cout, error))
        {
            std::cerr << error << "\n";
            return 1;
        }
        return 0;
    }
    if (args[0] == "--spectrogram")
    {
        if (args.size() != 3)
            return usage();
        std::string error;
        if (!writeSpectrogram(args[1], args[2], error))
        {
            std::cerr << error << "\n";
            return 1;
        }
        return 0;
    }
    std::vector<std::string> kits;
    std::vector<int> sounds;
    std::string outDir;
    for (size_t i = 0; i < args.size(); ++i)
    {
        // --kit and --sound need a following value. Given last, they fall through to the usage
        // branch below.
        if ((args[i] == "--kit" || args[i] == "--sound") && i + 1 < args.size())
        {
            const std::string value = args[++i];
            if (args[i - 1] == "--kit")
                kits.push_back(value);
            else
            {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                // Rejects trailing text such as "3x" and numbers out of range. An empty value
                // parses as 0 and fails n < 1.
                if (*end != '\0' || n < 1 || n > kSoundCount)
                {
                    std::cerr << "Sound number must be 1.." << kSoundCount << ": " << value << "\n";
                    return 2;
                }
                sounds.push_back(int(n));
            }
        }
        else if (args[i].rfind("--", 0) == 0 || !outDir.empty())
            return usage();
        else
            outDir = args[i];
    }
    if (outDir.empty())
        return usage();
    return generate(kits, sounds, outDir);
}

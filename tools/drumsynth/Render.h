#pragma once

#include "Kits.h"

#include <string>
#include <vector>

// Turns a kit's sound definitions into finished WAV files and describes them in the manifest.
namespace drumsynth
{
constexpr double kTrimLevel = 0.0001;  // -80 dBFS: below this a tail is cut
constexpr double kEndFadeSeconds = 0.005;
constexpr double kTaperShare = 0.3;    // the last 30% of a voice's render length fades out
constexpr double kRoundRobinLevelStepDb = 0.4; // level difference between neighbouring round robins

struct FileResult
{
    std::string path; // relative to the output folder, '/' separated
    int layer = 0;    // 1-based
    int roundRobin = 0;
    int channels = 0;
    size_t frames = 0;
    double peak = 0; // linear, of the written samples
    double rms = 0;
};

struct SoundResult
{
    int slot = 0;
    std::string name, description;
    std::vector<FileResult> files;
};

struct KitResult
{
    std::string name, description;
    std::vector<SoundResult> sounds;
};

// "01-bass-drum-1-v3-r2.wav" for slot 0, layer 3, round robin 2 (1-based layer and round robin).
std::string fileNameFor(int slot, int layer, int roundRobin);
// "kits/Big-Room" style folder of a kit, relative to the output folder.
std::string kitFolder(const std::string& kitName);

// Renders all layers and round robins of one sound into outDir/kitFolder(kit.name).
bool renderSound(const KitDef& kit, int slot, const std::string& outDir, SoundResult& result, std::string& error);

bool writeManifest(const std::string& path, const std::vector<KitResult>& kits, std::string& error);
} // namespace drumsynth

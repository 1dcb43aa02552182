#pragma once

#include "Voices.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// The five kits: sixteen sounds each on keys 36..51, three velocity layers, two round robins.
namespace drumsynth
{
constexpr int kSoundCount = 16;
constexpr int kFirstKey = 36;
constexpr int kRoundRobins = 2;

// Formants of the vowels the vocal shots are made of (an adult male voice; scale for others).
namespace vowels
{
constexpr Vowel kA{730, 1090, 2440, 3400};  // "ah"
constexpr Vowel kEh{560, 1750, 2500, 3500}; // "eh"
constexpr Vowel kE{480, 1950, 2550, 3500};  // closing "e" of "hey"
constexpr Vowel kI{320, 2250, 2900, 3650};  // "ee"
constexpr Vowel kAe{680, 1680, 2430, 3450}; // "a" of "yeah"
constexpr Vowel kO{560, 850, 2410, 3300};   // "oh"
constexpr Vowel kU{380, 870, 2300, 3300};   // "oo"
} // namespace vowels

// Sound names in key order from kFirstKey.
extern const std::array<const char*, kSoundCount> kSoundNames;

// Slots in key order (index = key - kFirstKey).
enum Slot
{
    kBassDrum1, kBassDrum2, kSnare1, kPercussion, kSnare2, kTomLow, kHihat1, kTomMid,
    kHihat2, kTomHigh, kHihat3, kFx1, kFx2, kCymbal1, kVocal, kCymbal2
};

struct Layer
{
    int lowVelocity, highVelocity;
    double velocity; // what the voices are played with
};
constexpr std::array<Layer, 3> kLayers = {{{1, 42, 0.4}, {43, 84, 0.7}, {85, 127, 1.0}}};

struct SoundDef
{
    double peakDb = -2.0;    // peak of the loudest file of the hardest layer
    std::string description; // what it is within its slot ("crash", "hand clap")
    std::function<Audio(Hit&)> render;
};

struct KitDef
{
    std::string name;
    std::string description;
    std::array<SoundDef, kSoundCount> sounds;
};

KitDef acousticKit();
KitDef vintageKit();
KitDef electronicKit();
KitDef loFiKit();
KitDef bigRoomKit();

std::vector<KitDef> allKits();
} // namespace drumsynth

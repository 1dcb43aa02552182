#pragma once

// What the kit readers of qe pack --kit share (QeKitRead.cpp), and the readers themselves, one per
// kit format: Hydrogen's drumkit.xml (QeKitHydrogen.cpp) and SFZ (QeKitSfz.cpp).

#include "QeKit.h"

#include <filesystem>
#include <string>

namespace qe
{
// Lists what the kit holds that the reader leaves out, once per kind.
void noteIgnored(Kit& kit, const std::string& what);
// A sample file the content can hold: WAV, AIFF or CAF (the engine's reader) or FLAC (libsndfile).
// False with why: "sample not found", or what the reader says.
bool sampleReadable(const std::filesystem::path& path, std::string& why);

// Whether a layer's sample can be used: true when it can; false with error empty when it is left out
// (named in kit.leftOutSamples); false with the layer's place and the reason in error when strict refuses it.
bool takeSample(Kit& kit, const KitLayer& layer, bool strict, std::string& error);

bool readHydrogen(const std::filesystem::path& file, Kit& kit, std::string& error, bool strict);
bool readSfz(const std::filesystem::path& file, Kit& kit, std::string& error, bool strict);
// "c4" = 60, "c#4", "db4", or a number.
bool sfzKey(const std::string& value, int& key);
} // namespace qe

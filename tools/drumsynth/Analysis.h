#pragma once

#include "WavFile.h"

#include <ostream>
#include <string>

// Measurements of finished files, for listening by numbers: level, brightness and decay.
namespace drumsynth
{
struct Measures
{
    double peakDb = 0;     // highest sample of any channel, dBFS
    double rmsDb = 0;      // over the whole file and all channels, dBFS
    double centroidHz = 0; // power-weighted mean frequency of the first 100 ms
    double decayMs = 0;    // from the loudest 5 ms window until the level stays 40 dB below it
    double lengthMs = 0;
    double widthDb = -99; // side against mid energy of a stereo file; -99 for mono
};

Measures measure(const WavData& wav);

// Prints a table per kit and sound of folder/kits (the hardest layer's first round robin, plus the
// peaks of all layers) and the per-kit averages. Returns false when there is nothing to analyse.
bool analyseFolder(const std::string& folder, std::ostream& out, std::string& error);

// Writes a spectrogram of a WAV file as a binary PPM image: time left to right, frequency on a
// logarithmic scale from 20 Hz (bottom) to half the sample rate, level as colour.
bool writeSpectrogram(const std::string& wavPath, const std::string& ppmPath, std::string& error);
} // namespace drumsynth

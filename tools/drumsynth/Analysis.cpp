/*
 * Measures rendered WAV files and reports them as text tables or as a spectrogram image. A radix-2
 * FFT and a Hann-windowed power spectrum serve both measure(), which reduces one file to level,
 * width, spectral centroid and decay, and writeSpectrogram(), which turns a sliding series of
 * spectra into PPM pixels. analyseFolder() walks folder/kits, reads the first round robin of each
 * layer of each sound with readWav, measures it, prints a row per sound and an average per kit,
 * and stops at the first file it cannot read.
 */
#include "Analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

// Measuring is not part of what the synthesiser writes, so the C library's functions are fine here.
namespace drumsynth
{
namespace
{
namespace fs = std::filesystem;
using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// In-place radix-2 transform; data.size() must be a power of two.
void fft(std::vector<Complex>& data)
{
    // First pass puts the data into bit-reversed index order by counting j in reversed binary;
    // only i < j swaps, so each pair moves once. For n = 8, index 1 (001) trades with 4 (100) and
    // 3 (011) with 6 (110).
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Butterflies of doubling span: each stage joins two half-length transforms, twiddling the
    // upper half by powers of exp(-2 pi i / len), so after len = n the data holds the forward
    // transform with no 1/n scaling.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const Complex step = std::polar(1.0, -2.0 * kPi / double(len));
        for (size_t start = 0; start < n; start += len)
        {
            Complex w = 1.0;
            for (size_t k = 0; k < len / 2; ++k)
            {
                const Complex a = data[start + k];
                const Complex b = data[start + k + len / 2] * w;
                data[start + k] = a + b;
                data[start + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
}

// Power spectrum (n/2 + 1 bins) of a Hann-windowed stretch of a channel, zero-padded to n.
std::vector<double> powerSpectrum(const std::vector<double>& x, size_t start, size_t length, size_t n)
{
    std::vector<Complex> data(n, 0.0);
    // Copies at most length samples, stopping early at the end of the channel or buffer; the rest
    // stays zero. The window uses i + 0.5 over length, so neither end sample is weighted exactly
    // zero.
    for (size_t i = 0; i < length && start + i < x.size() && i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * (double(i) + 0.5) / double(length));
        data[i] = x[start + i] * window;
    }
    fft(data);
    // Only bins 0 to n/2 are kept, since a real input mirrors the upper half; values are squared
    // magnitudes, not dB.
    std::vector<double> power(n / 2 + 1);
    for (size_t b = 0; b <= n / 2; ++b)
        power[b] = std::norm(data[b]);
    return power;
}

// A zero or negative gain gives -200 instead of minus infinity.
double toDb(double gain) { return gain > 0 ? 20.0 * std::log10(gain) : -200.0; }

struct Row
{
    std::string name;
    Measures hardest;
    std::vector<double> layerPeaks; // first round robin of each layer
};
} // namespace

Measures measure(const WavData& wav)
{
    Measures m;
    const size_t frames = wav.frames();
    // A zero sample rate falls back to 48000 so lengths and bin frequencies stay finite.
    const double rate = wav.sampleRate > 0 ? wav.sampleRate : 48000.0;
    m.lengthMs = double(frames) * 1000.0 / rate;
    double peak = 0.0, sum = 0.0;
    for (const auto& ch : wav.channels)
        for (double x : ch)
        {
            peak = std::max(peak, std::fabs(x));
            sum += x * x;
        }
    m.peakDb = toDb(peak);
    // RMS averages over every sample of every channel; an empty file reports -200 rather than
    // dividing by zero.
    m.rmsDb = frames ? toDb(std::sqrt(sum / double(frames * wav.channels.size()))) : -200.0;
    // Only exactly two channels are compared; any other count keeps widthDb at its -99 default,
    // which analyseFolder prints as mono.
    if (wav.channels.size() == 2)
    {
        double mid = 0.0, side = 0.0;
        for (size_t i = 0; i < frames; ++i)
        {
            const double l = wav.channels[0][i], r = wav.channels[1][i];
            mid += (l + r) * (l + r);
            side += (l - r) * (l - r);
        }
        m.widthDb = mid > 0 && side > 0 ? 10.0 * std::log10(side / mid) : -99.0;
    }

    // The centroid uses the first 0.1 s, capped at 8192 samples: at 48 kHz that is 4800 samples
    // zero-padded to 8192, so bin b stands for b * 48000 / 8192 Hz, about 5.9 Hz per bin. Channel
    // powers are summed before weighting.
    const size_t window = size_t(rate * 0.1);
    const size_t n = 8192;
    std::vector<double> power(n / 2 + 1, 0.0);
    for (const auto& ch : wav.channels)
    {
        const std::vector<double> p = powerSpectrum(ch, 0, std::min(window, n), n);
        for (size_t b = 0; b < p.size(); ++b)
            power[b] += p[b];
    }
    double weighted = 0.0, total = 0.0;
    for (size_t b = 0; b < power.size(); ++b)
    {
        weighted += power[b] * double(b) * rate / double(n);
        total += power[b];
    }
    m.centroidHz = total > 0 ? weighted / total : 0.0;

    // Energy windows are rate * 0.005 samples (240 at 48 kHz), summed over channels, the last
    // possibly shorter; decayMs multiplies by 5.0, so it counts these 5 ms windows.
    const size_t hop = size_t(rate * 0.005);
    std::vector<double> energy;
    for (size_t start = 0; start < frames; start += hop)
    {
        double e = 0.0;
        for (const auto& ch : wav.channels)
            for (size_t i = start; i < std::min(frames, start + hop); ++i)
                e += ch[i] * ch[i];
        energy.push_back(e);
    }
    if (!energy.empty())
    {
        const size_t loudest = size_t(std::max_element(energy.begin(), energy.end()) - energy.begin());
        const double floor = energy[loudest] * 1e-4; // -40 dB in energy
        size_t last = loudest;
        // Scanning back from the end finds the last window still within 40 dB of the peak, so a
        // late bump counts even after quieter windows. Example: peak in window 2, last window at
        // or above the floor is 41, giving (41 + 1 - 2) * 5 = 200 ms.
        for (size_t w = energy.size(); w-- > loudest;)
            if (energy[w] >= floor)
            {
                last = w;
                break;
            }
        m.decayMs = double(last + 1 - loudest) * 5.0;
    }
    return m;
}

bool analyseFolder(const std::string& folder, std::ostream& out, std::string& error)
{
    const fs::path kits = fs::path(folder) / "kits";
    if (!fs::is_directory(kits))
    {
        error = "No kits folder in " + folder;
        return false;
    }
    std::vector<fs::path> kitDirs;
    for (const auto& entry : fs::directory_iterator(kits))
        if (entry.is_directory())
            kitDirs.push_back(entry.path());
    // Sorting the kit folders, and ordered maps below, make the report order independent of
    // directory listing order.
    std::sort(kitDirs.begin(), kitDirs.end());

    char line[256];
    std::vector<std::pair<std::string, Measures>> averages;
    for (const fs::path& dir : kitDirs)
    {
        // Sound "NN-name" -> layer -> first round robin file.
        std::map<std::string, std::map<int, fs::path>> sounds;
        for (const auto& entry : fs::directory_iterator(dir))
        {
            const std::string file = entry.path().filename().string();
            // Names split at the last "-v": for "01-kick-v3-r1.wav" the sound is "01-kick" and
            // atoi reads 3 from "3-r1.wav". Files lacking .wav, -v or -r1.wav are skipped.
            const size_t v = file.rfind("-v");
            if (entry.path().extension() != ".wav" || v == std::string::npos || file.find("-r1.wav") == std::string::npos)
                continue;
            sounds[file.substr(0, v)][std::atoi(file.c_str() + v + 2)] = entry.path();
        }
        if (sounds.empty())
            continue;
        out << "\nKit " << dir.filename().string() << "\n";
        std::snprintf(line, sizeof line, "%-22s %9s %9s %10s %10s %9s %8s   %s\n", "sound", "peak dBFS",
                      "RMS dBFS", "centroid", "decay-40", "length", "S/M dB", "layer peaks dBFS (soft..hard)");
        out << line;
        Measures sum;
        for (const auto& [name, layers] : sounds)
        {
            std::vector<double> peaks;
            Measures hardest;
            // Layers iterate in ascending number, so hardest ends as the highest-numbered layer's
            // measures, while peaks gathers every layer from soft to hard.
            for (const auto& [layer, path] : layers)
            {
                WavData wav;
                // One unreadable file aborts the analysis with readWav's error, leaving whatever
                // tables were already written in out.
                if (!readWav(path.string(), wav, error))
                    return false;
                hardest = measure(wav);
                peaks.push_back(hardest.peakDb);
            }
            std::snprintf(line, sizeof line, "%-22s %9.2f %9.2f %7.0f Hz %7.0f ms %6.0f ms ", name.c_str(),
                          hardest.peakDb, hardest.rmsDb, hardest.centroidHz, hardest.decayMs, hardest.lengthMs);
            out << line;
            if (hardest.widthDb > -99.0)
                std::snprintf(line, sizeof line, "%8.1f  ", hardest.widthDb);
            else
                std::snprintf(line, sizeof line, "%8s  ", "mono");
            out << line;
            for (size_t k = 0; k < peaks.size(); ++k)
            {
                std::snprintf(line, sizeof line, "%s%.1f", k ? " / " : " ", peaks[k]);
                out << line;
            }
            out << "\n";
            sum.peakDb += hardest.peakDb;
            sum.rmsDb += hardest.rmsDb;
            sum.centroidHz += hardest.centroidHz;
            sum.decayMs += hardest.decayMs;
            sum.lengthMs += hardest.lengthMs;
        }
        // sounds is non-empty here, so count is at least 1. The average fills only the first five
        // fields; widthDb keeps its default and is not printed.
        const double count = double(sounds.size());
        Measures avg{sum.peakDb / count, sum.rmsDb / count, sum.centroidHz / count, sum.decayMs / count,
                     sum.lengthMs / count};
        std::snprintf(line, sizeof line, "%-22s %9.2f %9.2f %7.0f Hz %7.0f ms %6.0f ms\n", "average", avg.peakDb,
                      avg.rmsDb, avg.centroidHz, avg.decayMs, avg.lengthMs);
        out << line;
        averages.emplace_back(dir.filename().string(), avg);
    }
    if (averages.empty())
    {
        error = "No sounds found under " + kits.string();
        return false;
    }
    out << "\nPer-kit averages (hardest layer)\n";
    std::snprintf(line, sizeof line, "%-22s %9s %9s %10s %10s %9s\n", "kit", "peak dBFS", "RMS dBFS", "centroid",
                  "decay-40", "length");
    out << line;
    for (const auto& [name, avg] : averages)
    {
        std::snprintf(line, sizeof line, "%-22s %9.2f %9.2f %7.0f Hz %7.0f ms %6.0f ms\n", name.c_str(), avg.peakDb,
                      avg.rmsDb, avg.centroidHz, avg.decayMs, avg.lengthMs);
        out << line;
    }
    return true;
}

bool writeSpectrogram(const std::string& wavPath, const std::string& ppmPath, std::string& error)
{
    WavData wav;
    if (!readWav(wavPath, wav, error))
        return false;
    if (wav.frames() == 0)
    {
        error = wavPath + " holds no frames";
        return false;
    }
    const double rate = wav.sampleRate > 0 ? wav.sampleRate : 48000.0;
    constexpr size_t kWindow = 2048;
    constexpr int kHeight = 400;
    constexpr int kMaxWidth = 1200;
    // The hop is at least 1 ms and large enough to keep the image at most 1200 columns: 3 s at 48
    // kHz is 144000 frames, hop max(48, 120) = 120, 1200 columns; 0.5 s gets hop 48 and 500
    // columns.
    const size_t hop = std::max<size_t>(size_t(rate * 0.001), (wav.frames() + kMaxWidth - 1) / kMaxWidth);
    const int width = int(std::max<size_t>(1, (wav.frames() + hop - 1) / hop));
    const double lowHz = 20.0, highHz = rate / 2;
    // Full-scale sine through the Hann window gives |X| = window / 4.
    const double reference = double(kWindow) / 4.0;

    std::vector<uint8_t> pixels(size_t(width) * kHeight * 3, 0);
    for (int x = 0; x < width; ++x)
    {
        std::vector<double> power(kWindow / 2 + 1, 0.0);
        const size_t centre = size_t(x) * hop;
        // Each column's window is centred on x * hop but clamps to start at 0 near the beginning;
        // windows past the end are zero-padded. Channels are averaged, not summed.
        const size_t start = centre >= kWindow / 2 ? centre - kWindow / 2 : 0;
        for (const auto& ch : wav.channels)
        {
            const std::vector<double> p = powerSpectrum(ch, start, kWindow, kWindow);
            for (size_t b = 0; b < p.size(); ++b)
                power[b] += p[b] / double(wav.channels.size());
        }
        for (int y = 0; y < kHeight; ++y)
        {
            // Row 0 is the top at half the sample rate, row 399 the bottom at 20 Hz, spaced
            // logarithmically.
            const double hz = lowHz * std::pow(highHz / lowHz, double(kHeight - 1 - y) / (kHeight - 1));
            const double bin = hz * kWindow / rate;
            // b0 is capped at 1023 so b0 + 1 is at most 1024, the last bin; power is interpolated
            // linearly between the two.
            const size_t b0 = std::min(size_t(bin), kWindow / 2 - 1);
            const double frac = bin - double(b0);
            const double p = power[b0] * (1 - frac) + power[b0 + 1] * frac;
            // The tiny offset keeps log10 finite on silence. -110 dB and below maps to t = 0, 0 dB
            // and above to t = 1.
            const double db = 10.0 * std::log10(p / (reference * reference) + 1e-30);
            const double t = std::min(1.0, std::max(0.0, (db + 110.0) / 110.0));
            // Black, blue, red, yellow, white.
            const double r = std::min(1.0, std::max(0.0, 2.5 * t - 0.8));
            const double g = std::min(1.0, std::max(0.0, 3.0 * t - 1.9));
            const double bl = t < 0.4 ? t * 2.0 : std::max(0.0, 0.8 - (t - 0.4) * 2.0) + std::max(0.0, t - 0.85) * 6;
            uint8_t* px = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            px[0] = uint8_t(r * 255);
            px[1] = uint8_t(g * 255);
            px[2] = uint8_t(std::min(1.0, bl) * 255);
        }
    }
    // Grey lines at 100 Hz, 1 kHz and 10 kHz.
    for (double hz : {100.0, 1000.0, 10000.0})
    {
        // Inverse of the row mapping above, so each line sits on the row that frequency gets;
        // every second column is drawn, giving a dashed line.
        const int y = kHeight - 1 - int(std::lround(std::log(hz / lowHz) / std::log(highHz / lowHz) * (kHeight - 1)));
        for (int x = 0; x < width; x += 2)
        {
            uint8_t* px = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            px[0] = px[1] = px[2] = 128;
        }
    }
    // Binary PPM: the P6 header with width, height and 255, then RGB bytes row by row from the
    // top.
    std::ofstream out(ppmPath, std::ios::binary);
    out << "P6\n" << width << " " << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    // The stream is checked once after header and pixels, so failing to open and failing to write
    // report the same error.
    if (!out)
    {
        error = "Cannot write " + ppmPath;
        return false;
    }
    return true;
}
} // namespace drumsynth

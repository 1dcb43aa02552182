// qe pack --kit: what a kit's samples sound like, and the kick, snare and closed hat chosen by it for
// kits whose names and keys say nothing of them (hand percussion, found sounds).

#include "QeKit.h"

#include "audio/FFT.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fs = std::filesystem;

namespace qe
{
namespace
{
// Only the start of a sample decides: its first seconds hold the hit and most of its ring.
constexpr double kMeasuredSeconds = 4.0;
constexpr double kEnvelopeWindowSeconds = 0.005;
constexpr double kLengthFloorDb = -40.0;
constexpr double kSpectrumSeconds = 0.1;
// Noise and tone are told apart within two octaves either side of the centroid, where the sound's
// energy lies.
constexpr double kFlatnessSpan = 4.0;

// The sound slots chosen here and what each looks for.
constexpr int kKick = 0, kSnare = 2, kClosedHat = 6;
constexpr double kKickLength = 0.5, kHatLength = 0.2, kSnareCentre = 2000.0, kSnareBody = 0.15;

double kickScore(const SoundTraits& t) { return -(t.brightness * (1.0 + t.length / kKickLength)); }
double hatScore(const SoundTraits& t) { return t.brightness / (1.0 + t.length / kHatLength); }
double snareScore(const SoundTraits& t)
{
    // A shaker is noisy too, but too short for a backbeat: a snare rings for a while.
    return t.noisiness / (1.0 + std::fabs(std::log2(std::max(t.brightness, 1.0) / kSnareCentre))) * std::min(1.0, t.length / kSnareBody);
}
} // namespace

bool measureSound(const fs::path& sample, SoundTraits& traits, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(sample.string().c_str(), SFM_READ, &info);
    if (file == nullptr)
    {
        error = sample.string() + ": " + sf_strerror(nullptr);
        return false;
    }
    const double rate = info.samplerate > 0 ? info.samplerate : 48000.0;
    const sf_count_t frames = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(kMeasuredSeconds * rate));
    std::vector<float> interleaved(static_cast<size_t>(std::max<sf_count_t>(frames, 0)) * static_cast<size_t>(std::max(info.channels, 1)));
    const sf_count_t read = frames > 0 && info.channels > 0 ? sf_readf_float(file, interleaved.data(), frames) : 0;
    sf_close(file);
    if (read <= 0)
    {
        error = sample.string() + ": no sample frames";
        return false;
    }
    std::vector<float> mono(static_cast<size_t>(read));
    for (size_t f = 0; f < mono.size(); ++f)
    {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += interleaved[f * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
        mono[f] = static_cast<float>(sum / info.channels);
    }

    // Length: the level in 5 ms windows, from the loudest window to the last one within 40 dB of it.
    const size_t window = std::max<size_t>(1, static_cast<size_t>(kEnvelopeWindowSeconds * rate));
    std::vector<double> level;
    for (size_t start = 0; start < mono.size(); start += window)
    {
        double sum = 0;
        const size_t end = std::min(mono.size(), start + window);
        for (size_t i = start; i < end; ++i)
            sum += static_cast<double>(mono[i]) * mono[i];
        level.push_back(std::sqrt(sum / static_cast<double>(end - start)));
    }
    const size_t loudest = static_cast<size_t>(std::max_element(level.begin(), level.end()) - level.begin());
    if (level[loudest] <= 0)
    {
        error = sample.string() + ": silent";
        return false;
    }
    const double floor = level[loudest] * std::pow(10.0, kLengthFloorDb / 20.0);
    size_t last = loudest;
    for (size_t i = loudest; i < level.size(); ++i)
        if (level[i] >= floor)
            last = i;
    traits.length = static_cast<double>(last + 1 - loudest) * static_cast<double>(window) / rate;

    // Spectrum of the first 100 ms from the first window within 40 dB of the loudest (the onset).
    size_t onset = 0;
    while (onset < loudest && level[onset] < floor)
        ++onset;
    FFT fft(static_cast<int>(kSpectrumSeconds * rate));
    const int n = fft.size();
    std::vector<float> data(static_cast<size_t>(n), 0.0f);
    const size_t from = onset * window;
    for (int i = 0; i < n && from + static_cast<size_t>(i) < mono.size(); ++i)
        data[static_cast<size_t>(i)] = mono[from + static_cast<size_t>(i)] * static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    fft.realForward(data.data());
    const double binHz = rate / n;
    std::vector<double> power(static_cast<size_t>(n / 2), 0.0);
    for (int b = 1; b < n / 2; ++b)
        power[static_cast<size_t>(b)] = static_cast<double>(data[static_cast<size_t>(2 * b)]) * data[static_cast<size_t>(2 * b)]
                                        + static_cast<double>(data[static_cast<size_t>(2 * b + 1)]) * data[static_cast<size_t>(2 * b + 1)];
    double weighted = 0, total = 0;
    for (int b = 1; b < n / 2; ++b)
    {
        weighted += b * binHz * power[static_cast<size_t>(b)];
        total += power[static_cast<size_t>(b)];
    }
    if (total <= 0)
    {
        error = sample.string() + ": silent";
        return false;
    }
    traits.brightness = weighted / total;
    const int low = std::max(1, static_cast<int>(traits.brightness / kFlatnessSpan / binHz));
    const int high = std::min(n / 2 - 1, std::max(low + 1, static_cast<int>(traits.brightness * kFlatnessSpan / binHz)));
    double logSum = 0, sum = 0;
    for (int b = low; b <= high; ++b)
    {
        // A floor far below the loudest bin keeps empty bins of a pure tone from -infinity.
        const double p = power[static_cast<size_t>(b)] + total * 1e-12;
        logSum += std::log(p);
        sum += p;
    }
    const int count = high - low + 1;
    traits.noisiness = std::exp(logSum / count) / (sum / count);
    return true;
}

std::vector<int> chooseBySound(const std::vector<const SoundTraits*>& traits, std::vector<int>& sounds)
{
    std::vector<int> filled;
    std::vector<bool> taken(traits.size(), false);
    // An instrument that plays one of these three by name does not play another of them by sound.
    for (int sound : {kKick, kSnare, kClosedHat})
    {
        const int held = sounds[static_cast<size_t>(sound)];
        if (held >= 0 && static_cast<size_t>(held) < taken.size())
            taken[static_cast<size_t>(held)] = true;
    }
    auto choose = [&](int sound, double (*score)(const SoundTraits&)) {
        if (sounds[static_cast<size_t>(sound)] >= 0)
            return;
        int best = -1;
        for (size_t i = 0; i < traits.size(); ++i)
            if (traits[i] != nullptr && !taken[i] && (best < 0 || score(*traits[i]) > score(*traits[static_cast<size_t>(best)])))
                best = static_cast<int>(i);
        if (best < 0)
            return;
        sounds[static_cast<size_t>(sound)] = best;
        taken[static_cast<size_t>(best)] = true;
        filled.push_back(sound);
    };
    choose(kKick, kickScore);
    choose(kClosedHat, hatScore);
    choose(kSnare, snareScore);
    std::sort(filled.begin(), filled.end());
    return filled;
}
} // namespace qe

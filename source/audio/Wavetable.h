#pragma once

#include "../state/Module.h"

#include <cstdint>

// A set of single-cycle waves stored as spectra, for the wavetable and FM oscillators. The "Waves"
// row is the stored form: element 0 is H (harmonic slots per spectrum), element 1 is W (number of
// spectra), then W spectra of H elements. Each element packs two signed 16-bit values, the cosine
// part in the low half and the sine part in the high half. Element k (0 .. H - 2) of a spectrum is
// harmonic k + 1; the last element holds the real value of harmonic H (the Nyquist slot) in its low
// half and the DC value in its high half. A full-scale component is 32767.
//
// The list always holds 2 + W * H elements once W is known: writing H or W resizes it (new elements
// are zero), and writes past that end are ignored. H and W come from content text, so negative
// values and sizes beyond what a list may hold are refused with a message.
class Wavetable : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kWaves = 2;

    // Positions inside "Waves".
    static constexpr int kHarmonicsElement = 0;
    static constexpr int kSpectraElement = 1;
    static constexpr int kHeaderElements = 2;

    // The table an empty module plays: sawtooth, square, triangle and sine over 32 harmonic slots.
    static constexpr int kDefaultHarmonics = 32;
    static constexpr int kDefaultSpectra = 4;
    static constexpr int kFullScale = 32767;

    explicit Wavetable(Module* parent);

    void setParameter(int index, ParamValue& value) override;

    // H: harmonic slots per spectrum (0 while "Waves" is empty).
    int getNumHarmonics() const;
    // W: the number of spectra (waves).
    int getNumSpectra() const;
    // The packed spectra (W x H elements, wave after wave), or nullptr when there are none.
    const int32_t* getRawData() const;
    int32_t* getRawData();

    // Replaces "Waves" by the default table: a sawtooth (harmonic h at 10457 / h), a square (odd
    // harmonics at 20865 / h), a triangle (odd harmonics at 13317 / h^2, alternating in sign) and a
    // sine (13317 on harmonic 1), all in cosine phase.
    void setDefaultSpectra();

    // One element of a spectrum from its cosine and sine parts (each limited to 16 bits).
    static int32_t packComponent(int cosine, int sine);
    static int cosinePart(int32_t element) { return static_cast<int16_t>(static_cast<uint32_t>(element) & 0xffffu); }
    static int sinePart(int32_t element) { return static_cast<int16_t>(static_cast<uint32_t>(element) >> 16); }

private:
    // Resizes "Waves" to hold `spectra` spectra of `harmonics` elements; false (and nothing changes)
    // when either is negative or the list could not hold them.
    bool reshape(int64_t harmonics, int64_t spectra);
};

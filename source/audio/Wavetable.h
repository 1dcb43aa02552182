#pragma once

#include "state/Module.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The playable form of a wavetable: for every wave a pyramid of single cycles, each level holding the
// harmonics that fit its length. Level n (n = 2H, H, H/2, ... down to 2 or 3) stores wave w at offset
// n x (W + w), so level n fills [nW, 2nW) and the first 2W floats are zero. Built on the message thread;
// read by the oscillators on the audio thread, which only ever see a finished table.
struct WavetableWaves
{
    static constexpr int kMaxLevels = 32;

    int topLength = 0; // L = 2H
    int numWaves = 0;  // W
    int numLevels = 0;
    int levels[kMaxLevels] = {}; // lengths from the top level down
    float* data = nullptr;       // 64-byte aligned, 2 L W floats
    size_t numFloats = 0;
    // Oscillators holding this table, and whether a newer one has taken its place.
    std::atomic<int> users{0};
    std::atomic<bool> obsolete{false};

    WavetableWaves(int harmonics, int waves);
    ~WavetableWaves();
    WavetableWaves(const WavetableWaves&) = delete;
    WavetableWaves& operator=(const WavetableWaves&) = delete;

    const float* wave(int length, int w) const { return data + static_cast<size_t>(length) * static_cast<size_t>(numWaves + w); }
    float* wave(int length, int w) { return data + static_cast<size_t>(length) * static_cast<size_t>(numWaves + w); }
};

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
    ~Wavetable() override;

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

    // ---- Editing (message thread) ---------------------------------------------------------------
    // Magnitudes (0..1) and phases (cycles) of the H harmonics of one wave, harmonic h at index h - 1,
    // the DC value last. False when the wave does not exist.
    bool getMagPhase(float* magnitude, float* phase, int wave) const;
    // One harmonic (1..H; H + 1 names the DC slot) of one wave. The Nyquist and DC slots hold real
    // values: their phase is 0 or 0.5 (a phase from 0.25 to 0.75 stores a negative value).
    void setMagPhase(int wave, int harmonic, float magnitude, float phase);
    // Inserts `count` silent waves before `wave`, or deletes `count` waves from `wave` on.
    void insertSpectra(int wave, int count);
    void deleteSpectra(int wave, int count);
    // Changes the number of harmonic slots, keeping the harmonics both sizes have.
    void resizeSpectra(int harmonics);

    // Builds the playable tables from the stored spectra (wave -1 for all; a table is always rebuilt
    // whole). An empty module gets the default table first. The instrument calls update(-1) when the
    // module is inserted into its list. Message thread.
    void update(int wave);

    // ---- Oscillators (audio thread) -----------------------------------------------------------
    // Takes the current playable table (nullptr before the first update) and keeps it alive until
    // releaseWaves. Never blocks: a table replaced meanwhile is marked obsolete and kept until nobody
    // holds it.
    WavetableWaves* acquireWaves();
    static void releaseWaves(WavetableWaves* waves);

private:
    // Frees the replaced tables that no oscillator holds any more. Message thread.
    void collectRetired();

    std::atomic<WavetableWaves*> current{nullptr};
    // Oscillators between reading `current` and counting themselves as its user.
    std::atomic<int> acquiring{0};
    std::vector<WavetableWaves*> retired;

    // Resizes "Waves" to hold `spectra` spectra of `harmonics` elements; false (and nothing changes)
    // when either is negative or the list could not hold them.
    bool reshape(int64_t harmonics, int64_t spectra);
};

#pragma once

#include "Dsp.h"

#include <array>
#include <vector>

// The drum voices every kit is made of. Each takes a parameter set and one Hit (velocity, round
// robin, random streams) and returns raw audio; level is set later per sound, so a voice only has to
// get the balance between its layers right.
namespace drumsynth
{
// One rendering of a sound: the layer's velocity, the round robin and two random streams.
struct Hit
{
    double velocity = 1.0; // 0..1, nominal velocity of the layer
    int layer = 0;
    int roundRobin = 0;
    Rng noise;  // differs for every file
    Rng jitter; // the same for one round robin in all layers, so a round robin keeps its tuning

    // 1 + a random offset of at most +-amount, drawn from the round robin's stream.
    double vary(double amount) { return 1.0 + amount * jitter.bipolar(); }
    // Loudness factor of the layer: 0.4 for the soft layer, 1 for the hard one.
    double level() const { return 0.2 + 0.8 * velocity * std::sqrt(velocity); }
    // The voice's output at the layer's level, through a saturation of the given drive. Softer hits
    // drive it less (a cleaner tone) and are turned down after it, so that saturation does not
    // flatten the differences between the layers: a clean voice's soft layer ends up about 12 dB
    // down, a heavily saturated one about 8 dB.
    double shape(double x, double drive) const
    {
        const double l = level();
        return softClip(x * std::sqrt(l), drive) * l;
    }
};

struct KickParams
{
    double endHz = 50, startHz = 120, pitchTau = 0.03;
    double velocityPitch = 0.3; // share of the start pitch lost at the softest hit
    double hold = 0.0, ampTau = 0.25;
    double modeRatio = 1.6, modeLevel = 0.0, modeTau = 0.08; // shell resonance
    double clickLevel = 0.3, clickHz = 3000, clickQ = 0.8, clickTau = 0.003;
    double blipHz = 0, blipLevel = 0, blipTau = 0.004; // a short high sine at the beater
    double drive = 0;
    double length = 1.2;
};
Audio kick(const KickParams& p, Hit& h);

struct SnareParams
{
    double toneHz = 185, tone2Hz = 330, toneDrop = 1.15, toneDropTau = 0.02;
    double toneTau = 0.1, tone2Tau = 0.06, toneLevel = 0.6, tone2Level = 0.35;
    double wiresLevel = 0.7, wiresHighPass = 1500, wiresLowSoft = 4000, wiresLowHard = 11000;
    double wiresTau = 0.16, wiresAttack = 0.002, wiresRattle = 0.3;
    double crackLevel = 0.4, crackHz = 4500, crackTau = 0.002;
    double drive = 0.5;
    double length = 0.9;
};
Audio snare(const SnareParams& p, Hit& h);

struct TomParams
{
    double hz = 110, drop = 1.3, dropTau = 0.05;
    double ampTau = 0.3;
    double modeRatio = 1.59, modeLevel = 0.3, modeTau = 0.1;
    double stickLevel = 0.3, stickHz = 2500;
    double skinLevel = 0.15, skinTau = 0.03, skinLowPass = 2000;
    double fmIndex = 0, fmRatio = 1.0, fmTau = 0.03; // in cycles of phase deviation
    double drive = 0;
    double length = 1.5;
};
Audio tom(const TomParams& p, Hit& h);

// Hats, cymbals and bells: a cluster of inharmonic square (or FM sine) oscillators and noise through
// two bands with their own decays, plus an optional bell ping, pedal chick and stick tick.
struct MetalParams
{
    std::vector<double> freqs = {287, 391, 523, 619, 757, 911};
    double ring = 0.0;       // 0: plain sum, 1: ring-modulated pairs
    double fmIndex = 0.0;    // > 0: sine carriers phase-modulated at fmRatio instead of squares
    double fmRatio = 1.4142;
    double noiseLevel = 0.2;
    double lowBandHz = 7000, lowBandQ = 1.2, highBandHz = 10500, highBandQ = 1.0, highBandLevel = 0.8;
    double highPassHz = 6000;
    double lowPassSoft = 9000, lowPassHard = 18000;
    double attack = 0.0005, tau = 0.04, brightTau = 0.02;
    double bellLevel = 0;
    std::vector<double> bellFreqs;
    double bellTau = 0.6;
    double chickLevel = 0, chickHz = 1200, chickTau = 0.008;
    double stickLevel = 0.1, stickHz = 5000;
    bool stereo = true;
    double spread = 0.004;
    double width = 0.35; // side level of the stereo image (1 = the two sides independent)
    double length = 0.4;
};
Audio metal(const MetalParams& p, Hit& h);

struct ClapParams
{
    int bursts = 4;
    double spacingMs = 10, spacingJitter = 0.25;
    double burstTau = 0.006, tailTau = 0.12, tailLevel = 0.6;
    double bandHz = 1200, bandQ = 1.4, brightHz = 2600, brightLevel = 0.4;
    double highPassHz = 500;
    double toneHz = 0, toneLevel = 0, toneTau = 0.03; // body of a snap
    double drive = 0;
    bool stereo = true;
    double width = 0.35;
    double length = 0.7;
};
Audio clap(const ClapParams& p, Hit& h);

struct Vowel
{
    double f1, f2, f3, f4;
};
struct VocalParams
{
    std::vector<std::pair<double, Vowel>> vowels; // time in s, formants
    std::vector<std::pair<double, double>> pitch; // time in s, Hz
    double formantScale = 1.0;
    std::array<double, 4> bandwidths = {90, 120, 170, 250};
    std::array<double, 4> gains = {1.0, 0.7, 0.4, 0.22};
    double aspirationLevel = 0.5, aspirationEnd = 0.05;
    double voiceStart = 0.03, voiceAttack = 0.03, sustainEnd = 0.25, release = 0.08;
    double squareMix = 0.0;
    double vibratoHz = 5.5, vibratoDepth = 0.01, roughness = 0.015;
    double drive = 1.0;
    double length = 0.45;
};
Audio vocal(const VocalParams& p, Hit& h);

// A pitch-swept sine (or square) with optional FM: lasers, zaps, blips.
struct ZapParams
{
    double startHz = 3000, endHz = 120, sweepTau = 0.03;
    double ampTau = 0.1, attack = 0.0005;
    double fmRatio = 2.0, fmIndex = 0.0;
    double squareMix = 0.0;
    double stereoDetune = 0.0;
    double drive = 0;
    double length = 0.5;
};
Audio zap(const ZapParams& p, Hit& h);

// Band-passed noise whose centre moves exponentially from fromHz to toHz: risers and falls.
struct SweepParams
{
    double fromHz = 300, toHz = 10000, sweepSeconds = 1.0, q = 2.5;
    bool rising = true;                 // level swells towards the end, else falls from the start
    double startLevel = 0.03, ampTau = 0.3;
    double subHz = 0, subLevel = 0, subTau = 0.4; // a falling sub tone under a fall
    double endFadeMs = 15;
    bool stereo = true;
    double width = 0.5;
    double length = 1.2;
};
Audio sweep(const SweepParams& p, Hit& h);

// Tuned modes struck by a short noise burst: wood blocks, claves, cowbells, congas, FM percussion.
struct Mode
{
    double hz, level, tau;
};
struct ModalParams
{
    std::vector<Mode> modes;
    bool squareModes = false;
    double drop = 1.0, dropTau = 0.02;          // pitch starts drop x higher
    double fmRatio = 1.0, fmIndex = 0, fmTau = 0.03;
    double knockLevel = 0, knockTau = 0.01;     // extra fast decay on top of the modes
    double bandHz = 0, bandQ = 1.0;              // optional band-pass of the mode sum
    double exciteLevel = 0.2, exciteHz = 3000, exciteTau = 0.002;
    double drive = 0;
    double length = 0.5;
};
Audio modal(const ModalParams& p, Hit& h);

// Kit characters applied after the voice.
struct LoFiParams
{
    double rateHz = 16000;
    int bits = 8;
    double drive = 1.0;
    double lowPassHz = 5000;
    double dust = 0.05;  // crackle level relative to the sound's envelope
    double hiss = 0.004; // hiss level relative to the sound's envelope
};
Audio lofi(const Audio& in, const LoFiParams& p, Hit& h);

// The sound with its start reversed: keeps keepSeconds before the reversed end.
Audio reversedTail(Audio audio, double keepSeconds);
} // namespace drumsynth

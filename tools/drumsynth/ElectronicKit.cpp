/*
 * Defines the Electronic kit. Three helpers give base parameter sets for the metal sounds, the
 * clap and the toms, and electronicKit fills all sixteen slots. Each slot holds a peak level in
 * dB, a description and a capture-free lambda that builds parameters for a Hit and calls a voice
 * function. Some slots combine stages: snare 1 mixes a clap into a snare, and snare 2 passes a
 * clap through addRoom.
 */
#include "Kits.h"

// Punchy modern electronics: long distorted sub kick, layered snare and clap, FM toms, FM metal.
namespace drumsynth
{
namespace
{
// These are the carrier sets for the three metal sounds; the crash and ride swap theirs into a
// copy of hat().
const std::vector<double> kHatCarriers = {1510, 2270, 3120, 4330};
const std::vector<double> kCrashCarriers = {1130, 1597, 2311, 2953, 3710, 4470};
const std::vector<double> kRideCarriers = {1870, 2630, 3390, 5020};

MetalParams hat()
{
    // This is the base for every metal sound here. Copies inherit whatever they don't overwrite,
    // such as the crash's 0.35 noise level and 0.1 stick level.
    MetalParams p;
    p.freqs = kHatCarriers;
    p.fmIndex = 1.5, p.fmRatio = 1.37, p.noiseLevel = 0.35;
    p.lowBandHz = 8500, p.lowBandQ = 1.0, p.highBandHz = 12500, p.highBandQ = 0.9;
    p.highPassHz = 7500, p.lowPassSoft = 12000, p.lowPassHard = 20000;
    p.stickLevel = 0.1, p.stickHz = 8000;
    return p;
}

ClapParams layeredClap()
{
    // This clap is shared by both snare slots; snare 1 trims bursts, tail and length on its own
    // copy.
    ClapParams p;
    p.bursts = 4, p.spacingMs = 8.5, p.spacingJitter = 0.2, p.burstTau = 0.005, p.tailTau = 0.16;
    p.tailLevel = 0.6, p.bandHz = 1350, p.bandQ = 1.2, p.brightHz = 3200, p.brightLevel = 0.6;
    p.highPassHz = 700, p.drive = 1.3, p.length = 0.8;
    return p;
}

TomParams tomAt(double hz, double tau, double length)
{
    // The three toms differ only in pitch, amplitude decay and length; the FM, stick, skin and
    // drive settings are shared.
    TomParams p;
    p.hz = hz, p.drop = 1.9, p.dropTau = 0.03, p.ampTau = tau, p.modeLevel = 0;
    p.fmIndex = 0.35, p.fmRatio = 1.5, p.fmTau = 0.04;
    p.stickLevel = 0.25, p.stickHz = 4000, p.skinLevel = 0.05, p.drive = 1.5;
    p.length = length;
    return p;
}
} // namespace

KitDef electronicKit()
{
    KitDef kit;
    kit.name = "Electronic";
    kit.description = "Punchy modern electronics: long distorted sub kick, layered claps, FM toms and metal.";
    auto& s = kit.sounds;

    // The first value is the target peak in dB. Compared with bass drum 2, this kick starts lower
    // (200 vs 400 Hz), decays slower (0.42 vs 0.15) and is driven less (2.0 vs 3.5).
    s[kBassDrum1] = {-1.2, "long distorted sub kick", [](Hit& h) {
                         KickParams p;
                         p.endHz = 40, p.startHz = 200, p.pitchTau = 0.015, p.velocityPitch = 0.25;
                         p.hold = 0.05, p.ampTau = 0.42;
                         p.clickLevel = 0.5, p.clickHz = 4500, p.clickQ = 0.7, p.clickTau = 0.003;
                         p.blipHz = 2200, p.blipLevel = 0.3, p.blipTau = 0.003;
                         p.drive = 2.0, p.length = 2.6;
                         return kick(p, h);
                     }};
    s[kBassDrum2] = {-1.2, "short hard kick", [](Hit& h) {
                         KickParams p;
                         p.endHz = 57, p.startHz = 400, p.pitchTau = 0.009, p.hold = 0.02, p.ampTau = 0.15;
                         p.clickLevel = 0.7, p.clickHz = 6000, p.drive = 3.5, p.length = 1.0;
                         return kick(p, h);
                     }};
    s[kSnare1] = {-1.5, "snare layered with a clap", [](Hit& h) {
                      SnareParams p;
                      p.toneHz = 205, p.tone2Hz = 410, p.toneDrop = 1.7, p.toneDropTau = 0.012;
                      p.toneTau = 0.06, p.tone2Tau = 0.03, p.toneLevel = 0.8, p.tone2Level = 0.3;
                      p.wiresLevel = 0.85, p.wiresHighPass = 2500, p.wiresLowSoft = 7000, p.wiresLowHard = 14000;
                      p.wiresTau = 0.12, p.wiresAttack = 0.0005, p.wiresRattle = 0.1;
                      p.crackLevel = 0.5, p.crackHz = 7000, p.drive = 2.2, p.length = 0.7;
                      // The snare renders first, then the clap with the same Hit. mixInto adds the
                      // clap at half gain from frame 0 and lengthens a if the clap runs longer.
                      Audio a = snare(p, h);
                      ClapParams c = layeredClap();
                      c.stereo = false, c.bursts = 3, c.tailTau = 0.1, c.length = 0.5;
                      mixInto(a, clap(c, h), 0.5);
                      return a;
                  }};
    s[kPercussion] = {-3.0, "FM percussion", [](Hit& h) {
                          ModalParams p;
                          p.modes = {{640, 1.0, 0.11}, {1210, 0.3, 0.05}};
                          p.fmRatio = 1.47, p.fmIndex = 1.2, p.fmTau = 0.025;
                          p.exciteLevel = 0.1, p.drive = 0.8, p.length = 0.5;
                          return modal(p, h);
                      }};
    s[kSnare2] = {-2.0, "layered clap", [](Hit& h) {
                      RoomSettings room;
                      room.size = 0.4, room.decaySeconds = 0.5, room.send = 0.12, room.preDelayMs = 3;
                      // addRoom returns stereo audio with 0.4 s (19200 samples) of tail. Size 0.4
                      // cuts the first comb to 544 samples, and the 3 ms pre-delay is 144 samples.
                      return addRoom(clap(layeredClap(), h), room, 0.4);
                  }};
    // The tom pitches rise 72, 103, 145 Hz while decay and length shrink.
    s[kTomLow] = {-2.0, "low FM tom", [](Hit& h) { return tom(tomAt(72, 0.32, 1.8), h); }};
    s[kTomMid] = {-2.0, "mid FM tom", [](Hit& h) { return tom(tomAt(103, 0.27, 1.5), h); }};
    s[kTomHigh] = {-2.0, "high FM tom", [](Hit& h) { return tom(tomAt(145, 0.22, 1.2), h); }};
    s[kHihat1] = {-4.0, "closed hi-hat", [](Hit& h) {
                      // The three hats share hat() and differ in decay times and length; the pedal
                      // hat adds a chick and drops the stick.
                      MetalParams p = hat();
                      p.tau = 0.028, p.brightTau = 0.015, p.length = 0.3;
                      return metal(p, h);
                  }};
    s[kHihat2] = {-4.0, "pedal hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.02, p.brightTau = 0.01, p.chickLevel = 0.2, p.chickHz = 2500, p.stickLevel = 0;
                      p.length = 0.25;
                      return metal(p, h);
                  }};
    s[kHihat3] = {-4.0, "open hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.2, p.brightTau = 0.1, p.length = 1.1;
                      return metal(p, h);
                  }};
    s[kFx1] = {-2.5, "laser", [](Hit& h) {
                   ZapParams p;
                   p.startHz = 6000, p.endHz = 220, p.sweepTau = 0.04, p.ampTau = 0.14;
                   p.fmRatio = 2.01, p.fmIndex = 0.3, p.stereoDetune = 0.01, p.drive = 1.0, p.length = 0.7;
                   return zap(p, h);
               }};
    s[kFx2] = {-2.5, "noise riser", [](Hit& h) {
                   SweepParams p;
                   p.fromHz = 250, p.toHz = 11000, p.sweepSeconds = 1.0, p.q = 3.0, p.rising = true;
                   // The length exceeds sweepSeconds by 50 ms, twice the 25 ms end fade.
                   p.startLevel = 0.06, p.endFadeMs = 25, p.length = 1.05;
                   return sweep(p, h);
               }};
    s[kCymbal1] = {-3.0, "crash", [](Hit& h) {
                       MetalParams p = hat();
                       p.freqs = kCrashCarriers;
                       p.fmIndex = 2.0, p.fmRatio = 1.53;
                       p.lowBandHz = 5500, p.lowBandQ = 0.7, p.highBandHz = 10000, p.highBandQ = 0.8;
                       p.highPassHz = 3000, p.lowPassSoft = 11000, p.lowPassHard = 20000;
                       // Apart from the new carriers and filters, the crash keeps hat()'s noise
                       // and stick levels; width 0.5 narrows its stereo image.
                       p.attack = 0.001, p.tau = 0.7, p.brightTau = 0.25, p.width = 0.5, p.length = 3.2;
                       return metal(p, h);
                   }};
    s[kVocal] = {-2.0, "distorted \"yeah\"", [](Hit& h) {
                     VocalParams p;
                     // Both lists pair a time with a target in rising time order. The vowels move
                     // from "ee" through "eh" and the "a" of "yeah" to "ah".
                     p.pitch = {{0, 165}, {0.05, 190}, {0.18, 205}, {0.35, 150}};
                     p.vowels = {{0, vowels::kI}, {0.07, vowels::kEh}, {0.2, vowels::kAe}, {0.32, vowels::kA}};
                     p.aspirationLevel = 0.15, p.aspirationEnd = 0.02;
                     p.voiceStart = 0.0, p.voiceAttack = 0.02, p.sustainEnd = 0.3, p.release = 0.08;
                     p.drive = 3.0, p.length = 0.5;
                     return vocal(p, h);
                 }};
    s[kCymbal2] = {-3.5, "ride", [](Hit& h) {
                       MetalParams p = hat();
                       p.freqs = kRideCarriers;
                       p.fmIndex = 1.0, p.fmRatio = 1.41, p.noiseLevel = 0.15;
                       p.lowBandHz = 6000, p.lowBandQ = 1.2, p.highBandHz = 9000, p.highBandLevel = 0.5;
                       p.highPassHz = 3500, p.lowPassSoft = 10000, p.lowPassHard = 18000;
                       p.attack = 0.0008, p.tau = 1.3, p.brightTau = 0.3;
                       // The ride adds three bell partials on a 1.0 s decay and raises the stick
                       // from hat()'s 0.1 to 0.3.
                       p.bellFreqs = {920, 1381, 2120}, p.bellLevel = 0.4, p.bellTau = 1.0;
                       p.stickLevel = 0.3, p.width = 0.5, p.length = 4.0;
                       return metal(p, h);
                   }};
    return kit;
}
} // namespace drumsynth

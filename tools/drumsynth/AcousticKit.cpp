/*
 * Builds the Acoustic KitDef by filling kit.sounds, slot by slot, with a number, a description and
 * a lambda that renders one Hit through a generator such as kick, snare, tom, modal, metal, clap
 * or vocal. File-local helpers return parameter bases that several slots share; a lambda copies
 * one, overrides a few fields and renders. Nothing is rendered here: Audio only comes out when a
 * stored lambda is called with a Hit. The lambdas capture nothing and build their parameters
 * afresh on every call.
 */
#include "Kits.h"

// A dry studio kit: kicks with beater click and shell ring, snares with wires, toms that bend down,
// hats and cymbals from inharmonic square clusters through band-passes.
namespace drumsynth
{
namespace
{
// Frequency sets handed to metal() as MetalParams::freqs; the hats, the crash (and through it the
// reverse cymbal) and the ride each read only their own list.
const std::vector<double> kHatFreqs = {331, 467, 541, 697, 823, 1061, 1217, 1447};
const std::vector<double> kCrashFreqs = {227, 311, 389, 467, 587, 673, 809, 937, 1103, 1291, 1489, 1723};
const std::vector<double> kRideFreqs = {353, 479, 613, 757, 887, 1019, 1187, 1373, 1601, 1823};

// Shared base for the three hi-hat slots. It sets no tau, brightTau or length, so each hi-hat
// lambda supplies those itself, and they are what tell closed, pedal and open apart.
MetalParams hat()
{
    MetalParams p;
    p.freqs = kHatFreqs;
    p.noiseLevel = 0.25;
    p.lowBandHz = 7500, p.lowBandQ = 1.1, p.highBandHz = 11000, p.highBandQ = 0.9, p.highBandLevel = 0.8;
    p.highPassHz = 6500, p.lowPassSoft = 9000, p.lowPassHard = 17000;
    p.stickLevel = 0.15, p.stickHz = 6000;
    p.spread = 0.003;
    return p;
}

// Unlike hat(), this base carries its own decay and a 3.6 length, so kCymbal1 renders it unchanged
// while kFx2 shortens tau and length.
MetalParams crash()
{
    MetalParams p;
    p.freqs = kCrashFreqs;
    p.ring = 0.4, p.noiseLevel = 0.3;
    p.lowBandHz = 4500, p.lowBandQ = 0.7, p.highBandHz = 9500, p.highBandQ = 0.8, p.highBandLevel = 1.0;
    p.highPassHz = 2800, p.lowPassSoft = 10000, p.lowPassHard = 19000;
    p.attack = 0.001, p.tau = 0.75, p.brightTau = 0.25;
    p.stickLevel = 0.2, p.stickHz = 4000;
    p.spread = 0.005, p.width = 0.5, p.length = 3.6;
    return p;
}

// Everything except pitch, decay and length is fixed, so the three toms differ only in those. The
// second mode decays at 0.3 of the body: the floor tom's tau 0.38 gives modeTau 0.114.
TomParams tomAt(double hz, double tau, double length)
{
    TomParams p;
    p.hz = hz, p.drop = 1.22, p.dropTau = 0.06, p.ampTau = tau;
    p.modeRatio = 1.59, p.modeLevel = 0.3, p.modeTau = tau * 0.3;
    p.stickLevel = 0.35, p.stickHz = 2200, p.skinLevel = 0.12;
    p.length = length;
    return p;
}
} // namespace

KitDef acousticKit()
{
    KitDef kit;
    kit.name = "Acoustic";
    kit.description = "A dry studio kit: natural kicks, snares with wires, toms, brass hats and cymbals.";
    auto& s = kit.sounds;

    // Each slot is brace-initialised in order: a number, a description, then the lambda that takes
    // the Hit by reference and returns its Audio.
    s[kBassDrum1] = {-1.5, "open kick, beater click and shell ring", [](Hit& h) {
                         KickParams p;
                         p.endHz = 54, p.startHz = 105, p.pitchTau = 0.035, p.hold = 0.005, p.ampTau = 0.2;
                         p.modeRatio = 1.52, p.modeLevel = 0.22, p.modeTau = 0.06;
                         p.clickLevel = 0.5, p.clickHz = 3800, p.clickQ = 0.9, p.clickTau = 0.0025;
                         p.blipHz = 1400, p.blipLevel = 0.15, p.blipTau = 0.003;
                         p.drive = 0.8, p.length = 1.2;
                         return kick(p, h);
                     }};
    // Unlike kBassDrum1, this sets no hold and no blip fields, so those keep whatever KickParams
    // gives them.
    s[kBassDrum2] = {-1.5, "muffled kick, felt beater", [](Hit& h) {
                         KickParams p;
                         p.endHz = 63, p.startHz = 95, p.pitchTau = 0.02, p.ampTau = 0.11;
                         p.modeRatio = 1.7, p.modeLevel = 0.15, p.modeTau = 0.04;
                         p.clickLevel = 0.35, p.clickHz = 1800, p.clickQ = 0.7, p.clickTau = 0.004;
                         p.drive = 0.5, p.length = 0.8;
                         return kick(p, h);
                     }};
    s[kSnare1] = {-1.5, "snare, centre hit", [](Hit& h) {
                      SnareParams p;
                      p.toneHz = 188, p.tone2Hz = 331, p.toneDrop = 1.12, p.toneTau = 0.09, p.tone2Tau = 0.05;
                      p.toneLevel = 0.55, p.tone2Level = 0.3;
                      p.wiresLevel = 0.75, p.wiresHighPass = 1800, p.wiresLowSoft = 4500, p.wiresLowHard = 12000;
                      p.wiresTau = 0.15, p.crackLevel = 0.35, p.crackHz = 5000, p.drive = 0.6, p.length = 0.9;
                      return snare(p, h);
                  }};
    s[kPercussion] = {-3.0, "wood block", [](Hit& h) {
                          ModalParams p;
                          p.modes = {{1020, 1.0, 0.045}, {2650, 0.45, 0.02}, {4150, 0.2, 0.01}};
                          p.exciteLevel = 0.25, p.exciteHz = 3000, p.length = 0.35;
                          return modal(p, h);
                      }};
    // The rim shot reuses the snare generator with crackLevel 1.0 and higher drive and tone2Level
    // than kSnare1, and leaves the wires filter fields unset.
    s[kSnare2] = {-1.5, "rim shot", [](Hit& h) {
                      SnareParams p;
                      p.toneHz = 240, p.tone2Hz = 470, p.toneTau = 0.07, p.tone2Tau = 0.04;
                      p.toneLevel = 0.6, p.tone2Level = 0.5, p.wiresLevel = 0.55, p.wiresTau = 0.11;
                      p.crackLevel = 1.0, p.crackHz = 3200, p.crackTau = 0.004, p.drive = 1.2, p.length = 0.7;
                      return snare(p, h);
                  }};
    // Pitch rises 92, 128, 176 across the three toms while decay and length shrink.
    s[kTomLow] = {-2.0, "floor tom", [](Hit& h) { return tom(tomAt(92, 0.38, 1.5), h); }};
    s[kTomMid] = {-2.0, "rack tom", [](Hit& h) { return tom(tomAt(128, 0.32, 1.3), h); }};
    s[kTomHigh] = {-2.0, "high rack tom", [](Hit& h) { return tom(tomAt(176, 0.26, 1.1), h); }};
    s[kHihat1] = {-4.0, "closed hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.045, p.brightTau = 0.02, p.length = 0.4;
                      return metal(p, h);
                  }};
    // The pedal hat mutes the stick (stickLevel 0), adds the chick fields and lowers lowPassHard
    // from the base's 17000 to 12000.
    s[kHihat2] = {-4.0, "pedal hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.025, p.brightTau = 0.012, p.lowPassHard = 12000, p.stickLevel = 0;
                      p.chickLevel = 0.35, p.chickHz = 1100, p.chickTau = 0.01, p.length = 0.3;
                      return metal(p, h);
                  }};
    s[kHihat3] = {-3.0, "open hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.16, p.brightTau = 0.08, p.length = 1.2;
                      return metal(p, h);
                  }};
    // The only Acoustic slot with a room: the clap's output goes through addRoom with this local
    // RoomSettings.
    s[kFx1] = {-2.5, "hand clap in a small room", [](Hit& h) {
                   ClapParams p;
                   p.bursts = 4, p.spacingMs = 11, p.burstTau = 0.007, p.tailTau = 0.13, p.tailLevel = 0.55;
                   p.bandHz = 1150, p.bandQ = 1.3, p.brightHz = 2600, p.brightLevel = 0.35, p.length = 0.6;
                   RoomSettings room;
                   room.size = 0.5, room.decaySeconds = 0.6, room.send = 0.25, room.preDelayMs = 4;
                   return addRoom(clap(p, h), room, 0.5);
               }};
    // The crash is rendered with tau 0.5 and length 2.5 first, and only its finished Audio is
    // handed to reversedTail.
    s[kFx2] = {-3.0, "reverse cymbal", [](Hit& h) {
                   MetalParams p = crash();
                   p.tau = 0.5, p.length = 2.5;
                   return reversedTail(metal(p, h), 1.1);
               }};
    s[kCymbal1] = {-3.0, "crash", [](Hit& h) { return metal(crash(), h); }};
    s[kVocal] = {-2.0, "shouted \"hey\"", [](Hit& h) {
                     VocalParams p;
                     p.pitch = {{0, 150}, {0.06, 185}, {0.16, 175}, {0.32, 135}};
                     p.vowels = {{0, vowels::kEh}, {0.16, vowels::kE}, {0.3, vowels::kI}};
                     p.aspirationLevel = 0.6, p.aspirationEnd = 0.06;
                     p.voiceStart = 0.03, p.voiceAttack = 0.03, p.sustainEnd = 0.24, p.release = 0.08;
                     p.drive = 1.6, p.length = 0.42;
                     return vocal(p, h);
                 }};
    // Built inline rather than from a helper, since only the ride adds bellFreqs beside its main
    // freqs.
    s[kCymbal2] = {-3.5, "ride", [](Hit& h) {
                       MetalParams p;
                       p.freqs = kRideFreqs;
                       p.noiseLevel = 0.15;
                       p.lowBandHz = 5200, p.lowBandQ = 0.9, p.highBandHz = 8500, p.highBandLevel = 0.6;
                       p.highPassHz = 3000, p.lowPassSoft = 9000, p.lowPassHard = 16000;
                       p.attack = 0.0008, p.tau = 1.2, p.brightTau = 0.2;
                       p.bellFreqs = {742, 1116, 1583, 2207}, p.bellLevel = 0.2, p.bellTau = 0.9;
                       p.stickLevel = 0.35, p.stickHz = 5500, p.width = 0.5, p.length = 4.0;
                       return metal(p, h);
                   }};
    return kit;
}
} // namespace drumsynth

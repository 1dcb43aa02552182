/*
 * Builds the Big Room KitDef: each kit.sounds slot stores a number, a description and a lambda
 * that renders a Hit through a generator. All but one lambda pass the dry result through inHall,
 * which pans it and adds a hall whose wet level, pan, decay and low cut vary per slot; the reverse
 * snare swell builds its own room instead. File-local helpers hold the parameter bases for hats,
 * crash, snare and toms.
 */
#include "Kits.h"

// A big live room: long-decaying drums placed across the stereo field with a synthetic hall behind
// them. Every sound is stereo.
namespace drumsynth
{
namespace
{
// Same names as the Acoustic kit's sets, but the unnamed namespace keeps each file's copies apart.
const std::vector<double> kHatFreqs = {317, 443, 557, 701, 811, 1031, 1229, 1433};
const std::vector<double> kCrashFreqs = {211, 293, 373, 457, 571, 661, 787, 929, 1087, 1277, 1499, 1747};
const std::vector<double> kRideFreqs = {349, 487, 601, 743, 877, 1009, 1193, 1361, 1597, 1811};

// The hall; send is the wet level. Drums with a strong pitch feed it through a higher low cut, or
// the hall would hold their tone for seconds.
Audio inHall(const Audio& dry, double send, double pan, double decaySeconds = 2.2, double lowCutHz = 150)
{
    // Size, damping and pre-delay are fixed; only send, decay and low cut come from the caller.
    // The dry sound is panned before the room is added, and addRoom's third argument scales with
    // decay: 2.2 s gives 2.42.
    RoomSettings room;
    room.size = 1.6, room.decaySeconds = decaySeconds, room.damping = 0.35, room.preDelayMs = 18;
    room.send = send, room.lowCutHz = lowCutHz;
    return addRoom(panned(dry, pan), room, decaySeconds * 1.1);
}

// Like the Acoustic hat base but with width 0.45; decay and length are left to each hi-hat lambda.
MetalParams hat()
{
    MetalParams p;
    p.freqs = kHatFreqs;
    p.noiseLevel = 0.25;
    p.lowBandHz = 7800, p.lowBandQ = 1.0, p.highBandHz = 11500, p.highBandQ = 0.9, p.highBandLevel = 0.9;
    p.highPassHz = 6500, p.lowPassSoft = 10000, p.lowPassHard = 19000;
    p.stickLevel = 0.15, p.stickHz = 6000, p.spread = 0.006, p.width = 0.45;
    return p;
}

MetalParams crash()
{
    MetalParams p;
    p.freqs = kCrashFreqs;
    p.ring = 0.4, p.noiseLevel = 0.3;
    p.lowBandHz = 4300, p.lowBandQ = 0.7, p.highBandHz = 9500, p.highBandQ = 0.8, p.highBandLevel = 1.0;
    p.highPassHz = 2500, p.lowPassSoft = 10000, p.lowPassHard = 19000;
    p.attack = 0.001, p.tau = 1.1, p.brightTau = 0.35;
    p.stickLevel = 0.2, p.stickHz = 4000, p.spread = 0.007, p.width = 0.6, p.length = 4.5;
    return p;
}

// Shared by both snare slots and the reverse swell; kSnare2 copies it and raises pitch and wires
// before adding a clap.
SnareParams bigSnare()
{
    SnareParams p;
    p.toneHz = 172, p.tone2Hz = 305, p.toneTau = 0.14, p.tone2Tau = 0.08;
    p.wiresLevel = 0.7, p.wiresTau = 0.22, p.crackLevel = 0.5, p.drive = 0.9, p.length = 1.2;
    return p;
}

// modeTau follows the body decay at 0.35 of it, so the floor tom's 0.5 gives 0.175; no modeRatio
// is set here.
TomParams tomAt(double hz, double tau, double length)
{
    TomParams p;
    p.hz = hz, p.drop = 1.3, p.dropTau = 0.07, p.ampTau = tau;
    p.modeLevel = 0.35, p.modeTau = tau * 0.35, p.stickLevel = 0.35;
    p.length = length;
    return p;
}
} // namespace

KitDef bigRoomKit()
{
    KitDef kit;
    kit.name = "Big Room";
    kit.description = "A big live room: long decays, a synthetic hall on every sound, wide stereo.";
    auto& s = kit.sounds;

    s[kBassDrum1] = {-1.5, "big kick in the room", [](Hit& h) {
                         KickParams p;
                         p.endHz = 47, p.startHz = 150, p.pitchTau = 0.03, p.hold = 0.01, p.ampTau = 0.32;
                         p.modeRatio = 1.5, p.modeLevel = 0.2, p.modeTau = 0.09;
                         p.clickLevel = 0.45, p.clickHz = 3000, p.drive = 1.2, p.length = 2.0;
                         return inHall(kick(p, h), 0.12, 0.0);
                     }};
    s[kBassDrum2] = {-1.5, "boomy open kick", [](Hit& h) {
                         KickParams p;
                         p.endHz = 42, p.startHz = 110, p.pitchTau = 0.05, p.ampTau = 0.55;
                         p.clickLevel = 0.3, p.clickHz = 1500, p.drive = 0.6, p.length = 3.0;
                         return inHall(kick(p, h), 0.08, 0.0);
                     }};
    // Snares pass a 450 Hz low cut and the conga 300, while the kicks keep the default 150 but use
    // the smallest sends, 0.12 and 0.08.
    s[kSnare1] = {-1.5, "big snare with hall", [](Hit& h) { return inHall(snare(bigSnare(), h), 0.6, 0.0, 2.2, 450); }};
    s[kPercussion] = {-3.0, "conga", [](Hit& h) {
                          ModalParams p;
                          p.modes = {{255, 1.0, 0.18}, {420, 0.25, 0.06}};
                          p.drop = 1.12, p.dropTau = 0.02, p.exciteLevel = 0.3, p.exciteHz = 2200, p.length = 1.0;
                          return inHall(modal(p, h), 0.35, -0.3, 2.2, 300);
                      }};
    s[kSnare2] = {-1.5, "snare and clap in a long hall", [](Hit& h) {
                      SnareParams p = bigSnare();
                      p.toneHz = 200, p.tone2Hz = 350, p.wiresLevel = 0.8;
                      Audio a = snare(p, h);
                      ClapParams c;
                      c.stereo = false, c.length = 0.6;
                      // The clap is rendered mono and mixed into the snare at 0.6, and the
                      // combined sound goes into a longer 2.8 s hall.
                      mixInto(a, clap(c, h), 0.6);
                      return inHall(a, 0.7, 0.0, 2.8, 450);
                  }};
    // Toms are panned 0.35, 0 and -0.35 from low to high and share send 0.3 with the default decay
    // and low cut.
    s[kTomLow] = {-2.0, "floor tom", [](Hit& h) { return inHall(tom(tomAt(78, 0.5, 2.6), h), 0.3, 0.35); }};
    s[kTomMid] = {-2.0, "rack tom", [](Hit& h) { return inHall(tom(tomAt(110, 0.42, 2.2), h), 0.3, 0.0); }};
    s[kTomHigh] = {-2.0, "high rack tom", [](Hit& h) { return inHall(tom(tomAt(152, 0.35, 1.8), h), 0.3, -0.35); }};
    s[kHihat1] = {-4.0, "closed hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.05, p.brightTau = 0.025, p.length = 0.4;
                      // All hats sit at pan -0.25 with shorter hall decays: 1.2 s closed and
                      // pedal, 1.5 s open.
                      return inHall(metal(p, h), 0.15, -0.25, 1.2);
                  }};
    s[kHihat2] = {-4.0, "pedal hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.03, p.brightTau = 0.015, p.chickLevel = 0.3, p.stickLevel = 0, p.length = 0.3;
                      return inHall(metal(p, h), 0.15, -0.25, 1.2);
                  }};
    s[kHihat3] = {-4.0, "open hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.25, p.brightTau = 0.12, p.length = 1.4;
                      return inHall(metal(p, h), 0.2, -0.25, 1.5);
                  }};
    // Skips inHall: its own room has send 1.0 and dry 0.4, the whole room output goes to
    // reversedTail, and nothing is panned.
    s[kFx1] = {-2.5, "reverse snare swell", [](Hit& h) {
                   RoomSettings room;
                   room.size = 1.6, room.decaySeconds = 2.5, room.send = 1.0, room.dry = 0.4, room.preDelayMs = 10;
                   return reversedTail(addRoom(snare(bigSnare(), h), room, 2.5), 1.4);
               }};
    // A falling band sweep from 9000 to 150 Hz over one second with a 45 Hz sub, then the default
    // hall.
    s[kFx2] = {-2.0, "falling impact", [](Hit& h) {
                   SweepParams p;
                   p.fromHz = 9000, p.toHz = 150, p.sweepSeconds = 1.0, p.q = 2.0, p.rising = false;
                   p.ampTau = 0.4, p.subHz = 45, p.subLevel = 0.8, p.subTau = 0.5, p.length = 2.0;
                   return inHall(sweep(p, h), 0.35, 0.0);
               }};
    s[kCymbal1] = {-3.0, "crash", [](Hit& h) { return inHall(metal(crash(), h), 0.25, 0.3); }};
    s[kVocal] = {-2.0, "shouted \"hey\" in the hall", [](Hit& h) {
                     VocalParams p;
                     p.formantScale = 1.15;
                     p.pitch = {{0, 250}, {0.06, 310}, {0.18, 290}, {0.35, 220}};
                     p.vowels = {{0, vowels::kEh}, {0.16, vowels::kE}, {0.3, vowels::kI}};
                     p.aspirationLevel = 0.5, p.aspirationEnd = 0.05;
                     p.voiceStart = 0.025, p.sustainEnd = 0.26, p.drive = 1.8, p.length = 0.45;
                     return inHall(vocal(p, h), 0.45, 0.0, 2.5);
                 }};
    // Built inline with its own bell frequencies, panned 0.35 beside the crash at 0.3.
    s[kCymbal2] = {-3.5, "ride", [](Hit& h) {
                       MetalParams p;
                       p.freqs = kRideFreqs;
                       p.noiseLevel = 0.15;
                       p.lowBandHz = 5000, p.lowBandQ = 0.9, p.highBandHz = 8500, p.highBandLevel = 0.6;
                       p.highPassHz = 3000, p.lowPassSoft = 9000, p.lowPassHard = 16000;
                       p.attack = 0.0008, p.tau = 1.5, p.brightTau = 0.25;
                       p.bellFreqs = {712, 1093, 1561, 2243}, p.bellLevel = 0.2, p.bellTau = 1.1;
                       p.stickLevel = 0.35, p.stickHz = 5500, p.width = 0.6, p.length = 5.0;
                       return inHall(metal(p, h), 0.2, 0.35);
                   }};
    return kit;
}
} // namespace drumsynth

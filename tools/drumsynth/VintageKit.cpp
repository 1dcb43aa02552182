/*
 * Defines the "Vintage" kit, written to kits/Vintage through kitFolder. Each filled slot of
 * kit.sounds gets a level in dB, a description and a capture-free lambda. The lambda builds a
 * parameter struct and calls one voice function with the Hit passed to it. Hi-hats, crash and ride
 * all start from hat() and override fields, and the three toms share tomAt. Every voice here
 * renders mono.
 */
#include "Kits.h"

// An analog drum machine: sine kicks with a fast pitch sweep, resonant-circuit toms, noise snares,
// hats and cymbals from six square oscillators, a two-square cowbell. Mono throughout.
namespace drumsynth
{
namespace
{
// metal sums one square per entry and ring-multiplies neighbours (0,1), (2,3) and (4,5), so six
// entries give three ring pairs.
const std::vector<double> kSquares = {263.4, 338.9, 417.2, 531.7, 588.1, 807.3};
// The ride's own six squares sit higher; they pair the same way in metal.
const std::vector<double> kRideSquares = {447.1, 598.3, 661.9, 853.6, 967.2, 1213.5};

// With stereo false, metal renders one channel, so its per-side detune and width have no second
// side to act on. Each caller sets its own decay and length on top.
MetalParams hat()
{
    MetalParams p;
    p.freqs = kSquares;
    p.noiseLevel = 0.05;
    p.lowBandHz = 7800, p.lowBandQ = 1.5, p.highBandHz = 10200, p.highBandQ = 1.4, p.highBandLevel = 0.7;
    p.highPassHz = 7000, p.lowPassSoft = 11000, p.lowPassHard = 16000;
    p.stickLevel = 0.05, p.stereo = false;
    return p;
}

// drop 1.18 starts the pitch up to 18% high: in tom the excess is scaled by 0.6 + 0.4v, so
// tomAt(86, ...) starts near 101.5 Hz at v = 1 and near 95.3 Hz at v = 0 before falling to 86 Hz.
// modeLevel 0 silences the shell partial.
TomParams tomAt(double hz, double tau, double length)
{
    TomParams p;
    p.hz = hz, p.drop = 1.18, p.dropTau = 0.04, p.ampTau = tau, p.modeLevel = 0;
    p.stickLevel = 0.2, p.skinLevel = 0.12, p.skinLowPass = 1800, p.skinTau = 0.02, p.drive = 0.9;
    p.length = length;
    return p;
}
} // namespace

KitDef vintageKit()
{
    KitDef kit;
    kit.name = "Vintage";
    kit.description = "An analog drum machine: swept-sine kicks, circuit toms, noise snares, square-wave metal.";
    auto& s = kit.sounds;

    // With velocityPitch 0.5, kick starts the sweep at 140 Hz for v = 1, 105 Hz for v = 0.5 and 70
    // Hz for v = 0, then falls to 48 Hz with a 7 ms time constant.
    s[kBassDrum1] = {-1.5, "long analog boom", [](Hit& h) {
                         KickParams p;
                         p.endHz = 48, p.startHz = 140, p.pitchTau = 0.007, p.velocityPitch = 0.5, p.ampTau = 0.3;
                         p.clickLevel = 0.25, p.clickHz = 1500, p.clickQ = 0.7, p.clickTau = 0.0015;
                         p.drive = 1.3, p.length = 2.2;
                         return kick(p, h);
                     }};
    // A shorter amplitude decay, a brighter and louder click, and more drive make a tighter hit
    // than bass drum 1.
    s[kBassDrum2] = {-1.5, "short analog thump", [](Hit& h) {
                         KickParams p;
                         p.endHz = 56, p.startHz = 230, p.pitchTau = 0.011, p.ampTau = 0.13;
                         p.clickLevel = 0.45, p.clickHz = 3500, p.clickTau = 0.004;
                         p.drive = 1.8, p.length = 1.0;
                         return kick(p, h);
                     }};
    // toneDrop 1.05 starts both tones 5% sharp. wiresRattle 0 keeps the wire noise unmodulated by
    // the body. Because snare lerps the wires low-pass by v², the cutoff is 5000 Hz at v = 0 and
    // 6000 Hz at v = 0.5.
    s[kSnare1] = {-1.5, "analog snare", [](Hit& h) {
                      SnareParams p;
                      p.toneHz = 176, p.tone2Hz = 329, p.toneDrop = 1.05, p.toneTau = 0.06, p.tone2Tau = 0.04;
                      p.toneLevel = 0.65, p.tone2Level = 0.45;
                      p.wiresLevel = 0.7, p.wiresHighPass = 1200, p.wiresLowSoft = 5000, p.wiresLowHard = 9000;
                      p.wiresTau = 0.13, p.wiresAttack = 0.0005, p.wiresRattle = 0;
                      p.crackLevel = 0.1, p.drive = 0.3, p.length = 0.8;
                      return snare(p, h);
                  }};
    // squareModes makes both partials squares. knockLevel 3 lets knockEnv scale the tone by up to
    // 4 at the strike, falling back toward 1 with a 12 ms time constant. The band filter centre
    // moves with velocity from 1680 Hz to 2400 Hz.
    s[kPercussion] = {-3.0, "cowbell", [](Hit& h) {
                          ModalParams p;
                          p.modes = {{562, 1.0, 0.16}, {843, 0.9, 0.16}};
                          p.squareModes = true, p.knockLevel = 3.0, p.knockTau = 0.012;
                          p.bandHz = 2400, p.bandQ = 1.6, p.exciteLevel = 0.15, p.exciteHz = 5000, p.length = 0.6;
                          return modal(p, h);
                      }};
    // Two very short sine modes plus band-passed noise, driven hard through the Hit's shaper at
    // drive 2.0.
    s[kSnare2] = {-2.0, "rim shot", [](Hit& h) {
                      ModalParams p;
                      p.modes = {{480, 0.7, 0.012}, {1630, 1.0, 0.008}};
                      p.exciteLevel = 0.3, p.exciteHz = 4000, p.drive = 2.0, p.length = 0.15;
                      return modal(p, h);
                  }};
    // Lower toms get longer decays and render lengths, so each has room to ring out before the
    // taper.
    s[kTomLow] = {-2.0, "low analog tom", [](Hit& h) { return tom(tomAt(86, 0.33, 1.8), h); }};
    s[kTomMid] = {-2.0, "mid analog tom", [](Hit& h) { return tom(tomAt(121, 0.27, 1.5), h); }};
    s[kTomHigh] = {-2.0, "high analog tom", [](Hit& h) { return tom(tomAt(168, 0.22, 1.2), h); }};
    // The three hi-hats differ only in decay, brightness decay and length. The pedal hat also adds
    // the 1800 Hz chick.
    s[kHihat1] = {-4.0, "closed hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.035, p.brightTau = 0.02, p.length = 0.35;
                      return metal(p, h);
                  }};
    s[kHihat2] = {-4.0, "pedal hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.02, p.brightTau = 0.012, p.chickLevel = 0.2, p.chickHz = 1800, p.length = 0.25;
                      return metal(p, h);
                  }};
    s[kHihat3] = {-4.0, "open hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.17, p.brightTau = 0.09, p.length = 1.1;
                      return metal(p, h);
                  }};
    // zap halves the start for soft hits, so the sweep begins at 3200 Hz for v = 1 and at 1600 Hz
    // for v = 0, always ending at 140 Hz.
    s[kFx1] = {-2.5, "zap", [](Hit& h) {
                   ZapParams p;
                   p.startHz = 3200, p.endHz = 140, p.sweepTau = 0.035, p.ampTau = 0.1, p.drive = 0.5, p.length = 0.6;
                   return zap(p, h);
               }};
    // Three bursts 9 ms apart; in clap the 0.7 tail starts only with the third burst.
    s[kFx2] = {-2.5, "hand clap", [](Hit& h) {
                   ClapParams p;
                   p.bursts = 3, p.spacingMs = 9, p.burstTau = 0.005, p.tailTau = 0.17, p.tailLevel = 0.7;
                   p.bandHz = 1050, p.bandQ = 1.6, p.brightLevel = 0.2, p.stereo = false, p.length = 0.8;
                   return clap(p, h);
               }};
    // ring 0.6 weights the mix toward the ring-modulated pairs over the plain sum of squares. The
    // lower, wider bands and more noise give a broader wash than the hats.
    s[kCymbal1] = {-3.0, "crash", [](Hit& h) {
                       MetalParams p = hat();
                       p.ring = 0.6, p.noiseLevel = 0.25;
                       p.lowBandHz = 5000, p.lowBandQ = 0.8, p.highBandHz = 8500, p.highBandQ = 1.0;
                       p.highPassHz = 3500, p.lowPassSoft = 10000, p.lowPassHard = 16000;
                       p.attack = 0.001, p.tau = 0.65, p.brightTau = 0.3, p.length = 3.0;
                       return metal(p, h);
                   }};
    // The pitch rises from 210 to 214 Hz by 0.1 s, then falls to 190 Hz at 0.25 s. The vowel
    // glides from kA to the fixed formant set at 0.2 s. The manifest's quoted() escapes the
    // embedded quotes.
    s[kVocal] = {-2.0, "robot \"ha\"", [](Hit& h) {
                     VocalParams p;
                     p.pitch = {{0, 210}, {0.1, 214}, {0.25, 190}};
                     p.vowels = {{0, vowels::kA}, {0.2, Vowel{700, 1150, 2450, 3400}}};
                     p.squareMix = 0.7, p.vibratoDepth = 0, p.roughness = 0;
                     p.aspirationLevel = 0.35, p.aspirationEnd = 0.04;
                     p.voiceStart = 0.02, p.voiceAttack = 0.015, p.sustainEnd = 0.2, p.release = 0.05;
                     p.drive = 2.5, p.length = 0.35;
                     return vocal(p, h);
                 }};
    // bellFreqs adds two sine partials, and metal weights the second by 1/2.
    s[kCymbal2] = {-3.5, "ride", [](Hit& h) {
                       MetalParams p = hat();
                       p.freqs = kRideSquares;
                       p.ring = 0.3, p.noiseLevel = 0.1;
                       p.lowBandHz = 4600, p.lowBandQ = 1.2, p.highBandHz = 7600, p.highBandLevel = 0.5;
                       p.highPassHz = 3200, p.lowPassSoft = 9000, p.lowPassHard = 14000;
                       p.attack = 0.0008, p.tau = 1.1, p.brightTau = 0.4;
                       p.bellFreqs = {1180, 1713}, p.bellLevel = 0.15, p.bellTau = 0.7, p.length = 3.5;
                       return metal(p, h);
                   }};
    return kit;
}
} // namespace drumsynth

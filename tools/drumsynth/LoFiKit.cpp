/*
 * Defines the Lo-Fi kit. Each of the sixteen slots renders a clean voice and then passes it, with
 * the same Hit, through lofi. Two helpers give the base degradation, drums() for drums and the
 * vocal and metals() for metal. Slots that need a different rate, bit depth or filter change a
 * local copy, so the base stays intact. hat() is the mono base for every metal sound, and tomAt
 * shapes the three toms.
 */
#include "Kits.h"

// A worn sampler: every sound band-limited, sample-rate and bit reduced, saturated, with dust and
// hiss that follow the sound. Mono.
namespace drumsynth
{
namespace
{
// Partials for the hats, and a longer set shared by the crash and the ride.
const std::vector<double> kHatFreqs = {301, 449, 563, 683, 839, 1013};
const std::vector<double> kCymbalFreqs = {241, 337, 419, 521, 643, 761, 887, 1031, 1213, 1399};

// Drums: a 12 kHz converter at 8 bits behind a 4.2 kHz filter.
LoFiParams drums()
{
    // This is the base degradation; snare, rim, zap, snap and vocal each copy it and change their
    // own fields.
    LoFiParams p;
    p.rateHz = 12000, p.bits = 8, p.drive = 1.2, p.lowPassHz = 4200, p.dust = 0.08, p.hiss = 0.01;
    return p;
}

// Metal keeps more top, or a hat would stop being a hat.
LoFiParams metals()
{
    // It matches drums() in bits, drive and hiss, but runs at 26 rather than 12 kHz with a 10 kHz
    // filter and less dust.
    LoFiParams p;
    p.rateHz = 26000, p.bits = 8, p.drive = 1.2, p.lowPassHz = 10000, p.dust = 0.05, p.hiss = 0.01;
    return p;
}

MetalParams hat()
{
    MetalParams p;
    p.freqs = kHatFreqs;
    p.noiseLevel = 0.5;
    p.lowBandHz = 6500, p.lowBandQ = 1.0, p.highBandHz = 9000, p.highBandQ = 1.0, p.highBandLevel = 0.6;
    p.highPassHz = 5000, p.lowPassSoft = 8000, p.lowPassHard = 11000;
    // With stereo false, every metal sound built from this base keeps that setting unless a slot
    // overwrites it.
    p.stereo = false;
    return p;
}

TomParams tomAt(double hz, double tau, double length)
{
    TomParams p;
    // The mode decay follows the body: modeTau is 0.3 of tau, so the low tom's 0.25 s gives 0.075
    // s.
    p.hz = hz, p.drop = 1.15, p.ampTau = tau, p.modeLevel = 0.25, p.modeTau = tau * 0.3;
    p.stickLevel = 0.2, p.drive = 1.5, p.length = length;
    return p;
}
} // namespace

KitDef loFiKit()
{
    KitDef kit;
    kit.name = "Lo-Fi";
    kit.description = "A worn sampler: band-limited, 8-bit, low sample rate, saturated and dusty.";
    auto& s = kit.sounds;

    s[kBassDrum1] = {-1.5, "dusty boom kick", [](Hit& h) {
                         KickParams p;
                         p.endHz = 55, p.startHz = 130, p.pitchTau = 0.025, p.ampTau = 0.2;
                         p.clickLevel = 0.2, p.clickHz = 2000, p.drive = 1.5, p.length = 1.3;
                         // The voice renders at full quality first, and lofi then degrades it.
                         return lofi(kick(p, h), drums(), h);
                     }};
    s[kBassDrum2] = {-1.5, "boxy kick", [](Hit& h) {
                         KickParams p;
                         p.endHz = 68, p.startHz = 150, p.pitchTau = 0.015, p.ampTau = 0.11;
                         p.modeRatio = 2.6, p.modeLevel = 0.4, p.modeTau = 0.05, p.drive = 2.5, p.length = 0.8;
                         return lofi(kick(p, h), drums(), h);
                     }};
    s[kSnare1] = {-1.5, "crunchy snare", [](Hit& h) {
                      SnareParams p;
                      p.toneHz = 195, p.tone2Hz = 340, p.toneTau = 0.09;
                      p.wiresLevel = 0.8, p.wiresHighPass = 900, p.wiresLowSoft = 3500, p.wiresLowHard = 6000;
                      p.wiresTau = 0.16, p.drive = 2.5, p.length = 0.8;
                      LoFiParams l = drums();
                      // This opens the filter from 4.2 to 5.5 kHz on a local copy only.
                      l.lowPassHz = 5500;
                      return lofi(snare(p, h), l, h);
                  }};
    s[kPercussion] = {-3.0, "rim click", [](Hit& h) {
                          ModalParams p;
                          p.modes = {{1750, 1.0, 0.03}, {2900, 0.3, 0.01}};
                          p.exciteLevel = 0.5, p.exciteHz = 4000, p.drive = 1.5, p.length = 0.25;
                          LoFiParams l = drums();
                          l.lowPassHz = 6000;
                          return lofi(modal(p, h), l, h);
                      }};
    s[kSnare2] = {-2.0, "snap snare", [](Hit& h) {
                      ClapParams p;
                      // A two-burst clap with a 230 Hz tone serves as this snare.
                      p.bursts = 2, p.spacingMs = 7, p.burstTau = 0.01, p.tailTau = 0.09, p.bandHz = 1600;
                      p.toneHz = 230, p.toneLevel = 0.5, p.toneTau = 0.05, p.drive = 2.0;
                      p.stereo = false, p.length = 0.5;
                      return lofi(clap(p, h), drums(), h);
                  }};
    // The tom pitches rise 96, 134, 184 Hz while decays and lengths shrink.
    s[kTomLow] = {-2.0, "low tom", [](Hit& h) { return lofi(tom(tomAt(96, 0.25, 1.2), h), drums(), h); }};
    s[kTomMid] = {-2.0, "mid tom", [](Hit& h) { return lofi(tom(tomAt(134, 0.21, 1.0), h), drums(), h); }};
    s[kTomHigh] = {-2.0, "high tom", [](Hit& h) { return lofi(tom(tomAt(184, 0.17, 0.8), h), drums(), h); }};
    s[kHihat1] = {-4.0, "closed hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.04, p.brightTau = 0.02, p.length = 0.35;
                      return lofi(metal(p, h), metals(), h);
                  }};
    s[kHihat2] = {-4.0, "pedal hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.022, p.brightTau = 0.012, p.chickLevel = 0.3, p.stickLevel = 0, p.length = 0.25;
                      return lofi(metal(p, h), metals(), h);
                  }};
    s[kHihat3] = {-4.0, "open hi-hat", [](Hit& h) {
                      MetalParams p = hat();
                      p.tau = 0.15, p.brightTau = 0.08, p.length = 1.0;
                      return lofi(metal(p, h), metals(), h);
                  }};
    s[kFx1] = {-2.5, "8-bit zap", [](Hit& h) {
                   ZapParams p;
                   p.startHz = 2400, p.endHz = 90, p.sweepTau = 0.08, p.ampTau = 0.12, p.squareMix = 1.0;
                   p.length = 0.5;
                   LoFiParams l = drums();
                   // These are the harshest converter settings in the kit: 11025 Hz and 5 bits, on
                   // an all-square zap.
                   l.rateHz = 11025, l.bits = 5, l.lowPassHz = 5000;
                   return lofi(zap(p, h), l, h);
               }};
    s[kFx2] = {-2.5, "finger snap", [](Hit& h) {
                   ClapParams p;
                   // A single burst with a short tail turns the clap voice into a snap.
                   p.bursts = 1, p.burstTau = 0.012, p.tailTau = 0.03, p.tailLevel = 0.5;
                   p.bandHz = 2000, p.bandQ = 2.0, p.brightHz = 3500, p.brightLevel = 0.5;
                   p.stereo = false, p.length = 0.3;
                   LoFiParams l = drums();
                   l.rateHz = 16000, l.lowPassHz = 6000;
                   return lofi(clap(p, h), l, h);
               }};
    s[kCymbal1] = {-3.0, "crash", [](Hit& h) {
                       MetalParams p = hat();
                       p.freqs = kCymbalFreqs;
                       // The crash keeps hat()'s high-band Q 1.0 and level 0.6; ring is set on
                       // this sound only.
                       p.noiseLevel = 0.45, p.ring = 0.3;
                       p.lowBandHz = 4000, p.lowBandQ = 0.8, p.highBandHz = 7500;
                       p.highPassHz = 2500, p.lowPassSoft = 8000, p.lowPassHard = 11000;
                       p.attack = 0.001, p.tau = 0.6, p.brightTau = 0.2, p.length = 2.8;
                       return lofi(metal(p, h), metals(), h);
                   }};
    s[kVocal] = {-2.0, "low \"ho\"", [](Hit& h) {
                     VocalParams p;
                     p.pitch = {{0, 120}, {0.05, 140}, {0.2, 110}};
                     // The middle vowel is an inline formant set, reached at 0.15 between kO at 0
                     // and kU at 0.3.
                     p.vowels = {{0, vowels::kO}, {0.15, Vowel{520, 800, 2400, 3300}}, {0.3, vowels::kU}};
                     p.aspirationLevel = 0.6, p.aspirationEnd = 0.06;
                     p.voiceStart = 0.035, p.sustainEnd = 0.22, p.release = 0.08, p.drive = 2.0, p.length = 0.4;
                     LoFiParams l = drums();
                     // This is the lowest rate in the kit, 8 kHz, with its 2.8 kHz filter below
                     // the 4 kHz Nyquist.
                     l.rateHz = 8000, l.bits = 6, l.lowPassHz = 2800;
                     return lofi(vocal(p, h), l, h);
                 }};
    s[kCymbal2] = {-3.5, "ride", [](Hit& h) {
                       MetalParams p = hat();
                       p.freqs = kCymbalFreqs;
                       p.noiseLevel = 0.2;
                       p.lowBandHz = 4200, p.lowBandQ = 1.2, p.highBandHz = 7000, p.highBandLevel = 0.4;
                       p.highPassHz = 2500, p.lowPassSoft = 7000, p.lowPassHard = 10000;
                       p.attack = 0.0008, p.tau = 0.9, p.brightTau = 0.3;
                       // The ride shares the crash partials. It differs by its bell partials,
                       // lower noise and a high band at 0.4.
                       p.bellFreqs = {640, 1023, 1480}, p.bellLevel = 0.15, p.bellTau = 0.8;
                       p.stickLevel = 0.3, p.length = 3.0;
                       return lofi(metal(p, h), metals(), h);
                   }};
    return kit;
}
} // namespace drumsynth

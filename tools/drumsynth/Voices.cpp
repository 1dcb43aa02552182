/*
 * Holds the synthesis voices, each turning a parameter struct and a Hit into Audio of
 * samplesFor(p.length) frames. Most voices follow one pattern. They read velocity, draw random
 * tune and decay factors from h.vary, and build each sample from Phase oscillators, Decay
 * envelopes and Svf filters fed with h.noise. Each sample goes through h.shape with a short
 * opening ramp, and taperEnd then fades the tail. Random values are drawn in call order, so
 * reordering draws within a voice changes its sound for the same seed. lofi and reversedTail
 * instead reshape an already rendered Audio.
 */
#include "Voices.h"

#include <algorithm>

namespace drumsynth
{
namespace
{
constexpr double kAttackSamples = 12.0; // every voice opens over 0.25 ms, so it starts at zero
constexpr double kVoiceTaper = 0.2;     // and fades over the last fifth of its render length

// Not clamped: t outside 0..1 extrapolates beyond a and b.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Piecewise-linear value of (time, value) points at time t, held before the first and after the last.
template <typename T, typename Mix>
T interpolate(const std::vector<std::pair<double, T>>& points, double t, Mix mix)
{
    // points must be non-empty and sorted by time. The loop only reaches index i when t is at or
    // past points[i-1], so a duplicate time is passed over and span is never zero. For example,
    // pitch {0:210, 0.1:214, 0.25:190} gives 212 at t = 0.05 and 202 at t = 0.175.
    if (t <= points.front().first)
        return points.front().second;
    for (size_t i = 1; i < points.size(); ++i)
        if (t < points[i].first)
        {
            const double span = points[i].first - points[i - 1].first;
            return mix(points[i - 1].second, points[i].second, (t - points[i - 1].first) / span);
        }
    return points.back().second;
}
} // namespace

Audio kick(const KickParams& p, Hit& h)
{
    const double v = h.velocity;
    // The two h.vary draws come first and in this order in each voice; changing the order changes
    // every render.
    const double tune = h.vary(0.012);
    const double decay = h.vary(0.06);
    const size_t n = samplesFor(p.length);
    Audio out = Audio::mono(n);

    const double endHz = p.endHz * tune;
    // Soft hits start lower: the start is multiplied by 1 - velocityPitch*(1 - v), so
    // velocityPitch 0.5 halves it at v = 0.
    const double startHz = p.startHz * tune * (1.0 - p.velocityPitch * (1.0 - v));
    Decay pitch(p.pitchTau), amp(p.ampTau * decay * (0.85 + 0.15 * v)), mode(p.modeTau), click(p.clickTau),
        blip(p.blipTau);
    Svf clickBand(p.clickHz * (0.75 + 0.25 * v), p.clickQ);
    Phase body, shell, blipPhase;
    const size_t hold = samplesFor(p.hold);
    // The click level follows v², so a half-velocity hit gets a quarter of the click.
    const double clickGain = p.clickLevel * v * v;
    double ampNow = 1.0;
    for (size_t i = 0; i < n; ++i)
    {
        // pitch.next() decays toward zero, so hz moves from startHz toward endHz.
        const double hz = endHz + (startHz - endHz) * pitch.next();
        // For the first hold samples the amplitude stays at 1 and amp is not advanced, so its
        // decay counts from the end of the hold.
        if (i >= hold)
            ampNow = amp.next();
        double x = sine(body.tick(hz)) * ampNow;
        x += p.modeLevel * sine(shell.tick(hz * p.modeRatio)) * mode.next();
        const double clickEnv = click.next();
        x += clickGain * clickBand.band(h.noise.bipolar()) * clickEnv * 3.0;
        // When blipLevel is zero, blip and blipPhase are never advanced, and they cost nothing.
        if (p.blipLevel > 0)
            x += p.blipLevel * v * sine(blipPhase.tick(p.blipHz)) * blip.next();
        out.left[i] = h.shape(x, p.drive) * rampIn(i, kAttackSamples);
    }
    taperEnd(out, kVoiceTaper);
    return out;
}

Audio snare(const SnareParams& p, Hit& h)
{
    const double v = h.velocity;
    const double tune = h.vary(0.015);
    const double decay = h.vary(0.06);
    const size_t n = samplesFor(p.length);
    Audio out = Audio::mono(n);

    // The wires decay shortens for soft hits, down to 0.8 of the varied value at v = 0.
    Decay drop(p.toneDropTau), tone(p.toneTau * decay), tone2(p.tone2Tau * decay),
        wires(p.wiresTau * decay * (0.8 + 0.2 * v)), crack(p.crackTau);
    Phase phase1, phase2;
    // The wires low-pass moves from soft to hard by v²: at v = 0.5 it sits a quarter of the way.
    Svf wiresHigh(p.wiresHighPass, 0.7), wiresLow(lerp(p.wiresLowSoft, p.wiresLowHard, v * v), 0.7);
    Svf crackBand(p.crackHz, 0.9);
    // Converts the wire attack from seconds to samples for rampIn.
    const double attack = p.wiresAttack * kRate;
    const double wiresGain = p.wiresLevel * (0.6 + 0.4 * v);
    const double crackGain = p.crackLevel * v * v;
    for (size_t i = 0; i < n; ++i)
    {
        // bend starts at toneDrop and settles to 1, bending both tones down together.
        const double bend = 1.0 + (p.toneDrop - 1.0) * drop.next();
        const double t1 = sine(phase1.tick(p.toneHz * tune * bend)) * tone.next();
        const double t2 = sine(phase2.tick(p.tone2Hz * tune * bend)) * tone2.next();
        const double body = p.toneLevel * t1 + p.tone2Level * t2;
        // A high-pass followed by a low-pass passes a band of noise.
        const double hiss = wiresLow.low(wiresHigh.high(h.noise.bipolar()));
        // wiresRattle lets the tone body modulate the wire level, so the noise pulses with the
        // drum tone.
        const double w = hiss * wires.next() * rampIn(i, attack) * (1.0 + p.wiresRattle * body);
        // A second noise draw per sample feeds the crack, separate from the wires.
        const double c = crackBand.band(h.noise.bipolar()) * crack.next();
        const double x = body + wiresGain * w * 2.0 + crackGain * c * 3.0;
        out.left[i] = h.shape(x, p.drive) * rampIn(i, kAttackSamples);
    }
    taperEnd(out, kVoiceTaper);
    return out;
}

Audio tom(const TomParams& p, Hit& h)
{
    const double v = h.velocity;
    const double tune = h.vary(0.012);
    const double decay = h.vary(0.06);
    const size_t n = samplesFor(p.length);
    Audio out = Audio::mono(n);

    Decay drop(p.dropTau), amp(p.ampTau * decay * (0.85 + 0.15 * v)), mode(p.modeTau), skin(p.skinTau),
        stick(0.0015), fm(p.fmTau);
    Phase body, shell, modulator;
    Svf skinLow(p.skinLowPass * (0.7 + 0.3 * v), 0.7), stickBand(p.stickHz, 0.8);
    // The pitch-drop depth scales with velocity: drop 1.18 gives 0.18 at v = 1 and 0.108 at v = 0.
    const double dropAmount = (p.drop - 1.0) * (0.6 + 0.4 * v);
    for (size_t i = 0; i < n; ++i)
    {
        const double hz = p.hz * tune * (1.0 + dropAmount * drop.next());
        double pm = 0.0;
        // With fmIndex 0 the modulator and fm envelope are never advanced.
        if (p.fmIndex > 0)
            pm = p.fmIndex * v * fm.next() * sine(modulator.tick(hz * p.fmRatio));
        // pm is added to the phase before sine, so this is phase modulation of the body.
        double x = sine(body.tick(hz) + pm) * amp.next();
        x += p.modeLevel * (0.4 + 0.6 * v) * sine(shell.tick(hz * p.modeRatio)) * mode.next();
        x += p.skinLevel * (0.3 + 0.7 * v) * skinLow.low(h.noise.bipolar()) * skin.next() * 2.0;
        x += p.stickLevel * v * v * stickBand.band(h.noise.bipolar()) * stick.next() * 3.0;
        out.left[i] = h.shape(x, p.drive) * rampIn(i, kAttackSamples);
    }
    taperEnd(out, kVoiceTaper);
    return out;
}

Audio metal(const MetalParams& p, Hit& h)
{
    const double v = h.velocity;
    const double tune = h.vary(0.01);
    const double decay = h.vary(0.07);
    const size_t n = samplesFor(p.length);
    Audio out = p.stereo ? Audio::stereo(n) : Audio::mono(n);
    const size_t count = p.freqs.size();

    // Each channel builds its own oscillators, filters and envelopes, so stereo sides share only
    // parameters and the tune and decay draws.
    for (int c = 0; c < out.channels(); ++c)
    {
        std::vector<Phase> osc(count), mod(count);
        std::vector<double> hz(count);
        for (size_t k = 0; k < count; ++k)
        {
            // Random start phases from h.noise mean no two hits, and no two channels, begin with
            // the same waveform.
            osc[k].value = h.noise.unipolar();
            mod[k].value = h.noise.unipolar();
            // Only channel 1 is detuned: odd oscillators move up by spread and even ones down, so
            // spread 0.01 gives ×1.01 and ×0.99.
            const double detune = c == 1 ? 1.0 + p.spread * ((k % 2) ? 1.0 : -1.0) : 1.0;
            hz[k] = p.freqs[k] * tune * detune;
        }
        std::vector<Phase> bell(p.bellFreqs.size());
        // Harder hits move the energy up: the bands sit up to 12% lower for the softest.
        const double bandShift = 0.88 + 0.12 * v;
        Svf lowBand(p.lowBandHz * bandShift, p.lowBandQ), highBand(p.highBandHz * bandShift, p.highBandQ);
        // Two identical high-passes in series give a steeper cut than one.
        Svf highPass1(p.highPassHz, 0.6), highPass2(p.highPassHz, 0.6);
        Svf lowPass(lerp(p.lowPassSoft, p.lowPassHard, v), 0.6);
        Svf chickBand(p.chickHz, 1.2), stickBand(p.stickHz, 0.8);
        Decay body(p.tau * decay * (0.8 + 0.2 * v)), bright(p.brightTau * decay), bellEnv(p.bellTau * decay),
            chick(p.chickTau), stick(0.001), fmEnv(p.tau * 0.5);
        const double attack = p.attack * kRate;
        const double highGain = p.highBandLevel * (0.3 + 0.7 * v);
        std::vector<double>& dest = out.channel(c);
        for (size_t i = 0; i < n; ++i)
        {
            double sum = 0.0;
            double ringSum = 0.0;
            // On the FM path ringSum stays 0, so ring only scales the plain sum down by 1 - ring.
            if (p.fmIndex > 0)
            {
                const double index = p.fmIndex * (0.5 + 0.5 * v) * fmEnv.next();
                for (size_t k = 0; k < count; ++k)
                    sum += sine(osc[k].tick(hz[k]) + index * sine(mod[k].tick(hz[k] * p.fmRatio)));
            }
            else
            {
                // Each odd oscillator multiplies the one before it; previous only carries the last
                // square forward.
                double previous = 1.0;
                for (size_t k = 0; k < count; ++k)
                {
                    const double s = square(osc[k].tick(hz[k]));
                    sum += s;
                    if (k % 2)
                        ringSum += s * previous;
                    previous = s;
                }
            }
            // For six squares with ring 0.6 this is (0.4*sum + 1.2*ringSum) / 6.
            double x = (sum * (1.0 - p.ring) + ringSum * 2.0 * p.ring) / double(count);
            // noiseLevel crossfades the oscillator mix with white noise rather than adding on top.
            x = x * (1.0 - p.noiseLevel) + p.noiseLevel * h.noise.bipolar();
            const double env = rampIn(i, attack);
            double y = lowBand.band(x) * body.next() + highBand.band(x) * highGain * bright.next();
            // The attack envelope is applied after filtering, so the filters still receive the
            // full signal from the first sample.
            y = lowPass.low(highPass2.high(highPass1.high(y))) * env * 2.0;
            if (p.bellLevel > 0)
            {
                double b = 0.0;
                for (size_t k = 0; k < bell.size(); ++k)
                    b += sine(bell[k].tick(p.bellFreqs[k] * tune)) / double(k + 1);
                y += p.bellLevel * b * bellEnv.next() * env;
            }
            if (p.chickLevel > 0)
                y += p.chickLevel * chickBand.band(h.noise.bipolar()) * chick.next() * 2.0;
            y += p.stickLevel * v * v * stickBand.band(h.noise.bipolar()) * stick.next() * 3.0;
            // Drive 0 is passed to h.shape; metal sets no drive of its own.
            dest[i] = h.shape(y, 0.0) * rampIn(i, kAttackSamples);
        }
    }
    taperEnd(out, kVoiceTaper);
    // setWidth runs after the taper, on the finished channels.
    setWidth(out, p.width);
    return out;
}

Audio clap(const ClapParams& p, Hit& h)
{
    const double v = h.velocity;
    const double decay = h.vary(0.08);
    const size_t n = samplesFor(p.length);
    Audio out = p.stereo ? Audio::stereo(n) : Audio::mono(n);

    // Burst start times are shared by both sides; the noise is not.
    std::vector<size_t> starts;
    // Burst start times accumulate from zero. Without jitter, three bursts at 9 ms start at 0, 9
    // and 18 ms. Jitter comes from h.jitter, not h.noise.
    double t = 0.0;
    for (int b = 0; b < p.bursts; ++b)
    {
        starts.push_back(samplesFor(t));
        t += p.spacingMs / 1000.0 * (1.0 + p.spacingJitter * h.jitter.bipolar());
    }
    // decayFactor gives per-sample multipliers, applied by hand after each sample.
    const double burstFactor = dmath::decayFactor(p.burstTau, kRate);
    const double tailFactor = dmath::decayFactor(p.tailTau * decay * (0.8 + 0.2 * v), kRate);
    const double bright = p.brightLevel * (0.4 + 0.6 * v);
    for (int c = 0; c < out.channels(); ++c)
    {
        const double shift = 0.85 + 0.15 * v; // harder claps sound higher
        // h.vary is called once per channel, so each side gets its own band centre.
        Svf band(p.bandHz * h.vary(0.03) * shift, p.bandQ), brightBand(p.brightHz * shift, p.bandQ),
            highPass(p.highPassHz, 0.7);
        Decay tone(p.toneTau);
        Phase tonePhase;
        std::vector<double>& dest = out.channel(c);
        double burstEnv = 0.0, tailEnv = 0.0;
        size_t next = 0;
        for (size_t i = 0; i < n; ++i)
        {
            // Each burst restarts burstEnv at 1; only the last burst also starts the tail.
            if (next < starts.size() && i == starts[next])
            {
                burstEnv = 1.0;
                if (next + 1 == starts.size())
                    tailEnv = p.tailLevel;
                ++next;
            }
            // Measured from the most recent burst, so every burst reopens with its own 10-sample
            // ramp.
            const double attackEnv = rampIn(i - starts[next - 1], 10.0);
            const double noise = h.noise.bipolar();
            const double shaped = band.band(noise) + bright * brightBand.band(noise);
            double x = highPass.high(shaped) * (burstEnv + tailEnv) * attackEnv * 2.0;
            if (p.toneLevel > 0)
                x += p.toneLevel * sine(tonePhase.tick(p.toneHz)) * tone.next();
            // The decay is applied after use, so each burst's first sample is at full level.
            burstEnv *= burstFactor;
            tailEnv *= tailFactor;
            dest[i] = h.shape(x, p.drive) * rampIn(i, kAttackSamples);
        }
    }
    taperEnd(out, kVoiceTaper);
    setWidth(out, p.width);
    return out;
}

Audio vocal(const VocalParams& p, Hit& h)
{
    const double v = h.velocity;
    const double tune = h.vary(0.015);
    const size_t n = samplesFor(p.length);
    Audio out = Audio::mono(n);

    auto mixVowel = [](const Vowel& a, const Vowel& b, double t) {
        return Vowel{lerp(a.f1, b.f1, t), lerp(a.f2, b.f2, t), lerp(a.f3, b.f3, t), lerp(a.f4, b.f4, t)};
    };
    auto mixHz = [](double a, double b, double t) { return lerp(a, b, t); };
    std::array<Svf, 4> formants;
    Phase glottis, vibrato;
    // The 30 Hz low-pass turns noise into slow pitch roughness. The tilt cutoff rises with
    // velocity from 1200 to 3700 Hz.
    Svf roughness(30.0, 0.7), tilt(1200.0 + 2500.0 * v, 0.5);
    // Harder shouts carry more energy in the upper formants.
    std::array<double, 4> gains = p.gains;
    // The third formant gain is scaled from 0.6 to 1.2, and the fourth from 0.4 to 1.3, as
    // velocity goes from 0 to 1.
    gains[2] *= 0.6 + 0.6 * v;
    gains[3] *= 0.4 + 0.9 * v;
    // The per-sample release multiplier uses a quarter of p.release as its time constant, so the
    // voice is well faded by the end of p.release.
    const double voiceRelease = dmath::decayFactor(p.release / 4.0, kRate);
    double releaseEnv = 1.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = double(i) / kRate;
        // The vowel is re-interpolated every sample, so formants glide continuously between
        // points.
        const Vowel vowel = interpolate(p.vowels, t, mixVowel);
        const double f[4] = {vowel.f1, vowel.f2, vowel.f3, vowel.f4};
        for (int k = 0; k < 4; ++k)
        {
            const double hz = f[k] * p.formantScale;
            // Q is set as centre over bandwidth, so each formant keeps a fixed bandwidth in Hz; a
            // 700 Hz formant with 70 Hz bandwidth gets Q 10.
            formants[k].set(hz, hz / p.bandwidths[k]);
        }
        const double wobble = 1.0 + p.vibratoDepth * sine(vibrato.tick(p.vibratoHz)) +
                              p.roughness * roughness.low(h.noise.bipolar()) * 8.0;
        // Soft shouts sit up to 6% flat, and vibrato and roughness multiply the pitch.
        const double hz = interpolate(p.pitch, t, mixHz) * tune * (0.94 + 0.06 * v) * wobble;
        const double increment = hz / kRate;
        const double ph = glottis.tick(hz);
        double source = polyBlepSaw(ph, increment);
        if (p.squareMix > 0)
        {
            // The difference of two saws half a cycle apart is a square, and squareMix blends
            // toward it.
            double shifted = ph + 0.5;
            shifted -= std::floor(shifted);
            source = lerp(source, 0.5 * (source - polyBlepSaw(shifted, increment)), p.squareMix);
        }
        // The dry share grows with velocity, from 30% at v = 0 to 70% at v = 1, so soft hits sound
        // darker.
        source = lerp(tilt.low(source), source, 0.3 + 0.4 * v);

        double voiceEnv = 0.0;
        // Voicing opens linearly over voiceAttack from voiceStart; before voiceStart only
        // aspiration sounds.
        if (t >= p.voiceStart)
            voiceEnv = std::min(1.0, (t - p.voiceStart) / p.voiceAttack);
        // After sustainEnd, releaseEnv shrinks by one factor per sample and never recovers.
        if (t >= p.sustainEnd)
            releaseEnv *= voiceRelease;
        double aspiration = 0.0;
        // Aspiration falls linearly from its level to zero at aspirationEnd. In the Vintage "ha"
        // it ends at 0.04 s and overlaps voicing, which starts at 0.02 s.
        if (t < p.aspirationEnd)
            aspiration = p.aspirationLevel * (1.0 - t / p.aspirationEnd);
        const double excite = source * voiceEnv * releaseEnv + aspiration * h.noise.bipolar() * 1.5;
        double x = 0.0;
        for (int k = 0; k < 4; ++k)
            x += gains[k] * formants[k].band(excite);
        out.left[i] = h.shape(x * 1.5, p.drive) * rampIn(i, kAttackSamples);
    }
    taperEnd(out, kVoiceTaper);
    return out;
}

Audio zap(const ZapParams& p, Hit& h)
{
    const double v = h.velocity;
    const double tune = h.vary(0.02);
    const size_t n = samplesFor(p.length);
    // A second channel exists only when stereoDetune is positive, and channel 1 is pitched up by
    // that fraction.
    Audio out = p.stereoDetune > 0 ? Audio::stereo(n) : Audio::mono(n);
    // Soft hits start the sweep lower: at v = 0 the start is half of startHz.
    const double startHz = p.startHz * (0.5 + 0.5 * v);
    for (int c = 0; c < out.channels(); ++c)
    {
        const double detune = 1.0 + (c == 1 ? p.stereoDetune : 0.0);
        // Each channel draws its own sweep-time variation, so stereo sides fall at slightly
        // different speeds.
        Decay sweepEnv(p.sweepTau * h.vary(0.05)), amp(p.ampTau);
        Phase carrier, modulator;
        std::vector<double>& dest = out.channel(c);
        for (size_t i = 0; i < n; ++i)
        {
            const double hz = (p.endHz + (startHz - p.endHz) * sweepEnv.next()) * tune * detune;
            const double pm = p.fmIndex * v * sine(modulator.tick(hz * p.fmRatio));
            const double ph = carrier.tick(hz) + pm;
            double x = sine(ph);
            if (p.squareMix > 0)
                x = lerp(x, square(ph - std::floor(ph)), p.squareMix);
            // The opening ramp is p.attack plus the usual kAttackSamples, so it is never shorter
            // than 12 samples; no second ramp follows.
            x *= amp.next() * rampIn(i, p.attack * kRate + kAttackSamples);
            dest[i] = h.shape(x, p.drive);
        }
    }
    taperEnd(out, kVoiceTaper);
    return out;
}

Audio sweep(const SweepParams& p, Hit& h)
{
    const double v = h.velocity;
    const double speed = h.vary(0.04);
    const size_t n = samplesFor(p.length);
    // Past sweepEnd, progress holds at 1 and the filter stays at its end frequency.
    const size_t sweepEnd = samplesFor(p.sweepSeconds * speed);
    const size_t fade = samplesFor(p.endFadeMs / 1000.0);
    Audio out = p.stereo ? Audio::stereo(n) : Audio::mono(n);
    // The sweep is exponential: halfway, the centre is the geometric mean, e.g. 800 Hz for 200 to
    // 3200 Hz at full velocity.
    const double ratio = dmath::log(p.toHz / p.fromHz);
    for (int c = 0; c < out.channels(); ++c)
    {
        Svf band(p.fromHz, p.q), second(p.fromHz, p.q * 0.7);
        Decay amp(p.ampTau), sub(p.subTau);
        Phase subPhase;
        std::vector<double>& dest = out.channel(c);
        for (size_t i = 0; i < n; ++i)
        {
            const double progress = std::min(1.0, double(i) / double(sweepEnd));
            const double hz = p.fromHz * dmath::exp(ratio * progress) * (0.8 + 0.2 * v);
            band.set(hz, p.q);
            second.set(hz * 1.5, p.q * 0.7);
            const double noise = h.noise.bipolar();
            double x = band.band(noise) + 0.5 * v * second.band(noise);
            double env;
            if (p.rising)
            {
                // A rising sweep swells cubically: at progress 0.5 the level is startLevel plus an
                // eighth of the remaining range. It then fades linearly over the last fade frames.
                env = p.startLevel + (1.0 - p.startLevel) * progress * progress * progress;
                if (i + fade >= n)
                    env *= double(n - i) / double(fade);
            }
            else
                env = amp.next();
            x *= env * 2.0;
            if (p.subLevel > 0)
            {
                const double subEnv = sub.next();
                // The sub starts at three times subHz and glides down to it as subEnv decays.
                x += p.subLevel * sine(subPhase.tick(p.subHz * (1.0 + 2.0 * subEnv))) * subEnv;
            }
            dest[i] = h.shape(x, 0.0) * rampIn(i, kAttackSamples);
        }
    }
    // Rising sweeps have their own end fade and peak late, so the general taper is skipped for
    // them.
    if (!p.rising)
        taperEnd(out, kVoiceTaper);
    setWidth(out, p.width);
    return out;
}

Audio modal(const ModalParams& p, Hit& h)
{
    const double v = h.velocity;
    const double tune = h.vary(0.012);
    const double decay = h.vary(0.06);
    const size_t n = samplesFor(p.length);
    Audio out = Audio::mono(n);

    std::vector<Phase> phases(p.modes.size()), modulators(p.modes.size());
    std::vector<Decay> envs;
    for (const Mode& m : p.modes)
        envs.emplace_back(m.tau * decay * (0.85 + 0.15 * v));
    Decay drop(p.dropTau), knock(p.knockTau), excite(p.exciteTau), fm(p.fmTau);
    // The 1000 Hz fallback only builds a valid filter; it is used only when bandHz is positive.
    Svf exciteBand(p.exciteHz * (0.7 + 0.3 * v), 0.8), band(p.bandHz > 0 ? p.bandHz * (0.7 + 0.3 * v) : 1000.0, p.bandQ);
    for (size_t i = 0; i < n; ++i)
    {
        const double bend = 1.0 + (p.drop - 1.0) * drop.next();
        const double index = p.fmIndex * (0.4 + 0.6 * v) * fm.next();
        const double knockEnv = 1.0 + p.knockLevel * knock.next();
        double x = 0.0;
        for (size_t k = 0; k < p.modes.size(); ++k)
        {
            const double hz = p.modes[k].hz * tune * bend;
            double pm = 0.0;
            // With a zero index the modulators are not advanced.
            if (index > 0)
                pm = index * sine(modulators[k].tick(hz * p.fmRatio));
            const double ph = phases[k].tick(hz) + pm;
            const double wave = p.squareModes ? square(ph - std::floor(ph)) : sine(ph);
            // A harder strike excites the upper modes more.
            const double strike = k == 0 ? 1.0 : 0.15 + 0.85 * v * v;
            x += p.modes[k].level * strike * wave * envs[k].next();
        }
        x *= knockEnv;
        if (p.bandHz > 0)
            x = band.band(x);
        x += p.exciteLevel * v * v * exciteBand.band(h.noise.bipolar()) * excite.next() * 3.0;
        out.left[i] = h.shape(x, p.drive) * rampIn(i, kAttackSamples);
    }
    taperEnd(out, kVoiceTaper);
    return out;
}

Audio lofi(const Audio& in, const LoFiParams& p, Hit& h)
{
    Audio out = in;
    // The level follower releases with a 50 ms time constant.
    const double followRelease = dmath::decayFactor(0.05, kRate);
    for (int c = 0; c < out.channels(); ++c)
    {
        std::vector<double>& dest = out.channel(c);
        // The converter: saturation and anti-alias filter, then hold at the low rate.
        Svf pre1(p.rateHz * 0.42, 0.6), pre2(p.rateHz * 0.42, 0.6);
        // holdPhase starts at 1, so the first sample is captured at once rather than holding zero.
        double holdPhase = 1.0, held = 0.0, peak = 0.0;
        for (double& x : dest)
        {
            const double filtered = pre2.low(pre1.low(softClip(x, p.drive)));
            // Sample and hold: with rateHz a quarter of kRate, a new value is taken every fourth
            // sample.
            holdPhase += p.rateHz / kRate;
            if (holdPhase >= 1.0)
            {
                holdPhase -= 1.0;
                held = filtered;
            }
            x = held;
            peak = std::max(peak, std::fabs(held));
        }
        // Each hit was sampled at full scale: the bit depth counts from the take's own peak, so soft
        // layers are as grainy as hard ones rather than dissolving into a few steps.
        const double step = std::max(peak, 1e-9) / double(1 << (p.bits - 1));
        Svf post1(p.lowPassHz, 0.7), post2(p.lowPassHz * 1.3, 0.6);
        Svf dustBand(2500.0, 0.7), hissLow(6000.0, 0.6);
        double follower = 0.0;
        for (double& x : dest)
        {
            double y = post2.low(post1.low(std::floor(x / step + 0.5) * step));
            // The follower jumps to each new level and then decays, so dust and hiss follow the
            // signal and die away in silence.
            follower = std::max(std::fabs(y), follower * followRelease);
            // A crackle fires with probability 40/kRate per sample, about 40 per second on
            // average.
            const double crackle = h.noise.unipolar() < 40.0 / kRate ? h.noise.bipolar() : 0.0;
            y += p.dust * follower * dustBand.band(crackle) * 4.0;
            y += p.hiss * follower * hissLow.low(h.noise.bipolar());
            x = y;
        }
    }
    return out;
}

// Takes the audio by value and reverses it, then keeps only the last keepSeconds. The result is
// the original's first keepSeconds played backwards. For example, 2 s with keepSeconds 0.5 drops
// the first 1.5 s of the reversed signal.
Audio reversedTail(Audio audio, double keepSeconds)
{
    reverse(audio);
    const size_t keep = std::min(audio.frames(), samplesFor(keepSeconds));
    const size_t drop = audio.frames() - keep;
    audio.left.erase(audio.left.begin(), audio.left.begin() + long(drop));
    if (audio.isStereo())
        audio.right.erase(audio.right.begin(), audio.right.begin() + long(drop));
    // Open over half a millisecond and close over the last ten, where the reversed attack would
    // otherwise stop dead.
    const double closing = double(samplesFor(0.01));
    for (size_t i = 0; i < audio.frames(); ++i)
    {
        // The opening ramp counts from the start and the closing ramp from the last frame, and the
        // product shapes both ends at once.
        const double ramp = rampIn(i, 24.0) * rampIn(audio.frames() - 1 - i, closing);
        audio.left[i] *= ramp;
        if (audio.isStereo())
            audio.right[i] *= ramp;
    }
    return audio;
}
} // namespace drumsynth

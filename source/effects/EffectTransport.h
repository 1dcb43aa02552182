#pragma once

#include "state/Context.h"

#include <cmath>

// The transport as the tempo-locked effects see it at the start of a render block. The engine advances
// the song position while it renders the voices, before the effects of the same samples run, so the
// block being processed began n samples' worth of beats earlier. A tempo that is not positive and
// finite (before a host has reported one) makes the view invalid: synced features then hold still
// instead of dividing by it.
struct EffectTransport
{
    bool valid = false;
    bool playing = false;
    double tempo = 0;
    double beatsPerSample = 0;
    double samplesPerBeat = 0;
    // Beats since the bar start at the first sample of the block (the script's bar start where one is
    // set, else the host's; the song position itself when the bar start lies after it).
    double position = 0;

    static EffectTransport at(const Context& context, int n)
    {
        EffectTransport t;
        t.playing = context.playing;
        const double rate = context.sampleRate;
        if (!(context.tempo > 0.0) || !std::isfinite(context.tempo) || !(rate > 0.0))
            return t;
        t.tempo = context.tempo;
        t.beatsPerSample = context.tempo / (60.0 * rate);
        t.samplesPerBeat = 60.0 * rate / context.tempo;
        const double song = context.songPositionBeats - n * t.beatsPerSample;
        const double barStart = context.effectiveBarStart();
        t.position = barStart > song ? song : song - barStart;
        t.valid = std::isfinite(t.position);
        return t;
    }
};

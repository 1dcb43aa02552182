#pragma once

// The tempo and time-signature map of a MIDI song as a host's play head sees it while it bounces the
// song from its start: ticks to output samples, and at any sample the tempo, the position in quarter
// notes, the signature and the start of the current bar. Tempo and signature changes take effect on
// the sample their tick falls on; the tools start a new host block there, as a DAW bounce reports
// each change at its sample.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

class TempoMap
{
public:
    struct Tempo
    {
        double tick;
        double bpm;
    };
    struct Signature
    {
        double tick;
        int numerator;
        int denominator;
    };

    // Changes in any order; a tempo or signature that is not usable is passed over. Without a tempo
    // the song plays at 120 bpm, without a signature in 4/4. fixedTempo > 0 replaces every tempo.
    TempoMap(double ticksPerQuarter, double sampleRate, std::vector<Tempo> tempos, std::vector<Signature> signatures,
             double fixedTempo = 0)
        : tpq(ticksPerQuarter > 0 ? ticksPerQuarter : 960), rate(sampleRate)
    {
        tempos.erase(std::remove_if(tempos.begin(), tempos.end(),
                                    [](const Tempo& t) { return !(t.bpm > 0 && t.bpm < 1000) || !(t.tick >= 0); }),
                     tempos.end());
        std::stable_sort(tempos.begin(), tempos.end(), [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
        if (fixedTempo > 0)
            tempos.assign(1, Tempo{0, fixedTempo});
        if (tempos.empty() || tempos.front().tick > 0)
            tempos.insert(tempos.begin(), Tempo{0, tempos.empty() ? 120.0 : tempos.front().bpm});
        // Segments with the sample and quarter position where each begins.
        for (const Tempo& t : tempos)
        {
            if (!segments.empty() && segments.back().tick == t.tick)
            {
                segments.back().bpm = t.bpm; // the last of several changes at one tick wins
                continue;
            }
            Segment s{t.tick, t.bpm, 0, t.tick / tpq};
            if (!segments.empty())
            {
                const Segment& p = segments.back();
                s.seconds = p.seconds + (t.tick - p.tick) / tpq * 60.0 / p.bpm;
            }
            segments.push_back(s);
        }
        signatures.erase(std::remove_if(signatures.begin(), signatures.end(),
                                        [](const Signature& s) { return s.numerator < 1 || s.denominator < 1 || !(s.tick >= 0); }),
                         signatures.end());
        std::stable_sort(signatures.begin(), signatures.end(),
                         [](const Signature& a, const Signature& b) { return a.tick < b.tick; });
        if (signatures.empty() || signatures.front().tick > 0)
            signatures.insert(signatures.begin(), Signature{0, signatures.empty() ? 4 : signatures.front().numerator,
                                                            signatures.empty() ? 4 : signatures.front().denominator});
        for (const Signature& s : signatures)
        {
            if (!meters.empty() && meters.back().quarter == s.tick / tpq)
                meters.back() = Meter{s.tick / tpq, s.numerator, s.denominator};
            else
                meters.push_back(Meter{s.tick / tpq, s.numerator, s.denominator});
        }
    }

    // The output sample a tick falls on.
    int64_t sampleOf(double tick) const
    {
        const Segment& s = segmentAtTick(tick);
        return std::llround((s.seconds + (tick - s.tick) / tpq * 60.0 / s.bpm) * rate);
    }

    struct Position
    {
        double bpm;
        double quarters;     // song position in quarter notes
        double barStart;     // quarter position of the current bar's start
        int numerator, denominator;
    };

    Position at(int64_t sample) const
    {
        const double seconds = static_cast<double>(sample) / rate;
        const Segment* s = &*std::prev(std::upper_bound(segments.begin() + 1, segments.end(), seconds + 1e-12,
                                                        [](double v, const Segment& x) { return v < x.seconds; }));
        Position p{};
        p.bpm = s->bpm;
        p.quarters = s->quarter + (seconds - s->seconds) * s->bpm / 60.0;
        const Meter* m = &*std::prev(std::upper_bound(meters.begin() + 1, meters.end(), p.quarters + 1e-9,
                                                      [](double v, const Meter& x) { return v < x.quarter; }));
        const double quartersPerBar = m->numerator * 4.0 / m->denominator;
        p.barStart = m->quarter + std::floor((p.quarters - m->quarter) / quartersPerBar + 1e-9) * quartersPerBar;
        p.numerator = m->numerator;
        p.denominator = m->denominator;
        return p;
    }

    // The samples at which the tempo or the signature changes after the start, ascending.
    std::vector<int64_t> changeSamples() const
    {
        std::vector<int64_t> at;
        for (size_t i = 1; i < segments.size(); ++i)
            at.push_back(sampleOf(segments[i].tick));
        for (size_t i = 1; i < meters.size(); ++i)
            at.push_back(sampleOf(meters[i].quarter * tpq));
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        return at;
    }

    double firstTempo() const { return segments.front().bpm; }

private:
    struct Segment
    {
        double tick;
        double bpm;
        double seconds; // where the segment starts
        double quarter;
    };
    struct Meter
    {
        double quarter;
        int numerator, denominator;
    };

    const Segment& segmentAtTick(double tick) const
    {
        return *std::prev(std::upper_bound(segments.begin() + 1, segments.end(), tick,
                                           [](double v, const Segment& x) { return v < x.tick; }));
    }

    double tpq;
    double rate;
    std::vector<Segment> segments;
    std::vector<Meter> meters;
};

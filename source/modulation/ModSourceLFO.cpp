#include "modulation/ModSourceLFO.h"

#include "audio/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
// "Rate" is stored 0..1 and read logarithmically from 0.01 to 100: r = e^(9.2103405 v - 4.6051702),
// cycles per second, or with "Sync" beats per cycle (a musical ratio). "Start Phase" is in degrees.
constexpr Param kTable[] = {
    QE_MODSOURCE_COMMON_ROWS("ModSourceLFO"),
    paramChoice("Wave", "Sine|Triangle|Square|Saw|Random|Drift|Saw Up|Saw Exp", 0),
    paramFrequency("Rate", "Hz", 0.01, 0, 100),
    paramChoice("Sync", "Hz|beats", 0),
    paramSwitch("Retrigger", 1),
    paramReal("Start Phase", "deg", 0, 0, 360),
    paramSwitch("Unipolar"),
    paramEnd()};

static_assert(rowsMatch(kTable, ModSource::kFirstRow, {{ModSourceLFO::kWave, "Wave"},
                                                       {ModSourceLFO::kRate, "Rate"},
                                                       {ModSourceLFO::kSync, "Sync"},
                                                       {ModSourceLFO::kRetrigger, "Retrigger"},
                                                       {ModSourceLFO::kStartPhase, "Start Phase"},
                                                       {ModSourceLFO::kUnipolar, "Unipolar"}}),
              "the row constants must name the rows in table order");

// One cycle of each wave as (level, time as a fraction of the cycle, curve); the last entry's level
// is where the cycle ends. Curve 0 holds a level, 0.001 is practically a line.
struct WaveSegment
{
    float level, time, curve;
};

struct WaveTable
{
    int segments;
    WaveSegment points[5];
};

constexpr WaveTable kWaves[] = {
    // Sine: four quarter arcs.
    {4, {{0, 0.25f, -2.3f}, {1, 0.25f, 2.3f}, {0, 0.25f, -2.3f}, {-1, 0.25f, 2.3f}, {0, 0, 0}}},
    // Triangle: the same points joined by lines.
    {4, {{0, 0.25f, 0.001f}, {1, 0.25f, 0.001f}, {0, 0.25f, 0.001f}, {-1, 0.25f, 0.001f}, {0, 0, 0}}},
    // Square: held high for half a cycle, then low.
    {2, {{1, 0.5f, 0}, {-1, 0.5f, 0}, {1, 0, 0}}},
    // Saw: falling from 1 to -1.
    {1, {{1, 1, 0.001f}, {-1, 0, 0}}},
    // Random: a level drawn anew each cycle and held.
    {1, {{1, 1, 0}, {1, 0, 0}}},
    // Drift: a curve toward a level drawn anew each cycle.
    {1, {{1, 1, 2.0f}, {1, 0, 0}}},
    // Saw Up: rising from -1 to 1.
    {1, {{-1, 1, 0.001f}, {1, 0, 0}}},
    // Saw Exp: falling from 1 to -1 along an exponential.
    {1, {{1, 1, -3.0f}, {-1, 0, 0}}},
};

double rateOf(double v)
{
    return std::exp(9.2103405 * std::clamp(v, 0.0, 1.0) - 4.6051702);
}
} // namespace

ModSourceLFO::ModSourceLFO(Module* parent) : ModSource(parent)
{
    initParams(kTable, nullptr, true);
}

void ModSourceLFO::buildShape(ModShape& out) const
{
    const int wave = std::clamp(getInt(kWave), 0, static_cast<int>(SawExp));
    const WaveTable& table = kWaves[wave];
    const bool unipolar = getInt(kUnipolar) != 0;
    for (int k = 0; k <= table.segments; ++k)
    {
        const WaveSegment& w = table.points[k];
        out.points[k] = {unipolar ? 0.5f * w.level + 0.5f : w.level, w.time, w.curve};
    }
    out.numSegments = table.segments;
    out.loopStart = 0;
    out.loopEnd = table.segments;
    out.loopFromCurrent = false;
    out.endsAtSilentSustain = false;
    // Random levels span -1..1, or 0..1 when unipolar.
    out.randomAmount = (wave == Random || wave == Drift) ? (unipolar ? 0.5f : 1.0f) : 0.0f;

    const double r = rateOf(getReal(kRate));
    out.tempoSync = getInt(kSync) != 0;
    // Synced, r counts beats per cycle: the player needs cycles per beat.
    out.speed = out.tempoSync ? 1.0 / dsp::musicalRatio(r) : r;
    out.cycleLength = 1.0;
    out.retrigger = getInt(kRetrigger) != 0;
    // Degrees to a fraction of the cycle (any number of whole turns is no phase at all).
    double phase = std::fmod(getReal(kStartPhase) / 360.0, 1.0);
    if (phase < 0)
        phase += 1.0;
    out.startPhase = phase;
}

#include "filters/FilterFMOsc.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/DspHelpers.h"
#include "audio/Simd4.h"
#include "audio/Wavetable.h"
#include "state/RenderServices.h"

namespace
{
// Operator levels are cubic (223.494 v^3, 0.6935 is 0 dB) and routings aimed at them multiply
// them; a ratio slot scales its ratio by (1 + modulation). "HF Damping" is a key number above
// which modulation depth falls with pitch; "Wavetable" -1 ("-") uses the polynomial waves.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterFMOsc"),
    paramNormalized("Tune", "semi", -36, 0.5, 36),
    paramInteger("HF Damping", 24, 72, 108, nullptr, Param::kDisplayNote),
    paramInteger("Wavetable", -1, -1, 999, "-"),
    paramSwitch("Op1", 1),
    paramInteger("Op1 Wave", 1, 1, 999),
    paramNormalized("Op1 Level", "dB", -100, 0.6935, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramSwitch("Op2", 1),
    paramReal("Op2 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op2 Wave", 1, 1, 999),
    paramNormalized("Op2 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramChoice("Op2 Dest", "Out|Op1", 1),
    paramSwitch("Op3", 1),
    paramReal("Op3 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op3 Wave", 1, 1, 999),
    paramNormalized("Op3 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramChoice("Op3 Dest", "Out|Op1|Op2", 0),
    paramSwitch("Op4", 1),
    paramReal("Op4 Ratio", nullptr, 0, 1, 32, Param::kDisplayLinear2, Param::kModDest),
    paramInteger("Op4 Wave", 1, 1, 999),
    paramReal("Op4 Feedback", "%", 0, 0, 100),
    paramNormalized("Op4 Level", "dB", -100, 0, 9.54, Param::kDisplayVolume, Param::kModDestSpecial),
    paramChoice("Op4 Dest", "Out|Op1|Op2|Op3", 3),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterFMOsc::kTune, "Tune"},
                                                    {FilterFMOsc::kHfDamping, "HF Damping"},
                                                    {FilterFMOsc::kWavetable, "Wavetable"},
                                                    {FilterFMOsc::kOp1, "Op1"},
                                                    {FilterFMOsc::kOp1Wave, "Op1 Wave"},
                                                    {FilterFMOsc::kOp1Level, "Op1 Level"},
                                                    {FilterFMOsc::kOp2, "Op2"},
                                                    {FilterFMOsc::kOp2Ratio, "Op2 Ratio"},
                                                    {FilterFMOsc::kOp2Wave, "Op2 Wave"},
                                                    {FilterFMOsc::kOp2Level, "Op2 Level"},
                                                    {FilterFMOsc::kOp2Dest, "Op2 Dest"},
                                                    {FilterFMOsc::kOp3, "Op3"},
                                                    {FilterFMOsc::kOp3Ratio, "Op3 Ratio"},
                                                    {FilterFMOsc::kOp3Wave, "Op3 Wave"},
                                                    {FilterFMOsc::kOp3Level, "Op3 Level"},
                                                    {FilterFMOsc::kOp3Dest, "Op3 Dest"},
                                                    {FilterFMOsc::kOp4, "Op4"},
                                                    {FilterFMOsc::kOp4Ratio, "Op4 Ratio"},
                                                    {FilterFMOsc::kOp4Wave, "Op4 Wave"},
                                                    {FilterFMOsc::kOp4Feedback, "Op4 Feedback"},
                                                    {FilterFMOsc::kOp4Level, "Op4 Level"},
                                                    {FilterFMOsc::kOp4Dest, "Op4 Dest"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kTable, FilterFMOsc::kTune);
constexpr int kOperators = 4;
// Rows of each operator: on/off, ratio (operator 1 has none), wave, level, destination (operator 1
// always feeds the output).
constexpr int kOnRow[kOperators] = {FilterFMOsc::kOp1, FilterFMOsc::kOp2, FilterFMOsc::kOp3, FilterFMOsc::kOp4};
constexpr int kRatioRow[kOperators] = {-1, FilterFMOsc::kOp2Ratio, FilterFMOsc::kOp3Ratio, FilterFMOsc::kOp4Ratio};
constexpr int kWaveRow[kOperators] = {FilterFMOsc::kOp1Wave, FilterFMOsc::kOp2Wave, FilterFMOsc::kOp3Wave,
                                      FilterFMOsc::kOp4Wave};
constexpr int kLevelRow[kOperators] = {FilterFMOsc::kOp1Level, FilterFMOsc::kOp2Level, FilterFMOsc::kOp3Level,
                                       FilterFMOsc::kOp4Level};
constexpr int kDestRow[kOperators] = {-1, FilterFMOsc::kOp2Dest, FilterFMOsc::kOp3Dest, FilterFMOsc::kOp4Dest};
constexpr int kRatioSlot[kOperators] = {-1, filterSlotOf(kTable, FilterFMOsc::kOp2Ratio),
                                        filterSlotOf(kTable, FilterFMOsc::kOp3Ratio),
                                        filterSlotOf(kTable, FilterFMOsc::kOp4Ratio)};
constexpr int kLevelSlot[kOperators] = {filterSlotOf(kTable, FilterFMOsc::kOp1Level),
                                        filterSlotOf(kTable, FilterFMOsc::kOp2Level),
                                        filterSlotOf(kTable, FilterFMOsc::kOp3Level),
                                        filterSlotOf(kTable, FilterFMOsc::kOp4Level)};

// Operator levels are 223.494 v^3: 0.6935 gives 74.498, the scale at which the polynomial wave peaks at
// exactly +-1. A wavetable wave (full scale about 1) is brought to the same peak by 1 / 74.498.
constexpr float kLevelScale = 223.494f;
constexpr float kTableScale = 0.013423179f;
constexpr float kPolyC2 = -0.5523188f;
constexpr float kPolyC1 = 0.084306195f;
constexpr int kRampSamples = 64;
// The output's DC estimate follows slowly (a one-pole at a few Hz).
constexpr double kDcHz = 5.0;
// Phases are fixed point: a full cycle is 2^32, so they wrap by themselves and never drift.
constexpr double kPhaseOne = 4294967296.0;
constexpr float kPhaseToCycles = 1.0f / 4294967296.0f;
constexpr uint32_t kQuarterCycle = 0x40000000u;
// A phase input this far out has no fraction left in a float; holding it here keeps every wave finite.
constexpr float kMaxPhaseInput = 1.0e6f;
// Operator 4's feedback factors (its feedback gain x an earlier level / the current level) are held to
// this. Only a level falling to zero within a ramp reaches it, where the operator is all but silent.
constexpr float kMaxFeedbackFactor = 1.0e4f;
// Adding and taking away 1.5 x 2^23 rounds a float to the nearest integer (for magnitudes below 2^22).
constexpr float kRoundingShift = 12582912.0f;
constexpr int kLanes = 4;

struct FMOscState
{
    VoiceInfo* voice;
    Wavetable* module;
    WavetableWaves* waves;
    float samplePeriod;
    bool started;
    uint32_t phase[kOperators]; // cycles x 2^32, without the modulation input
    float level[kOperators];
    float feedback;
    // Operator 4's last two waves before its level (newest first) and the level of the older one: its
    // feedback is (previous two outputs) x gain / its current level.
    float previousWave[2];
    float levelBeforeLast;
    float dc;
};

using namespace simd4;

// The nearest whole number in each lane (ties to even), for magnitudes below 2^22.
inline V4 nearestWhole(V4 p)
{
    return (p + splat(kRoundingShift)) - splat(kRoundingShift);
}

// The polynomial wave at phase p (cycles, |p| < 2^22) times `level`: with g = p - round(p), u = 0.25 -
// |g| runs from -0.25 to 0.25 and back once per cycle, and the wave is u (u^2 (u^2 + c) + 0.084306195),
// c bending the shape away from the sine as the wave row grows. It is 0 a quarter cycle in.
inline V4 polyWave(V4 p, V4 c, V4 level)
{
    const V4 u = splat(0.25f) - absolute(p - nearestWhole(p));
    const V4 u2 = u * u;
    return (level * u) * (u2 * (u2 + c) + splat(kPolyC1));
}

// A table wave of `length` samples at phase g (cycles, -0.5..0.5), read linearly, times kTableScale.
inline float tableWave(const float* w, int length, float g)
{
    const float t = (g < 0.0f ? g + 1.0f : g) * static_cast<float>(length);
    int j = static_cast<int>(t);
    const float x = t - static_cast<float>(j);
    // g just below 0 may round to a whole cycle.
    if (j >= length)
        j -= length;
    j = std::clamp(j, 0, length - 1);
    const int k = j + 1 < length ? j + 1 : 0;
    return kTableScale * (w[j] + x * (w[k] - w[j]));
}

// Four lanes of tableWave: the indices are found in the lanes, only the reads are one by one.
inline V4 tableWave(const float* w, int length, V4 p)
{
    const V4 g = p - nearestWhole(p);
    const V4 t = (g + whereNegative(g, splat(1.0f))) * splat(static_cast<float>(length));
    const U4 whole = truncateToInt(t);
    const V4 x = t - toFloatSigned(whole);
    alignas(16) uint32_t j[kLanes], k[kLanes];
    const U4 at = foldAtLeast(whole, length);
    storeU(j, at);
    storeU(k, foldAtLeast(at + splatU(1), length));
    const V4 a = set(w[j[0]], w[j[1]], w[j[2]], w[j[3]]);
    const V4 b = set(w[k[0]], w[k[1]], w[k[2]], w[k[3]]);
    return splat(kTableScale) * (a + x * (b - a));
}

// An operator's output at phase p (its phase and its input) and level. A table wave may be large; its
// phase input is held to kMaxPhaseInput. The polynomial's outputs stay within 0.0135 x the level, and
// levels within 223.494 x 1000 (the largest level modulation), so its phase inputs need no limit.
template <bool kTable> inline V4 operatorOutput(V4 phase, V4 input, V4 shape, V4 level, const float* wave, int length)
{
    if constexpr (kTable)
    {
        const V4 held = maximum(minimum(input, splat(kMaxPhaseInput)), splat(-kMaxPhaseInput));
        return level * tableWave(wave, length, phase + held);
    }
    else
        return polyWave(phase + input, shape, level);
}

// K = gain x an earlier level / (|the current level| + 10^-6), held to kMaxFeedbackFactor.
inline V4 feedbackFactor(V4 gain, V4 earlierLevel, V4 level)
{
    const V4 k = gain * earlierLevel / (absolute(level) + splat(1.0e-6f));
    return minimum(maximum(k, splat(-kMaxFeedbackFactor)), splat(kMaxFeedbackFactor));
}

inline float feedbackFactor(float gain, float earlierLevel, float level)
{
    const float k = gain * earlierLevel / (std::fabs(level) + 1.0e-6f);
    return std::clamp(k, -kMaxFeedbackFactor, kMaxFeedbackFactor);
}

// What one render call plays. Sample j of the call plays each level at start + step x min(j + 1, 64),
// and operator 4's feedback gain the same way.
struct FMCall
{
    int n;
    int outputs;
    float** channels;
    bool active[kOperators]; // a level that is not 0 throughout the call
    bool feedbackOn;
    int dest[kOperators]; // 0 the output, j the phase input of operator j
    float start[kOperators];
    float step[kOperators];
    float gainStart;
    float gainStep;
    float shape[kOperators];
    const float* wave[kOperators]; // table waves at `length`, with a wavetable
    int length;
    uint32_t phase[kOperators]; // at the call's first sample
    uint32_t increment[kOperators];
    float dcA; // the DC estimate d_j = dcB d_(j-1) + dcA s_j
    float dcB;
};

// What passes from one call to the next besides the phases and levels.
struct FMCarry
{
    float p;     // operator 4's phase for the next sample, complete (with feedback)
    float wave1; // operator 4's last wave before its level
    float wave2; // the one before it
    float dc;
};

// One sample of operator 4 with feedback, each value in all four lanes; returns the sample's wave
// before the level. Sample j's phase is a_j + z_(j-1), with a_j = phase_j + K2_j P_(j-2) and z_(j-1) =
// K1_j P_(j-1), P the wave before the level, K1_j = gain_j L_(j-1) / |L_j| and K2_j = gain_j L_(j-2) /
// |L_j| (L the levels). z is built from the polynomial's terms as they come in, so that a sample waits
// for the one before it only through the wave itself. `next*` are the values of the sample after it.
struct FeedbackChain
{
    V4 p;  // the phase of the next sample, complete
    V4 P1; // the last wave
    V4 P2; // the one before it

    template <bool kTable>
    V4 step(V4 nextPhase, V4 nextK1, V4 nextK2, V4 shape, const float* wave, int length)
    {
        const V4 aNext = nextPhase + nextK2 * P1;
        const V4 g = p - nearestWhole(p);
        V4 P;
        if constexpr (kTable)
        {
            // A table wave may be large: its phase is held where rounding still works.
            P = splat(tableWave(wave, length, lane0(g)));
            p = maximum(minimum(nextK1 * P + aNext, splat(kMaxPhaseInput)), splat(-kMaxPhaseInput));
        }
        else
        {
            const V4 u = splat(0.25f) - absolute(g);
            const V4 u2 = u * u;
            const V4 b = u2 + shape;
            const V4 A = nextK1 * u;
            P = u * (u2 * b + splat(kPolyC1));
            p = (A * u2) * b + (A * splat(kPolyC1) + aNext);
        }
        P2 = P1;
        P1 = P;
        return P;
    }
};

// The call's samples four at a time: operator 4, 3, 2, then 1, each adding its output to the phase
// input it feeds or to the output; then the DC estimate comes off and the result goes to the channels.
// With feedback, operator 4 runs sample by sample one group ahead of the others: its chain of samples
// overlaps their work on the group before, whose inputs are then all known.
template <bool kTable, bool kFeedback> void renderGroups(const FMCall& c, FMCarry& carry)
{
    const V4 rampEnd = splat(static_cast<float>(kRampSamples));
    const V4 phaseScale = splat(kPhaseToCycles);
    const V4 four = splat(static_cast<float>(kLanes));
    const V4 firstPositions = set(1.0f, 2.0f, 3.0f, 4.0f); // j + 1 for the lanes' samples j
    U4 phase[kOperators], advance[kOperators];
    for (int k = 0; k < kOperators; ++k)
    {
        const uint32_t inc = c.increment[k];
        phase[k] = setU(c.phase[k], c.phase[k] + inc, c.phase[k] + 2 * inc, c.phase[k] + 3 * inc);
        advance[k] = splatU(kLanes * inc);
    }
    const float dcB = c.dcB;
    const V4 dcPowers = set(dcB, dcB * dcB, dcB * dcB * dcB, dcB * dcB * dcB * dcB);
    V4 dc = splat(carry.dc);

    // Operator 4's chain runs one group ahead: the waves of the group the others play next.
    V4 pending = zero();
    V4 chainPosition = firstPositions;
    // Without a ramp in this call the feedback factors are the same for every sample.
    const bool ramping = c.step[3] != 0.0f || c.gainStep != 0.0f;
    const V4 steadyFactor = feedbackFactor(splat(c.gainStart), splat(c.start[3]), splat(c.start[3]));
    const V4 shape3 = splat(c.shape[3]);
    FeedbackChain chain{splat(carry.p), splat(carry.wave1), splat(carry.wave2)};

    V4 lastWave = splat(carry.wave1), earlierWave = splat(carry.wave2);
    V4 position = firstPositions;
    for (int i = kFeedback ? -kLanes : 0; i < c.n; i += kLanes)
    {
        const V4 chainWave = pending;
        const int chainAt = i + kLanes;
        if (kFeedback && chainAt < c.n)
        {
            const int count = std::min(kLanes, c.n - chainAt);
            V4 nextK1 = steadyFactor, nextK2 = steadyFactor;
            if (ramping)
            {
                const V4 start = splat(c.start[3]), step = splat(c.step[3]);
                const V4 level = start + step * minimum(chainPosition, rampEnd);
                const V4 nextRamp = minimum(chainPosition + splat(1.0f), rampEnd);
                const V4 nextLevel = start + step * nextRamp;
                const V4 nextGain = splat(c.gainStart) + splat(c.gainStep) * nextRamp;
                const V4 earlierLevel = start + step * minimum(chainPosition - splat(1.0f), rampEnd);
                nextK1 = feedbackFactor(nextGain, level, nextLevel);
                nextK2 = feedbackFactor(nextGain, earlierLevel, nextLevel);
            }
            const V4 nextPhase = toFloatSigned(phase[3] + splatU(c.increment[3])) * phaseScale;
            if (count == kLanes)
            {
                const V4 w0 = chain.step<kTable>(broadcastLane<0>(nextPhase), broadcastLane<0>(nextK1),
                                                 broadcastLane<0>(nextK2), shape3, c.wave[3], c.length);
                const V4 w1 = chain.step<kTable>(broadcastLane<1>(nextPhase), broadcastLane<1>(nextK1),
                                                 broadcastLane<1>(nextK2), shape3, c.wave[3], c.length);
                const V4 w2 = chain.step<kTable>(broadcastLane<2>(nextPhase), broadcastLane<2>(nextK1),
                                                 broadcastLane<2>(nextK2), shape3, c.wave[3], c.length);
                const V4 w3 = chain.step<kTable>(broadcastLane<3>(nextPhase), broadcastLane<3>(nextK1),
                                                 broadcastLane<3>(nextK2), shape3, c.wave[3], c.length);
                pending = set(lane0(w0), lane0(w1), lane0(w2), lane0(w3));
            }
            else
            {
                alignas(16) float phases[kLanes], k1[kLanes], k2[kLanes], waves[kLanes] = {};
                store(phases, nextPhase);
                store(k1, nextK1);
                store(k2, nextK2);
                for (int l = 0; l < count; ++l)
                    waves[l] = lane0(chain.step<kTable>(splat(phases[l]), splat(k1[l]), splat(k2[l]), shape3,
                                                        c.wave[3], c.length));
                pending = load(waves);
            }
            phase[3] = phase[3] + advance[3];
            chainPosition = chainPosition + four;
        }
        if (i < 0)
            continue;

        const int count = std::min(kLanes, c.n - i);
        const V4 ramp = minimum(position, rampEnd);
        position = position + four;
        V4 out = zero(), in1 = zero(), in2 = zero(), in3 = zero();
        auto route = [&](int dest, V4 x) {
            if (dest == 0)
                out = out + x;
            else if (dest == 1)
                in1 = in1 + x;
            else if (dest == 2)
                in2 = in2 + x;
            else
                in3 = in3 + x;
        };
        auto level = [&](int k) { return splat(c.start[k]) + splat(c.step[k]) * ramp; };

        if (c.active[3])
        {
            if constexpr (kFeedback)
            {
                route(c.dest[3], level(3) * chainWave);
            }
            else
            {
                // Its waves before the level are kept for a later call's feedback.
                const V4 wave = operatorOutput<kTable>(toFloatSigned(phase[3]) * phaseScale, zero(), splat(c.shape[3]),
                                                       splat(1.0f), c.wave[3], c.length);
                phase[3] = phase[3] + advance[3];
                earlierWave = lastWave;
                lastWave = wave;
                route(c.dest[3], level(3) * wave);
            }
        }
        for (int k = kOperators - 2; k >= 0; --k)
        {
            if (c.active[k])
            {
                const V4 input = k == 2 ? in3 : k == 1 ? in2 : in1;
                route(c.dest[k], operatorOutput<kTable>(toFloatSigned(phase[k]) * phaseScale, input, splat(c.shape[k]),
                                                        level(k), c.wave[k], c.length));
            }
            phase[k] = phase[k] + advance[k];
        }

        // d_j for the four lanes: the prefix sums of dcA s weighted by powers of dcB, plus dcB^(l+1) x
        // the estimate before them.
        V4 d = out * splat(c.dcA);
        d = d + shiftIn(d, 0.0f) * splat(dcB);
        d = d + shiftUpTwoZero(d) * splat(dcB * dcB);
        d = d + dcPowers * dc;
        const V4 result = out - d;
        if (count == kLanes)
        {
            dc = broadcastLane<3>(d);
            for (int ch = 0; ch < c.outputs; ++ch)
            {
                float* x = c.channels[ch] + i;
                storeu(x, loadu(x) + result);
            }
            continue;
        }
        alignas(16) float values[kLanes], estimates[kLanes];
        store(values, result);
        store(estimates, d);
        dc = splat(estimates[count - 1]);
        for (int ch = 0; ch < c.outputs; ++ch)
            for (int l = 0; l < count; ++l)
                c.channels[ch][i + l] += values[l];
        // Without feedback, operator 4's last two waves end at lane count - 1 here.
        alignas(16) float last[kLanes], earlier[kLanes];
        store(last, lastWave);
        store(earlier, earlierWave);
        lastWave = set(0.0f, 0.0f, count >= 2 ? last[count - 2] : earlier[kLanes - 1], last[count - 1]);
    }
    if constexpr (kFeedback)
    {
        carry.p = lane0(chain.p);
        carry.wave1 = lane0(chain.P1);
        carry.wave2 = lane0(chain.P2);
    }
    else
    {
        carry.wave1 = lane3(lastWave);
        carry.wave2 = lane2(lastWave);
    }
    carry.dc = lane0(dc);
}

} // namespace

FilterFMOsc::FilterFMOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterFMOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    FMOscState& st = state->state<FMOscState>();
    st.voice = voice;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    if (voice != nullptr)
        voice->getPitch(true);
}

void FilterFMOsc::free(FilterState* state)
{
    FMOscState& st = state->state<FMOscState>();
    Wavetable::releaseWaves(st.waves);
    st.waves = nullptr;
    st.module = nullptr;
}

void FilterFMOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    FMOscState& st = state->state<FMOscState>();
    const float tuneMod = Generator::finite(state->params[kTuneSlot]);
    float ratioMod[kOperators] = {};
    float levelMod[kOperators];
    for (int k = 0; k < kOperators; ++k)
    {
        if (kRatioSlot[k] >= 0)
            ratioMod[k] = Generator::finite(state->params[kRatioSlot[k]], 1.0e3f);
        levelMod[k] = Generator::finite(state->params[kLevelSlot[k]], 1.0e3f);
    }
    resetParamBlock(state);
    if (isBypassed() || n <= 0)
        return;

    // Wavetable waves, when "Wavetable" names a module of the instrument's list.
    Wavetable* module = nullptr;
    const int tableIndex = intRow(kWavetable);
    if (tableIndex >= 0)
        if (RenderServices* services = Generator::servicesOf(this))
            module = services->getWavetable(tableIndex);
    if (module != st.module || (st.waves != nullptr && st.waves->obsolete.load(std::memory_order_acquire)))
    {
        Wavetable::releaseWaves(st.waves);
        st.waves = module != nullptr ? module->acquireWaves() : nullptr;
        st.module = module;
    }
    const WavetableWaves* waves = st.waves != nullptr && st.waves->data != nullptr && st.waves->numWaves > 0
                                      ? st.waves
                                      : nullptr;

    const double T = st.samplePeriod;
    const float pitch = st.voice != nullptr ? Generator::pitchOf(st.voice->getPitch(true)) : 0.0f;
    const double f1 = Generator::kLowC * std::exp2(pitch + 6.0 * realRow(kTune) + tuneMod) * T;
    double inc[kOperators];
    inc[0] = std::min(f1, 0.5);
    for (int k = 1; k < kOperators; ++k)
        inc[k] = std::min(std::fabs(realRow(kRatioRow[k]) * (1.0 + ratioMod[k]) * f1), 0.5);

    // Modulation depth falls in proportion to pitch above the "HF Damping" key.
    const double damping = 0.25 * std::exp2(std::clamp(intRow(kHfDamping), 24, 108) / 12.0) * Generator::kLowC * T;
    const float eta = static_cast<float>(f1 > 0.0 ? std::min(1.0, damping / f1) : 1.0);
    float target[kOperators];
    float shape[kOperators];
    int waveIndex[kOperators];
    int length = 0;
    for (int k = 0; k < kOperators; ++k)
    {
        const double v = std::clamp(realRow(kLevelRow[k]), 0.0, 1.0);
        float level = intRow(kOnRow[k]) != 0 ? kLevelScale * static_cast<float>(v * v * v) * levelMod[k] : 0.0f;
        if (k > 0)
            level *= eta;
        target[k] = level;
        const float s = std::min(static_cast<float>(std::max(intRow(kWaveRow[k]), 0)) / 100.0f, 1.0f);
        shape[k] = -0.5f * s * s + kPolyC2;
        waveIndex[k] = waves != nullptr ? std::clamp(intRow(kWaveRow[k]) - 1, 0, waves->numWaves - 1) : 0;
    }
    if (waves != nullptr)
    {
        // The level whose highest harmonic stays at or below 32 kHz at operator 1's pitch.
        length = waves->levels[0];
        for (int l = 0; l + 1 < waves->numLevels && f1 * length * 0.5 > 32000.0 * T; ++l)
            length = waves->levels[l + 1];
    }
    const double F = std::clamp(realRow(kOp4Feedback), 0.0, 100.0);
    // Feedback from operator 4's previous two outputs (its current one is not known before it is
    // computed), scaled by its level so that the amount does not depend on it.
    const float feedbackTarget = static_cast<float>(F * F * 0.0039);

    if (!st.started)
    {
        st.started = true;
        for (int k = 0; k < kOperators; ++k)
        {
            st.level[k] = target[k];
            // The polynomial is 0 a quarter cycle in; a table wave starts at its beginning.
            st.phase[k] = waves != nullptr ? 0u : kQuarterCycle;
        }
        st.feedback = feedbackTarget;
        st.levelBeforeLast = target[3];
    }

    // Levels and the feedback gain move linearly over the first 64 samples of the call.
    FMCall call;
    call.n = n;
    call.outputs = Generator::outputChannels(channelCount);
    call.channels = channels;
    call.length = length;
    for (int k = 0; k < kOperators; ++k)
    {
        call.active[k] = st.level[k] != 0.0f || target[k] != 0.0f;
        call.dest[k] = k == 0 ? 0 : std::clamp(intRow(kDestRow[k]), 0, k);
        call.start[k] = st.level[k];
        call.step[k] = (target[k] - st.level[k]) / kRampSamples;
        call.shape[k] = shape[k];
        call.wave[k] = waves != nullptr ? waves->wave(length, waveIndex[k]) : nullptr;
        call.phase[k] = st.phase[k];
        call.increment[k] = static_cast<uint32_t>(static_cast<int64_t>(inc[k] * kPhaseOne + 0.5));
    }
    call.gainStart = st.feedback;
    call.gainStep = (feedbackTarget - st.feedback) / kRampSamples;
    call.feedbackOn = call.active[3] && (call.gainStart != 0.0f || feedbackTarget != 0.0f);
    call.dcA = dsp::onePoleCoefficient(kDcHz, 1.0 / T);
    call.dcB = 1.0f - call.dcA;

    FMCarry carry{0.0f, st.previousWave[0], st.previousWave[1], st.dc};
    if (call.feedbackOn)
    {
        // Operator 4's first phase, from the last two outputs of the call before.
        const float gain = call.gainStart + call.gainStep;
        const float level = call.start[3] + call.step[3];
        const float p = static_cast<float>(static_cast<int32_t>(st.phase[3])) * kPhaseToCycles
                        + feedbackFactor(gain, st.levelBeforeLast, level) * st.previousWave[1]
                        + feedbackFactor(gain, call.start[3], level) * st.previousWave[0];
        carry.p = std::clamp(p, -kMaxPhaseInput, kMaxPhaseInput);
    }
    if (waves != nullptr)
        call.feedbackOn ? renderGroups<true, true>(call, carry) : renderGroups<true, false>(call, carry);
    else
        call.feedbackOn ? renderGroups<false, true>(call, carry) : renderGroups<false, false>(call, carry);

    const int rampDone = std::min(n, kRampSamples);
    for (int k = 0; k < kOperators; ++k)
    {
        st.phase[k] += static_cast<uint32_t>(static_cast<uint64_t>(call.increment[k]) * static_cast<uint64_t>(n));
        st.level[k] = n >= kRampSamples ? target[k] : call.start[k] + call.step[k] * static_cast<float>(rampDone);
    }
    // The level operator 4 played at one sample before the call's last.
    st.levelBeforeLast =
        n >= 2 ? call.start[3] + call.step[3] * static_cast<float>(std::min(n - 1, kRampSamples)) : call.start[3];
    st.feedback = n >= kRampSamples ? feedbackTarget : call.gainStart + call.gainStep * static_cast<float>(rampDone);
    const bool keep = call.active[3] && std::isfinite(carry.wave1) && std::isfinite(carry.wave2);
    st.previousWave[0] = keep ? carry.wave1 : 0.0f;
    st.previousWave[1] = keep ? carry.wave2 : 0.0f;
    st.dc = dsp::flushTiny(std::isfinite(carry.dc) ? carry.dc : 0.0f);
}

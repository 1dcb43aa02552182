#include "filters/FilterWavetableOsc.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/DspHelpers.h"
#include "audio/Wavetable.h"
#include "state/Context.h"
#include "state/RenderServices.h"

namespace
{
// "Wavetable" is the 0-based position in the instrument's wavetable list; "Index" shows the
// 1-based wave being played. The level is the square of "Mix"; routings aimed at it multiply it.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterWavetableOsc"),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramInteger("Wavetable", 0, 0, 999),
    paramPercent("Wave", 0),
    paramInteger("Index", 0, 0, 9999),
    paramSwitch("Smooth"),
    paramReal("Random Phase", "%", 0, 0, 100),
    paramSquaredPercent("Mix", 0.5, Param::kModDestSpecial),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterWavetableOsc::kTune, "Tune"},
                                                    {FilterWavetableOsc::kWavetable, "Wavetable"},
                                                    {FilterWavetableOsc::kWave, "Wave"},
                                                    {FilterWavetableOsc::kIndex, "Index"},
                                                    {FilterWavetableOsc::kSmooth, "Smooth"},
                                                    {FilterWavetableOsc::kRandomPhase, "Random Phase"},
                                                    {FilterWavetableOsc::kMix, "Mix"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kTable, FilterWavetableOsc::kTune);
constexpr int kWaveSlot = filterSlotOf(kTable, FilterWavetableOsc::kWave);
constexpr int kMixSlot = filterSlotOf(kTable, FilterWavetableOsc::kMix);

// The highest harmonic a table level may hold, in Hz: a level of t samples per cycle at frequency f
// holds harmonics up to t f / 2.
constexpr double kHighestPartialHz = 32000.0;
// At the smallest level a step may not pass 0.9 table samples: the cycle must still be read.
constexpr float kSmallestLevelStep = 0.9f;

struct WavetableOscState
{
    VoiceInfo* voice;
    Context* context;
    Wavetable* module;
    WavetableWaves* waves;
    float samplePeriod;
    bool started; // the reader has taken its level and wave
    bool counted; // counted among the module's playing voices
    float gain;
    int level;     // n, the level's length
    int index;     // j
    float frac;    // C, table samples
    float step;    // w, table samples per output sample
    float held;    // K
    int wave;      // e
    float blend;   // g
    float y0, y1, y2;
    float out;
};

// The level for a step of u table samples at the top level: halved (with u) while a level's highest
// harmonic would pass 32 kHz, u limited at the smallest level. Gives the level's position.
int chooseLevel(const WavetableWaves& waves, float& u, float samplePeriod)
{
    const float limit = static_cast<float>(kHighestPartialHz * 2.0 * samplePeriod);
    int l = 0;
    while (u > limit && l + 1 < waves.numLevels)
    {
        u *= static_cast<float>(waves.levels[l + 1]) / static_cast<float>(waves.levels[l]);
        ++l;
    }
    if (l + 1 == waves.numLevels)
        u = std::min(u, kSmallestLevelStep);
    return l;
}

float tableValue(const WavetableWaves& waves, int n, int e, float g, int j)
{
    const float a = waves.wave(n, e)[j];
    if (g == 0.0f || e + 1 >= waves.numWaves)
        return a;
    return a + g * (waves.wave(n, e + 1)[j] - a);
}
} // namespace

FilterWavetableOsc::FilterWavetableOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

Wavetable* FilterWavetableOsc::findWavetable() const
{
    RenderServices* services = Generator::servicesOf(this);
    return services != nullptr ? services->getWavetable(getInt(kWavetable)) : nullptr;
}

void FilterWavetableOsc::setParameter(int index, ParamValue& value)
{
    Filter::setParameter(index, value);
    if (index != kWave)
        return;
    // "Index" shows the 1-based wave that the position picks.
    if (Wavetable* table = findWavetable())
    {
        const int waves = table->getNumSpectra();
        if (waves > 0)
            setInt(kIndex, static_cast<int>((waves - 0.0001) * std::clamp(getReal(kWave), 0.0, 1.0)) + 1);
    }
}

void FilterWavetableOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    WavetableOscState& st = state->state<WavetableOscState>();
    st.voice = voice;
    st.context = voice != nullptr ? voice->context() : nullptr;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    if (voice != nullptr)
        voice->getPitch(true);
}

void FilterWavetableOsc::free(FilterState* state)
{
    WavetableOscState& st = state->state<WavetableOscState>();
    Wavetable::releaseWaves(st.waves);
    st.waves = nullptr;
    st.module = nullptr;
    if (st.counted)
    {
        st.counted = false;
        // The meter falls back to 0 when the last voice playing the module ends.
        if (playingVoices.fetch_sub(1, std::memory_order_relaxed) == 1 && hasMeterControl())
            writeMeter(0, 0.0);
    }
}

void FilterWavetableOsc::showWave(uint64_t sampleCounter, int wave, float fraction, int waves)
{
    if (shownAt.exchange(sampleCounter, std::memory_order_relaxed) == sampleCounter)
        return;
    const int shown = std::min(wave + 1, waves);
    if (intRow(kIndex) != shown)
        setInt(kIndex, shown);
    if (hasMeterControl())
        writeMeter(0, waves > 1 ? std::clamp((wave + fraction) / static_cast<float>(waves - 1), 0.0f, 1.0f) : 0.0);
}

void FilterWavetableOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    WavetableOscState& st = state->state<WavetableOscState>();
    const float tuneMod = Generator::finite(state->params[kTuneSlot]);
    const float waveMod = Generator::finite(state->params[kWaveSlot]);
    const float mixSlot = Generator::finite(state->params[kMixSlot], 1.0e6f);
    resetParamBlock(state);
    if (isBypassed() || n <= 0)
        return;

    // The table: taken at the first call, and again when the module's table was replaced (or the row
    // now names another module). A "Wavetable" beyond the list adds nothing.
    Wavetable* module = findWavetable();
    bool fresh = false;
    if (module != st.module || st.waves == nullptr || st.waves->obsolete.load(std::memory_order_acquire))
    {
        Wavetable::releaseWaves(st.waves);
        st.waves = module != nullptr ? module->acquireWaves() : nullptr;
        st.module = module;
        fresh = true;
        if (module != nullptr)
            module->bumpChangeCount();
    }
    const WavetableWaves* waves = st.waves;
    if (waves == nullptr || waves->data == nullptr || waves->numWaves <= 0)
        return;
    if (!st.counted)
    {
        st.counted = true;
        playingVoices.fetch_add(1, std::memory_order_relaxed);
    }

    const int W = waves->numWaves;
    const float gainTarget = Generator::squaredLevel(realRow(kMix) * mixSlot);
    if (fresh)
        st.gain = gainTarget;
    const float gainStep = (gainTarget - st.gain) / static_cast<float>(n);

    // Wave position: wave e and, with "Smooth", the fraction g towards the next; past the last pair the
    // last wave plays. A table of one wave plays that wave.
    const double position = std::max((realRow(kWave) + waveMod) * W, 0.0);
    int e = static_cast<int>(std::min(position, static_cast<double>(W)));
    float g = intRow(kSmooth) != 0 ? static_cast<float>(position - e) : 0.0f;
    if (e > W - 2)
    {
        e = std::max(W - 2, 0);
        g = W >= 2 ? 1.0f : 0.0f;
    }

    const float T = st.samplePeriod;
    const float pitch = st.voice != nullptr ? Generator::pitchOf(st.voice->getPitch(true)) : 0.0f;
    float u = static_cast<float>(std::min(
        Generator::kLowC * std::exp2(pitch + 6.0 * realRow(kTune) + tuneMod) * T * waves->topLength, 1.0e9));
    const int levelPos = chooseLevel(*waves, u, T);
    const int t = waves->levels[levelPos];

    if (st.context != nullptr)
        showWave(st.context->sampleCounter, e, g, W);

    if (!st.started || fresh)
    {
        // A new table restarts the reader on its own level; the phase is kept where it fits.
        st.level = t;
        st.step = u;
        st.wave = e;
        st.blend = g;
        if (st.index >= t)
            st.index = 0;
        const double R = std::clamp(realRow(kRandomPhase), 0.0, 100.0);
        if (!st.started && R > 0.0 && st.frac == 0.0f)
        {
            const double o = dsp::randomUnipolar() * t * R * 0.0099;
            st.index = std::clamp(static_cast<int>(o), 0, t - 1);
            st.frac = static_cast<float>(o - std::floor(o));
        }
        st.held = tableValue(*waves, st.level, st.wave, st.blend, st.index);
        if (!st.started)
            st.y0 = st.held;
        st.started = true;
    }

    const int outputs = Generator::outputChannels(channelCount);
    int level = st.level, j = st.index, wave = st.wave;
    float C = st.frac, w = st.step, K = st.held, blend = st.blend;
    float y0 = st.y0, y1 = st.y1, y2 = st.y2, eout = st.out, gain = st.gain;
    const float* a = waves->wave(level, wave);
    const float* b = wave + 1 < W ? waves->wave(level, wave + 1) : a;
    for (int i = 0; i < n; ++i)
    {
        const float stepBefore = w;
        // At most a few table steps per output sample (u stays below 64000 T x 2 levels); the guard
        // keeps a broken state from spinning.
        for (int guard = 0; C >= 1.0f && guard < 64; ++guard)
        {
            C -= 1.0f;
            if (++j >= level)
            {
                // A cycle ends: pending changes of level, pitch and wave take effect only now.
                j = 0;
                if (t != level && w > 0.0f)
                    C *= u / w;
                level = t;
                w = u;
                wave = e;
                blend = g;
                a = waves->wave(level, wave);
                b = wave + 1 < W ? waves->wave(level, wave + 1) : a;
            }
            const float previous = K;
            K = blend != 0.0f ? a[j] + blend * (b[j] - a[j]) : a[j];
            const float delta = K - previous;
            const float x = stepBefore > 0.0f ? std::clamp(C / stepBefore, 0.0f, 1.0f) : 0.0f;
            const float H = x * x * x / 6.0f;
            y0 += delta * H;
            y1 += ((x * x + x) * 0.5f - 5.0f / 6.0f - 2.0f * H) * delta;
            y2 += (H - 1.0f / 6.0f + (x - x * x) * 0.5f) * delta;
        }
        if (C >= 1.0f)
            C = 0.0f;
        eout += 1.51f * (y0 * gain - eout);
        for (int ch = 0; ch < outputs; ++ch)
            channels[ch][i] += eout;
        y0 = K + y1;
        y1 = y2;
        y2 = 0.0f;
        gain += gainStep;
        C += w;
    }
    st.level = level;
    st.index = j;
    st.wave = wave;
    st.blend = blend;
    st.frac = C;
    st.step = w;
    st.held = K;
    st.y0 = y0;
    st.y1 = y1;
    st.y2 = y2;
    st.out = dsp::flushTiny(eout);
    st.gain = gainTarget;
}

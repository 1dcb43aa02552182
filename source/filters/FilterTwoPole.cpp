/*
 * Renders the two-pole state-variable filter for one voice at a time or for a batch of voices
 * together. begin turns the modulated "Cutoff" and "Resonance" rows into coefficients, keeps them
 * in TwoPole::State so the laws run again only when a value moved, and puts the parameter block
 * back to rest. render runs process over each channel, the first two in one loop. renderVoices
 * gathers every channel of every voice in a batch into Lanes and hands them to processLanes, which
 * packs them into four- or eight-wide vector groups. Both paths flush each section's state once,
 * after the last sample of the call.
 */
#include "filters/FilterTwoPole.h"

#include "audio/Bus.h"
#include "audio/Simd4.h"
#include "audio/Simd8.h"
#include "state/Context.h"

#include <algorithm>

namespace
{
using TwoPole::Output;

// The output is chosen at compile time, so the per-sample loop carries no branch; the high-pass is
// built from the input, the section's outputs and the coefficients.
template <Output kOut>
inline float pick(float x, const dsp::ZdfSvf::Out& o, const dsp::ZdfCoefficients& c)
{
    if constexpr (kOut == Output::Low)
        return o.low;
    else if constexpr (kOut == Output::High)
        return dsp::ZdfSvf::highPass(x, o, c);
    else
        return o.band;
}

template <Output kOut>
void process(TwoPole::State& st, float** channels, int n, int channelCount, const dsp::ZdfCoefficients& c)
{
    // Channels past FilterSupport::kMaxChannels keep their input, since the state holds only that
    // many sections; a count of 0 or less renders nothing.
    const int count = FilterSupport::channelsIn(channelCount);
    int ch = 0;
    // Two channels side by side: two independent recursions keep the processor busy.
    if (count >= 2)
    {
        float* left = channels[0];
        float* right = channels[1];
        // The sections are worked on as local copies and written back after the loop, so st.svf
        // holds the old state until the whole block is done.
        dsp::ZdfSvf a = st.svf[0];
        dsp::ZdfSvf b = st.svf[1];
        for (int i = 0; i < n; ++i)
        {
            float xl = left[i];
            float xr = right[i];
            dsp::ZdfSvf::Out ol = a.tick(xl, c);
            dsp::ZdfSvf::Out orr = b.tick(xr, c);
            left[i] = pick<kOut>(xl, ol, c);
            right[i] = pick<kOut>(xr, orr, c);
        }
        a.flush();
        b.flush();
        st.svf[0] = a;
        st.svf[1] = b;
        // A mono voice skips the pair loop, and the loop below renders its channel 0.
        ch = 2;
    }
    for (; ch < count; ++ch)
    {
        float* x = channels[ch];
        dsp::ZdfSvf s = st.svf[ch];
        for (int i = 0; i < n; ++i)
        {
            float in = x[i];
            x[i] = pick<kOut>(in, s.tick(in, c), c);
        }
        s.flush();
        st.svf[ch] = s;
    }
}

// One recursion of several voices' render: a channel of one voice with that voice's coefficients.
struct Lane
{
    dsp::ZdfSvf* svf;
    float* x;
    const dsp::ZdfCoefficients* c;
};

// Four lanes as the four lanes of vectors: the same operations in the same order as ZdfSvf::tick
// and pick, so every lane's samples equal those of the one-voice render exactly.
struct LaneGroup
{
    // Section state (s1, s2) and coefficients (b1, b2, d11, k), one lane per voice channel.
    simd4::V4 s1, s2, b1, b2, d11, k;

    void load(const Lane* l)
    {
        using simd4::set;
        s1 = set(l[0].svf->s1, l[1].svf->s1, l[2].svf->s1, l[3].svf->s1);
        s2 = set(l[0].svf->s2, l[1].svf->s2, l[2].svf->s2, l[3].svf->s2);
        b1 = set(l[0].c->b1, l[1].c->b1, l[2].c->b1, l[3].c->b1);
        b2 = set(l[0].c->b2, l[1].c->b2, l[2].c->b2, l[3].c->b2);
        d11 = set(l[0].c->d11, l[1].c->d11, l[2].c->d11, l[3].c->d11);
        k = set(l[0].c->k, l[1].c->k, l[2].c->k, l[3].c->k);
    }

    template <Output kOut>
    simd4::V4 tick(simd4::V4 x)
    {
        const simd4::V4 half = simd4::splat(0.5f);
        // Both new states come from the old ones, so s1 and s2 are replaced only after band and
        // low have used them.
        const simd4::V4 n1 = (s1 + b1 * x) + (d11 * s1 - b1 * s2);
        const simd4::V4 n2 = (s2 + b2 * x) + (b1 * s1 - b2 * s2);
        const simd4::V4 band = half * (s1 + n1);
        const simd4::V4 low = half * (s2 + n2);
        s1 = n1;
        s2 = n2;
        if constexpr (kOut == Output::Low)
            return low;
        else if constexpr (kOut == Output::High)
            return x - k * band - low;
        else
            return band;
    }

    // Writes the states back lane by lane and flushes each, as process does after its loop.
    void store(Lane* l) const
    {
        alignas(16) float a[4], b[4];
        simd4::store(a, s1);
        simd4::store(b, s2);
        for (int j = 0; j < 4; ++j)
        {
            l[j].svf->s1 = a[j];
            l[j].svf->s2 = b[j];
            l[j].svf->flush();
        }
    }
};

// G groups of four lanes through n samples, side by side: four samples of each lane are read as a
// vector and turned so that each vector holds one sample of the four lanes.
template <Output kOut, int G>
void processGroups(Lane* lanes, int n)
{
    using namespace simd4;
    LaneGroup g[G];
    for (int q = 0; q < G; ++q)
        g[q].load(lanes + 4 * q);
    int i = 0;
    // Four samples per pass; with n = 10 two passes cover samples 0 to 7 and the loop below takes
    // 8 and 9 one at a time.
    for (; i + 4 <= n; i += 4)
    {
        for (int q = 0; q < G; ++q)
        {
            Lane* l = lanes + 4 * q;
            // Unaligned loads, because a channel pointer plus i need not sit on a 16-byte
            // boundary.
            V4 x0 = loadu(l[0].x + i), x1 = loadu(l[1].x + i), x2 = loadu(l[2].x + i), x3 = loadu(l[3].x + i);
            // After the transpose x0 holds sample i of the four lanes, x1 sample i + 1 and so on;
            // the ticks must run in this order because each one starts from the state the one
            // before left.
            transpose(x0, x1, x2, x3);
            V4 y0 = g[q].template tick<kOut>(x0);
            V4 y1 = g[q].template tick<kOut>(x1);
            V4 y2 = g[q].template tick<kOut>(x2);
            V4 y3 = g[q].template tick<kOut>(x3);
            transpose(y0, y1, y2, y3);
            storeu(l[0].x + i, y0);
            storeu(l[1].x + i, y1);
            storeu(l[2].x + i, y2);
            storeu(l[3].x + i, y3);
        }
    }
    for (; i < n; ++i)
    {
        for (int q = 0; q < G; ++q)
        {
            Lane* l = lanes + 4 * q;
            alignas(16) float y[4];
            store(y, g[q].template tick<kOut>(set(l[0].x[i], l[1].x[i], l[2].x[i], l[3].x[i])));
            for (int j = 0; j < 4; ++j)
                l[j].x[i] = y[j];
        }
    }
    // The lanes' states are written only here, once per call.
    for (int q = 0; q < G; ++q)
        g[q].store(lanes + 4 * q);
}

#if QE_HAS_AVX2_PATH
// Eight lanes as the lanes of eight-wide vectors, with LaneGroup's arithmetic lane by lane.
struct LaneGroup8
{
    simd8::V8 s1, s2, b1, b2, d11, k;

    QE_AVX2 void load(const Lane* l)
    {
        s1.v = _mm256_setr_ps(l[0].svf->s1, l[1].svf->s1, l[2].svf->s1, l[3].svf->s1, l[4].svf->s1, l[5].svf->s1,
                              l[6].svf->s1, l[7].svf->s1);
        s2.v = _mm256_setr_ps(l[0].svf->s2, l[1].svf->s2, l[2].svf->s2, l[3].svf->s2, l[4].svf->s2, l[5].svf->s2,
                              l[6].svf->s2, l[7].svf->s2);
        b1.v = _mm256_setr_ps(l[0].c->b1, l[1].c->b1, l[2].c->b1, l[3].c->b1, l[4].c->b1, l[5].c->b1, l[6].c->b1,
                              l[7].c->b1);
        b2.v = _mm256_setr_ps(l[0].c->b2, l[1].c->b2, l[2].c->b2, l[3].c->b2, l[4].c->b2, l[5].c->b2, l[6].c->b2,
                              l[7].c->b2);
        d11.v = _mm256_setr_ps(l[0].c->d11, l[1].c->d11, l[2].c->d11, l[3].c->d11, l[4].c->d11, l[5].c->d11,
                               l[6].c->d11, l[7].c->d11);
        k.v = _mm256_setr_ps(l[0].c->k, l[1].c->k, l[2].c->k, l[3].c->k, l[4].c->k, l[5].c->k, l[6].c->k, l[7].c->k);
    }

    // The same step as LaneGroup::tick, spelled again because functions that use the eight-lane
    // vectors must carry QE_AVX2 themselves to have them inlined.
    template <Output kOut>
    QE_AVX2 simd8::V8 tick(simd8::V8 x)
    {
        const simd8::V8 half = simd8::splat(0.5f);
        const simd8::V8 n1 = (s1 + b1 * x) + (d11 * s1 - b1 * s2);
        const simd8::V8 n2 = (s2 + b2 * x) + (b1 * s1 - b2 * s2);
        const simd8::V8 band = half * (s1 + n1);
        const simd8::V8 low = half * (s2 + n2);
        s1 = n1;
        s2 = n2;
        if constexpr (kOut == Output::Low)
            return low;
        else if constexpr (kOut == Output::High)
            return x - k * band - low;
        else
            return band;
    }

    QE_AVX2 void store(Lane* l) const
    {
        alignas(32) float a[8], b[8];
        _mm256_store_ps(a, s1.v);
        _mm256_store_ps(b, s2.v);
        for (int j = 0; j < 8; ++j)
        {
            l[j].svf->s1 = a[j];
            l[j].svf->s2 = b[j];
            l[j].svf->flush();
        }
    }
};

// G groups of eight lanes through n samples: four samples of lanes j and j + 4 are read into the two
// halves of a vector and turned in each half, so that each vector holds one sample of the eight lanes.
template <Output kOut, int G>
QE_AVX2 void processGroups8(Lane* lanes, int n)
{
    using simd8::V8;
    LaneGroup8 g[G];
    for (int q = 0; q < G; ++q)
        g[q].load(lanes + 8 * q);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        for (int q = 0; q < G; ++q)
        {
            Lane* l = lanes + 8 * q;
            // Lanes j and j + 4 share a vector, so one transpose in each half gives every vector
            // one sample of all eight lanes.
            V8 x0 = simd8::loadu2(l[0].x + i, l[4].x + i), x1 = simd8::loadu2(l[1].x + i, l[5].x + i);
            V8 x2 = simd8::loadu2(l[2].x + i, l[6].x + i), x3 = simd8::loadu2(l[3].x + i, l[7].x + i);
            simd8::transpose(x0, x1, x2, x3);
            V8 y0 = g[q].template tick<kOut>(x0);
            V8 y1 = g[q].template tick<kOut>(x1);
            V8 y2 = g[q].template tick<kOut>(x2);
            V8 y3 = g[q].template tick<kOut>(x3);
            simd8::transpose(y0, y1, y2, y3);
            simd8::storeu2(l[0].x + i, l[4].x + i, y0);
            simd8::storeu2(l[1].x + i, l[5].x + i, y1);
            simd8::storeu2(l[2].x + i, l[6].x + i, y2);
            simd8::storeu2(l[3].x + i, l[7].x + i, y3);
        }
    }
    for (; i < n; ++i)
    {
        for (int q = 0; q < G; ++q)
        {
            Lane* l = lanes + 8 * q;
            V8 x;
            x.v = _mm256_setr_ps(l[0].x[i], l[1].x[i], l[2].x[i], l[3].x[i], l[4].x[i], l[5].x[i], l[6].x[i], l[7].x[i]);
            alignas(32) float y[8];
            _mm256_store_ps(y, g[q].template tick<kOut>(x).v);
            for (int j = 0; j < 8; ++j)
                l[j].x[i] = y[j];
        }
    }
    for (int q = 0; q < G; ++q)
        g[q].store(lanes + 8 * q);
}
#endif

// Every lane through n samples, sixteen at a time (two eight-lane groups where the processor runs
// AVX2, else four four-lane groups), side by side; the last lanes in as few groups as hold them, with
// spare lanes on a scratch state and channel that nothing reads.
template <Output kOut>
void processLanes(Lane* lanes, int count, int n)
{
#if QE_HAS_AVX2_PATH
    // The eight-wide path is chosen when the program runs, by what the processor offers.
    const bool eight = simd8::available();
#else
    const bool eight = false;
#endif
    // Two blocks long, matching the limit renderVoices checks; every spare lane reads and writes
    // here and in spareState, and the results are dropped.
    alignas(16) float spareChannel[Bus::kBlockSamples * 2] = {};
    dsp::ZdfSvf spareState;
    for (int done = 0; done < count; done += 16)
    {
        Lane group[16];
        const int left = std::min(count - done, 16);
        // Examples: 21 lanes without AVX2 give a first pass of width 16 (four groups) and a second
        // of 5 rounded up to 8 (two groups, three spare lanes); with AVX2, 5 lanes make one group
        // of eight and 12 lanes two.
        const int width = eight ? (left > 8 ? 16 : 8) : (left + 3) / 4 * 4;
        for (int j = 0; j < width; ++j)
            group[j] = j < left ? lanes[done + j] : Lane{&spareState, spareChannel, lanes[done].c};
#if QE_HAS_AVX2_PATH
        if (eight)
        {
            if (width == 16)
                processGroups8<kOut, 2>(group, n);
            else
                processGroups8<kOut, 1>(group, n);
            continue;
        }
#endif
        // Without AVX2 the width is 4, 8, 12 or 16 here, so the default case is the group count 4.
        switch (width / 4)
        {
        case 1: processGroups<kOut, 1>(group, n); break;
        case 2: processGroups<kOut, 2>(group, n); break;
        case 3: processGroups<kOut, 3>(group, n); break;
        default: processGroups<kOut, 4>(group, n); break;
        }
    }
}
} // namespace

TwoPoleFilter::TwoPoleFilter(Module* parent, const Param* table, TwoPole::Output output_) : Filter(parent), output(output_)
{
    initFilterParams(table);
    // A slot stays -1 for a row without a modulation slot; begin then adds 0 for it.
    cutoffSlot = paramSlotOfRow(kCutoff);
    resonanceSlot = paramSlotOfRow(kResonance);
}

void TwoPoleFilter::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    beginInit(state);
    state->state<TwoPole::State>().head.start(voice, samplePeriod);
}

bool TwoPoleFilter::begin(FilterState* state, int n, dsp::ZdfCoefficients& c) const
{
    // A bypassed filter leaves the channels as they are but still resets its parameter block.
    if (isBypassed())
    {
        resetParamBlock(state);
        return false;
    }
    TwoPole::State& st = state->state<TwoPole::State>();
    // Row plus modulation, held within -16..16 by FilterSupport::plus.
    double cutoff = FilterSupport::plus(realRow(kCutoff), cutoffSlot >= 0 ? state->params[cutoffSlot] : 0.0f);
    double resonance = FilterSupport::plus(realRow(kResonance), resonanceSlot >= 0 ? state->params[resonanceSlot] : 0.0f);
    // The block is reset before the length check, so a call with n <= 0 also leaves it at rest.
    resetParamBlock(state);
    if (n <= 0)
        return false;
    // Only calls that render a block count towards head.renders.
    st.head.rendered();
    // Exact comparison: any change of either value, however small, runs the laws again; the first
    // call takes this branch while hasLast is false.
    if (!st.hasLast || cutoff != st.lastCutoff || resonance != st.lastResonance)
    {
        st.last = TwoPole::coefficients(cutoff, resonance, st.head.sampleRate);
        st.lastCutoff = cutoff;
        st.lastResonance = resonance;
        st.hasLast = true;
    }
    c = st.last;
    return true;
}

void TwoPoleFilter::render(FilterState* state, float** channels, int n, int& channelCount)
{
    dsp::ZdfCoefficients c;
    if (!begin(state, n, c))
        return;
    TwoPole::State& st = state->state<TwoPole::State>();
    // One switch per call picks the instantiation, so the per-sample loops never test the output
    // kind.
    switch (output)
    {
    case Output::Low: process<Output::Low>(st, channels, n, channelCount, c); break;
    case Output::High: process<Output::High>(st, channels, n, channelCount, c); break;
    case Output::Band: process<Output::Band>(st, channels, n, channelCount, c); break;
    }
}

void TwoPoleFilter::renderVoices(FilterState* const* states, float** const* channels, int count, int n,
                                 int* channelCounts)
{
    // The spare lanes of processLanes hold one block.
    if (count <= 1 || n > Bus::kBlockSamples * 2)
    {
        Filter::renderVoices(states, channels, count, n, channelCounts);
        return;
    }
    // Voices are taken in batches of Context::kVoiceBatch; the lanes point into c, and each batch
    // finishes processLanes before the next one overwrites c.
    constexpr int kMaxVoices = Context::kVoiceBatch;
    dsp::ZdfCoefficients c[kMaxVoices];
    Lane lanes[kMaxVoices * FilterSupport::kMaxChannels];
    int numLanes = 0;
    for (int first = 0; first < count; first += kMaxVoices)
    {
        const int last = std::min(count, first + kMaxVoices);
        numLanes = 0;
        for (int v = first; v < last; ++v)
        {
            // A voice for which begin gives false adds no lanes, and its channels keep their
            // input.
            if (!begin(states[v], n, c[v - first]))
                continue;
            TwoPole::State& st = states[v]->state<TwoPole::State>();
            // Channel counts are limited as in process, so the lanes never pass the sections a
            // state holds.
            const int channelsOfVoice = FilterSupport::channelsIn(channelCounts[v]);
            for (int ch = 0; ch < channelsOfVoice; ++ch)
                lanes[numLanes++] = Lane{&st.svf[ch], channels[v][ch], &c[v - first]};
        }
        if (numLanes == 0)
            continue;
        switch (output)
        {
        case Output::Low: processLanes<Output::Low>(lanes, numLanes, n); break;
        case Output::High: processLanes<Output::High>(lanes, numLanes, n); break;
        case Output::Band: processLanes<Output::Band>(lanes, numLanes, n); break;
        }
    }
}

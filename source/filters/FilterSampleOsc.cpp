#include "filters/FilterSampleOsc.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/DspHelpers.h"
#include "audio/Sample.h"
#include "audio/SampleOscInterp.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamBufferPlayer.h"
#include "state/Context.h"
#include "state/Mapping.h"
#include "state/RenderServices.h"
#include "state/Zone.h"

#include <new>

namespace
{
// "Mapping" is 1-based; "Tune" spans +-3 octaves around 0.5; "Sample Speed" 0.75 is 100 %.
// "Grain Size" is exponential (0.75 is 100 ms); "Random Pitch" is squared before use.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterSampleOsc"),
    paramInteger("Mapping", 1, 1, 9999),
    paramInteger("Key Shift", -128, 0, 128),
    paramNormalized("Tune", nullptr, -36, 0.5, 36),
    paramSwitch("Keytrack", 1),
    paramPercent("Sample Pos", 0),
    paramPercent("Mix", 1),
    paramSwitch("Grain Mode"),
    paramTime("Grain Size", "ms", 0.1, 0.75, 1000),
    paramNormalized("Sample Speed", "%", -200, 0.75, 200),
    paramSwitch("Tempo Track"),
    paramSquared("Random Pitch", "semi", 0, 0, 12),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterSampleOsc::kMapping, "Mapping"},
                                                    {FilterSampleOsc::kKeyShift, "Key Shift"},
                                                    {FilterSampleOsc::kTune, "Tune"},
                                                    {FilterSampleOsc::kKeytrack, "Keytrack"},
                                                    {FilterSampleOsc::kSamplePos, "Sample Pos"},
                                                    {FilterSampleOsc::kMix, "Mix"},
                                                    {FilterSampleOsc::kGrainMode, "Grain Mode"},
                                                    {FilterSampleOsc::kGrainSize, "Grain Size"},
                                                    {FilterSampleOsc::kSampleSpeed, "Sample Speed"},
                                                    {FilterSampleOsc::kTempoTrack, "Tempo Track"},
                                                    {FilterSampleOsc::kRandomPitch, "Random Pitch"}}),
              "the row constants must name the rows in table order");

constexpr int kTuneSlot = filterSlotOf(kTable, FilterSampleOsc::kTune);
constexpr int kSamplePosSlot = filterSlotOf(kTable, FilterSampleOsc::kSamplePos);
constexpr int kMixSlot = filterSlotOf(kTable, FilterSampleOsc::kMix);
constexpr int kGrainSizeSlot = filterSlotOf(kTable, FilterSampleOsc::kGrainSize);
constexpr int kSpeedSlot = filterSlotOf(kTable, FilterSampleOsc::kSampleSpeed);
constexpr int kRandomPitchSlot = filterSlotOf(kTable, FilterSampleOsc::kRandomPitch);

// The fastest a reader moves through the sample, in frames per output sample (four octaves up), and so
// the most frames one render call of 64 samples takes in.
constexpr float kMaxStep = 16.0f;
constexpr int kMaxBlock = 64;
constexpr int kMaxFetch = static_cast<int>(kMaxStep) * kMaxBlock + 2;

// One band-limited hold reader: the next frame to take in (relative to the frames held) and where the
// output stands between frames.
struct HoldReader
{
    int next;
    float phase;
    float step;
    float held[2], current[2], following[2], after[2];

    void start(int frame)
    {
        next = frame;
        phase = 1.0f;
        for (int c = 0; c < 2; ++c)
            held[c] = current[c] = following[c] = after[c] = 0.0f;
    }
};

struct SampleOscState
{
    VoiceInfo* voice;
    Context* context;
    float samplePeriod;
    bool playing;
    bool started;
    int channels;        // the sample's, 1 or 2
    double baseOctaves;  // zone tune - 3 (+ key shift and root with "Keytrack")
    double sampleRatio;  // sample rate / engine rate
    double origTempo;
    double elapsed;      // seconds since the note began
    int grainAge;        // samples into the current half grain
    bool grainB;         // which reader started last
    HoldReader reader[2];
    alignas(StreamBufferPlayer) unsigned char player[sizeof(StreamBufferPlayer)];

    StreamBufferPlayer& source() { return *std::launder(reinterpret_cast<StreamBufferPlayer*>(player)); }
};

// Runs a reader over n output samples at its step: first counts the frames it will take in, fetches
// exactly those (the player wraps loops and gives silence outside the frames held), then plays them
// through the band-limited hold into out0 (and out1 for stereo).
void runReader(HoldReader& r, StreamBufferPlayer& player, int channels, int n, float* out0, float* out1)
{
    float phase = r.phase;
    int needed = 0;
    for (int i = 0; i < n; ++i)
    {
        phase += r.step;
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            ++needed;
        }
    }
    needed = std::min(needed, kMaxFetch);
    float frames[(kMaxFetch + 1) * 2];
    if (needed > 0)
        player.fetch(frames, needed, r.next);
    const float inverse = r.step > 0.0f ? 1.0f / r.step : 0.0f;
    int used = 0;
    for (int i = 0; i < n; ++i)
    {
        float m[2] = {0.0f, 0.0f};
        r.phase += r.step;
        while (r.phase >= 1.0f)
        {
            r.phase -= 1.0f;
            if (used >= needed)
                continue;
            const float v = r.phase * inverse;
            for (int c = 0; c < channels; ++c)
                holdstep::input(frames[used * channels + c], v, r.held[c], r.current[c], r.following[c], m[c]);
            ++used;
        }
        out0[i] = holdstep::output(r.held[0], r.current[0], r.following[0], m[0]);
        if (channels > 1)
            out1[i] = holdstep::output(r.held[1], r.current[1], r.following[1], m[1]);
    }
    if (!(r.phase >= 0.0f && r.phase < 1.0f))
        r.phase = 0.0f;
}
} // namespace

FilterSampleOsc::FilterSampleOsc(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

// Finds the zone for the voice's key + "Key Shift" and velocity in instrument mapping "Mapping"; its
// sample must be resident and have at most two channels. Otherwise the oscillator stays silent and the
// voice is not kept alive by it.
void FilterSampleOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    SampleOscState& st = state->state<SampleOscState>();
    st.voice = voice;
    st.samplePeriod = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0f / 44100.0f;
    new (st.player) StreamBufferPlayer();
    if (isBypassed() || voice == nullptr)
        return;
    st.context = voice->context();
    RenderServices* services = Generator::servicesOf(this);
    const int mappingIndex = getInt(kMapping) - 1;
    if (services == nullptr || mappingIndex < 0 || mappingIndex >= services->getNumMappings())
        return;
    Mapping* mapping = services->getMapping(mappingIndex);
    const int shift = getInt(kKeyShift);
    const int key = std::clamp(voice->key() + shift, 0, 127);
    Zone* zone = mapping != nullptr ? mapping->findZone(key, voice->eventVelocity()) : nullptr;
    Sample* sample = zone != nullptr ? zone->getSample() : nullptr;
    StreamBuffer* region = sample != nullptr ? sample->regions.load() : nullptr;
    if (region == nullptr || !region->isReady() || sample->channels < 1 || sample->channels > 2)
        return;
    st.source().init(sample, zone);
    if (st.source().channels() < 1)
        return;
    st.channels = st.source().channels();
    st.baseOctaves = zone->tuneOctaves - 3.0;
    if (getInt(kKeytrack) != 0)
        st.baseOctaves += (shift - zone->getInt(Zone::kRootKey) + 60) / 12.0;
    st.sampleRatio = std::max(sample->sampleRate, 1.0f) * st.samplePeriod;
    st.origTempo = zone->getReal(Zone::kOrigTempo);
    if (st.origTempo < 1.0)
        st.origTempo = 120.0;
    st.playing = true;
    voice->getPitch(true);
}

void FilterSampleOsc::free(FilterState* state)
{
    SampleOscState& st = state->state<SampleOscState>();
    st.source().release();
    st.playing = false;
}

void FilterSampleOsc::render(FilterState* state, float** channels, int n, int& channelCount)
{
    SampleOscState& st = state->state<SampleOscState>();
    const float* slots = state->params;
    const float tuneMod = Generator::finite(slots[kTuneSlot]);
    const float posMod = Generator::finite(slots[kSamplePosSlot]);
    const float mixMod = Generator::finite(slots[kMixSlot]);
    const float sizeMod = Generator::finite(slots[kGrainSizeSlot]);
    const float speedMod = Generator::finite(slots[kSpeedSlot]);
    const float randomMod = Generator::finite(slots[kRandomPitchSlot]);
    resetParamBlock(state);
    if (isBypassed() || !st.playing || n <= 0)
        return;
    n = std::min(n, kMaxBlock);
    StreamBufferPlayer& player = st.source();
    const int frameCount = player.lastFrame - player.firstFrame + 1;

    // Rate: 2^(zone tune - 3 + 6 "Tune" + pitch terms) x sample rate / engine rate; with "Keytrack" the
    // voice's pitch is followed.
    double octaves = st.baseOctaves + 6.0 * realRow(kTune) + tuneMod;
    if (intRow(kKeytrack) != 0 && st.voice != nullptr)
        octaves += Generator::pitchOf(st.voice->getPitch(true));
    const float step = static_cast<float>(std::min(std::exp2(std::clamp(octaves, -30.0, 30.0)) * st.sampleRatio,
                                                   static_cast<double>(kMaxStep)));
    const double startAt = std::clamp(realRow(kSamplePos) + posMod, 0.0, 1.0) * std::max(frameCount - 1, 0);
    const bool grains = intRow(kGrainMode) != 0;

    float left[2][kMaxBlock], right[2][kMaxBlock];
    if (!st.started)
    {
        st.started = true;
        st.reader[0].start(player.firstFrame + static_cast<int>(startAt));
        st.reader[0].step = step;
        st.reader[1] = st.reader[0];
        st.grainAge = 0;
    }
    float weight[kMaxBlock];
    if (!grains)
    {
        st.reader[0].step = step;
        runReader(st.reader[0], player, st.channels, n, left[0], right[0]);
        std::fill(weight, weight + n, 1.0f);
    }
    else
    {
        // Grains of "Grain Size" overlapping by half, crossfaded with smoothstep weights; each new grain
        // starts at "Sample Pos" plus the elapsed time x "Sample Speed" (x host tempo / "Orig Tempo" with
        // "Tempo Track") and is transposed by 2^(r^2 (u - 1)), u uniform in 0..2.
        const double sizeMs = 0.1 * std::exp(std::log(10000.0) * std::clamp(realRow(kGrainSize) + sizeMod, 0.0, 1.0));
        const int half = std::max(static_cast<int>(sizeMs * 0.001 / st.samplePeriod * 0.5), 1);
        double speed = (-200.0 + 400.0 * std::clamp(realRow(kSampleSpeed) + speedMod, 0.0, 1.0)) / 100.0;
        if (intRow(kTempoTrack) != 0 && st.context != nullptr)
            speed *= std::clamp(st.context->tempo, 0.0, 10000.0) / st.origTempo;
        const double r = std::clamp(realRow(kRandomPitch) + randomMod, 0.0, 1.0);
        int done = 0;
        while (done < n)
        {
            if (st.grainAge >= half)
            {
                st.grainAge = 0;
                st.grainB = !st.grainB;
                const double sourceRate = st.sampleRatio / st.samplePeriod;
                double at = startAt + st.elapsed * speed * sourceRate;
                if (frameCount > 0)
                    at = std::fmod(std::fmod(at, frameCount) + frameCount, frameCount);
                HoldReader& fresh = st.reader[st.grainB ? 1 : 0];
                fresh.start(player.firstFrame + static_cast<int>(std::isfinite(at) ? at : 0.0));
                const double u = 2.0 * dsp::randomUnipolar();
                fresh.step = static_cast<float>(std::min(step * std::exp2(r * r * (u - 1.0)), static_cast<double>(kMaxStep)));
            }
            const int run = std::min(n - done, half - st.grainAge);
            const int newer = st.grainB ? 1 : 0;
            runReader(st.reader[newer], player, st.channels, run, left[newer] + done, right[newer] + done);
            runReader(st.reader[1 - newer], player, st.channels, run, left[1 - newer] + done, right[1 - newer] + done);
            for (int i = 0; i < run; ++i)
            {
                const float g = static_cast<float>(st.grainAge + i + 1) / static_cast<float>(half);
                const float w = dsp::smoothStep(g);
                // The newer grain fades in as the older fades out; the weights always sum to 1.
                const int at = done + i;
                left[0][at] = newer == 0 ? w * left[0][at] + (1.0f - w) * left[1][at] : (1.0f - w) * left[0][at] + w * left[1][at];
                if (st.channels > 1)
                    right[0][at] = newer == 0 ? w * right[0][at] + (1.0f - w) * right[1][at]
                                              : (1.0f - w) * right[0][at] + w * right[1][at];
                weight[at] = 1.0f;
            }
            st.grainAge += run;
            done += run;
        }
    }
    st.elapsed += n * static_cast<double>(st.samplePeriod);

    // "Mix" blends the oscillator with the voice's audio; a stereo sample makes a mono voice stereo.
    const float mix = static_cast<float>(std::clamp(realRow(kMix) + mixMod, 0.0, 1.0));
    int count = std::clamp(channelCount, 0, FilterState::kMaxChannels);
    if (st.channels > 1 && count == 1)
    {
        std::copy(channels[0], channels[0] + n, channels[1]);
        count = channelCount = 2;
    }
    if (count == 0)
    {
        std::fill(channels[0], channels[0] + n, 0.0f);
        count = channelCount = 1;
    }
    for (int c = 0; c < std::min(count, 2); ++c)
    {
        const float* src = c == 1 && st.channels > 1 ? right[0] : left[0];
        float* x = channels[c];
        for (int i = 0; i < n; ++i)
            x[i] = x[i] * (1.0f - mix) + src[i] * mix * weight[i];
    }

    // The playback position as a fraction of the frames, once per render block.
    if (st.context != nullptr && hasMeterControl()
        && shownAt.exchange(st.context->sampleCounter, std::memory_order_relaxed) != st.context->sampleCounter)
    {
        const double played = frameCount > 0 ? static_cast<double>(st.reader[st.grainB ? 1 : 0].next - player.firstFrame) / frameCount : 0.0;
        writeMeter(0, std::clamp(played, 0.0, 1.0));
    }
}

#include "filters/FilterModWaveform.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamBufferPlayer.h"
#include "state/Mapping.h"
#include "state/RenderServices.h"
#include "state/Zone.h"

#include <new>

namespace
{
// "Mapping" is 1-based. The speed is 4 v^2 (0.5 plays at the zone's own rate, shown as 100 %) and
// routings aimed at it multiply it. "Tempo Track" is kept but does not change the playback.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterModWaveform"),
    paramInteger("Mapping", 1, 1, 9999),
    paramInteger("Key", -1, -1, 127, "As Played"),
    paramSwitch("Keytrack", 1),
    paramSwitch("Tempo Track"),
    paramPercent("Start Pos", 0),
    paramSquared("Speed", "%", 0, 0.5, 400, Param::kModDestSpecial),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterModWaveform::kMapping, "Mapping"},
                                                    {FilterModWaveform::kKey, "Key"},
                                                    {FilterModWaveform::kKeytrack, "Keytrack"},
                                                    {FilterModWaveform::kTempoTrack, "Tempo Track"},
                                                    {FilterModWaveform::kStartPos, "Start Pos"},
                                                    {FilterModWaveform::kSpeed, "Speed"}}),
              "the row constants must name the rows in table order");

constexpr int kStartSlot = filterSlotOf(kTable, FilterModWaveform::kStartPos);
constexpr int kSpeedSlot = filterSlotOf(kTable, FilterModWaveform::kSpeed);

// The player lives inside the plain per-voice state; init constructs it there and free ends it.
struct ModWaveformState
{
    VoiceInfo* voice;
    double position; // frames from the region's first frame
    double rate;     // frames per output sample at "Speed" 100 %
    bool playing;
    bool started;
    alignas(StreamBufferPlayer) unsigned char player[sizeof(StreamBufferPlayer)];

    StreamBufferPlayer& reader() { return *std::launder(reinterpret_cast<StreamBufferPlayer*>(player)); }
};
} // namespace

FilterModWaveform::FilterModWaveform(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

void FilterModWaveform::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    ModWaveformState& st = state->state<ModWaveformState>();
    st.voice = voice;
    new (st.player) StreamBufferPlayer();
    if (isBypassed() || voice == nullptr)
        return;

    RenderServices* services = Generator::servicesOf(this);
    const int mappingIndex = getInt(kMapping) - 1;
    if (services == nullptr || mappingIndex < 0 || mappingIndex >= services->getNumMappings())
        return;
    Mapping* mapping = services->getMapping(mappingIndex);
    // "As Played" (-1) reads the zone of the played key itself, and keeps its pitch.
    const int shift = std::max(getInt(kKey), 0);
    const int key = std::clamp(voice->key() + shift, 0, 127);
    const int velocity = voice->eventVelocity();
    Zone* zone = mapping != nullptr ? mapping->findZone(key, velocity) : nullptr;
    Sample* sample = zone != nullptr ? zone->getSample() : nullptr;
    StreamBuffer* region = sample != nullptr ? sample->regions.load() : nullptr;
    if (region == nullptr || !region->isReady() || sample->channels < 1 || sample->channels > 2)
        return;

    const uint32_t starts = (zone->triggerWord >> 16) + 1;
    zone->triggerWord = (starts << 16) | static_cast<uint32_t>((velocity + 256 * key) & 0xFFFF);
    st.reader().init(sample, zone);
    if (st.reader().channels() < 1)
        return;
    const double period = samplePeriod > 0.0f && std::isfinite(samplePeriod) ? samplePeriod : 1.0 / 44100.0;
    st.rate = period * std::max(sample->sampleRate, 1.0f);
    if (getInt(kKeytrack) != 0)
        st.rate *= std::exp2(std::clamp(shift + 60 - zone->getInt(Zone::kRootKey), -256, 256) / 12.0);
    st.playing = true;
    voice->getPitch(true);
}

void FilterModWaveform::free(FilterState* state)
{
    ModWaveformState& st = state->state<ModWaveformState>();
    st.reader().release();
    st.playing = false;
}

// Once per render call: the sample's value at the position (linear between two frames) becomes event
// parameter 0 (and, from a second channel, 1), then the position moves by 4 "Speed"^2 x its slot x n
// frames at the zone's own rate. The audio passes unchanged.
void FilterModWaveform::render(FilterState* state, float**, int n, int&)
{
    ModWaveformState& st = state->state<ModWaveformState>();
    const float startMod = Generator::finite(state->params[kStartSlot]);
    const float speedSlot = Generator::finite(state->params[kSpeedSlot], 1.0e6f);
    resetParamBlock(state);
    if (isBypassed() || !st.playing || st.voice == nullptr || n <= 0)
        return;
    StreamBufferPlayer& reader = st.reader();
    const int last = reader.lastFrame;
    if (!st.started)
    {
        st.started = true;
        st.position = std::max(last, 0) * std::clamp(realRow(kStartPos) + startMod, 0.0, 1.0);
    }
    float frames[3 * 2] = {};
    const double whole = std::floor(st.position);
    int at = static_cast<int>(std::clamp(whole, -1.0, 2147483000.0));
    const float fraction = static_cast<float>(st.position - whole);
    // Outside the frames held the reader gives silence, which is a value too.
    const int channels = reader.channels();
    reader.fetch(frames, 2, at);
    if (channels > 0)
    {
        st.voice->setModSource(-1, frames[0] + fraction * (frames[channels] - frames[0]));
        if (channels > 1)
            st.voice->setModSource(-2, frames[1] + fraction * (frames[3] - frames[1]));
    }
    const double speed = realRow(kSpeed);
    double next = st.position + 4.0 * speed * speed * std::max(speedSlot, 0.0f) * n * st.rate;
    // A loop wraps inside the loop; past the end the modulator reads silence and stays there.
    if (reader.loopLength > 0 && next > last)
    {
        const double loopFirst = last - reader.loopLength + 1;
        next = loopFirst + std::fmod(next - loopFirst, static_cast<double>(reader.loopLength));
    }
    st.position = std::isfinite(next) ? std::min(next, static_cast<double>(last) + 2.0) : 0.0;
}

#include "filters/FilterTimestretch.h"

#include "filters/FilterRows.h"
#include "filters/GeneratorSupport.h"

#include "audio/PhaseVoc.h"
#include "state/Context.h"
#include "state/Zone.h"

namespace
{
// "Speed" 0.5 (100 %) plays at the sample's own speed. "End Decay" above 0 enables the freeze
// after the note ends.
constexpr Param kTable[] = {
    QE_FILTER_COMMON_ROWS("FilterTimestretch"),
    paramNormalized("Speed", "%", 0, 0.5, 200),
    paramSwitch("Keytrack", 1),
    paramSwitch("Tempo Track"),
    paramReal("Smoothing", "%", 0, 25, 100),
    paramNormalized("Formant Shift", nullptr, -12, 0.5, 12),
    paramReal("Formant Track", "%", 0, 100, 100),
    paramNormalized("End Decay", "dB/sec", -100, 0, 0),
    paramFrequency("End Damping", "Hz", 20, 1, 25000),
    paramEnd()};

static_assert(rowsMatch(kTable, Filter::kFirstRow, {{FilterTimestretch::kSpeed, "Speed"},
                                                    {FilterTimestretch::kKeytrack, "Keytrack"},
                                                    {FilterTimestretch::kTempoTrack, "Tempo Track"},
                                                    {FilterTimestretch::kSmoothing, "Smoothing"},
                                                    {FilterTimestretch::kFormantShift, "Formant Shift"},
                                                    {FilterTimestretch::kFormantTrack, "Formant Track"},
                                                    {FilterTimestretch::kEndDecay, "End Decay"},
                                                    {FilterTimestretch::kEndDamping, "End Damping"}}),
              "the row constants must name the rows in table order");

static_assert(PhaseVoc::kScratchBytes <= kTimestretchScratchBytes, "the phase vocoder outgrew its scratch memory");

constexpr int kSpeedSlot = filterSlotOf(kTable, FilterTimestretch::kSpeed);
constexpr int kFormantSlot = filterSlotOf(kTable, FilterTimestretch::kFormantShift);
constexpr int kDecaySlot = filterSlotOf(kTable, FilterTimestretch::kEndDecay);
constexpr int kDampingSlot = filterSlotOf(kTable, FilterTimestretch::kEndDamping);

// The fastest the stretcher reads its input, in analysis hops per synthesis hop.
constexpr float kMaxSpeed = 16.0f;
// Formant factors this close to 1 are 1: the shift is skipped.
constexpr double kFormantDeadZone = 0.001;
} // namespace

struct FilterTimestretch::TimestretchState
{
    PhaseVoc stretcher;
    VoiceInfo* voice;
    Context* context;
    float baseSpeed;    // "Speed" x (240 / "Orig Tempo" with "Tempo Track", else 2)
    float rootOctaves;  // (zone "Root Key" - 60) / 12
    bool installed;
};

void FilterTimestretch::update(FilterState* state, TimestretchState& st) const
{
    const float* slots = state->params;
    const double pitch = st.voice != nullptr ? Generator::pitchOf(st.voice->getPitch(false)) : 0.0;
    const double D = st.rootOctaves - pitch;
    double octaves = Generator::finite(slots[kSpeedSlot]);
    if (getInt(kKeytrack) != 0)
        octaves += D;
    double speed = st.baseSpeed * std::exp2(std::clamp(octaves, -32.0, 32.0));
    if (getInt(kTempoTrack) != 0 && st.context != nullptr)
        speed *= std::clamp(st.context->tempo, 0.0, 10000.0) / 120.0;
    PhaseVoc& pv = st.stretcher;
    pv.speed = static_cast<float>(std::isfinite(speed) ? std::clamp(speed, 0.0, static_cast<double>(kMaxSpeed)) : 1.0);

    // e counts half octaves (0.5 moves the envelope an octave) and D whole ones: tracking takes half of
    // D, so that at 100 % a key an octave up keeps its formants where the root key has them.
    const double track = std::clamp(getReal(kFormantTrack), 0.0, 100.0) / 100.0;
    const double e = getReal(kFormantShift) - 0.5 + Generator::finite(slots[kFormantSlot]) + 0.5 * D * track;
    pv.formantFactor = std::fabs(e) < kFormantDeadZone ? 1.0f : static_cast<float>(std::pow(4.0, -std::clamp(e, -4.0, 4.0)));

    const double v = std::clamp(getReal(kSmoothing), 0.0, 100.0);
    pv.threshold = static_cast<float>((v * v + v) * 0.01 + 0.2);
    pv.freezeEnabled = getReal(kEndDecay) > 0.0;
    pv.decay = static_cast<float>(getReal(kEndDecay) + Generator::finite(slots[kDecaySlot]));
    pv.damping = static_cast<float>(getReal(kEndDamping) + Generator::finite(slots[kDampingSlot]));
}

FilterTimestretch::FilterTimestretch(Module* parent) : Filter(parent)
{
    initFilterParams(kTable);
}

// Installs a phase vocoder in the voice's scratch memory as the voice's sample reader (the voice starts
// it once its sample position is known). Bypassed, without scratch memory, or for a voice of more than
// two channels, nothing happens and the voice reads its sample directly.
void FilterTimestretch::init(FilterState* state, VoiceInfo* voice, float)
{
    state->owner = this;
    state->clearState();
    resetParamBlock(state);
    TimestretchState& st = state->state<TimestretchState>();
    st.voice = voice;
    if (isBypassed() || voice == nullptr)
        return;
    void* memory = voice->getMemoryBuffer(kTimestretchScratchBytes);
    if (memory == nullptr)
        return;
    st.stretcher = PhaseVoc();
    const PhaseVocShared* shared = voice->installTimeStretcher(&st.stretcher);
    if (shared == nullptr)
        return;
    if (!st.stretcher.place(memory, kTimestretchScratchBytes, shared))
    {
        // The voice holds it already: an unplaced stretcher would read nothing, so give it silence.
        st.stretcher = PhaseVoc();
        return;
    }
    st.installed = true;
    st.context = voice->context();
    const auto* zone = reinterpret_cast<const Zone*>(voice->getInfo(VoiceInfo::kInfoZone));
    const double origTempo = zone != nullptr ? zone->getReal(Zone::kOrigTempo) : 0.0;
    const double speed = std::clamp(getReal(kSpeed), 0.0, 1.0);
    st.baseSpeed = static_cast<float>(speed * (getInt(kTempoTrack) != 0 && origTempo > 0.0 ? 240.0 / origTempo : 2.0));
    st.rootOctaves = zone != nullptr ? static_cast<float>((zone->getInt(Zone::kRootKey) - 60) / 12.0) : 0.0f;
    update(state, st);
}

// Speed = base x 2^(modulation + D with "Keytrack") x (tempo / 120 with "Tempo Track"), at most 16,
// with D = root octaves - the voice's pitch: the voice reads the stretched frames at its pitched rate, so
// D keeps the loop's length on every key. Formant factor 4^-e with e = "Formant Shift" - 0.5 + its
// modulation + D / 2 x "Formant Track".
void FilterTimestretch::render(FilterState* state, float**, int, int&)
{
    TimestretchState& st = state->state<TimestretchState>();
    if (st.installed && !isBypassed())
        update(state, st);
    resetParamBlock(state);
}


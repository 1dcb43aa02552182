#pragma once

#include "state/Mapping.h"

#include <atomic>

class Voice;
struct ScriptEvent;

// A mapping that plays: it owns trigger conditions, modulation sources and routings, a filter chain
// and zones, a voice group assignment and an output route.
class Group : public Mapping
{
public:
    static constexpr int kName = 1;
    static constexpr int kActive = 2;
    static constexpr int kVolume = 3;
    static constexpr int kPan = 4;
    static constexpr int kTune = 5;
    static constexpr int kTracking = 6;
    static constexpr int kOutput = 7;
    static constexpr int kVoiceGroup = 8;
    static constexpr int kVoices = 9;
    static constexpr int kQuality = 10;
    static constexpr int kReleaseTrigger = 11;
    static constexpr int kReleaseTimer = 12;
    static constexpr int kSampleStart = 13;
    static constexpr int kLoopFollowsStart = 14;
    static constexpr int kMappingShift = 15;
    static constexpr int kAlternateMapping = 16;
    static constexpr int kDeglitchStart = 17;
    static constexpr int kConditions = 18;
    static constexpr int kModSources = 19;
    static constexpr int kModRoutings = 20;
    static constexpr int kFilters = 21;
    static constexpr int kZones = 22;

    static constexpr int kMaxFilters = 8;

    explicit Group(Module* parent);

    bool acceptsChild(int index, const Module* child) const override;
    void setParameter(int index, ParamValue& value) override;

    // Re-initialised on every instrument initAudio: forgets the previous output gain, takes the
    // context, rebuilds its lookup if dirty and initialises its filters (and the voices' scratch
    // memory they need). Message thread, no voice playing.
    void initAudio(Context* context);
    // The zone lookup alone, rebuilt when zones changed their ranges (the forgotten output gain of
    // initAudio included); filters and voices are left as they are.
    void recalcLookup(Context* context);
    // A filter that joined the chain while audio runs (the write holds the render lock and has
    // stopped every voice): initialised like the others, its scratch memory reserved.
    void initFilter(int position);
    // Number of modulation destinations of the filter at chain position k (its normalized rows and
    // rows flagged as destinations): the size of its parameter block that routings may write.
    int getNumFilterModDests(int position) const
    {
        return position >= 0 && position < kMaxFilters ? numFilterModDests[position] : 0;
    }
    void updateNumFilterModDests(int from);
    // A note or release from the instrument (audio thread).
    void noteEvent(ScriptEvent* event);
    // Renders count samples of the group's voices and mixes them at offset into the group's
    // destination (audio thread). A group without voices only notes that its next start jumps to its
    // gain: most groups of a large instrument are silent at any moment.
    void renderVoices(int offset, int count)
    {
        if (firstVoice == nullptr)
            previousOutputGain = -1.0f;
        else
            renderSoundingVoices(offset, count);
    }
    // Whether the trigger conditions allow a note now.
    bool checkConditions() const;

    float getGain() const { return gain.load(std::memory_order_relaxed); }
    // Set by purge_group: the group's samples need not stay in memory.
    bool purged = false;
    int getStartCount() const { return startCount; }
    Voice* firstVoice = nullptr;
    int voiceCount = 0;

private:
    class Instrument* instrument() const;
    void updateGain();

    void renderSoundingVoices(int offset, int count);
    void reserveScratchMemory(const class Filter& filter);
    // Renders the voices from `first` on whose chains may run side by side, up to a batch (see
    // Context::kVoiceBatch); returns the voice after them.
    Voice* renderSideBySide(Voice* first, int n, Context* context, class Instrument* owner);
    // A voice that finished: the observer hears of it and the pool takes it back.
    void voiceEnded(Voice* voice, class Instrument* owner);

    int numFilterModDests[kMaxFilters] = {};
    std::atomic<float> gain{1.0f}; // written by value writes on any thread, read while rendering
    float previousOutputGain = -1.0f; // < 0: the next mix starts at its target
    int startCount = 0;
};

#pragma once

#include "modulation/Mod.h"
#include "modulation/ModConfig.h"
#include "modulation/ModSrc.h"

struct Context;
struct FilterState;
class Filter;
class Group;
class ModSource;

// The four values of a voice that a group's routings aim at.
struct VoiceModTargets
{
    float* amplitude = nullptr;
    float* pan = nullptr;
    float* pitch = nullptr;
    float* sampleStart = nullptr;
};

// A voice's modulation: the states of its group's sources and the instances of every routing that
// reaches it (the group's, its sources', its filters'). Set up at note-on, run once per render call.
// Everything is fixed-size; nothing here allocates. Audio thread.
class VoiceModulation
{
public:
    // Note-on, before the filters start: prepares the sources, makes the routings into the sources
    // (applied once, then the sources start) and the group's routings into the voice's own values
    // (made, not applied). Filter routings follow with addFilterRoutings once the filters have run
    // their init.
    void begin(Group& group, const ModSourceValues& values, const VoiceModTargets& targets, const Context* context);
    // Note-on, right after Filter::init of one filter: the filter's own routings into its parameter
    // block (numParams modulatable parameters).
    void addOwnFilterRoutings(Filter& filter, FilterState& state, int numParams);
    // Note-on, once every filter has started: the group's routings aimed at filter parameters.
    void addGroupFilterRoutings(Group& group, FilterState* states, int numFilters);

    // Per render call: every source advances by the elapsed seconds and beats.
    void advanceSources(double seconds, double beats, const Context* context, dsp::Random& random);
    // Per render call, after the voice reset its own values: every instance writes its destination in
    // the order it was made. With `releasing`, the sources with a release stage move into it between
    // the instances that feed the sources and the others.
    void apply(int n, bool releasing, dsp::Random& random);

    // The source state that acts as amplitude envelope, or nullptr.
    ModSrc* ampEnvelope = nullptr;
    int numSources = 0;
    int numMods = 0;
    int numSourceMods = 0;
    ModSrc sources[kMaxVoiceModSources];
    Mod mods[kMaxVoiceMods];

private:
    // Makes one instance; false when there is no room or no such source.
    bool add(ModRouting& routing, float* dest, bool multiply, bool pitchBendScaled);
    void addSourceRouting(ModRouting& routing, int sourceIndex, int slotIndex, bool multiply);

    // What the routings of the current note read (set by begin).
    ModSourceValues values;
};

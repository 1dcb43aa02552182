#pragma once

#include "state/Module.h"
#include "modulation/ModConfig.h"

#include <cstdint>

// The shape every modulation source describes for the segment player of a voice (ModSrc): a list of
// segments, each moving from its level towards the next level over its time along an exponential
// curve, with a loop and an optional release stage after it.
//
// Segment k starts at points[k].level and moves to points[k + 1].level over points[k].time with curve
// points[k].curve (0 holds the start level for the whole segment). points[numSegments].level is where
// the last segment ends. A loop runs when 0 <= loopStart < loopEnd <= numSegments: reaching segment
// loopEnd wraps to loopStart; segments from loopEnd on are the release stage.
struct ModShape
{
    struct Point
    {
        float level = 0;
        float time = 0; // seconds, beats, cycles or steps, in the unit `speed` counts per second or beat
        float curve = 0;
    };

    Point points[kMaxModSegments + 1];
    int numSegments = 0;
    int loopStart = 0;
    int loopEnd = 0;
    double speed = 1.0;       // time units per second, or per beat when tempoSync
    double cycleLength = 1.0; // length of one cycle in time units (free-running phase)
    double startPhase = 0.0;  // 0..1 of the cycle; 0 starts at the first segment
    float randomAmount = 0;   // a drawn value is 1 - 2 amount u, u uniform 0..1
    bool retrigger = true;
    bool loopFromCurrent = false;
    bool endsAtSilentSustain = false;
    bool tempoSync = false;
    // Per point 0..4: the input slot that adds to its level, and the one that stretches its time.
    uint8_t levelInput[kModInputPoints] = {kNoModInput, kNoModInput, kNoModInput, kNoModInput, kNoModInput};
    uint8_t timeInput[kModInputPoints] = {kNoModInput, kNoModInput, kNoModInput, kNoModInput, kNoModInput};

    bool hasLoop() const { return loopStart >= 0 && loopStart < loopEnd && loopEnd <= numSegments; }
    bool hasReleaseStage() const { return hasLoop() && loopEnd < numSegments; }
};

// Base of the modulation sources of a group (LFO, envelope, step sequencer, custom curve). Rows 0..2
// are "Module", "Name" and "ModRoutings" (routings that modulate the source's own inputs); the type's
// rows follow.
//
// Each type turns its rows into a ModShape whenever a row is written (message thread) and counts the
// change, so that sounding voices prepare their states again. Voices read the shape on the audio
// thread; they limit every index they take from it.
class ModSource : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kModRoutings = 2;
    // The first row of a member's own, after the common rows.
    static constexpr int kFirstRow = 3;

    explicit ModSource(Module* parent);

    bool acceptsChild(int index, const Module* child) const override;
    void setParameter(int index, ParamValue& value) override;

    // Names of the source's own modulation inputs, joined by '|' ("Intensity|Rate" ...).
    virtual const char* getInputNames() const { return "Intensity"; }

    const ModShape& getShape() const { return shape; }

protected:
    // The shape of the current rows. Called for every row write, the first time while the type's
    // initParams announces its initial values.
    virtual void buildShape(ModShape& out) const = 0;

private:
    void shapeChanged();

    ModShape shape;
};

#define QE_MODSOURCE_COMMON_ROWS(typeName) paramModuleName(typeName), paramString("Name"), paramModuleList("ModRoutings")

// Creates the member of the modulation source family named by the text after "ModSource", or nullptr.
Module* createModSource(const char* member, Module* parent);

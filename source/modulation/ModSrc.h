#pragma once

#include "modulation/ModConfig.h"
#include "modulation/ModSource.h"

#include <cmath>

#include <cstdint>

namespace dsp
{
struct Random;
}
struct Context;

// The per-voice state of one modulation source: the segment player that walks the source's shape
// (ModShape). Routings read `output`; routings owned by the source (or aimed at it) write its input
// slots. Audio thread only, except that the voice prepares it at note-on (also on the audio thread).
//
// Inside a segment the value is startLevel + scale (e^(curveRate time) - 1), which runs from the
// segment's start level to its target over `duration` along the segment's curve (a flat segment has
// scale 0 and holds its start level).
class ModSrc
{
public:
    float output = 0;                        // slot 0: what routings read ("Intensity" adds here)
    float inputs[kModSourceInputs] = {};     // slots 1..9, cleared after every update
    int inputsInUse = 0;                     // highest input slot any routing writes
    bool ended = false;                      // past its last segment: holds its last target
    const ModSource* source = nullptr;
    float startLevel = 0;
    float scale = 0;
    float curveRate = 0;
    float targetLevel = 0;
    float value = 0;
    double time = 0;     // position inside the current segment
    double duration = 0; // length of the current segment
    int step = 0;        // current segment
    uint32_t changeCount = 0;
    bool tempoSync = false;

    // Destination slot p (0 the output, 1..9 the inputs); nullptr outside.
    float* slot(int p);

    // Back to the start: no segment yet, inputs cleared, the source's change counter taken.
    void preInit(const ModSource* src);
    // Enters the first segment, or the segment that the start phase and (for sources that do not
    // retrigger) the engine's running position fall into. Called after the routings into the inputs
    // were applied once, so a per-voice phase input counts.
    void start(const Context* context, dsp::Random& random);
    // Enters segment i, from the current value or from the previous target.
    void setStep(int i, bool fromCurrent, dsp::Random& random);
    // Advances by the elapsed seconds or beats and computes the value of this update.
    void update(double seconds, double beats, const Context* context, dsp::Random& random);
    // A released voice: the source moves on to its release stage from where it is (sources without one
    // go on as they are).
    void enterRelease(dsp::Random& random);
    bool hasReleaseStage() const;

private:
    const ModShape& shape() const { return source->getShape(); }
    float segmentValue() const
    {
        return scale != 0 ? startLevel + scale * (std::exp(curveRate * static_cast<float>(time)) - 1.0f) : startLevel;
    }
    int numSegments() const;
    float levelOf(int point) const;
    float inputValue(int slotIndex) const;
    double segmentTime(int i) const;
    void advance(dsp::Random& random);
    void holdLastTarget();
    // The source's rows changed while the voice plays.
    void refresh(const Context* context, dsp::Random& random);
};

#pragma once

#include <cstdint>

namespace dsp
{
struct Random;
}
class RenderServices;
class ModRouting;
class ModSrc;

// Where a voice keeps the values its routings read: what a routing's "Source" names, per voice.
struct ModSourceValues
{
    const RenderServices* services = nullptr; // the instrument's controllers and pitch-bend range
    dsp::Random* random = nullptr;
    const float* releaseTimer = nullptr;    // the voice's, changes at release
    const float* releaseVelocity = nullptr; // the voice's, changes at release
    const float* eventParams = nullptr;     // the event's modulation parameters 0..3
    const float* zoneParams = nullptr;      // the zone's two parameters, -1..1
    ModSrc* sources = nullptr;              // the voice's source states ("Mod 1" ...)
    int numSources = 0;
    float keyPitch = 0;    // (key - 60) / 12
    float glideOffset = 0; // octaves from the previous note's pitch to this one's
    float velocity = 0;    // (velocity - 1) / 126
    float velInZone = 0;
    int channel = 0;       // the event's MIDI channel, for "Use MIDI Channel"
    float sampleRate = 44100.0f;
};

// The per-voice instance of one routing: it holds the source value (smoothed), shapes it through
// the routing's curve and adds it to, or multiplies it into, one destination slot. Made at note-on,
// applied once per render call; audio thread only.
class Mod
{
public:
    // "Source" of a routing.
    enum SourceKind
    {
        Constant = 0,
        Random,
        RandomPositive,
        PitchBend,
        Aftertouch,
        MidiCC,
        Key,
        Velocity,
        ReleaseTimer,
        Glide,
        EventParam0,
        EventParam1,
        EventParam2,
        EventParam3,
        ReleaseVel,
        VelInZone,
        ZoneParam1,
        ZoneParam2,
        Mod1
    };

    // Sets the instance up for `routing` writing into `dest` (multiplying when `multiply`), reading
    // its source from `values`; `pitchBendScaled` scales a pitch bend by the instrument's range.
    // False when the source does not exist for this voice (a "Mod n" beyond its sources).
    bool init(ModRouting& routing, float* dest, bool multiply, bool pitchBendScaled, const ModSourceValues& values);
    // Moves the held value toward the live source value (n samples of smoothing) and writes the
    // destination.
    void apply(int n);

    ModRouting* routing = nullptr;
    float* dest = nullptr;
    // The index of the source state a "Mod n" routing reads, else -1.
    int sourceIndex = -1;

private:
    enum class Live : uint8_t
    {
        Fixed,      // drawn or taken once at note-on
        Pointer,    // a value the voice, its event, its zone or a source state keeps current
        Controller, // the instrument's controller state
        ChannelController
    };

    float liveValue() const;

    const float* live = nullptr;
    const RenderServices* services = nullptr;
    const double* curve = nullptr;
    float fixed = 0;
    float value = 0;
    float amount = 0;
    float multiplyOffset = 1;
    float smoothRate = 0; // fraction of the distance per sample; 0 holds the note-on value
    float curveScale = 0;
    float curveOffset = 0;
    int curveLast = 0;
    int16_t controller = 0;
    int8_t channel = 0;
    Live kind = Live::Fixed;
    bool multiply = false;
};

#pragma once

#include <cstdint>

struct Context;
struct ScriptEvent;
struct PhaseVocShared;
class PhaseVoc;

// The values of a voice that filters and generators read after the voice's modulation has run for the
// current render call. They are laid out together so that one reference gives all of them.
struct VoiceParams
{
    float pitch = 0;       // octaves relative to key 60, after modulation
    float amplitude = 0;   // linear gain after modulation and fades
    float pan = 0.5f;      // 0 (left) .. 1 (right)
    float sampleStart = 0; // 0..1 sample start modulation
    float velocity = 0;    // (event velocity - 1) / 126
    float keyPitch = 0;    // (key - 60) / 12
};

// What a filter or oscillator may see of the voice it runs in: its pitch and levels, its event, key
// and velocity, its scratch memory, and a way to write a controller or an event parameter. Voices are
// the only implementation; the audio thread calls every operation.
class VoiceInfo
{
public:
    enum Info
    {
        kInfoContext = 0,
        kInfoEvent = 1,
        kInfoKey = 2,
        kInfoVelocity = 3,
        kInfoZone = 4
    };

    virtual ~VoiceInfo() = default;

    // Read access to the voice's modulated values. A generator passes true: the voice then lives on
    // while the generator sounds, whether or not its sample has ended.
    virtual const VoiceParams& getPitch(bool isGenerator) = 0;
    // 0 the voice's Context, 1 its ScriptEvent, 2 its key, 3 its event's velocity, 4 its Zone; anything
    // else 0.
    virtual intptr_t getInfo(int what) const = 0;
    // The voice's scratch memory when it holds at least `bytes`, else nullptr.
    virtual void* getMemoryBuffer(int bytes) = 0;
    // index >= 0: the instrument's controller `index` (0..1 real and 7-bit value); index -1..-8: the
    // event's modulation parameter EVENT_PAR_0..7.
    virtual void setModSource(int index, float value) = 0;
    // A time-stretch filter makes its phase vocoder the voice's sample reader (at note-on, from the
    // filter's init). The voice answers with its pool's shared tables, or nullptr when it cannot take a
    // stretcher (more than two channels, or no pool).
    virtual const PhaseVocShared* installTimeStretcher(PhaseVoc*) { return nullptr; }

    Context* context() const { return reinterpret_cast<Context*>(getInfo(kInfoContext)); }
    ScriptEvent* scriptEvent() const { return reinterpret_cast<ScriptEvent*>(getInfo(kInfoEvent)); }
    int key() const { return static_cast<int>(getInfo(kInfoKey)); }
    int eventVelocity() const { return static_cast<int>(getInfo(kInfoVelocity)); }
};

#pragma once

#include "scripting/ScriptConfig.h"

#include <cstdint>

class ScriptInterface;
class Voice;

// A MIDI message as three integers: status (command in the high nibble, channel in the low nibble),
// first and second data byte.
struct MIDI
{
    int32_t status = 0;
    int32_t data1 = 0;
    int32_t data2 = 0;
};

// Controller numbers the engine acts on. Pitch bend and channel pressure are kept as controllers
// 128 and 129, behind the 128 of MIDI.
namespace MidiCC
{
constexpr int32_t kModWheel = 1;
constexpr int32_t kExpression = 11;
constexpr int32_t kSustain = 64;
constexpr int32_t kSostenuto = 66;
constexpr int32_t kSoftPedal = 67;
constexpr int32_t kAllSoundOff = 120;
constexpr int32_t kResetAllControllers = 121;
constexpr int32_t kAllNotesOff = 123;
constexpr int32_t kPitchBend = 128;
constexpr int32_t kChannelPressure = 129;
// Reset All Controllers sets these to 0 and kExpression to 127.
constexpr int32_t kResetToZero[] = {kModWheel, kSustain, kSostenuto, kSoftPedal, kPitchBend, kChannelPressure};
} // namespace MidiCC

// One event record of the script event engine. All records live in a fixed pool of 512; ids carry
// the record's pool index in their low 9 bits.
struct ScriptEvent
{
    // The groups a note may play in.
    enum GroupMode : int32_t
    {
        AllGroups = 0,
        NoGroups = 1,
        MaskedGroups = 2 // those whose bit is set in groupMask
    };

    ScriptEvent* next = nullptr;        // free list, or the dispatch chain behind the current event
    ScriptEvent* nextActive = nullptr;  // active note list
    ScriptEvent* nextDelayed = nullptr; // delayed list
    ScriptInterface* owner = nullptr;
    int32_t type = CB_INIT;      // a CallbackType
    int32_t id = 0;
    uint32_t marks = 0;
    uint32_t startSample = 0;
    int32_t delay = 0;           // samples after the record before it in the delayed list
    float delayFraction = 0;     // rounding remainder of the last wait, in samples
    int32_t resumePosition = 0;  // where a suspended callback continues; 0: not waiting
    int32_t resumeSlot = 0;
    int32_t sourceSlot = -1;     // script that made the event; -1 from outside
    int32_t channel = 0;
    int32_t key = 0;
    int32_t value = 0;
    int32_t releaseVelocity = 64;
    bool ignored = false;
    bool isFree = false;
    bool inActiveList = false;
    bool released = false;
    bool detachable = false;
    bool releaseIssued = false;
    bool fadeStops = false;
    bool noMoreWaits = false;
    int32_t note = 0;
    int32_t altMapping = 0;
    int32_t sourceKey = 0;
    float volume = 1.0f;
    float pan = 0;
    float tune = 0;          // octaves
    float startOffset = 0;   // seconds
    float fadeOutAfterDelay = 0;
    float fadeOutAfterTime = 0;
    float pendingFadeRate = 0;
    float modPars[8] = {};
    int32_t eventPars[8] = {};
    float glideOffset = 0;   // octaves
    Voice* firstVoice = nullptr;
    uint8_t groupMask[32] = {};
    GroupMode groupMode = AllGroups;

    bool isNote() const { return type == CB_NOTE; }
    bool allowsGroup(int group) const
    {
        if (groupMode == AllGroups)
            return true;
        if (groupMode == NoGroups || group < 0 || group >= static_cast<int>(sizeof(groupMask)) * 8)
            return false;
        return (groupMask[group >> 3] & (1u << (group & 7))) != 0;
    }
};

// The script event engine's MIDI intake: key state, note and controller records, and the sustain pedal.

#include "scripting/ScriptInterface.h"

#include "state/Instrument.h"
#include "scripting/Variable.h"

#include <algorithm>
#include <cmath>

// Records a key's state per channel: keyChannels holds one bit per channel for each key, and the
// key counts as down while any bit is set. octaveMasks holds one bit per octave for each pitch
// class, so key 61 sets bit 5 of class 1. Control keys are never added to the octave mask, but a
// key-up always clears its bit.
void ScriptInterface::setKeyDown(int32_t key, int32_t channel, bool down)
{
    if (key < 0 || key > 127)
        return;
    uint16_t bit = static_cast<uint16_t>(1u << (channel & 15));
    if (down)
        keyChannels[key] = static_cast<uint16_t>(keyChannels[key] | bit);
    else
        keyChannels[key] = static_cast<uint16_t>(keyChannels[key] & ~bit);
    *variables[BuiltinVariables::kKeyDown].intSlot(key) = keyChannels[key] != 0 ? 1 : 0;
    int pitchClass = key % 12;
    // key/12 is at most 10 for key 127, so the bit fits in 16 bits.
    uint16_t octave = static_cast<uint16_t>(1u << (key / 12));
    if (down)
    {
        if (!keyboard.isControlKey(key))
            octaveMasks[pitchClass] = static_cast<uint16_t>(octaveMasks[pitchClass] | octave);
    }
    else
    {
        octaveMasks[pitchClass] = static_cast<uint16_t>(octaveMasks[pitchClass] & ~octave);
    }
    *variables[BuiltinVariables::kKeyDownOct].intSlot(pitchClass) = octaveMasks[pitchClass] != 0 ? 1 : 0;
    keyboard.setPressed(key, down);
}

void ScriptInterface::midi(const MIDI& message, float transpose)
{
    const int32_t channel = message.status & 15;
    const int32_t command = message.status & 0xF0;
    const int32_t data1 = message.data1 & 127;
    const int32_t data2 = message.data2 & 127;
    const RenderingScope renderingScope(rendering);

    // A note-on with velocity zero is a note-off with release velocity 64.
    if (command == 0x80 || (command == 0x90 && data2 == 0))
    {
        setKeyDown(data1, channel, false);
        releaseNotes(data1, channel, command == 0x80 ? data2 : 64);
        publishActiveEvents();
        return;
    }
    if (command != 0x90 && command != 0xA0 && command != 0xB0 && command != 0xD0 && command != 0xE0)
        return; // program change and system messages take no record
    ScriptEvent* event = takeEvent();
    if (event == nullptr)
        return;
    event->channel = channel;
    switch (command)
    {
    case 0x90:
    {
        setKeyDown(data1, channel, true);
        // The pedal is applied before the new note's record exists, so it acts only on older
        // notes.
        if (pedalDown)
            applyPedalToNewNote(data1, channel);
        event->type = CB_NOTE;
        event->note = event->key = event->sourceKey = data1;
        event->value = data2;
        event->releaseVelocity = 64;
        if (transpose != 0.0f && std::isfinite(transpose))
        {
            // Adding 1000.5 and subtracting 1000 rounds to the nearest semitone, since the cast
            // truncates toward zero: 2.3 gives 2, so note 60 plays 62 with 0.3 semitone as tune;
            // if the clamp pins the note, the tune takes whatever the clamp removed.
            int32_t r = static_cast<int32_t>(transpose + 1000.5f) - 1000;
            event->note = std::clamp(data1 + r, 0, 127);
            event->tune = (transpose - static_cast<float>(event->note - data1)) / ScriptUnits::kSemitonesPerOctave;
        }
        pushActive(event);
        break;
    }
    case 0xA0:
        event->type = CB_POLY_AT;
        event->key = data1;
        event->value = data2;
        *variables[BuiltinVariables::kPolyAt].intSlot(data1) = data2;
        break;
    case 0xB0:
        event->type = CB_CONTROLLER;
        event->key = data1;
        event->value = data2;
        *variables[BuiltinVariables::kCC].intSlot(data1) = data2;
        break;
    case 0xD0:
        event->type = CB_CONTROLLER;
        event->key = MidiCC::kChannelPressure;
        event->value = data1;
        *variables[BuiltinVariables::kCC].intSlot(MidiCC::kChannelPressure) = data1;
        break;
    default: // 0xE0
        event->type = CB_CONTROLLER;
        event->key = MidiCC::kPitchBend;
        // The 14-bit bend is centred on zero: data1 0 and data2 64 give 0, and the range is -8192
        // to 8191.
        event->value = data1 + 128 * data2 - 8192;
        *variables[BuiltinVariables::kCC].intSlot(MidiCC::kPitchBend) = event->value;
        break;
    }
    callScripts(event);
    publishActiveEvents();
}

void ScriptInterface::publishActiveEvents()
{
    // The instrument is written only when the count of records in use has changed.
    if (instrument != nullptr && instrument->getInt(Instrument::kActiveEvents) != inUse)
        instrument->setInt(Instrument::kActiveEvents, inUse);
}

void ScriptInterface::applyPedalToNewNote(int32_t key, int32_t channel)
{
    const int mode = instrument != nullptr ? instrument->getInt(Instrument::kSustainPedal) : Instrument::PedalOff;
    // In latch mode a new key releases every note the pedal was holding.
    if (mode == Instrument::PedalLatch)
    {
        releaseNotes(kKeyPedal, 0, 64);
        return;
    }
    if (mode != Instrument::PedalOn && mode != Instrument::PedalDamper)
        return;
    ScriptEvent* e = activeList;
    while (e != nullptr)
    {
        ScriptEvent* next = e->nextActive;
        // In the on and damper modes, pedal-held notes of this key and channel become detachable;
        // in damper mode they are also bound to the key again, so its release ends them. Records
        // without voices and not suspended are freed at once.
        if (e->key == kKeyPedal && e->sourceKey == key && e->channel == channel)
        {
            if (mode == Instrument::PedalDamper)
                e->key = e->sourceKey;
            if (!e->detachable)
            {
                e->detachable = true;
                if (e->firstVoice == nullptr && e->resumePosition == 0)
                {
                    unlinkActive(e);
                    freeEvent(e);
                }
            }
        }
        e = next;
    }
}

void ScriptInterface::releaseNotes(int32_t key, int32_t channel, int32_t velocity)
{
    // While the pedal is down a key release only moves that key's unreleased notes to the pedal,
    // on any channel, keeping the key in sourceKey.
    if (pedalDown && key != kKeyPedal)
    {
        for (ScriptEvent* e = activeList; e != nullptr; e = e->nextActive)
        {
            if (e->key == key && !e->released)
            {
                e->sourceKey = key;
                e->key = kKeyPedal;
            }
        }
        return;
    }
    if (cursorDepth >= kMaxCursors)
        return; // release walks nested this deep come only from scripts feeding controllers back
    int notDetachable = 0;
    // Each nested call walks the active list with its own cursor slot, taken from cursorDepth and
    // restored at the end.
    const int mine = cursorDepth++;
    cursors[mine] = activeList;
    while (cursors[mine] != nullptr)
    {
        ScriptEvent* note = cursors[mine];
        cursors[mine] = note->nextActive;
        // A pedal release matches every note held by the pedal; a key release matches notes on
        // that key and channel.
        bool matches = !note->released
                       && (key == kKeyPedal ? note->key == kKeyPedal : (note->key == key && note->channel == channel));
        if (!matches)
            continue;
        note->releaseVelocity = velocity;
        if (key == kKeyPedal)
        {
            note->key = note->sourceKey;
            // When the pedal lets go, each note returns to its own key, and from the seventeenth
            // not-yet-detachable note on they are marked detachable.
            if (!note->detachable && ++notDetachable >= 17)
                note->detachable = true;
        }
        ScriptEvent* release = takeEvent();
        if (release == nullptr)
            continue;
        release->type = CB_RELEASE;
        release->startSample = note->startSample;
        release->key = note->id;
        release->channel = note->channel;
        // The release record carries the note's id and start sample and is dispatched at once.
        callScripts(release);
    }
    --cursorDepth;
}

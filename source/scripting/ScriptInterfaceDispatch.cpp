// The script event engine's dispatch: a record runs the callbacks of the scripts in slot order, may
// suspend in one of them, and is then passed on to the instrument; and the firing of what is due.

#include "scripting/ScriptInterface.h"

#include "state/Instrument.h"
#include "scripting/Script.h"
#include "scripting/Variable.h"

#include <algorithm>
#include <vector>

// Runs a record and every record chained after it through next, one by one, and frees each one
// that is neither suspended, an active note nor already free. currentEvent, chainTail and
// lastPassedNote are saved and restored, so a nested call (passOn reaching releaseNotes, which
// calls back here) leaves the outer chain intact.
void ScriptInterface::callScripts(ScriptEvent* event)
{
    ScriptEvent* previousCurrent = currentEvent;
    ScriptEvent* previousTail = chainTail;
    const int32_t previousPassed = lastPassedNote;
    // The chain starts with this record alone; records the scripts add during dispatch are reached
    // through next after it.
    event->next = nullptr;
    chainTail = event;
    lastPassedNote = -1;
    ScriptEvent* e = event;
    while (e != nullptr)
    {
        currentEvent = e;
        dispatchOne(e);
        // next is read only after dispatch, because dispatch can lengthen the chain behind this
        // record.
        ScriptEvent* next = e->next;
        // A suspended record stays in the delayed list and an active note stays until its voices
        // end, so only the remaining records go back to the pool here.
        if (e->resumePosition == 0 && !e->inActiveList && !e->isFree)
            freeEvent(e);
        e = next;
    }
    // lastNote, which glide reads, changes only when some note of this chain was actually passed
    // to the instrument.
    if (lastPassedNote >= 0)
        lastNote = lastPassedNote;
    lastPassedNote = previousPassed;
    currentEvent = previousCurrent;
    chainTail = previousTail;
}

void ScriptInterface::dispatchOne(ScriptEvent* e)
{
    // 1. Built-in variables.
    var(BuiltinVariables::kCallbackType) = e->type;
    var(BuiltinVariables::kEventId) = e->id;
    var(BuiltinVariables::kCallbackId) = e->id;
    const bool continuing = e->resumePosition != 0;
    switch (e->type)
    {
    case CB_NOTE:
        // The low bits of the id select the record's pool slot, the same index getEventPar uses.
        var(BuiltinVariables::kPolyId) = e->id & (kPoolSize - 1);
        var(BuiltinVariables::kEventNote) = e->note;
        var(BuiltinVariables::kEventVelocity) = e->value;
        var(BuiltinVariables::kMidiChannel) = e->channel;
        var(BuiltinVariables::kNoteDuration) = 0;
        var(BuiltinVariables::kNoteHeld) = e->releaseIssued ? 0 : 1;
        break;
    case CB_RELEASE:
    {
        // For a release the key holds the id of the note being released, and the note variables
        // describe that note rather than the release record.
        var(BuiltinVariables::kEventId) = e->key;
        var(BuiltinVariables::kPolyId) = e->key & (kPoolSize - 1);
        if (ScriptEvent* note = getEvent(e->key))
        {
            var(BuiltinVariables::kEventNote) = note->note;
            var(BuiltinVariables::kEventVelocity) = note->value;
            var(BuiltinVariables::kEventReleaseVel) = note->releaseVelocity;
            var(BuiltinVariables::kMidiChannel) = note->channel;
            // Unsigned subtraction gives the right number of held samples even when the 32-bit
            // sample counter has wrapped since the note began.
            uint32_t held = static_cast<uint32_t>(context->sampleCounter) - note->startSample;
            var(BuiltinVariables::kNoteDuration) = static_cast<int32_t>(secondsPerSample() * ScriptUnits::kMicrosecondsPerSecond
                                                                              * static_cast<double>(held));
            // Marks the note so that a later dispatch of it reports it as no longer held.
            note->releaseIssued = true;
            var(BuiltinVariables::kNoteHeld) = 0;
        }
        break;
    }
    case CB_CONTROLLER:
        var(BuiltinVariables::kCCNum) = e->key;
        // The touched flag stays set while the scripts run; passOn clears it once the instrument
        // has the controller.
        if (e->key >= 0 && e->key < BuiltinVariables::kControllerSlots)
            *variables[BuiltinVariables::kCCTouched].intSlot(e->key) = 1;
        var(BuiltinVariables::kMidiChannel) = e->channel;
        break;
    case CB_RPN:
    case CB_NRPN:
        var(BuiltinVariables::kRpnAddress) = e->key;
        var(BuiltinVariables::kRpnValue) = e->value;
        var(BuiltinVariables::kMidiChannel) = e->channel;
        break;
    case CB_IO_CHANGED:
        var(BuiltinVariables::kBusIndex) = e->key;
        var(BuiltinVariables::kBusConnected) = e->value;
        break;
    case CB_POLY_AT:
        var(BuiltinVariables::kPolyAtNum) = e->key;
        var(BuiltinVariables::kMidiChannel) = e->channel;
        break;
    case CB_UI_CONTROL:
        // A UI-control record enters the owning script at that control's own entry point rather
        // than a callback entry, through the resume fields; it is marked ignored so it is never
        // passed on and no later slot runs. A key outside the entry table leaves position 0, so
        // nothing runs.
        if (!continuing)
        {
            Script* owner = instrument != nullptr ? instrument->getScript(e->sourceSlot) : nullptr;
            int32_t entry = 0;
            if (owner != nullptr && owner->isCompiled())
            {
                const std::vector<int32_t>& entries = owner->getProgram().controlEntries;
                if (e->key >= 0 && e->key < static_cast<int32_t>(entries.size()))
                    entry = entries[static_cast<size_t>(e->key)];
            }
            e->resumeSlot = e->sourceSlot;
            e->resumePosition = entry;
            e->ignored = true;
        }
        break;
    default:
        break;
    }

    // 2./3. The slots.
    const int slots = instrument != nullptr ? instrument->getNumScripts() : 0;
    bool resuming = e->resumePosition != 0;
    // A fresh record that suspends is still passed on after the loop, so its note sounds while the
    // script waits; a resumed record never is, because it was passed on at its first dispatch.
    const bool startedContinuing = resuming;
    // A fresh record starts at the slot after the one that made it, so a script never sees its own
    // output; a sourceSlot of -1 starts at slot 0.
    int slot = resuming ? e->resumeSlot : e->sourceSlot + 1;
    for (; slot < slots && slot >= 0; ++slot)
    {
        Script* script = instrument->getScript(slot);
        int32_t position = 0;
        // Only the first slot of a resumed record continues from the saved position; later slots
        // begin at their normal entry for the type.
        if (resuming)
        {
            position = e->resumePosition;
            e->resumePosition = 0;
            resuming = false;
        }
        else if (script != nullptr && script->isCompiled() && e->type >= 0 && e->type < ScriptConfig::kNumCallbackTypes)
        {
            position = script->getProgram().entries[e->type];
        }
        // Position 0 means the slot has no handler for this callback.
        if (position > 0 && script != nullptr && script->isCompiled())
        {
            var(BuiltinVariables::kCurrentScriptSlot) = slot;
            VM& vm = script->getVM();
            vm.setScriptInterface(this);
            int wait = 0;
            int result = vm.run(position, wait);
            // A negative result is an error: the script's status is posted and the next slot still
            // runs.
            if (result < 0)
            {
                postText(script->getStatus());
            }
            else if (wait > 0)
            {
                // The record suspends: the slot and the position to continue from are saved, it is
                // queued as delayed, and the slots after this one run only when it resumes.
                e->resumeSlot = slot;
                e->resumePosition = result;
                insertDelayedMicroseconds(e, wait);
                break;
            }
        }
        // An ignored record stops here, so later slots do not see it either.
        if (e->ignored)
            break;
    }

    // 4. Passing the event on.
    if (!startedContinuing && !e->ignored)
        passOn(e);
}

void ScriptInterface::passOn(ScriptEvent* e)
{
    switch (e->type)
    {
    case CB_CONTROLLER:
    {
        if (instrument != nullptr)
            instrument->controllerEvent(e);
        // Cleared after the instrument has the controller, matching the set in dispatchOne.
        if (e->key >= 0 && e->key < BuiltinVariables::kControllerSlots)
            *variables[BuiltinVariables::kCCTouched].intSlot(e->key) = 0;
        // All-notes-off releases every note except those held by the pedal.
        if (e->key == MidiCC::kAllNotesOff)
            releaseAllForAllNotesOff();
        else if (e->key == MidiCC::kResetAllControllers)
        {
            // Reset-all-controllers zeroes the listed controllers, sets expression to 127 and, if
            // the pedal was down, lifts it and releases what it held.
            for (int cc : MidiCC::kResetToZero)
                *variables[BuiltinVariables::kCC].intSlot(cc) = 0;
            *variables[BuiltinVariables::kCC].intSlot(MidiCC::kExpression) = 127;
            if (pedalDown)
            {
                pedalDown = false;
                releaseNotes(kKeyPedal, 0, 64);
            }
        }
        else if (e->key == MidiCC::kSustain)
        {
            const int mode = instrument != nullptr ? instrument->getInt(Instrument::kSustainPedal) : Instrument::PedalOff;
            bool wasDown = pedalDown;
            // The pedal counts as down only for values above 63 with a pedal mode other than off;
            // a change from down to up releases every note the pedal was holding.
            pedalDown = e->value > 63 && mode != Instrument::PedalOff;
            if (wasDown && !pedalDown)
                releaseNotes(kKeyPedal, 0, 64);
        }
        break;
    }
    case CB_RELEASE:
    {
        ScriptEvent* note = getEvent(e->key);
        // A note already released, or a key that no longer names a live record, is not released
        // twice.
        if (note == nullptr || note->released)
            break;
        // A pending wait of the note's callback is cancelled unless the setting keeps waits
        // running through release.
        if (!keepWaitsOnRelease)
            cancelWait(note);
        note->released = true;
        if (instrument != nullptr)
            instrument->noteEvent(note);
        // With no voices left the note record can go back now.
        if (note->firstVoice == nullptr)
            lastVoiceDetached(note);
        break;
    }
    case CB_NOTE:
    {
        // A note of velocity zero or less never reaches the instrument.
        if (e->value <= 0)
            break;
        const int glide = instrument != nullptr ? instrument->getInt(Instrument::kGlide) : Instrument::GlideOff;
        if (glide == Instrument::GlideOn && lastNote != -1)
        {
            // GlideOn glides from the last note passed on, in octaves: with 12 semitones per
            // octave, from 60 to 67 the offset is (60-67)/12, about -0.58.
            e->glideOffset = static_cast<float>(lastNote - e->note) / ScriptUnits::kSemitonesPerOctave;
        }
        else if (glide == Instrument::GlideAuto)
        {
            // GlideAuto glides from the first unreleased note after this one in the active list
            // that did not start on the same sample, so notes of a chord struck together do not
            // glide to each other.
            for (ScriptEvent* older = e->nextActive; older != nullptr; older = older->nextActive)
            {
                if (!older->released && older->startSample != e->startSample)
                {
                    e->glideOffset = static_cast<float>(older->note - e->note) / ScriptUnits::kSemitonesPerOctave;
                    break;
                }
            }
        }
        if (instrument != nullptr)
            instrument->noteEvent(e);
        // The pending fade is cleared once the instrument has started the note.
        e->pendingFadeRate = 0;
        lastPassedNote = e->note;
        break;
    }
    default:
        break;
    }
}

void ScriptInterface::releaseAllForAllNotesOff()
{
    ScriptEvent* e = activeList;
    while (e != nullptr)
    {
        // next is taken first because lastVoiceDetached can unlink and free the record.
        ScriptEvent* next = e->nextActive;
        if (!e->released && e->key != kKeyPedal)
        {
            e->released = true;
            if (instrument != nullptr)
                instrument->noteEvent(e);
            if (e->firstVoice == nullptr)
                lastVoiceDetached(e);
        }
        e = next;
    }
    // The key-down state is cleared as well, since no note-off messages will follow for these
    // keys.
    clearKeyDownArrays();
    keyboard.allNotesOff();
}

// Returns a record to the pool when its last voice has ended, unless its key is still down and it
// is not detachable, it is suspended with waits kept through release, or it is still in the chain
// being dispatched; in that last case callScripts frees it at the end.
void ScriptInterface::lastVoiceDetached(ScriptEvent* event)
{
    if (event == nullptr || event->isFree)
        return;
    if (!event->released && !event->detachable && event->key != kKeyNone)
        return; // its key is still down
    unlinkActive(event);
    if (event->resumePosition != 0)
    {
        if (keepWaitsOnRelease)
            return; // returned when its callback ends
        cancelWait(event);
    }
    // A record that is still being dispatched is returned when its dispatch ends.
    if (event == currentEvent)
        return;
    // The chain being dispatched runs from currentEvent through next.
    for (ScriptEvent* e = currentEvent; e != nullptr; e = e->next)
        if (e == event)
            return;
    freeEvent(event);
}

// ---- Firing ------------------------------------------------------------------------------------------

void ScriptInterface::dispatchSimple(int32_t type, int32_t key, int32_t value)
{
    // With the pool exhausted the record is dropped and no callback runs.
    ScriptEvent* event = takeEvent();
    if (event == nullptr)
        return;
    event->type = type;
    event->key = key;
    event->value = value;
    callScripts(event);
}

// Compares the atomic change counter with the last value seen and, on a change, dispatches one
// UI-control record per changed control of each script, from that script's slot.
void ScriptInterface::fireControlChanges()
{
    uint32_t count = controlChangeCount.load(std::memory_order_relaxed);
    if (count == controlChangeSeen)
        return;
    controlChangeSeen = count;
    if (instrument == nullptr)
        return;
    for (int slot = 0; slot < instrument->getNumScripts(); ++slot)
    {
        Script* script = instrument->getScript(slot);
        if (script == nullptr)
            continue;
        script->forEachChangedControl([&](int variableIndex) {
            ScriptEvent* event = takeEvent();
            if (event == nullptr)
                return;
            event->type = CB_UI_CONTROL;
            event->sourceSlot = slot;
            event->key = variableIndex;
            callScripts(event);
        });
    }
}

// Fires every delayed record that is due and returns how many samples may be rendered before the
// next one is due. Only the head's delay is counted down, so each delay is counted from the record
// before it; with length 512 and a head delay of 100 it returns 100 and leaves the head at 0, and
// the next call fires it.
int ScriptInterface::renderScriptEvents(int length)
{
    const RenderingScope renderingScope(rendering);
    fireControlChanges();
    int fired = 0;
    while (delayedList != nullptr && delayedList->delay <= 0)
    {
        // After kMaxFiringsPerCall records the remaining due records wait: at most one sample is
        // rendered and the next call fires more.
        if (fired++ >= kMaxFiringsPerCall)
            return std::min(length, 1);
        // A suspended callback that continues, or the scheduled release of a note made by play_note.
        ScriptEvent* due = delayedList;
        delayedList = due->nextDelayed;
        due->nextDelayed = nullptr;
        due->delay = 0;
        callScripts(due);
    }
    int n = length;
    if (delayedList != nullptr)
    {
        n = std::min(length, delayedList->delay);
        delayedList->delay -= n;
    }
    publishActiveEvents();
    return n;
}

void ScriptInterface::mappingChanged()
{
    dispatchSimple(CB_MAPPING_CHANGED, 0, 0);
}

void ScriptInterface::audioOutputConnected(int bus, bool connected)
{
    // The bus index reaches the scripts counted from 1.
    dispatchSimple(CB_IO_CHANGED, bus + 1, connected ? 1 : 0);
}

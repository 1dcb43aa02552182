#include "ScriptInterface.h"

#include "../state/DebugText.h"
#include "../state/Instrument.h"
#include "Script.h"
#include "Variable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int32_t kIdLimit = 33554432; // 2^25
constexpr int32_t kKeyNone = 128;      // a note tied to no key
constexpr int32_t kKeyPedal = 129;     // a note held by the sustain pedal

const char* callbackName(int32_t type)
{
    static const char* const kNames[] = {"on init", "on note",   "on release", "on controller", "on listener",
                                         "on rpn",  "on nrpn",   "on pgs",     "on io",         "on ui",
                                         "on poly_at", "on ui_control"};
    return type >= 0 && type < ScriptConfig::kNumCallbackTypes ? kNames[type] : "on ?";
}
} // namespace

ScriptInterface::ScriptInterface()
{
    for (int i = 0; i < kPoolSize; ++i)
        pool[i].id = i;
    resetPool();
}

// ---- Set-up ------------------------------------------------------------------------------------------

void ScriptInterface::init(Instrument* owner)
{
    instrument = owner;
    initAudio(nullptr);
}

void ScriptInterface::setNumGroups(int n)
{
    numGroups = std::clamp(n, 0, kMaxGroups);
    var(BuiltinVariables::kNumGroups) = numGroups;
}

void ScriptInterface::resetPool()
{
    freeList = nullptr;
    for (int i = kPoolSize - 1; i >= 0; --i)
    {
        ScriptEvent& e = pool[i];
        int32_t id = i;
        e = ScriptEvent{};
        e.id = id;
        e.owner = this;
        e.isFree = true;
        e.next = freeList;
        freeList = &e;
    }
    activeList = nullptr;
    delayedList = nullptr;
    currentEvent = nullptr;
    chainTail = nullptr;
    cursorDepth = 0;
    inUse = 0;
}

void ScriptInterface::initAudio(Context* newContext)
{
    if (newContext != nullptr)
        context = newContext;
    pedalDown = false;
    lastNote = -1;
    var(BuiltinVariables::kNumOutputChannels) = context->numOutputs() > 0 ? context->output(0)->numChannels : 0;
    clearKeyDownArrays();
    resetPool();
    if (instrument != nullptr)
        instrument->setInt(Instrument::kActiveEvents, 0);
    if (context == &ownContext)
        return;
    updateSync();
    renderScriptEvents(0);
    MIDI allOff;
    allOff.status = 0xB0;
    allOff.data1 = MidiCC::kAllNotesOff;
    allOff.data2 = 0;
    midi(allOff, 0.0f);
}

void ScriptInterface::clearKeyDownArrays()
{
    std::memset(keyChannels, 0, sizeof(keyChannels));
    std::memset(octaveMasks, 0, sizeof(octaveMasks));
    Variable& keyDown = variables[BuiltinVariables::kKeyDown];
    Variable& keyDownOct = variables[BuiltinVariables::kKeyDownOct];
    for (int i = 0; i < keyDown.count; ++i)
        *keyDown.intSlot(i) = 0;
    for (int i = 0; i < keyDownOct.count; ++i)
        *keyDownOct.intSlot(i) = 0;
}

void ScriptInterface::initScript(Script* script)
{
    if (script == nullptr || !script->isCompiled())
        return;
    int entry = script->getProgram().entries[CB_INIT];
    if (entry <= 0)
        return;
    ScriptEvent* event = takeEvent();
    if (event == nullptr)
        return;
    event->type = CB_INIT;
    ScriptEvent* previous = currentEvent;
    ScriptEvent* previousTail = chainTail;
    currentEvent = event;
    chainTail = event;
    event->next = nullptr;
    var(BuiltinVariables::kCallbackType) = CB_INIT;
    var(BuiltinVariables::kPolyId) = ScriptConfig::kPolyIdInInit;
    int slot = 0;
    if (instrument != nullptr)
        for (int i = 0; i < instrument->getNumScripts(); ++i)
            if (instrument->getScript(i) == script)
                slot = i;
    var(BuiltinVariables::kCurrentScriptSlot) = slot;
    VM& vm = script->getVM();
    vm.setScriptInterface(this);
    vm.setMayAllocate(!rendering);
    int wait = 0;
    if (vm.run(entry, wait) < 0)
    {
        postText(script->getStatus());
    }
    vm.setMayAllocate(false);
    // The init record itself ends here; whatever the init code appended is dispatched now.
    ScriptEvent* appended = event->next;
    freeEvent(event);
    currentEvent = previous;
    chainTail = previousTail;
    if (appended != nullptr)
        callScripts(appended);
}

// ---- Records -----------------------------------------------------------------------------------------

ScriptEvent* ScriptInterface::takeEvent()
{
    ScriptEvent* event = freeList;
    if (event != nullptr)
    {
        freeList = event->next;
    }
    else
    {
        // Steal the oldest-but-newest voiceless, non-waiting note; the newest is never stolen.
        ScriptEvent* previous = activeList;
        ScriptEvent* candidate = activeList != nullptr ? activeList->nextActive : nullptr;
        while (candidate != nullptr && (candidate->firstVoice != nullptr || candidate->resumePosition != 0))
        {
            previous = candidate;
            candidate = candidate->nextActive;
        }
        postText("NO FREE EVENTS - STEALING");
        if (candidate == nullptr)
            return nullptr;
        previous->nextActive = candidate->nextActive;
        for (int i = 0; i < cursorDepth; ++i)
            if (cursors[i] == candidate)
                cursors[i] = candidate->nextActive;
        event = candidate;
        --inUse; // the stolen record is counted again below
    }
    int32_t id = event->id + kPoolSize;
    if (id > kIdLimit)
        id = event->id - (kIdLimit - kPoolSize);
    *event = ScriptEvent{};
    event->id = id;
    event->owner = this;
    event->sourceSlot = -1;
    event->startSample = static_cast<uint32_t>(context->sampleCounter);
    event->volume = 1.0f;
    event->releaseVelocity = 64;
    ++inUse;
    return event;
}

void ScriptInterface::freeEvent(ScriptEvent* event)
{
    if (event == nullptr || event->isFree)
        return;
    event->isFree = true;
    event->next = freeList;
    freeList = event;
    --inUse;
}

ScriptEvent* ScriptInterface::getEvent(int32_t id)
{
    if (id < 1)
        return nullptr;
    ScriptEvent& e = pool[id & (kPoolSize - 1)];
    return e.id == id && !e.isFree ? &e : nullptr;
}

ScriptEvent* ScriptInterface::eventOrCurrent(int32_t id)
{
    return id < 1 ? currentEvent : getEvent(id);
}

void ScriptInterface::pushActive(ScriptEvent* event)
{
    event->nextActive = activeList;
    activeList = event;
    event->inActiveList = true;
}

void ScriptInterface::unlinkActive(ScriptEvent* event)
{
    if (!event->inActiveList)
        return;
    ScriptEvent** link = &activeList;
    while (*link != nullptr && *link != event)
        link = &(*link)->nextActive;
    if (*link == event)
        *link = event->nextActive;
    for (int i = 0; i < cursorDepth; ++i)
        if (cursors[i] == event)
            cursors[i] = event->nextActive;
    event->nextActive = nullptr;
    event->inActiveList = false;
}

void ScriptInterface::insertDelayed(ScriptEvent* event, int32_t samples)
{
    int32_t d = std::max(samples, 0);
    ScriptEvent** link = &delayedList;
    while (*link != nullptr && d >= (*link)->delay)
    {
        d -= (*link)->delay;
        link = &(*link)->nextDelayed;
    }
    if (*link != nullptr)
        (*link)->delay -= d;
    event->delay = d;
    event->nextDelayed = *link;
    *link = event;
}

void ScriptInterface::insertDelayedMicroseconds(ScriptEvent* event, double microseconds)
{
    // In double precision: a wait of thousands of samples held in single precision loses a few
    // thousandths of a sample, and a phrase made of thousands of waits drifts by whole samples.
    const double x = microseconds * (static_cast<double>(context->sampleRate) * ScriptUnits::kSecondsPerMicrosecond) + event->delayFraction;
    int32_t d = std::isfinite(x) ? static_cast<int32_t>(std::clamp(std::floor(x + 0.5), 0.0, 2147483647.0)) : 0;
    if (event->noMoreWaits)
        d = 0;
    else
        event->delayFraction = static_cast<float>(x - d);
    insertDelayed(event, d);
}

bool ScriptInterface::unlinkDelayed(ScriptEvent* event)
{
    ScriptEvent** link = &delayedList;
    while (*link != nullptr && *link != event)
        link = &(*link)->nextDelayed;
    if (*link != event)
        return false;
    *link = event->nextDelayed;
    if (event->nextDelayed != nullptr)
        event->nextDelayed->delay += event->delay;
    event->nextDelayed = nullptr;
    event->delay = 0;
    return true;
}

void ScriptInterface::cancelWait(ScriptEvent* event)
{
    if (event->resumePosition == 0)
        return;
    unlinkDelayed(event);
    event->resumePosition = 0;
}

ScriptEvent* ScriptInterface::appendEvent()
{
    ScriptEvent* event = takeEvent();
    if (event == nullptr)
        return nullptr;
    event->sourceSlot = var(BuiltinVariables::kCurrentScriptSlot);
    event->next = nullptr;
    if (chainTail != nullptr)
        chainTail->next = event;
    chainTail = event;
    return event;
}

// ---- MIDI intake -------------------------------------------------------------------------------------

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
        if (pedalDown)
            applyPedalToNewNote(data1, channel);
        event->type = CB_NOTE;
        event->note = event->key = event->sourceKey = data1;
        event->value = data2;
        event->releaseVelocity = 64;
        if (transpose != 0.0f && std::isfinite(transpose))
        {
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
        event->value = data1 + 128 * data2 - 8192;
        *variables[BuiltinVariables::kCC].intSlot(MidiCC::kPitchBend) = event->value;
        break;
    }
    callScripts(event);
    publishActiveEvents();
}

void ScriptInterface::publishActiveEvents()
{
    if (instrument != nullptr && instrument->getInt(Instrument::kActiveEvents) != inUse)
        instrument->setInt(Instrument::kActiveEvents, inUse);
}

void ScriptInterface::applyPedalToNewNote(int32_t key, int32_t channel)
{
    const int mode = instrument != nullptr ? instrument->getInt(Instrument::kSustainPedal) : Instrument::PedalOff;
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
    const int mine = cursorDepth++;
    cursors[mine] = activeList;
    while (cursors[mine] != nullptr)
    {
        ScriptEvent* note = cursors[mine];
        cursors[mine] = note->nextActive;
        bool matches = !note->released
                       && (key == kKeyPedal ? note->key == kKeyPedal : (note->key == key && note->channel == channel));
        if (!matches)
            continue;
        note->releaseVelocity = velocity;
        if (key == kKeyPedal)
        {
            note->key = note->sourceKey;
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
        callScripts(release);
    }
    --cursorDepth;
}

// ---- Dispatch ----------------------------------------------------------------------------------------

void ScriptInterface::callScripts(ScriptEvent* event)
{
    ScriptEvent* previousCurrent = currentEvent;
    ScriptEvent* previousTail = chainTail;
    const int32_t previousPassed = lastPassedNote;
    event->next = nullptr;
    chainTail = event;
    lastPassedNote = -1;
    ScriptEvent* e = event;
    while (e != nullptr)
    {
        currentEvent = e;
        dispatchOne(e);
        ScriptEvent* next = e->next;
        if (e->resumePosition == 0 && !e->inActiveList && !e->isFree)
            freeEvent(e);
        e = next;
    }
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
        var(BuiltinVariables::kPolyId) = e->id & (kPoolSize - 1);
        var(BuiltinVariables::kEventNote) = e->note;
        var(BuiltinVariables::kEventVelocity) = e->value;
        var(BuiltinVariables::kMidiChannel) = e->channel;
        var(BuiltinVariables::kNoteDuration) = 0;
        var(BuiltinVariables::kNoteHeld) = e->releaseIssued ? 0 : 1;
        break;
    case CB_RELEASE:
    {
        var(BuiltinVariables::kEventId) = e->key;
        var(BuiltinVariables::kPolyId) = e->key & (kPoolSize - 1);
        if (ScriptEvent* note = getEvent(e->key))
        {
            var(BuiltinVariables::kEventNote) = note->note;
            var(BuiltinVariables::kEventVelocity) = note->value;
            var(BuiltinVariables::kEventReleaseVel) = note->releaseVelocity;
            var(BuiltinVariables::kMidiChannel) = note->channel;
            uint32_t held = static_cast<uint32_t>(context->sampleCounter) - note->startSample;
            var(BuiltinVariables::kNoteDuration) = static_cast<int32_t>(secondsPerSample() * ScriptUnits::kMicrosecondsPerSecond
                                                                              * static_cast<double>(held));
            note->releaseIssued = true;
            var(BuiltinVariables::kNoteHeld) = 0;
        }
        break;
    }
    case CB_CONTROLLER:
        var(BuiltinVariables::kCCNum) = e->key;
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
    const bool startedContinuing = resuming;
    int slot = resuming ? e->resumeSlot : e->sourceSlot + 1;
    for (; slot < slots && slot >= 0; ++slot)
    {
        Script* script = instrument->getScript(slot);
        int32_t position = 0;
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
        if (position > 0 && script != nullptr && script->isCompiled())
        {
            var(BuiltinVariables::kCurrentScriptSlot) = slot;
            VM& vm = script->getVM();
            vm.setScriptInterface(this);
            int wait = 0;
            int result = vm.run(position, wait);
            if (result < 0)
            {
                postText(script->getStatus());
            }
            else if (wait > 0)
            {
                e->resumeSlot = slot;
                e->resumePosition = result;
                insertDelayedMicroseconds(e, wait);
                break;
            }
        }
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
        if (e->key >= 0 && e->key < BuiltinVariables::kControllerSlots)
            *variables[BuiltinVariables::kCCTouched].intSlot(e->key) = 0;
        if (e->key == MidiCC::kAllNotesOff)
            releaseAllForAllNotesOff();
        else if (e->key == MidiCC::kResetAllControllers)
        {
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
            pedalDown = e->value > 63 && mode != Instrument::PedalOff;
            if (wasDown && !pedalDown)
                releaseNotes(kKeyPedal, 0, 64);
        }
        break;
    }
    case CB_RELEASE:
    {
        ScriptEvent* note = getEvent(e->key);
        if (note == nullptr || note->released)
            break;
        if (!keepWaitsOnRelease)
            cancelWait(note);
        note->released = true;
        if (instrument != nullptr)
            instrument->noteEvent(note);
        if (note->firstVoice == nullptr)
            lastVoiceDetached(note);
        break;
    }
    case CB_NOTE:
    {
        if (e->value <= 0)
            break;
        const int glide = instrument != nullptr ? instrument->getInt(Instrument::kGlide) : Instrument::GlideOff;
        if (glide == Instrument::GlideOn && lastNote != -1)
        {
            e->glideOffset = static_cast<float>(lastNote - e->note) / ScriptUnits::kSemitonesPerOctave;
        }
        else if (glide == Instrument::GlideAuto)
        {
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
    clearKeyDownArrays();
    keyboard.allNotesOff();
}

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
    for (ScriptEvent* e = currentEvent; e != nullptr; e = e->next)
        if (e == event)
            return;
    freeEvent(event);
}

// ---- Firing ------------------------------------------------------------------------------------------

void ScriptInterface::dispatchSimple(int32_t type, int32_t key, int32_t value)
{
    ScriptEvent* event = takeEvent();
    if (event == nullptr)
        return;
    event->type = type;
    event->key = key;
    event->value = value;
    callScripts(event);
}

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

int ScriptInterface::renderScriptEvents(int length)
{
    const RenderingScope renderingScope(rendering);
    fireControlChanges();
    int fired = 0;
    while (delayedList != nullptr && delayedList->delay <= 0)
    {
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

void ScriptInterface::updateSync()
{
    double newBeatsPerSecond = context->tempo / 60.0;
    if (newBeatsPerSecond > 0 && newBeatsPerSecond != beatsPerSecond)
    {
        double ratio = beatsPerSecond / newBeatsPerSecond;
        for (ScriptEvent* e = delayedList; e != nullptr; e = e->nextDelayed)
            e->delay = static_cast<int32_t>(ratio * e->delay + 0.5);
        beatsPerSecond = newBeatsPerSecond;
    }
    const double q = ScriptUnits::kMicrosecondsPerMinute / context->tempo;
    var(BuiltinVariables::kDurationQuarter) = static_cast<int32_t>(q);
    var(BuiltinVariables::kDurationQuarterTriplet) = static_cast<int32_t>(q * 2.0 / 3.0);
    var(BuiltinVariables::kDurationEighth) = static_cast<int32_t>(q / 2.0);
    var(BuiltinVariables::kDurationEighthTriplet) = static_cast<int32_t>(q / 3.0);
    var(BuiltinVariables::kDurationSixteenth) = static_cast<int32_t>(q / 4.0);
    var(BuiltinVariables::kDurationSixteenthTriplet) = static_cast<int32_t>(q / 6.0);
    if (context->timeSigDenominator > 0)
        beatsPerBar = context->timeSigNumerator * 4.0 / context->timeSigDenominator;
    var(BuiltinVariables::kDurationBar) = static_cast<int32_t>(beatsPerBar * q);
    var(BuiltinVariables::kSignatureNum) = context->timeSigNumerator;
    var(BuiltinVariables::kSignatureDenom) = context->timeSigDenominator;
    int32_t playing = context->playing ? 1 : 0;
    if (playing != var(BuiltinVariables::kTransportRunning))
    {
        var(BuiltinVariables::kTransportRunning) = playing;
        var(BuiltinVariables::kSignalType) = playing;
        dispatchSimple(CB_LISTENER, 0, 0);
    }
}

void ScriptInterface::mappingChanged()
{
    dispatchSimple(CB_MAPPING_CHANGED, 0, 0);
}

void ScriptInterface::audioOutputConnected(int bus, bool connected)
{
    dispatchSimple(CB_IO_CHANGED, bus + 1, connected ? 1 : 0);
}

// ---- Time --------------------------------------------------------------------------------------------

double ScriptInterface::secondsPerSample() const
{
    return context->sampleRate > 0 ? 1.0 / context->sampleRate : 0.0;
}

double ScriptInterface::nowBeats() const
{
    return context->renderOffset * context->beatsPerSample + context->songPositionBeats;
}

// Positions add up sample by sample in doubles; a tick is taken as reached when the position is within
// a millionth of it, so that rounding noise never reports the tick before.
constexpr double kTickTolerance = 1e-6;

int32_t ScriptInterface::BAR_POS_PPQ() const
{
    double r = std::fmod(nowBeats() - context->barStartBeats, beatsPerBar);
    if (r < 0)
        r += beatsPerBar;
    return static_cast<int32_t>(r * ScriptUnits::kTicksPerBeat + kTickTolerance);
}

int32_t ScriptInterface::DISTANCE_BAR_START() const
{
    double r = std::fmod(nowBeats() - context->barStartBeats, beatsPerBar);
    if (r < 0)
        r += beatsPerBar;
    return static_cast<int32_t>(r * static_cast<double>(variables[BuiltinVariables::kDurationQuarter].intAt(0)));
}

double ScriptInterface::song_pos_beats() const
{
    return nowBeats();
}

double ScriptInterface::uptime_sec() const
{
    return secondsPerSample() * static_cast<double>(context->sampleCounter + static_cast<uint64_t>(context->renderOffset));
}

int32_t ScriptInterface::ksp_timer() const
{
    return static_cast<int32_t>(static_cast<int64_t>(uptime_sec() * ScriptUnits::kMicrosecondsPerSecond) - timerStart);
}

void ScriptInterface::reset_ksp_timer()
{
    timerStart = static_cast<int64_t>(uptime_sec() * ScriptUnits::kMicrosecondsPerSecond);
}

int32_t ScriptInterface::usToTicks(int32_t us) const
{
    return static_cast<int32_t>(us * (ScriptUnits::kTicksPerBeat / ScriptUnits::kMicrosecondsPerSecond) * beatsPerSecond);
}

int32_t ScriptInterface::ticksToUs(int32_t ticks) const
{
    double us = ticks * (ScriptUnits::kMicrosecondsPerSecond / ScriptUnits::kTicksPerBeat) / beatsPerSecond;
    return static_cast<int32_t>(std::clamp(us, -2147483648.0, 2147483647.0));
}

void ScriptInterface::set_bar_start(int32_t ticks)
{
    context->scriptBarStartBeats = ticks / ScriptUnits::kTicksPerBeat;
    context->hasScriptBarStart = true;
}

// ---- Event operations --------------------------------------------------------------------------------

template <typename Visit>
void ScriptInterface::forEachTarget(int32_t id, Visit visit)
{
    if (id > 0)
    {
        if (ScriptEvent* e = getEvent(id))
            visit(e);
        return;
    }
    uint32_t marks = static_cast<uint32_t>(-static_cast<int64_t>(id));
    ScriptEvent* e = activeList;
    while (e != nullptr)
    {
        ScriptEvent* next = e->nextActive;
        if (id == 0 || (e->marks & marks) != 0)
            visit(e);
        e = next;
    }
}

int32_t ScriptInterface::play_note(int32_t note, int32_t velocity, int32_t offsetUs, int32_t durationUs)
{
    ScriptEvent* current = currentEvent;
    ScriptEvent* event = appendEvent();
    if (event == nullptr)
        return 0;
    event->type = CB_NOTE;
    event->channel = current != nullptr ? current->channel : 0;
    if (durationUs == -1 && current != nullptr && current->type == CB_NOTE)
    {
        event->key = current->key;
        event->sourceKey = current->sourceKey;
    }
    else
    {
        event->key = kKeyNone;
        event->sourceKey = kKeyNone;
    }
    int32_t clamped = std::clamp(note, 0, 127);
    event->note = clamped;
    event->tune += static_cast<float>(note - clamped) / ScriptUnits::kSemitonesPerOctave;
    event->value = std::min(velocity, 127);
    event->releaseVelocity = 64;
    event->startOffset = static_cast<float>(offsetUs * ScriptUnits::kSecondsPerMicrosecond);
    pushActive(event);
    const ScriptEvent* allowanceFrom = current;
    if (current != nullptr && current->type == CB_RELEASE)
        if (ScriptEvent* target = getEvent(current->key))
            allowanceFrom = target;
    if (allowanceFrom != nullptr)
    {
        event->groupMode = allowanceFrom->groupMode;
        if (event->groupMode == ScriptEvent::MaskedGroups)
            std::memcpy(event->groupMask, allowanceFrom->groupMask, static_cast<size_t>((numGroups + 7) / 8));
    }
    if (durationUs > 0)
    {
        ScriptEvent* release = takeEvent();
        if (release != nullptr)
        {
            release->type = CB_RELEASE;
            release->key = event->id;
            release->sourceSlot = var(BuiltinVariables::kCurrentScriptSlot);
            insertDelayedMicroseconds(release, durationUs);
        }
    }
    return event->id;
}

void ScriptInterface::sendReleaseEvent(int32_t id)
{
    ScriptEvent* release = appendEvent();
    if (release == nullptr)
        return;
    release->type = CB_RELEASE;
    release->key = id;
    if (ScriptEvent* note = getEvent(id))
        release->channel = note->channel;
}

void ScriptInterface::note_off(int32_t id)
{
    auto releaseOne = [&](ScriptEvent* note) {
        if (!note->inActiveList)
            return;
        for (ScriptEvent* d = delayedList; d != nullptr; d = d->nextDelayed)
        {
            if (d->type == CB_RELEASE && d->resumePosition == 0 && d->key == note->id)
            {
                unlinkDelayed(d);
                freeEvent(d);
                break;
            }
        }
        sendReleaseEvent(note->id);
    };
    forEachTarget(id, releaseOne);
}

void ScriptInterface::ignore_event(int32_t id)
{
    if (id < 1)
        return;
    ScriptEvent* current = currentEvent;
    if (current != nullptr && current->type == CB_RELEASE && current->key == id)
    {
        current->ignored = true;
        if (ScriptEvent* note = getEvent(id))
        {
            note->released = true;
            if (note->firstVoice == nullptr)
            {
                unlinkActive(note);
                if (note->resumePosition == 0)
                    freeEvent(note);
            }
        }
        return;
    }
    if (ScriptEvent* e = getEvent(id))
        e->ignored = true;
}

void ScriptInterface::ignore_controller()
{
    if (currentEvent != nullptr)
        currentEvent->ignored = true;
}

void ScriptInterface::allowGroup(ScriptEvent* e, int32_t group, bool allow)
{
    const size_t bytes = static_cast<size_t>((numGroups + 7) / 8);
    if (group < 0)
    {
        if (e->groupMode == ScriptEvent::MaskedGroups)
            std::memset(e->groupMask, 0, bytes);
        e->groupMode = allow ? ScriptEvent::AllGroups : ScriptEvent::NoGroups;
        return;
    }
    if (group >= numGroups)
        return;
    if (allow)
    {
        if (e->groupMode != ScriptEvent::AllGroups)
        {
            e->groupMode = ScriptEvent::MaskedGroups;
            e->groupMask[group >> 3] = static_cast<uint8_t>(e->groupMask[group >> 3] | (1u << (group & 7)));
        }
        return;
    }
    if (e->groupMode == ScriptEvent::NoGroups)
        return;
    if (e->groupMode == ScriptEvent::AllGroups)
        std::memset(e->groupMask, 0xFF, bytes);
    e->groupMask[group >> 3] = static_cast<uint8_t>(e->groupMask[group >> 3] & ~(1u << (group & 7)));
    e->groupMode = ScriptEvent::MaskedGroups;
}

void ScriptInterface::applyFade(ScriptEvent* e, float timeUs, bool stop)
{
    if (e == nullptr || !(timeUs > 0))
        return;
    float rate = ScriptUnits::kFadeRateMicroseconds / (timeUs * context->sampleRate);
    // Voices take the rate when they exist; until then the record keeps it for voices to come.
    e->pendingFadeRate = rate;
    e->fadeStops = stop;
}

void ScriptInterface::setEventPar(int32_t id, int32_t parameter, int32_t value, int32_t extra)
{
    auto apply = [&](ScriptEvent* e) {
        switch (parameter)
        {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
            e->eventPars[parameter - 1] = value;
            e->modPars[parameter - 1] = static_cast<float>(value * ScriptUnits::kModParameterUnit);
            break;
        case 9:
            allowGroup(e, extra, value != 0);
            break;
        case 10:
            e->altMapping = value;
            break;
        case 11:
            e->channel = value & 15;
            break;
        case 12:
            if (value >= 0 && value <= 127)
            {
                e->note = value;
            }
            else
            {
                e->note = value < 1 ? 0 : 127;
                e->tune += static_cast<float>(value - e->note) / ScriptUnits::kSemitonesPerOctave;
            }
            break;
        case 13:
            e->pan = (extra != 0 ? e->pan : 0.0f) + static_cast<float>(value * ScriptUnits::kPanPerUnit);
            break;
        case 15:
            e->startOffset = static_cast<float>(value * ScriptUnits::kSecondsPerMicrosecond);
            break;
        case 17:
            e->tune = (extra != 0 ? e->tune : 0.0f) + static_cast<float>(value * ScriptUnits::kOctavesPerMillicent);
            break;
        case 18:
            e->value = std::clamp(value, 1, 127);
            break;
        case 19:
            e->volume = (extra != 0 ? e->volume : 1.0f) * static_cast<float>(std::exp(value * ScriptUnits::kLogGainPerMillidecibel));
            break;
        case 21:
        {
            float rate = ScriptUnits::kFadeRateMicroseconds / (context->sampleRate * (value < 0 ? 1.0f : static_cast<float>(value) + 1.0f));
            e->pendingFadeRate = rate;
            e->fadeStops = false;
            break;
        }
        case 22:
        {
            float rate = -ScriptUnits::kFadeRateMicroseconds / (context->sampleRate * (value < 0 ? 1.0f : static_cast<float>(value) + 1.0f));
            e->pendingFadeRate = rate;
            e->fadeStops = extra != 0;
            break;
        }
        default:
            break;
        }
    };
    forEachTarget(id, apply);
}

int32_t ScriptInterface::getEventPar(int32_t id, int32_t parameter, int32_t extra)
{
    const ScriptEvent& e = pool[id & (kPoolSize - 1)];
    switch (parameter)
    {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
        return e.eventPars[parameter - 1];
    case 9:
        if (e.groupMode == ScriptEvent::AllGroups)
            return 1;
        if (extra < 0 || extra >= numGroups)
            return 0;
        return e.allowsGroup(extra) ? 1 : 0;
    case 10: return e.altMapping;
    case 11: return e.channel;
    case 12: return e.note;
    case 13: return static_cast<int32_t>(e.pan * ScriptUnits::kUnitsPerPan);
    case 15: return static_cast<int32_t>(e.startOffset * ScriptUnits::kMicrosecondsPerSecond);
    case 16: return e.sourceSlot;
    case 17: return static_cast<int32_t>(e.tune * ScriptUnits::kMillicentsPerOctave);
    case 18: return e.value;
    case 19: return static_cast<int32_t>(std::log(std::max(e.volume, 1e-30f)) * ScriptUnits::kMillidecibelsPerLogGain);
    default: return 0;
    }
}

void ScriptInterface::fade_out_after(int32_t id, int32_t afterUs, int32_t timeUs)
{
    if (ScriptEvent* e = getEvent(id))
    {
        e->fadeOutAfterDelay = static_cast<float>(afterUs * ScriptUnits::kSecondsPerMicrosecond);
        e->fadeOutAfterTime = static_cast<float>(timeUs * ScriptUnits::kSecondsPerMicrosecond);
    }
}

void ScriptInterface::stop_wait(int32_t id, bool skipFurtherWaits)
{
    for (ScriptEvent* e = delayedList; e != nullptr; e = e->nextDelayed)
    {
        if (e->id != id)
            continue;
        if (skipFurtherWaits)
            e->noMoreWaits = true;
        unlinkDelayed(e);
        e->delay = 0;
        e->nextDelayed = delayedList;
        delayedList = e;
        return;
    }
}

void ScriptInterface::setEventMarks(int32_t id, uint32_t marks, bool set)
{
    if (ScriptEvent* e = eventOrCurrent(id))
        e->marks = set ? (e->marks | marks) : (e->marks & ~marks);
}

int32_t ScriptInterface::event_status(int32_t id)
{
    ScriptEvent* e = eventOrCurrent(id);
    return e != nullptr && e->firstVoice != nullptr ? 1 : 0;
}

void ScriptInterface::set_cc_rpn_nrpn(int32_t type, int32_t number, int32_t value)
{
    if (type == CB_CONTROLLER && number >= 133)
    {
        uint32_t packed = static_cast<uint32_t>(number) * 16777216u + static_cast<uint32_t>(value) + 2071597568u;
        outgoingRing[outgoingWrite] = static_cast<int32_t>(packed);
        outgoingWrite = (outgoingWrite + 1) & 63;
        return;
    }
    ScriptEvent* event = appendEvent();
    if (event == nullptr)
        return;
    event->type = type;
    event->key = number;
    event->value = value;
    if (currentEvent != nullptr)
        event->channel = currentEvent->channel;
}

void ScriptInterface::set_cc_hd(int32_t channel, int32_t controller, int32_t value, int32_t range)
{
    if (controller < 0 || controller > 127 || range == 0)
        return;
    ScriptEvent* event = appendEvent();
    if (event == nullptr)
        return;
    event->type = CB_CONTROLLER;
    event->channel = channel & 15;
    event->key = controller;
    event->value = static_cast<int32_t>(static_cast<int64_t>(value) * 127 / range);
    event->pan = static_cast<float>(static_cast<double>(value) / range);
}

void ScriptInterface::pgs_changed()
{
    for (ScriptEvent* e = currentEvent; e != nullptr; e = e->next)
        if (e->type == CB_PGS_CHANGED)
            return;
    ScriptEvent* event = appendEvent();
    if (event == nullptr)
        return;
    event->type = CB_PGS_CHANGED;
    event->sourceSlot = -1;
}

int32_t ScriptInterface::get_event_ids(Variable* array)
{
    if (array == nullptr || array->kind != Variable::IntegerArray)
        return 0;
    int32_t written = 0;
    for (ScriptEvent* e = activeList; e != nullptr && written < array->count; e = e->nextActive)
        *array->intSlot(written++) = e->id;
    if (written < array->count)
        *array->intSlot(written) = 0;
    return written;
}

void ScriptInterface::print_active_events()
{
    char line[128];
    postText("### Note Events ###");
    for (ScriptEvent* e = activeList; e != nullptr; e = e->nextActive)
    {
        std::snprintf(line, sizeof(line), "%s %d key=%d vel=%d", callbackName(e->type), e->id, e->sourceKey, e->value);
        postText(line);
    }
    postText("### Delayed Events ###");
    for (ScriptEvent* e = delayedList; e != nullptr; e = e->nextDelayed)
    {
        std::snprintf(line, sizeof(line), "%s %d del=%d", callbackName(e->type), e->id, e->delay);
        postText(line);
    }
}

void ScriptInterface::postText(const char* text)
{
    if (rendering)
    {
        queue->push(text);
        return;
    }
    debugLine(text);
}

void ScriptInterface::drainMessages()
{
    char text[MessageQueue::kBytes];
    while (queue->pop(text))
        debugLine(text);
}

// The operations behind the event built-ins: notes made by scripts, their parameters, groups and
// fades, waits cut short, controllers sent on and the listing of active events.

#include "scripting/ScriptInterface.h"

#include "audio/Voice.h"
#include "scripting/Variable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
const char* callbackName(int32_t type)
{
    // Indexed by callback type; any type outside the table prints as "on ?".
    static const char* const kNames[] = {"on init", "on note",   "on release", "on controller", "on listener",
                                         "on rpn",  "on nrpn",   "on pgs",     "on io",         "on ui",
                                         "on poly_at", "on ui_control"};
    return type >= 0 && type < ScriptConfig::kNumCallbackTypes ? kNames[type] : "on ?";
}
} // namespace

// A positive id visits that one event, zero visits every active event, and a negative id is a mark
// mask: -5 visits the events carrying mark bit 0 or bit 2. next is read before visiting because
// the visitor may unlink or free the record.
template <typename Visit>
void ScriptInterface::forEachTarget(int32_t id, Visit visit)
{
    if (id > 0)
    {
        if (ScriptEvent* e = getEvent(id))
            visit(e);
        return;
    }
    // Negating as int64 avoids overflow for the most negative int32.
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

// Starts a note from a script: the record is added to the chain being dispatched, so the slots
// after this one see it before it reaches the instrument. A duration of -1 inside a note callback
// ties it to the current key, so that key's release ends it too; a positive duration schedules a
// release record that many microseconds ahead; any other duration leaves it to note_off.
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
    // Pitches beyond 0..127 keep the excess as tuning: 130 plays 127 with 3 semitones more tune.
    event->tune += static_cast<float>(note - clamped) / ScriptUnits::kSemitonesPerOctave;
    event->value = std::min(velocity, 127);
    event->releaseVelocity = 64;
    event->startOffset = static_cast<float>(offsetUs * ScriptUnits::kSecondsPerMicrosecond);
    pushActive(event);
    // In a release callback the released note, not the release record, supplies the group
    // allowance the new note inherits.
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
        // Only active notes are released; a note_off on anything else does nothing.
        if (!note->inActiveList)
            return;
        // The scheduled release play_note made for this note, a release that is not suspended, is
        // dropped so the note gets one release, the one sent below.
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
    // Ids below 1 are not single events, so marks and zero are not accepted here.
    if (id < 1)
        return;
    ScriptEvent* current = currentEvent;
    // Ignoring a release inside that note's own release callback keeps the note from reaching the
    // instrument as released but still counts it as released, and returns the record at once when
    // it has no voices and is not suspended.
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

// A record allows all groups, none, or those set in its bit mask. A negative group sets all or
// none; a group at or beyond numGroups is ignored. Allowing a group while in none turns on one bit
// of a mask that is zero, since leaving masked mode clears it. Forbidding one while in all fills
// the mask first, then clears its bit: group 10 is byte 1, bit 2.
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
    // The negated test also turns away NaN as well as zero and negative times.
    if (e == nullptr || !(timeUs > 0))
        return;
    // The rate is the fade constant over the fade length in samples, microseconds times sample
    // rate.
    fadeEvent(e, ScriptUnits::kFadeRateMicroseconds / (timeUs * context->sampleRate), stop);
}

void ScriptInterface::fadeEvent(ScriptEvent* e, float rate, bool stop)
{
    // The voices the event has take the fade at once (unless they are already fading to their end);
    // an event without voices keeps it for the voices it will start.
    if (e->firstVoice != nullptr)
    {
        for (Voice* voice = e->firstVoice; voice != nullptr; voice = voice->nextInEvent)
            voice->applyFade(rate, stop);
        return;
    }
    e->pendingFadeRate = rate;
    e->fadeStops = stop;
}

// Applies one parameter to each target of forEachTarget. Parameters 13, 17 and 19 add to (or for
// volume multiply) the current value when extra is non-zero and replace it otherwise; volume goes
// through exp so that it is set in millidecibel steps.
void ScriptInterface::setEventPar(int32_t id, int32_t parameter, int32_t value, int32_t extra)
{
    auto apply = [&](ScriptEvent* e) {
        switch (parameter)
        {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
            // Eight generic parameters keep the raw integer and a scaled float copy for
            // modulation.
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
                // Out-of-range notes are pinned and the rest is carried into tune: -5 becomes note
                // 0 with -5 semitones of tune, 130 becomes 127 with +3.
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
            // Fade in has a positive rate and fade out a negative one; the time is taken as
            // value+1 microseconds, so a negative value counts as 0 and the divisor never reaches
            // zero.
            fadeEvent(e, ScriptUnits::kFadeRateMicroseconds / (context->sampleRate * (value < 0 ? 1.0f : static_cast<float>(value) + 1.0f)),
                      false);
            break;
        case 22:
            fadeEvent(e, -ScriptUnits::kFadeRateMicroseconds / (context->sampleRate * (value < 0 ? 1.0f : static_cast<float>(value) + 1.0f)),
                      extra != 0);
            break;
        default:
            break;
        }
    };
    forEachTarget(id, apply);
}

int32_t ScriptInterface::getEventPar(int32_t id, int32_t parameter, int32_t extra)
{
    // The event is read from its pool slot by the low bits of the id, the same slot dispatchOne
    // reports as the poly id.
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
    // The volume is floored at 1e-30 so a silent event reads a large negative value instead of the
    // log of zero.
    case 19: return static_cast<int32_t>(std::log(std::max(e.volume, 1e-30f)) * ScriptUnits::kMillidecibelsPerLogGain);
    default: return 0;
    }
}

void ScriptInterface::fade_out_after(int32_t id, int32_t afterUs, int32_t timeUs)
{
    if (ScriptEvent* e = getEvent(id))
    {
        // Both times are stored in seconds for the voices.
        e->fadeOutAfterDelay = static_cast<float>(afterUs * ScriptUnits::kSecondsPerMicrosecond);
        e->fadeOutAfterTime = static_cast<float>(timeUs * ScriptUnits::kSecondsPerMicrosecond);
    }
}

void ScriptInterface::stop_wait(int32_t id, bool skipFurtherWaits)
{
    // Only the first delayed record with this id is moved, to the head with delay 0, so the next
    // renderScriptEvents fires it at once; skipFurtherWaits also makes later waits of that
    // callback not suspend it.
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
    // 1 only while the event still has a voice.
    return e != nullptr && e->firstVoice != nullptr ? 1 : 0;
}

void ScriptInterface::set_cc_rpn_nrpn(int32_t type, int32_t number, int32_t value)
{
    // Controller numbers of 133 and above go to a 64-entry outgoing ring, with the number in the
    // top byte of the packed value plus the value and a fixed offset; the index wraps, so unread
    // entries are overwritten after 64 writes.
    if (type == CB_CONTROLLER && number >= 133)
    {
        uint32_t packed = static_cast<uint32_t>(number) * 16777216u + static_cast<uint32_t>(value) + 2071597568u;
        outgoingRing[outgoingWrite] = static_cast<int32_t>(packed);
        outgoingWrite = (outgoingWrite + 1) & 63;
        return;
    }
    // Other controller, RPN and NRPN sends are added to the current chain, are seen by later slots
    // and are then passed on.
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
    // A zero range is rejected because it is the divisor below.
    if (controller < 0 || controller > 127 || range == 0)
        return;
    ScriptEvent* event = appendEvent();
    if (event == nullptr)
        return;
    event->type = CB_CONTROLLER;
    event->channel = channel & 15;
    event->key = controller;
    // The value is scaled to 0..127 with 64-bit intermediate arithmetic, and the exact fraction is
    // kept in pan: 8192 of 16383 gives 63 and about 0.5.
    event->value = static_cast<int32_t>(static_cast<int64_t>(value) * 127 / range);
    event->pan = static_cast<float>(static_cast<double>(value) / range);
}

void ScriptInterface::pgs_changed()
{
    // Only one program-change record is added per chain.
    for (ScriptEvent* e = currentEvent; e != nullptr; e = e->next)
        if (e->type == CB_PGS_CHANGED)
            return;
    ScriptEvent* event = appendEvent();
    if (event == nullptr)
        return;
    event->type = CB_PGS_CHANGED;
    // A sourceSlot of -1 makes dispatch start at slot 0, so every script sees it.
    event->sourceSlot = -1;
}

int32_t ScriptInterface::get_event_ids(Variable* array)
{
    if (array == nullptr || array->kind != Variable::IntegerArray)
        return 0;
    int32_t written = 0;
    // Writes the ids of active events up to the array's size, adds a 0 terminator when there is
    // room, and returns the count written.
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

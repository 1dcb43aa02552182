// The script event engine's records: a fixed pool of 512 with a free list, the list of active notes and
// the list of delayed records (each delay counted from the record before it).

#include "scripting/ScriptInterface.h"

#include "scripting/Variable.h"

#include <algorithm>
#include <cmath>

namespace
{
// Reuse adds the pool size to an id, which keeps the slot in the low bits. With 512 slots, slot 5
// runs 5, 517, 1029 and so on, and instead of reaching 33554437 it drops back to 5. Slot 0 wraps
// from 33554432 to 512.
constexpr int32_t kIdLimit = 33554432; // 2^25
} // namespace

// Slots are pushed from the last one down, so the free list starts at pool[0], and each id starts
// as its slot index.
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
        // The scan starts at the second record, because the head is the newest, and skips any
        // record that has a voice or a pending resume.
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
        // Cursors on the stolen record move to its successor, so an active-list walk in progress
        // skips it.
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
    // Ignoring records that are already free keeps a double free from linking a record in twice or
    // lowering inUse twice.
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
    // A stale handle whose slot was reused (517 after the slot became 1029) meets a different id
    // and gets nullptr.
    ScriptEvent& e = pool[id & (kPoolSize - 1)];
    return e.id == id && !e.isFree ? &e : nullptr;
}

ScriptEvent* ScriptInterface::eventOrCurrent(int32_t id)
{
    return id < 1 ? currentEvent : getEvent(id);
}

void ScriptInterface::pushActive(ScriptEvent* event)
{
    // The head is the newest record, the one takeEvent never steals.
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
    // Delays are relative to the previous record. Inserting 180 into stored 100, 150 (absolute
    // 100, 250) leaves 80, stops before the 150 and shrinks it to 70. Records due at the same time
    // go after those already queued.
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
    // The carried fraction cancels rounding. A wait of 10.4 waits 10 and carries 0.4, so the next
    // 10.4 becomes 10.8, waits 11 and carries -0.2.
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
    // The successor absorbs the removed delay, so later records keep their due times.
    if (event->nextDelayed != nullptr)
        event->nextDelayed->delay += event->delay;
    event->nextDelayed = nullptr;
    event->delay = 0;
    return true;
}

void ScriptInterface::cancelWait(ScriptEvent* event)
{
    // Only a record with a nonzero resumePosition is waiting on the delayed list.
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
    // The record is appended at chainTail through next, the same field that threads the free list.
    event->sourceSlot = var(BuiltinVariables::kCurrentScriptSlot);
    event->next = nullptr;
    if (chainTail != nullptr)
        chainTail->next = event;
    chainTail = event;
    return event;
}

/*
 * Hands voices from a free list to notes and takes them back, keeping each allocated voice on up
 * to three intrusive singly linked lists: the instrument-wide one headed by voice group 0
 * (nextInPool), its own voice group's (nextInVoiceGroup) and its Group's (nextInGroup). A free
 * voice reuses nextInPool as its free-list link, so it cannot sit on the instrument-wide list at
 * the same time. allocVoice first chokes exclusive groups and runs the voice limits, which only
 * mark victims with steal(); it then pops the free list or, when that is empty, reclaims an
 * allocated voice. detach undoes the links and keeps the counters shown in the Group, the voice
 * groups and the instrument in step; freeVoice, reclaim and freeAll all go through it.
 * updateMaxPolyphony must run before allocation: with no voices allocVoice returns nullptr.
 */
#include "audio/VoicePool.h"

#include "audio/Voice.h"

#include "scripting/ScriptEvent.h"
#include "scripting/ScriptInterface.h"
#include "state/Group.h"
#include "state/Instrument.h"
#include "state/ModuleList.h"
#include "state/VoiceGroup.h"

#include <cstdlib>

namespace
{
// A Playing voice whose event key equals this value becomes the pedal candidate in stealing modes
// 0, 2 and 3.
constexpr int32_t kPedalHeld = 129;

// Removes voice from a singly linked list whose links live in the member `link`.
template <Voice* Voice::*Link>
bool unlink(Voice*& head, Voice* voice)
{
    // Walking a pointer to the link lets removing the head need no special case. Returning false
    // when the voice is not on the list lets callers decrement a counter only for a real removal.
    for (Voice** at = &head; *at != nullptr; at = &((*at)->*Link))
    {
        if (*at == voice)
        {
            *at = voice->*Link;
            return true;
        }
    }
    return false;
}

// The next voice on the list of `limit`: the instrument-wide list for entry 0, else the voice group's.
Voice* nextOn(const Voice* voice, bool instrumentWide)
{
    return instrumentWide ? voice->nextInPool : voice->nextInVoiceGroup;
}

// Keeps the counter field and the displayed kVoices row equal; the delta is +1 on allocation and
// -1 on detach.
void setCount(VoiceGroup* group, int delta)
{
    group->voiceCount += delta;
    group->setInt(VoiceGroup::kVoices, group->voiceCount);
}

// The instrument's "Voices" row shows the instrument-wide voice group's counter.
void showInstrumentVoices(VoiceGroup* all)
{
    if (auto* instrument = dynamic_cast<Instrument*>(all->getParent()))
        instrument->setInt(Instrument::kVoices, all->voiceCount);
}
} // namespace

VoicePool::VoicePool() = default;

VoicePool::~VoicePool()
{
    freeAll();
}

// An index outside the list, a missing list or an entry that is not a VoiceGroup all give nullptr.
VoiceGroup* VoicePool::voiceGroupAt(int index) const
{
    if (voiceGroups == nullptr || index < 0 || index >= voiceGroups->size())
        return nullptr;
    return dynamic_cast<VoiceGroup*>(voiceGroups->at(index));
}

void VoicePool::updateMaxPolyphony()
{
    VoiceGroup* all = voiceGroupAt(0);
    if (all == nullptr)
        return;
    const int max = all->getInt(VoiceGroup::kMaxVoices);
    // The headroom covers voices that are stolen but still fading. For example, a "Max Voices" of
    // 64 gives 64 + 6 + 10 = 80; the loop only ever adds voices.
    const int target = max + max / 10 + 10;
    voices.reserve(static_cast<size_t>(target));
    while (numVoices < target)
    {
        auto voice = std::make_unique<Voice>();
        if (extraBufferBytes > 0)
        {
            // Rounds up to a multiple of 8 and adds a full 8 when the size is already one: 20
            // gives 24, and 24 gives 32. perVoiceExtraBuffer uses the same formula, so old and new
            // voices match.
            int bytes = (extraBufferBytes / 8 + 1) * 8;
            voice->setMemoryBuffer(std::calloc(static_cast<size_t>(bytes), 1), bytes);
        }
        voice->nextInPool = freeVoices;
        freeVoices = voice.get();
        voices.push_back(std::move(voice));
        ++numVoices;
    }
}

int VoicePool::getMaxPolyphony(bool allocated) const
{
    if (allocated)
        return numVoices;
    VoiceGroup* all = voiceGroupAt(0);
    return all != nullptr ? all->getInt(VoiceGroup::kMaxVoices) : 0;
}

void VoicePool::perVoiceExtraBuffer(int bytes)
{
    // Only grows. Only voices on the free list are walked, and a failed calloc leaves that voice
    // with its old memory. Voices made later get extraBufferBytes in updateMaxPolyphony.
    if (bytes <= extraBufferBytes)
        return;
    extraBufferBytes = bytes;
    const int size = (bytes / 8 + 1) * 8;
    for (Voice* v = freeVoices; v != nullptr; v = v->nextInPool)
    {
        if (v->getMemoryCapacity() >= size)
            continue;
        void* memory = std::calloc(static_cast<size_t>(size), 1);
        if (memory == nullptr)
            continue;
        v->setMemoryBuffer(memory, size);
    }
}

int VoicePool::getNumAllocated() const
{
    VoiceGroup* all = voiceGroupAt(0);
    return all != nullptr ? all->voiceCount : 0;
}

Voice* VoicePool::firstAllocated() const
{
    VoiceGroup* all = voiceGroupAt(0);
    return all != nullptr ? all->firstVoice : nullptr;
}

// Marks at most one voice per call with steal(); the victim stays on every list until freed or
// reclaimed. Stolen voices are skipped in the walk, so they add to neither sameKeyCount nor
// activeCount. A fading victim from an earlier call therefore still counts in voiceCount, yet
// another voice is stolen only while activeCount reaches max.
void VoicePool::stealForLimit(VoiceGroup* limit, bool instrumentWide, int key)
{
    const int max = limit->getInt(VoiceGroup::kMaxVoices);
    const int perKey = limit->getInt(VoiceGroup::kPerKeyVoices);
    const bool prefer = limit->getInt(VoiceGroup::kPreferReleased) != 0;
    const int mode = limit->getInt(VoiceGroup::kVoiceStealing);
    const int count = limit->voiceCount;
    // An out-of-range mode disables stealing, so the default cases below handle mode 4 only.
    if ((count < max && perKey == 0) || mode < 0 || mode > 4)
        return;

    Voice *candidate = nullptr, *releasedCandidate = nullptr, *pedalCandidate = nullptr;
    Voice *sameKeyCandidate = nullptr, *sameKeyReleased = nullptr;
    int sameKeyCount = 0, activeCount = 0;
    const bool full = count >= max;

    // "better(a, b)" picks over the walk from newest to oldest: replacing on ties keeps the older voice,
    // keeping on ties the newer one.
    for (Voice* v = limit->firstVoice; v != nullptr; v = nextOn(v, instrumentWide))
    {
        if (v->state == Voice::Stolen)
            continue;
        const bool isReleased = v->state == Voice::Released;
        const bool pedal = v->state == Voice::Playing && v->event != nullptr && v->event->key == kPedalHeld;
        // The per-key tally runs whether or not the group is full. With perKey 2 and two live
        // voices on key 60, a third note on 60 gives sameKeyCount 2, and one of them is stolen.
        if (perKey > 0 && v->key == key)
        {
            ++sameKeyCount;
            switch (mode)
            {
            case 0:
                sameKeyCandidate = v;
                if (isReleased && (sameKeyReleased == nullptr || v->releaseStamp < sameKeyReleased->releaseStamp))
                    sameKeyReleased = v;
                break;
            case 1:
                if (sameKeyCandidate == nullptr)
                    sameKeyCandidate = v;
                if (isReleased && (sameKeyReleased == nullptr || v->releaseStamp > sameKeyReleased->releaseStamp))
                    sameKeyReleased = v;
                break;
            case 2:
            case 3:
                sameKeyCandidate = v;
                if (isReleased && (sameKeyReleased == nullptr || v->releaseStamp <= sameKeyReleased->releaseStamp))
                    sameKeyReleased = v;
                break;
            default:
                if (sameKeyCandidate == nullptr || v->loudness() < sameKeyCandidate->loudness())
                    sameKeyCandidate = v;
                if (isReleased && (sameKeyReleased == nullptr || v->loudness() <= sameKeyReleased->loudness()))
                    sameKeyReleased = v;
                break;
            }
        }
        if (!full)
            continue;
        ++activeCount;
        switch (mode)
        {
        // Assigned on every visit, so the last voice reached wins; released voices go by the
        // smallest releaseStamp.
        case 0:
            candidate = v;
            if (isReleased && (releasedCandidate == nullptr || v->releaseStamp < releasedCandidate->releaseStamp))
                releasedCandidate = v;
            if (pedal)
                pedalCandidate = v;
            break;
        // Kept from the first visit, the opposite end of the list from mode 0; released voices go
        // by the largest releaseStamp.
        case 1:
            if (candidate == nullptr)
                candidate = v;
            if (isReleased && (releasedCandidate == nullptr || v->releaseStamp > releasedCandidate->releaseStamp))
                releasedCandidate = v;
            break;
        case 2:
            if (candidate == nullptr || v->key >= candidate->key)
                candidate = v;
            if (isReleased && (releasedCandidate == nullptr || v->key >= releasedCandidate->key))
                releasedCandidate = v;
            if (pedal && (pedalCandidate == nullptr || v->key >= pedalCandidate->key))
                pedalCandidate = v;
            break;
        case 3:
            if (candidate == nullptr || v->key <= candidate->key)
                candidate = v;
            if (isReleased && (releasedCandidate == nullptr || v->key <= releasedCandidate->key))
                releasedCandidate = v;
            if (pedal && (pedalCandidate == nullptr || v->key <= pedalCandidate->key))
                pedalCandidate = v;
            break;
        default:
            if (candidate == nullptr || v->loudness() <= candidate->loudness())
                candidate = v;
            if (isReleased && (releasedCandidate == nullptr || v->loudness() <= releasedCandidate->loudness()))
                releasedCandidate = v;
            break;
        }
    }

    Voice* victim = nullptr;
    // The per-key limit takes priority over the group's total.
    if (perKey > 0 && sameKeyCandidate != nullptr && sameKeyCount >= perKey)
        victim = prefer && sameKeyReleased != nullptr ? sameKeyReleased : sameKeyCandidate;
    else if (full && candidate != nullptr && activeCount >= max)
    {
        // With "Prefer Released" the order is a released voice, then a pedal-held one, then the
        // mode's plain choice.
        if (prefer)
            victim = releasedCandidate != nullptr ? releasedCandidate : pedalCandidate != nullptr ? pedalCandidate : candidate;
        else
            victim = candidate;
    }
    if (victim != nullptr)
        victim->steal();
}

Voice* VoicePool::allocVoice(Group* group, int voiceGroupIndex, int key)
{
    VoiceGroup* all = voiceGroupAt(0);
    if (all == nullptr || numVoices == 0)
        return nullptr; // nothing to allocate from: the note is not played
    VoiceGroup* own = voiceGroupIndex >= 1 ? voiceGroupAt(voiceGroupIndex) : nullptr;

    // Exclusive groups choke each other.
    if (own != nullptr && own->getInt(VoiceGroup::kExclusiveGroup) != 0)
    {
        const int exclusive = own->getInt(VoiceGroup::kExclusiveGroup);
        for (Voice* v = all->firstVoice; v != nullptr; v = v->nextInPool)
            if (v->voiceGroup != nullptr && v->voiceGroup != own
                && v->voiceGroup->getInt(VoiceGroup::kExclusiveGroup) == exclusive)
                v->steal();
    }
    // The own group's limit is applied first, then the instrument-wide one, so one note can mark
    // up to two voices. Marking frees nothing, which is why reclaim may still be needed.
    if (own != nullptr)
        stealForLimit(own, false, key);
    stealForLimit(all, true, key);

    Voice* voice = freeVoices;
    if (voice != nullptr)
        freeVoices = voice->nextInPool;
    else
        voice = reclaim();
    if (voice == nullptr)
        return nullptr;

    // New voices go to the head of each list, so every list runs from newest to oldest, which the
    // stealing modes rely on.
    voice->group = group;
    if (group != nullptr)
    {
        voice->nextInGroup = group->firstVoice;
        group->firstVoice = voice;
        ++group->voiceCount;
        group->setInt(Group::kVoices, group->voiceCount);
    }
    voice->voiceGroup = own;
    voice->nextInVoiceGroup = nullptr;
    if (own != nullptr)
    {
        voice->nextInVoiceGroup = own->firstVoice;
        own->firstVoice = voice;
        setCount(own, 1);
    }
    // The fade time comes from the voice's own group when it has one, else from the
    // instrument-wide group.
    voice->fadeTimeMs = (own != nullptr ? own : all)->getInt(VoiceGroup::kFadeTime);
    voice->nextInPool = all->firstVoice;
    all->firstVoice = voice;
    setCount(all, 1);
    showInstrumentVoices(all);
    voice->state = Voice::Playing;
    voice->key = key;
    return voice;
}

// Relies on allocVoice having checked entry 0. Voices whose stream buffers are all busy are
// skipped. A stolen voice below 0.0001 loudness is taken at once; otherwise the quietest stolen
// voice wins, with ties going to the older one. Failing that, the oldest non-busy voice is taken,
// and as a last resort the list head.
Voice* VoicePool::reclaim()
{
    VoiceGroup* all = voiceGroupAt(0);
    Voice* chosen = nullptr;
    Voice* oldestFree = nullptr;
    float quietest = 9999.9f;
    for (Voice* v = all->firstVoice; v != nullptr; v = v->nextInPool)
    {
        if (v->allStreamBuffersBusy())
            continue;
        oldestFree = v;
        if (v->state != Voice::Stolen)
            continue;
        const float q = v->loudness();
        if (q < 0.0001f)
        {
            chosen = v;
            break;
        }
        if (q <= quietest)
        {
            quietest = q;
            chosen = v;
        }
    }
    if (chosen == nullptr)
        chosen = oldestFree != nullptr ? oldestFree : all->firstVoice;
    if (chosen == nullptr)
        return nullptr;
    detach(chosen, true);
    return chosen;
}

void VoicePool::detach(Voice* voice, bool unlinkPool)
{
    ScriptEvent* event = voice->event;
    voice->free();
    if (event != nullptr && event->firstVoice == nullptr && scriptInterface != nullptr)
        scriptInterface->lastVoiceDetached(event);
    if (Group* group = voice->group)
    {
        // The Group counter drops only when the voice was really on its list, so a second detach
        // does not count twice; the row is re-shown either way.
        if (unlink<&Voice::nextInGroup>(group->firstVoice, voice))
            --group->voiceCount;
        group->setInt(Group::kVoices, group->voiceCount);
    }
    if (VoiceGroup* own = voice->voiceGroup)
    {
        if (unlink<&Voice::nextInVoiceGroup>(own->firstVoice, voice))
            setCount(own, -1);
    }
    // freeAll passes false because it has already emptied the instrument-wide list and counts it
    // down itself.
    if (unlinkPool)
    {
        VoiceGroup* all = voiceGroupAt(0);
        if (all != nullptr && unlink<&Voice::nextInPool>(all->firstVoice, voice))
        {
            setCount(all, -1);
            showInstrumentVoices(all);
        }
    }
    voice->group = nullptr;
    voice->voiceGroup = nullptr;
}

void VoicePool::freeVoice(Voice* voice)
{
    if (voice == nullptr)
        return;
    // The group may be walking its list: the voice keeps its link to the next voice of the group until
    // it is reused.
    Voice* keepNext = voice->nextInGroup;
    detach(voice, true);
    voice->nextInGroup = keepNext;
    // Pushed onto the free list through nextInPool, which detach has just taken off the
    // instrument-wide list.
    voice->nextInPool = freeVoices;
    freeVoices = voice;
}

void VoicePool::freeAll()
{
    VoiceGroup* all = voiceGroupAt(0);
    // Without a list, every owned voice is reset and rebuilt into the free list; no counter is
    // touched.
    if (all == nullptr)
    {
        // Without the list the voices can only be gathered from the pool itself.
        freeVoices = nullptr;
        for (auto& v : voices)
        {
            v->free();
            v->group = nullptr;
            v->voiceGroup = nullptr;
            v->nextInPool = freeVoices;
            freeVoices = v.get();
        }
        return;
    }
    // The list head is cleared first. Each voice is then detached without searching that list, and
    // the counter falls by one per voice.
    Voice* list = all->firstVoice;
    all->firstVoice = nullptr;
    while (list != nullptr)
    {
        Voice* voice = list;
        list = voice->nextInPool;
        detach(voice, false);
        setCount(all, -1);
        voice->nextInPool = freeVoices;
        freeVoices = voice;
    }
    showInstrumentVoices(all);
}

void VoicePool::stopVoicesUsingSample(StreamBuffer* buffer)
{
    VoiceGroup* all = voiceGroupAt(0);
    // Only voices on the instrument-wide list are checked; free voices and a pool without a voice
    // group list are left as they are.
    for (Voice* v = all != nullptr ? all->firstVoice : nullptr; v != nullptr; v = v->nextInPool)
    {
        if (v->currentBuffer == buffer)
        {
            v->currentBuffer = nullptr;
            v->positionScale = 0;
        }
    }
}

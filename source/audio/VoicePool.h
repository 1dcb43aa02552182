#pragma once

#include "audio/PhaseVoc.h"

#include <memory>
#include <vector>

class Group;
class ModuleList;
struct StreamBuffer;
class Voice;
class VoiceGroup;
class ScriptInterface;

// Owns every voice of an instrument and hands one out for each zone a note starts, under the limits of
// the instrument's voice groups. Voices are created when audio is initialised, never while it runs;
// allocation only moves voices between intrusive lists.
class VoicePool
{
public:
    VoicePool();
    ~VoicePool();
    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    // The instrument's "Voice Groups" list (entry 0 is instrument-wide) and the event engine to tell when
    // an event loses its last voice.
    void setVoiceGroups(ModuleList* list) { voiceGroups = list; }
    void setScriptInterface(ScriptInterface* engine) { scriptInterface = engine; }

    // Grows the pool to M + M/10 + 10 voices (M: the instrument-wide "Max Voices"). Never shrinks.
    // Message thread, audio stopped.
    void updateMaxPolyphony();
    int getMaxPolyphony(bool allocated) const;
    // Every voice gets scratch memory of at least `bytes` (idle voices now, new voices when made).
    // Message thread, while no voice plays: groups ask when their filter chain changes (the write
    // holds the render lock and has stopped every voice) and when audio is initialised.
    void perVoiceExtraBuffer(int bytes);

    // A voice for a note of `group` under its "Voice Group" number; steals and reclaims as needed.
    // nullptr only when the pool has no voices or the instrument has no voice group. Audio thread.
    Voice* allocVoice(Group* group, int voiceGroupIndex, int key);
    // Returns a finished voice to the free list. Audio thread.
    void freeVoice(Voice* voice);
    // Returns every allocated voice at once, without fades.
    void freeAll();
    void freeAllVoices() { freeAll(); }
    // Voices reading `buffer` forget it (they produce nothing more from it).
    void stopVoicesUsingSample(StreamBuffer* buffer);

    int getNumVoices() const { return numVoices; }
    int getNumAllocated() const;
    Voice* firstAllocated() const;

    // The FFT and windows every time-stretcher of this pool's voices uses.
    PhaseVocShared shared;

private:
    VoiceGroup* voiceGroupAt(int index) const;
    void stealForLimit(VoiceGroup* limit, bool instrumentWide, int key);
    Voice* reclaim();
    // The steps of freeing shared by freeVoice, reclaiming and freeAll; unlinkPool says whether the
    // voice must leave the instrument-wide list too.
    void detach(Voice* voice, bool unlinkPool);

    std::vector<std::unique_ptr<Voice>> voices;
    int numVoices = 0;
    int extraBufferBytes = 0;
    Voice* freeVoices = nullptr;
    ModuleList* voiceGroups = nullptr;
    ScriptInterface* scriptInterface = nullptr;
};

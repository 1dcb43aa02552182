#pragma once

class Group;
class Voice;

// Owns every voice of an instrument and hands one out for each zone a note starts, under the limits
// of the instrument's voice groups.
class VoicePool
{
public:
    VoicePool() = default;
    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;

    // A voice for a note of `group` (its "Voice Group" number), or nullptr when none can be had.
    Voice* allocVoice(Group* group, int voiceGroup, int note);
    // Returns every voice to the pool at once.
    void freeAllVoices();
    int getNumVoices() const { return numVoices; }

private:
    int numVoices = 0;
};

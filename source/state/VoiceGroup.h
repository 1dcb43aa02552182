#pragma once

#include "state/Module.h"

// Voice-limiting settings that the voice pool applies: entry 0 of the instrument's "Voice Groups" is
// the instrument-wide group; groups may also count against an entry of their own.
class VoiceGroup : public Module
{
public:
    static constexpr int kName = 1;
    static constexpr int kMaxVoices = 2;
    static constexpr int kPerKeyVoices = 3;
    static constexpr int kVoices = 4;
    static constexpr int kVoiceStealing = 5;
    static constexpr int kPreferReleased = 6;
    static constexpr int kExclusiveGroup = 7;
    static constexpr int kFadeTime = 8;

    explicit VoiceGroup(Module* parent);

    // Voices counted against this group (newest first) and their number, stolen voices included until
    // they are freed. Kept by the voice pool on the audio thread.
    class Voice* firstVoice = nullptr;
    int voiceCount = 0;
};

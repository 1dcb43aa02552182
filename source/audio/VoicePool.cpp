#include "VoicePool.h"

Voice* VoicePool::allocVoice(Group*, int, int)
{
    // The pool holds no voices yet: notes select their zones but start no sound.
    return nullptr;
}

void VoicePool::freeAllVoices() {}

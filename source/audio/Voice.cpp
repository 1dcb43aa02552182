#include "Voice.h"

void Voice::noteOn(ScriptEvent* newEvent, Zone* newZone)
{
    event = newEvent;
    zone = newZone;
    state = Playing;
}

void Voice::release()
{
    if (state == Playing)
        state = Released;
}

bool Voice::render(Bus*, Bus*, int)
{
    return false;
}

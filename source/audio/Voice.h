#pragma once

class Bus;
class Group;
class Zone;
struct ScriptEvent;
class VoiceGroup;

// One sounding note of one zone. Voices are made by the voice pool when audio is initialised and
// handed out for notes; a voice renders its sample through its group's filter chain.
class Voice
{
public:
    enum State
    {
        Playing = 0,
        Released = 1,
        Stolen = 2
    };

    void noteOn(ScriptEvent* event, Zone* zone);
    void release();
    // Renders n samples into the group bus; false when the voice has ended.
    bool render(Bus* voiceBus, Bus* groupBus, int n);

    Group* group = nullptr;
    ScriptEvent* event = nullptr;
    Zone* zone = nullptr;
    VoiceGroup* voiceGroup = nullptr;
    State state = Playing;
    int key = 0;
    Voice* nextInEvent = nullptr; // the event's voice list
    Voice* nextInGroup = nullptr; // the group's voice list
};

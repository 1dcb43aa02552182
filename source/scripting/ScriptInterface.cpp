// The script event engine's set-up and its text channel. Its other parts live in files of their own:
// the event pool (ScriptInterfacePool.cpp), MIDI intake (ScriptInterfaceMidi.cpp), dispatch and firing
// (ScriptInterfaceDispatch.cpp), the script clock (ScriptInterfaceClock.cpp) and the operations behind
// the event built-ins (ScriptInterfaceEvents.cpp).

#include "scripting/ScriptInterface.h"

#include "state/DebugText.h"
#include "state/Instrument.h"
#include "scripting/Script.h"
#include "scripting/Variable.h"

#include <algorithm>
#include <cstring>

// Each record's id starts as its pool index, so the low 9 bits of an id name its record.
ScriptInterface::ScriptInterface()
{
    for (int i = 0; i < kPoolSize; ++i)
        pool[i].id = i;
    resetPool();
}

// ---- Set-up ------------------------------------------------------------------------------------------

void ScriptInterface::init(Instrument* owner)
{
    // Passing nullptr keeps the current context, which at first is the engine's own, so this only
    // resets state. It neither synchronises nor sends all-notes-off.
    instrument = owner;
    initAudio(nullptr);
}

void ScriptInterface::setNumGroups(int n)
{
    // Out-of-range counts are clamped before scripts see them: 300 becomes 256 and -1 becomes 0.
    numGroups = std::clamp(n, 0, kMaxGroups);
    var(BuiltinVariables::kNumGroups) = numGroups;
}

void ScriptInterface::initAudio(Context* newContext)
{
    if (newContext != nullptr)
        context = newContext;
    pedalDown = false;
    lastNote = -1;
    // A context with no outputs reports 0 channels.
    var(BuiltinVariables::kNumOutputChannels) = context->numOutputs() > 0 ? context->output(0)->numChannels : 0;
    clearKeyDownArrays();
    resetPool();
    if (instrument != nullptr)
        instrument->setInt(Instrument::kActiveEvents, 0);
    // With the engine's own context there is no host to synchronise to or fire for, so the set-up
    // stops here.
    if (context == &ownContext)
        return;
    updateSync();
    renderScriptEvents(0);
    // Status 0xB0 is a controller message on channel 0, and data1 123 makes it All Notes Off.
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
    // An entry of 0 or less means the script has no on init callback.
    if (entry <= 0)
        return;
    ScriptEvent* event = takeEvent();
    if (event == nullptr)
        return;
    event->type = CB_INIT;
    // The current event and chain tail are saved and restored afterwards, so an outer dispatch
    // sees its own chain unchanged.
    ScriptEvent* previous = currentEvent;
    ScriptEvent* previousTail = chainTail;
    currentEvent = event;
    chainTail = event;
    event->next = nullptr;
    var(BuiltinVariables::kCallbackType) = CB_INIT;
    var(BuiltinVariables::kPolyId) = ScriptConfig::kPolyIdInInit;
    // Slot stays 0 when there is no instrument or the script is not found in it.
    int slot = 0;
    if (instrument != nullptr)
        for (int i = 0; i < instrument->getNumScripts(); ++i)
            if (instrument->getScript(i) == script)
                slot = i;
    var(BuiltinVariables::kCurrentScriptSlot) = slot;
    VM& vm = script->getVM();
    vm.setScriptInterface(this);
    // Scripts may allocate here only when this runs outside a render.
    vm.setMayAllocate(!rendering);
    int wait = 0;
    // A negative result means a run-time error, whose text the VM left in the script's status.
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

// ---- Texts --------------------------------------------------------------------------------------------

void ScriptInterface::postText(const char* text)
{
    // The audio path must not print directly, so text is queued there and drained later by a
    // non-audio thread.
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
    // Pops until the queue is empty, printing each line in order.
    while (queue->pop(text))
        debugLine(text);
}
